#!/usr/bin/env bash
# Usage: tests/frames/make_streams.sh OUTDIR
#
# Motion JPEG streams for tests/frames/frames_tests.cpp, made with ffmpeg
# from its test source (320 x 240, frames that differ):
#   clip420.mjpeg   concatenated 4:2:0 frames, -q:v 5 (each frame its own tables)
#   clip422.mjpeg   the same in ffmpeg's 4:2:2 (luma 2x2, chroma 1x2)
#   clip.avi        the 4:2:0 frames in an AVI (chunk headers, an index)
#   webcam.mjpeg    standard-table frames with their DHT removed and APP0 "AVI1"
#   junk.mjpeg      junk between frames: padding, stray bytes, a lone SOI
#   cut.mjpeg       a frame cut in its data, one cut in its header, one whose
#                   EOI is missing, each followed by the next frame
#   sizes.mjpeg     frames of two sizes
#   arith.mjpeg     the 4:2:0 frames arithmetic-coded (jpegtran -arithmetic),
#                   one of them cut in its data, one without its EOI
# and for each NAME a list NAME.frames: one line per frame the stream holds,
# "POSITION KIND FILE": the source position of its SOI, ok / cut / header
# (cut in its data, or in its header), and FILE the frame alone
# (OUTDIR/frames/...), as its own open should see it.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
for tool in ffmpeg python3 jpegtran; do
  command -v "$tool" >/dev/null || { echo "make_streams: $tool is missing" >&2; exit 1; }
