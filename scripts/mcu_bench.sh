#!/usr/bin/env bash
# MCU benchmark: builds mcu/bench/bench_main.cpp with the library at -O2 and
# -Os for each target of scripts/mcu_targets.sh (Cortex-M0+, M4F, M7 with
# arm-none-eabi, RV32IMC with riscv64-unknown-elf and picolibc, Xtensa lx106
# with xtensa-lx106-elf and picolibc), runs each firmware under qemu-system
# with the instruction-counting plugin (mcu/bench/count_plugin.c) and prints
# instructions per decode for each benchmark photo (decoded from flash, open
# to close, RGB565 strips to a callback that discards them) at every scale,
# plus the library's flash (code and constants), its RAM (the record and its
# own data) and the stack a decode uses (measured by painting); then the
# motion JPEG clips (mcu/bench/make_clip.sh, 320 x 240): instructions per
# frame through one open, instructions per pixel and the share of each
# frame's set-up (nextFrame) in its decode. Counts are the same run after
# run. The boards are in scripts/mcu_targets.sh.
#
# Usage: scripts/mcu_bench.sh
#   MCU_BENCH_TARGETS="cortex-m4f rv32imc"   only these targets
#   MCU_BENCH_OPTS="-Os"                     only these optimisation levels ("-Os+minimal":
#                                            -Os with VELDRIX_MINIMAL=1)
#   MCU_BENCH_QUICK=1                        only photo640 (a build-and-run check)
#   MCU_BENCH_DIR=DIR                        build folder (default build-mcubench/)
# Exit status 1 when a build, a run or a decode fails.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/ensure_pkgs.sh" gcc libc6-dev gcc-arm-none-eabi libnewlib-arm-none-eabi \
  libstdc++-arm-none-eabi-dev gcc-riscv64-unknown-elf picolibc-riscv64-unknown-elf \
  gcc-xtensa-lx106 picolibc-xtensa-lx106-elf qemu-system-arm qemu-system-misc libjpeg-turbo-progs python3
# shellcheck source=scripts/mcu_targets.sh
. "$root/scripts/mcu_targets.sh"

bdir=${MCU_BENCH_DIR:-$root/build-mcubench}
targets=${MCU_BENCH_TARGETS:-$mcu_target_names}
opts=${MCU_BENCH_OPTS:--O2 -Os}
quick=${MCU_BENCH_QUICK:-0}
mkdir -p "$bdir"
common="-std=c++11 -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections -Wall -Wextra -Wcast-align=strict"

# Prints "code const data bss" of an object by its section flags.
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

status=0
plugin="$bdir/libcount.so"
if ! gcc -shared -fPIC -fvisibility=hidden -O2 -Wall -Wextra "$root/mcu/bench/count_plugin.c" -o "$plugin"; then
  echo "counting plugin build FAILED"; exit 1
fi
photo1920="$bdir/photo1920_q85.jpg"
[ -f "$photo1920" ] || bash "$root/mcu/bench/make_photo1920.sh" "$photo1920" || { echo "photo1920 FAILED"; exit 1; }
[ -f "$bdir/clip422.mjpeg" ] || bash "$root/mcu/bench/make_clip.sh" "$bdir" || { echo "clips FAILED"; exit 1; }

