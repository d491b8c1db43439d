// MCU benchmark firmware: decodes each benchmark photo from flash at every
// scale to RGB565 strips that a draw callback discards. bench_mark() runs
// right before the open and right after the close of each decode; the
// counting plugin (count_plugin.c) prints its running instruction total at
// each call, so a decode costs the difference of its two marks. Between the
// marks only the library runs (the callback returns at once), and output
// through semihosting happens outside them. Also measures the stack a
// decode uses by painting the free stack below the caller.
// Then it plays each motion JPEG clip through one open, RGB565 big-endian
// strips, double-buffered as for a display's DMA: per frame one pair of
// marks around its set-up (the open, then nextFrame) and one around its
// decode.
// scripts/mcu_bench.sh builds it for each target and reads the lines it
// prints: "decode NAME SCALE ok|FAILED WIDTHxHEIGHT", "frame CLIP K setup|
// decode|end ok|FAILED|refused WIDTHxHEIGHT" (one per pair of marks) and
// "stack BYTES".
// Each photo is decoded by default and again with JPEG_OPT_SMOOTH (NAME
// with "+smooth"), where the build has it.
#include "VELDRIX.h"

#include <stdio.h>

#ifndef BENCH_QUICK
#define BENCH_QUICK 0  // 1: only photo640, for a quick build-and-run check
#endif

extern "C" {
extern const uint8_t bench_photo640[], bench_photo640_end[];
extern const uint8_t bench_photo640_444[], bench_photo640_444_end[];
extern const uint8_t bench_photo1920[], bench_photo1920_end[];
extern const uint8_t bench_clip420[], bench_clip420_end[];
extern const uint8_t bench_clip422[], bench_clip422_end[];

// The counting plugin watches this function's first instruction.
__attribute__((noinline, used)) void bench_mark(void) { __asm__ volatile("" ::: "memory"); }
}

static int Discard(JPEGDRAW *) { return 1; }

static const size_t kPaint = 16384;
static const uint32_t kPattern = 0xA5C35A3Cu;

// Paints the stack from kPaint bytes below top up to a little below this
// function's own frame.
__attribute__((noinline)) static void Paint(uintptr_t top) {
    volatile uint32_t here = 0;
    const uintptr_t limit = reinterpret_cast<uintptr_t>(&here) - 64;
    for (volatile uint32_t *p = reinterpret_cast<volatile uint32_t *>((top - kPaint) & ~uintptr_t(3));
         reinterpret_cast<uintptr_t>(p) < limit; p++)
        *p = kPattern;
}

static size_t Used(uintptr_t top) {
    const volatile uint32_t *p = reinterpret_cast<const volatile uint32_t *>((top - kPaint) & ~uintptr_t(3));
    while (reinterpret_cast<uintptr_t>(p) < top && *p == kPattern) p++;
    return top - reinterpret_cast<uintptr_t>(p);
}

static VELDRIX g_dec;

// A frame refused for its kind (a layout this build does not decode) is
// reported as refused, not as a failure.
static const char *Verdict(int ok) {
    if (ok) return "ok";
    return g_dec.getLastError() == JPEG_ERR_UNSUPPORTED ? "refused" : "FAILED";
}

static int PlayClip(const char *name, const uint8_t *begin, const uint8_t *end) {
    int failed = 0;
    bench_mark();
    int ok = g_dec.openFLASH(begin, int(end - begin), Discard);
    bench_mark();
    g_dec.setPixelType(JPEG_PIXEL_RGB565_BE);
    for (int k = 0;; k++) {
        printf("frame %s %d setup %s %dx%d\n", name, k, Verdict(ok), g_dec.getWidth(), g_dec.getHeight());
        const int bDecode = ok;
        bench_mark();
        if (bDecode) ok = g_dec.decode(0, 0, JPEG_OPT_DOUBLE_BUFFER);
        bench_mark();
        printf("frame %s %d decode %s %dx%d\n", name, k, bDecode ? Verdict(ok) : "refused", g_dec.getWidth(),
               g_dec.getHeight());
        if (bDecode && !ok) failed++;
        bench_mark();
        ok = g_dec.nextFrame();
        bench_mark();
        if (!ok && g_dec.getLastReason() == JPEG_REASON_NO_MORE_FRAMES) {
            printf("frame %s %d end ok 0x0\n", name, k + 1);
            break;
        }
        if (!ok && g_dec.getLastError() == JPEG_ERR_UNSUPPORTED) {  // frames left out of this build
            printf("frame %s %d setup refused 0x0\n", name, k + 1);
            break;
        }
    }
    g_dec.close();
    return failed;
}

int main() {
    struct Photo {
        const char *name;
        const uint8_t *begin, *end;
    };
    const Photo photos[] = {
        {"photo640", bench_photo640, bench_photo640_end},
#if !BENCH_QUICK
        {"photo640_444", bench_photo640_444, bench_photo640_444_end},
        {"photo1920", bench_photo1920, bench_photo1920_end},
#endif
    };
    const int scales[] = {1, 2, 4, 8};
    const int options[] = {0, JPEG_OPT_SCALE_HALF, JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_EIGHTH};
    size_t maxStack = 0;
    int failed = 0;
#ifdef JPEG_OPT_SMOOTH
    const int passes = 2;
#else
    const int passes = 1;
#endif
    for (int pass = 0; pass < passes; pass++)
    for (const Photo &ph : photos) {
        for (int s = 0; s < 4; s++) {
            volatile uint32_t anchor = 0;
            const uintptr_t top = reinterpret_cast<uintptr_t>(&anchor);
            Paint(top);
            bench_mark();
            int ok = g_dec.openFLASH(ph.begin, int(ph.end - ph.begin), Discard);
            if (ok) {
                g_dec.setPixelType(JPEG_PIXEL_RGB565_LE);
#ifdef JPEG_OPT_SMOOTH
                ok = g_dec.decode(0, 0, options[s] | (pass ? JPEG_OPT_SMOOTH : 0));
#else
                ok = g_dec.decode(0, 0, options[s]);
#endif
            }
            g_dec.close();
            bench_mark();
            const size_t used = Used(top);
            if (used > maxStack) maxStack = used;
            // a build without the smooth option refuses it
            const bool refused = !ok && pass && g_dec.getLastError() == JPEG_ERR_UNSUPPORTED;
            if (!ok && !refused) failed++;
            printf("decode %s%s 1/%d %s %dx%d\n", ph.name, pass ? "+smooth" : "", scales[s],
                   ok ? "ok" : refused ? "refused" : "FAILED", g_dec.getWidth(), g_dec.getHeight());
        }
    }
#if !BENCH_QUICK
    failed += PlayClip("clip420", bench_clip420, bench_clip420_end);
    failed += PlayClip("clip422", bench_clip422, bench_clip422_end);
#endif
    printf("stack %u\n", unsigned(maxStack));
    return failed ? 1 : 0;
}
