#!/usr/bin/env bash
# Writes the seed corpus of the fuzz targets into DIR/<target>/: small images of every accepted
# format and flavour, EXIF blocks, stored setting values and dropped path lists. Needs only the
# tools scripts/install-deps.sh installs (ImageMagick, libvips tools, exiftool, cwebp).
set -euo pipefail

out="${1:?usage: make-fuzz-corpus.sh DIR}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

images="$out/fuzz_sniff_inspect"
exif="$out/fuzz_exif_date"
prepare="$out/fuzz_prepare"
settings="$out/fuzz_settings"
drop="$out/fuzz_drop_paths"
rm -rf "$images" "$exif" "$prepare" "$settings" "$drop"
mkdir -p "$images" "$exif" "$prepare" "$settings" "$drop"

# ---- images: every format the product accepts, in the flavours that take other code paths ----
convert -size 12x8 gradient:orange-navy -depth 8 base.png
convert -size 12x8 gradient:orange-navy -depth 8 -alpha set -channel A -evaluate set 50% alpha.png
convert base.png -quality 60 "$images/plain.jpg"
convert base.png -colorspace Gray -quality 60 "$images/grey.jpg"
convert base.png -colorspace CMYK -quality 60 "$images/cmyk.jpg"
convert base.png -interlace JPEG -quality 60 "$images/progressive.jpg"
cp "$images/plain.jpg" "$images/exif.jpg"
exiftool -q -overwrite_original -Orientation#=6 -DateTimeOriginal="2021:05:01 10:00:00" \
  -DateTime="2022:01:02 03:04:05" -GPSLatitude=35.6 -GPSLatitudeRef=N -XMP:Title=seed \
  "$images/exif.jpg"
convert base.png PNG24:"$images/plain.png"
convert alpha.png PNG32:"$images/alpha.png"
convert -size 8x8 xc:none -fill red -draw "point 1,1" -draw "point 5,6" PNG8:"$images/palette.png"
convert base.png -depth 16 PNG48:"$images/deep.png"
convert base.png -colorspace Gray -type Grayscale "$images/grey.png"
cwebp -quiet -q 50 base.png -o "$images/lossy.webp"
cwebp -quiet -lossless alpha.png -o "$images/lossless.webp"
cwebp -quiet -q 50 -metadata exif "$images/exif.jpg" -o "$images/exif.webp" 2>/dev/null ||
  cwebp -quiet -q 50 alpha.png -o "$images/exif.webp"
vips heifsave base.png "$images/plain.heic" --compression hevc --Q 30
convert base.png BMP3:"$images/rgb24.bmp"
convert alpha.png BMP:"$images/rgba32.bmp"
convert base.png -colors 16 -type Palette BMP3:"$images/palette4.bmp"
convert base.png -colors 200 -type Palette -compress RLE BMP3:"$images/rle8.bmp"
convert base.png -type Bilevel BMP3:"$images/mono.bmp"
# A JPEG cut short and a text file under an image name: damaged and misnamed input.
head -c 200 "$images/plain.jpg" >"$images/cut.jpg"
printf 'not an image\n' >"$images/text.jpg"

# ---- prepare: a choice byte (turn, metadata, crop, long edge) before each image ----
choices=(00 0d 16 2b 34 1f 39 02 3c 05 2e 17 08 33 1a 25 3f 10 21 2c 0e)
i=0
for file in "$images"/*; do
  byte="${choices[$((i % ${#choices[@]}))]}"
  { printf "\\x$byte"; cat "$file"; } >"$prepare/$(basename "$file")"
  i=$((i + 1))
done

# ---- EXIF blocks (TIFF header onwards) ----
exiftool -b -EXIF "$images/exif.jpg" >"$exif/camera.bin"
# DateTimeOriginal in IFD0 next to Orientation, as some writers put it (big-endian).
printf 'MM\x00\x2a\x00\x00\x00\x08\x00\x02''\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00''\x90\x03\x00\x02\x00\x00\x00\x14\x00\x00\x00\x26''\x00\x00\x00\x00''2021:05:01 10:00:00\x00' \
  >"$exif/ifd0-original.bin"
# DateTime only, little-endian, with an Exif sub-directory holding an unset camera clock.
printf 'II\x2a\x00\x08\x00\x00\x00\x02\x00''\x32\x01\x02\x00\x14\x00\x00\x00\x26\x00\x00\x00''\x69\x87\x04\x00\x01\x00\x00\x00\x3a\x00\x00\x00''\x00\x00\x00\x00''2019:12:31 23:59:59\x00''\x01\x00''\x03\x90\x02\x00\x14\x00\x00\x00\x4c\x00\x00\x00''\x00\x00\x00\x00''0000:00:00 00:00:00\x00' \
  >"$exif/datetime-only.bin"

# ---- stored setting values (the fuzzer reads the choice bytes from the end) ----
n=0
for value in '' 'true' ' Off ' '1' '+5' '-0' '0.25' '1e308' 'nan' '-inf' '9223372036854775808' \
  '  42  ' 'yes' 'logo' '4' '6' '2147483647' '-2147483648' '0x10' '1,5'; do
  {
    printf '%s' "$value"
    printf '\x04\x00\x00\x00\x04\x00\x00\x00\x03\x00\x00\x00\x02\x00\x00\x00\x01'
    printf "\\x$(printf '%02x' $((n % 5)))"
  } >"$settings/value-$n"
  n=$((n + 1))
done

# ---- dropped or pasted paths: uri-list bytes, NUL, plain text; @D@ is a folder of images ----
printf 'file://@D@/a.jpg\r\nfile://@D@/b%%20c.png\r\n\0' >"$drop/uris"
printf '# comment\r\nfile://@D@/%%E5%%86%%99%%E7%%9C%%9F.webp\r\nhttps://example.com/x.jpg\r\n\0@D@/e.bmp' \
  >"$drop/uris-and-text"
printf '@D@/a.jpg\n"@D@/b c.png"\r\n  @D@//./g.jpeg  \n@D@/f.txt\n@D@/D.HEIC\n' >"$drop/lines"
printf '"@D@/a.jpg" "@D@/b c.png" "@D@/写真.webp"' >"$drop/quoted-runs"
printf 'a.jpg\n./b c.png\n../x/a.jpg\n' >"$drop/relative"
printf '\0@D@/a.jpg\x0b@D@/e.bmp\xe2\x80\xa8@D@/g.jpeg\x85\x1c' >"$drop/odd-breaks"

for dir in "$images" "$prepare" "$exif" "$settings" "$drop"; do
  echo "fuzz corpus: $(ls "$dir" | wc -l) seeds in $dir"
done
