// Byte-identity test across architectures and code paths.
//
// Decodes the embedded images (images.h) at every scale and in every pixel
// type, through the draw callback, into a framebuffer and through a crop,
// and hashes the delivered bytes (FNV-1a 64). The hashes must be the same on
// every target: x86-64 with and without SIMD, aarch64 and armhf with NEON,
// big-endian s390x, 32-bit x86.
//
// Besides the hashes, every target checks what it can check on its own: each
// decode returns 1, the strips tile the output exactly once, the framebuffer
// and the crop show the same pixels as the plain decode, and the luma-only
// option gives the same bytes as 8-bit grey.
//
//   golden_main            self-checks only
//   golden_main print      also prints "name hash" per case
//   golden_main FILE       also compares the hashes with FILE (lines "name hash")
//
// The last line is always "N passed, N failed"; the exit status is 1 on any
// failure.
#include "VELDRIX.h"
#include "images.h"
#include "../support/strips.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

using Fnv = strips::Hash;

int g_passed = 0, g_failed = 0;

void check(bool ok, const std::string &name, const char *what) {
    if (ok) {
        g_passed++;
    } else {
        g_failed++;
        std::printf("FAIL %s: %s\n", name.c_str(), what);
    }
}

// A picture assembled from the strips, in output pixels; one coverage count
// per pixel shows gaps and overlaps.
struct Canvas {
    int w = 0, h = 0, bpp = 0;  // bytes per pixel
    std::vector<uint8_t> px;
    std::vector<uint8_t> hits;
    void init(int w_, int h_, int bpp_) {
        w = w_; h = h_; bpp = bpp_;
        px.assign(size_t(w) * h * bpp, 0);
        hits.assign(size_t(w) * h, 0);
    }
};

// State of the decode in progress, read by the draw callback.
struct Run {
    Fnv hash;
    int draws = 0;
    int xoff = 0, yoff = 0;
    int maxStripH = 0;      // scaled MCU height
    bool badStrip = false;  // geometry out of range
    bool misaligned = false;
    Canvas *canvas = nullptr;
};
Run *g_run = nullptr;

int DrawCb(JPEGDRAW *d) {
    Run &r = *g_run;
    r.draws++;
    r.hash.strip(d);  // (mcu/qemu/hash_main.cpp hashes with the same routine)
    if (d->iHeight > r.maxStripH) r.badStrip = true;
    if (!strips::wellFormed(d)) {
        r.badStrip = true;
        return 1;
    }
    if (d->iBpp < 8) return 1;  // packed grey: hashed, not assembled
    const uint8_t *base = reinterpret_cast<const uint8_t *>(d->pPixels);
    // The record's own strip buffer, 16-byte aligned for vector stores.
    if (reinterpret_cast<uintptr_t>(base) % 16 != 0) r.misaligned = true;
    const int bpp = d->iBpp / 8;
    if (Canvas *c = r.canvas) {
        for (int y = 0; y < d->iHeight; y++) {
            const int cy = d->y - r.yoff + y;
            for (int x = 0; x < d->iWidthUsed; x++) {
                const int cx = d->x - r.xoff + x;
                if (cx < 0 || cy < 0 || cx >= c->w || cy >= c->h || bpp != c->bpp) {
                    r.badStrip = true;
                    continue;
                }
                std::memcpy(&c->px[(size_t(cy) * c->w + cx) * bpp], base + (size_t(y) * d->iWidth + x) * bpp, bpp);
                c->hits[size_t(cy) * c->w + cx]++;
            }
        }
    }
    return 1;
}

// Decoder record and buffers: static, as on a small target. The record is
// placed in a 16-byte aligned pool so it can be moved to every offset its
// alignment allows; its aligned inner buffers must not care.
alignas(16) unsigned char g_pool[sizeof(VELDRIX) + 16];
VELDRIX *g_dec = new (g_pool) VELDRIX;
uint8_t g_src[16384];
uint8_t g_dither[65536];
const size_t kFbSize = 256 * 1024, kGuard = 4096;
uint8_t g_fb[kFbSize + kGuard];

