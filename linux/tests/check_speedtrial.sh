#!/usr/bin/env bash
# Checks the timing program: builds it with linux/Makefile, runs it, and wants
# exactly the four lines in order; then builds it against a fake clock whose
# readings are 700 us apart and straddle the 32-bit microsecond wrap, and wants
# 700 on every line. Prints "N passed, N failed"; exit status 1 on a failure.
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
pass=0 fail=0
check() {  # NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
  fi
}

make -s -C "$ROOT/linux" >"$T/make.log" 2>&1 || { cat "$T/make.log"; echo "0 passed, 1 failed"; exit 1; }
out=$("$ROOT/linux/speedtrial"); rc=$?
check "exit status" 0 "$rc"
shape=$(printf '%s\n' "$out" | sed -E 's/ [0-9]+ us$/ N us/')
check "four lines in order" "full sized decode in N us
half sized decode in N us
quarter sized decode in N us
eighth sized decode in N us" "$shape"

# Same program, fake clock: the elapsed time must survive the wrap.
CXX=${CXX:-g++}
if gcc -c -O2 "$ROOT/linux/tests/fake_clock.c" -o "$T/fake_clock.o" &&
   $CXX -O2 -std=c++11 -Dclock_gettime=fake_clock_gettime -c \
     "$ROOT/linux/examples/speedtrial/main.cpp" -o "$T/main.o" &&
   $CXX "$T/main.o" "$T/fake_clock.o" "$ROOT/linux/libVELDRIX.a" -o "$T/speedtrial_fake"; then
  check "elapsed time across the clock wrap" "full sized decode in 700 us
half sized decode in 700 us
quarter sized decode in 700 us
eighth sized decode in 700 us" "$("$T/speedtrial_fake")"
else
  fail=$((fail + 1)); echo "FAIL building speedtrial with the fake clock"
fi

echo "speedtrial: $pass passed, $fail failed"
[ $fail -eq 0 ]
