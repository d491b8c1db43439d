#!/usr/bin/env bash
# Packaging checks: install to a temporary prefix and build consumers through
# CMake's find_package and through pkg-config; the ESP-IDF component branch;
# the Arduino and PlatformIO manifests; the Arduino example built as the
# Arduino tools would (host run on a stand-in core, and a Cortex-M4 compile).
#
# usage: scripts/package_test.sh          (about 30 s on 2 cores)
# Ends with a line "N passed, N failed"; exit status 0 only if none failed.
set -u
REPO=$(cd "$(dirname "$0")/.." && pwd)
"$REPO/scripts/ensure_pkgs.sh" cmake g++ gcc make pkg-config gcc-arm-none-eabi libnewlib-arm-none-eabi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/veldrix-package.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
JOBS=$(nproc 2>/dev/null || echo 2)
PHOTO="$REPO/test_images/tulips.jpg"
BLOCKS="$REPO/tests/package/data/blocks420.jpg"
passed=0
failed=0
skipped=0

# step NAME COMMAND...: runs COMMAND with its output in a log, shown on failure.
step() {
  local name=$1
  shift
  local log="$WORK/log.$((passed + failed + skipped))"
  if "$@" >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "ok    $name"
  else
    failed=$((failed + 1))
    echo "FAIL  $name"
    sed 's/^/      /' "$log" | tail -n 40
  fi
}
skip() {
  skipped=$((skipped + 1))
  echo "skip  $1"
}

# expect_output PATTERN COMMAND...: COMMAND succeeds and prints PATTERN (grep -E).
expect_output() {
  local pattern=$1
  shift
  local out
  out=$("$@" 2>&1) || { echo "$out"; return 1; }
  echo "$out"
  grep -Eq "$pattern" <<<"$out" || { echo "expected output matching: $pattern"; return 1; }
}

version=$(sed -n 's/^project(VELDRIX VERSION \([0-9.]*\).*/\1/p' "$REPO/CMakeLists.txt")
major=${version%%.*}

# ---- install
PREFIX="$WORK/prefix"
step "configure and build the library" \
  bash -c "cmake -S '$REPO' -B '$WORK/build' -DCMAKE_BUILD_TYPE=Release -DVELDRIX_BUILD_TESTS=OFF \
             -DVELDRIX_BUILD_BENCH=OFF -DVELDRIX_BUILD_TOOLS=OFF -DVELDRIX_BUILD_SPEEDTRIAL=OFF \
           && cmake --build '$WORK/build' --target VELDRIX -j $JOBS"
step "install to a temporary prefix" cmake --install "$WORK/build" --prefix "$PREFIX"
libdir=$(dirname "$(find "$PREFIX" -name libVELDRIX.a | head -n 1)")
step "installed files" bash -c "
  test -f '$PREFIX/include/VELDRIX.h' && test -f '$libdir/libVELDRIX.a' &&
  test -f '$libdir/cmake/VELDRIX/VELDRIXConfig.cmake' &&
  test -f '$libdir/cmake/VELDRIX/VELDRIXConfigVersion.cmake' &&
  test -f '$libdir/cmake/VELDRIX/VELDRIXTargets.cmake' &&
  test -f '$libdir/pkgconfig/VELDRIX.pc' && ls -R '$PREFIX'"

# ---- CMake consumer
CONSUMER="$REPO/tests/package/consumer"
step "find_package(VELDRIX $major.0) consumer builds" \
  bash -c "cmake -S '$CONSUMER' -B '$WORK/consumer' -DCMAKE_PREFIX_PATH='$PREFIX' -DWANT_VERSION=$major.0 \
           && cmake --build '$WORK/consumer' -j $JOBS"
step "find_package consumer decodes the photo" \
  expect_output "^640 x 480, 30 strips at 1/4 scale$" "$WORK/consumer/consumer" "$PHOTO"
