#!/usr/bin/env bash
# Usage: tests/ref/make_kinds.sh OUTDIR MAKE_RGB
#
# Writes one small JPEG per kind of file the library must either decode right
# or refuse with its reason (kinds_tests.cpp holds what each must give). All
# are made from a 157 x 99 crop of test_images/photo640_444.jpg with cjpeg,
# jpegtran, ImageMagick, ffmpeg and MAKE_RGB (make_rgb.cpp, libjpeg's writer),
# some with one header byte patched; the same inputs give the same bytes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 OUTDIR MAKE_RGB" >&2; exit 2; }
out=$1 make_rgb=$2

# Run by CTest: installs nothing (scripts/test.sh installs the tools).
for tool in cjpeg djpeg jpegtran convert ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "make_kinds: $tool is missing" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -f "$out"/*.jpg

djpeg -ppm "$root/test_images/photo640_444.jpg" > "$tmp/full.ppm"
convert "$tmp/full.ppm" -crop 157x99+200+150 +repage -depth 8 "ppm:$tmp/src.ppm"
convert "$tmp/full.ppm" -crop 8x8+300+200 +repage -colorspace gray -depth 8 "pgm:$tmp/grey8.pgm"
convert "$tmp/full.ppm" -crop 1x1+300+200 +repage -depth 8 "ppm:$tmp/one.ppm"
src=$tmp/src.ppm

# patch FILE OFFSET-EXPRESSION VALUE: one byte, found from the markers.
# Offsets: sof (the frame marker), sos (the first scan marker).
patch() {
  python3 - "$@" <<'EOF'
import sys
path, where, value = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
b = bytearray(open(path, 'rb').read())
marks, i = {}, 2
while i + 4 <= len(b):
    if b[i] != 0xFF or b[i + 1] in (0x00, 0xFF):
        i += 1
        continue
    m = b[i + 1]
    if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC):
        marks.setdefault('sof', i)
    if m == 0xDA:
        marks.setdefault('sos', i)
        break
    i += 2 + (b[i + 2] << 8 | b[i + 3])
at = eval(where, {}, marks)
b[at] = value
open(path, 'wb').write(bytes(b))
EOF
}
# strip_app0 FILE: drops a leading JFIF segment (for the shortest files).
strip_app0() {
  python3 - "$1" <<'EOF'
import sys
b = open(sys.argv[1], 'rb').read()
if b[2:4] == b'\xff\xe0':
    b = b[:2] + b[4 + (b[4] << 8 | b[5]):]
open(sys.argv[1], 'wb').write(b)
EOF
}
# insert_dht FILE BYTES-HEX: a DHT segment right before the first scan.
insert_dht() {
  python3 - "$@" <<'EOF'
import sys
path, body = sys.argv[1], bytes.fromhex(sys.argv[2])
b = open(path, 'rb').read()
at = b.index(b'\xff\xda')
seg = b'\xff\xc4' + (len(body) + 2).to_bytes(2, 'big') + body
open(path, 'wb').write(b[:at] + seg + b[at:])
EOF
}

cjpeg -quality 90 -sample 2x2 "$src" > "$out/baseline_420.jpg"
cjpeg -quality 90 -sample 1x1 "$src" > "$out/baseline_444.jpg"
cjpeg -quality 90 -sample 2x1 -progressive "$src" > "$out/progressive_422.jpg"

# Extended sequential (SOF1): the baseline file relabelled, and the encoder's
# own SOF1 (quality 5 gives quantisers above 255, so 16-bit tables).
cp "$out/baseline_420.jpg" "$out/sof1_copy.jpg"
patch "$out/sof1_copy.jpg" sof+1 0xC1
cjpeg -quality 5 -sample 2x2 "$src" > "$out/sof1_q5.jpg"

# Arithmetic coding, sequential and progressive.
jpegtran -arithmetic "$out/baseline_420.jpg" > "$out/arith.jpg"
jpegtran -arithmetic -progressive "$out/baseline_420.jpg" > "$out/arith_prog.jpg"
# The same data read with other conditioning (DAC) values: DC bounds L, U
# and AC threshold Kx. The pictures are not the encoder's, but every decoder
# that models them as the standard says reads the same coefficients.
setdac() {  # setdac FILE DC-VALUE AC-VALUE: every DC entry of the DAC segment to DC-VALUE (U << 4 | L), every AC one to AC-VALUE
  python3 - "$@" <<'EOF2'
import sys
path, dcv, acv = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3], 0)
b = bytearray(open(path, 'rb').read())
at = b.index(b'\xff\xcc')
n = (b[at + 2] << 8 | b[at + 3]) - 2
for i in range(at + 4, at + 4 + n, 2):
    b[i + 1] = acv if b[i] >> 4 else dcv
open(path, 'wb').write(bytes(b))
EOF2
}
cp "$out/arith.jpg" "$out/arith_dac_l2u5_k12.jpg"; setdac "$out/arith_dac_l2u5_k12.jpg" 0x52 12
cp "$out/arith.jpg" "$out/arith_dac_l0u0_k63.jpg"; setdac "$out/arith_dac_l0u0_k63.jpg" 0x00 63
cp "$out/arith.jpg" "$out/arith_dac_l1u3_k1.jpg"; setdac "$out/arith_dac_l1u3_k1.jpg" 0x31 1

# Frame kinds the library does not decode (relabelled frames: each refusal
# names its kind; SOF55 is JPEG-LS's frame marker).
cp "$out/baseline_420.jpg" "$out/lossless.jpg"; patch "$out/lossless.jpg" sof+1 0xC3
cp "$out/arith.jpg" "$out/lossless_arith.jpg"; patch "$out/lossless_arith.jpg" sof+1 0xCB
cp "$out/baseline_420.jpg" "$out/hierarchical.jpg"; patch "$out/hierarchical.jpg" sof+1 0xC5
cp "$out/arith.jpg" "$out/hierarchical_arith.jpg"; patch "$out/hierarchical_arith.jpg" sof+1 0xCD
cp "$out/baseline_420.jpg" "$out/jpeg_ls.jpg"; patch "$out/jpeg_ls.jpg" sof+1 0xF7
cp "$out/baseline_420.jpg" "$out/precision12.jpg"; patch "$out/precision12.jpg" sof+4 12

# Four components: ImageMagick writes Y, Cb, Cr, K (Adobe transform 2), with
# luma and black 2x2 when asked; MAKE_RGB writes C, M, Y, K (transform 0,
# inverted, and without the Adobe segment as plain amounts).
convert "$src" -colorspace CMYK -quality 90 "$out/cmyk.jpg"
convert "$src" -colorspace CMYK -sampling-factor 2x2,1x1,1x1,2x2 -quality 90 "$out/ycck_2x2.jpg"
convert "$src" -colorspace CMYK -interlace JPEG -quality 90 "$out/ycck_progressive.jpg"
"$make_rgb" "$src" "$out/cmyk_adobe.jpg" --cmyk
"$make_rgb" "$src" "$out/cmyk_adobe_2x2.jpg" --cmyk --sample 2x2
"$make_rgb" "$src" "$out/cmyk_plain.jpg" --cmyk --no-adobe

# Single frames of ffmpeg's encoder in its 4:4:4 (every component 1x2) and
# 4:2:2 (luma 2x2, chroma 1x2) layouts, the layouts of video thumbnails.
ffmpeg -nostdin -loglevel error -y -i "$src" -pix_fmt yuvj444p -frames:v 1 -bitexact "$out/ffmpeg_444.jpg"
ffmpeg -nostdin -loglevel error -y -i "$src" -pix_fmt yuvj422p -frames:v 1 -bitexact "$out/ffmpeg_422.jpg"

# Sampling sets. Component k's H/V byte is at sof + 11 + 3k.
cjpeg -quality 90 -sample 4x1,1x1,1x1 "$src" > "$out/sampling_411.jpg"
cjpeg -quality 90 -sample 4x2,1x1,1x1 "$src" > "$out/sampling_410.jpg"
cjpeg -quality 90 -sample 2x2,1x2,1x2 "$src" > "$out/sampling_chroma_1x2.jpg"
cjpeg -quality 90 -sample 2x1,2x1,2x1 "$src" > "$out/sampling_all_2x1.jpg"
cjpeg -quality 90 -sample 1x1,2x2,2x2 "$src" > "$out/sampling_chroma_finer.jpg"
cjpeg -quality 90 -sample 2x2,1x1,2x1 "$src" > "$out/sampling_chroma_differ.jpg"
cjpeg -quality 90 -sample 1x4,1x1,1x1 "$src" > "$out/sampling_1x4.jpg"
cjpeg -quality 90 -sample 1x2,1x2,1x2 "$src" > "$out/sampling_all_1x2.jpg"
cjpeg -quality 90 -sample 2x2,2x1,2x1 "$src" > "$out/sampling_2x2_2x1.jpg"
cjpeg -quality 90 -sample 3x1,1x1,1x1 "$src" > "$out/sampling_3x1.jpg"
cjpeg -quality 90 -sample 4x1,1x1,1x1 -restart 3 "$src" > "$out/sampling_411_restarts.jpg"
cjpeg -quality 90 -sample 4x1,1x1,1x1 -progressive "$src" > "$out/progressive_411.jpg"
cjpeg -quality 90 -sample 2x2,1x2,1x2 -progressive "$src" > "$out/progressive_chroma_1x2.jpg"
cjpeg -quality 90 -sample 2x2,2x2,2x2 "$src" > "$out/sampling_12_blocks.jpg" 2>/dev/null || \
  { cp "$out/sampling_all_2x1.jpg" "$out/sampling_12_blocks.jpg"; for k in 0 1 2; do patch "$out/sampling_12_blocks.jpg" "sof+11+3*$k" 0x22; done; }
cp "$out/baseline_420.jpg" "$out/sampling_zero.jpg"; patch "$out/sampling_zero.jpg" sof+17 0x10

# Components in separate scans (a sequential layout jpegtran can write).
printf '0: 0 63 0 0;\n1: 0 63 0 0;\n2: 0 63 0 0;\n' > "$tmp/separate.txt"
jpegtran -scans "$tmp/separate.txt" "$out/baseline_420.jpg" > "$out/separate_scans.jpg"

# Quantisation tables: table 1 (chroma) never defined; in the separate-scan
# file, defined only after the first (luma) scan, which T.81 allows: each
# component takes the table in force at its first scan.
move_dqt() {  # FILE TABLE NTH-SOS: the DQT of TABLE moved before scan NTH-SOS (0: dropped)
  python3 - "$@" <<'EOF2'
import sys
path, table, nth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
b = bytearray(open(path, 'rb').read())
i, seg = 2, None
while True:
    assert b[i] == 0xFF
    m, n = b[i + 1], b[i + 2] << 8 | b[i + 3]
    if m == 0xDA:
        break
    if m == 0xDB and b[i + 4] & 15 == table and n == 67:
        seg = bytes(b[i:i + 2 + n])
        del b[i:i + 2 + n]
        continue
    i += 2 + n
assert seg, "no DQT segment of that table alone"
if nth:
    at = -1
    for _ in range(nth):
        at = b.index(b'\xff\xda', at + 1)
    b[at:at] = seg
open(path, 'wb').write(bytes(b))
EOF2
}
cp "$out/baseline_420.jpg" "$out/quant_undefined.jpg"; move_dqt "$out/quant_undefined.jpg" 1 0
cp "$out/separate_scans.jpg" "$out/separate_scans_late_dqt.jpg"; move_dqt "$out/separate_scans_late_dqt.jpg" 1 2
cp "$out/separate_scans.jpg" "$out/separate_scans_no_dqt1.jpg"; move_dqt "$out/separate_scans_no_dqt1.jpg" 1 0

# A progressive file of 49 scans (the DC of all three, then each component's
# AC coefficients in bands of four): more than band passes keep a resume
# point for.
python3 -c "
print('0,1,2: 0 0 0 0;')
for c in range(3):
    for k in range(1, 64, 4):
        print('%d: %d %d 0 0;' % (c, k, min(k + 3, 63)))" > "$tmp/many.txt"
jpegtran -scans "$tmp/many.txt" "$out/baseline_420.jpg" > "$out/progressive_49_scans.jpg"

# Huffman tables 2 and 3: defined but unused (as some editors write them),
# and AC table 2 named by a baseline scan (component 1's Td/Ta at sos + 6).
dht2=$(python3 -c "print('12' + '00' * 15 + '01' + '00')")   # AC table 2: one 16-bit code
dht3=$(python3 -c "print('03' + '01' + '00' * 15 + '00')")   # DC table 3: one 1-bit code
cp "$out/progressive_422.jpg" "$out/progressive_unused_tables.jpg"
insert_dht "$out/progressive_unused_tables.jpg" "$dht2"
insert_dht "$out/progressive_unused_tables.jpg" "$dht3"
cp "$out/baseline_420.jpg" "$out/baseline_unused_tables.jpg"
insert_dht "$out/baseline_unused_tables.jpg" "$dht2"
cp "$out/baseline_unused_tables.jpg" "$out/baseline_uses_ac2.jpg"
patch "$out/baseline_uses_ac2.jpg" sos+6 0x02

# Motion JPEG frames as webcams send them: the DHT segments of a file coded
# with the standard tables (cjpeg without -optimize) removed and its JFIF
# segment replaced by APP0 "AVI1" (also of the separate-scan file, which sends
# each scan's tables before it); and a file that keeps only its luma tables,
# whose chroma components then name tables never defined.
strip_dht() {  # FILE KEEP: drop the DHT tables whose class/id byte is not in KEEP
  python3 - "$@" <<'EOF'
import sys
path, keep = sys.argv[1], [int(x, 16) for x in sys.argv[2].split(',') if x]
b = open(path, 'rb').read()
out, i = bytearray(b[:2]), 2
while i < len(b):
    if b[i] != 0xFF or b[i + 1] in (0x00, 0xFF) or 0xD0 <= b[i + 1] <= 0xD9:
        out.append(b[i])  # entropy-coded data, restart markers, the end of the image
        i += 1
        continue
    m, L = b[i + 1], b[i + 2] << 8 | b[i + 3]
    seg = b[i:i + 2 + L]
    if m == 0xE0 and not keep:
        seg = b'\xff\xe0\x00\x10AVI1' + bytes(10)
    elif m == 0xC4:
        body, tables, j = seg[4:], b'', 0
        while j < len(body):
            n = 17 + sum(body[j + 1:j + 17])
            if body[j] in keep:
                tables += body[j:j + n]
            j += n
        seg = b'\xff\xc4' + (len(tables) + 2).to_bytes(2, 'big') + tables if tables else b''
    out += seg
    i += 2 + L
open(path, 'wb').write(bytes(out))
EOF
}
cp "$out/baseline_420.jpg" "$out/no_dht_avi1.jpg"; strip_dht "$out/no_dht_avi1.jpg" ""
cp "$out/baseline_420.jpg" "$out/dht_luma_only.jpg"; strip_dht "$out/dht_luma_only.jpg" "00,10"
cp "$out/separate_scans.jpg" "$out/separate_scans_no_dht.jpg"; strip_dht "$out/separate_scans_no_dht.jpg" ""

# RGB-coded files, and the markers that decide how three components are coded.
"$make_rgb" "$src" "$out/rgb_adobe.jpg"
"$make_rgb" "$src" "$out/rgb_ids.jpg" --no-adobe
"$make_rgb" "$src" "$out/rgb_adobe_ids123.jpg" --ids123
"$make_rgb" "$src" "$out/rgb_progressive.jpg" --progressive
"$make_rgb" "$src" "$out/rgb_420.jpg" --sample 2x2
"$make_rgb" "$src" "$out/rgb_422.jpg" --sample 2x1
"$make_rgb" "$src" "$out/rgb_440.jpg" --sample 1x2
"$make_rgb" "$src" "$out/rgb_ids_jfif.jpg" --jfif
"$make_rgb" "$src" "$out/ycc_rgb_ids_adobe1.jpg" --ycc

# The smallest files: an 8 x 8 grey picture and a 1 x 1 colour one, without
# JFIF segments and with optimised tables.
cjpeg -grayscale -optimize "$tmp/grey8.pgm" > "$out/tiny_grey_8x8.jpg"; strip_app0 "$out/tiny_grey_8x8.jpg"
cjpeg -optimize -sample 1x1 "$tmp/one.ppm" > "$out/tiny_colour_1x1.jpg"; strip_app0 "$out/tiny_colour_1x1.jpg"

echo "make_kinds: $(ls "$out"/*.jpg | wc -l) files in $out"
