#!/usr/bin/env bash
# Microcontroller builds: compiles src/VELDRIX.cpp for each target of
# scripts/mcu_targets.sh (Cortex-M0+, M4F, M7, RV32IMC, Xtensa lx106)
# warning-free (-Werror), and prints per target the flash (code and constant
# tables apart), the RAM of the library itself, sizeof(JPEGIMAGE), the
# largest stack frame and the deepest call chain of the library. For the
# Cortex-M targets it also links mcu/app.cpp (decode an image from flash with a
# draw callback) to show what the decoder costs in a real link, with and
# without a file source. Then it runs the draw-callback golden cases
# (mcu/qemu/hash_main.cpp) with the library built -Os and -O2 on every
# target's qemu board and requires their hashes to be the draw and thumbnail
# rows of tests/cross/golden.txt, no row missing and none extra.
#
# The memory table of README.md and docs/usage.md (between the "mcu_size.sh"
# markers) is this script's output: --readme prints it, --update-readme
# rewrites it in both files, and a plain run fails when they are out of date.
#
# Usage: scripts/mcu_size.sh [--readme | --update-readme]   (MCU_BUILD_DIR overrides build-mcu/)
# Exit status 1 when a build fails or warns, the library needs the heap, a
# golden case differs, or the memory table of the README is stale.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
case "$mode" in ""|--readme|--update-readme) ;; *) echo "usage: $0 [--readme | --update-readme]" >&2; exit 2 ;; esac
"$root/scripts/ensure_pkgs.sh" gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-dev \
  gcc-riscv64-unknown-elf picolibc-riscv64-unknown-elf gcc-xtensa-lx106 picolibc-xtensa-lx106-elf \
  qemu-system-arm qemu-system-misc
# shellcheck source=scripts/mcu_targets.sh
. "$root/scripts/mcu_targets.sh"

bdir=${MCU_BUILD_DIR:-$root/build-mcu}
mkdir -p "$bdir"
common="-std=c++11 -Os -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections -fstack-usage
        -Wall -Wextra -Werror -Wcast-align=strict"

# Sums section sizes of an object or ELF by their flags:
# prints "code const data bss".
sections() {
  "${1}objdump" -h "$2" | awk '
    function hex(s,  i, v) { v = 0; s = tolower(s)
      for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return v }
    $1 ~ /^[0-9]+$/ && NF >= 7 { size = hex($3); getline; f = $0
      if (f !~ /ALLOC/) next
      if (f ~ /CODE/) code += size
      else if (f ~ /READONLY/) ro += size
      else if (f ~ /LOAD/) data += size
      else bss += size }
    END { printf "%d %d %d %d\n", code, ro, data, bss }'
}

