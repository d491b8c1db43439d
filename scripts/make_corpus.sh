#!/usr/bin/env bash
# Usage: scripts/make_corpus.sh OUTDIR
#
# Generates the seed corpus of the fuzz targets, deterministically:
#   OUTDIR/jpeg/    plain JPEG files (seeds of fuzz_header and of the robustness
#                   tests): grey, 4:4:4, 4:2:2, 4:4:0, 4:2:0, progressive,
#                   restart intervals, EXIF with orientation and thumbnails
#                   (big- and little-endian), odd sizes; one SOF1 (16-bit
#                   tables), arithmetic-coded ones (SOF9, SOF10), two RGB-coded
#                   ones (baseline and progressive), general sampling layouts
#                   (up to ten blocks an MCU) and four-component files
#   OUTDIR/decode/  the same files behind a few 8-byte setting prefixes
#                   (seeds of fuzz_decode; see fuzz/fuzz_decode.cpp), and a few
#                   streams of frames
#   OUTDIR/diff/    the same behind 4-byte prefixes (seeds of fuzz_simd_diff)
# Source picture: the 640x480 photo test_images/tulips.jpg.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
# Run by CTest too: installs nothing (scripts/test.sh installs the tools).
for tool in cjpeg djpeg convert exiftool; do
  command -v "$tool" >/dev/null || { echo "make_corpus: $tool missing" >&2; exit 1; }
done

out="$(mkdir -p "$1" && cd "$1" && pwd)"
rm -rf "$out/jpeg" "$out/decode" "$out/diff"
mkdir -p "$out/jpeg" "$out/decode" "$out/diff"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

djpeg -ppm "$root/test_images/tulips.jpg" > "$tmp/src.ppm"

# pic W H NAME: the source resized to W x H (aspect not kept), as PPM and PGM.
pic() {
  convert "$tmp/src.ppm" -filter box -resize "${1}x${2}!" -depth 8 "ppm:$tmp/$3.ppm"
  convert "$tmp/$3.ppm" -colorspace gray -depth 8 "pgm:$tmp/$3.pgm"
}
pic 64 48 p64
pic 17 33 p17
pic 33 17 p33
pic 1 1 p1
pic 2 2 p2
pic 100 75 p100
pic 160 120 p160
pic 32 24 thumb

j() {  # j NAME INPUT CJPEG-OPTIONS...
  local name="$1" src="$2"; shift 2
  cjpeg "$@" "$tmp/$src" > "$out/jpeg/$name.jpg"
}
j grey64            p64.pgm  -quality 75
j grey17x33_rst1    p17.pgm  -quality 50 -restart 1B
j s444_64           p64.ppm  -quality 75 -sample 1x1
j s422_64           p64.ppm  -quality 75 -sample 2x1
j s440_64           p64.ppm  -quality 75 -sample 1x2
j s420_64           p64.ppm  -quality 75 -sample 2x2
j s420_33x17_rst2   p33.ppm  -quality 90 -sample 2x2 -restart 2B
j s422_17x33_rst3   p17.ppm  -quality 30 -sample 2x1 -restart 3B
j s440_33x17        p33.ppm  -quality 60 -sample 1x2
j s444_100x75_rst7  p100.ppm -quality 80 -sample 1x1 -restart 7B
j s420_1x1          p1.ppm   -quality 75
j grey2x2           p2.pgm   -quality 100
j s420_160_rst1row  p160.ppm -quality 70 -restart 1
j s420_160_q10      p160.ppm -quality 10 -baseline
j sof1_160_q10      p160.ppm -quality 10 2>/dev/null   # 16-bit tables: SOF1
j arith_64          p64.ppm  -quality 75 -arithmetic    # SOF9
j arith_grey17x33_rst1 p17.pgm -quality 50 -arithmetic -restart 1B
j arith444_100x75_rst7 p100.ppm -quality 80 -sample 1x1 -arithmetic -restart 7B
j arith_prog420_64  p64.ppm  -quality 75 -arithmetic -progressive   # SOF10
j arith_prog_grey33x17_rst3 p33.pgm -quality 75 -arithmetic -progressive -restart 3B
j s420_160_q100     p160.ppm -quality 100
j s420_160_opt      p160.ppm -quality 70 -optimize
j prog420_64        p64.ppm  -quality 75 -progressive
j prog444_33x17     p33.ppm  -quality 75 -progressive -sample 1x1
j prog_grey17x33    p17.pgm  -quality 75 -progressive
j prog420_160_rst   p160.ppm -quality 70 -progressive -restart 4B
j rgb_64            p64.ppm  -quality 75 -rgb            # R, G, B coded (Adobe transform 0)
j prog_rgb_33x17    p33.ppm  -quality 75 -rgb -progressive
j thumb             thumb.ppm -quality 60
# General layouts: ten blocks an MCU (4:1:0 and luma 2x4), every component
# 1x2, chroma 1x2 under luma 2x2 (progressive too); four components: Y, Cb,
# Cr, K from ImageMagick, luma and K 2x2 (ten blocks as well).
j s410_64           p64.ppm  -quality 75 -sample 4x2,1x1,1x1
j s24_33x17         p33.ppm  -quality 75 -sample 2x4,1x1,1x1 -restart 1B
j s411_17x33        p17.ppm  -quality 60 -sample 4x1,1x1,1x1
j s12all_64         p64.ppm  -quality 75 -sample 1x2,1x2,1x2
j prog_s22c12_33x17 p33.ppm  -quality 75 -progressive -sample 2x2,1x2,1x2
convert "$tmp/p33.ppm" -colorspace CMYK -quality 75 "$out/jpeg/ycck_33x17.jpg"
convert "$tmp/p64.ppm" -colorspace CMYK -sampling-factor 2x2,1x1,1x1,2x2 -quality 75 "$out/jpeg/ycck22_64.jpg"
convert "$tmp/p17.ppm" -colorspace CMYK -interlace JPEG -quality 75 "$out/jpeg/prog_ycck_17x33.jpg"
j thumb_opt         thumb.ppm -quality 60 -optimize -sample 1x1   # Huffman tables unlike the photos'

