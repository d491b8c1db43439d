#!/usr/bin/env bash
# Builds with features left out: the library built with each VELDRIX_WITH_*
# switch of src/veldrix_config.h off, one at a time, and with
# VELDRIX_MINIMAL=1, each warning-free (-Werror) and each running the
# draw-callback golden cases (mcu/qemu/hash_main.cpp) on the host. Every case
# must give its hash of tests/cross/golden.txt or, where it asks for a
# feature the build left out, a refusal with JPEG_REASON_LEFT_OUT; which
# cases may be refused is listed per switch below. The minimal build also
# runs under qemu-user (aarch64) and on Cortex-M4 and M0+ under qemu-system,
# when those are installed.
#
# With CONFIG_KINDS_DIR (a folder of JPEG files, such as the reference
# test's fixtures in a build), it also decodes every file there with each
# build (tests/cross/decode_files.cpp) and holds each to the default build.
#
# Usage: scripts/config_test.sh          (CONFIG_BUILD_DIR overrides build-config/)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
bdir=${CONFIG_BUILD_DIR:-$root/build-config}
mkdir -p "$bdir"
golden="$root/tests/cross/golden.txt"

# switch | cases (extended regular expression on the case name) it may refuse
configs=(
  "VELDRIX_WITH_WORKSPACE=0|"
  "VELDRIX_WITH_TURNS=0|"
  "VELDRIX_WITH_PANEL_TYPES=0|/t[789]/"
  "VELDRIX_WITH_DITHER=0|/t[456]/"
  "VELDRIX_WITH_EXIF=0|"
  "VELDRIX_WITH_RGB_FILES=0|"
  "VELDRIX_WITH_STANDARD_TABLES=0|"
  "VELDRIX_WITH_REASON_TEXTS=0|"
  "VELDRIX_WITH_DSP_KERNELS=0|"
  "VELDRIX_WITH_SCALE_COPIES=0|"
  "VELDRIX_WITH_COLOUR_KERNELS=0|"
  "VELDRIX_WITH_ARITHMETIC=0|"
  "VELDRIX_WITH_FRAMES=0|"
  "VELDRIX_WITH_ANY_SAMPLING=0|"
  "VELDRIX_WITH_CMYK=0|"
  "VELDRIX_WITH_SMOOTH=0|"
  "VELDRIX_MINIMAL=1|/t[456789]/"
)
# switches this list does not name yet fail the run, so that a new one gets its row
for s in $(grep -o 'define VELDRIX_WITH_[A-Z_0-9]*' "$root/src/veldrix_config.h" | awk '!seen[$2]++ { print $2 }'); do
  printf '%s\n' "${configs[@]}" | grep -q "^$s=" || extra+=" $s"
done
if [ -n "${extra:-}" ]; then
  echo "switches without a row in scripts/config_test.sh:$extra"
  exit 1
fi

# Checks the "name hash|left-out" lines of FILE against golden.txt; PATTERN
# says which names may be refused. Prints a summary; exit 1 on a fault.
check() {
  awk -v allow="$2" '
    FNR == NR { g[$1] = $2; next }
    $2 == "left-out" { if (allow == "" || $1 !~ allow) { print "  refused without need: " $1; bad++ } else refused++; next }
    NF == 2 && $1 ~ /\// { if (!($1 in g)) { print "  no golden hash: " $1; bad++ }
                           else if (g[$1] != $2) { print "  differs from golden: " $1; bad++ } else same++ }
    END { printf "  %d equal to golden, %d refused as left out, %d faults\n", same, refused, bad
          exit bad > 0 || same == 0 }' "$golden" "$1"
}

passed=0
failed=0
for c in "${configs[@]}"; do
  IFS='|' read -r def allow <<< "$c"
  name=${def%%=*}
  d="$bdir/$name"
  mkdir -p "$d"
  if ! g++ -std=c++11 -O1 -Wall -Wextra -Wshadow -Werror -D"$def" -I"$root/src" -I"$root/tests/cross" \
      "$root/mcu/qemu/hash_main.cpp" "$root/src/VELDRIX.cpp" -o "$d/hash_main" > "$d/build.log" 2>&1; then
    echo "$def: build FAILED"; head -n 30 "$d/build.log"; failed=$((failed + 1)); continue
  fi
  "$d/hash_main" > "$d/out.txt" 2>&1
  echo "$def:"
  if check "$d/out.txt" "$allow"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done

