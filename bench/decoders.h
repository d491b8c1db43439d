// The decodes that the benchmark (bench.cpp) times and the instruction
// counter (count.cpp) counts: one function per decoder, each doing what a
// caller pays for one picture from memory (open / header / decode / close).
#ifndef VELDRIX_BENCH_DECODERS_H
#define VELDRIX_BENCH_DECODERS_H

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "VELDRIX.h"

#ifdef VELDRIX_BENCH_HAVE_LIBJPEG
#include <setjmp.h>
#include <jpeglib.h>
#if !defined(LIBJPEG_TURBO_VERSION_NUMBER) || !defined(JCS_ALPHA_EXTENSIONS)
#error "the libjpeg peer needs libjpeg-turbo (JCS_RGB565, JCS_EXT_RGBX)"
#endif
#endif

namespace vbench {

struct Image {
    std::string name;  // file name without directory and extension
    std::vector<uint8_t> bytes;
    int width = 0, height = 0, subsample = 0;
};

const int kScales[] = {1, 2, 4, 8};

inline int ScaleOption(int scale)
{
    switch (scale) {
    case 2: return JPEG_OPT_SCALE_HALF;
    case 4: return JPEG_OPT_SCALE_QUARTER;
    case 8: return JPEG_OPT_SCALE_EIGHTH;
    default: return 0;
    }
}

inline int Scaled(int n, int scale) { return (n + scale - 1) / scale; }

// A picture assembled from strips, for the output check.
struct Canvas {
    int width = 0, height = 0, bytesPerPixel = 0;
    bool badStrip = false;  // a strip of the wrong depth or outside the picture
    std::vector<uint8_t> pixels;
    void Reset(int w, int h, int bpp)
    {
        badStrip = false;
        width = w;
        height = h;
        bytesPerPixel = bpp;
        pixels.assign((size_t)w * h * bpp, 0);
    }
};

// One decoder object for every case, as a firmware would keep it: the record
// is large and lives outside the loop.
inline VELDRIX &Decoder()
{
    static VELDRIX jpeg;
    return jpeg;
}

inline int DiscardStrip(JPEGDRAW *) { return 1; }

inline int CollectStrip(JPEGDRAW *d)
{
    Canvas *c = static_cast<Canvas *>(d->pUser);
    const int bpp = c->bytesPerPixel;
    if (d->iBpp != bpp * 8 || d->x < 0 || d->y < 0 || d->x + d->iWidthUsed > c->width ||
        d->y + d->iHeight > c->height || d->iWidthUsed > d->iWidth) {
        c->badStrip = true;
        return 1;
    }
    const uint8_t *src = reinterpret_cast<const uint8_t *>(d->pPixels);
    for (int r = 0; r < d->iHeight; r++)
        memcpy(&c->pixels[((size_t)(d->y + r) * c->width + d->x) * bpp],
               src + (size_t)r * d->iWidth * bpp, (size_t)d->iWidthUsed * bpp);
    return 1;
}

inline bool ReadFile(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return !out->empty();
}

// Reads the file and its header; false (with a message) when either fails.
inline bool LoadImage(const std::string &path, Image *img)
{
    if (!ReadFile(path, &img->bytes)) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    size_t slash = path.find_last_of('/');
    img->name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    img->name = img->name.substr(0, img->name.rfind('.'));
    VELDRIX &jpeg = Decoder();
    if (!jpeg.openRAM(img->bytes.data(), (int)img->bytes.size(), DiscardStrip)) {
        fprintf(stderr, "%s: open failed, error %d\n", path.c_str(), jpeg.getLastError());
        return false;
    }
    img->width = jpeg.getWidth();
    img->height = jpeg.getHeight();
    img->subsample = jpeg.getSubSample();
    jpeg.close();
    return true;
}

// ------------------------------------------------------------------- ours ---

enum OurOutput { kRGB565, kRGB565Framebuffer, kRGB32, kGray8, kRGB565Smooth, kOurOutputs };
const char *const kOurOutputName[] = {"rgb565", "rgb565_fb", "rgb32", "gray8", "rgb565_smooth"};

// Room for a framebuffer of whole MCUs at any scale, four bytes a pixel.
inline size_t FramebufferBytes(const Image &img)
{
    return (size_t)(img.width + 16) * (img.height + 16) * 4;
}

// One open / settings / decode / close. Strips go to `draw` with `user` as
// the user pointer; for kRGB565Framebuffer, `framebuffer` (FramebufferBytes)
// receives the picture instead, its rows as wide as the crop rectangle.
inline bool DecodeOurs(const Image &img, OurOutput out, int scale, uint8_t *framebuffer,
                       JPEG_DRAW_CALLBACK *draw = DiscardStrip, void *user = nullptr)
{
    VELDRIX &jpeg = Decoder();
    if (!jpeg.openRAM(const_cast<uint8_t *>(img.bytes.data()), (int)img.bytes.size(), draw))
        return false;
    if (out == kRGB32)
        jpeg.setPixelType(JPEG_PIXEL_RGB32);
    else if (out == kGray8)
        jpeg.setPixelType(JPEG_PIXEL_GRAY8);
    else if (out == kRGB565Framebuffer)
        jpeg.setFramebuffer(framebuffer);
    jpeg.setUserPointer(user);
    int ok = jpeg.decode(0, 0, ScaleOption(scale) | (out == kRGB565Smooth ? JPEG_OPT_SMOOTH : 0));
    jpeg.close();
    return ok != 0;
}

// Our decode of one case as 8-bit RGB (or grey) samples.
inline bool OursToCanvas(const Image &img, OurOutput out, int scale, Canvas *rgb)
{
    const int w = Scaled(img.width, scale), h = Scaled(img.height, scale);
    const int bpp = out == kRGB32 ? 4 : out == kGray8 ? 1 : 2;
    Canvas raw;
    raw.Reset(w, h, bpp);
    std::vector<uint8_t> framebuffer;
    if (out == kRGB565Framebuffer) {
        framebuffer.assign(FramebufferBytes(img), 0);
        if (!DecodeOurs(img, out, scale, framebuffer.data()))
            return false;
        // Rows are as wide as the crop rectangle, the whole image here.
        for (int y = 0; y < h; y++)
            memcpy(&raw.pixels[(size_t)y * w * 2], &framebuffer[(size_t)y * img.width * 2],
                   (size_t)w * 2);
    } else if (!DecodeOurs(img, out, scale, nullptr, CollectStrip, &raw) || raw.badStrip) {
        return false;
    }
    rgb->Reset(w, h, out == kGray8 ? 1 : 3);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        const uint8_t *p = &raw.pixels[i * bpp];
        uint8_t *q = &rgb->pixels[i * rgb->bytesPerPixel];
        if (out == kGray8) {
            q[0] = p[0];
        } else if (out == kRGB32) {
            q[0] = p[0], q[1] = p[1], q[2] = p[2];
        } else {
            unsigned v = p[0] | (p[1] << 8);  // little-endian RGB565
            unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            q[0] = (uint8_t)((r << 3) | (r >> 2));
            q[1] = (uint8_t)((g << 2) | (g >> 4));
            q[2] = (uint8_t)((b << 3) | (b >> 2));
        }
    }
    return true;
}

