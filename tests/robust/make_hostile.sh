#!/usr/bin/env bash
# Usage: tests/robust/make_hostile.sh
# Regenerates the hostile regression inputs in fuzz/regressions/decode and
# fuzz/regressions/header from tests/robust/hostile_inputs.h and inputs.h.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$root/fuzz/regressions/decode" "$root/fuzz/regressions/header"
${CXX:-g++} -std=c++17 -O1 -I"$root/src" "$here/make_hostile.cpp" -o "$tmp/make_hostile"
"$tmp/make_hostile" "$root/fuzz/regressions"
echo "wrote $(ls "$root/fuzz/regressions/decode" "$root/fuzz/regressions/header" | grep -c '\.bin$') inputs to $root/fuzz/regressions"
