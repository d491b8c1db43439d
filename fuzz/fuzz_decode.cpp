// Fuzz target: open and decode with settings chosen by the input.
//
// Input: 8 setting bytes, then the JPEG stream.
//   [0] source: %7 -> 0 JPEG_openRAM, 1 openRAM, 2 openFLASH, 3 handle-form
//       open, 4 callback-form open, 5 JPEG_openFile, 6 open(name) (the last
//       two through a temporary file); bits 3..5 pick the short-read size of the
//       caller's read callback (forms 3 and 4; every read, the first included);
//       0x40 record at 8 mod 16; 0x80 a ninth setting byte follows:
//       [8] low 4 bits iOrientation (mod 9), 0x10 JPEG_OPT_AUTO_ORIENT,
//           0x60 pixel type replaced by 1 BGR565 LE, 2 BGR565 BE, 3 RGB888,
//           0x80 a framebuffer pitch 5 pixels wider than the default
//       (without it, the stream starts at byte 8 and nothing is turned)
//   [1] pixel type (low 3 bits, mod 7); 0x08 luma only, 0x10 double buffer,
//       0x20 EXIF thumbnail, 0x40 framebuffer, 0x80 decode with a dither buffer
//   [2] 0x01 crop; 0x0E scale bits as given (several may be set);
//       0x10 the 4-argument decodeDither; 0xE0 setMaxOutputSize choice
//   [3..6] crop x, y, width, height (width or height 255: INT_MAX)
//   [7] low 6 bits: the draw callback returns 0 at that call (0: never;
//       63: never, and again: a second decode without a new open, which
//       must give what the first gave, two closes and a decode after them;
//       in forms 3 and 4 the source then misbehaves as [3] % 8 picks, one
//       of fuzz::MISBEHAVE_*: seeks that do not land, reads that fail);
//       top 2 bits: output offset (3: INT_MAX - 64, more than a large
//       picture can take)
//   ([3] + [5] + [7]) & 3: for files that need a workspace (progressive,
//       separate scans): 0 none (the DC preview), 1 exactly the one-pass
//       size the query gives, 2 the least it accepts (bands of one MCU row),
//       3 a third of the way between (bands of several rows)
//
// After the decode the target plays the rest of the input as a stream of
// frames (nextFrame), decoding each frame it finds.
//
// Every buffer handed to the library is allocated at exactly the size the
// interface documents, so that AddressSanitizer sees any access outside it.
// The draw callback checks that each strip lies inside the buffer it points
// into. The spare alignment elements around the record's pixel and
// coefficient buffers are poisoned during the decode.
#include "fuzz_common.h"

#include <unistd.h>

#include <utility>
#include <vector>

fuzz::Source *fuzz::g_openTarget = nullptr;

