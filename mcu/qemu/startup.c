/* Minimal Cortex-M start for qemu: a vector table, the FPU switched on, then
   the C library's start-up (semihosting). A fault ends the run through
   semihosting, so a crash fails the test instead of hanging it. */
#include <stdint.h>

extern void _start(void);
extern uint32_t __stack_top;

static void semihost_exit_error(void) {
    /* SYS_EXIT with ADP_Stopped_RunTimeErrorUnknown */
    register uint32_t r0 __asm__("r0") = 0x18;
    register uint32_t r1 __asm__("r1") = 0x20024;
    __asm__ volatile("bkpt 0xab" : : "r"(r0), "r"(r1) : "memory");
    for (;;) {}
}

void Reset_Handler(void) {
#if defined(__ARM_FP)
    *(volatile uint32_t *)0xE000ED88 |= 0xFu << 20; /* CPACR: CP10, CP11 full access */
    __asm__ volatile("dsb\n\tisb");
#endif
    _start();
    semihost_exit_error();
}

static void Fault_Handler(void) { semihost_exit_error(); }

__attribute__((section(".vectors"), used))
static void (*const vectors[16])(void) = {
    (void (*)(void))&__stack_top, Reset_Handler, Fault_Handler, Fault_Handler,
    Fault_Handler, Fault_Handler, Fault_Handler, 0, 0, 0, 0,
    Fault_Handler, Fault_Handler, 0, Fault_Handler, Fault_Handler,
};
