/*
 * A C program using the library through the plain JPEG_* interface only.
 * Built as C99 with warnings as errors: the header must stay valid C, and the
 * record must have the same layout in C as in the C++ library.
 *
 * usage: c_caller blocks420.jpg
 * The fixture is 100 x 60, 4:2:0, restart every 2 MCUs, and every 16 x 16
 * block is one flat colour: palette[(x / 16 + 3 * (y / 16)) % 8].
 */
#include "VELDRIX.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int passed, failed;

#define CHECK(cond) check((cond), #cond, __LINE__)
static void check(int ok, const char *what, int line)
{
    if (ok) {
        passed++;
    } else {
        failed++;
        printf("FAILED line %d: %s\n", line, what);
    }
}

static const uint8_t palette[8][3] = {
    {0, 0, 0}, {255, 255, 255}, {220, 30, 30}, {30, 200, 40},
    {40, 50, 210}, {240, 220, 40}, {128, 128, 128}, {40, 200, 210},
};
static const uint8_t *blockColour(int x, int y) { return palette[(x / 16 + 3 * (y / 16)) % 8]; }

static uint8_t file[4096];
static int fileSize;

/* Whole-image canvas the draw callback fills; count tells how often each
 * pixel was delivered. */
#define W 100
#define H 60
static uint16_t canvas[H][W];
static uint8_t count[H][W];
static int draws, extentW, extentH, lastBpp, badStrip;

static void resetCanvas(void)
{
    memset(canvas, 0, sizeof canvas);
    memset(count, 0, sizeof count);
    draws = extentW = extentH = lastBpp = badStrip = 0;
}

static int draw(JPEGDRAW *d)
{
    int r, c;
    draws++;
    lastBpp = d->iBpp;
    if (d->x < 0 || d->y < 0 || d->x + d->iWidthUsed > W || d->y + d->iHeight > H ||
        d->iWidthUsed > d->iWidth) {
        badStrip = 1;
        return 1;
    }
    if (d->x + d->iWidthUsed > extentW) extentW = d->x + d->iWidthUsed;
    if (d->y + d->iHeight > extentH) extentH = d->y + d->iHeight;
    for (r = 0; r < d->iHeight; r++) {
        for (c = 0; c < d->iWidthUsed; c++) {
            uint16_t v = 0;
            if (d->iBpp == 16) {
                const uint8_t *p = (const uint8_t *)d->pPixels + 2 * (r * d->iWidth + c);
                v = (uint16_t)(p[0] | p[1] << 8); /* little-endian RGB565 */
            } else if (d->iBpp == 1) {
                const uint8_t *row = (const uint8_t *)d->pPixels + r * ((d->iWidth + 7) / 8);
                v = (row[c / 8] >> (7 - c % 8)) & 1;
            }
            canvas[d->y + r][d->x + c] = v;
            count[d->y + r][d->x + c]++;
        }
    }
    return 1;
}

static int near(int a, int b, int tol) { return abs(a - b) <= tol; }

static int openFixture(JPEGIMAGE *img)
{
    return JPEG_openRAM(img, file, fileSize, draw);
}

static JPEGIMAGE img;

