#!/bin/sh
# Regenerates tests/cross/images/*.jpg, small JPEG files cut from the 640x480
# photo test_images/tulips.jpg, and embeds them (tests/cross/images.h,
# mcu/image.h) with scripts/embed_images.py. Needs djpeg/cjpeg
# (libjpeg-turbo-progs), pamcut (netpbm) and python3. The same tools give the
# same bytes; the files are committed, so run this only to change the images,
# then refresh the golden hashes (see tests/cross/README.md).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
photo="$root/test_images/tulips.jpg"
"$root/scripts/ensure_pkgs.sh" libjpeg-turbo-progs netpbm python3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
djpeg -ppm "$photo" > "$tmp/photo.ppm"

# name left top width height cjpeg-options...
# Crops sit on colourful parts (red tank, chrome, shelves), so RGB565 pixels
# have two different bytes and the chroma is far from neutral. Sizes that are
# not MCU multiples exercise the right/bottom clipping.
make() {
  name=$1 left=$2 top=$3 w=$4 h=$5; shift 5
  pamcut -left "$left" -top "$top" -width "$w" -height "$h" "$tmp/photo.ppm" > "$tmp/$name.ppm"
  cjpeg "$@" "$tmp/$name.ppm" > "$tmp/$name.jpg"
}
make c420      330 140  96  64 -quality 80 -sample 2x2
make c422      300 120  96  64 -quality 80 -sample 2x1
make c440      420  90  64  96 -quality 80 -sample 1x2
make c444      60  170  80  48 -quality 85 -sample 1x1 -optimize
make gray      280  20  80  64 -quality 80 -grayscale
make prog420   320 130 128  96 -quality 75 -progressive
make prog444   440 100  64  48 -quality 75 -progressive -sample 1x1 -restart 4B
make rst420    200 120 112  80 -quality 75 -sample 2x2 -restart 3B
make odd420    350 150 101  75 -quality 80 -sample 2x2 -restart 5B
make odd444    430 110  77  45 -quality 80 -sample 1x1
make odd422    90  160  83  57 -quality 80 -sample 2x1 -restart 2
make oddgray   470 170  61  39 -quality 90 -grayscale -restart 7B
# Arithmetic coding: sequential with restarts (decoded from the window) and
# progressive (its DC preview, or in full through a workspace).
make arith420  250 110  96  80 -quality 80 -sample 2x2 -arithmetic -restart 4B
make arithprog 360 120  80  64 -quality 75 -sample 1x1 -arithmetic -progressive

# Main image with an EXIF thumbnail, in both TIFF byte orders: IFD0 holds
# the orientation, IFD1 the thumbnail's width, height, offset and length.
make exifmain  40  180  80  64 -quality 80 -sample 2x1
make exifthumb 380 140  40  32 -quality 70 -sample 2x2
exif() { # order(II|MM) orientation out
  python3 - "$tmp/exifmain.jpg" "$tmp/exifthumb.jpg" "$1" "$2" "$3" <<'PY'
import struct, sys
main, thumb, order, orient, out = sys.argv[1:]
m = open(main, 'rb').read(); t = open(thumb, 'rb').read()
e = '<' if order == 'II' else '>'
def entry(tag, typ, val):
    v = struct.pack(e + 'H', val) + b'\0\0' if typ == 3 else struct.pack(e + 'I', val)
    return struct.pack(e + 'HHI', tag, typ, 1) + v
ifd1_at = 8 + 2 + 12 + 4
thumb_at = ifd1_at + 2 + 4 * 12 + 4
tiff = order.encode() + struct.pack(e + 'HI', 42, 8)
tiff += struct.pack(e + 'H', 1) + entry(274, 3, int(orient)) + struct.pack(e + 'I', ifd1_at)
tiff += struct.pack(e + 'H', 4) + entry(256, 4, 40) + entry(257, 3, 32) + entry(513, 4, thumb_at) \
    + entry(514, 4, len(t)) + struct.pack(e + 'I', 0)
tiff += t
app1 = b'Exif\0\0' + tiff
open(out, 'wb').write(m[:2] + b'\xff\xe1' + struct.pack('>H', len(app1) + 2) + app1 + m[2:])
PY
}
exif II 6 "$tmp/exifle.jpg"
exif MM 3 "$tmp/exifbe.jpg"

names="c420 c422 c440 c444 gray prog420 prog444 rst420 odd420 odd444 odd422 oddgray arith420 arithprog exifle exifbe"
rm -f "$here"/images/*.jpg
mkdir -p "$here/images"
for n in $names; do cp "$tmp/$n.jpg" "$here/images/$n.jpg"; done
python3 "$root/scripts/embed_images.py"
ls -l "$here"/images/*.jpg
