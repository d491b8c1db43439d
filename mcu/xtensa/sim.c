/* C start and library hooks for Xtensa lx106 on qemu's sim machine: output
   and exit through the simulator call (simcall: a2 the call, a3.. its
   arguments), and the integer divisions and the 64-bit multiply Debian's
   lx106 libgcc lacks. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { SIM_EXIT = 1, SIM_WRITE = 4 };

static int simcall(int call, int a, int b, int c) {
    register int a2 __asm__("a2") = call;
    register int a3 __asm__("a3") = a;
    register int a4 __asm__("a4") = b;
    register int a5 __asm__("a5") = c;
    __asm__ volatile("simcall" : "+r"(a2), "+r"(a3) : "r"(a4), "r"(a5) : "memory");
    return a2;
}

void _exit(int status) {
    simcall(SIM_EXIT, status, 0, 0);
    for (;;) {}
}

static int sim_putc(char c, FILE *f) {
    (void)f;
    simcall(SIM_WRITE, 1, (int)(intptr_t)&c, 1);
    return (unsigned char)c;
}
static FILE sim_stdout = FDEV_SETUP_STREAM(sim_putc, NULL, NULL, _FDEV_SETUP_WRITE);
FILE *const stdout = &sim_stdout;
FILE *const stderr = &sim_stdout;

extern char __bss_start[], __bss_end[];
extern void (*__init_array_start[])(void), (*__init_array_end[])(void);
int main(void);

void vx_start(void) {
    memset(__bss_start, 0, (size_t)(__bss_end - __bss_start));
    for (void (**f)(void) = __init_array_start; f < __init_array_end; f++) (*f)();
    _exit(main());
}

/* Shift-and-subtract division. */
static uint64_t udivmod64(uint64_t n, uint64_t d, uint64_t *rem) {
    uint64_t q = 0, r = 0;
    for (int i = 63; i >= 0; i--) {
        r = (r << 1) | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= 1ull << i;
        }
    }
    *rem = r;
    return q;
}
static uint32_t udivmod32(uint32_t n, uint32_t d, uint32_t *rem) {
    uint32_t q = 0, r = 0;
    for (int i = 31; i >= 0; i--) {
        r = (r << 1) | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= 1u << i;
        }
    }
    *rem = r;
    return q;
}
uint32_t __udivsi3(uint32_t n, uint32_t d) {
    uint32_t r;
    return udivmod32(n, d, &r);
}
uint32_t __umodsi3(uint32_t n, uint32_t d) {
    uint32_t r;
    udivmod32(n, d, &r);
    return r;
}
int32_t __divsi3(int32_t n, int32_t d) {
    uint32_t r, q = udivmod32(n < 0 ? 0u - (uint32_t)n : (uint32_t)n, d < 0 ? 0u - (uint32_t)d : (uint32_t)d, &r);
    return (n < 0) != (d < 0) ? (int32_t)(0u - q) : (int32_t)q;
}
uint64_t __udivdi3(uint64_t n, uint64_t d) {
    uint64_t r;
    return udivmod64(n, d, &r);
}
uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t r;
    udivmod64(n, d, &r);
    return r;
}
int64_t __divdi3(int64_t n, int64_t d) {
    uint64_t r, q = udivmod64(n < 0 ? 0ull - (uint64_t)n : (uint64_t)n, d < 0 ? 0ull - (uint64_t)d : (uint64_t)d, &r);
    return (n < 0) != (d < 0) ? (int64_t)(0ull - q) : (int64_t)q;
}
uint64_t __muldi3(uint64_t a, uint64_t b) {
    const uint32_t al = (uint32_t)a, ah = (uint32_t)(a >> 32), bl = (uint32_t)b, bh = (uint32_t)(b >> 32);
    uint64_t lo = 0;
    for (int i = 0; i < 32; i++)  /* al * bl without a 64-bit multiply */
        if ((bl >> i) & 1) lo += (uint64_t)al << i;
    return lo + ((uint64_t)(al * bh + ah * bl) << 32);
}
