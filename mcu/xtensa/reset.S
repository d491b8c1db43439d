/* Xtensa lx106 on qemu's sim machine, which has no boot ROM and starts at
   the first word of sysrom0: the reset code there sets the stack pointer and
   calls the C start (call0 ABI). Its literals sit after a jump, before their
   use, as l32r needs. */
    .section .reset_vector, "ax"
    .global vx_reset
    .align 4
vx_reset:
    j 1f
    .align 4
    .literal_position
1:  movi a1, __stack
    movi a0, vx_start
    callx0 a0
2:  j 2b
