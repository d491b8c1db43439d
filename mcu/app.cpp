// A firmware-like program: decode a small image held in flash and push the
// strips to a "display" (here a checksum the optimiser cannot drop). Linked
// for Cortex-M by scripts/mcu_size.sh to measure what the decoder really costs
// in flash and RAM.
//
//   APP_NO_DECODER  the same program without the decoder (the baseline)
//   APP_WITH_FILE   also opens a file by name, which pulls in libc's stdio
#include "VELDRIX.h"
#include "../tests/cross/images/c420.h"  // a 96 x 64 4:2:0 image of the cross test

volatile uint32_t g_display;  // stands for the display's data register

static uint32_t Push(const uint8_t *p, int n, uint32_t h) {
    for (int i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

#ifndef APP_NO_DECODER
static VELDRIX g_jpeg;  // the whole decoder state, in .bss

static int Draw(JPEGDRAW *d) {
    uint32_t h = g_display;
    for (int y = 0; y < d->iHeight; y++)
        h = Push(reinterpret_cast<const uint8_t *>(d->pPixels + y * d->iWidth), d->iWidthUsed * 2, h);
    g_display = h;
    return 1;
}
#endif

int main() {
#ifdef APP_NO_DECODER
    g_display = Push(img_c420, int(sizeof img_c420), 2166136261u);
    return 0;
#else
    int ok = 0;
    g_display = 2166136261u;
    if (g_jpeg.openFLASH(img_c420, int(sizeof img_c420), Draw)) {
        g_jpeg.setPixelType(JPEG_PIXEL_RGB565_BE);
        ok = g_jpeg.decode(0, 0, 0);
        g_jpeg.close();
    }
#ifdef APP_WITH_FILE
    if (g_jpeg.open("photo.jpg", Draw)) {
        ok &= g_jpeg.decode(0, 0, JPEG_OPT_SCALE_HALF);
        g_jpeg.close();
    }
#endif
    return ok ? 0 : 1;
#endif
}
