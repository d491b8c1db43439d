#!/usr/bin/env bash
# Usage: scripts/fuzz_ci.sh [SECONDS_PER_TARGET]   (default 75)
#
# Builds the libFuzzer targets (clang++-14, ASan+UBSan) and the plain
# replayers of fuzz_decode and fuzz_header (g++, ASan+UBSan: the two
# compilers' sanitizers see different faults, as g++ may turn a signed
# product into a shift), replays the committed regression inputs
# (fuzz/regressions/) through both, then fuzzes fuzz_decode and fuzz_header
# for the given time each and the vector-against-scalar target fuzz_simd_diff
# for half of it, starting from the generated seed corpus, and replays the
# inputs each run kept through the g++ build too (about 2.5 x SECONDS + 60 s
# in all). Fails on any crash, sanitizer report or failed check; the input
# that caused it is left in $OUT/artifacts/ (OUT defaults to build-fuzz/ at
# the repo root).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
secs="${1:-75}"
out="${OUT:-$root/build-fuzz}"
"$here/ensure_pkgs.sh" clang-14 libclang-rt-14-dev llvm-14 make g++
command -v clang++-14 >/dev/null || { echo "fuzz_ci: clang++-14 missing" >&2; exit 1; }
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14 || true)}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

make -s -C "$root/fuzz" OUT="$out" -j2 fuzzers diff replayers
"$here/make_corpus.sh" "$out/corpus"

status=0
for t in decode header simd_diff; do
  reg="$root/fuzz/regressions/$t"
  if [ -d "$reg" ] && [ -n "$(ls -A "$reg")" ]; then
    echo "== replaying $(ls "$reg" | wc -l) regression inputs of fuzz_$t (clang)"
    "$out/fuzz_$t" -runs=0 "$reg" 2>&1 | tail -n 2
    if [ -x "$out/replay_$t" ]; then
      echo "== replaying them through the g++ build"
      "$out/replay_$t" "$reg" || status=1
    fi
  fi
done

for t in decode header simd_diff; do
  work="$out/work_$t"
  mkdir -p "$work" "$out/artifacts"
  case $t in
    decode) seeds="$out/corpus/decode"; s=$secs ;;
    header) seeds="$out/corpus/jpeg"; s=$secs ;;
    *) seeds="$out/corpus/diff"; s=$(( (secs + 1) / 2 )) ;;
  esac
  echo "== fuzzing fuzz_$t for ${s}s"
  log="$out/fuzz_$t.log"
  if ! "$out/fuzz_$t" "$work" "$seeds" -max_total_time="$s" -max_len=32768 -timeout=20 \
        -rss_limit_mb=2048 -dict="$root/fuzz/jpeg.dict" -print_final_stats=1 \
        -artifact_prefix="$out/artifacts/${t}-" > "$log" 2>&1; then
    echo "fuzz_$t FAILED; the end of its log:"
    tail -n 60 "$log"
    status=1
  fi
  grep -E '^#[0-9]+' "$log" | tail -n 1 || true
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
  if [ -x "$out/replay_$t" ]; then
    echo "== replaying the $(ls "$work" | wc -l) inputs fuzz_$t kept through the g++ build"
    "$out/replay_$t" "$work" > "$out/replay_$t.log" 2>&1 || { tail -n 40 "$out/replay_$t.log"; status=1; }
    tail -n 1 "$out/replay_$t.log"
  fi
done
exit $status
