// The general layout converters of size builds (-Os: one loop for every
// coding, scale and pixel type) against the formulas, pixel by pixel: every
// component's sample repeated over the pixels it covers (the mean of the
// four under a pixel at 1/2), Y, Cb, Cr by the general formula, inks as
// light C' K' / 255. The speed builds' converters are held to the same
// pictures through the reference decoder (ref_kinds).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "../src/VELDRIX.cpp"

namespace {

static_assert(VX_GENERAL_LAYOUTS, "the general layout path is built");

JPEGIMAGE *freshImageForSize() {
    static JPEGIMAGE img;
    memset(&img, 0, sizeof img);
    img.usPixels = (uint16_t *)alignedPixels(&img);
    img.sMCUs = alignedMCUs(&img);
    return &img;
}

TEST(GeneralLayoutSizeBuild, MatchesTheFormulas) {
    struct L { int nf, hv[4]; } layouts[] = {
        {3, {0x22, 0x12, 0x12}}, {3, {0x41, 0x11, 0x11}}, {3, {0x11, 0x22, 0x22}}, {4, {0x22, 0x11, 0x11, 0x22}},
    };
    std::mt19937 rng(25);
    for (const auto &l : layouts) {
        int hMax = 0, vMax = 0, first[4], n = 0;
        for (int i = 0; i < l.nf; i++) {
            hMax = std::max(hMax, l.hv[i] >> 4);
            vMax = std::max(vMax, l.hv[i] & 15);
            first[i] = n;
            n += (l.hv[i] >> 4) * (l.hv[i] & 15);
        }
        std::vector<uint8_t> samples(64 * n);
        for (auto &v : samples) v = uint8_t(rng());
        for (int coding : {JPEG_CODING_YCC, JPEG_CODING_RGB, JPEG_CODING_CMYK, JPEG_CODING_CMYK_INVERTED, JPEG_CODING_YCCK}) {
            if ((coding >= JPEG_CODING_CMYK) != (l.nf == 4)) continue;
            for (int s : {0, 1, 2, 3}) {
                const int bs = s <= 1 ? 8 : s == 2 ? 2 : 1, W = 8 * hMax >> s, H = 8 * vMax >> s;
                // sample of component i at (y, x) of its grid at this scale's block size
                auto at = [&](int i, int y, int x) {
                    const int h = l.hv[i] >> 4, v = l.hv[i] & 15, sy = y * v / vMax, sx = x * h / hMax;
                    return int(samples[64 * (first[i] + (sy / bs) * h + sx / bs) + bs * (sy % bs) + sx % bs]);
                };
                auto four = [&](int i, int r, int c) {  // four times the sample under pixel (r, c)
                    if (s != 1) return 4 * at(i, r, c);
                    return at(i, 2 * r, 2 * c) + at(i, 2 * r, 2 * c + 1) + at(i, 2 * r + 1, 2 * c) + at(i, 2 * r + 1, 2 * c + 1);
                };
                JPEGIMAGE *j = freshImageForSize();
                j->ucNumComponents = uint8_t(l.nf);
                j->ucSubSample = uint8_t(l.hv[0]);
                for (int i = 1; i < l.nf; i++) j->JPCI[i].component_index = uint8_t(l.hv[i]);
                j->JPCI[0].component_index = uint8_t(coding);
                j->b11Bit = OWN_PATH_FLAG;
                j->ucPixelType = JPEG_PIXEL_RGB32;
                j->iOptions = s ? JPEG_OPT_SCALE_HALF << (s - 1) : 0;
                memcpy(j->sMCUs, samples.data(), samples.size());
                JPEGConvertMCU(j, 0, W);
                const uint8_t *px = (const uint8_t *)j->usPixels;
                int bad = 0;
                for (int r = 0; r < H; r++)
                    for (int c = 0; c < W; c++) {
                        const int a = four(0, r, c), b = four(1, r, c), d = four(2, r, c);
                        int rgb[3];
                        if (coding == JPEG_CODING_YCC || coding == JPEG_CODING_YCCK) {
                            const int cb = ((b + 2) >> 2) - 128, cr = ((d + 2) >> 2) - 128;
                            rgb[0] = clamp255((1024 * a + 5742 * cr) >> 12);
                            rgb[1] = clamp255((1024 * a - 1409 * cb - 2925 * cr) >> 12);
                            rgb[2] = clamp255((1024 * a + 7258 * cb) >> 12);
                        } else {
                            rgb[0] = (a + 2) >> 2, rgb[1] = (b + 2) >> 2, rgb[2] = (d + 2) >> 2;
                        }
                        if (coding >= JPEG_CODING_CMYK) {
                            int k = (four(3, r, c) + 2) >> 2;
                            if (coding == JPEG_CODING_CMYK) k = 255 - k;
                            for (int &v : rgb) {
                                const int x = coding == JPEG_CODING_CMYK_INVERTED ? v : 255 - v;
                                v = (x * k + 127) / 255;
                            }
                        }
                        for (int i = 0; i < 3; i++) bad += px[4 * (r * W + c) + i] != rgb[i];
                    }
                EXPECT_EQ(bad, 0) << "layout " << std::hex << l.hv[0] << " coding " << coding << " at 1/" << (1 << s);
            }
        }
    }
}

}  // namespace
