#!/usr/bin/env bash
# Writes the benchmark images into DIR (default: build-bench/images under the
# repo). All of them come from Debian-packaged photos, so nothing is fetched:
#   tulips.jpg        the embedded test image (test_images/), 640x480 4:2:0, DRI 40
#   photo640_444.jpg  the same crop, 4:4:4, DRI 40
#   photo640_422.jpg  the same crop, 4:2:2, DRI 40
#   photo640_440.jpg  the same crop, 4:4:0, DRI 40
#   photo640_gray.jpg the same crop, one component, DRI 40
#   photo1920.jpg     1920x1080 4:2:0 (2.07 MP), a mosaic of six photos,
#                     quality 80, JFIF header kept, no restart markers
# Usage: bench/make_images.sh [DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/build-bench/images}
bash "$ROOT/scripts/ensure_pkgs.sh" python3-skimage imagemagick libjpeg-turbo-progs python3
mkdir -p "$OUT"
DATA=/usr/lib/python3/dist-packages/skimage/data
for f in motorcycle_left.png motorcycle_right.png coffee.png astronaut.png rocket.jpg chelsea.png; do
  [ -f "$DATA/$f" ] || { echo "make_images: missing $DATA/$f (python3-skimage)" >&2; exit 1; }
done
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

# Drop every APPn segment before the first SOS, keep all other bytes.
strip_appn() {
  python3 - "$1" "$2" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
out, i = bytearray(d[:2]), 2
while i < len(d):
    m = d[i + 1]
    if m == 0xDA:
        out += d[i:]
        break
    n = (d[i + 2] << 8) | d[i + 3]
    if not 0xE0 <= m <= 0xEF:
        out += d[i:i + 2 + n]
    i += 2 + n
open(sys.argv[2], "wb").write(out)
PY
}

cp "$ROOT/test_images/tulips.jpg" "$OUT/tulips.jpg"

# The 640x480 crop the test image was made from (no resampling).
convert "$DATA/motorcycle_left.png" -crop 640x480+50+10 +repage "$T/crop.ppm"
cjpeg -quality 70 -restart 40B -sample 1x1 "$T/crop.ppm" > "$T/444.jpg"
cjpeg -quality 70 -restart 40B -sample 2x1 "$T/crop.ppm" > "$T/422.jpg"
cjpeg -quality 70 -restart 40B -sample 1x2 "$T/crop.ppm" > "$T/440.jpg"
cjpeg -quality 70 -restart 40B -grayscale "$T/crop.ppm" > "$T/gray.jpg"
strip_appn "$T/444.jpg" "$OUT/photo640_444.jpg"
strip_appn "$T/422.jpg" "$OUT/photo640_422.jpg"
strip_appn "$T/440.jpg" "$OUT/photo640_440.jpg"
strip_appn "$T/gray.jpg" "$OUT/photo640_gray.jpg"

# 3 x 2 tiles of 640x540, each photo scaled by at most 1.8 and cropped to the
# centre, so the mosaic keeps the detail of the originals.
i=0
for f in motorcycle_left.png coffee.png astronaut.png rocket.jpg chelsea.png motorcycle_right.png; do
  convert "$DATA/$f" -resize '640x540^' -gravity center -extent 640x540 +repage "$T/t$i.ppm"
  i=$((i + 1))
done
convert \( "$T/t0.ppm" "$T/t1.ppm" "$T/t2.ppm" +append \) \
        \( "$T/t3.ppm" "$T/t4.ppm" "$T/t5.ppm" +append \) -append "$T/big.ppm"
cjpeg -quality 80 "$T/big.ppm" > "$OUT/photo1920.jpg"

ls -l "$OUT"/*.jpg