// ---------------------------------------------------------- libjpeg-turbo ---
#ifdef VELDRIX_BENCH_HAVE_LIBJPEG

struct LjError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

inline void LjErrorExit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<LjError *>(cinfo->err)->jump, 1);
}

inline void LjQuiet(j_common_ptr, int) {}

enum LjOutput { kLjRGB565, kLjRGBX, kLjGray, kLjOutputs, kLjReferenceRGB = kLjOutputs, kLjReferenceGray };
const char *const kLjOutputName[] = {"rgb565", "rgbx", "gray"};

// Scanline buffer for one batch of rows, grown to the widest image.
struct RowBuffer {
    std::vector<uint8_t> bytes;
};

// One create / header / decompress / destroy. Decodes into the row buffer one
// batch of scanlines (an MCU row of output) at a time; with `keep` the rows
// are also copied out. Plain data only between setjmp and longjmp.
inline bool LjDecode(const Image &img, LjOutput out, int scale, RowBuffer *rows, Canvas *keep)
{
    jpeg_decompress_struct cinfo;
    LjError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = LjErrorExit;
    err.mgr.emit_message = LjQuiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, img.bytes.data(), (unsigned long)img.bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = (unsigned)scale;
    int bpp = 3;
    switch (out) {
    case kLjRGB565: cinfo.out_color_space = JCS_RGB565; bpp = 2; break;
    case kLjRGBX: cinfo.out_color_space = JCS_EXT_RGBX; bpp = 4; break;
    case kLjGray: case kLjReferenceGray: cinfo.out_color_space = JCS_GRAYSCALE; bpp = 1; break;
    default: cinfo.out_color_space = JCS_RGB; bpp = 3; break;
    }
    if (out < kLjOutputs) {
        // Its fastest settings: fast integer IDCT, box (merged) upsampling,
        // no dithering of the 16-bit output.
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.dither_mode = JDITHER_NONE;
    }
    jpeg_start_decompress(&cinfo);
    JSAMPROW rowPtr[16];
    int batch = cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size;
    if (batch < 1 || batch > 16)
        batch = 16;
    const size_t rowBytes = (size_t)cinfo.output_width * bpp;
    if (rows->bytes.size() < rowBytes * 16)
        rows->bytes.resize(rowBytes * 16);
    for (int i = 0; i < batch; i++)
        rowPtr[i] = rows->bytes.data() + rowBytes * i;
    if (keep)
        keep->Reset((int)cinfo.output_width, (int)cinfo.output_height, bpp);
    while (cinfo.output_scanline < cinfo.output_height) {
        JDIMENSION first = cinfo.output_scanline;
        JDIMENSION got = jpeg_read_scanlines(&cinfo, rowPtr, (JDIMENSION)batch);
        if (keep)
            for (JDIMENSION r = 0; r < got; r++)
                memcpy(&keep->pixels[(first + r) * rowBytes], rowPtr[r], rowBytes);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

#endif  // VELDRIX_BENCH_HAVE_LIBJPEG

// ----------------------------------------------------------- output check ---

inline double Psnr(const Canvas &a, const Canvas &b)
{
    if (a.width != b.width || a.height != b.height || a.bytesPerPixel != b.bytesPerPixel)
        return -1.0;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) {
        double d = (double)a.pixels[i] - b.pixels[i];
        sum += d * d;
    }
    if (sum == 0)
        return 99.0;
    return 10.0 * log10(255.0 * 255.0 * a.pixels.size() / sum);
}

}  // namespace vbench

#endif  // VELDRIX_BENCH_DECODERS_H
