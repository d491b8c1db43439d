#!/usr/bin/env bash
# Decode-speed benchmarks against libjpeg-turbo (fast settings) and stb_image,
# with ratio tables. Builds in build-bench/ (BUILD_DIR), makes the images,
# checks our output against a reference decode, then runs both binaries (SIMD
# and scalar library) and prints Markdown tables of median ratios.
#
#   bash scripts/bench.sh            10 repetitions (about 4 minutes)
#   REPS=3 MIN_TIME=0.05 bash scripts/bench.sh     a quick look
#   FILTER='tulips' bash scripts/bench.sh          only cases matching a regex
#   PIN=3 bash scripts/bench.sh      run on CPU 3 (default: the last CPU; PIN=no to not pin)
#   CHECK_ONLY=1 bash scripts/bench.sh   build and run only the output check (under a minute)
#
# Results: BUILD_DIR/results-simd.json and results-scalar.json.
# Exit status: 0, or non-zero when the build or the output check fails (the
# benchmarks still run; failing cases show as errors).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}
REPS=${REPS:-10}
MIN_TIME=${MIN_TIME:-0.1}
FILTER=${FILTER:-.}
# The scalar run only needs what its target is stated against.
SCALAR_FILTER=${SCALAR_FILTER:-'/rgb565/'}

bash "$ROOT/scripts/ensure_pkgs.sh" g++ cmake make libbenchmark-dev libjpeg62-turbo-dev \
  libjpeg-turbo-progs libstb-dev python3 python3-skimage imagemagick

cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVELDRIX_BUILD_TESTS=OFF \
  -DVELDRIX_BUILD_TOOLS=OFF -DVELDRIX_BUILD_BENCH=ON >"$BUILD_DIR.cmake.log" 2>&1 ||
  { cat "$BUILD_DIR.cmake.log"; exit 1; }
rm -f "$BUILD_DIR.cmake.log"
cmake --build "$BUILD_DIR" --target veldrix_bench veldrix_bench_scalar -j"$(nproc)" >/dev/null
IMAGES=$BUILD_DIR/images
bash "$ROOT/bench/make_images.sh" "$IMAGES" >/dev/null

# A case that fails the check is timed as an error, not as a number.
echo "== output check (PSNR in dB against a careful reference decode)"
check=0
"$BUILD_DIR/bench/veldrix_bench" --images="$IMAGES" --check-only || check=1
if ! "$BUILD_DIR/bench/veldrix_bench_scalar" --images="$IMAGES" --check-only >"$BUILD_DIR/check-scalar.txt"; then
  echo "scalar build:"; cat "$BUILD_DIR/check-scalar.txt"; check=1
fi
if [ "${CHECK_ONLY:-0}" = 1 ]; then exit $check; fi

PINCMD=()
if [ "${PIN:-}" != no ] && command -v taskset >/dev/null; then
  PINCMD=(taskset -c "${PIN:-$(($(nproc) - 1))}")
fi
run() {
  local bin=$1 out=$2 filter=$3
  "${PINCMD[@]}" "$BUILD_DIR/bench/$bin" --images="$IMAGES" \
    --benchmark_filter="$filter" \
    --benchmark_repetitions="$REPS" --benchmark_min_time="$MIN_TIME" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>"$out.log" ||
    { cat "$out.log"; return 1; }
}
echo "== running (repetitions $REPS, min time ${MIN_TIME}s each${PINCMD:+, ${PINCMD[*]}})"
start=$(date +%s)
run veldrix_bench "$BUILD_DIR/results-simd.json" "$FILTER"
if [ "$FILTER" = . ]; then sf=$SCALAR_FILTER; else sf=$FILTER; fi
run veldrix_bench_scalar "$BUILD_DIR/results-scalar.json" "$sf"
echo "   took $(($(date +%s) - start)) s"
python3 "$ROOT/bench/ratios.py" "$BUILD_DIR/results-simd.json" "$BUILD_DIR/results-scalar.json"
if [ $check -ne 0 ]; then
  echo "output check FAILED for some cases (shown as errors above)"
  exit 1
fi
