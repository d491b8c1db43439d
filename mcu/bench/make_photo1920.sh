#!/usr/bin/env bash
# Writes the 1920x1080 benchmark photo (4:2:0, quality 85, JFIF header, no
# restart markers) to OUT (default photo1920_q85.jpg). It is made from
# test_images/photo640_444.jpg: decoded, tiled 3 x 3 with every other tile
# mirrored so the seams are continuous, cut to 1920x1080 without resampling,
# and encoded again, so it keeps the detail of a real photo. Uses djpeg and
# cjpeg (libjpeg-turbo-progs) and python3's standard library.
# Usage: mcu/bench/make_photo1920.sh [OUT]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-photo1920_q85.jpg}
bash "$root/scripts/ensure_pkgs.sh" libjpeg-turbo-progs python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
djpeg -ppm "$root/test_images/photo640_444.jpg" > "$tmp/tile.ppm"
python3 - "$tmp/tile.ppm" "$tmp/big.ppm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
fields, pos = [], 0
while len(fields) < 4:                      # P6 WIDTH HEIGHT MAXVAL, then one blank
    while data[pos:pos + 1].isspace():
        pos += 1
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
pos += 1
w, h = int(fields[1]), int(fields[2])
assert fields[0] == b"P6" and fields[3] == b"255"
rows = [data[pos + y * w * 3: pos + (y + 1) * w * 3] for y in range(h)]
def mirrored(row):
    px = [row[i:i + 3] for i in range(0, len(row), 3)]
    return b"".join(reversed(px))
W, H = 1920, 1080
out = bytearray(b"P6\n%d %d\n255\n" % (W, H))
for y in range(H):
    ty, yy = divmod(y, h)
    src = rows[h - 1 - yy if ty % 2 else yy]
    line = b"".join(mirrored(src) if tx % 2 else src for tx in range((W + w - 1) // w))
    out += line[:W * 3]
open(sys.argv[2], "wb").write(out)
PY
cjpeg -quality 85 "$tmp/big.ppm" > "$out"
