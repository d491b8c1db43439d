#!/usr/bin/env bash
# Regenerates the pictures in docs/img with the preview tool.
# usage: docs/make_pictures.sh [PATH_TO_veldrix]   (builds the tool if no path is given)
set -eu
REPO=$(cd "$(dirname "$0")/.." && pwd)
"$REPO/scripts/ensure_pkgs.sh" cmake g++ libpng-dev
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
ls -l "$OUT"