namespace {

using namespace fuzz;

const int kChunks[8] = {0, 1, 3, 17, 64, 255, 511, 1500};
const int kMaxOut[8] = {-100, 0, 1, 2, 3, 7, 1000, -5};   // -100: not set

// Work bounds. Every frame is decoded, however large it claims to be: each
// block takes at least one bit and a decode fails once the reader passes the
// data, so the MCUs walked are bounded by the input's size. The draw
// callback stops a decode after this many delivered pixels; a one-pass
// workspace is lent only to frames of at most this many MCUs (band passes
// take any frame: they decode each scan's data once and stop at the first
// row no scan reaches).
const long kMaxPixels = 3000000;
const long kMaxWorkspaceMCUs = 60000;
const size_t kMaxFramebuffer = 8u << 20;

struct Ctx {
    JPEGIMAGE *rec;
    uint8_t *dither;
    size_t ditherSize;
    int stopAfter;
    int draws;
    int stoppedAt;      // draw number that returned 0, or 0
    long pixels;
    long used;          // sum of iWidthUsed x iHeight
    strips::Hash hash;  // of what was delivered, to compare two decodes
    bool bounds;        // the output rectangle below is known
    bool swap;          // the turn swaps width and height
    int x0, y0, w, h;
    int sentinel;
};
Ctx g;
volatile uint32_t g_sink;

const uint8_t *pixelBufStart(JPEGIMAGE *r) {
    uintptr_t a = (uintptr_t)r->usUnalignedPixels;
    return (const uint8_t *)((a + 15) & ~(uintptr_t)15);
}
const uint8_t *mcuBufStart(JPEGIMAGE *r) {
    uintptr_t a = (uintptr_t)r->sUnalignedMCUs;
    return (const uint8_t *)((a + 15) & ~(uintptr_t)15);
}

// Spare elements outside the aligned pixel and coefficient buffers: nothing
// of the library may touch them.
void poisonSpares(JPEGIMAGE *r, bool on) {
    const uint8_t *pu = (const uint8_t *)r->usUnalignedPixels;
    const uint8_t *pa = pixelBufStart(r);
    const uint8_t *pend = pu + sizeof(r->usUnalignedPixels);
    const uint8_t *mu = (const uint8_t *)r->sUnalignedMCUs;
    const uint8_t *ma = mcuBufStart(r);
    const uint8_t *mend = mu + sizeof(r->sUnalignedMCUs);
    const uint8_t *regions[4][2] = {
        {pu, pa}, {pa + 2 * JPEG_PIXEL_BUF_ELEMS, pend},
        {mu, ma}, {ma + 2 * 64 * JPEG_MCU_BLOCKS, mend}};
    for (auto &reg : regions) {
        if (reg[1] <= reg[0]) continue;
        if (on) FUZZ_POISON(reg[0], reg[1] - reg[0]);
        else FUZZ_UNPOISON(reg[0], reg[1] - reg[0]);
    }
}

int drawCheck(JPEGDRAW *d) {
    JPEGIMAGE *r = g.rec;
    g.draws++;
    FUZZ_CHECK(g.stoppedAt == 0);               // no call after a stop
    FUZZ_CHECK(d->pUser == &g.sentinel);
    int type = r->ucPixelType;
    FUZZ_CHECK(strips::validPixelType(type));
    FUZZ_CHECK(d->iBpp == strips::kPixelTypes[type].bpp);
    int mw, mh;
    mcuSize(r, &mw, &mh);
    int s = scaleShift(r->iOptions);
    int cy = mh >> s;
    FUZZ_CHECK(d->iWidth >= 1);
    // a turn that swaps width and height delivers strips cy' wide
    FUZZ_CHECK(d->iHeight >= 1 && (d->iHeight <= (cy > 0 ? cy : 1) || (g.swap && d->iWidth <= cy)));
    FUZZ_CHECK(d->iWidthUsed >= 1 && d->iWidthUsed <= d->iWidth);

    size_t total = strips::rowStride(d) * (size_t)d->iHeight;
    const uint8_t *p = (const uint8_t *)d->pPixels;
    const uint8_t *pb = pixelBufStart(r);
    const size_t pbSize = 2 * JPEG_PIXEL_BUF_ELEMS;
    if (p >= pb && p < pb + pbSize) {
        // Dithered types go to the caller's buffer when there is one.
        FUZZ_CHECK(!strips::kPixelTypes[type].dithered || g.dither == nullptr);
        FUZZ_CHECK(total <= (size_t)(pb + pbSize - p));
    } else {
        FUZZ_CHECK(g.dither != nullptr && p == g.dither);
        FUZZ_CHECK(total <= g.ditherSize);
    }
    if (strips::kPixelTypes[type].dithered) {
        // The dithering's error row lives in the pixel buffer.
        const uint8_t *e = (const uint8_t *)r->usPixels;
        FUZZ_CHECK(e >= pb && e < pb + pbSize);
        FUZZ_CHECK((size_t)d->iWidth + 2 <= (size_t)(pb + pbSize - e));
    }
    if (g.bounds)   // the used part of the strip lies inside the output picture
        FUZZ_CHECK(d->x >= g.x0 && d->x - g.x0 + d->iWidthUsed <= g.w && d->y >= g.y0 &&
                   d->y - g.y0 + d->iHeight <= g.h);
    uint32_t sum = 0;
    for (size_t i = 0; i < total; i++) sum += p[i];
    g_sink = g_sink + sum;
    g.hash.strip(d);

    g.pixels += (long)d->iWidth * d->iHeight;
    g.used += (long)d->iWidthUsed * d->iHeight;
    if ((g.stopAfter && g.draws >= g.stopAfter) || g.pixels > kMaxPixels) {
        g.stoppedAt = g.draws;
        return 0;
    }
    return 1;
}

// The file sources read a temporary copy of the input.
const char *tempPath() {
    static char path[256];
    if (!path[0]) {
        const char *dir = getenv("TMPDIR");
        snprintf(path, sizeof path, "%s/veldrix_fuzz_%ld.jpg", dir && *dir ? dir : "/tmp", (long)getpid());
    }
    return path;
}
void writeTempFile(const uint8_t *data, int32_t size) {
    FILE *f = fopen(tempPath(), "wb");
    FUZZ_CHECK(f != nullptr);
    if (size) FUZZ_CHECK(fwrite(data, 1, (size_t)size, f) == (size_t)size);
    fclose(f);
}

using strips::ditherBytes;  // bytes of the dither buffer the interface asks for

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t n) {
    if (n < 8 || n > (1u << 22)) return 0;
    const uint8_t *cfg = in;
    const size_t nCfg = (cfg[0] & 0x80) ? 9 : 8;
    if (n < nCfg) return 0;
    const int turnCfg = nCfg == 9 ? cfg[8] : 0;
    const int32_t size = (int32_t)(n - nCfg);
    uint8_t *data = (uint8_t *)malloc(size ? (size_t)size : 1);
    if (size) memcpy(data, in + nCfg, (size_t)size);

    const int kind = cfg[0] % 7;
    const bool again = (cfg[7] & 0x3F) == 0x3F;
    Source src = {data, size, kChunks[(cfg[0] >> 3) & 7], 0, 0, 0};
    if (again && (kind == 3 || kind == 4)) src.misbehave = (cfg[3] & 7) % MISBEHAVE_KINDS;
    int ptype = (cfg[1] & 7) % (JPEG_PIXEL_GRAY1_DITHER + 1);  // the newer types come from the ninth byte
    if (turnCfg & 0x60) ptype = JPEG_PIXEL_BGR565_LE - 1 + ((turnCfg >> 5) & 3);
    const int orientation = (turnCfg & 15) % 9;
    const bool autoOrient = turnCfg & 0x10, widerPitch = turnCfg & 0x80;
    const bool luma = cfg[1] & 0x08, dbl = cfg[1] & 0x10, thumb = cfg[1] & 0x20;
    bool useFb = cfg[1] & 0x40, useDither = cfg[1] & 0x80;
    const bool crop = cfg[2] & 0x01, dither4 = cfg[2] & 0x10;
    const int scaleBits = cfg[2] & 0x0E;
    const int maxOut = kMaxOut[cfg[2] >> 5];
    const int cx0 = ((int)cfg[3] - 16) * 4, cy0 = ((int)cfg[4] - 16) * 4;
    const int kIntMax = (int)(~0u >> 1);
    const int cw = cfg[5] == 255 ? kIntMax : cfg[5] * 4, ch = cfg[6] == 255 ? kIntMax : cfg[6] * 4;
    const int off = (cfg[7] >> 6) == 3 ? kIntMax - 64 : (cfg[7] >> 6) * 7;

    // The record sits at the end of its block, at an address that is 0 or 8
    // mod 16 (the aligned buffers inside it must not depend on that).
    const size_t shift = (cfg[0] & 0x40) ? 8 : 0;
    uint8_t *block = (uint8_t *)malloc(sizeof(JPEGIMAGE) + shift);
    VELDRIX *obj = nullptr;
    JPEGIMAGE *rec;
    int ok;
    if (kind == 5 || kind == 6) writeTempFile(data, size);
    if (kind == 0 || kind == 5) {
        rec = (JPEGIMAGE *)(block + shift);
        ok = kind == 0 ? JPEG_openRAM(rec, data, size, drawCheck) : JPEG_openFile(rec, tempPath(), drawCheck);
    } else {
        obj = (VELDRIX *)(block + shift);
        rec = recordOf(obj);
        if (kind == 1) ok = obj->openRAM(data, size, drawCheck);
        else if (kind == 2) ok = obj->openFLASH(data, size, drawCheck);
        else if (kind == 3) ok = obj->open(&src, size, closeSource, readSource, seekSource, drawCheck);
        else if (kind == 6) ok = obj->open(tempPath(), drawCheck);
        else {
            g_openTarget = &src;
            ok = obj->open("fuzz.jpg", openSource, closeSource, readSource, seekSource, drawCheck);
            g_openTarget = nullptr;
        }
    }
    const int openErr = JPEG_getLastError(rec);
    FUZZ_CHECK(ok == 0 || ok == 1);
    if (ok) FUZZ_CHECK(openErr == 0);
    else FUZZ_CHECK(openErr >= 1 && openErr <= 4 && JPEG_getLastReason(rec) != JPEG_REASON_NONE);
    if (size < 2 && !src.misbehave) FUZZ_CHECK(!ok && openErr == JPEG_ERR_NOT_JPEG);

    if (ok) {
        int x, y, w, h;
        JPEG_getCropArea(rec, &x, &y, &w, &h);
        FUZZ_CHECK(x == 0 && y == 0 && w == rec->iWidth && h == rec->iHeight);
        const bool prog = rec->ucMode == JPEG_MODE_PROGRESSIVE || rec->ucMode == 0xCA;  // SOF2, SOF10
        int opts = scaleBits | (luma ? JPEG_OPT_LUMA_ONLY : 0) | (dbl ? JPEG_OPT_DOUBLE_BUFFER : 0) |
                   (thumb ? JPEG_OPT_EXIF_THUMB : 0) | (autoOrient ? JPEG_OPT_AUTO_ORIENT : 0);
        const bool turned = orientation > 1 || (autoOrient && rec->ucOrientation > 1 && rec->ucOrientation <= 8);
        const bool swap = turnSwaps(orientation) != (autoOrient && turnSwaps(rec->ucOrientation));
        const int wsMode = (cfg[3] + cfg[5] + cfg[7]) & 3;
        int32_t wsLeast = 0;
        const int32_t wsOne = obj ? obj->getWorkspaceSize(opts, &wsLeast) : JPEG_getWorkspaceSize(rec, opts, &wsLeast);
        FUZZ_CHECK(wsOne >= 0 && wsLeast >= 0 && wsLeast <= wsOne);
        const bool useWs = wsMode && wsOne > 0;
        const bool noThumb = thumb && !JPEG_hasThumb(rec);
        const int thumbW = JPEG_getThumbWidth(rec), thumbH = JPEG_getThumbHeight(rec);
        if (noThumb) FUZZ_CHECK(thumbW == 0 && thumbH == 0);
        FUZZ_CHECK(JPEG_getOrientation(rec) >= 0 && JPEG_getOrientation(rec) <= 8);
        // A thumbnail is a JPEG stream inside the file.
        if (JPEG_hasThumb(rec))
            FUZZ_CHECK(rec->iThumbData > 0 && rec->iThumbData + 1 < size && data[rec->iThumbData] == 0xFF &&
                       data[rec->iThumbData + 1] == 0xD8);

        // Settings through the interface the record was opened with.
        if (obj) {
            obj->setPixelType(ptype);
            FUZZ_CHECK(obj->getLastError() == 0 && obj->getPixelType() == ptype);
            if (maxOut != -100) obj->setMaxOutputSize(maxOut);
            if (crop) obj->setCropArea(cx0, cy0, cw, ch);
            obj->setUserPointer(&g.sentinel);
        } else {
            JPEG_setPixelType(rec, ptype);
            FUZZ_CHECK(JPEG_getLastError(rec) == 0);
            if (maxOut != -100) JPEG_setMaxOutputSize(rec, maxOut);
            if (crop) JPEG_setCropArea(rec, cx0, cy0, cw, ch);
            rec->pUser = &g.sentinel;   // the plain interface has no setter
        }
        FUZZ_CHECK(rec->iMaxMCUs >= 1);

        int mw, mh;
        mcuSize(rec, &mw, &mh);
        // The workspace, allocated at exactly the size chosen.
        uint8_t *ws = nullptr;
        int32_t wsSize = 0;
        // A one-pass workspace holds the whole frame, so its size (and the
        // work of clearing it) is bounded by the frame as well.
        const long cols = mw ? ((long)rec->iWidth + mw - 1) / mw : 0;
        const long rows = mh ? ((long)rec->iCropY + rec->iCropCY + mh - 1) / mh : 0;
        const long mcus = thumb && !noThumb ? ((long)thumbW + 15) / 16 * (((long)thumbH + 15) / 16) : cols * rows;
        if (useWs && (mcus <= kMaxWorkspaceMCUs || wsMode != 1)) {
            wsSize = wsMode == 1 ? wsOne : wsMode == 2 ? wsLeast : wsLeast + (wsOne - wsLeast) / 3;
            if (wsSize <= (64 << 20)) ws = (uint8_t *)malloc((size_t)wsSize);
        }
        // A progressive frame decoded without a workspace (none wanted, or
        // the one wanted is not allocated: too large) is its first scan's
        // preview, at 1/8 unless 1/2 or 1/4 is asked.
        const int s = scaleShift(opts | (prog && !ws ? JPEG_OPT_SCALE_EIGHTH : 0));

        uint8_t *fb = nullptr;
        size_t fbSize = 0, fbDocumented = 0;
        bool fbWanted = false;
        int pitch = 0;
        if (useFb) {
            // One row per row of the turned picture, each of the crop width
            // (iCropCY when the turn swaps the axes) or the wider pitch. For
            // a thumbnail the crop as getCropArea gives it (a decode that
            // would change it is refused), else the thumbnail's frame, at
            // the scale asked for (a progressive thumbnail comes out smaller).
            static JPEGIMAGE geom;
            geom.iCropX = rec->iCropX;
            geom.iCropY = rec->iCropY;
            geom.iCropCX = rec->iCropCX;
            geom.iCropCY = rec->iCropCY;
            int sFb = s;
            if (thumb && !noThumb) {
                sFb = scaleShift(opts);
                if (!(rec->iCropX || rec->iCropY || rec->iCropCX != rec->iWidth || rec->iCropCY != rec->iHeight)) {
                    geom.iCropX = geom.iCropY = 0;
                    geom.iCropCX = thumbW;
                    geom.iCropCY = thumbH;
                }
            }
            int dw, dh;
            deliveredSize(&geom, sFb, &dw, &dh);
            pitch = swap ? geom.iCropCY : geom.iCropCX;
            if (pitch < 0) pitch = 0;
            if (widerPitch) pitch += 5;
            const int type = luma && strips::kPixelTypes[ptype].colour ? JPEG_PIXEL_GRAY8 : ptype;
            fbDocumented = (size_t)(swap ? dw : dh) * (size_t)pitch * strips::bytesPerPixel(type);
            if (fbDocumented <= kMaxFramebuffer) {
                fbWanted = true;
                useDither = false;
            }
        }
        // The plan of the decode below, with the buffers it will get: each
        // is then allocated at exactly the size the plan names, with guard
        // bytes behind it, and given with that size where the call takes
        // one. The plan's sizes are within the documented rules.
        static uint8_t probe[16];
        const int dx = useDither && !(obj && dither4) ? 0 : off;
        JPEGDECODEPARAMS pp;
        memset(&pp, 0, sizeof pp);
        pp.x = pp.y = dx;
        pp.iOptions = opts;
        pp.iOrientation = orientation;
        pp.iPitch = fbWanted && widerPitch ? pitch : 0;
        pp.pWorkspace = ws;
        pp.iWorkspaceSize = wsSize;
        pp.pDither = useDither ? probe : nullptr;
        pp.pFramebuffer = fbWanted ? probe : nullptr;
        JPEGDECODEPLAN plan;
        const int planned = obj ? obj->getDecodePlan(&pp, &plan) : JPEG_getDecodePlan(rec, &pp, &plan);
        const int planErr = JPEG_getLastError(rec), planReason = JPEG_getLastReason(rec);
        FUZZ_CHECK(planned == 0 || planned == 1);
        FUZZ_CHECK(planned ? planErr == 0 : planErr >= 1 && planErr <= 4);
        FUZZ_CHECK(JPEG_getReasonError(planReason) == planErr);
        FUZZ_CHECK(plan.iDitherSize >= 0 && plan.iFramebufferSize >= 0 && plan.iWorkspaceSize >= 0);
        const size_t kGuard = 16;
        if (fbWanted) {
            if (planned && !thumb) FUZZ_CHECK((size_t)plan.iFramebufferSize <= fbDocumented);
            fbSize = (size_t)plan.iFramebufferSize;
            fb = (uint8_t *)malloc(fbSize + kGuard);
            memset(fb, 0, fbSize);
            memset(fb + fbSize, 0xC3, kGuard);
            if (obj) obj->setFramebuffer(fb);
            else JPEG_setFramebuffer(rec, fb);
        }
        uint8_t *dither = nullptr;
        size_t dsize = 0;
        if (useDither) {
            // within the documented bound (for a thumbnail, from its width; MCUs up to 32 x 32)
            const size_t documented =
                thumb && !noThumb ? (size_t)((thumbW + 31) & ~31) * 32 : ditherBytes(rec, s);
            if (planned) FUZZ_CHECK((size_t)plan.iDitherSize <= documented);
            dsize = (size_t)plan.iDitherSize;
            dither = (uint8_t *)malloc(dsize + kGuard);
            memset(dither + dsize, 0xC3, kGuard);
        }
        const auto guardsHold = [&] {
            for (size_t i = 0; i < kGuard; i++)
                if ((fb && fb[fbSize + i] != 0xC3) || (dither && dither[dsize + i] != 0xC3)) return false;
            return true;
        };

        // Two passes with "again": the second, without a new open, gives what
        // the first gave, unless the source misbehaves; after a failure the
        // library keeps refusing (0, the same error, nothing drawn).
        int firstResult = -1, firstErr = 0, firstDraws = 0;
        uint64_t firstHash = 0;
        for (int pass = 0; pass < (again ? 2 : 1); pass++) {
            g = Ctx();
            g.rec = rec;
            g.dither = dither;
            g.ditherSize = dsize;
            g.stopAfter = again ? 0 : cfg[7] & 0x3F;
            g.swap = swap;
            if (!thumb && mw) {
                // The output picture: the crop rectangle at its scale,
                // turned. The 2-argument decodeDither keeps the offsets of
                // the open: 0.
                g.bounds = true;
                g.x0 = g.y0 = useDither && !(obj && dither4) ? 0 : off;
                deliveredSize(rec, s, &g.w, &g.h);
                if (swap) std::swap(g.w, g.h);
            }
            poisonSpares(rec, true);
            int r;
            if (turned || widerPitch || ws) {
                JPEGDECODEPARAMS p;
                memset(&p, 0, sizeof p);
                p.x = p.y = dx;
                p.iOptions = opts;
                p.pDither = useDither ? dither : nullptr;
                p.iDitherSize = useDither ? (int32_t)dsize : 0;
                p.iFramebufferSize = fb ? (int32_t)fbSize : 0;
                p.iOrientation = orientation;
                p.iPitch = fb && widerPitch ? pitch : 0;
                p.pWorkspace = ws;
                p.iWorkspaceSize = wsSize;
                r = obj ? obj->decodeEx(&p) : JPEG_decodeEx(rec, &p);
            } else if (useDither) {
                if (obj && dither4) r = obj->decodeDither(off, off, dither, opts);
                else r = JPEG_decodeDither(rec, dither, opts);
            } else {
                r = obj ? obj->decode(off, off, opts) : JPEG_decode(rec, off, off, opts);
            }
            poisonSpares(rec, false);
            const int err = JPEG_getLastError(rec);
            FUZZ_CHECK(r == 0 || r == 1);
            FUZZ_CHECK(guardsHold());
            if (!src.misbehave) {
                // what the plan refused the decode refuses, drawing nothing;
                // what it accepted is delivered as the plan describes it
                if (!planned)
                    FUZZ_CHECK(r == 0 && err == planErr && JPEG_getLastReason(rec) == planReason && g.draws == 0);
                if (r == 1 && !fb && !g.stoppedAt) FUZZ_CHECK(g.used == (long)plan.iWidth * plan.iHeight);
            }
            if (r) FUZZ_CHECK(err == 0);
            else FUZZ_CHECK(err >= 1 && err <= 4 && JPEG_getLastReason(rec) != JPEG_REASON_NONE);
            // No thumbnail: refused, unless the second decode's fresh parse
            // already failed on a misbehaving source (a refusal of its own).
            if (noThumb)
                FUZZ_CHECK(r == 0 && g.draws == 0 &&
                           (err == JPEG_ERR_BAD_PARAMETER || (pass == 1 && src.misbehave && err == JPEG_ERR_DECODE_FAILED)));
            if (fb) FUZZ_CHECK(g.draws == 0);
            // (the workspace walk reads every scan first: damage anywhere is reported after
            // what arrived is drawn, and so is the one kind a later scan can bring, a scan of
            // three or four components naming more than the four tables the walk holds; any
            // table with more codes than its lengths allow is damaged, error 2)
            if (g.stoppedAt)
                FUZZ_CHECK(g.draws == g.stoppedAt &&
                           (r == 1 || err == JPEG_ERR_DECODE_FAILED ||
                            (ws && (thumb || rec->ucNumComponents >= 3) &&
                             JPEG_getLastReason(rec) == JPEG_REASON_HUFFMAN_SHAPE)));
            // A complete decode delivers every output pixel once: the
            // stored crop rectangle at its scale.
            if (r == 1 && !fb && !thumb && !g.stoppedAt && mw) FUZZ_CHECK(g.used == (long)g.w * g.h);
            if (fb && rec->pFramebuffer == fb) g.hash.bytes(fb, fbSize);
            if (pass == 0) {
                firstResult = r;
                firstErr = err;
                firstDraws = g.draws;
                firstHash = g.hash.h;
            } else if (!src.misbehave) {  // a decode after another is the decode after a fresh open
                FUZZ_CHECK(r == firstResult && err == firstErr && g.draws == firstDraws && g.hash.h == firstHash);
            }
        }
        free(dither);
        free(fb);
        free(ws);
        // Queries stay valid after a decode.
        if (obj)
            g_sink = g_sink + obj->getWidth() + obj->getHeight() + obj->getOrientation() + obj->getBpp() +
                     obj->getSubSample() + obj->hasThumb() + obj->getThumbWidth() + obj->getThumbHeight() +
                     obj->getJPEGType();
        else
            g_sink = g_sink + JPEG_getWidth(rec) + JPEG_getHeight(rec) + JPEG_getOrientation(rec) +
                     JPEG_getBpp(rec) + JPEG_getSubSample(rec) + JPEG_hasThumb(rec) +
                     JPEG_getThumbWidth(rec) + JPEG_getThumbHeight(rec);

        // The frames after this one, as a motion JPEG stream is played: each
        // one further on and at an SOI of the input, parsed or refused with
        // a reason, decoded with the settings of the open (kept); the walk
        // ends with its own reason.
        if (obj) obj->setFramebuffer(nullptr);
        else rec->pFramebuffer = nullptr;
        int32_t last = JPEG_getFramePosition(rec);
        for (int k = 0; k < 16; k++) {
            const int r = obj ? obj->nextFrame() : JPEG_nextFrame(rec);
            const int reason = JPEG_getLastReason(rec);
            FUZZ_CHECK(r == 0 || r == 1);
            if (!r && reason == JPEG_REASON_NO_MORE_FRAMES) {
                FUZZ_CHECK(JPEG_getLastError(rec) == JPEG_ERR_NOT_JPEG);
                break;
            }
            if (!r && (reason == JPEG_REASON_READ_FAILED || reason == JPEG_REASON_SEEK_FAILED) && src.misbehave) break;
            const int32_t pos = JPEG_getFramePosition(rec);
            FUZZ_CHECK(pos > last && pos + 1 < size && data[pos] == 0xFF && data[pos + 1] == 0xD8);
            last = pos;
            FUZZ_CHECK(rec->ucPixelType == ptype && rec->pUser == &g.sentinel);
            if (!r) {
                FUZZ_CHECK(JPEG_getLastError(rec) >= 1 && JPEG_getLastError(rec) <= 4 && reason != JPEG_REASON_NONE);
                continue;
            }
            g = Ctx();
            g.rec = rec;
            g.swap = autoOrient && turnSwaps(rec->ucOrientation);  // each frame's own EXIF orientation
            std::vector<uint8_t> frameDither;
            // (the frame's own layout: a general one has MCUs its subsampling code does not give)
            if (strips::kPixelTypes[ptype].dithered) frameDither.resize(ditherBytes(rec, 0));
            g.dither = frameDither.empty() ? nullptr : frameDither.data();
            g.ditherSize = frameDither.size();
            JPEGDECODEPARAMS p;
            memset(&p, 0, sizeof p);
            p.iOptions = opts & ~JPEG_OPT_EXIF_THUMB;
            p.pDither = g.dither;
            poisonSpares(rec, true);
            const int d = obj ? obj->decodeEx(&p) : JPEG_decodeEx(rec, &p);
            poisonSpares(rec, false);
            FUZZ_CHECK(d == 0 || d == 1);
            if (d) FUZZ_CHECK(JPEG_getLastError(rec) == 0);
            else FUZZ_CHECK(JPEG_getLastError(rec) >= 1 && JPEG_getLastReason(rec) != JPEG_REASON_NONE);
        }
    }

    if (obj) obj->close();
    else JPEG_close(rec);
    if (again) {
        // A second close does nothing; a decode after the closes has no
        // source (or still reports why the open refused the file).
        g = Ctx();
        g.rec = rec;
        const int before = JPEG_getLastError(rec);
        if (obj) {
            obj->close();
            FUZZ_CHECK(obj->decode(0, 0, 0) == 0);
        } else {
            JPEG_close(rec);
            FUZZ_CHECK(JPEG_decode(rec, 0, 0, 0) == 0);
        }
        const int err = JPEG_getLastError(rec);
        FUZZ_CHECK(err == before || (err == JPEG_ERR_BAD_PARAMETER && JPEG_getLastReason(rec) == JPEG_REASON_NO_SOURCE));
        FUZZ_CHECK(g.draws == 0);
    }
    if (kind == 3 || kind == 4) FUZZ_CHECK(src.closes == 1);
    if (kind == 5 || kind == 6) unlink(tempPath());
    FUZZ_CHECK(size == 0 || memcmp(data, in + nCfg, (size_t)size) == 0);   // the source is read only
    free(block);
    free(data);
    return 0;
}
