// Open-and-decode harness of the robustness tests.
//
// Every buffer handed to the library is allocated at exactly the size the
// interface documents (record, source copy, dither buffer, framebuffer), so a
// sanitizer build sees any access outside it; the draw callback checks that
// each strip lies inside the buffer it points into and reads all of it.
#pragma once

#include "VELDRIX.h"
#include "../../fuzz/fuzz_common.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace robust {

struct Config {
    const char *name;
    int source = 0;         // 0 JPEG_openRAM, 1 handle-form open with caller callbacks
    int chunk = 0;          // handle form: every read delivers at most this many bytes
    int pixelType = JPEG_PIXEL_RGB565_LE;
    int options = 0;
    bool dither = false;    // decodeDither with a buffer of the documented size
    bool framebuffer = false;
    int maxMCUs = 0;        // 0: leave the default
    bool crop = false;
    int cropX = 0, cropY = 0, cropW = 0, cropH = 0;
    int stopAfter = 0;      // the draw callback returns 0 at this call
    int orientation = 0;    // JPEGDECODEPARAMS.iOrientation (with JPEG_OPT_AUTO_ORIENT in options)
    int pitch = 0;          // framebuffer row stride in pixels, 0: the default
    int workspace = 0;      // kWorkspaceOnePass or kWorkspaceBand: a workspace of the queried size,
                            // above 0: that many bytes (when the file needs one), 0: none
};
// Workspaces of exactly the bytes JPEG_getWorkspaceSize asks for one pass, or
// the least it accepts (bands of one MCU row); files that need none get none.
enum { kWorkspaceOnePass = -1, kWorkspaceBand = -2 };

struct Outcome {
    int openOk = -1, openErr = -1, openReason = -1;
    int decodeOk = -1, decodeErr = -1, decodeReason = -1;   // -1: no decode (the open failed)
    int draws = 0;
    long pixels = 0;                     // sum of iWidthUsed x iHeight over the strips
    uint64_t hash = strips::Hash().h;    // of every strip's geometry and used bytes
    std::vector<uint8_t> framebuffer;    // its contents after the decode
    int width = 0, height = 0;
    std::string fault;                   // first broken promise seen, empty if none
};

using fuzz::mcuSize;     // MCU size in image pixels for a subsampling code
using fuzz::scaleShift;  // scale shift in effect for a set of option bits

namespace detail {

// A caller's source behind the handle-form open, with short reads when
// chunk is set: the fuzz targets' source.
using fuzz::Source;
inline void closeCb(void *) {}

struct Run {
    JPEGIMAGE *rec;
    const uint8_t *dither;
    size_t ditherSize;
    int stopAfter;
    Outcome *out;
};
inline Run *&current() {
    static Run *r = nullptr;
    return r;
}

inline void fault(Outcome *o, const char *what, const JPEGDRAW *d) {
    if (!o->fault.empty()) return;
    char buf[200];
    snprintf(buf, sizeof buf, "%s (draw %d: x %d y %d w %d h %d used %d bpp %d)", what, o->draws,
             d->x, d->y, d->iWidth, d->iHeight, d->iWidthUsed, d->iBpp);
    o->fault = buf;
}

inline int drawCb(JPEGDRAW *d) {
    static volatile uint32_t sink;
    Run *r = current();
    Outcome *o = r->out;
    o->draws++;
    JPEGIMAGE *rec = r->rec;
    int type = rec->ucPixelType;
    int mw, mh;
    mcuSize(rec, &mw, &mh);
    int cy = mh >> scaleShift(rec->iOptions);
    if (!strips::validPixelType(type) || d->iBpp != strips::kPixelTypes[type].bpp)
        fault(o, "iBpp does not match the pixel type", d);
    if (d->iWidth < 1 || d->iHeight < 1 || (d->iHeight > (cy > 0 ? cy : 1) && d->iWidth > (cy > 0 ? cy : 1)))
        fault(o, "strip size out of range", d);
    if (d->iWidthUsed < 1 || d->iWidthUsed > d->iWidth) fault(o, "iWidthUsed out of range", d);
    if (!o->fault.empty()) return 0;

    const size_t rowBytes = strips::rowStride(d), total = rowBytes * (size_t)d->iHeight;
    const uint8_t *p = (const uint8_t *)d->pPixels;
    const uint8_t *pb = (const uint8_t *)(((uintptr_t)rec->usUnalignedPixels + 15) & ~(uintptr_t)15);
    const size_t pbSize = 2 * JPEG_PIXEL_BUF_ELEMS;
    if (p >= pb && p < pb + pbSize) {
        if (total > (size_t)(pb + pbSize - p)) fault(o, "strip runs past the pixel buffer", d);
        if (strips::kPixelTypes[type].dithered && r->dither) fault(o, "dithered strip not in the dither buffer", d);
    } else if (r->dither && p == r->dither) {
        if (total > r->ditherSize) fault(o, "strip runs past the dither buffer", d);
    } else {
        fault(o, "pPixels points outside the pixel and dither buffers", d);
    }
    if (strips::kPixelTypes[type].dithered) {
        const uint8_t *e = (const uint8_t *)rec->usPixels;
        if (e < pb || e >= pb + pbSize || (size_t)d->iWidth + 2 > (size_t)(pb + pbSize - e))
            fault(o, "the dithering error row does not fit the pixel buffer", d);
    }
    if (!o->fault.empty()) return 0;
    uint32_t sum = 0;
    for (size_t i = 0; i < total; i++) sum += p[i];
    sink = sink + sum;
    o->pixels += (long)d->iWidthUsed * d->iHeight;
    strips::Hash h;
    h.h = o->hash;
    h.strip(d);
    o->hash = h.h;
    return !(r->stopAfter && o->draws >= r->stopAfter);
}

}  // namespace detail

