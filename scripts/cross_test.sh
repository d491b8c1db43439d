#!/usr/bin/env bash
# Cross-architecture byte identity: builds the library and tests/cross/golden_main
# for x86-64 (SIMD and scalar), aarch64 (NEON), armhf (NEON), s390x (big-endian)
# and i686 (no SSE2; again with the byte-load reader of cores without unaligned
# loads), and x86-64 on the paths of an ARMv7E-M core (the 32-bit core and the
# DSP lane kernels on their plain-C lane operations), runs each (qemu-user for
# the foreign ones) and checks that every target delivers exactly the bytes of
# the x86-64 SIMD build, which in turn must match tests/cross/golden.txt.
#
# Usage: scripts/cross_test.sh [--update-golden]
#   --update-golden  rewrite tests/cross/golden.txt from the x86-64 SIMD build
#                    (only when all targets agree with each other)
# Environment: CROSS_BUILD_DIR (default build-cross/ in the repo),
#              CROSS_JOBS (parallel builds, default 2),
#              CROSS_ALLOW_SKIP=1 (a missing toolchain is not a failure).
# Last line: "N passed, N failed" (one count per target and case); exit 1 on
# any mismatch or self-check failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
update=0
[ "${1:-}" = "--update-golden" ] && update=1

"$root/scripts/ensure_pkgs.sh" g++ g++-aarch64-linux-gnu g++-arm-linux-gnueabihf \
  g++-s390x-linux-gnu g++-i686-linux-gnu qemu-user

bdir=${CROSS_BUILD_DIR:-$root/build-cross}
jobs=${CROSS_JOBS:-2}
mkdir -p "$bdir"
golden="$root/tests/cross/golden.txt"

# name | compiler | extra flags | runner | SIMD macro expected in the build
targets=(
  "x86_64|g++||-|__SSE2__"
  "x86_64-scalar|g++|-DVELDRIX_NO_SIMD|-|"
  "aarch64|aarch64-linux-gnu-g++|-static|qemu-aarch64|__ARM_NEON"
  "armhf|arm-linux-gnueabihf-g++|-static -mfpu=neon|qemu-arm|__ARM_NEON"
  "s390x|s390x-linux-gnu-g++|-static|qemu-s390x|"
  "i686|i686-linux-gnu-g++|-static|-|"
  "i686-byte-loads|i686-linux-gnu-g++|-static -DVELDRIX_BYTE_LOADS|-|"
  "x86_64-dsp-lanes|g++|-DVELDRIX_EMULATE_DSP|-|"
)

build() { # name compiler flags
  local name=$1 cxx=$2 flags=$3 d="$bdir/$1"
  mkdir -p "$d"
  {
    # shellcheck disable=SC2086
    $cxx -std=c++11 -O2 -Wall -Wextra -fno-exceptions -fno-rtti $flags \
      -I"$root/src" -c "$root/src/VELDRIX.cpp" -o "$d/VELDRIX.o" &&
    $cxx -std=c++17 -O2 -Wall -Wextra $flags -I"$root/src" -I"$root/tests/cross" \
      -c "$root/tests/cross/golden_main.cpp" -o "$d/golden_main.o" &&
    $cxx $flags "$d/golden_main.o" "$d/VELDRIX.o" -o "$d/golden_main"
  } > "$d/build.log" 2>&1
  echo $? > "$d/build.rc"
}

t0=$(date +%s)
running=0
for t in "${targets[@]}"; do
  IFS='|' read -r name cxx flags runner macro <<< "$t"
  rm -f "$bdir/$name/build.rc" "$bdir/$name/golden_main"
  if ! command -v "$cxx" > /dev/null; then continue; fi
  build "$name" "$cxx" "$flags" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait
t1=$(date +%s)