# Every other kind of file (the reference test's fixtures, when a build has
# made them: CONFIG_KINDS_DIR): each case of a build with a switch off gives
# the default build's bytes or refusal, or is refused as left out.
kinds=${CONFIG_KINDS_DIR:-}
if [ -n "$kinds" ] && ls "$kinds"/*.jpg > /dev/null 2>&1; then
  files=("$kinds"/*.jpg)
  for c in "default|" "${configs[@]}"; do
    IFS='|' read -r def allow <<< "$c"
    name=${def%%=*}
    d="$bdir/files-$name"
    mkdir -p "$d"
    flag=()
    [ "$def" = default ] || flag=(-D"$def")
    if ! g++ -std=c++17 -O1 -Wall -Wextra -Werror "${flag[@]}" -I"$root/src" "$root/tests/cross/decode_files.cpp"         "$root/src/VELDRIX.cpp" -o "$d/decode_files" > "$d/build.log" 2>&1; then
      echo "$def: decode_files build FAILED"; head -n 30 "$d/build.log"; failed=$((failed + 1)); continue
    fi
    "$d/decode_files" "${files[@]}" > "$d/out.txt" 2>&1
    [ "$def" = default ] && continue
    echo "$def, ${#files[@]} files of $kinds:"
    if awk 'FNR == NR { want[$1] = $0; next }
            { if (!($1 in want)) { print "  not in the default run: " $1; bad++ }
              else if ($0 == want[$1]) same++
              else if ($2 == "left-out") refused++
              else { print "  differs: " $0 " (default: " want[$1] ")"; bad++ } }
            END { printf "  %d as the default build, %d refused as left out, %d faults\n", same, refused, bad
                  exit bad > 0 }' "$bdir/files-default/out.txt" "$d/out.txt"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
  done
fi

# The minimal build on another architecture (strict alignment, another compiler).
if command -v aarch64-linux-gnu-g++ > /dev/null && command -v qemu-aarch64 > /dev/null; then
  d="$bdir/minimal-aarch64"
  mkdir -p "$d"
  if aarch64-linux-gnu-g++ -std=c++11 -O2 -static -Wall -Wextra -Werror -DVELDRIX_MINIMAL=1 -I"$root/src" \
      -I"$root/tests/cross" "$root/mcu/qemu/hash_main.cpp" "$root/src/VELDRIX.cpp" -o "$d/hash_main" > "$d/build.log" 2>&1; then
    qemu-aarch64 "$d/hash_main" > "$d/out.txt" 2>&1
    echo "VELDRIX_MINIMAL=1 on aarch64:"
    if check "$d/out.txt" "/t[456789]/"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  else
    echo "VELDRIX_MINIMAL=1 aarch64 build FAILED"; head -n 30 "$d/build.log"; failed=$((failed + 1))
  fi
fi
# The minimal build on Cortex-M4 and M0+ under qemu-system, when installed.
# shellcheck source=scripts/mcu_targets.sh
. "$root/scripts/mcu_targets.sh"
if command -v arm-none-eabi-g++ > /dev/null && command -v qemu-system-arm > /dev/null; then
  for t in cortex-m4f cortex-m0plus; do
    mcu_target "$t"
    d="$bdir/minimal-$t"
    mkdir -p "$d"
    f="-std=c++11 -Os -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections -Wall -Wextra -Werror -DVELDRIX_MINIMAL=1"
    # shellcheck disable=SC2086
    if (cd "$d" && "${mcu_pre}g++" $f $mcu_flags -I"$root/src" -c "$root/src/VELDRIX.cpp" -o VELDRIX.o &&
        "${mcu_pre}g++" $f $mcu_flags -I"$root/src" -I"$root/tests/cross" -c "$root/mcu/qemu/hash_main.cpp" -o hash_main.o) \
        > "$d/build.log" 2>&1 && mcu_link "$t" "$d" hash_main.elf hash_main.o VELDRIX.o >> "$d/build.log" 2>&1; then
      mcu_run "$t" "$d/hash_main.elf" > "$d/out.txt"
      echo "VELDRIX_MINIMAL=1 on $mcu_pretty (qemu-system):"
      if check "$d/out.txt" "/t[456789]/"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    else
      echo "VELDRIX_MINIMAL=1 $t build FAILED"; tail -n 20 "$d/build.log"; failed=$((failed + 1))
    fi
  done
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