# Deepest chain of static frames in a -fcallgraph-info=su file (calls through
# function pointers, such as the draw callback, are not in the graph).
# Prints "bytes chain".
deepest() {
  awk '
    function title(s) { match(s, /title: "[^"]*"/); return substr(s, RSTART + 8, RLENGTH - 9) }
    function short(l,  s) { s = l; sub(/\\n.*/, "", s); sub(/\(.*/, "", s); sub(/.* /, "", s); return s }
    /^node:/ { t = title($0); match($0, /label: "[^"]*"/); l = substr($0, RSTART + 8, RLENGTH - 9)
      name[t] = short(l); frame[t] = 0
      if (match(l, /[0-9]+ bytes/)) frame[t] = substr(l, RSTART, RLENGTH - 6) + 0 }
    /^edge:/ { match($0, /sourcename: "[^"]*"/); s = substr($0, RSTART + 13, RLENGTH - 14)
      match($0, /targetname: "[^"]*"/); d = substr($0, RSTART + 13, RLENGTH - 14)
      out[s] = out[s] " " d }
    function depth(n,   k, i, a, d, best) {
      if (n in memo) return memo[n]
      if (n in busy) { recursive = 1; return 0 }
      busy[n] = 1; best = 0
      k = split(out[n], a, " ")
      for (i = 1; i <= k; i++) { d = depth(a[i]); if (d > best) { best = d; nxt[n] = a[i] } }
      delete busy[n]
      memo[n] = frame[n] + best
      return memo[n] }
    END { top = ""; for (n in frame) if (depth(n) > depth(top)) top = n
      chain = name[top]; for (n = top; n in nxt; n = nxt[n]) chain = chain ">" name[nxt[n]]
      printf "%d %s%s\n", memo[top], chain, recursive ? " (recursion!)" : "" }' "$1"
}

status=0
table=()
apps=()
declare -A cost     # firmware-link decoder cost by target, "flash / RAM"
declare -A figures  # library object figures by target
declare -A stacks   # measured decode stack by target
for name in $mcu_target_names; do
  mcu_target "$name"
  pre=$mcu_pre flags=$mcu_flags
  d="$bdir/$name"
  mkdir -p "$d"
  if ! command -v "${pre}g++" > /dev/null; then
    echo "$name: SKIPPED, no ${pre}g++"; status=1; continue
  fi
  # shellcheck disable=SC2086
  note=""
  if ! (cd "$d" && "${pre}g++" $common $flags -fcallgraph-info=su -I"$root/src" \
          -c "$root/src/VELDRIX.cpp" -o VELDRIX.o) > "$d/build.log" 2>&1; then
    echo "$name: library build FAILED (warnings are errors):"
    grep -E 'error|warning' "$d/build.log" | sed "s|$root/||" | sort | uniq -c | sed 's/^/  /' | head -40
    status=1
    # Go on without -Werror so the figures below still show.
    # shellcheck disable=SC2086
    (cd "$d" && "${pre}g++" $common -Wno-error $flags -fcallgraph-info=su -I"$root/src" \
       -c "$root/src/VELDRIX.cpp" -o VELDRIX.o) > "$d/build-nowerror.log" 2>&1 || continue
    note=" (with warnings)"
  fi
  # shellcheck disable=SC2086
  (cd "$d" && "${pre}g++" $common $flags -I"$root/src" -c "$root/mcu/sizeof.cpp" -o sizeof.o) \
    >> "$d/build.log" 2>&1 || { echo "$name: sizeof probe FAILED"; cat "$d/build.log"; status=1; continue; }

  read -r code ro data bss <<< "$(sections "$pre" "$d/VELDRIX.o")"
  rec=$("${pre}nm" -S "$d/sizeof.o" | awk '$4 == "veldrix_sizeof_JPEGIMAGE" { print $2 }')
  rec=$((16#${rec:-0}))
  su=$(sort -t"$(printf '\t')" -k2,2n "$d"/VELDRIX.su | tail -n 1)
  frame=$(echo "$su" | cut -f2)
  func=$(echo "$su" | cut -f1 | sed -e 's/^[^:]*:[0-9]*:[0-9]*://' -e 's/(.*//' -e 's/.* //')
  read -r chain path <<< "$(deepest "$d"/VELDRIX.ci)"
  undef=$("${pre}nm" -u "$d/VELDRIX.o" | awk '{ print $2 }')
  heap=$(echo "$undef" | grep -E '^(malloc|calloc|realloc|free|_Znw.*|_Zna.*|_Zdl.*|_Zda.*)$' | tr '\n' ' ')
  helpers=$(echo "$undef" | grep -E '^(__aeabi_ll|__aeabi_l|__aeabi_ul|__ashldi3|__lshrdi3|__ashrdi3|__muldi3|__divdi3|__udivdi3|__moddi3|__umoddi3)' | tr '\n' ' ')
  if [ -n "$heap" ]; then echo "$name: the library references the heap: $heap"; status=1; fi
  table+=("| $name$note | $code | $ro | $((data + bss)) | $rec | $frame ($func) | $chain ($path) | ${helpers:-none} |")
  figures[$name]="$code|$ro|$((data + bss))|$rec|$frame ($func)|$chain"

  if [ "$pre" = arm-none-eabi- ]; then
    link=""
    for v in APP_NO_DECODER APP_FLASH APP_WITH_FILE; do
      # shellcheck disable=SC2086
      if ! (cd "$d" && "${pre}g++" $common $flags -D$v -I"$root/src" -I"$root/mcu" -c "$root/mcu/app.cpp" -o app_$v.o &&
            "${pre}gcc" $flags --specs=nano.specs --specs=nosys.specs -Wl,--gc-sections \
              app_$v.o $([ $v = APP_NO_DECODER ] || echo VELDRIX.o) -o app_$v.elf) >> "$d/build.log" 2>&1; then
        echo "$name: app link $v FAILED:"; tail -n 20 "$d/build.log" | sed 's/^/  /'; status=1; continue 2
      fi
      read -r c r dd b <<< "$(sections "$pre" "$d/app_$v.elf")"
      link="$link $((c + r + dd)) $((dd + b))"
    done
    read -r f0 m0 f1 m1 f2 m2 <<< "$link"
    apps+=("| $name | $f0 / $m0 | $f1 / $m1 | $((f1 - f0)) / $((m1 - m0)) | $f2 / $m2 | $((f2 - f1)) / $((m2 - m1)) |")
    cost[$name]="$((f1 - f0)) / $((m1 - m0))"
  fi
done

# Decode the golden cases on every target's board, with the library built -Os
# (the object above) and -O2: the hashes must be the draw and thumbnail rows
# of the x86-64 golden file, every one and no other.
golden="$root/tests/cross/golden.txt"
want="$bdir/golden-mcu.txt"
grep -E '/(draw|thumb) ' "$golden" | sort > "$want"
qemu=()
for name in $mcu_target_names; do
  mcu_target "$name"
  pre=$mcu_pre flags=$mcu_flags
  d="$bdir/$name"
  [ -f "$d/VELDRIX.o" ] || continue
  for opt in -Os -O2; do
    lib=VELDRIX.o
    # shellcheck disable=SC2086
    if [ "$opt" = -O2 ] && ! (cd "$d" && "${pre}g++" ${common/-Os/-O2} $flags -I"$root/src" \
          -c "$root/src/VELDRIX.cpp" -o VELDRIX-O2.o) >> "$d/build.log" 2>&1; then
      qemu+=("$name $opt: library build FAILED (see $d/build.log)"); status=1; continue
    fi
    [ "$opt" = -O2 ] && lib=VELDRIX-O2.o
    rm -f "$d/hash_main$opt.elf"
    # shellcheck disable=SC2086
    if ! (cd "$d" && "${pre}g++" $common $flags -I"$root/src" -I"$root/tests/cross" \
            -c "$root/mcu/qemu/hash_main.cpp" -o hash_main.o) >> "$d/build.log" 2>&1 ||
       ! mcu_link "$name" "$d" "hash_main$opt.elf" hash_main.o "$lib" >> "$d/build.log" 2>&1; then
      qemu+=("$name $opt: qemu test build FAILED (see $d/build.log)"); status=1; continue
    fi
    mcu_run "$name" "$d/hash_main$opt.elf" > "$d/qemu$opt.txt"
    rc=$?
    grep -E '^[^ ]+ [0-9a-f]{16}$' "$d/qemu$opt.txt" | sort > "$d/hashes$opt.txt"
    got=$(wc -l < "$d/hashes$opt.txt")
    same=$(comm -12 "$d/hashes$opt.txt" "$want" | wc -l)
    missing=$(comm -13 "$d/hashes$opt.txt" "$want" | wc -l)
    self=$(tail -n 1 "$d/qemu$opt.txt")
    stack=$(sed -n 's/^stack used by a decode, draw callback included: //p' "$d/qemu$opt.txt")
    [ "$opt" = -Os ] && stacks[$name]=${stack% bytes}
    board=${mcu_board#* -M }
    qemu+=("$name $opt on ${board%% *}: $same/$(wc -l < "$want") golden rows equal, $((got - same)) differing or extra, $missing missing; self-checks: $self${stack:+; measured stack of a decode (draw callback included): $stack}")
    if [ "$rc" != 0 ] || [ "$same" != "$got" ] || [ "$missing" != 0 ] || [ "$self" != "$got passed, 0 failed" ]; then
      status=1
      comm -3 "$d/hashes$opt.txt" "$want" | head -n 5 | sed "s/^/  $name $opt: /"
    fi
  done
done

# The memory table of the README and the usage guide.
pretty() { mcu_target "$1" && echo "$mcu_pretty"; }
memory_table() {
  echo "| target | flash: code | flash: constants | library RAM | sizeof(JPEGIMAGE) | largest stack frame | deepest static call chain | measured decode stack | decoder in a firmware link, flash / RAM |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for name in $mcu_target_names; do
    [ -n "${figures[$name]:-}" ] || continue
    IFS='|' read -r c r ram rec frame chain <<< "${figures[$name]}"
    echo "| $(pretty "$name") | $c | $r | $ram | $rec | $frame | $chain | ${stacks[$name]:-–} | ${cost[$name]:-–} |"
  done
}
begin='<!-- generated by scripts/mcu_size.sh --update-readme: begin -->'
end='<!-- generated by scripts/mcu_size.sh --update-readme: end -->'
# Prints FILE with the text between the markers replaced by the table.
with_table() {
  awk -v b="$begin" -v e="$end" -v t="$1" '$0 == b { print; print t; skip = 1; next }
    $0 == e { skip = 0 } !skip { print }' "$2"
}
generated=$(memory_table)
if [ "$mode" = --readme ]; then
  echo "$generated"
  exit "$status"
fi
for f in README.md docs/usage.md; do
  if ! grep -qxF "$begin" "$root/$f"; then echo "$f: no generated memory table markers"; status=1; continue; fi
  if [ "$mode" = --update-readme ]; then
    [ "$status" = 0 ] || { echo "$f: not updated, a build failed"; continue; }
    with_table "$generated" "$root/$f" > "$root/$f.new" && mv "$root/$f.new" "$root/$f" && echo "$f: memory table updated"
  elif ! diff -q <(with_table "$generated" "$root/$f") "$root/$f" > /dev/null; then
    echo "$f: the memory table differs from this build; refresh it with scripts/mcu_size.sh --update-readme"
    diff <(with_table "$generated" "$root/$f") "$root/$f" | grep '^[<>]' | head -n 6 | sed 's/^/  /'
    status=1
  fi
done

echo
echo "Library object (src/VELDRIX.cpp, -Os), bytes:"
echo
echo "| target | flash: code | flash: constants | RAM: data+bss | sizeof(JPEGIMAGE) | largest frame | deepest static call chain | 64-bit libgcc helpers |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${table[@]}"
if [ ${#apps[@]} -gt 0 ]; then
  echo
  echo "Firmware link (mcu/app.cpp, newlib-nano, --gc-sections), flash / RAM bytes (RAM: data+bss, without stack and heap):"
  echo
  echo "| target | app without decoder | app, flash source | decoder cost | app, flash and file source | file source cost |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${apps[@]}"
fi
if [ ${#qemu[@]} -gt 0 ]; then
  echo
  printf '%s\n' "${qemu[@]}"
fi
echo
[ "$status" = 0 ] && echo "MCU builds: OK" || echo "MCU builds: FAILED"
exit "$status"