done
out="$(mkdir -p "$1" && cd "$1" && pwd)"
rm -rf "$out"/*.mjpeg "$out"/*.avi "$out"/*.frames "$out/frames"
mkdir -p "$out/frames"

src=(-f lavfi -i testsrc=size=320x240:rate=10 -frames:v 6)
ff() { ffmpeg -v error -nostdin -y "$@"; }
ff "${src[@]}" -c:v mjpeg -q:v 5 -pix_fmt yuvj420p -f mjpeg "$out/clip420.mjpeg"
ff "${src[@]}" -c:v mjpeg -q:v 5 -pix_fmt yuvj422p -f mjpeg "$out/clip422.mjpeg"
ff "${src[@]}" -c:v mjpeg -q:v 5 -pix_fmt yuvj420p -f avi "$out/clip.avi"
ff "${src[@]}" -c:v mjpeg -q:v 5 -pix_fmt yuvj420p -huffman default -f mjpeg "$out/std420.mjpeg"
ff -f lavfi -i testsrc=size=160x120:rate=10 -frames:v 2 -c:v mjpeg -q:v 5 -pix_fmt yuvj420p -f mjpeg "$out/small.mjpeg"

python3 - "$out" <<'EOF'
import os, sys
out = sys.argv[1]

def frames_of(b):
    """The frames of concatenated JPEG data: (start, end) of each SOI..EOI."""
    res, i = [], 0
    while True:
        s = b.find(b'\xff\xd8\xff', i)
        if s < 0:
            return res
        e = b.index(b'\xff\xd9', s) + 2  # ffmpeg's frames hold no EOI inside
        res.append((s, e))
        i = e

def read(name):
    return open(os.path.join(out, name), 'rb').read()

def write_stream(name, parts):
    """parts: bytes, or (frame bytes, kind, alone bytes); writes the stream and its list."""
    data, lines = bytearray(), []
    for p in parts:
        if isinstance(p, tuple):
            frame, kind, alone = p
            fname = '%s.%d.jpg' % (name.split('.')[0], len(lines))
            open(os.path.join(out, 'frames', fname), 'wb').write(alone)
            lines.append('%d %s frames/%s' % (len(data), kind, fname))
            data += frame
        else:
            data += p
    open(os.path.join(out, name), 'wb').write(bytes(data))
    open(os.path.join(out, name.split('.')[0] + '.frames'), 'w').write('\n'.join(lines) + '\n')

def plain(name):
    b = read(name)
    write_stream(name, [(b[s:e], 'ok', b[s:e]) for s, e in frames_of(b)])

plain('clip420.mjpeg')
plain('clip422.mjpeg')

# The AVI: its frames where the file has them, between chunk headers and an index.
avi = read('clip.avi')
lines = []
for k, (s, e) in enumerate(frames_of(avi)):
    fname = 'clip.%d.jpg' % k
    open(os.path.join(out, 'frames', fname), 'wb').write(avi[s:e])
    lines.append('%d ok frames/%s' % (s, fname))
assert b'00dc' in avi and b'idx1' in avi
open(os.path.join(out, 'clip.frames'), 'w').write('\n'.join(lines) + '\n')

def segments(f):
    """The marker segments of a frame up to its first scan, and the rest."""
    segs, i = [], 2
    while f[i + 1] != 0xDA:
        n = 2 + (f[i + 2] << 8 | f[i + 3])
        segs.append(f[i:i + n])
        i += n
    return segs, f[i:]

# Webcam frames: the standard tables left out, APP0 "AVI1".
std = read('std420.mjpeg')
parts = []
for s, e in frames_of(std):
    segs, rest = segments(std[s:e])
    keep = [b'\xff\xe0\x00\x10AVI1' + bytes(10) if g[1] == 0xE0 else g for g in segs if g[1] != 0xC4]
    f = b'\xff\xd8' + b''.join(keep) + rest
    parts.append((f, 'ok', f))
write_stream('webcam.mjpeg', parts)

c = read('clip420.mjpeg')
fr = [c[s:e] for s, e in frames_of(c)]
# Junk between frames: zeros, bytes with 0xFF in them, a lone SOI, an EOI,
# an SOI followed by no marker, a RIFF-like chunk header.
junk = [bytes(37), b'\xff\x00\x12\xff\xff\x34', b'\xff\xd8\x00\x01', b'\xff\xd9\xff\xd9',
        b'00dc\x10\x27\x00\x00', b'\xff\xd8\xff\x00\xff']
parts = []
for k, f in enumerate(fr):
    parts.append(junk[k % len(junk)])
    parts.append((f, 'ok', f))
parts.append(b'trailing bytes')
write_stream('junk.mjpeg', parts)

# Cut frames, each followed by the next one.
def data_start(f):
    segs, rest = segments(f)
    return len(f) - len(rest) + 2 + (rest[2] << 8 | rest[3])
f1 = fr[1][:data_start(fr[1]) + (len(fr[1]) - data_start(fr[1])) // 2]        # half of its data
f3 = fr[3][:data_start(fr[3]) - 200]                                           # inside its header
f5 = fr[5][:-2]                                                                # no EOI
write_stream('cut.mjpeg', [(fr[0], 'ok', fr[0]), (f1, 'cut', f1), (fr[2], 'ok', fr[2]),
                           (f3, 'header', f3), (fr[4], 'ok', fr[4]), (f5, 'ok', f5), (fr[0], 'ok', fr[0])])

# Two sizes.
sm = read('small.mjpeg')
small = [sm[s:e] for s, e in frames_of(sm)]
write_stream('sizes.mjpeg', [(fr[0], 'ok', fr[0]), (small[0], 'ok', small[0]), (small[1], 'ok', small[1]),
                             (fr[1], 'ok', fr[1])])
# Arithmetic-coded frames: their data holds no 0xFF but stuffed ones, and
# the decoder reads the stream's bytes as they are.
import subprocess
ar = [subprocess.run(['jpegtran', '-arithmetic'], input=f, capture_output=True, check=True).stdout for f in fr]
a1 = ar[1][:data_start(ar[1]) + (len(ar[1]) - data_start(ar[1])) // 2]
a4 = ar[4][:-2]
write_stream('arith.mjpeg', [(ar[0], 'ok', ar[0]), (a1, 'cut', a1), (ar[2], 'ok', ar[2]), (ar[3], 'ok', ar[3]),
                             (a4, 'ok', a4), (ar[5], 'ok', ar[5])])
for name in ('std420.mjpeg', 'small.mjpeg'):
    os.remove(os.path.join(out, name))
EOF
echo "make_streams: $(ls "$out"/*.frames | wc -l) streams in $out"