enum Mode { kDraw, kFramebuffer, kCrop, kCropFramebuffer, kDoubleBuffer, kMaxOut, kLumaOnly, kThumb, kWorkspace,
            kBands, kTurn8, kSmooth, kSmoothFramebuffer, kSmoothWorkspace };
const char *const kModeName[] = {"draw", "fb", "crop", "cropfb", "dbuf", "max5", "luma", "thumb", "ws", "bands",
                                 "turn8", "smooth", "smoothfb", "smoothws"};
// Workspace for the progressive decodes in full: one pass, or the least the
// query accepts (bands of one MCU row).
uint8_t g_workspace[1 << 17];

struct Case {
    int image;
    int scale;  // 0, 2, 4, 8: the option bit
    int type;   // pixel type 0..6
    Mode mode;
};

std::string CaseName(const Case &c) {
    char b[96];
    std::snprintf(b, sizeof b, "%s/s%d/t%d/%s", kCrossImages[c.image].name,
                  c.scale ? c.scale : 1, c.type, kModeName[c.mode]);
    return b;
}

int BytesPerPixel(int type) { return strips::bytesPerPixel(type); }

// Canvases of the plain decodes, by "image/scale/type", for the comparisons.
std::map<std::string, Canvas> g_plain;
std::map<std::string, Canvas> g_full;  // the one-pass workspace decodes, for the band cases
std::string PlainKey(const Case &c) {
    const bool smooth = c.mode == kSmooth || c.mode == kSmoothFramebuffer;  // the smooth decodes have their own
    return std::to_string(c.image) + "/" + std::to_string(c.scale) + "/" + std::to_string(c.type) +
           (smooth ? "/smooth" : "");
}

// The region [x0, x0+w) x [y0, y0+h) of a plain decode's canvas.
bool SameAsPlain(const Case &c, int x0, int y0, int w, int h, const uint8_t *p, size_t stride) {
    auto it = g_plain.find(PlainKey(c));
    if (it == g_plain.end()) return false;
    const Canvas &pl = it->second;
    const int bpp = BytesPerPixel(c.type);
    if (x0 + w > pl.w || y0 + h > pl.h) return false;
    for (int y = 0; y < h; y++)
        if (std::memcmp(&pl.px[(size_t(y0 + y) * pl.w + x0) * bpp], p + y * stride, size_t(w) * bpp))
            return false;
    return true;
}