// Bytes of the dither buffer the interface asks for.
inline size_t ditherBytes(const JPEGIMAGE *r, int s) { return strips::ditherBytes(r, s); }

// Framebuffer bytes: one row per row of the delivered (turned) picture, each
// `pitch` pixels or, by default, the crop width (iCropCY when the turn swaps
// width and height).
inline size_t framebufferBytes(const JPEGIMAGE *r, int s, int pixelType, bool swap = false, int pitch = 0) {
    int w, h;
    strips::deliveredSize(r, s, &w, &h);
    if (!pitch) pitch = swap ? r->iCropCY : r->iCropCX;
    if (pitch <= 0) return 0;
    return (size_t)(swap ? w : h) * (size_t)pitch * strips::bytesPerPixel(pixelType);
}

// The documented sizes for a decode of the EXIF thumbnail, from what the
// getters say before it: the dither buffer ((thumbnail width + 31) & ~31) x 32
// bytes at every scale; the framebuffer as for the photo, but for the crop as
// getCropArea gives it or, without a crop, the thumbnail's frame.
// the thumbnail is not parsed yet: room for MCUs up to 32 x 32
inline size_t thumbnailDitherBytes(JPEGIMAGE *r) { return (size_t)((JPEG_getThumbWidth(r) + 31) & ~31) * 32; }
inline size_t thumbnailFramebufferBytes(JPEGIMAGE *r, int s, int pixelType, bool swap, int pitch) {
    static JPEGIMAGE geom;
    int x, y, w, h;
    JPEG_getCropArea(r, &x, &y, &w, &h);
    if (!x && !y && w == JPEG_getWidth(r) && h == JPEG_getHeight(r)) {
        w = JPEG_getThumbWidth(r);
        h = JPEG_getThumbHeight(r);
    }
    geom.iCropX = x;
    geom.iCropY = y;
    geom.iCropCX = w;
    geom.iCropCY = h;
    return framebufferBytes(&geom, s, pixelType, swap, pitch);
}

