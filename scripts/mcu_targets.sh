# The microcontroller targets of scripts/mcu_size.sh and scripts/mcu_bench.sh
# (sourced by both): one row per target,
#   name | name in tables | compiler prefix | compiler flags | board | start-up
# board: the qemu command line before -kernel that runs the target's firmware.
# start-up: how a firmware is linked and how it reports:
#   arm      mcu/qemu/startup.c and mps2.ld, newlib with semihosting (rdimon);
#   picolibc picolibc's semihosting start-up, on the riscv32 virt board
#            (16 MB "flash" from 0x80000000, then 16 MB of RAM);
#   xtensa   mcu/xtensa: reset code where the sim machine starts, simcall for
#            output and exit, the divisions the lx106 libgcc lacks.
# qemu's only Cortex-M0 board has 16 KB of RAM, less than the record, so the
# M0+ build (ARMv6-M code) runs on the Cortex-M3 board mps2-an385: the M3
# executes ARMv6-M code as it is (mcu_bench.sh checks the firmware holds no
# other instruction), so its counts are the M0+ code's.
mcu_targets=(
  "cortex-m0plus|Cortex-M0+|arm-none-eabi-|-mcpu=cortex-m0plus -mthumb -mfloat-abi=soft|qemu-system-arm -M mps2-an385|arm"
  "cortex-m4f|Cortex-M4F|arm-none-eabi-|-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard|qemu-system-arm -M mps2-an386|arm"
  "cortex-m7|Cortex-M7|arm-none-eabi-|-mcpu=cortex-m7 -mthumb -mfpu=fpv5-d16 -mfloat-abi=hard|qemu-system-arm -M mps2-an500|arm"
  "rv32imc|RV32IMC|riscv64-unknown-elf-|-march=rv32imc -mabi=ilp32 --specs=picolibc.specs|qemu-system-riscv32 -M virt -bios none|picolibc"
  "lx106|Xtensa lx106|xtensa-lx106-elf-|-mlongcalls -mtext-section-literals --specs=/usr/lib/xtensa-lx106-elf/picolibc.specs|qemu-system-xtensa -M sim -cpu lx106|xtensa"
)
mcu_target_names=$(for t in "${mcu_targets[@]}"; do echo "${t%%|*}"; done | tr '\n' ' ')

# mcu_target NAME: sets mcu_pretty, mcu_pre, mcu_flags, mcu_board, mcu_startup; 1 for an unknown name.
mcu_target() {
  local t n
  for t in "${mcu_targets[@]}"; do
    IFS='|' read -r n mcu_pretty mcu_pre mcu_flags mcu_board mcu_startup <<< "$t"
    [ "$n" = "$1" ] && return 0
  done
  return 1
}

# mcu_link NAME DIR OUT OBJECT...: links a firmware in DIR (objects relative
# to it) with the start-up of target NAME, building the start-up there.
mcu_link() {
  local name=$1 dir=$2 out=$3 root
  shift 3
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  mcu_target "$name" || return 1
  # shellcheck disable=SC2086
  (cd "$dir" && case $mcu_startup in
    arm)
      "${mcu_pre}gcc" $mcu_flags -Os -Wall -Wextra -Werror -c "$root/mcu/qemu/startup.c" -o startup.o &&
      "${mcu_pre}gcc" $mcu_flags --specs=rdimon.specs -T "$root/mcu/qemu/mps2.ld" -Wl,--gc-sections \
        startup.o "$@" -o "$out" ;;
    picolibc)
      "${mcu_pre}gcc" $mcu_flags --oslib=semihost --crt0=semihost -Wl,--gc-sections \
        -Wl,--defsym=__flash=0x80000000 -Wl,--defsym=__flash_size=0x1000000 \
        -Wl,--defsym=__ram=0x81000000 -Wl,--defsym=__ram_size=0x1000000 "$@" -o "$out" ;;
    xtensa)
      "${mcu_pre}gcc" $mcu_flags -O2 -Wall -Wextra -Werror -c "$root/mcu/xtensa/sim.c" -o sim.o &&
      "${mcu_pre}gcc" $mcu_flags -c "$root/mcu/xtensa/reset.S" -o reset.o &&
      "${mcu_pre}gcc" $mcu_flags -nostartfiles -T "$root/mcu/xtensa/sim.ld" -Wl,--gc-sections \
        reset.o sim.o "$@" -o "$out" ;;
    *) return 1 ;;
  esac)
}

# mcu_run NAME FIRMWARE [QEMU-OPTION...]: runs a firmware on target NAME's
# board, its output on stdout (carriage returns dropped); the exit status is
# the firmware's (124 after 600 s).
mcu_run() {
  local name=$1 fw=$2 rc
  shift 2
  mcu_target "$name" || return 1
  # shellcheck disable=SC2086
  timeout 600 $mcu_board -nographic -monitor none -serial none -semihosting-config enable=on,target=native \
    "$@" -kernel "$fw" < /dev/null 2>&1 |
    tr -d '\r'
  rc=${PIPESTATUS[0]}
  return "$rc"
}