# EXIF: orientation alone; thumbnails with and without their width in IFD1,
# big- and little-endian; a colour thumbnail in a grey image.
exif() {  # exif NAME BASE EXIFTOOL-ARGS...
  local name="$1" base="$2"; shift 2
  cp "$out/jpeg/$base.jpg" "$out/jpeg/$name.jpg"
  exiftool -q -q -overwrite_original -n "$@" "$out/jpeg/$name.jpg"
}
th="$out/jpeg/thumb.jpg"
exif exif_orient6_mm   s420_64  -ExifByteOrder=MM -IFD0:Orientation=6
exif exif_orient8_ii   s444_64  -ExifByteOrder=II -IFD0:Orientation=8
exif exif_thumb_mm     s420_160_rst1row -ExifByteOrder=MM "-ThumbnailImage<=$th" \
     -IFD0:Orientation=3 -IFD1:ImageWidth=32 -IFD1:ImageHeight=24
exif exif_thumb_ii     s422_64  -ExifByteOrder=II "-ThumbnailImage<=$th" \
     -IFD0:Orientation=1 -IFD1:ImageWidth=32 -IFD1:ImageHeight=24
exif exif_thumb_nowidth s440_64 -ExifByteOrder=MM "-ThumbnailImage<=$th"
exif exif_thumb_grey   grey64   -ExifByteOrder=II "-ThumbnailImage<=$th" -IFD1:ImageWidth=32
exif exif_thumb_prog   prog420_64 -ExifByteOrder=MM "-ThumbnailImage<=$th" -IFD1:ImageWidth=32
# Thumbnails as cameras place them: no size tags, IFD1 past the first 2 KB,
# an IFD0 of 40 entries.
tho="$out/jpeg/thumb_opt.jpg"
exif exif_thumb_far_ii s420_64 -ExifByteOrder=II "-ThumbnailImage<=$tho" \
     "-IFD0:ImageDescription=$(printf 'caption %.0s' $(seq 1 300))"
ifd0=()
for t in Make Model Software Artist Copyright HostComputer DocumentName PageName ImageUniqueID; do
  ifd0+=("-IFD0:$t=$t")
done
for t in ImageWidth ImageHeight BitsPerSample CellWidth CellLength SamplesPerPixel RowsPerStrip MinSampleValue \
         MaxSampleValue Rating RatingPercent XPosition YPosition SubfileType OldSubfileType Thresholding \
         FillOrder PlanarConfiguration GrayResponseUnit PhotometricInterpretation Compression \
         XResolution YResolution ResolutionUnit YCbCrPositioning; do
  ifd0+=("-IFD0:$t=1")
