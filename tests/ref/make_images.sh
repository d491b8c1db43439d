#!/usr/bin/env bash
# Usage: tests/ref/make_images.sh OUTDIR
#
# Writes the reference test images into OUTDIR, together with OUTDIR/manifest.txt,
# a "# source" line, then one line per image:  FILE WIDTH HEIGHT SUBSAMPLE MODE KIND
#   SUBSAMPLE  the code the decoder should report (0x00 grey, 0x11, 0x21, 0x12, 0x22)
#   MODE       B (baseline, one scan), P (progressive whose first scan is the
#              interleaved DC scan), Q (progressive with another first scan)
#              or S (sequential, components in separate scans)
#   KIND       photo; q100 for the photograph at quality 100 (all quantisers 1);
#              noise for the full-detail quality-100 picture
# The same inputs give the same bytes on every run: the source picture is the
# 4:4:4 photograph test_images/photo640_444.jpg (decoded), and every
# intermediate is a plain PPM without metadata.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
out=$1

# Run by CTest: installs nothing (scripts/test.sh installs the tools).
for tool in cjpeg djpeg jpegtran convert; do
  command -v "$tool" >/dev/null || { echo "make_images: $tool is missing" >&2; exit 1; }
done

mkdir -p "$out"
out=$(cd "$out" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -f "$out"/*.jpg "$out/manifest.txt"

# Source picture, 640x480.
djpeg -ppm "$root/test_images/photo640_444.jpg" > "$tmp/src.ppm"
echo "# source benchmark photograph" > "$out/manifest.txt"

# Odd sizes: crops at fixed places (no resampling) and one resize to 641x479.
crop() { convert "$tmp/src.ppm" -crop "$1x$2+$3+$4" +repage -depth 8 "ppm:$tmp/$1x$2.ppm"; }
crop 1 1 320 240
crop 2 2 101 77
crop 17 33 250 150
crop 33 17 400 300
convert "$tmp/src.ppm" -resize '641x479!' -depth 8 "ppm:$tmp/641x479.ppm"
cp "$tmp/src.ppm" "$tmp/640x480.ppm"

# Full-detail noise, a separately seeded plane per channel.
plane() { printf '( -seed %s -size 640x480 xc:gray50 +noise Random -channel R -separate )' "$1"; }
# shellcheck disable=SC2046
convert $(plane 11) $(plane 12) $(plane 13) +channel -combine -depth 8 "ppm:$tmp/noise.ppm"

declare -A sample=([gray]="-grayscale" [444]="-sample 1x1" [422]="-sample 2x1" [440]="-sample 1x2" [420]="-sample 2x2")
declare -A code=([gray]=0x00 [444]=0x11 [422]=0x21 [440]=0x12 [420]=0x22)

# mk NAME SOURCE LAYOUT QUALITY KIND [more cjpeg options...]
mk() {
  local name=$1 src=$2 layout=$3 q=$4 kind=$5
  shift 5
  local mode=B w h
  for a in "$@"; do [ "$a" = -progressive ] && mode=P; done
  # shellcheck disable=SC2086
  cjpeg -quality "$q" ${sample[$layout]} "$@" "$tmp/$src.ppm" > "$out/$name.jpg"
  read -r w h < <(head -c 64 "$tmp/$src.ppm" | sed -n 2p)
  echo "$name.jpg $w $h ${code[$layout]} $mode $kind" >> "$out/manifest.txt"
}

for l in gray 444 422 440 420; do
  mk "${l}_q75" 640x480 $l 75 photo
done
# Restart intervals: every MCU, a prime count, the benchmark's 40, one MCU row.
mk gray_r7     640x480 gray 75 photo -restart 7B
mk 444_r40     640x480 444  75 photo -restart 40B
mk 422_r1      640x480 422  75 photo -restart 1B
mk 440_r7      640x480 440  75 photo -restart 7B
mk 420_r1      640x480 420  75 photo -restart 1B
mk 420_r7      640x480 420  75 photo -restart 7B
mk 420_r40     640x480 420  75 photo -restart 40B
mk 420_rrow    640x480 420  75 photo -restart 1
# Sizes that are not multiples of the MCU size, in every layout.
for s in 1x1 2x2 17x33 33x17 641x479; do
  for l in gray 444 422 440 420; do
    mk "${l}_${s}" $s $l 75 photo
  done
done
mk 420_17x33_r1   17x33   420 75 photo -restart 1B
mk 422_641x479_r7 641x479 422 75 photo -restart 7B
# Qualities.
# At quality 10 some quantisers pass 255: -baseline clamps them so that the
# frame stays baseline (8-bit tables).
mk 420_q10   640x480 420 10 photo -baseline
for q in 50 90 100; do
  mk "420_q$q" 640x480 420 $q $([ $q = 100 ] && echo q100 || echo photo)
done
mk gray_q10  640x480 gray 10 photo -baseline
mk 444_q100  640x480 444 100 q100
mk 422_q90   640x480 422 90 photo
mk 440_q50   640x480 440 50 photo
# Very long MCUs: noise at quality 100, six blocks per MCU.
mk noise_420_q100 noise 420 100 noise
# Progressive files.
for l in gray 444 422 440 420; do
  mk "prog_${l}_q75" 640x480 $l 75 photo -progressive
done
mk prog_420_1x1     1x1     420 75 photo -progressive
mk prog_420_17x33   17x33   420 75 photo -progressive
mk prog_444_33x17   33x17   444 75 photo -progressive
mk prog_420_641x479 641x479 420 75 photo -progressive
mk prog_420_r7      640x480 420 75 photo -progressive -restart 7B
mk prog_420_q100    640x480 420 100 q100 -progressive

# Arithmetic coding (SOF9, SOF10): cjpeg's own, grey and colour, 4:4:4 and
# 4:2:0, with restarts, sequential and progressive, and jpegtran's rewrite of
# a Huffman-coded file.
mk arith_gray_q75    640x480 gray 75 photo -arithmetic
mk arith_444_q75     640x480 444  75 photo -arithmetic
mk arith_420_q75     640x480 420  75 photo -arithmetic
mk arith_422_r7      640x480 422  75 photo -arithmetic -restart 7B
mk arith_420_r1      640x480 420  75 photo -arithmetic -restart 1B
mk arith_420_17x33   17x33   420  75 photo -arithmetic
mk arith_420_q100    640x480 420 100 q100  -arithmetic
mk arith_prog_gray_q75 640x480 gray 75 photo -arithmetic -progressive
mk arith_prog_444_q75  640x480 444  75 photo -arithmetic -progressive
mk arith_prog_420_q75  640x480 420  75 photo -arithmetic -progressive
mk arith_prog_420_r7   640x480 420  75 photo -arithmetic -progressive -restart 7B
mk arith_prog_420_641x479 641x479 420 75 photo -arithmetic -progressive
# jpegtran -arithmetic [-progressive] of a Huffman-coded file: NAME SOURCE LAYOUT MODE [options]
mkarith() {
  local name=$1 src=$2 layout=$3 mode=$4 w h
  shift 4
  # shellcheck disable=SC2086
  cjpeg -quality 75 ${sample[$layout]} "$tmp/$src.ppm" > "$tmp/base.jpg"
  jpegtran -arithmetic "$@" "$tmp/base.jpg" > "$out/$name.jpg"
  read -r w h < <(head -c 64 "$tmp/$src.ppm" | sed -n 2p)
  echo "$name.jpg $w $h ${code[$layout]} $mode photo" >> "$out/manifest.txt"
}
mkarith jt_arith_440       640x480 440 B
mkarith jt_arith_prog_422  640x480 422 P -progressive
mkarith jt_arith_prog_gray_33x17_r3 33x17 gray P -progressive -restart 3B
mkarith jt_arith_420_separate 640x480 420 S -scans "$here/scans/separate_sequential.txt"

# Scan scripts (tests/ref/scans): rewrites of a baseline file of the layout.
# mkscans NAME SOURCE LAYOUT QUALITY KIND SCRIPT MODE [more jpegtran options...]
mkscans() {
  local name=$1 src=$2 layout=$3 q=$4 kind=$5 script=$6 mode=$7 w h
  shift 7
  # shellcheck disable=SC2086
  cjpeg -quality "$q" ${sample[$layout]} "$tmp/$src.ppm" > "$tmp/base.jpg"
  jpegtran -scans "$here/scans/$script.txt" "$@" "$tmp/base.jpg" > "$out/$name.jpg"
  read -r w h < <(head -c 64 "$tmp/$src.ppm" | sed -n 2p)
  echo "$name.jpg $w $h ${code[$layout]} $mode $kind" >> "$out/manifest.txt"
}
for l in 444 422 440 420; do
  mkscans "scans_${l}_dc_per_component" 640x480 $l 75 photo dc_per_component Q
  mkscans "scans_${l}_successive"       640x480 $l 75 photo successive P
done
mkscans scans_420_dc_successive   640x480 420 75 photo dc_successive P
mkscans scans_422_ac_bands        640x480 422 75 photo ac_bands P
mkscans scans_420_ac_bands_r5     640x480 420 75 photo ac_bands P -restart 5B
mkscans scans_444_successive_r1   640x480 444 75 photo successive P -restart 1
mkscans scans_420_17x33_dc_per_component 17x33 420 75 photo dc_per_component Q
mkscans scans_422_641x479_successive     641x479 422 75 photo successive P
mkscans scans_gray_successive     640x480 gray 75 photo grey_successive P
mkscans scans_gray_33x17_successive_r3 33x17 gray 75 photo grey_successive P -restart 3B
mkscans scans_444_q100_successive 640x480 444 100 q100 successive P
mkscans scans_420_separate        640x480 420 75 photo separate_sequential S
mkscans scans_422_chroma_together 640x480 422 75 photo chroma_together S
mkscans scans_420_33x17_separate_r2 33x17 420 75 photo separate_sequential S -restart 2B

# Huffman tables 2 and 3 and DRI segments between scans: a rewrite of a file
# with restarts that moves every table to slot 2 or 3 and puts a DRI of 0 and
# then the interval again before each scan after the first.
python3 - "$out/scans_420_ac_bands_r5.jpg" "$out/scans_420_tables23_dri.jpg" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
out, i, scans, dri = bytearray(d[:2]), 2, 0, None
while i < len(d):
    if d[i] != 0xFF or d[i + 1] in (0x00, 0xFF) or 0xD0 <= d[i + 1] <= 0xD9:
        out.append(d[i]); i += 1; continue   # entropy-coded data, restarts, EOI
    m, n = d[i + 1], struct.unpack('>H', d[i + 2:i + 4])[0]
    seg = bytearray(d[i:i + 2 + n])
    if m == 0xDD:
        dri = bytes(seg)
    if m == 0xC4:
        j = 4
        while j < len(seg):
            seg[j] += 2; j += 17 + sum(seg[j + 1:j + 17])
    if m == 0xDA:
        for k in range(seg[4]):
            seg[6 + 2 * k] += 0x22
        if scans and dri:
            out += b'\xff\xdd\x00\x04\x00\x00' + dri
        scans += 1
    out += seg; i += 2 + n
open(sys.argv[2], 'wb').write(bytes(out))
PY
echo "scans_420_tables23_dri.jpg 640 480 0x22 Q photo" >> "$out/manifest.txt"

# A baseline photograph whose EXIF thumbnail (IFD1, little-endian TIFF) is a
# progressive 160 x 120 file with its DC in one scan per component; the
# thumbnail alone is kept beside it as the reference. Not in the manifest.
convert "$tmp/640x480.ppm" -resize '160x120!' -depth 8 "ppm:$tmp/thumb.ppm"
cjpeg -quality 75 -sample 2x2 "$tmp/thumb.ppm" > "$tmp/thumb_base.jpg"
jpegtran -scans "$here/scans/dc_per_component.txt" "$tmp/thumb_base.jpg" > "$out/thumb_prog_thumb.jpg"
cjpeg -quality 75 -sample 2x2 "$tmp/640x480.ppm" > "$tmp/thumb_main.jpg"
python3 - "$tmp/thumb_main.jpg" "$out/thumb_prog_thumb.jpg" "$out/thumb_prog.jpg" <<'PY'
import struct, sys
m = open(sys.argv[1], 'rb').read(); t = open(sys.argv[2], 'rb').read()
def entry(tag, typ, val):
    v = struct.pack('<H', val) + b'\0\0' if typ == 3 else struct.pack('<I', val)
    return struct.pack('<HHI', tag, typ, 1) + v
ifd1_at = 8 + 2 + 12 + 4
thumb_at = ifd1_at + 2 + 4 * 12 + 4
tiff = b'II' + struct.pack('<HI', 42, 8)
tiff += struct.pack('<H', 1) + entry(274, 3, 1) + struct.pack('<I', ifd1_at)
tiff += struct.pack('<H', 4) + entry(256, 4, 160) + entry(257, 3, 120) + entry(513, 4, thumb_at) \
    + entry(514, 4, len(t)) + struct.pack('<I', 0)
app1 = b'Exif\0\0' + tiff + t
open(sys.argv[3], 'wb').write(m[:2] + b'\xff\xe1' + struct.pack('>H', len(app1) + 2) + app1 + m[2:])
PY

echo "make_images: $(grep -vc '^#' "$out/manifest.txt") images in $out"
