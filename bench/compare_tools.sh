#!/usr/bin/env bash
# Images per second of the batch driver beside `vips thumbnail` and `cwebp` doing the same job
# (long edge 1200, quality 85, metadata off), on the same photos, in the same run.
# Usage: bench/compare_tools.sh BUILD_DIR PHOTO_DIR
set -euo pipefail
build="${1:?usage: compare_tools.sh BUILD_DIR PHOTO_DIR}"
photos="${2:?usage: compare_tools.sh BUILD_DIR PHOTO_DIR}"
mapfile -t files < <(find "$photos" -maxdepth 1 -type f -iname '*.jpg' | sort)
n=${#files[@]}
[ "$n" -gt 0 ] || { echo "no photos in $photos" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rate() {  # name seconds
  awk -v n="$n" -v s="$2" -v name="$1" 'BEGIN { printf "%-22s %3d images  %7.2f s  %6.2f images/s\n", name, n, s, n / s }'
}
timed() {  # runs "$@", prints elapsed seconds
  local t0 t1
  t0=$(date +%s.%N); "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }; t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

mkdir -p "$work/driver" "$work/vips" "$work/cwebp"
s=$(timed "$build/pictorelle-batch" --out "$work/driver" --title bench "${files[@]}")
rate "pictorelle-batch" "$s"
"$build/pictorelle-batch" --out "$work/driver2" --title bench "${files[@]}" 2>/dev/null | tail -n 3

vips_job() {
  local i=0
  for f in "${files[@]}"; do
    i=$((i + 1))
    vips thumbnail "$f" "$work/vips/v-$i.webp[Q=85,strip,effort=6]" 1200 --size down
  done
}
s=$(timed vips_job); rate "vips thumbnail (E6)" "$s"

cwebp_job() {
  local i=0
  for f in "${files[@]}"; do
    i=$((i + 1))
    w=$(vipsheader -f width "$f"); h=$(vipsheader -f height "$f")
    if [ "$w" -ge "$h" ]; then rs="-resize 1200 0"; else rs="-resize 0 1200"; fi
    # shellcheck disable=SC2086
    cwebp -quiet -q 85 -m 6 -metadata none $rs "$f" -o "$work/cwebp/c-$i.webp"
  done
}
s=$(timed cwebp_job); rate "cwebp -m 6" "$s"
du -sb "$work/driver" "$work/vips" "$work/cwebp" | awk '{ printf "%-40s %10d bytes\n", $2, $1 }'