step "find_package(VELDRIX $((major + 1)).0) is refused" \
  bash -c "! cmake -S '$CONSUMER' -B '$WORK/consumer_next' -DCMAKE_PREFIX_PATH='$PREFIX' \
             -DWANT_VERSION=$((major + 1)).0"

# ---- pkg-config consumers: C++ and the plain C caller (linked by the C driver)
export PKG_CONFIG_PATH="$libdir/pkgconfig"
step "pkg-config reports version $version" expect_output "^$version$" pkg-config --modversion VELDRIX
step "pkg-config C++ consumer builds and runs" bash -c "
  g++ -std=c++11 -Wall -Wextra '$CONSUMER/consumer.cpp' \$(pkg-config --cflags --libs VELDRIX) -o '$WORK/pc_consumer' &&
  '$WORK/pc_consumer' '$PHOTO' | grep -q '^640 x 480'"
step "pkg-config C caller builds with gcc and passes" bash -c "
  gcc -std=c99 -Wall -Wextra -Werror '$REPO/tests/package/c_caller.c' \$(pkg-config --cflags --libs VELDRIX) \
      -o '$WORK/pc_c_caller' && '$WORK/pc_c_caller' '$BLOCKS'"
# The .pc file locates the prefix from its own place: a moved tree still works.
mv "$PREFIX" "$WORK/moved"
export PKG_CONFIG_PATH="${libdir/$PREFIX/$WORK/moved}/pkgconfig"
step "pkg-config works after the install tree is moved" bash -c "
  g++ -std=c++11 '$CONSUMER/consumer.cpp' \$(pkg-config --cflags --libs VELDRIX) -o '$WORK/pc_moved' &&
  '$WORK/pc_moved' '$PHOTO' | grep -q '^640 x 480'"
step "find_package works after the install tree is moved" \
  bash -c "cmake -S '$CONSUMER' -B '$WORK/consumer_moved' -DCMAKE_PREFIX_PATH='$WORK/moved' \
           && cmake --build '$WORK/consumer_moved' && '$WORK/consumer_moved/consumer' '$PHOTO'"

# ---- vendored by a parent project: the library alone, installed only when asked
VENDOR="$REPO/tests/package/vendor"
for how in subdirectory fetchcontent; do
  step "vendored through $how: builds the library alone" \
    bash -c "cmake -S '$VENDOR' -B '$WORK/vendor_$how' -DVELDRIX_DIR='$REPO' -DHOW=$how \
             && cmake --build '$WORK/vendor_$how' -j $JOBS \
             && '$WORK/vendor_$how/vendor_app' '$PHOTO' | grep -q '^640 x 480'"
  step "vendored through $how: the parent's install leaves VELDRIX out" bash -c "
    cmake --install '$WORK/vendor_$how' --prefix '$WORK/vendor_${how}_prefix' &&
    test -x '$WORK/vendor_${how}_prefix/bin/vendor_app' &&
    test -z \"\$(find '$WORK/vendor_${how}_prefix' -name 'VELDRIX*' -o -name 'libVELDRIX*')\""
done
step "vendored with VELDRIX_INSTALL=ON: the parent's install includes VELDRIX" bash -c "
  cmake -S '$VENDOR' -B '$WORK/vendor_install' -DVELDRIX_DIR='$REPO' -DVELDRIX_INSTALL=ON &&
  cmake --build '$WORK/vendor_install' -j $JOBS &&
  cmake --install '$WORK/vendor_install' --prefix '$WORK/vendor_install_prefix' &&
  test -f '$WORK/vendor_install_prefix/include/VELDRIX.h' &&
  test -n \"\$(find '$WORK/vendor_install_prefix' -name libVELDRIX.a)\""

