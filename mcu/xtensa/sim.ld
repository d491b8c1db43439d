/* Xtensa lx106 on qemu's sim machine: the reset code first in sysrom0, where
   the core starts, then code and constants; data, bss and stack in sysram0.
   qemu loads the ELF as it is, so .data needs no copy. Literals go before
   the code: l32r loads only from lower addresses. */
MEMORY
{
  rom (rx)    : ORIGIN = 0x50000000, LENGTH = 64M
  ram (rwx)   : ORIGIN = 0x60000000, LENGTH = 16M
}
ENTRY(vx_reset)
SECTIONS
{
  .text : { KEEP(*(.reset_vector)) *(.literal .literal.*) *(.text .text.*) } > rom
  .rodata : {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .; KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array)) __init_array_end = .;
  } > rom
  .data : { *(.data .data.*) *(.sdata .sdata.*) . = ALIGN(4); } > ram
  .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON) . = ALIGN(8); __bss_end = .; } > ram
  __stack = ORIGIN(ram) + LENGTH(ram);
}
