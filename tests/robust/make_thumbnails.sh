#!/usr/bin/env bash
# Usage: tests/robust/make_thumbnails.sh OUTDIR
#
# Camera-style photos with EXIF thumbnails, written by exiftool the way
# cameras lay them out, for tests/robust/thumbnail_tests.cpp:
#   OUTDIR/NAME.jpg         the photo with its thumbnail
#   OUTDIR/NAME.thumb.jpg   the same thumbnail extracted again by exiftool
#   OUTDIR/manifest.txt     one NAME per line
# Everything comes from test_images/tulips.jpg (640 x 480, 4:2:0).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
"$root/scripts/ensure_pkgs.sh" libjpeg-turbo-progs imagemagick libimage-exiftool-perl
for tool in cjpeg djpeg jpegtran convert exiftool; do
  command -v "$tool" >/dev/null || { echo "make_thumbnails: $tool missing" >&2; exit 1; }
done
out="$(mkdir -p "$1" && cd "$1" && pwd)"
rm -f "$out"/*.jpg "$out/manifest.txt"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

src="$root/test_images/tulips.jpg"
# Photos: as stored, progressive, grey.
cp "$src" "$tmp/photo.jpg"
jpegtran -progressive -copy none "$src" > "$tmp/photo_prog.jpg"
jpegtran -grayscale -copy none "$src" > "$tmp/photo_grey.jpg"
# Thumbnails of the same picture, each laid out differently from the photo:
# their own (optimised) Huffman tables, other samplings, an odd size, a
# restart interval, a progressive one.
djpeg -scale 1/4 "$src" > "$tmp/t160.ppm"
convert "$tmp/t160.ppm" -resize '157x117!' -depth 8 "ppm:$tmp/t157.ppm"
cjpeg -quality 80 -sample 2x2 -optimize "$tmp/t160.ppm" > "$tmp/t420.jpg"
cjpeg -quality 70 -sample 2x1 -restart 2B "$tmp/t160.ppm" > "$tmp/t422.jpg"
cjpeg -quality 90 -sample 1x1 "$tmp/t157.ppm" > "$tmp/t444odd.jpg"
cjpeg -quality 75 -grayscale "$tmp/t160.ppm" > "$tmp/tgrey.jpg"
cjpeg -quality 75 -progressive "$tmp/t160.ppm" > "$tmp/tprog.jpg"

# case NAME PHOTO THUMB EXIFTOOL-ARGS...
case_() {
  local name="$1" photo="$2" thumb="$3"; shift 3
  cp "$tmp/$photo.jpg" "$out/$name.jpg"
  exiftool -q -q -overwrite_original -m -n "$@" "-ThumbnailImage<=$tmp/$thumb.jpg" "$out/$name.jpg"
  exiftool -q -q -b -ThumbnailImage "$out/$name.jpg" > "$out/$name.thumb.jpg"
  cmp -s "$out/$name.thumb.jpg" "$tmp/$thumb.jpg" || { echo "make_thumbnails: $name: thumbnail changed" >&2; exit 1; }
  echo "$name" >> "$out/manifest.txt"
}

# IFD0 with 40 entries, among them an IFD0 ImageWidth that is not the thumbnail's.
ifd0=()
for t in Make Model Software Artist Copyright ImageDescription HostComputer DocumentName PageName \
         XPTitle XPComment XPAuthor XPKeywords XPSubject ImageUniqueID ProcessingSoftware TargetPrinter; do
  ifd0+=("-IFD0:$t=veldrix $t")
done
for t in ImageWidth ImageHeight BitsPerSample CellWidth CellLength SamplesPerPixel RowsPerStrip \
         MinSampleValue MaxSampleValue Rating RatingPercent XPosition YPosition; do
  ifd0+=("-IFD0:$t=1")
done
ifd0+=("-IFD0:ModifyDate=2024:01:02 03:04:05" "-IFD0:WhitePoint=0.3127 0.329"
       "-IFD0:YCbCrCoefficients=0.299 0.587 0.114" "-IFD0:ReferenceBlackWhite=0 255 128 255 128 255"
       "-IFD0:PageNumber=1 1" "-IFD0:Orientation=6")
description="$(printf 'a long caption %.0s' $(seq 1 200))"   # 3000 bytes before IFD1
usercomment="$(head -c 40000 /dev/zero | tr '\0' 'm')"       # a maker-note-sized block

case_ nowidth_ii       photo      t420    -ExifByteOrder=II
case_ nowidth_mm       photo      t420    -ExifByteOrder=MM
case_ ifd0_40_mm       photo      t422    -ExifByteOrder=MM "${ifd0[@]}"
case_ ifd1_far_ii      photo      t444odd -ExifByteOrder=II "-IFD0:ImageDescription=$description" -IFD0:Orientation=8
case_ gap_40k_mm       photo      tgrey   -ExifByteOrder=MM "-ExifIFD:UserComment=$usercomment"
case_ gap_40k_ii       photo      t420    -ExifByteOrder=II "-ExifIFD:UserComment=$usercomment" -GPSLatitude=48.2 -GPSLatitudeRef=N
case_ prog_photo_ii    photo_prog t420    -ExifByteOrder=II
case_ prog_photo_mm    photo_prog t422    -ExifByteOrder=MM -IFD1:ImageWidth=160 -IFD1:ImageHeight=120
case_ grey_photo_mm    photo_grey t420    -ExifByteOrder=MM
case_ wrong_size_ii    photo      t422    -ExifByteOrder=II -IFD1:ImageWidth=9999 -IFD1:ImageHeight=7
case_ prog_thumb_mm    photo      tprog   -ExifByteOrder=MM
# IFD1 describes the thumbnail: a photo manager turned the photo in IFD0 only.
case_ ifd1_orient_ii   photo      t420    -ExifByteOrder=II -IFD0:Orientation=6 -IFD1:Orientation=1
# An IFD0 without entries that still links to IFD1 (as some cameras write it).
case_ empty_ifd0_mm    photo      t422    -ExifByteOrder=MM
python3 - "$out/empty_ifd0_mm.jpg" <<'EOF'
import struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
t = b.index(b'Exif\0\0') + 6                       # the TIFF header
o0 = struct.unpack('>I', b[t + 4:t + 8])[0]
n0 = struct.unpack('>H', b[t + o0:t + o0 + 2])[0]
link = b[t + o0 + 2 + 12 * n0:t + o0 + 6 + 12 * n0]
b[t + o0:t + o0 + 6] = b'\0\0' + link             # count 0, then the link to IFD1
open(sys.argv[1], 'wb').write(bytes(b))
EOF
exiftool -q -q -b -ThumbnailImage "$out/empty_ifd0_mm.jpg" | cmp -s - "$tmp/t422.jpg" ||
  { echo "make_thumbnails: empty_ifd0_mm: thumbnail lost" >&2; exit 1; }
echo "make_thumbnails: $(wc -l < "$out/manifest.txt") photos in $out"