# ---- the preview tool is installed beside the library when it is built
if pkg-config --exists libpng 2>/dev/null; then
  step "cmake --install installs the veldrix tool" bash -c "
    cmake -S '$REPO' -B '$WORK/tool' -DCMAKE_BUILD_TYPE=Release -DVELDRIX_BUILD_TESTS=OFF \
      -DVELDRIX_BUILD_BENCH=OFF -DVELDRIX_BUILD_SPEEDTRIAL=OFF &&
    cmake --build '$WORK/tool' --target veldrix -j $JOBS &&
    cmake --install '$WORK/tool' --prefix '$WORK/tool_prefix' &&
    '$WORK/tool_prefix/bin/veldrix' --version"
else
  skip "cmake --install installs the veldrix tool (no libpng)"
fi

# ---- ESP-IDF and manifests
step "ESP-IDF component registration" cmake -DREPO="$REPO" -P "$REPO/tests/package/esp_idf_check.cmake"
step "library.properties and library.json" \
  cmake -DREPO="$REPO" -DVERSION="$version" -P "$REPO/tests/package/manifest_check.cmake"

# ---- Arduino example
SKETCH="$REPO/examples/DecodeToDisplay"
ARDUINO_FLAGS=(-std=gnu++11 -Os -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections -Wall -Wextra)
# The sketch must build without warnings; the library and the stand-in core
# are built as the Arduino tools would, warnings shown but not fatal.
STUB="$REPO/tests/package/arduino_stub"
step "Arduino example builds on the stand-in core" bash -c "
  g++ ${ARDUINO_FLAGS[*]} -Werror -I'$STUB' -I'$REPO/src' -I'$SKETCH' -x c++ -include Arduino.h \
      -c '$SKETCH/DecodeToDisplay.ino' -o '$WORK/sketch.o' &&
  g++ ${ARDUINO_FLAGS[*]} -I'$STUB' -c '$STUB/main.cpp' -o '$WORK/stub_main.o' &&
  g++ ${ARDUINO_FLAGS[*]} -I'$REPO/src' -c '$REPO/src/VELDRIX.cpp' -o '$WORK/VELDRIX.o' &&
  g++ -Wl,--gc-sections '$WORK/sketch.o' '$WORK/stub_main.o' '$WORK/VELDRIX.o' -o '$WORK/sketch'"
step "Arduino example decodes and shows 160 x 120 pixels" \
  expect_output "pixels shown: 19200, outside the display: 0" "$WORK/sketch"
if command -v arm-none-eabi-g++ >/dev/null 2>&1; then
  step "Arduino example compiles for Cortex-M4" bash -c "
    arm-none-eabi-g++ ${ARDUINO_FLAGS[*]} -Werror -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard \
      -I'$REPO/tests/package/arduino_stub' -I'$REPO/src' -I'$SKETCH' -x c++ -include Arduino.h \
      -c '$SKETCH/DecodeToDisplay.ino' -o '$WORK/sketch_m4.o' && arm-none-eabi-size -A '$WORK/sketch_m4.o'"
else
  skip "Arduino example compiles for Cortex-M4 (no arm-none-eabi-g++)"
fi
# The motion JPEG example (it plays clips in the CTest run): without warnings,
# on the host and for Cortex-M4, against the stand-in SD library.
PLAYER="$REPO/examples/PlayMotionJPEG/PlayMotionJPEG.ino"
step "motion JPEG example builds without warnings" bash -c "
  g++ ${ARDUINO_FLAGS[*]} -Werror -I'$STUB' -I'$REPO/src' -x c++ -include Arduino.h -c '$PLAYER' -o '$WORK/player.o'"
if command -v arm-none-eabi-g++ >/dev/null 2>&1; then
  step "motion JPEG example compiles for Cortex-M4" bash -c "
    arm-none-eabi-g++ ${ARDUINO_FLAGS[*]} -Werror -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard \
      -I'$STUB' -I'$REPO/src' -x c++ -include Arduino.h -c '$PLAYER' -o '$WORK/player_m4.o'"
fi

echo "package: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
