// The draw-callback cases of tests/cross/golden_main.cpp for a bare-metal
// target (no C++ library): every image of tests/cross/images.h at the four
// scales in pixel types 0..6, hashed the same way, printed as "name hash".
// scripts/mcu_size.sh runs it on a Cortex-M4 under qemu and compares the
// lines with tests/cross/golden.txt. It builds for the host too.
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

static VELDRIX g_dec;
static uint8_t g_dither[65536];

int main() {
    int failed = 0, count = 0;
    const int n = int(sizeof kCrossImages / sizeof kCrossImages[0]);
    const int scales[] = {0, 2, 4, 8};
    for (int i = 0; i < n; i++) {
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
                int ok = t >= 4 ? g_dec.decodeDither(0, 0, g_dither, scales[s])
                                : g_dec.decode(0, 0, scales[s]);
                int err = g_dec.getLastError();
                g_dec.close();
                HashInt(ok);
                HashInt(err);
                if (ok != 1 || err != 0) failed++;
                printf("%s/s%d/t%d/draw %08lx%08lx\n", kCrossImages[i].name, scales[s] ? scales[s] : 1, t,
                       (unsigned long)(g_hash >> 32), (unsigned long)(g_hash & 0xffffffffu));
                count++;
            }
        }
    }
    printf("%d passed, %d failed\n", count - failed, failed);
    return failed ? 1 : 0;
}
