// The draw-callback and thumbnail cases of tests/cross/golden_main.cpp for a
// bare-metal target (no C++ library): every image of tests/cross/images.h at
// the four scales in pixel types 0..6, hashed the same way, printed as
// "name hash". scripts/mcu_size.sh runs it on Cortex-M4 and M7 under qemu and
// compares the lines with tests/cross/golden.txt. It builds for the host too.
#include "VELDRIX.h"
#include "images.h"

#include <stdio.h>
#include <string.h>

static uint64_t g_hash;

static void HashBytes(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        g_hash ^= p[i];
        g_hash *= 0x100000001b3ULL;
    }
}

static void HashInt(int32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    HashBytes(b, 4);
}

static int Draw(JPEGDRAW *d) {
    HashInt(d->x); HashInt(d->y);
    HashInt(d->iWidth); HashInt(d->iHeight);
    HashInt(d->iWidthUsed); HashInt(d->iBpp);
    if (d->iWidth <= 0 || d->iHeight <= 0 || d->iWidthUsed <= 0 || d->iWidthUsed > d->iWidth ||
        d->pPixels == 0)
        return 1;
    const uint8_t *base = reinterpret_cast<const uint8_t *>(d->pPixels);
    if (d->iBpp >= 8) {
        const int bpp = d->iBpp / 8;
        for (int y = 0; y < d->iHeight; y++)
            HashBytes(base + size_t(y) * d->iWidth * bpp, size_t(d->iWidthUsed) * bpp);
    } else {
        const int bits = d->iBpp, ppb = 8 / bits;
        const int rowBytes = (d->iWidth + ppb - 1) / ppb;
        int n = (d->iWidth / ppb) * ppb;
        if (n > d->iWidthUsed) n = d->iWidthUsed;
        for (int y = 0; y < d->iHeight; y++) {
            const uint8_t *p = base + size_t(y) * rowBytes;
            for (int x = 0; x < n; x++) {
                uint8_t v = uint8_t((p[x / ppb] >> (8 - bits * (x % ppb + 1))) & ((1 << bits) - 1));
                HashBytes(&v, 1);
            }
        }
    }
    return 1;
}

#if defined(__arm__) && !defined(__linux__)
// Bare metal: measure the stack a decode really uses, callbacks included, by
// painting the free stack below the caller before each decode and finding
// the deepest word overwritten after it.
#define STACK_PROBE 1
static const size_t kPaint = 16384;
static const uint32_t kPattern = 0xA5C35A3Cu;
static inline uintptr_t StackPointer() {
    uintptr_t sp;
    __asm__ volatile("mov %0, sp" : "=r"(sp));
    return sp;
}
__attribute__((noinline)) static void Paint(uintptr_t top) {
    // Stop well below this function's own frame.
    for (volatile uint32_t *p = (volatile uint32_t *)((top - kPaint) & ~uintptr_t(3));
         (uintptr_t)p < StackPointer() - 64; p++)
        *p = kPattern;
}
static size_t Used(uintptr_t top) {
    const volatile uint32_t *p = (const volatile uint32_t *)((top - kPaint) & ~uintptr_t(3));
    while ((uintptr_t)p < top && *p == kPattern) p++;
    return top - (uintptr_t)p;
}
#endif

static VELDRIX g_dec;
static uint8_t g_dither[65536];

int main() {
    int failed = 0, count = 0;
    size_t maxStack = 0;
    const int n = int(sizeof kCrossImages / sizeof kCrossImages[0]);
    const int scales[] = {0, 2, 4, 8};
    for (int i = 0; i < n; i++) {
        // The EXIF images also decode their thumbnail ("thumb" cases).
        const int modes = strncmp(kCrossImages[i].name, "exif", 4) == 0 ? 2 : 1;
        for (int m = 0; m < modes; m++) {
            for (int s = 0; s < 4; s++) {
                for (int t = 0; t <= 6; t++) {
                    g_hash = 0xcbf29ce484222325ULL;
                    if (!g_dec.openFLASH(kCrossImages[i].data, int(kCrossImages[i].size), Draw)) {
                        failed++;
                        continue;
                    }
                    HashInt(g_dec.getWidth()); HashInt(g_dec.getHeight());
                    HashInt(g_dec.getSubSample()); HashInt(g_dec.getBpp()); HashInt(g_dec.getJPEGType());
                    HashInt(g_dec.getOrientation()); HashInt(g_dec.hasThumb());
                    HashInt(g_dec.getThumbWidth()); HashInt(g_dec.getThumbHeight());
                    g_dec.setPixelType(t);
                    memset(g_dither, 0x5A, sizeof g_dither);
                    const int opts = scales[s] | (m ? JPEG_OPT_EXIF_THUMB : 0);
#ifdef STACK_PROBE
                    const uintptr_t top = StackPointer();
                    Paint(top);
#endif
                    int ok = t >= 4 ? g_dec.decodeDither(0, 0, g_dither, opts) : g_dec.decode(0, 0, opts);
#ifdef STACK_PROBE
                    const size_t used = Used(top);
                    if (used > maxStack) maxStack = used;
#endif
                    int err = g_dec.getLastError();
                    g_dec.close();
                    if (m) {
                        HashInt(g_dec.getWidth());
                        HashInt(g_dec.getHeight());
                    }
                    HashInt(ok);
                    HashInt(err);
                    if (ok != 1 || err != 0) failed++;
                    printf("%s/s%d/t%d/%s %08lx%08lx\n", kCrossImages[i].name, scales[s] ? scales[s] : 1, t,
                           m ? "thumb" : "draw", (unsigned long)(g_hash >> 32),
                           (unsigned long)(g_hash & 0xffffffffu));
                    count++;
                }
            }
        }
    }
#ifdef STACK_PROBE
    printf("stack used by a decode, draw callback included: %u bytes\n", (unsigned)maxStack);
#else
    (void)maxStack;
#endif
    printf("%d passed, %d failed\n", count - failed, failed);
    return failed ? 1 : 0;
}
