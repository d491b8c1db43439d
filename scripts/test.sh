#!/usr/bin/env bash
# Builds and runs every test of the project on a Debian 12 machine:
#   1. the CMake build with all tests (unit, reference comparison, robustness,
#      packaging tests registered with CTest);
#   2. the same under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the same with the vector paths forced off (scalar build), and a strict
#      build of everything with -Wall -Wextra -Wpedantic -Wshadow -Werror (g++, and
#      the library under clang as well);
#   4. byte identity across aarch64, armhf, s390x and i386 under qemu-user;
#   5. the microcontroller builds (Cortex-M0+/M4/M7, RV32, Xtensa lx106) and their sizes,
#      builds with each optional feature left out and the minimal build against the
#      golden cases, and the microcontroller benchmark as a build-and-run check;
#   6. installing the library and consuming it through CMake and pkg-config,
#      also as a vendored subproject; every fixture regenerated from test_images/;
#   7. speedtrial's output, and the benchmark's check of our output;
#   8. a short bounded fuzz run.
# Missing Debian packages are installed first when run as root; this is the
# only place the project installs anything (configuring with CMake never does).
# Environment: BUILD_DIR (default build/), JOBS (default: all cores),
# FUZZ_SECONDS (per fuzz target, default 60).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
build=${BUILD_DIR:-$root/build}

bash scripts/ensure_pkgs.sh build-essential cmake googletest libgtest-dev libgmock-dev \
  libbenchmark-dev libjpeg62-turbo-dev libjpeg-turbo-progs imagemagick libimage-exiftool-perl \
  libpng-dev libstb-dev pkg-config python3 clang-14 libclang-rt-14-dev llvm-14 valgrind \
  qemu-user g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu g++-i686-linux-gnu \
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-dev \
  gcc-riscv64-unknown-elf picolibc-riscv64-unknown-elf qemu-system-arm qemu-system-misc python3-skimage netpbm \
  gcc-xtensa-lx106 picolibc-xtensa-lx106-elf ffmpeg

passed=0
failed=0
failures=()
step() {
  local name=$1
  shift
  echo
  echo "=== $name"
  local t0=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "=== $name: ok ($((SECONDS - t0)) s)"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== $name: FAILED ($((SECONDS - t0)) s)"
  fi
}

ctest_build() {  # DIR CMAKE-ARGS...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" || return 1
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

mkdir -p "$build"
step "release build and tests" ctest_build "$build/release" -DCMAKE_BUILD_TYPE=Release
step "sanitizer build and tests" ctest_build "$build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELDRIX_SANITIZE=ON -DVELDRIX_BUILD_BENCH=OFF
step "scalar build and tests" ctest_build "$build/scalar" -DCMAKE_BUILD_TYPE=Release -DVELDRIX_SCALAR=ON \
  -DVELDRIX_BUILD_BENCH=OFF
strict_build() {  # every target of the project, warnings as errors
  local dir=$build/strict flags="-Wall -Wextra -Wpedantic -Wshadow"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVELDRIX_WERROR=ON \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" || return 1
  local config  # clang warns where g++ does not (unused static functions)
  for config in "" -DVELDRIX_MINIMAL=1 -DVELDRIX_WITH_DSP_KERNELS=0; do
    clang++-14 -std=c++11 -fsyntax-only $flags -Werror $config -I"$root/src" "$root/src/VELDRIX.cpp" || return 1
  done
}
step "strict warnings build" strict_build
step "host Makefile" make -C linux -s all
step "speedtrial output and clock wrap" bash linux/tests/check_speedtrial.sh
step "benchmark output check" env CHECK_ONLY=1 BUILD_DIR="$build/bench" bash scripts/bench.sh
step "cross-architecture byte identity" env CROSS_BUILD_DIR="$build/cross" bash scripts/cross_test.sh
step "microcontroller builds and golden cases (-Os, -O2)" env MCU_BUILD_DIR="$build/mcu" bash scripts/mcu_size.sh
step "builds with features left out" env CONFIG_BUILD_DIR="$build/config" \
  CONFIG_KINDS_DIR="$build/release/tests/ref/kinds" bash scripts/config_test.sh
step "flash of each optional feature (README table)" env FEATURE_BUILD_DIR="$build/features" bash scripts/feature_sizes.sh
step "microcontroller benchmark (build and run, -Os, photo640)" env MCU_BENCH_DIR="$build/mcubench" \
  MCU_BENCH_OPTS=-Os MCU_BENCH_QUICK=1 bash scripts/mcu_bench.sh
xtensa_build() {  # ESP8266: another toolchain without a C++ standard library
  xtensa-lx106-elf-g++ -std=c++11 -Os -fno-exceptions -fno-rtti -Wall -Wextra -Werror \
    -mlongcalls -mtext-section-literals --specs=/usr/lib/xtensa-lx106-elf/picolibc.specs \
    -Isrc -c src/VELDRIX.cpp -o "$build/veldrix-xtensa.o" && xtensa-lx106-elf-size "$build/veldrix-xtensa.o"
}
step "Xtensa lx106 build" xtensa_build
step "packaging" bash scripts/package_test.sh
step "fixtures regenerate from test_images/" bash scripts/make_fixtures.sh --check
step "no heap references" bash scripts/check_noheap.sh
step "bounded fuzz run" env OUT="$build/fuzz" bash scripts/fuzz_ci.sh "${FUZZ_SECONDS:-60}"

echo
[ ${#failures[@]} -eq 0 ] || printf 'failed step: %s\n' "${failures[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