rows=()
clips=()
sizes=()
for name in $targets; do
  mcu_target "$name" || { echo "unknown target $name"; status=1; continue; }
  pre=$mcu_pre flags=$mcu_flags
  for opt in $opts; do
    d="$bdir/$name$opt"
    mkdir -p "$d"
    log="$d/build.log"
    rm -f "$d/bench.elf" "$d/counts.txt"
    # shellcheck disable=SC2086
    if ! (cd "$d" &&
          "${pre}g++" $common $flags ${opt/+minimal/ -DVELDRIX_MINIMAL=1} -I"$root/src" -c "$root/src/VELDRIX.cpp" -o VELDRIX.o &&
          "${pre}g++" $common $flags -Os -I"$root/src" -c "$root/mcu/sizeof.cpp" -o sizeof.o &&
          "${pre}g++" $common $flags -O2 -DBENCH_QUICK=$quick -I"$root/src" -c "$root/mcu/bench/bench_main.cpp" -o bench_main.o &&
          "${pre}gcc" $flags -I"$root/test_images" -I"$bdir" -c "$root/mcu/bench/photos.S" -o photos.o) > "$log" 2>&1; then
      echo "$name $opt: build FAILED (see $log)"; tail -n 20 "$log"; status=1; continue
    fi
    mcu_link "$name" "$d" bench.elf bench_main.o VELDRIX.o photos.o >> "$log" 2>&1
    [ -f "$d/bench.elf" ] || { echo "$name $opt: link FAILED (see $log)"; tail -n 20 "$log"; status=1; continue; }
    if [ "$name" = cortex-m0plus ]; then
      # The M3 board would also run ARMv7-M code: the firmware must hold only the
      # 32-bit instructions ARMv6-M has.
      v7=$("${pre}objdump" -d "$d/bench.elf" | awk -F'\t' 'NF >= 3 { split($2, a, " ")
            if (length(a[1]) == 4 && length(a[2]) == 4) { split($3, m, " ")
              if (m[1] !~ /^(bl|dmb|dsb|isb|mrs|msr)$/) n++ } } END { print n + 0 }')
      if [ "$v7" != 0 ]; then echo "$name $opt: $v7 instructions outside ARMv6-M"; status=1; continue; fi
    fi
    mark=$("${pre}nm" "$d/bench.elf" | awk '$3 == "bench_mark" { print $1 }')
    mark=$(printf '0x%x' $((16#$mark & ~1)))   # Thumb symbols carry bit 0
    mcu_run "$name" "$d/bench.elf" -plugin "$plugin,mark=$mark" -d plugin -D "$d/counts.txt" > "$d/run.txt"
    rc=$?
    read -r code ro data bss <<< "$(sections "$pre" "$d/VELDRIX.o")"
    rec=$("${pre}nm" -S "$d/sizeof.o" | awk '$4 == "veldrix_sizeof_JPEGIMAGE" { print $2 }')
    rec=$((16#${rec:-0}))
    stack=$(awk '$1 == "stack" { print $2 }' "$d/run.txt")
    sizes+=("| $name | $opt | $code | $ro | $((rec + data + bss)) | ${stack:-?} |")
    # Pair the marks (before, after) with the decode lines, in order: one row
    # per photo with its four scales.
    if ! awk -v tgt="$name" -v opt="$opt" '
      FNR == NR { if ($1 == "mark") m[n++] = $2; next }
      $1 == "decode" { k = d++; if (2 * k + 1 >= n || ($4 != "ok" && $4 != "refused")) { bad = 1; next }
        if (!($2 in row)) { order[p++] = $2; row[$2] = "| " tgt " | " opt " | " $2 }
        row[$2] = row[$2] ($4 == "refused" ? " | refused" : sprintf(" | %.2f", (m[2 * k + 1] - m[2 * k]) / 1e6)) }
      END { for (i = 0; i < p; i++) print row[order[i]] " |"; exit bad || d == 0 }' \
        "$d/counts.txt" "$d/run.txt" > "$d/rows.txt" || [ "$rc" != 0 ]; then
      echo "$name $opt: run FAILED (exit $rc; see $d/run.txt)"; status=1
    fi
    mapfile -t -O "${#rows[@]}" rows < "$d/rows.txt"
    # The clips: the mark pairs after the photos' ones, one per "frame" line.
    awk -v tgt="$name" -v opt="$opt" '
      FNR == NR { if ($1 == "mark") m[n++] = $2; next }
      $1 == "decode" { k++ }
      $1 == "frame" { i = 2 * k++; c = m[i + 1] - m[i]
        if (!($2 in seen)) { seen[$2] = 1; order[p++] = $2 }
        if ($5 == "refused") refused[$2] = 1
        if ($4 == "setup" && $5 == "ok") { setup[$2] += c }
        if ($4 == "decode" && $5 == "ok") { dec[$2] += c; f[$2]++; if (c > worst[$2]) worst[$2] = c
          split($6, wh, "x"); px[$2] = wh[1] * wh[2] } }
      END { for (j = 0; j < p; j++) { x = order[j]
        if (refused[x] || !f[x]) { print "| " tgt " | " opt " | " x " | refused | | | | |"; continue }
        printf "| %s | %s | %s | %d | %.3f | %.3f | %.1f | %.2f %% |\n", tgt, opt, x, f[x],
          (setup[x] + dec[x]) / f[x] / 1e6, worst[x] / 1e6, dec[x] / f[x] / px[x], 100 * setup[x] / dec[x] } }' \
      "$d/counts.txt" "$d/run.txt" > "$d/clips.txt"
    mapfile -t -O "${#clips[@]}" clips < "$d/clips.txt"
  done
done

echo
echo "Instructions per decode, millions (photo from flash, open to close, RGB565 strips to a discarding callback):"
echo
echo "| target | build | photo | 1/1 | 1/2 | 1/4 | 1/8 |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
# TJpgDec R0.03 measured the same way, fastest configuration (JD_FASTDECODE 2,
# JD_TBLCLIP 1): quoted figures, nothing here builds it. target build photo,
# then M instructions at 1/1 1/2 1/4 1/8 (- where not measured).
reference="cortex-m4f -O2 photo640 35.49 38.49 35.62 10.05
cortex-m4f -O2 photo640_444 42.93 - - -
cortex-m4f -O2 photo1920 237.16 - - -
cortex-m0plus -O2 photo640 50.79 - - -
cortex-m0plus -O2 photo640_444 61.01 - - -
rv32imc -Os photo640 42.83 - - -
rv32imc -Os photo640_444 57.89 - - -
rv32imc -O2 photo640 46.89 - - -
rv32imc -O2 photo640_444 61.39 - - -
lx106 -O2 photo640 40.02 - - -"
echo
echo "Against TJpgDec R0.03's fastest configuration (its counts quoted, measured the same way), ours / its:"
echo
echo "| target | build | photo | 1/1 | 1/2 | 1/4 | 1/8 |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}" | awk -v ref="$reference" '
  BEGIN { n = split(ref, lines, "\n"); for (i = 1; i <= n; i++) { split(lines[i], f, " ")
    k = f[1] " " f[2] " " f[3]; order[i] = k; for (j = 1; j <= 4; j++) r[k, j] = f[3 + j] } }
  { split($0, c, "|"); k = c[2] " " c[3] " " c[4]; gsub(/  +/, " ", k); gsub(/^ | $/, "", k)
    for (j = 1; j <= 4; j++) { v = c[4 + j]; gsub(/ /, "", v); ours[k, j] = v } have[k] = 1 }
  END { for (i = 1; i <= n; i++) { k = order[i]; if (!(k in have)) continue
      split(k, t, " "); line = "| " t[1] " | " t[2] " | " t[3]
      for (j = 1; j <= 4; j++) line = line " | " (r[k, j] == "-" ? "–" : sprintf("%.2f×", ours[k, j] / r[k, j]))
      print line " |" } }'
if [ "${#clips[@]}" -gt 0 ]; then
  echo
  echo "Motion JPEG clips, 320 x 240 (8 frames from flash through one open, RGB565 big-endian strips,"
  echo "double-buffered): mean instructions per frame with its set-up (nextFrame), millions; the slowest"
  echo "frame's decode; decode instructions per pixel; set-up as a share of the decode:"
  echo
  echo "| target | build | clip | frames | per frame | slowest decode | per pixel | set-up |"
  echo "|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${clips[@]}"
fi
echo
echo "Library (src/VELDRIX.cpp) in bytes: flash as code and constants; RAM as sizeof(JPEGIMAGE) plus the"
echo "library's own data; stack as measured over all decodes, draw callback included:"
echo
echo "| target | build | flash: code | flash: constants | RAM | stack |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${sizes[@]}"
echo
[ "$status" = 0 ] && echo "MCU benchmark: OK" || echo "MCU benchmark: FAILED"
exit "$status"
