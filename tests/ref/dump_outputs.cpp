// Decodes every image of the set at every scale in pixel types 0..3 through the
// draw callback, and in type 0 into a framebuffer, and writes one line per case
// with a 64-bit FNV-1a hash of what was delivered. Built once against the SIMD
// library and once against the scalar one: the two files must be identical.
//
// Usage: dump_outputs IMAGE_DIR OUTFILE
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VELDRIX.h"
#include "ref_common.h"

namespace {

struct Hash {
    uint64_t h = 1469598103934665603ull;
    void Bytes(const void *p, size_t n) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
    void Int(int32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Bytes(b, 4);
    }
};

struct Sink {
    Hash hash;
    int draws = 0;
};

// Hashes the strip's geometry and only the iWidthUsed pixels of each row: the
// rest of a row is padding whose content nothing promises.
int OnDraw(JPEGDRAW *d) {
    Sink *s = static_cast<Sink *>(d->pUser);
    ++s->draws;
    s->hash.Int(d->x);
    s->hash.Int(d->y);
    s->hash.Int(d->iWidth);
    s->hash.Int(d->iHeight);
    s->hash.Int(d->iWidthUsed);
    s->hash.Int(d->iBpp);
    if (d->iBpp < 8 || d->iWidthUsed < 0 || d->iWidthUsed > d->iWidth) return 1;
    const size_t bytes = static_cast<size_t>(d->iBpp / 8);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(d->pPixels);
    for (int r = 0; r < d->iHeight; ++r) s->hash.Bytes(p + r * d->iWidth * bytes, d->iWidthUsed * bytes);
    return 1;
}

int BytesPerPixel(int type) { return type == JPEG_PIXEL_RGB32 ? 4 : type == JPEG_PIXEL_GRAY8 ? 1 : 2; }

// One case; returns the line to write.
std::string RunCase(const std::vector<uint8_t> &file, const std::string &name, int options, int type,
                    bool framebuffer) {
    std::vector<uint8_t> data(file);
    std::unique_ptr<VELDRIX> dec(new VELDRIX);
    Sink sink;
    int rc = dec->openRAM(data.data(), static_cast<int>(data.size()), OnDraw);
    int error = dec->getLastError();
    if (rc) {
        dec->setPixelType(type);
        dec->setUserPointer(&sink);
        std::vector<uint8_t> fb;
        int cx = 0, cy = 0, w = 0, h = 0;
        size_t stride = 0;
        if (framebuffer) {
            int x0, y0;
            dec->getCropArea(&x0, &y0, &cx, &cy);
            // Rows are cx pixels apart whatever the scale. Room for whole MCU rows
            // and columns, and a margin, filled with a known byte so that anything
            // left unwritten hashes the same in both builds.
            stride = static_cast<size_t>(cx) * BytesPerPixel(type);
            fb.assign(stride * (cy + 32) + 4096, 0xA5);
            dec->setFramebuffer(fb.data());
        }
        rc = dec->decode(0, 0, options);
        error = dec->getLastError();
        if (framebuffer) {
            // The delivered region: the output size at this scale (progressive
            // files come out at 1/8 unless 1/2 or 1/4 is asked).
            int shift = options & JPEG_OPT_SCALE_HALF      ? 1
                        : options & JPEG_OPT_SCALE_QUARTER ? 2
                        : options & JPEG_OPT_SCALE_EIGHTH  ? 3
                        : dec->getJPEGType()               ? 3
                                                           : 0;
            w = (cx + (1 << shift) - 1) >> shift;
            h = (cy + (1 << shift) - 1) >> shift;
            const size_t row = static_cast<size_t>(w) * BytesPerPixel(type);
            for (int r = 0; r < h; ++r) sink.hash.Bytes(&fb[r * stride], row);
        }
        dec->close();
    }
    char line[256];
    snprintf(line, sizeof line, "%s opt=%d type=%d %s rc=%d err=%d draws=%d hash=%016llx\n", name.c_str(),
             options, type, framebuffer ? "fb" : "strips", rc, error, sink.draws,
             static_cast<unsigned long long>(sink.hash.h));
    return line;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s IMAGE_DIR OUTFILE\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<ref::Entry> list = ref::ReadManifest(dir);
    if (list.empty()) {
        fprintf(stderr, "no images listed in %s/manifest.txt\n", dir.c_str());
        return 2;
    }
    FILE *out = fopen(argv[2], "w");
    if (!out) {
        perror(argv[2]);
        return 2;
    }
    // every scale, by default and (where the build has it) with JPEG_OPT_SMOOTH
#ifdef JPEG_OPT_SMOOTH
    const int kSmooth = JPEG_OPT_SMOOTH;
#else
    const int kSmooth = 0;
#endif
    const int scales[8] = {0, JPEG_OPT_SCALE_HALF, JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_EIGHTH,
                           kSmooth, kSmooth | JPEG_OPT_SCALE_HALF, kSmooth | JPEG_OPT_SCALE_QUARTER,
                           kSmooth | JPEG_OPT_SCALE_EIGHTH};
    int cases = 0;
    for (const ref::Entry &e : list) {
        const std::vector<uint8_t> file = ref::ReadFile(dir + "/" + e.file);
        for (int opt : scales) {
            for (int type = JPEG_PIXEL_RGB565_LE; type <= JPEG_PIXEL_GRAY8; ++type) {
                fputs(RunCase(file, e.file, opt, type, false).c_str(), out);
                ++cases;
            }
            fputs(RunCase(file, e.file, opt, JPEG_PIXEL_RGB565_LE, true).c_str(), out);
            ++cases;
        }
    }
    fclose(out);
    printf("%d cases written to %s\n", cases, argv[2]);
    return 0;
}