passed=0 failed=0
hashes() { grep -E '^[^ ]+ [0-9a-f]{16}$' "$1" | sort; }
ref="$bdir/x86_64/out.txt"
for t in "${targets[@]}"; do
  IFS='|' read -r name cxx flags runner macro <<< "$t"
  d="$bdir/$name"
  if ! command -v "$cxx" > /dev/null || { [ "$runner" != - ] && ! command -v "$runner" > /dev/null; }; then
    echo "$name: SKIPPED (no $cxx or $runner)"
    [ "${CROSS_ALLOW_SKIP:-0}" = 1 ] || failed=$((failed + 1))
    continue
  fi
  if [ "$(cat "$d/build.rc" 2>/dev/null)" != 0 ]; then
    echo "$name: BUILD FAILED"; sed 's/^/  /' "$d/build.log" | head -40
    failed=$((failed + 1)); continue
  fi
  warn=$(grep -c 'warning:' "$d/build.log")
  simd=""
  if [ -n "$macro" ]; then
    # shellcheck disable=SC2086
    if $cxx $flags -dM -E -x c++ /dev/null | grep -q "define $macro "; then simd=", $macro"
    else simd=", $macro MISSING"; failed=$((failed + 1)); fi
  fi
  # Vector instructions in the library object: shows the SIMD path is built
  # in (scalar builds may still have a few from the auto-vectoriser).
  case $name in
    x86_64*) vre='%xmm' ;; aarch64) vre='\bv[0-9]+\.(8h|16b|8b|4h|4s|2d)' ;;
    armhf) vre='\bv[a-z0-9]+\.(i|s|u)?(8|16|32)\b.*\b[qd][0-9]+' ;; *) vre='' ;;
  esac
  [ -n "$vre" ] && simd="$simd, $("${cxx%g++}objdump" -d "$d/VELDRIX.o" 2> /dev/null | grep -cE "$vre" ||
                                   echo 0) vector instructions"
  if [ "$runner" = - ]; then "$d/golden_main" print > "$d/out.txt" 2>&1; rc=$?
  else "$runner" "$d/golden_main" print > "$d/out.txt" 2>&1; rc=$?; fi
  self=$(tail -n 1 "$d/out.txt")
  if [ "$rc" != 0 ]; then
    failed=$((failed + 1))
    grep '^FAIL' "$d/out.txt" | head -20 | sed 's/^/  /'
  fi
  if [ "$name" = x86_64 ]; then
    cmp_to=$golden; what="golden.txt"
    [ "$update" = 1 ] && { cmp_to=/dev/null; what="itself (updating golden.txt)"; }
  else
    cmp_to=$ref; what="x86_64"
  fi
  n=$(hashes "$d/out.txt" | wc -l)
  if [ "$cmp_to" = /dev/null ]; then
    same=$n; diffs=0
  elif [ ! -f "$cmp_to" ]; then
    same=0; diffs=$n; echo "$name: reference $cmp_to missing"
  else
    same=$(comm -12 <(hashes "$d/out.txt") <(hashes "$cmp_to") | wc -l)
    diffs=$((n - same))
    # Cases the reference has and this target lacks count as failures too.
    missing=$(( $(hashes "$cmp_to" | wc -l) - same ))
    [ "$missing" -gt "$diffs" ] && diffs=$missing
  fi
  passed=$((passed + same)); failed=$((failed + diffs))
  # Damaged streams: one digest, the same on every target.
  damaged=$(awk '$1 == "damaged-streams" { print $3 }' "$d/out.txt")
  if [ -z "$damaged" ]; then
    damaged="damaged streams: no digest"; failed=$((failed + 1))
  elif [ "$name" != x86_64 ] && [ "$damaged" != "$(awk '$1 == "damaged-streams" { print $3 }' "$ref")" ]; then
    damaged="damaged streams DIFFER from x86_64"; failed=$((failed + 1))
  else
    damaged="damaged streams $damaged"; passed=$((passed + 1))
  fi
  echo "$name: $same/$n hashes equal to $what, $diffs differ; $damaged; self-checks: $self (exit $rc)$simd, $warn build warnings"
  if [ "$name" = x86_64 ] && [ "$diffs" != 0 ]; then
    echo "  (if the change of output is intended and the other targets agree with x86_64:"
    echo "   scripts/cross_test.sh --update-golden)"
  fi
  if [ "$diffs" != 0 ] && [ "$cmp_to" != /dev/null ]; then
    diff <(hashes "$cmp_to") <(hashes "$d/out.txt") | grep '^>' | head -10 | sed 's/^/  differs: /'
  fi
done

if [ "$update" = 1 ]; then
  if [ "$failed" = 0 ]; then
    hashes "$ref" > "$golden"
    echo "wrote tests/cross/golden.txt ($(wc -l < "$golden") cases)"
  else
    echo "not updating tests/cross/golden.txt: targets disagree"
  fi
fi
echo "builds: $((t1 - t0)) s, total: $(( $(date +%s) - t0 )) s"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
