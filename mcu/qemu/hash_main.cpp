// The draw-callback and thumbnail cases of tests/cross/golden_main.cpp for a
// bare-metal target (no C++ library): every image of tests/cross/images.h at
// the four scales in pixel types 0..6, hashed the same way, printed as
// "name hash". scripts/mcu_size.sh runs it on every microcontroller target
// under qemu and compares the lines with tests/cross/golden.txt. It builds
// for the host too.
//
// Built with features left out (veldrix_config.h), a case whose decode is
// refused for a left-out feature prints "name left-out" instead of its hash,
// and without the EXIF reader the EXIF images are skipped (their header facts
// differ); scripts/config_test.sh checks what such builds print.
#include "VELDRIX.h"
#include "veldrix_config.h"
#include "images.h"
#include "../../tests/support/strips.h"

#include <stdio.h>
#include <string.h>

static strips::Hash g_hash;

static int Draw(JPEGDRAW *d) {
    g_hash.strip(d);
    return 1;
}

#if (defined(__arm__) || defined(__riscv) || defined(__XTENSA__)) && !defined(__linux__)
// Bare metal: measure the stack a decode really uses, callbacks included, by
// painting the free stack below the caller before each decode and finding
// the deepest word overwritten after it.
#define STACK_PROBE 1
static const size_t kPaint = 16384;
static const uint32_t kPattern = 0xA5C35A3Cu;
static inline uintptr_t StackPointer() {
    uintptr_t sp;
#if defined(__XTENSA__)
    __asm__ volatile("mov %0, a1" : "=r"(sp));
#elif defined(__riscv)
    __asm__ volatile("mv %0, sp" : "=r"(sp));
#else
    __asm__ volatile("mov %0, sp" : "=r"(sp));
#endif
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
        const int bExif = strncmp(kCrossImages[i].name, "exif", 4) == 0;
        if (bExif && !VELDRIX_WITH_EXIF) continue;
        const int modes = bExif ? 2 : 1;
        for (int m = 0; m < modes; m++) {
            for (int s = 0; s < 4; s++) {
                for (int t = 0; t < strips::kPixelTypeCount; t++) {
                    g_hash = strips::Hash();
                    if (!g_dec.openFLASH(kCrossImages[i].data, int(kCrossImages[i].size), Draw)) {
                        failed++;
                        continue;
                    }
                    g_hash.i32(g_dec.getWidth());
                    g_hash.i32(g_dec.getHeight());
                    g_hash.i32(g_dec.getSubSample());
                    g_hash.i32(g_dec.getBpp());
                    g_hash.i32(g_dec.getJPEGType());
                    g_hash.i32(g_dec.getOrientation());
                    g_hash.i32(g_dec.hasThumb());
                    g_hash.i32(g_dec.getThumbWidth());
                    g_hash.i32(g_dec.getThumbHeight());
                    g_dec.setPixelType(t);
                    memset(g_dither, 0x5A, sizeof g_dither);
                    const int opts = scales[s] | (m ? JPEG_OPT_EXIF_THUMB : 0);
#ifdef STACK_PROBE
                    const uintptr_t top = StackPointer();
                    Paint(top);
#endif
                    int ok = strips::kPixelTypes[t].dithered ? g_dec.decodeDither(0, 0, g_dither, opts)
                                                             : g_dec.decode(0, 0, opts);
#ifdef STACK_PROBE
                    const size_t used = Used(top);
                    if (used > maxStack) maxStack = used;
#endif
                    int err = g_dec.getLastError(), reason = g_dec.getLastReason();
                    g_dec.close();
                    if (m) {  // the size decoded; the record describes the photo again
                        g_hash.i32(g_dec.getThumbWidth());
                        g_hash.i32(g_dec.getThumbHeight());
                    }
                    g_hash.i32(ok);
                    g_hash.i32(err);
                    count++;
                    if (!ok && err == JPEG_ERR_UNSUPPORTED && reason == JPEG_REASON_LEFT_OUT) {
                        printf("%s/s%d/t%d/%s left-out\n", kCrossImages[i].name, scales[s] ? scales[s] : 1, t,
                               m ? "thumb" : "draw");
                        continue;
                    }
                    if (ok != 1 || err != 0) failed++;
                    printf("%s/s%d/t%d/%s %08lx%08lx\n", kCrossImages[i].name, scales[s] ? scales[s] : 1, t,
                           m ? "thumb" : "draw", (unsigned long)(g_hash.h >> 32),
                           (unsigned long)(g_hash.h & 0xffffffffu));
                }
            }
        }
    }
    // The progressive images decoded in full through a workspace, in one pass
    // and in band passes (the least workspace): no golden rows, but their
    // stack counts too.
    for (int i = 0; i < n && VELDRIX_WITH_WORKSPACE; i++) {
        if (strncmp(kCrossImages[i].name, "prog", 4) != 0) continue;
        if (!g_dec.openFLASH(kCrossImages[i].data, int(kCrossImages[i].size), Draw)) {
            failed++;
            continue;
        }
        g_dec.setPixelType(JPEG_PIXEL_RGB565_LE);
        int32_t least = 0;
        const int32_t one = g_dec.getWorkspaceSize(0, &least);
        for (int pass = 0; pass < 2; pass++) {
            JPEGDECODEPARAMS p;
            memset(&p, 0, sizeof p);
            p.pWorkspace = g_dither;
            p.iWorkspaceSize = pass ? least : one;
#ifdef STACK_PROBE
            const uintptr_t top = StackPointer();
            Paint(top);
#endif
            const int ok = one > 0 && one <= (int32_t)sizeof g_dither && g_dec.decodeEx(&p);
#ifdef STACK_PROBE
            const size_t used = Used(top);
            if (used > maxStack) maxStack = used;
#endif
            if (!ok) {  // counted as a failure of the cases, which scripts compare with their lines
                failed++;
                printf("%s through a workspace of %ld bytes: FAILED\n", kCrossImages[i].name, (long)p.iWorkspaceSize);
            }
        }
        g_dec.close();
    }
    // Every image into a framebuffer at every scale in the undithered pixel
    // types, upright and turned (the turned MCUs are staged and copied), the
    // progressive ones through a workspace: no golden rows, but their stack
    // counts too.
    static uint8_t fb[640 * 480 * 4];
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < 4 * strips::kPixelTypeCount * 2; k++) {
            const int s = k / (2 * strips::kPixelTypeCount), t = k / 2 % strips::kPixelTypeCount, turned = k % 2;
            if (strips::kPixelTypes[t].dithered) continue;
            if (!g_dec.openFLASH(kCrossImages[i].data, int(kCrossImages[i].size), Draw)) {
                failed++;
                continue;
            }
            g_dec.setPixelType(t);
            JPEGDECODEPARAMS p;
            memset(&p, 0, sizeof p);
            p.iOptions = scales[s];
            p.pFramebuffer = fb;
            p.iFramebufferSize = (int32_t)sizeof fb;
            p.iOrientation = turned ? JPEG_ORIENT_ROTATE_90 : JPEG_ORIENT_NONE;
            if (VELDRIX_WITH_WORKSPACE && strncmp(kCrossImages[i].name, "prog", 4) == 0) {
                p.pWorkspace = g_dither;
                p.iWorkspaceSize = g_dec.getWorkspaceSize(p.iOptions, NULL);
            }
#ifdef STACK_PROBE
            const uintptr_t top = StackPointer();
            Paint(top);
#endif
            const int ok = p.iWorkspaceSize <= (int32_t)sizeof g_dither && g_dec.decodeEx(&p);
#ifdef STACK_PROBE
            const size_t used = Used(top);
            if (used > maxStack) maxStack = used;
#endif
            const int err = g_dec.getLastError(), reason = g_dec.getLastReason();
            g_dec.close();
            if (!ok && !(err == JPEG_ERR_UNSUPPORTED && reason == JPEG_REASON_LEFT_OUT)) {
                failed++;
                printf("%s/s%d/t%d into a framebuffer%s: FAILED\n", kCrossImages[i].name, scales[s] ? scales[s] : 1, t,
                       turned ? ", turned" : "");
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