int main(int argc, char **argv)
{
    FILE *f;
    int x, y, cx, cy, cw, ch, coveredOnce, colourOk;
    static uint8_t dither[112 * 16];
    uint8_t tiny[100];

    if (argc != 2 || !(f = fopen(argv[1], "rb"))) {
        fprintf(stderr, "usage: c_caller blocks420.jpg\n");
        return 2;
    }
    fileSize = (int)fread(file, 1, sizeof file, f);
    fclose(f);

#if defined(__LP64__)
    CHECK(sizeof(JPEGIMAGE) == 17944);
#endif

    /* Refusals: too short to be a JPEG; bad pixel type. */
    memset(tiny, 0, sizeof tiny);
    memcpy(tiny, file, sizeof tiny);
    CHECK(JPEG_openRAM(&img, tiny, (int)sizeof tiny, draw) == 0);
    CHECK(JPEG_getLastError(&img) == JPEG_ERR_NOT_JPEG);

    /* Header facts. */
    CHECK(openFixture(&img) == 1);
    CHECK(JPEG_getLastError(&img) == JPEG_ERR_NONE);
    CHECK(JPEG_getWidth(&img) == W && JPEG_getHeight(&img) == H);
    CHECK(JPEG_getSubSample(&img) == JPEG_SUBSAMPLE_420);
    CHECK(JPEG_getBpp(&img) == 24);
    CHECK(JPEG_getOrientation(&img) == 0 && JPEG_hasThumb(&img) == 0);
    JPEG_setPixelType(&img, JPEG_PIXEL_TYPE_COUNT);
    CHECK(JPEG_getLastError(&img) == JPEG_ERR_BAD_PARAMETER);
    CHECK(img.ucPixelType == JPEG_PIXEL_RGB565_LE);

    /* Full decode: every pixel delivered once, each block its colour. */
    resetCanvas();
    CHECK(JPEG_decode(&img, 0, 0, 0) == 1);
    JPEG_close(&img);
    CHECK(!badStrip && lastBpp == 16);
    CHECK(extentW == W && extentH == H);
    coveredOnce = colourOk = 1;
    for (y = 0; y < H; y++) {
        for (x = 0; x < W; x++) {
            const uint8_t *want = blockColour(x, y);
            uint16_t p = canvas[y][x];
            if (count[y][x] != 1)
                coveredOnce = 0;
            /* Block edges may ring a little; judge the inner 8 x 8 only. */
            if (x % 16 < 4 || x % 16 > 11 || y % 16 < 4 || y % 16 > 11 || x >= 96)
                continue;
            if (!near((p >> 11) << 3, want[0], 12) || !near(((p >> 5) & 63) << 2, want[1], 12) ||
                !near((p & 31) << 3, want[2], 12)) {
                if (colourOk)
                    printf("pixel (%d,%d) is 0x%04x, want about %d,%d,%d\n", x, y, p, want[0],
                           want[1], want[2]);
                colourOk = 0;
            }
        }
    }
    CHECK(coveredOnce);
    CHECK(colourOk);

    /* Crop rounded out to the MCUs that cover it: (20,20,40,30) -> (16,16,48,44),
     * the bottom cut at the image's edge. */
    CHECK(openFixture(&img) == 1);
    JPEG_setCropArea(&img, 20, 20, 40, 30);
    JPEG_getCropArea(&img, &cx, &cy, &cw, &ch);
    CHECK(cx == 16 && cy == 16 && cw == 48 && ch == 44);
    resetCanvas();
    CHECK(JPEG_decode(&img, 0, 0, 0) == 1);
    JPEG_close(&img);
    CHECK(!badStrip && extentW == 48 && extentH == 44);
    CHECK(near(canvas[8][8] >> 11 << 3, blockColour(16 + 8, 16 + 8)[0], 12));

    /* One MCU per strip: 7 columns x 4 rows of MCUs. */
    CHECK(openFixture(&img) == 1);
    JPEG_setMaxOutputSize(&img, 1);
    resetCanvas();
    CHECK(JPEG_decode(&img, 0, 0, 0) == 1);
    JPEG_close(&img);
    CHECK(draws == 28 && extentW == W && extentH == H);

    /* 1-bit dithered grey: the white block stays white, the black one black. */
    CHECK(openFixture(&img) == 1);
    JPEG_setPixelType(&img, JPEG_PIXEL_GRAY1_DITHER);
    resetCanvas();
    CHECK(JPEG_decodeDither(&img, dither, 0) == 1);
    JPEG_close(&img);
    CHECK(!badStrip && lastBpp == 1 && extentW == W && extentH == H);
    CHECK(canvas[8][24] == 1);  /* block (1, 0): white */
    CHECK(canvas[8][8] == 0);   /* block (0, 0): black */

    printf("%d passed, %d failed\n", passed, failed);
    return failed != 0;
}
