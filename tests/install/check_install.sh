#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs from it: both programs,
# the program's resource folder where it looks for it, the desktop entry and AppStream file (valid,
# and pointing at each other and at an installed icon), and the icon at every hicolor size.
set -euo pipefail

build_dir=$1
app_id=com.orvelline.Pictorelle
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

fail=0
problem() {
  echo "FAIL: $*"
  fail=1
}

for program in pictorelle pictorelle-batch; do
  [ -x "$prefix/bin/$program" ] || problem "bin/$program missing or not executable"
done
# The program looks for its resources in ../share/pictorelle beside its own folder.
[ -f "$prefix/bin/../share/pictorelle/assets/quorvane_icon.png" ] ||
  problem "share/pictorelle/assets/quorvane_icon.png missing"

# The licence statement, with the licences of the font data built into the program.
copyright=$prefix/share/doc/pictorelle/copyright
if [ ! -f "$copyright" ]; then
  problem "share/doc/pictorelle/copyright missing"
elif ! grep -q "^License:" "$copyright"; then
  problem "share/doc/pictorelle/copyright names no licence"
fi

desktop=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
[ -f "$desktop" ] || problem "desktop entry missing"
[ -f "$metainfo" ] || problem "metainfo missing"
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || problem "desktop entry does not validate"
  grep -qx "Exec=pictorelle %F" "$desktop" || problem "Exec line does not pass files"
  grep -qx "Icon=$app_id" "$desktop" || problem "Icon is not $app_id"
  mimes=$(sed -n 's/^MimeType=//p' "$desktop")
  for mime in image/bmp image/heic image/jpeg image/png image/webp; do
    case ";$mimes" in *";$mime;"*) ;; *) problem "MimeType lacks $mime" ;; esac
  done
fi
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" >/dev/null || problem "metainfo does not validate"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    problem "metainfo does not launch the installed desktop entry"
fi

for size in 16 22 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  if [ ! -f "$icon" ]; then
    problem "icon ${size}x${size} missing"
  elif ! grep -q "PNG image data, $size x $size," <<<"$(file -b "$icon")"; then
    problem "icon ${size}x${size} is $(file -b "$icon")"
  fi
done

[ "$fail" -eq 0 ] && echo "install layout: ok"
exit "$fail"
