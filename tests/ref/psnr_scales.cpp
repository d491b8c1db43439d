// PSNR per scale against the truth: libjpeg's accurate full-size decode (slow
// integer IDCT, interpolated chroma) averaged over each 2x2, 4x4 or 8x8 group
// (at 1/1 the decode itself). For every file and scale it measures this
// library's RGB32 output by default and with JPEG_OPT_SMOOTH, and libjpeg's
// own accurate decode at that scale, and prints the medians as a Markdown
// table (scripts/psnr_table.sh runs it over the reference image set).
//
// Usage: psnr_scales [--per-file] [--kind KIND] (--images DIR | FILE...)
//   --images DIR  the files of DIR/manifest.txt (tests/ref/make_images.sh)
//                 of kind KIND (default: photo)
//   --channels    with --per-file: the PSNR of Y, Cb and Cr of each decode too
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VELDRIX.h"
#include "ref_common.h"

namespace {

struct Picture {
    ref::Rgb rgb;
    bool ok = false;
};

int OnDraw(JPEGDRAW *d) {
    ref::Rgb *out = static_cast<ref::Rgb *>(d->pUser);
    const uint8_t *src = reinterpret_cast<const uint8_t *>(d->pPixels);
    for (int r = 0; r < d->iHeight; ++r)
        for (int c = 0; c < d->iWidthUsed; ++c) {
            const int x = d->x + c, y = d->y + r;
            if (x < 0 || y < 0 || x >= out->width || y >= out->height) continue;
            memcpy(&out->px[(static_cast<size_t>(y) * out->width + x) * 3], src + (static_cast<size_t>(r) * d->iWidth + c) * 4, 3);
        }
    return 1;
}

// This library's RGB32 decode at 1/denom with the given options; progressive
// and separate-scan files through a one-pass workspace.
Picture Ours(const std::vector<uint8_t> &file, int denom, int options) {
    Picture p;
    std::vector<uint8_t> data(file);
    std::unique_ptr<VELDRIX> dec(new VELDRIX);
    if (!dec->openRAM(data.data(), static_cast<int>(data.size()), OnDraw) && dec->getLastError() != JPEG_ERR_UNSUPPORTED)
        return p;
    const int scale = denom == 2 ? JPEG_OPT_SCALE_HALF : denom == 4 ? JPEG_OPT_SCALE_QUARTER
                    : denom == 8 ? JPEG_OPT_SCALE_EIGHTH : 0;
    p.rgb.width = (dec->getWidth() + denom - 1) / denom;
    p.rgb.height = (dec->getHeight() + denom - 1) / denom;
    p.rgb.px.assign(static_cast<size_t>(p.rgb.width) * p.rgb.height * 3, 0);
    dec->setPixelType(JPEG_PIXEL_RGB32);
    dec->setUserPointer(&p.rgb);
    JPEGDECODEPARAMS params;
    memset(&params, 0, sizeof params);
    params.iOptions = scale | options;
    const int32_t need = dec->getWorkspaceSize(params.iOptions);
    std::unique_ptr<uint8_t[]> ws(new uint8_t[need > 0 ? need : 1]);
    if (need > 0) {
        params.pWorkspace = ws.get();
        params.iWorkspaceSize = need;
    }
    p.ok = dec->decodeEx(&params) == 1;
    dec->close();
    return p;
}

// PSNR of one channel of BT.601 full-range Y, Cb or Cr (0, 1, 2) between two
// RGB pictures of equal size: where the error of a decode sits.
double ChannelPsnr(const ref::Rgb &a, const ref::Rgb &b, int ch) {
    static const double k[3][3] = {{0.299, 0.587, 0.114}, {-0.168736, -0.331264, 0.5}, {0.5, -0.418688, -0.081312}};
    double se = 0;
    const size_t n = static_cast<size_t>(a.width) * a.height;
    for (size_t i = 0; i < n; ++i) {
        double d = 0;
        for (int c = 0; c < 3; ++c) d += k[ch][c] * (static_cast<int>(a.px[3 * i + c]) - b.px[3 * i + c]);
        se += d * d;
    }
    if (se == 0 || n == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * n / se);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> files;
    std::string kind = "photo";
    bool perFile = false, channels = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--per-file") {
            perFile = true;
        } else if (a == "--channels") {
            channels = true;
        } else if (a == "--kind" && i + 1 < argc) {
            kind = argv[++i];
        } else if (a == "--images" && i + 1 < argc) {
            const std::string dir = argv[++i];
            for (const ref::Entry &e : ref::ReadManifest(dir))
                if (e.kind == kind) files.push_back(dir + "/" + e.file);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        fprintf(stderr, "usage: psnr_scales [--per-file [--channels]] [--kind KIND] (--images DIR | FILE...)\n");
        return 2;
    }
#ifdef JPEG_OPT_SMOOTH
    const bool smooth = true;
    const int smoothBit = JPEG_OPT_SMOOTH;
#else
    const bool smooth = false;
    const int smoothBit = 0;
#endif
    const int denoms[4] = {1, 2, 4, 8};
    std::vector<double> dflt[4], smo[4], lib[4];
    for (const std::string &f : files) {
        const std::vector<uint8_t> data = ref::ReadFile(f);
        ref::Rgb full;
        std::string err;
        if (!ref::AccurateDecode(data, 1, &full, &err)) {
            fprintf(stderr, "%s: reference decode failed: %s\n", f.c_str(), err.c_str());
            continue;
        }
        for (int s = 0; s < 4; ++s) {
            const int d = denoms[s];
            const ref::Rgb truth = d == 1 ? full : ref::BoxAverage(full, d);
            const Picture a = Ours(data, d, 0);
            ref::Rgb l;
            if (!a.ok || !ref::AccurateDecode(data, d, &l, &err)) {
                fprintf(stderr, "%s: decode at 1/%d failed\n", f.c_str(), d);
                continue;
            }
            dflt[s].push_back(ref::Psnr(a.rgb, truth));
            lib[s].push_back(ref::Psnr(l, truth));
            double sm = 0;
            Picture b;
            if (smooth) {
                b = Ours(data, d, smoothBit);
                sm = b.ok ? ref::Psnr(b.rgb, truth) : 0;
                smo[s].push_back(sm);
            }
            if (perFile)
                printf("%s 1/%d default %.2f smooth %.2f libjpeg %.2f\n", f.c_str(), d, dflt[s].back(), sm,
                       lib[s].back());
            if (perFile && channels)
                for (int ch = 0; ch < 3; ++ch)
                    printf("  %s default %.2f smooth %.2f libjpeg %.2f\n", ch == 0 ? "Y " : ch == 1 ? "Cb" : "Cr",
                           ChannelPsnr(a.rgb, truth, ch), b.ok ? ChannelPsnr(b.rgb, truth, ch) : 0.0,
                           ChannelPsnr(l, truth, ch));
        }
    }
    printf("| scale | default | %s libjpeg-turbo (accurate) |\n", smooth ? "`JPEG_OPT_SMOOTH` |" : "");
    printf("|---|---|%s---|\n", smooth ? "---|" : "");
    for (int s = 0; s < 4; ++s) {
        if (smooth)
            printf("| 1/%d | %.1f | %.1f | %.1f |\n", denoms[s], Median(dflt[s]), Median(smo[s]), Median(lib[s]));
        else
            printf("| 1/%d | %.1f | %.1f |\n", denoms[s], Median(dflt[s]), Median(lib[s]));
    }
    printf("\nMedian PSNR in dB over %zu files against libjpeg's accurate full-size decode averaged to the scale.\n",
           dflt[0].size());
    return 0;
}
