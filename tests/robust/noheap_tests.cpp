// No heap at run time: open + decode with every heap entry point wrapped
// (linked with -Wl,--wrap=malloc,... ; see CMakeLists.txt) and counted while
// the library runs. Memory and callback sources only: the file open goes
// through the C library's stream functions, which allocate inside libc.
#include "VELDRIX.h"
#include "bench_photo.h"
#include "inputs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {
volatile bool g_armed = false;
volatile int g_calls = 0;
inline void note() {
    if (g_armed) g_calls = g_calls + 1;
}
}  // namespace

extern "C" {
void *__real_malloc(size_t);
void *__real_calloc(size_t, size_t);
void *__real_realloc(void *, size_t);
void __real_free(void *);
void *__wrap_malloc(size_t n) { note(); return __real_malloc(n); }
void *__wrap_calloc(size_t n, size_t m) { note(); return __real_calloc(n, m); }
void *__wrap_realloc(void *p, size_t n) { note(); return __real_realloc(p, n); }
void __wrap_free(void *p) { if (p) note(); __real_free(p); }
// operator new(size_t), new[](size_t), delete(void*), delete[](void*), sized delete
void *__real__Znwm(size_t);
void *__real__Znam(size_t);
void __real__ZdlPv(void *);
void __real__ZdaPv(void *);
void __real__ZdlPvm(void *, size_t);
void *__wrap__Znwm(size_t n) { note(); return __real__Znwm(n); }
void *__wrap__Znam(size_t n) { note(); return __real__Znam(n); }
void __wrap__ZdlPv(void *p) { note(); __real__ZdlPv(p); }
void __wrap__ZdaPv(void *p) { note(); __real__ZdaPv(p); }
void __wrap__ZdlPvm(void *p, size_t n) { note(); __real__ZdlPvm(p, n); }
}

namespace {

// All storage static: nothing of the test itself allocates while armed.
JPEGIMAGE g_rec;
VELDRIX g_obj;
uint8_t g_dither[64 * 1024];
uint8_t g_frame[640 * 480 * 4 + 64 * 1024];
int g_draws;

struct Src { const uint8_t *data; int32_t size; };
Src g_src;

int32_t readCb(JPEGFILE *f, uint8_t *buf, int32_t len) {
    int32_t n = g_src.size - f->iPos;
    if (n > len) n = len;
    if (n > 700 && f->iPos > 0) n = 700;   // short reads after the first
    if (n < 1) return 0;
    memcpy(buf, g_src.data + f->iPos, (size_t)n);
    f->iPos += n;
    return n;
}
int32_t seekCb(JPEGFILE *f, int32_t pos) {
    if (pos > g_src.size - 1) pos = g_src.size - 1;
    if (pos < 0) pos = 0;
    f->iPos = pos;
    return pos;
}
void closeCb(void *) {}
void *openCb(const char *, int32_t *size) { *size = g_src.size; return &g_src; }
int drawCb(JPEGDRAW *) { g_draws++; return 1; }

struct Mode { const char *name; int source; int pixelType; int options; bool dither; bool frame; };
const Mode kModes[] = {
    {"memory rgb565", 0, JPEG_PIXEL_RGB565_LE, 0, false, false},
    {"class memory rgb32 1/2", 1, JPEG_PIXEL_RGB32, JPEG_OPT_SCALE_HALF, false, false},
    {"flash gray8 1/4 double buffer", 2, JPEG_PIXEL_GRAY8, JPEG_OPT_SCALE_QUARTER | JPEG_OPT_DOUBLE_BUFFER, false, false},
    {"handle callbacks gray4 dither", 3, JPEG_PIXEL_GRAY4_DITHER, 0, true, false},
    {"open callback rgb565be framebuffer", 4, JPEG_PIXEL_RGB565_BE, 0, false, true},
    {"memory thumbnail", 0, JPEG_PIXEL_RGB565_LE, JPEG_OPT_EXIF_THUMB, false, false},
};

// Counts heap calls during one open + settings + decode + close.
int heapCallsDuring(const uint8_t *data, size_t n, const Mode &m, int *decodeResult) {
    g_src = {data, (int32_t)n};
    g_draws = 0;
    JPEGIMAGE *rec = m.source == 0 ? &g_rec : reinterpret_cast<JPEGIMAGE *>(&g_obj);
    g_calls = 0;
    g_armed = true;
    int ok;
    uint8_t *p = const_cast<uint8_t *>(data);
    switch (m.source) {
    case 0: ok = JPEG_openRAM(rec, p, (int)n, drawCb); break;
    case 1: ok = g_obj.openRAM(p, (int)n, drawCb); break;
    case 2: ok = g_obj.openFLASH(data, (int)n, drawCb); break;
    case 3: ok = g_obj.open(&g_src, (int)n, closeCb, readCb, seekCb, drawCb); break;
    default: ok = g_obj.open("x.jpg", openCb, closeCb, readCb, seekCb, drawCb); break;
    }
    *decodeResult = -1;
    if (ok) {
        JPEG_setPixelType(rec, m.pixelType);
        if (m.frame) rec->pFramebuffer = g_frame;
        *decodeResult = m.dither ? JPEG_decodeDither(rec, g_dither, m.options)
                                 : JPEG_decode(rec, 0, 0, m.options);
    }
    if (m.source == 0) JPEG_close(rec);
    else g_obj.close();
    g_armed = false;
    return g_calls;
}


}  // namespace

TEST(NoHeap, WrapperCountsCalls) {
    // The trap itself works: a malloc while armed is counted (called through
    // a volatile pointer so that the compiler cannot drop the pair).
    void *(*volatile m)(size_t) = malloc;
    void (*volatile f)(void *) = free;
    g_calls = 0;
    g_armed = true;
    void *p = m(16);
    f(p);
    g_armed = false;
    EXPECT_EQ(g_calls, 2);
}

TEST(NoHeap, OpenAndDecodeAllocateNothing) {
    struct In { std::string name; std::vector<uint8_t> data; };
    std::vector<In> inputs;
    for (auto &i : robust_inputs::kAll) inputs.push_back({i.name, std::vector<uint8_t>(i.data, i.data + i.size)});
    for (const char *f : {"tulips.jpg", "photo640_444.jpg", "photo640_prog.jpg"}) {
        auto d = benchPhoto(f);
        if (!d.empty()) inputs.push_back({f, d});
    }
    int decodes = 0;
    for (auto &in : inputs) {
        for (auto &m : kModes) {
            int result;
            EXPECT_EQ(heapCallsDuring(in.data.data(), in.data.size(), m, &result), 0) << in.name << ", " << m.name;
            decodes += result == 1;
        }
    }
    EXPECT_GT(decodes, (int)inputs.size() * 3);   // the runs did decode
}