// The three colour types of one decode are one set of pixels: type 1 is
// type 0 with its two bytes exchanged, and type 0 is the RGB565 packing of
// the R, G, B bytes of type 2. Catches a byte order taken from the host.
void CheckColourTypes(const Case &c, const std::string &name) {
    Case k = c;
    k.type = 0;
    auto le = g_plain.find(PlainKey(k));
    k.type = 1;
    auto be = g_plain.find(PlainKey(k));
    k.type = 2;
    auto rgb = g_plain.find(PlainKey(k));
    if (le == g_plain.end() || be == g_plain.end() || rgb == g_plain.end()) {
        check(false, name, "missing colour decodes");
        return;
    }
    const std::vector<uint8_t> &a = le->second.px, &b = be->second.px, &q = rgb->second.px;
    bool swapped = a.size() == b.size(), packed = a.size() * 2 == q.size();
    size_t twoBytes = 0;
    for (size_t i = 0; a.size() == b.size() && a.size() * 2 == q.size() && i + 1 < a.size(); i += 2) {
        swapped &= a[i] == b[i + 1] && a[i + 1] == b[i];
        const uint8_t *p = &q[i * 2];
        const unsigned v = (p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3;
        packed &= a[i] == (v & 0xFF) && a[i + 1] == (v >> 8) && p[3] == 0xFF;
        twoBytes += a[i] != a[i + 1];
    }
    check(swapped, name, "RGB565 big-endian is not little-endian with the bytes exchanged");
    check(packed, name, "RGB565 is not the packing of the RGB32 pixels");
    // The images are chosen so that a byte-order fault cannot hide.
    check(twoBytes * 4 > a.size(), name, "too few RGB565 pixels with two different bytes");
}

void HashHeader(Fnv &h) {
    h.i32(g_dec->getWidth()); h.i32(g_dec->getHeight());
    h.i32(g_dec->getSubSample()); h.i32(g_dec->getBpp()); h.i32(g_dec->getJPEGType());
    h.i32(g_dec->getOrientation()); h.i32(g_dec->hasThumb());
    h.i32(g_dec->getThumbWidth()); h.i32(g_dec->getThumbHeight());
}

// make_images.sh writes orientation 6 into the little-endian EXIF segment,
// 3 into the big-endian one, and a 40x32 thumbnail into both.
void CheckExif(const char *image, const std::string &name) {
    const bool le = std::strcmp(image, "exifle") == 0, be = std::strcmp(image, "exifbe") == 0;
    if (!le && !be) {
        check(g_dec->getOrientation() == 0 && g_dec->hasThumb() == 0, name, "EXIF facts without EXIF");
        return;
    }
    check(g_dec->getOrientation() == (le ? 6 : 3), name, "EXIF orientation");
    check(g_dec->hasThumb() == 1 && g_dec->getThumbWidth() == 40 && g_dec->getThumbHeight() == 32, name,
          "EXIF thumbnail facts");
}

uint64_t RunCase(const Case &c) {
    const std::string name = CaseName(c);
    const CrossImage &img = kCrossImages[c.image];
    std::memcpy(g_src, img.data, img.size);
    Run run;
    g_run = &run;

    // Memory and flash sources read alike; use both.
    int ok = (c.image & 1) ? g_dec->openFLASH(img.data, int(img.size), DrawCb)
                           : g_dec->openRAM(g_src, int(img.size), DrawCb);
    check(ok == 1, name, "open failed");
    if (ok != 1) return 0;
    const int W = g_dec->getWidth(), H = g_dec->getHeight();
    const int sub = g_dec->getSubSample();
    // Header facts, EXIF ones included (TIFF numbers of either byte order).
    HashHeader(run.hash);
    if (c.mode == kDraw && c.type == 0 && c.scale == 0) CheckExif(img.name, name);
    int mcuW, mcuH;
    strips::mcuSize(sub, &mcuW, &mcuH);
    // A progressive image is delivered from its DC scan: 1/8 unless a larger
    // reduction was asked for.
    const bool ws = c.mode == kWorkspace || c.mode == kBands || c.mode == kSmoothWorkspace;
    const int scale = c.scale ? c.scale : (g_dec->getJPEGType() && !ws ? 8 : 1);
    const int shift = scale == 8 ? 3 : scale == 4 ? 2 : scale == 2 ? 1 : 0;
    int outW = (W + (1 << shift) - 1) >> shift, outH = (H + (1 << shift) - 1) >> shift;
    run.maxStripH = (c.mode == kThumb ? 16 : mcuH) >> shift;
    if (c.mode == kTurn8) {  // turned a quarter anticlockwise: the picture is H wide
        std::swap(outW, outH);
        run.maxStripH = outH;
        // (the size query does not know a progressive decode without a
        // workspace falls back to 1/8: it is asked at the scale drawn)
        const int asked = scale == 8 ? JPEG_OPT_SCALE_EIGHTH : c.scale;
        check(g_dec->getOrientedWidth(asked, JPEG_ORIENT_ROTATE_270) == outW &&
                  g_dec->getOrientedHeight(asked, JPEG_ORIENT_ROTATE_270) == outH,
              name, "turned size");
    }
    g_dec->setPixelType(c.type);

    int opts = c.scale;
    int cropX = 0, cropY = 0, cropW = W, cropH = H;
    if (c.mode == kCrop || c.mode == kCropFramebuffer) {
        g_dec->setCropArea(16, 16, 48, 32);
        g_dec->getCropArea(&cropX, &cropY, &cropW, &cropH);
        run.hash.i32(cropX); run.hash.i32(cropY); run.hash.i32(cropW); run.hash.i32(cropH);
    }
    if (c.mode == kDoubleBuffer) opts |= JPEG_OPT_DOUBLE_BUFFER;
    if (c.mode == kMaxOut) g_dec->setMaxOutputSize(5);
    if (c.mode == kLumaOnly) opts |= JPEG_OPT_LUMA_ONLY;
    if (c.mode == kThumb) opts |= JPEG_OPT_EXIF_THUMB;
    if (c.mode == kSmooth || c.mode == kSmoothFramebuffer || c.mode == kSmoothWorkspace) opts |= JPEG_OPT_SMOOTH;

    const bool fb = c.mode == kFramebuffer || c.mode == kCropFramebuffer || c.mode == kSmoothFramebuffer;
    const int bpp = BytesPerPixel(c.type);
    // Rows the decoder writes: whole MCU rows down to the crop's bottom.
    const int mcuRows = (cropY + cropH + mcuH - 1) / mcuH - cropY / mcuH;
    const size_t fbUsed = size_t(mcuRows) * (mcuH >> shift) * cropW * bpp;
    if (fb) {
        if (fbUsed > kFbSize) {
            check(false, name, "framebuffer test too large");
            return 0;
        }
        std::memset(g_fb, 0xA5, sizeof g_fb);
        g_dec->setFramebuffer(g_fb);
    }

    // Strips of the plain and crop decodes of types 0..3 are assembled for
    // the comparisons; the crop is drawn at an offset to check it moves too.
    Canvas canvas;
    const bool keep = !fb && !strips::kPixelTypes[c.type].dithered;
    if ((c.mode == kDraw || c.mode == kSmooth || ws || c.mode == kTurn8) && keep) {
        canvas.init(outW, outH, bpp);
        run.canvas = &canvas;
    } else if ((c.mode == kCrop || c.mode == kLumaOnly) && keep) {
        const int w = c.mode == kCrop ? (std::min(cropW, W - cropX) + (1 << shift) - 1) >> shift : outW;
        const int h = c.mode == kCrop ? (std::min(cropH, H - cropY) + (1 << shift) - 1) >> shift : outH;
        canvas.init(w, h, c.mode == kLumaOnly ? 1 : bpp);
        run.canvas = &canvas;
    }
    if (c.mode == kCrop) { run.xoff = 5; run.yoff = 7; }

    std::memset(g_dither, 0x5A, sizeof g_dither);
    if (c.mode == kTurn8) {
        JPEGDECODEPARAMS p;
        std::memset(&p, 0, sizeof p);
        p.iOptions = opts;
        p.iOrientation = JPEG_ORIENT_ROTATE_270;
        ok = g_dec->decodeEx(&p);
    } else if (ws) {
        int32_t least = 0;
        const int32_t one = g_dec->getWorkspaceSize(opts, &least);
        JPEGDECODEPARAMS p;
        std::memset(&p, 0, sizeof p);
        p.iOptions = opts;
        p.pDither = strips::kPixelTypes[c.type].dithered ? g_dither : nullptr;
        p.pWorkspace = g_workspace;
        p.iWorkspaceSize = c.mode == kBands ? least : one;
        check(one > 0 && one <= int32_t(sizeof g_workspace), name, "workspace size");
        ok = g_dec->decodeEx(&p);
    } else if (strips::kPixelTypes[c.type].dithered)
        ok = g_dec->decodeDither(run.xoff, run.yoff, g_dither, opts);
    else
        ok = g_dec->decode(run.xoff, run.yoff, opts);
    const int err = g_dec->getLastError();
    g_dec->close();
    if (c.mode == kThumb) {
        // The thumbnail's size is what was decoded; the record describes
        // the photo again after the decode.
        run.hash.i32(g_dec->getThumbWidth());
        run.hash.i32(g_dec->getThumbHeight());
        check(g_dec->getThumbWidth() == 40 && g_dec->getThumbHeight() == 32, name, "thumbnail size lost");
        check(g_dec->getWidth() == W && g_dec->getHeight() == H, name, "photo header not back in the record");
    }
    run.hash.i32(ok);
    run.hash.i32(err);
    check(ok == 1 && err == 0, name, "decode failed");
    check(!run.badStrip, name, "strip geometry out of range");
    check(!run.misaligned, name, "strip pixels not 16-byte aligned");

    if (fb) {
        check(run.draws == 0, name, "draw calls in framebuffer mode");
        // The part of each row inside the image; rows are cropW pixels apart.
        const int w = (std::min(cropW, W - cropX) + (1 << shift) - 1) >> shift;
        const int h = (std::min(cropH, H - cropY) + (1 << shift) - 1) >> shift;
        const size_t stride = size_t(cropW) * bpp;
        for (int y = 0; y < h; y++) run.hash.bytes(g_fb + y * stride, size_t(w) * bpp);
        bool guard = true;
        for (size_t i = fbUsed; i < sizeof g_fb; i++) guard &= g_fb[i] == 0xA5;
        check(guard, name, "wrote past the framebuffer rows it owns");
        // Full-size 4:2:0 colour takes its fast arithmetic only when the row
        // pitch is a multiple of 16, which draw strips always are; a
        // framebuffer row of another width may differ by one unit.
        const bool sameArithmetic = !(sub == JPEG_SUBSAMPLE_420 && strips::kPixelTypes[c.type].colour && cropW % 16 != 0);
        if (shift == 0 && sameArithmetic)
            check(SameAsPlain(c, cropX, cropY, w, h, g_fb, stride), name,
                  "framebuffer differs from the draw-callback pixels");
    } else {
        check(run.draws > 0, name, "no draw call");
    }
    if (run.canvas) {
        bool once = true;
        for (uint8_t n : canvas.hits) once &= n == 1;
        check(once, name, "strips do not cover the output exactly once");
    }
    if ((c.mode == kDraw || c.mode == kSmooth) && keep) g_plain[PlainKey(c)] = canvas;
    if (c.mode == kWorkspace && keep) g_full[PlainKey(c)] = canvas;
    if (c.mode == kBands && keep) {
        auto it = g_full.find(PlainKey(c));
        check(it != g_full.end() && it->second.px == canvas.px, name, "band passes differ from one pass");
    }
    if (c.mode == kDraw && c.type == 2) CheckColourTypes(c, name);
    if (c.mode == kTurn8 && keep) {  // the plain decode's pixels, turned: (x, y) from (W - 1 - y, x)
        Case plainCase = c;
        plainCase.mode = kDraw;
        auto it = g_plain.find(PlainKey(plainCase));
        bool same = it != g_plain.end() && it->second.w == canvas.h && it->second.h == canvas.w;
        for (int y = 0; same && y < canvas.h; y++)
            for (int x = 0; x < canvas.w; x++)
                same &= !std::memcmp(&canvas.px[(size_t(y) * canvas.w + x) * bpp],
                                     &it->second.px[(size_t(x) * it->second.w + (it->second.w - 1 - y)) * bpp], bpp);
        check(same, name, "turned output differs from the plain pixels turned");
    }
    if (c.mode == kCrop && keep && shift == 0)
        check(SameAsPlain(c, cropX, cropY, canvas.w, canvas.h, canvas.px.data(), size_t(canvas.w) * bpp),
              name, "crop differs from the same region of the whole image");
    if (c.mode == kLumaOnly) {
        Case grey = c;
        grey.type = 3;
        auto it = g_plain.find(PlainKey(grey));
        check(it != g_plain.end() && it->second.px == canvas.px, name,
              "luma-only option differs from 8-bit grey");
    }
    return run.hash.h;
}

// The case families and the paths each one exercises:
//   draw    every image at every scale in every pixel type through the draw
//           callback: the entropy decoders (baseline, progressive DC scan,
//           restarts), the IDCT of each scale, every converter and sampling
//           layout, the dither packing, and strips clipped at partial MCUs (odd*);
//   fb      the same into a framebuffer (types 0..3): rows at the framebuffer's
//           pitch, the last MCU row clipped, nothing written past the rows;
//   crop    a crop at full size, drawn at an offset: MCU alignment, the
//           decode-and-discard path of the MCUs outside it; cropfb the same
//           into a framebuffer;
//   dbuf    double buffering: alternating halves, half-width strips;
//   max5    at most 5 MCUs per strip: strips cut inside an MCU row;
//   smooth  JPEG_OPT_SMOOTH at every scale (types 0..3 and 1-bit), smoothfb
//           the same into a framebuffer (equal to its strips at full size),
//           smoothws progressive images in full with the option;
//   luma    luma only: chroma blocks discarded, colour types delivered as grey;
//   thumb   the EXIF thumbnail in both TIFF byte orders (exif*): the thumbnail's
//           parse replacing the main header, at every scale and type;
//   turn8   turned a quarter anticlockwise (orientation 8) through decodeEx:
//           the turned size, and the plain pixels turned.
std::vector<Case> AllCases() {
    std::vector<Case> v;
    const int n = int(sizeof kCrossImages / sizeof kCrossImages[0]);
    const int scales[] = {0, 2, 4, 8};
    for (int i = 0; i < n; i++) {
        for (int s : scales)
            for (int t = 0; t < strips::kPixelTypeCount; t++) v.push_back({i, s, t, kDraw});
        for (int s : scales)
            for (int t = 0; t <= 3; t++) v.push_back({i, s, t, kFramebuffer});
        // The crop is given in image pixels and applies to full-size output;
        // progressive images decode at 1/8 only, so they get no crop cases.
        if (std::strncmp(kCrossImages[i].name, "prog", 4) != 0) {
            for (int t = 0; t < strips::kPixelTypeCount; t++) v.push_back({i, 0, t, kCrop});
            for (int t = 0; t <= 3; t++) v.push_back({i, 0, t, kCropFramebuffer});
        }
        v.push_back({i, 0, 0, kDoubleBuffer});
        v.push_back({i, 2, 1, kDoubleBuffer});
        v.push_back({i, 0, 0, kMaxOut});
        v.push_back({i, 4, 2, kMaxOut});
        v.push_back({i, 0, 0, kLumaOnly});
        v.push_back({i, 2, 2, kLumaOnly});
        // Progressive images decoded in full: every scale and type, in one
        // pass and in bands; the bands must give the one-pass bytes.
        if (std::strncmp(kCrossImages[i].name, "prog", 4) == 0)
            for (int s : scales)
                for (int t = 0; t < strips::kPixelTypeCount; t++) {
                    v.push_back({i, s, t, kWorkspace});
                    if (t % 3 == 0) v.push_back({i, s, t, kBands});
                }
        if (std::strncmp(kCrossImages[i].name, "exif", 4) == 0)
            for (int s : scales)
                for (int t = 0; t < strips::kPixelTypeCount; t++) v.push_back({i, s, t, kThumb});
        // Turned a quarter anticlockwise (orientation 8), full and reduced sizes.
        v.push_back({i, 0, 0, kTurn8});
        v.push_back({i, 0, 2, kTurn8});
        v.push_back({i, 2, 1, kTurn8});
        v.push_back({i, 4, 3, kTurn8});
        // JPEG_OPT_SMOOTH: its own block and chroma paths at every scale,
        // in strips, in a framebuffer and, for progressive images, in full
        for (int s : scales) {
            for (int t : {0, 1, 2, 3, 6}) v.push_back({i, s, t, kSmooth});
            v.push_back({i, s, 0, kSmoothFramebuffer});
            if (std::strncmp(kCrossImages[i].name, "prog", 4) == 0)
                for (int t : {0, 2}) v.push_back({i, s, t, kSmoothWorkspace});
        }
    }
    return v;
}

// Damaged streams (cut short, bits flipped, stray restart markers) must
// decode to the same bytes on every target as well: golden.txt holds valid
// streams only, so print mode adds one digest over these decodes, which
// scripts/cross_test.sh compares between targets.
Fnv g_damaged;
int DamagedDrawCb(JPEGDRAW *d) {
    g_damaged.strip(d);
    return 1;
}
uint64_t DamagedDigest() {
    Fnv &all = g_damaged;
    all = Fnv();
    uint32_t seed = 12345;
    auto rnd = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 8; };
    const int options[] = {0, JPEG_OPT_SCALE_HALF, JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_EIGHTH};
    for (const CrossImage &img : kCrossImages) {
        if (img.size > sizeof g_src || img.size < 400) continue;
        for (int v = 0; v < 30; v++) {
            std::memcpy(g_src, img.data, img.size);
            size_t size = img.size;
            if (v % 3 == 0) {
                size = 200 + rnd() % (size - 200);
            } else {
                for (int f = 1 + int(rnd() % 8); f > 0; f--) g_src[300 + rnd() % (size - 300)] ^= uint8_t(1u << (rnd() % 8));
                if (v % 3 == 2) {
                    const size_t at = 300 + rnd() % (size - 310);
                    g_src[at] = 0xFF;
                    g_src[at + 1] = uint8_t(0xD0 + rnd() % 8);
                }
            }
            for (int s = 0; s < 4; s++) {
                const int ok = g_dec->openRAM(g_src, int(size), DamagedDrawCb);
                all.i32(ok);
                if (ok) {
                    g_dec->setPixelType(s & 1 ? JPEG_PIXEL_RGB565_BE : JPEG_PIXEL_RGB565_LE);
                    all.i32(g_dec->decode(0, 0, options[s]));
                }
                all.i32(g_dec->getLastError());
                g_dec->close();
            }
        }
    }
    return all.h;
}

}  // namespace

