#!/usr/bin/env bash
# Usage: scripts/fuzz_long.sh HOURS [JOBS]   (JOBS default 6)
#
# The long local fuzz session: the three targets at once, each in libFuzzer's
# fork mode (half of the JOBS worker processes for fuzz_decode, a quarter each
# for fuzz_header and fuzz_simd_diff), for HOURS in total. The corpora persist in
# $OUT/long_<target>/ (OUT defaults to build-fuzz/), so a later session goes on
# from there; crashes go to $OUT/artifacts/ and the session keeps going.
# Logs: $OUT/long_<target>.log. Minimise a crash with
#   build-fuzz/fuzz_decode -minimize_crash=1 -runs=20000 -exact_artifact_path=min.bin CRASH
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 HOURS [JOBS]" >&2; exit 2; }
secs="$(awk -v h="$1" 'BEGIN { printf "%d", h * 3600 }')"
jobs="${2:-6}"
out="${OUT:-$root/build-fuzz}"
"$here/ensure_pkgs.sh" clang-14 libclang-rt-14-dev llvm-14 make g++
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14 || true)}"

make -s -C "$root/fuzz" OUT="$out" -j2 fuzzers diff
"$here/make_corpus.sh" "$out/corpus"
mkdir -p "$out/artifacts"
quarter=$(( jobs >= 4 ? jobs / 4 : 1 ))
pids=()
for t in decode header simd_diff; do
  mkdir -p "$out/long_$t"
  case $t in
    decode) seeds="$out/corpus/decode"; n=$(( jobs - 2 * quarter > 0 ? jobs - 2 * quarter : 1 )) ;;
    header) seeds="$out/corpus/jpeg"; n=$quarter ;;
    *) seeds="$out/corpus/diff"; n=$quarter ;;
  esac
  extra=(); [ -d "$root/fuzz/regressions/$t" ] && extra=("$root/fuzz/regressions/$t")
  "$out/fuzz_$t" "$out/long_$t" "$seeds" "${extra[@]}" -fork="$n" -ignore_crashes=1 \
      -max_total_time="$secs" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
      -dict="$root/fuzz/jpeg.dict" -artifact_prefix="$out/artifacts/${t}-" \
      > "$out/long_$t.log" 2>&1 &
  pids+=($!)
done
echo "fuzz_long: running for ${secs}s (logs in $out/long_*.log)"
rc=0
for p in "${pids[@]}"; do wait "$p" || rc=1; done
for t in decode header simd_diff; do
  echo "== fuzz_$t: $(grep -E '^#[0-9]+' "$out/long_$t.log" | tail -n 1)"
done
ls "$out/artifacts" 2>/dev/null | sed 's/^/artifact: /' || true
exit $rc
