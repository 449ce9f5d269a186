#!/usr/bin/env bash
# Builds the Debian package into a scratch folder and checks its control data and contents: the
# libraries found by dpkg-shlibdeps, the fonts and the HEIC decoder that no linker can see, and the
# files under /usr.
set -euo pipefail

build_dir=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack --config "$build_dir/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"
  exit 1
}
deb=$(ls "$out"/pictorelle_*.deb)

fail=0
problem() {
  echo "FAIL: $*"
  fail=1
}

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# From the binaries (shlibdeps), then the ones added by hand.
for dep in libvips42 libqt6widgets6 libqt6gui6 libwebp7 libwebpmux3 libexif12 \
  fonts-noto-cjk fonts-ipafont-gothic fonts-ipafont-mincho libheif1 libde265-0; do
  grep -Eq "(^|[ ,|])$dep( |,|$)" <<<"$depends" || problem "Depends lacks $dep"
done
[ "$(dpkg-deb -f "$deb" Package)" = pictorelle ] || problem "package name"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/pictorelle ./usr/bin/pictorelle-batch \
  ./usr/share/pictorelle/assets/quorvane_icon.png \
  ./usr/share/doc/pictorelle/copyright \
  ./usr/share/applications/com.orvelline.Pictorelle.desktop \
  ./usr/share/metainfo/com.orvelline.Pictorelle.metainfo.xml \
  ./usr/share/icons/hicolor/48x48/apps/com.orvelline.Pictorelle.png; do
  grep -qx "$path" <<<"$contents" || problem "package lacks $path"
done
# Stripped: debug information would make the package many times larger.
dpkg-deb -x "$deb" "$out/root"
grep -q "not stripped" <<<"$(file "$out/root/usr/bin/pictorelle")" && problem "pictorelle is not stripped"

[ "$fail" -eq 0 ] && echo "debian package: ok ($(du -k "$deb" | cut -f1) KB)"
exit "$fail"
