// Shared pieces of the fuzz targets: a caller-side source with read/seek
// callbacks that can deliver short reads, and small helpers.
#ifndef VELDRIX_FUZZ_COMMON_H
#define VELDRIX_FUZZ_COMMON_H

#include "VELDRIX.h"
#include "../tests/support/strips.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_HAVE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_HAVE_ASAN 1
#endif
#ifdef FUZZ_HAVE_ASAN
#include <sanitizer/asan_interface.h>
#define FUZZ_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define FUZZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define FUZZ_POISON(p, n) ((void)(p), (void)(n))
#define FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// A broken promise of the library: print what and stop, so the fuzzer keeps
// the input.
#define FUZZ_CHECK(cond)                                                          \
    do {                                                                          \
        if (!(cond)) {                                                            \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                              \
        }                                                                         \
    } while (0)

namespace fuzz {

// The caller's source behind the handle and callback forms of open.
struct Source {
    const uint8_t *data;
    int32_t size;
    int chunk;          // 0: reads deliver all they are asked for; else at most this many
    int reads, seeks, closes;
    int misbehave = 0;  // one of the MISBEHAVE_* ways below (0: none)
};
// Ways a caller's source can misbehave: seeks that do not land where asked
// (a stream adaptor that reopens from the start, one that lands a byte
// short, one that reports the position but stays, one that fails), and
// reads that fail (-1, or 0 while bytes remain) from the middle on.
enum { MISBEHAVE_NONE, SEEK_TO_START, SEEK_SHORT, SEEK_STAYS, SEEK_FAILS, READ_FAILS, READ_STOPS, MISBEHAVE_KINDS };

inline int32_t readSource(JPEGFILE *f, uint8_t *buf, int32_t len) {
    Source *s = static_cast<Source *>(f->fHandle);
    FUZZ_CHECK(s != nullptr);
    FUZZ_CHECK(len >= 0);
    s->reads++;
    if ((s->misbehave == READ_FAILS || s->misbehave == READ_STOPS) && f->iPos >= s->size / 2)
        return s->misbehave == READ_FAILS ? -1 : 0;
    int32_t n = s->size - f->iPos;
    if (n > len) n = len;
    // Short reads everywhere, the first read of a parse included (the
    // library asks again until its request is met).
    if (s->chunk > 0 && n > s->chunk) n = s->chunk;
    if (n < 1) return 0;
    memcpy(buf, s->data + f->iPos, (size_t)n);
    f->iPos += n;
    return n;
}

inline int32_t seekSource(JPEGFILE *f, int32_t pos) {
    Source *s = static_cast<Source *>(f->fHandle);
    FUZZ_CHECK(s != nullptr);
    s->seeks++;
    if (pos > s->size - 1) pos = s->size - 1;
    if (pos < 0) pos = 0;
    switch (s->misbehave) {
    case SEEK_TO_START: f->iPos = 0; return 0;
    case SEEK_SHORT: f->iPos = pos > 0 ? pos - 1 : 0; return f->iPos;
    case SEEK_STAYS: return pos;
    case SEEK_FAILS: return -1;
    default: break;
    }
    f->iPos = pos;
    return pos;
}

extern Source *g_openTarget;   // what the open callback hands out

inline void *openSource(const char *name, int32_t *pSize) {
    FUZZ_CHECK(name != nullptr);
    if (g_openTarget == nullptr) return nullptr;
    *pSize = g_openTarget->size;
    return g_openTarget;
}

inline void closeSource(void *h) {
    Source *s = static_cast<Source *>(h);
    FUZZ_CHECK(s != nullptr);
    s->closes++;
}

// Pixel-type, MCU and strip facts shared with the tests and the tools.
using strips::mcuSize;
using strips::scaleShift;

using strips::deliveredSize;
using strips::turnSwaps;

// The record inside a VELDRIX object, for checks on its buffers: the class is
// standard-layout and the record is its only member.
inline JPEGIMAGE *recordOf(VELDRIX *v) { return reinterpret_cast<JPEGIMAGE *>(v); }
static_assert(sizeof(VELDRIX) == sizeof(JPEGIMAGE), "the class holds the record alone");

}  // namespace fuzz

#endif
