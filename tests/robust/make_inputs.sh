#!/usr/bin/env bash
# Usage: tests/robust/make_inputs.sh
# Regenerates inputs/*.jpg, the small JPEG files the robustness tests start
# from, out of the seed corpus of scripts/make_corpus.sh (same picture, same
# tools), and embeds them in inputs.h with scripts/embed_images.py.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$root/scripts/make_corpus.sh" "$tmp" >/dev/null
names=(s420_33x17_rst2 grey17x33_rst1 s422_17x33_rst3 s440_33x17 s444_100x75_rst7
       prog420_64 exif_thumb_ii exif_thumb_nowidth s420_160_rst1row arith_64 sof1_160_q10)
rm -f "$here"/inputs/*.jpg
mkdir -p "$here/inputs"
for n in "${names[@]}"; do cp "$tmp/jpeg/$n.jpg" "$here/inputs/$n.jpg"; done
python3 "$root/scripts/embed_images.py"
