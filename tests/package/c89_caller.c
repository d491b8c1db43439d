/*
 * A C89 program as firmware written in C would use the library: a photo in
 * a const array (flash), a file through the caller's own open, read, seek and
 * close callbacks and through an already opened handle, and a framebuffer
 * sized by the decode plan. Built with -std=c89 -pedantic -Werror: the
 * header is valid C89 and takes const data without a cast.
 *
 * usage: c89_caller FILE.jpg
 */
#include "VELDRIX.h"
#include "flash_photo.h" /* blocks420.jpg, 100 x 60 */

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

static JPEGIMAGE jpeg; /* 18 KB: static, not on the stack */
static long drawnPixels;
static int closes;

static int draw(JPEGDRAW *d)
{
    drawnPixels += (long)d->iWidthUsed * d->iHeight;
    return 1;
}

/* Callbacks over stdio, as an SD-card driver's would be. */
static void *myOpen(const char *name, int32_t *pSize)
{
    FILE *f = fopen(name, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    *pSize = (int32_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    return f;
}
static void myClose(void *h)
{
    closes++;
    fclose((FILE *)h);
}
static int32_t myRead(JPEGFILE *pFile, uint8_t *pBuf, int32_t iLen)
{
    size_t n = fread(pBuf, 1, (size_t)iLen, (FILE *)pFile->fHandle);
    pFile->iPos += (int32_t)n;
    return (int32_t)n;
}
static int32_t mySeek(JPEGFILE *pFile, int32_t iPosition)
{
    if (fseek((FILE *)pFile->fHandle, iPosition, SEEK_SET) != 0) return -1;
    pFile->iPos = iPosition;
    return iPosition;
}

/* A full decode into a framebuffer of exactly the plan's size, guard bytes
 * behind it; returns the plan's pixel count, or -1. */
static long decodeByPlan(void)
{
    JPEGDECODEPARAMS p;
    JPEGDECODEPLAN plan;
    unsigned char *fb;
    long i, ok = 1;
    memset(&p, 0, sizeof p);
    p.iOptions = JPEG_OPT_SCALE_HALF;
    if (!JPEG_getDecodePlan(&jpeg, &p, &plan)) return -1;
    fb = (unsigned char *)malloc((size_t)plan.iFramebufferSize + 16);
    if (!fb) return -1;
    memset(fb, 0xA5, (size_t)plan.iFramebufferSize + 16);
    p.pFramebuffer = fb;
    p.iFramebufferSize = plan.iFramebufferSize;
    if (!JPEG_decodeEx(&jpeg, &p)) ok = 0;
    for (i = 0; i < 16; i++)
        if (fb[plan.iFramebufferSize + i] != 0xA5) ok = 0;
    free(fb);
    return ok ? (long)plan.iWidth * plan.iHeight : -1;
}

int main(int argc, char **argv)
{
    FILE *f;
    int32_t size;
    if (argc != 2) {
        printf("usage: c89_caller FILE.jpg\n");
        return 2;
    }

    /* a const array: flash on a microcontroller */
    CHECK(JPEG_openFLASH(&jpeg, flash_photo, (int)sizeof flash_photo, draw) == 1);
    CHECK(JPEG_getWidth(&jpeg) == 100 && JPEG_getHeight(&jpeg) == 60);
    CHECK(JPEG_decode(&jpeg, 0, 0, 0) == 1);
    CHECK(drawnPixels == (long)JPEG_getWidth(&jpeg) * JPEG_getHeight(&jpeg));
    CHECK(decodeByPlan() == (long)((JPEG_getWidth(&jpeg) + 1) / 2) * ((JPEG_getHeight(&jpeg) + 1) / 2));
    JPEG_close(&jpeg);
    CHECK(JPEG_openRAM(&jpeg, flash_photo, (int)sizeof flash_photo, draw) == 1); /* const, no cast */
    JPEG_close(&jpeg);

    /* a named file through the caller's callbacks */
    drawnPixels = 0;
    CHECK(JPEG_open(&jpeg, argv[1], myOpen, myClose, myRead, mySeek, draw) == 1);
    CHECK(JPEG_decode(&jpeg, 0, 0, 0) == 1);
    CHECK(drawnPixels == (long)JPEG_getWidth(&jpeg) * JPEG_getHeight(&jpeg));
    CHECK(decodeByPlan() > 0); /* a second decode on the same open */
    JPEG_close(&jpeg);
    CHECK(closes == 1);
    CHECK(JPEG_open(&jpeg, "no such file.jpg", myOpen, myClose, myRead, mySeek, draw) == 0);
    CHECK(JPEG_getLastError(&jpeg) == JPEG_ERR_BAD_PARAMETER);
    CHECK(JPEG_getLastReason(&jpeg) == JPEG_REASON_OPEN_FAILED);
    JPEG_close(&jpeg);
    CHECK(closes == 1);

    /* a handle the caller opened */
    f = (FILE *)myOpen(argv[1], &size);
    CHECK(f != NULL);
    if (f) {
        drawnPixels = 0;
        CHECK(JPEG_openHandle(&jpeg, f, size, myClose, myRead, mySeek, draw) == 1);
        CHECK(JPEG_decode(&jpeg, 0, 0, 0) == 1);
        CHECK(drawnPixels > 0);
        JPEG_close(&jpeg);
        CHECK(closes == 2);
    }

    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