done
exif exif_thumb_ifd0_40_mm grey64 -ExifByteOrder=MM "-ThumbnailImage<=$tho" "${ifd0[@]}" \
     -IFD0:ModifyDate="2024:01:02 03:04:05" -IFD0:PageNumber="1 1" -IFD0:WhitePoint="0.31 0.33" \
     -IFD0:YCbCrCoefficients="0.299 0.587 0.114" -IFD0:ReferenceBlackWhite="0 255 128 255 128 255" \
     -IFD0:Orientation=6

# Decode seeds: each file behind three of these setting prefixes (source,
# pixel type and flags, scale and crop, crop x/y/w/h, draw stop, and after
# a source byte with 0x80 the turn byte).
prefixes=(
  '\x00\x00\x00\x00\x00\x00\x00\x00'   # memory, RGB565 LE, full size
  '\x0b\x01\x02\x00\x00\x00\x00\x00'   # handle form, 1-byte reads, BE, 1/2
  '\x01\x02\x04\x00\x00\x00\x00\x00'   # class memory, RGB32, 1/4
  '\x02\x03\x08\x00\x00\x00\x00\x00'   # flash, grey, 1/8
  '\x84\x84\x00\x00\x00\x00\x00\x00\x00'   # callback form, GRAY4 with dither buffer (9th byte: no turn)
  '\x1b\x85\x12\x00\x00\x00\x00\x00'   # handle form, GRAY2 dithered, 1/2, 4-arg call
  '\x01\x86\x04\x00\x00\x00\x00\x00'   # GRAY1 dithered, 1/4
  '\x01\x40\x01\x14\x14\x08\x08\x00'   # framebuffer RGB565, crop
  '\x01\x42\x03\x14\x14\x0a\x0a\x00'   # framebuffer RGB32 1/2, crop
  '\x03\x10\x20\x00\x00\x00\x00\x03'   # double buffer, max 1 MCU, stop at 3rd draw
  '\x01\x28\x00\x00\x00\x00\x00\x00'   # EXIF thumbnail, luma only
  '\x00\x31\x01\x10\x10\xff\xff\x00'   # thumbnail, double buffer, BE, crop
  '\x81\x02\x03\x14\x14\x0a\x0a\x00\x06'   # RGB32 1/2, crop, rotated 90
  '\x81\x40\x05\x10\x10\x0c\x0c\x00\xf5'   # framebuffer RGB888 1/4, crop, EXIF then transpose, wider pitch
  '\x82\x00\x08\x00\x00\x00\x00\x00\x33'   # flash, BGR565 LE 1/8, EXIF orientation then 180
)
i=0
for f in "$out"/jpeg/*.jpg; do
  b="$(basename "$f" .jpg)"
  for k in 0 1 2; do
    p=$(( (i * 5 + k * 4) % ${#prefixes[@]} ))
    { printf "${prefixes[$p]}"; cat "$f"; } > "$out/decode/${b}_$p.bin"
  done
  i=$((i + 1))
done
# Motion JPEG streams, seeds of the frame walk: the three smallest files one
# after another with bytes between them (as an AVI has), the last cut short.
mapfile -t small < <(ls -S -r "$out"/jpeg/*.jpg | head -n 3)
for p in 0 1 9; do
  { printf "${prefixes[$p]}"; cat "${small[0]}"; printf '00dc\x10\x27\x00\x00'; cat "${small[1]}"
    head -c 300 "${small[2]}"; cat "${small[0]}"; } > "$out/decode/stream_$p.bin"
done
# Differential seeds: pixel type and flags, scale and crop, crop x and y.
dprefixes=('\x00\x00\x00\x00' '\x02\x02\x00\x00' '\x01\x04\x00\x00' '\x03\x08\x00\x00'
           '\x14\x01\x01\x01' '\x25\x02\x00\x00' '\x0e\x00\x00\x00' '\x40\x00\x00\x00')
i=0
for f in "$out"/jpeg/*.jpg; do
  b="$(basename "$f" .jpg)"
  for k in 0 1; do
    p=$(( (i * 3 + k * 4) % ${#dprefixes[@]} ))
    { printf "${dprefixes[$p]}"; cat "$f"; } > "$out/diff/${b}_$p.bin"
  done
  i=$((i + 1))
done
echo "make_corpus: $(ls "$out/jpeg" | wc -l) JPEG files, $(ls "$out/decode" | wc -l) decode seeds, $(ls "$out/diff" | wc -l) diff seeds in $out"
