// Differential fuzz target: the vector, the scalar and the DSP-lane build of
// the library must deliver the same bytes for any input, damaged streams
// included (the fixed-point arithmetic wraps and saturates the same way on
// every path). The DSP-lane build takes an ARMv7E-M core's paths (the 32-bit
// core and the lane kernels on their plain-C lane operations).
//
// The builds are shared objects loaded side by side (libveldrix_simd.so,
// libveldrix_scalar.so and libveldrix_lanes.so from the executable's
// directory, or $VELDRIX_DIFF_DIR); only the plain functions are used, looked
// up in each.
//
// Input: 4 setting bytes, then the JPEG stream.
//   [0] pixel type (low 3 bits, plus 8 when [1] has 0x10, mod the type count);
//       0x08 luma only; 0x10 framebuffer;
//       0x20 double buffer; 0x40 EXIF thumbnail
//   [1] scale bits (0x0E) as given; 0x01 crop; 0x20 JPEG_OPT_SMOOTH
//   [2], [3] crop x and y in MCU-ish steps (width and height follow from them)
#include "fuzz_common.h"

#include <dlfcn.h>
#include <limits.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Api {
    int (*openRAM)(JPEGIMAGE *, const uint8_t *, int, JPEG_DRAW_CALLBACK *);
    void (*close)(JPEGIMAGE *);
    int (*decode)(JPEGIMAGE *, int, int, int);
    int (*decodeDither)(JPEGIMAGE *, uint8_t *, int);
    void (*setCropArea)(JPEGIMAGE *, int, int, int, int);
    void (*setPixelType)(JPEGIMAGE *, int);
    int (*getLastError)(JPEGIMAGE *);
};

std::string libDir() {
    const char *env = getenv("VELDRIX_DIFF_DIR");
    if (env && *env) return env;
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    std::string s(buf);
    return s.substr(0, s.rfind('/'));
}

template <typename F>
void sym(void *h, const char *name, F *out) {
    *out = reinterpret_cast<F>(dlsym(h, name));
    if (!*out) {
        fprintf(stderr, "fuzz_simd_diff: %s missing: %s\n", name, dlerror());
        abort();
    }
}

Api load(const char *file) {
    std::string path = libDir() + "/" + file;
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        fprintf(stderr, "fuzz_simd_diff: cannot load %s: %s\n", path.c_str(), dlerror());
        abort();
    }
    Api a;
    sym(h, "JPEG_openRAM", &a.openRAM);
    sym(h, "JPEG_close", &a.close);
    sym(h, "JPEG_decode", &a.decode);
    sym(h, "JPEG_decodeDither", &a.decodeDither);
    sym(h, "JPEG_setCropArea", &a.setCropArea);
    sym(h, "JPEG_setPixelType", &a.setPixelType);
    sym(h, "JPEG_getLastError", &a.getLastError);
    return a;
}

// What one decode delivered: every strip's place and used pixels.
struct Trace {
    std::vector<uint8_t> bytes;
    int draws = 0;
    void put(int v) {
        for (int k = 0; k < 4; k++) bytes.push_back((uint8_t)(v >> (8 * k)));
    }
};
Trace *g_trace;
long g_pixels;

int record(JPEGDRAW *d) {
    Trace *t = g_trace;
    t->draws++;
    for (int v : {d->x, d->y, d->iWidth, d->iHeight, d->iWidthUsed, d->iBpp}) t->put(v);
    const size_t rowBytes = strips::rowStride(d), used = strips::usedRowBytes(d);
    const uint8_t *p = (const uint8_t *)d->pPixels;
    for (int r = 0; r < d->iHeight; r++) t->bytes.insert(t->bytes.end(), p + r * rowBytes, p + r * rowBytes + used);
    g_pixels += (long)d->iWidth * d->iHeight;
    return g_pixels < 2000000;
}

struct Result {
    int ok, err, openOk;
    Trace trace;
    std::vector<uint8_t> frame;
};