int main(int argc, char **argv) {
    const bool print = argc > 1 && std::strcmp(argv[1], "print") == 0;
    const char *goldenPath = (argc > 1 && !print) ? argv[1] : nullptr;

    std::map<std::string, uint64_t> golden;
    if (goldenPath) {
        FILE *f = std::fopen(goldenPath, "r");
        if (!f) {
            std::printf("cannot read %s\n0 passed, 1 failed\n", goldenPath);
            return 1;
        }
        char name[128];
        uint64_t h;
        while (std::fscanf(f, "%127s %" SCNx64, name, &h) == 2)
            if (!golden.emplace(name, h).second) check(false, name, "golden row given twice");
        std::fclose(f);
    }

    std::map<std::string, uint64_t> first;
    for (const Case &c : AllCases()) {
        const std::string name = CaseName(c);
        const uint64_t h = RunCase(c);
        first[name] = h;
        if (print) std::printf("%s %016" PRIx64 "\n", name.c_str(), h);
        if (goldenPath) {
            auto it = golden.find(name);
            if (it == golden.end())
                check(false, name, "no golden hash");
            else
                check(it->second == h, name, "hash differs from golden");
        }
    }
    // Every golden row is a case: a case left out fails as a case added does.
    for (const auto &g : golden)
        if (!first.count(g.first)) check(false, g.first, "golden row with no case");
    // The same decodes with the record at every other offset modulo 16.
    const std::vector<Case> all = AllCases();
    for (size_t off = alignof(VELDRIX); off < 16; off += alignof(VELDRIX)) {
        g_dec = new (g_pool + off) VELDRIX;
        for (const Case &c : all) {
            if (c.image % 4 != 0 || (c.mode != kDraw && c.mode != kFramebuffer) || c.type % 2 != 0) continue;
            const std::string name = CaseName(c) + "@" + std::to_string(off);
            check(RunCase(c) == first[CaseName(c)], name, "record offset changes the output");
        }
    }
    if (print) std::printf("damaged-streams digest %016" PRIx64 "\n", DamagedDigest());
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed ? 1 : 0;
}
