// speedtrial: decodes the embedded 640x480 test image at full, half, quarter
// and eighth size and prints how long each decode took, in microseconds.
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "../../../src/VELDRIX.h"
#include "../../../test_images/tulips.h"

VELDRIX jpeg;

// Microseconds of the monotonic clock, modulo 2^32. The sum is done in
// unsigned 32-bit arithmetic so that the wrap is defined; a difference of two
// readings, cut to its low 32 bits, is still right across a wrap.
long micros()
{
    uint32_t iTime;
    struct timespec res;

    clock_gettime(CLOCK_MONOTONIC, &res);
    iTime = (uint32_t)res.tv_sec * 1000000u + (uint32_t)(res.tv_nsec / 1000);
    return (long)iTime;
}

// Accepts every strip and does nothing with it, so only the decoder is timed.
int JPEGDraw(JPEGDRAW *pDraw)
{
    (void)pDraw;
    return 1;
}

// The low 32 bits of a difference of two micros() readings, as a signed value.
static int elapsed32(long lDiff)
{
    uint32_t u = (uint32_t)(unsigned long)lDiff;
    return u <= 0x7fffffffu ? (int)u : -(int)(~u) - 1;
}

int main(int argc, char **argv)
{
    static const struct {
        int iOptions;
        const char *szFormat;
    } steps[] = {
        {0, "full sized decode in %d us\n"},
        {JPEG_OPT_SCALE_HALF, "half sized decode in %d us\n"},
        {JPEG_OPT_SCALE_QUARTER, "quarter sized decode in %d us\n"},
        {JPEG_OPT_SCALE_EIGHTH, "eighth sized decode in %d us\n"},
    };
    long lTime;

    (void)argc;
    (void)argv;
    for (unsigned i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
        if (!jpeg.openFLASH(tulips, (int)sizeof(tulips), JPEGDraw))
            continue;
        lTime = micros();
        if (jpeg.decode(0, 0, steps[i].iOptions)) {
            lTime = micros() - lTime;
            printf(steps[i].szFormat, elapsed32(lTime));
        }
        jpeg.close();
    }
    return 0;
}