Result runOne(const Api &api, const uint8_t *in, int32_t size, const uint8_t *cfg) {
    Result res;
    std::vector<uint8_t> data(in, in + size);
    JPEGIMAGE *rec = (JPEGIMAGE *)calloc(1, sizeof(JPEGIMAGE));
    g_trace = &res.trace;
    g_pixels = 0;
    res.openOk = api.openRAM(rec, data.data(), size, record);
    res.ok = res.err = -1;
    if (res.openOk) {
        int ptype = ((cfg[0] & 7) | (cfg[1] & 0x10 ? 8 : 0)) % strips::kPixelTypeCount;
        int opts = (cfg[1] & 0x0E) | (cfg[0] & 0x08 ? JPEG_OPT_LUMA_ONLY : 0) |
                   (cfg[0] & 0x20 ? JPEG_OPT_DOUBLE_BUFFER : 0) | (cfg[0] & 0x40 ? JPEG_OPT_EXIF_THUMB : 0) |
                   (cfg[1] & 0x20 ? JPEG_OPT_SMOOTH : 0);
        api.setPixelType(rec, ptype);
        if (cfg[1] & 1) api.setCropArea(rec, cfg[2] * 8, cfg[3] * 8, 64 + cfg[3] * 4, 48 + cfg[2] * 4);
        int mw, mh;
        fuzz::mcuSize(rec, &mw, &mh);
        long cols = mw ? (rec->iWidth + mw - 1) / mw : 0;
        long rows = mh ? ((long)rec->iCropY + rec->iCropCY + mh - 1) / mh : 0;
        if (cols * rows <= 20000) {
            bool fb = (cfg[0] & 0x10) && !(opts & JPEG_OPT_EXIF_THUMB);
            if (fb) {   // generously sized: only the contents are compared here
                res.frame.assign((size_t)(rows * mh + 16) * (size_t)(rec->iCropCX + 16) * 4, 0);
                rec->pFramebuffer = res.frame.data();
            }
            std::vector<uint8_t> dither;
            if (strips::kPixelTypes[ptype].dithered && !fb) {
                dither.assign((size_t)(cols + 2) * 16 * 16 * 4, 0);
                res.ok = api.decodeDither(rec, dither.data(), opts);
            } else {
                res.ok = api.decode(rec, 0, 0, opts);
            }
            res.err = api.getLastError(rec);
        }
    }
    api.close(rec);
    free(rec);
    return res;
}

// Two builds' results must be the same, to the byte.
void expectSame(const Result &a, const Result &b, const char *other) {
    FUZZ_CHECK(a.openOk == b.openOk);
    FUZZ_CHECK(a.ok == b.ok && a.err == b.err);
    FUZZ_CHECK(a.trace.draws == b.trace.draws);
    if (a.trace.bytes != b.trace.bytes) {
        size_t i = 0;
        while (i < a.trace.bytes.size() && i < b.trace.bytes.size() && a.trace.bytes[i] == b.trace.bytes[i]) i++;
        fprintf(stderr, "vector and %s strips differ at trace byte %zu of %zu/%zu\n", other, i, a.trace.bytes.size(),
                b.trace.bytes.size());
        FUZZ_CHECK(!"strips differ");
    }
    if (a.frame != b.frame) {
        size_t i = 0;
        while (a.frame[i] == b.frame[i]) i++;
        fprintf(stderr, "vector and %s framebuffers differ at byte %zu\n", other, i);
        FUZZ_CHECK(!"framebuffers differ");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t n) {
    static Api simd = load("libveldrix_simd.so");
    static Api scalar = load("libveldrix_scalar.so");
    static Api lanes = load("libveldrix_lanes.so");
    if (n < 4 || n > (1u << 20)) return 0;
    const Result a = runOne(simd, in + 4, (int32_t)(n - 4), in);
    expectSame(a, runOne(scalar, in + 4, (int32_t)(n - 4), in), "scalar");
    expectSame(a, runOne(lanes, in + 4, (int32_t)(n - 4), in), "DSP-lane");
    return 0;
}
