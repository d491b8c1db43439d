#!/usr/bin/env bash
# Per-function instruction profile of one MCU benchmark decode: builds the
# benchmark firmware for one target and optimisation level (through
# scripts/mcu_bench.sh), runs it under qemu with the counting plugin's profile
# window on the chosen decode and prints the functions by instructions spent.
#
# Usage: scripts/mcu_profile.sh [TARGET [OPT [PHOTO [SCALE]]]]
#   defaults: cortex-m4f -O2 photo640 1   (SCALE: 1, 2, 4 or 8)
#   PHOTO: photo640, photo640_444 or photo1920
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-cortex-m4f} opt=${2:--O2} photo=${3:-photo640} scale=${4:-1}
bdir=${MCU_BENCH_DIR:-$root/build-mcubench}
case "$photo" in photo640) p=0 ;; photo640_444) p=1 ;; photo1920) p=2 ;; *) echo "unknown photo $photo"; exit 1 ;; esac
case "$scale" in 1) s=0 ;; 2) s=1 ;; 4) s=2 ;; 8) s=3 ;; *) echo "unknown scale $scale"; exit 1 ;; esac
MCU_BENCH_TARGETS=$target MCU_BENCH_OPTS=$opt MCU_BENCH_DIR=$bdir bash "$root/scripts/mcu_bench.sh" > /dev/null ||
  { echo "benchmark build or run FAILED"; exit 1; }
d="$bdir/$target$opt"
# shellcheck source=scripts/mcu_targets.sh
. "$root/scripts/mcu_targets.sh"
mcu_target "$target" || { echo "unknown target $target"; exit 1; }
pre=$mcu_pre
mark=$("${pre}nm" "$d/bench.elf" | awk '$3 == "bench_mark" { print $1 }')
mark=$(printf '0x%x' $((16#$mark & ~1)))
mcu_run "$target" "$d/bench.elf" -plugin "$bdir/libcount.so,mark=$mark,profile=$((2 * (4 * p + s)))" -d plugin \
  -D "$d/profile.txt" > /dev/null
"${pre}nm" -n --defined-only "$d/bench.elf" | awk '$2 ~ /^[tTwW]$/' | "${pre}c++filt" > "$d/symbols.txt"
echo "$target $opt $photo 1/$scale: instructions per function"
awk 'function hex(s,  i, v) { v = 0; s = tolower(s); sub(/^0x/, "", s)
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v }
  FNR == NR { a[n] = hex($1); a[n] = a[n] - a[n] % 2; $1 = ""; $2 = ""; name[n++] = substr($0, 3); next }
  $1 == "block" { v = hex($2); lo = 0; hi = n - 1
    while (lo < hi) { mid = int((lo + hi + 1) / 2); if (a[mid] <= v) lo = mid; else hi = mid - 1 }
    f[name[lo]] += $3; total += $3 }
  END { for (k in f) printf "%12d %6.2f%%  %s\n", f[k], 100 * f[k] / total, k
        printf "%12d 100.00%%  total\n", total }' "$d/symbols.txt" "$d/profile.txt" | sort -rn | head -n "${PROFILE_LINES:-30}"
