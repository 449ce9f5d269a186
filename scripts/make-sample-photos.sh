#!/usr/bin/env bash
# Builds a folder of real photos for trying the program and for benchmarks, from Debian's
# wallpaper packages: JPEGs of 4-16 megapixels, copies with EXIF orientation 3, 6 and 8 and
# shooting dates out of name order, and one file each as PNG, WebP, HEIC and BMP.
# Usage: scripts/make-sample-photos.sh OUT_DIR
set -euo pipefail
out="${1:?usage: make-sample-photos.sh OUT_DIR}"
mkdir -p "$out/bench" "$out/try"
if ! ls /usr/share/backgrounds/*.jpg >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    ukui-wallpapers mate-backgrounds lomiri-wallpapers-16.04 >/dev/null
fi
# 24 photos between 4 and 16 megapixels
n=0
while IFS= read -r f; do
  px=$(vipsheader -f width "$f")x$(vipsheader -f height "$f")
  w=${px%x*}; h=${px#*x}; mp=$(( w * h ))
  if [ "$mp" -ge 4000000 ] && [ "$mp" -le 16000000 ]; then
    n=$((n + 1)); cp "$f" "$out/bench/photo-$(printf %02d $n).jpg"
    [ "$n" -ge 24 ] && break
  fi
done < <(find /usr/share/backgrounds -type f -iname '*.jpg' | sort)
echo "bench: $n photos in $out/bench"

# a small set for trying: orientation copies, dates out of name order, all formats
src=( $(ls "$out/bench"/*.jpg | head -6) )
cp "${src[0]}" "$out/try/a-orient3.jpg"; exiftool -q -overwrite_original -Orientation#=3 -DateTimeOriginal="2021:05:03 10:00:00" "$out/try/a-orient3.jpg"
cp "${src[1]}" "$out/try/b-orient6.jpg"; exiftool -q -overwrite_original -Orientation#=6 -DateTimeOriginal="2021:05:01 10:00:00" -GPSLatitude=35.68 -GPSLatitudeRef=N -GPSLongitude=139.76 -GPSLongitudeRef=E -Make=Pictorelle-Test "$out/try/b-orient6.jpg"
cp "${src[2]}" "$out/try/c-orient8.jpg"; exiftool -q -overwrite_original -Orientation#=8 -DateTimeOriginal="2021:05:02 10:00:00" "$out/try/c-orient8.jpg"
vips copy "${src[3]}" "$out/try/d-photo.png"
vips webpsave "${src[4]}" "$out/try/e-photo.webp" --Q 85
vips heifsave "${src[5]}" "$out/try/f-photo.heic" --compression hevc --Q 60
convert "${src[0]}" -resize 50% "$out/try/g-photo.bmp"
echo "try: $(ls "$out/try" | wc -l) files in $out/try"
