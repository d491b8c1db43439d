// What a draw callback receives, read the same way by every program that
// checks it: the tests, the fuzz targets, the MCU firmware and the preview
// tool. The caller-side facts of the pixel types and MCU shapes live here
// once; tests/internal_tests.cpp holds them equal to the library's own.
//
// C++11 with C headers only, so bare-metal firmware without a C++ library
// can use it.
#ifndef VELDRIX_TEST_STRIPS_H
#define VELDRIX_TEST_STRIPS_H

#include "VELDRIX.h"

#include <stddef.h>
#include <stdint.h>

namespace strips {

// What a caller sees of each pixel type, indexed by JPEG_PIXEL_*.
struct PixelType {
    const char *name;  // as the preview tool spells it
    int bpp;  // JPEGDRAW.iBpp
    bool colour;  // RGB output (else grey levels)
    bool dithered;  // packed rows in the caller's dither buffer
};
static const PixelType kPixelTypes[] = {
    {"rgb565le", 16, true, false}, {"rgb565be", 16, true, false}, {"rgb32", 32, true, false},
    {"gray8", 8, false, false},    {"gray4", 4, false, true},     {"gray2", 2, false, true},
    {"gray1", 1, false, true},     {"bgr565le", 16, true, false}, {"bgr565be", 16, true, false},
    {"rgb888", 24, true, false},
};
static const int kPixelTypeCount = int(sizeof kPixelTypes / sizeof kPixelTypes[0]);

inline bool validPixelType(int type) { return type >= 0 && type < kPixelTypeCount; }
// Bytes per pixel in a framebuffer or an unpacked strip (1 for packed grey's byte plane).
inline int bytesPerPixel(int type) { return kPixelTypes[type].bpp >= 8 ? kPixelTypes[type].bpp / 8 : 1; }

// MCU width and height in image pixels of a subsampling code; 0 x 0 for a
// code the library does not decode.
inline void mcuSize(int subsample, int *w, int *h) {
    switch (subsample) {
    case JPEG_SUBSAMPLE_GRAY:
    case 0x01:
    case JPEG_SUBSAMPLE_444:
        *w = 8;
        *h = 8;
        break;
    case JPEG_SUBSAMPLE_440:
        *w = 8;
        *h = 16;
        break;
    case JPEG_SUBSAMPLE_422:
        *w = 16;
        *h = 8;
        break;
    case JPEG_SUBSAMPLE_420:
        *w = 16;
        *h = 16;
        break;
    default:
        *w = 0;
        *h = 0;
        break;
    }
}

// MCU width and height of an opened frame: its subsampling code's, or, for
// three or four components, eight times the largest sampling factors
// (component_index holds the sampling byte of components 1 to 3; component
// 0's is ucSubSample); 0 x 0 for factors the library does not decode.
inline void mcuSize(const JPEGIMAGE *r, int *w, int *h) {
    const int n = r->ucNumComponents;
    if (n != 3 && n != 4) return mcuSize(r->ucSubSample, w, h);
    int hm = r->ucSubSample >> 4, vm = r->ucSubSample & 15;
    for (int i = 1; i < n; i++) {
        const int hv = r->JPCI[i].component_index;
        hm = hv >> 4 > hm ? hv >> 4 : hm;
        vm = (hv & 15) > vm ? hv & 15 : vm;
    }
    const bool ok = hm >= 1 && hm <= 4 && vm >= 1 && vm <= 4;
    *w = ok ? 8 * hm : 0;
    *h = ok ? 8 * vm : 0;
}

// Scale shift in effect for a set of option bits (the first of 1/2, 1/4, 1/8).
inline int scaleShift(int options) {
    if (options & JPEG_OPT_SCALE_HALF) return 1;
    if (options & JPEG_OPT_SCALE_QUARTER) return 2;
    if (options & JPEG_OPT_SCALE_EIGHTH) return 3;
    return 0;
}

// The picture a decode at scale shift s delivers before any turn: the stored
// crop rectangle at that scale (its start is MCU-aligned, its end rounds up).
inline void deliveredSize(const JPEGIMAGE *r, int s, int *w, int *h) {
    const int m = (1 << s) - 1;
    *w = r->iCropCX > 0 ? ((r->iCropX + r->iCropCX + m) >> s) - (r->iCropX >> s) : 0;
    *h = r->iCropCY > 0 ? ((r->iCropY + r->iCropCY + m) >> s) - (r->iCropY >> s) : 0;
}
// True when a turn (JPEG_ORIENT_*, numbered as EXIF orientations) swaps
// width and height.
inline bool turnSwaps(int orientation) { return orientation >= 5 && orientation <= 8; }

// Dither buffer bytes the interface asks for: MCU columns x scaled MCU width
// x scaled MCU height.
inline size_t ditherBytesFor(int width, int mw, int mh, int shift) {
    if (mw == 0 || width <= 0) return 0;
    return size_t((width + mw - 1) / mw) * size_t(mw >> shift) * size_t(mh >> shift);
}
inline size_t ditherBytes(int width, int subsample, int shift) {
    int mw, mh;
    mcuSize(subsample, &mw, &mh);
    return ditherBytesFor(width, mw, mh, shift);
}
// The same for an opened frame of any layout (mcuSize of the record).
inline size_t ditherBytes(const JPEGIMAGE *r, int shift) {
    int mw, mh;
    mcuSize(r, &mw, &mh);
    return ditherBytesFor(r->iWidth, mw, mh, shift);
}

// Bytes from one row of a strip to the next; packed grey rows are padded to
// a whole byte.
inline size_t rowStride(const JPEGDRAW *d) {
    return d->iBpp >= 8 ? size_t(d->iWidth) * size_t(d->iBpp / 8) : (size_t(d->iWidth) * d->iBpp + 7) / 8;
}
// Bytes of a row that hold its iWidthUsed pixels, a packed row's last partial
// byte included.
inline size_t usedRowBytes(const JPEGDRAW *d) {
    return d->iBpp >= 8 ? size_t(d->iWidthUsed) * size_t(d->iBpp / 8) : (size_t(d->iWidthUsed) * d->iBpp + 7) / 8;
}
// A strip the interface allows: positive sizes, iWidthUsed within iWidth, pixels.
inline bool wellFormed(const JPEGDRAW *d) {
    return d->iWidth > 0 && d->iHeight > 0 && d->iWidthUsed > 0 && d->iWidthUsed <= d->iWidth && d->pPixels;
}
// Level of pixel x of a packed row of bits-per-pixel levels, first pixel in
// the top bits.
inline unsigned packedLevel(const uint8_t *row, int bits, int x) {
    const int ppb = 8 / bits;
    return (row[x / ppb] >> (8 - bits * (x % ppb + 1))) & ((1u << bits) - 1);
}

// FNV-1a 64 of what the strips deliver: each strip's geometry, then the used
// bytes of each row (the same on every host: integers go in little-endian).
struct Hash {
    uint64_t h;
    Hash() : h(0xcbf29ce484222325ULL) {}
    void bytes(const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; i++) {
            h ^= p[i];
            h *= 0x100000001b3ULL;
        }
    }
    void i32(int32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }
    void strip(const JPEGDRAW *d) {
        i32(d->x);
        i32(d->y);
        i32(d->iWidth);
        i32(d->iHeight);
        i32(d->iWidthUsed);
        i32(d->iBpp);
        if (!wellFormed(d)) return;
        const uint8_t *base = reinterpret_cast<const uint8_t *>(d->pPixels);
        const size_t stride = rowStride(d), used = usedRowBytes(d);
        for (int y = 0; y < d->iHeight; y++) bytes(base + size_t(y) * stride, used);
    }
};

}  // namespace strips

#endif
