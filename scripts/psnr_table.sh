#!/usr/bin/env bash
# PSNR per scale on the reference image set (tests/ref/make_images.sh, the
# photographs made from test_images/photo640_444.jpg) and on the photos of
# test_images/: this library by default and with JPEG_OPT_SMOOTH, and
# libjpeg-turbo's accurate decode at each scale, all against libjpeg-turbo's
# accurate full-size decode averaged to the scale. Prints the Markdown tables
# of the README.
#
#   bash scripts/psnr_table.sh      (BUILD_DIR, default build-psnr/)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-psnr}
bash "$ROOT/scripts/ensure_pkgs.sh" g++ cmake make libjpeg62-turbo-dev libjpeg-turbo-progs imagemagick \
  libgtest-dev libgmock-dev
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVELDRIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" --target psnr_scales -j 4 >/dev/null
bash "$ROOT/tests/ref/make_images.sh" "$BUILD_DIR/psnr_images" >/dev/null
echo "Reference set (photographs of tests/ref/make_images.sh):"
echo
"$BUILD_DIR/tests/ref/psnr_scales" --images "$BUILD_DIR/psnr_images"
echo
echo "test_images/ photos:"
echo
"$BUILD_DIR/tests/ref/psnr_scales" "$ROOT"/test_images/*.jpg
