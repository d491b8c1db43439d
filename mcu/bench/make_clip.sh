#!/usr/bin/env bash
# Writes the benchmark's motion JPEG clips: 8 frames of 320 x 240 panning
# across test_images/tulips.jpg (24 pixels right and 16 down per frame), as
# the usual recipe for a small display makes them: ffmpeg's JPEG encoder at
# -q:v 5, concatenated frames (-f mjpeg). OUTDIR/clip420.mjpeg holds 4:2:0
# frames, OUTDIR/clip422.mjpeg ffmpeg's 4:2:2 (luma 2x2, chroma 1x2).
# Usage: mcu/bench/make_clip.sh OUTDIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?usage: make_clip.sh OUTDIR}
bash "$root/scripts/ensure_pkgs.sh" ffmpeg
mkdir -p "$out"
for layout in 420 422; do
  ffmpeg -v error -nostdin -y -loop 1 -framerate 10 -i "$root/test_images/tulips.jpg" \
    -vf "crop=320:240:x=24*n:y=16*n" -frames:v 8 -c:v mjpeg -q:v 5 -pix_fmt "yuvj${layout}p" \
    -f mjpeg "$out/clip$layout.mjpeg"
done
