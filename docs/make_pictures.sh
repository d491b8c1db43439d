#!/usr/bin/env bash
# Regenerates the pictures in docs/img with the preview tool.
# usage: docs/make_pictures.sh [PATH_TO_veldrix]   (builds the tool if no path is given)
set -eu
REPO=$(cd "$(dirname "$0")/.." && pwd)
"$REPO/scripts/ensure_pkgs.sh" cmake g++ libpng-dev imagemagick libjpeg-turbo-progs
TOOL=${1:-}
if [ -z "$TOOL" ]; then
  BUILD=$(mktemp -d "${TMPDIR:-/tmp}/veldrix-docs.XXXXXX")
  trap 'rm -rf "$BUILD"' EXIT
  cmake -S "$REPO" -B "$BUILD" -DVELDRIX_BUILD_TESTS=OFF -DVELDRIX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$BUILD" --target veldrix -j "$(nproc)" >/dev/null
  TOOL="$BUILD/tools/veldrix"
fi
IMG="$REPO/test_images/tulips.jpg"
OUT="$REPO/docs/img"
mkdir -p "$OUT"
for s in 1 2 4 8; do
  "$TOOL" decode "$IMG" -o "$OUT/tulips_scale$s.png" --scale "$s"
done
"$TOOL" decode "$IMG" -o "$OUT/tulips_gray1.png" --pixel gray1
"$TOOL" decode "$IMG" -o "$OUT/tulips_gray2_half.png" --pixel gray2 --scale 2
# What an RGB565 little-endian panel shows for each setting: right, bytes
# swapped (rgb565be sent), red and blue swapped (bgr565le sent).
"$TOOL" decode "$IMG" -o "$OUT/_right.png" --scale 4
"$TOOL" decode "$IMG" -o "$OUT/_bytes.png" --scale 4 --pixel rgb565be --panel rgb565le
"$TOOL" decode "$IMG" -o "$OUT/_rb.png" --scale 4 --pixel bgr565le --panel rgb565le
convert "$OUT/_right.png" "$OUT/_bytes.png" "$OUT/_rb.png" -bordercolor white -border 4 +append -strip "$OUT/tulips_panel_settings.png"
rm -f "$OUT/_right.png" "$OUT/_bytes.png" "$OUT/_rb.png"
# 1/4 up close (64 x 48 output pixels from (20, 50), enlarged 4 times, pixels
# kept square): the truth (libjpeg-turbo's accurate full-size decode averaged
# over each 4 x 4 group), the default 1/4 (the 2 x 2 output of each block's
# 4 x 4 means, chroma shared by 2 x 2 pixels) and JPEG_OPT_SMOOTH (nine
# coefficients a block, chroma interpolated).
djpeg -dct int -ppm "$IMG" | convert - -scale 25% -crop 64x48+20+50 +repage -scale 400% "$OUT/_truth.png"
"$TOOL" decode "$IMG" -o "$OUT/_default.png" --scale 4 --pixel rgb32
"$TOOL" decode "$IMG" -o "$OUT/_smooth.png" --scale 4 --pixel rgb32 --smooth
for f in default smooth; do convert "$OUT/_$f.png" -crop 64x48+20+50 +repage -scale 400% "$OUT/_$f.png"; done
convert "$OUT/_truth.png" "$OUT/_default.png" "$OUT/_smooth.png" -bordercolor white -border 4 +append -strip \
  "$OUT/tulips_quarter_smooth.png"
rm -f "$OUT/_truth.png" "$OUT/_default.png" "$OUT/_smooth.png"
# A sideways panel: the picture turned 90 degrees clockwise at 1/4.
"$TOOL" decode "$IMG" -o "$OUT/tulips_rotate90_quarter.png" --scale 4 --rotate 90
ls -l "$OUT"