// Opens `data` as the config says, applies the settings, decodes once and
// closes. `tweak`, when given, runs after the settings and before the decode.
template <typename Tweak>
Outcome run(const uint8_t *data, size_t n, const Config &c, Tweak tweak) {
    Outcome o;
    uint8_t *copy = (uint8_t *)malloc(n ? n : 1);
    if (n) memcpy(copy, data, n);
    VELDRIX *obj = nullptr;
    JPEGIMAGE *rec;
    detail::Source src = {copy, (int32_t)n, c.chunk, 0, 0, 0};
    detail::Run run = {};
    run.out = &o;
    run.stopAfter = c.stopAfter;
    detail::current() = &run;
    if (c.source == 0) {
        rec = (JPEGIMAGE *)malloc(sizeof(JPEGIMAGE));
        o.openOk = JPEG_openRAM(rec, copy, (int)n, detail::drawCb);
    } else {
        obj = (VELDRIX *)malloc(sizeof(VELDRIX));
        rec = reinterpret_cast<JPEGIMAGE *>(obj);   // the record is the class's only member
        o.openOk = obj->open(&src, (int)n, detail::closeCb, fuzz::readSource, fuzz::seekSource, detail::drawCb);
    }
    run.rec = rec;
    o.openErr = JPEG_getLastError(rec);
    o.openReason = JPEG_getLastReason(rec);
    o.width = rec->iWidth;   // a refused open still tells the frame's size
    o.height = rec->iHeight;
    uint8_t *dither = nullptr, *fb = nullptr, *ws = nullptr;
    int32_t wsSize = 0;
    if (o.openOk == 1 && c.workspace) {
        int32_t least = 0;
        const int32_t one = JPEG_getWorkspaceSize(rec, c.options, &least);
        wsSize = c.workspace == kWorkspaceBand ? least : c.workspace > 0 && one ? c.workspace : one;
        if (wsSize > 0) ws = (uint8_t *)malloc((size_t)wsSize);
    }
    if (o.openOk == 1) {
        // a thumbnail comes out at the scale asked for unless its own frame is progressive
        const bool thumb = (c.options & JPEG_OPT_EXIF_THUMB) && JPEG_hasThumb(rec);
        const bool prog = (rec->ucMode == JPEG_MODE_PROGRESSIVE || rec->ucMode == 0xCA) && !ws && !thumb;
        const int s = scaleShift(c.options | (prog ? JPEG_OPT_SCALE_EIGHTH : 0));
        JPEG_setPixelType(rec, c.pixelType);
        if (c.maxMCUs) JPEG_setMaxOutputSize(rec, c.maxMCUs);
        if (c.crop) JPEG_setCropArea(rec, c.cropX, c.cropY, c.cropW, c.cropH);
        tweak(rec);
        int type = rec->ucPixelType;
        if ((c.options & JPEG_OPT_LUMA_ONLY) && strips::kPixelTypes[type].colour) type = JPEG_PIXEL_GRAY8;
        const bool turned = c.orientation || (c.options & JPEG_OPT_AUTO_ORIENT);
        const bool swap = strips::turnSwaps(c.orientation) !=
                          ((c.options & JPEG_OPT_AUTO_ORIENT) && strips::turnSwaps(rec->ucOrientation));
        size_t fbSize = 0;
        if (c.framebuffer) {
            fbSize = thumb ? thumbnailFramebufferBytes(rec, s, type, swap, c.pitch)
                           : framebufferBytes(rec, s, type, swap, c.pitch);
            fb = (uint8_t *)malloc(fbSize ? fbSize : 1);
            memset(fb, 0xEE, fbSize);
            rec->pFramebuffer = fb;
        }
        if (c.dither) {
            run.ditherSize = thumb ? thumbnailDitherBytes(rec) : ditherBytes(rec, s);
            dither = (uint8_t *)malloc(run.ditherSize);
            run.dither = dither;
        }
        if (turned || c.pitch || ws) {
            JPEGDECODEPARAMS p;
            memset(&p, 0, sizeof p);
            p.iOptions = c.options;
            p.pDither = dither;
            p.iOrientation = c.orientation;
            p.iPitch = c.pitch;
            p.pWorkspace = ws;
            p.iWorkspaceSize = wsSize;
            o.decodeOk = JPEG_decodeEx(rec, &p);
        } else if (c.dither) {
            o.decodeOk = JPEG_decodeDither(rec, dither, c.options);
        } else {
            o.decodeOk = JPEG_decode(rec, 0, 0, c.options);
        }
        o.decodeErr = JPEG_getLastError(rec);
        o.decodeReason = JPEG_getLastReason(rec);
        if (fb) o.framebuffer.assign(fb, fb + fbSize);
    }
    if (obj) obj->close();
    else JPEG_close(rec);
    if (n && memcmp(copy, data, n) != 0 && o.fault.empty()) o.fault = "the source block was written";
    detail::current() = nullptr;
    free(dither);
    free(fb);
    free(ws);
    free(obj ? (void *)obj : (void *)rec);
    free(copy);
    return o;
}

inline Outcome run(const uint8_t *data, size_t n, const Config &c) {
    return run(data, n, c, [](JPEGIMAGE *) {});
}
inline Outcome run(const std::vector<uint8_t> &v, const Config &c) { return run(v.data(), v.size(), c); }

// Where each marker segment of a JPEG stream starts, up to the first SOS.
struct Segment {
    size_t pos;     // offset of the 0xFF
    int marker;     // second byte
    size_t len;     // length field (0 for SOI)
};
inline std::vector<Segment> segments(const std::vector<uint8_t> &d) {
    std::vector<Segment> out;
    size_t i = 2;
    out.push_back({0, 0xD8, 0});
    while (i + 4 <= d.size()) {
        if (d[i] != 0xFF || d[i + 1] == 0xFF || d[i + 1] == 0x00) { i++; continue; }
        size_t len = (size_t)d[i + 2] << 8 | d[i + 3];
        out.push_back({i, d[i + 1], len});
        if (d[i + 1] == 0xDA) break;
        i += 2 + len;
    }
    return out;
}
inline const Segment *find(const std::vector<Segment> &s, int marker, int nth = 0) {
    for (auto &x : s)
        if (x.marker == marker && nth-- == 0) return &x;
    return nullptr;
}
// End of the SOS header: where the entropy-coded data begins.
inline size_t scanStart(const std::vector<uint8_t> &d) {
    auto s = segments(d);
    const Segment *sos = find(s, 0xDA);
    return sos ? sos->pos + 2 + sos->len : d.size();
}

// Deterministic 64-bit generator for the sweeps.
struct Rng {
    uint64_t x;
    explicit Rng(uint64_t seed) : x(seed) {}
    uint64_t next() {
        uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return (size_t)(next() % n); }
};

/* One line naming what a run gave, for failure messages. */
inline std::string describe(const Outcome &o) {
    char buf[200];
    snprintf(buf, sizeof buf, "open %d (error %d), decode %d (error %d, reason %d), %d draws, %ld pixels", o.openOk,
             o.openErr, o.decodeOk, o.decodeErr, o.decodeReason, o.draws, o.pixels);
    return buf + (o.fault.empty() ? "" : "; FAULT: " + o.fault);
}

inline std::vector<uint8_t> bytesOf(const uint8_t *p, size_t n) { return std::vector<uint8_t>(p, p + n); }
/* A fixture of inputs.h (or hostile_inputs.h) as a byte vector. */
#define INPUT(name) robust::bytesOf(robust_inputs::name, sizeof(robust_inputs::name))

}  // namespace robust
