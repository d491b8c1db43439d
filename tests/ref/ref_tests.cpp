// Decodes every image of the generated set with VELDRIX and with the system's
// libjpeg and compares them, at every scale: strip geometry (every output pixel
// delivered exactly once, nothing outside the image), PSNR of RGB32, RGB565 and
// GRAY8 against libjpeg, RGB565 against the packed RGB32 pixels, the two RGB565
// byte orders, and framebuffer output against the strips.
//
// Usage: ref_tests --images DIR [--psnr-table] [--write-floors=FILE] [gtest options]
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "VELDRIX.h"
#include "ref_common.h"

namespace {

std::string g_dir;
bool g_everyFigure = false;  // --psnr-table: print each measured figure, not only the summary

// PSNR floors in dB, ours against libjpeg at the same scale, per scale (1/1,
// 1/2, 1/4, 1/8) and kind of picture. Each is set a little below the lowest
// value measured over the image set, made from test_images/photo640_444.jpg
// (see the summary this program prints).
// Where the two decoders differ by design: at 1/2 this library averages or
// replicates full-size chroma samples where libjpeg runs a smaller chroma IDCT;
// at 1/4 it forms each 2x2 output from four coefficients; at 1/8 a 4:2:0 MCU
// gets one chroma sample where libjpeg has 2x2. At quality 100 the quantisers are 1 and the
// prepared tables keep only their integer part, and the noise picture adds
// wrapping of its large coefficients in 16 bits.
// GRAY8 is compared with libjpeg's luma-only output.
struct Floors {
    const char *kind;
    double rgb32[4], rgb565[4], gray8[4];
};
const Floors kFloors[] = {
    {"photo", {47.0, 34.0, 31.0, 28.5}, {35.0, 32.5, 30.0, 28.0}, {50.5, 50.0, 38.5, 50.5}},
    {"q100", {34.5, 38.0, 31.0, 28.5}, {34.0, 36.0, 30.0, 28.0}, {35.5, 40.5, 37.5, 51.0}},
    {"noise", {20.0, 25.0, 24.0, 30.5}, {20.0, 25.0, 24.0, 30.0}, {21.5, 38.5, 33.0, 50.5}},
};
// Progressive files without a workspace, decoded from their first scan only,
// against libjpeg's decode of all scans: 1/2 and 1/4 (blocks of one colour) and 1/8 (the default).
const double kFloorProg[4] = {0.0, 18.5, 21.0, 28.5};  // index = scale shift

const int kScaleOpt[4] = {0, JPEG_OPT_SCALE_HALF, JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_EIGHTH};
const char *const kScaleName[4] = {"1/1", "1/2", "1/4", "1/8"};

// Besides the floors by kind, each file has its own floors, a little under
// what it measures (kFileMargin), in tests/ref/psnr_floors.txt:
// "file output scale floor". --write-floors=FILE writes them from a run; a
// figure without a floor there fails.
const double kFileMargin = 0.3;
std::map<std::string, double> g_fileFloors;
std::map<std::string, double> g_fileFigures;  // measured, for --write-floors
std::string g_writeFloors;

bool LoadFileFloors(const char *path) {
    FILE *f = fopen(path, "r");
    if (!f) return false;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        char file[128], out[32], scale[8];
        double floor;
        if (line[0] != '#' && sscanf(line, "%127s %31s %7s %lf", file, out, scale, &floor) == 4)
            g_fileFloors[std::string(file) + " " + out + " " + scale] = floor;
    }
    fclose(f);
    return true;
}

// The file's own floor for a figure.
void ExpectFileFloor(const std::string &file, const char *output, int shift, double db) {
    const std::string key = file + " " + output + " " + kScaleName[shift];
    g_fileFigures[key] = db;
    if (!g_writeFloors.empty()) return;
    auto f = g_fileFloors.find(key);
    if (f == g_fileFloors.end()) {
        ADD_FAILURE() << "no floor for " << key << " in tests/ref/psnr_floors.txt (measured " << db << " dB)";
        return;
    }
    EXPECT_GE(db, f->second) << key << ": PSNR under the file's floor";
}

void WriteFileFloors() {
    FILE *f = fopen(g_writeFloors.c_str(), "w");
    if (!f) return;
    fprintf(f, "# PSNR floors of tests/ref/ref_tests.cpp per file, output and scale, in dB: %.1f dB under\n"
               "# each figure measured on the image set of make_images.sh; written by\n"
               "# ref_tests --images DIR --write-floors=tests/ref/psnr_floors.txt\n", kFileMargin);
    for (auto &kv : g_fileFigures) fprintf(f, "%s %.1f\n", kv.first.c_str(), std::floor((kv.second - kFileMargin) * 10) / 10);
    fclose(f);
    printf("%s written\n", g_writeFloors.c_str());
}

const Floors *FloorsFor(const std::string &kind) {
    for (const Floors &f : kFloors)
        if (kind == f.kind) return &f;
    return nullptr;
}


// Measured figures, printed after the run.
std::map<std::string, std::vector<std::pair<double, std::string>>> g_stats;

void Record(const std::string &what, double db, const std::string &image) {
    g_stats[what].push_back({db, image});
}

// What one decode through the draw callback delivered, assembled into a picture
// of the expected output size.
struct Delivered {
    int rc = 0, error = 0, draws = 0;
    int width = 0, height = 0, bpp = 0;   // expected output size, bytes per pixel
    std::vector<uint8_t> px;              // width * height * bpp
    std::vector<uint8_t> hits;            // times each pixel was delivered
    std::vector<std::string> faults;      // strips that broke the rules
};

int ExpectedBits(int pixelType) {
    switch (pixelType) {
    case JPEG_PIXEL_RGB565_LE:
    case JPEG_PIXEL_RGB565_BE: return 16;
    case JPEG_PIXEL_RGB32: return 32;
    default: return 8;
    }
}

int OnDraw(JPEGDRAW *d) {
    Delivered *out = static_cast<Delivered *>(d->pUser);
    ++out->draws;
    std::ostringstream where;
    where << "strip " << out->draws << " at (" << d->x << "," << d->y << ") " << d->iWidth << "x" << d->iHeight
          << " used " << d->iWidthUsed << ": ";
    if (d->iBpp != out->bpp * 8) {
        out->faults.push_back(where.str() + "iBpp " + std::to_string(d->iBpp));
        return 1;
    }
    if (d->iWidthUsed < 1 || d->iWidthUsed > d->iWidth || d->iHeight < 1 || !d->pPixels) {
        out->faults.push_back(where.str() + "bad width, height or pixel pointer");
        return 1;
    }
    if (d->x < 0 || d->y < 0 || d->x + d->iWidthUsed > out->width || d->y + d->iHeight > out->height) {
        out->faults.push_back(where.str() + "reaches outside the image");
        return 1;
    }
    const uint8_t *src = reinterpret_cast<const uint8_t *>(d->pPixels);
    const size_t bpp = static_cast<size_t>(out->bpp);
    for (int r = 0; r < d->iHeight; ++r) {
        const size_t to = (static_cast<size_t>(d->y + r) * out->width + d->x);
        memcpy(&out->px[to * bpp], src + static_cast<size_t>(r) * d->iWidth * bpp, d->iWidthUsed * bpp);
        for (int c = 0; c < d->iWidthUsed; ++c) ++out->hits[to + c];
    }
    return 1;
}

int Ceil(int v, int s) { return (v + s - 1) / s; }

// Workspace for a decode: 0 none, kOnePass exactly the bytes the query asks
// for one pass (allocated at that size, so the sanitizers see any overrun),
// else that many bytes.
const int32_t kOnePass = -1;

// Opens the file for a decode. A file whose scans need a workspace may be
// refused by the open (JPEG_ERR_UNSUPPORTED) and still decode through one.
bool Open(VELDRIX *dec, std::vector<uint8_t> &data, bool bWorkspace) {
    return dec->openRAM(data.data(), static_cast<int>(data.size()), OnDraw) ||
           (bWorkspace && dec->getLastError() == JPEG_ERR_UNSUPPORTED);
}

int DecodeWith(VELDRIX *dec, int options, int32_t workspace) {
    if (!workspace) return dec->decode(0, 0, options);
    const int32_t n = workspace == kOnePass ? dec->getWorkspaceSize(options) : workspace;
    std::unique_ptr<uint8_t[]> ws(new uint8_t[n > 0 ? n : 1]);
    JPEGDECODEPARAMS p;
    memset(&p, 0, sizeof p);
    p.iOptions = options;
    p.pWorkspace = ws.get();
    p.iWorkspaceSize = n;
    return dec->decodeEx(&p);
}

// Opens a fresh copy of the file (a decode consumes the record) and decodes it.
// `shift` is the scale the output is expected at; maxMcus > 0 limits the strips.
Delivered DecodeOurs(const std::vector<uint8_t> &file, int options, int pixelType, int shift, int maxMcus = 0,
                     int32_t workspace = 0) {
    Delivered out;
    std::vector<uint8_t> data(file);
    std::unique_ptr<VELDRIX> dec(new VELDRIX);
    if (!Open(dec.get(), data, workspace != 0)) {
        out.error = dec->getLastError();
        out.faults.push_back("open failed, error " + std::to_string(out.error));
        return out;
    }
    out.width = Ceil(dec->getWidth(), 1 << shift);
    out.height = Ceil(dec->getHeight(), 1 << shift);
    out.bpp = ExpectedBits(pixelType) / 8;
    out.px.assign(static_cast<size_t>(out.width) * out.height * out.bpp, 0);
    out.hits.assign(static_cast<size_t>(out.width) * out.height, 0);
    dec->setPixelType(pixelType);
    dec->setUserPointer(&out);
    if (maxMcus > 0) dec->setMaxOutputSize(maxMcus);
    out.rc = DecodeWith(dec.get(), options, workspace);
    out.error = dec->getLastError();
    dec->close();
    return out;
}

// The same decode in RGB565 LE straight into a framebuffer whose rows are the
// crop width apart (the whole image after open) whatever the scale. The buffer
// has room below and a margin; only the output area is returned.
Delivered DecodeIntoFramebuffer(const std::vector<uint8_t> &file, int options, int shift, int32_t workspace = 0) {
    Delivered out;
    std::vector<uint8_t> data(file);
    std::unique_ptr<VELDRIX> dec(new VELDRIX);
    if (!Open(dec.get(), data, workspace != 0)) {
        out.faults.push_back("open failed");
        return out;
    }
    int cropX, cropY, cropW, cropH;
    dec->getCropArea(&cropX, &cropY, &cropW, &cropH);
    out.width = Ceil(dec->getWidth(), 1 << shift);
    out.height = Ceil(dec->getHeight(), 1 << shift);
    out.bpp = 2;
    const size_t stride = static_cast<size_t>(cropW) * 2;
    std::vector<uint8_t> fb(stride * (cropH + 32) + 4096, 0xA5);
    dec->setPixelType(JPEG_PIXEL_RGB565_LE);
    dec->setUserPointer(&out);
    dec->setFramebuffer(fb.data());
    out.rc = DecodeWith(dec.get(), options, workspace);
    out.error = dec->getLastError();
    dec->close();
    if (out.draws) out.faults.push_back("draw callback called in framebuffer mode");
    out.px.resize(static_cast<size_t>(out.width) * out.height * 2);
    for (int r = 0; r < out.height; ++r)
        memcpy(&out.px[static_cast<size_t>(r) * out.width * 2], &fb[r * stride], out.width * 2);
    out.hits.assign(static_cast<size_t>(out.width) * out.height, 1);
    return out;
}

// Every pixel exactly once; reports the first few that are not.
void ExpectCoverage(const Delivered &d, const std::string &what) {
    EXPECT_EQ(d.rc, 1) << what;
    EXPECT_EQ(d.error, 0) << what;
    for (const std::string &f : d.faults) ADD_FAILURE() << what << ": " << f;
    int bad = 0;
    for (size_t i = 0; i < d.hits.size() && bad < 5; ++i) {
        if (d.hits[i] != 1) {
            ++bad;
            ADD_FAILURE() << what << ": pixel (" << i % d.width << "," << i / d.width << ") delivered "
                          << int(d.hits[i]) << " times";
        }
    }
}

ref::Rgb FromRgb32(const Delivered &d, int *badAlpha) {
    ref::Rgb img;
    img.width = d.width;
    img.height = d.height;
    img.px.resize(static_cast<size_t>(d.width) * d.height * 3);
    *badAlpha = 0;
    for (size_t i = 0; i < d.hits.size(); ++i) {
        memcpy(&img.px[i * 3], &d.px[i * 4], 3);
        if (d.px[i * 4 + 3] != 0xFF) ++*badAlpha;
    }
    return img;
}

uint16_t Rgb565At(const Delivered &le, size_t i) { return uint16_t(le.px[i * 2] | le.px[i * 2 + 1] << 8); }

ref::Rgb FromRgb565(const Delivered &le) {
    ref::Rgb img;
    img.width = le.width;
    img.height = le.height;
    img.px.resize(static_cast<size_t>(le.width) * le.height * 3);
    for (size_t i = 0; i < le.hits.size(); ++i) {
        const unsigned p = Rgb565At(le, i), r = p >> 11, g = (p >> 5) & 63, b = p & 31;
        img.px[i * 3] = uint8_t(r << 3 | r >> 2);
        img.px[i * 3 + 1] = uint8_t(g << 2 | g >> 4);
        img.px[i * 3 + 2] = uint8_t(b << 3 | b >> 2);
    }
    return img;
}

// Sample value of the reconstruction: x / 32 level-shifted and clamped, through
// the 10-bit index the decoder uses.
uint8_t RangeLimit(int x) {
    const int i = (x >> 5) & 0x3FF, v = (i < 512 ? i : i - 1024) + 128;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The reduced luma outputs follow exactly from the coefficients (read here by
// libjpeg): a block decoded from its DC alone is one value, DC times the
// prepared DC quantiser (4q); at 1/4 a block's 2x2 comes from coefficients 0,
// 1, 8 and 9 with quantisers scaled by the box weights of a 4x4 group (14846
// and 13452 in 1/4096, rounded, where full size has the AAN factors), and the
// sums rounded (+16, half a level; a flat block too). Progressive files
// keep the DC of their first scan, whose low `al` bits are not yet sent.
std::vector<uint8_t> ExpectedLuma(const ref::Coefficients &k, int shift, int width, int height, bool dcOnly,
                                  int al) {
    const int q0 = (k.quant[0] * 16384) >> 12, q1 = (k.quant[1] * 14846 + 2048) >> 12,
              q8 = (k.quant[8] * 14846 + 2048) >> 12, q9 = (k.quant[9] * 13452 + 2048) >> 12;
    const int per = 8 >> shift;  // output pixels per block side
    std::vector<uint8_t> out(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int16_t *c = &k.coef[(static_cast<size_t>(y / per) * k.blocksWide + x / per) * 64];
            uint8_t v;
            if (dcOnly) {
                v = RangeLimit((c[0] >> al) * (1 << al) * q0 + (shift == 2 ? 16 : 0));
            } else {  // 1/4
                const int a = c[0] * q0 + 16, b = c[8] * q8, d = c[1] * q1, e = c[9] * q9;
                const int s = x % 2 ? (a + b) - (d + e) : (a + b) + (d + e);
                const int u = x % 2 ? (a - b) - (d - e) : (a - b) + (d - e);
                v = RangeLimit(y % 2 ? u : s);
            }
            out[static_cast<size_t>(y) * width + x] = v;
        }
    }
    return out;
}

// Counts the GRAY8 pixels that differ from the expected plane; reports the first.
void ExpectLumaEquals(const Delivered &gray, const std::vector<uint8_t> &want, const std::string &what) {
    ASSERT_EQ(gray.px.size(), want.size()) << what;
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < want.size(); ++i)
        if (gray.px[i] != want[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << what << ": GRAY8 pixels that differ from the coefficients' values, first at ("
                          << first % std::max(1, gray.width) << "," << first / std::max(1, gray.width) << "): "
                          << (differ ? int(gray.px[first]) : 0) << " instead of " << (differ ? int(want[first]) : 0);
}

std::string Stem(const std::string &file) { return file.substr(0, file.rfind('.')); }

// Baseline image, at all four scales: RGB32, both RGB565 orders, other strip
// sizes, GRAY8 and a framebuffer. Progressive and separate-scan files take
// the same checks and floors, decoded through a workspace of `workspace`.
void CheckBaseline(const ref::Entry &e, int32_t workspace = 0) {
    const std::vector<uint8_t> file = ref::ReadFile(g_dir + "/" + e.file);
    ASSERT_FALSE(file.empty()) << e.file;
    const Floors *floors = FloorsFor(e.kind);
    ASSERT_TRUE(floors) << "unknown kind " << e.kind;
    ref::Coefficients coefs;
    std::string coefErr;
    ASSERT_TRUE(ref::ReferenceCoefficients(file, &coefs, &coefErr)) << coefErr;
    for (int shift = 0; shift < 4; ++shift) {
        const std::string what = e.file + " at " + kScaleName[shift];
        SCOPED_TRACE(what);
        ref::Rgb want;
        std::string err;
        ASSERT_TRUE(ref::ReferenceDecode(file, 1 << shift, &want, &err)) << err;
        ASSERT_EQ(want.width, Ceil(e.width, 1 << shift));
        ASSERT_EQ(want.height, Ceil(e.height, 1 << shift));

        const Delivered rgb32 = DecodeOurs(file, kScaleOpt[shift], JPEG_PIXEL_RGB32, shift, 0, workspace);
        ASSERT_EQ(rgb32.width, want.width);
        ASSERT_EQ(rgb32.height, want.height);
        ExpectCoverage(rgb32, what + " RGB32");
        int badAlpha = 0;
        const ref::Rgb got = FromRgb32(rgb32, &badAlpha);
        EXPECT_EQ(badAlpha, 0) << "pixels whose fourth byte is not 0xFF";
        const double db = ref::Psnr(got, want);
        Record(std::string("RGB32 ") + kScaleName[shift] + " " + e.kind, db, e.file);
        EXPECT_GE(db, floors->rgb32[shift]) << "RGB32 PSNR";
        ExpectFileFloor(e.file, "RGB32", shift, db);

        const Delivered le = DecodeOurs(file, kScaleOpt[shift], JPEG_PIXEL_RGB565_LE, shift, 0, workspace);
        const Delivered be = DecodeOurs(file, kScaleOpt[shift], JPEG_PIXEL_RGB565_BE, shift, 0, workspace);
        ExpectCoverage(le, what + " RGB565 LE");
        ExpectCoverage(be, what + " RGB565 BE");
        ASSERT_EQ(le.px.size(), be.px.size());
        size_t swapped = 0, packed = 0, firstPacked = SIZE_MAX;
        for (size_t i = 0; i < le.hits.size(); ++i) {
            if (le.px[2 * i] != be.px[2 * i + 1] || le.px[2 * i + 1] != be.px[2 * i]) ++swapped;
            // The 16-bit outputs come from the same R, G, B as the 32-bit one.
            const uint8_t *c = &rgb32.px[4 * i];
            const uint16_t want565 = uint16_t((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
            if (Rgb565At(le, i) != want565 && packed++ == 0) firstPacked = i;
        }
        EXPECT_EQ(swapped, 0u) << "RGB565 BE pixels that are not the LE bytes exchanged";
        EXPECT_EQ(packed, 0u) << "RGB565 pixels that differ from the packed RGB32 pixel, first at ("
                              << firstPacked % std::max(1, le.width) << "," << firstPacked / std::max(1, le.width)
                              << ")";
        const double db565 = ref::Psnr(FromRgb565(le), want);
        Record(std::string("RGB565 ") + kScaleName[shift] + " " + e.kind, db565, e.file);
        EXPECT_GE(db565, floors->rgb565[shift]) << "RGB565 PSNR";
        ExpectFileFloor(e.file, "RGB565", shift, db565);

        // Narrower strips, or the two halves of the buffer, change only how the
        // picture is cut: one MCU a strip gives one draw per MCU.
        struct StripCase {
            const char *name;
            int options, maxMcus;
        };
        const StripCase cuts[] = {{"one MCU a strip", 0, 1},
                                  {"three MCUs a strip", 0, 3},
                                  {"double buffer", JPEG_OPT_DOUBLE_BUFFER, 0}};
        for (const StripCase &cut : cuts) {
            const Delivered d = DecodeOurs(file, kScaleOpt[shift] | cut.options, JPEG_PIXEL_RGB565_LE, shift, cut.maxMcus,
                                         workspace);
            ExpectCoverage(d, what + " " + cut.name);
            EXPECT_TRUE(d.px == le.px) << cut.name << ": pixels differ from the default strips";
            if (cut.maxMcus == 1) {
                const int mcuW = e.subsample == JPEG_SUBSAMPLE_422 || e.subsample == JPEG_SUBSAMPLE_420 ? 16 : 8;
                const int mcuH = e.subsample == JPEG_SUBSAMPLE_440 || e.subsample == JPEG_SUBSAMPLE_420 ? 16 : 8;
                EXPECT_EQ(d.draws, Ceil(e.width, mcuW) * Ceil(e.height, mcuH)) << cut.name;
            }
        }

        // GRAY8: the luma plane. A one-component image gives the same grey
        // values as its RGB32 output.
        ref::Rgb wantLuma;
        ASSERT_TRUE(ref::ReferenceDecode(file, 1 << shift, &wantLuma, &err, true)) << err;
        const Delivered gray = DecodeOurs(file, kScaleOpt[shift], JPEG_PIXEL_GRAY8, shift, 0, workspace);
        ExpectCoverage(gray, what + " GRAY8");
        ref::Rgb gotLuma;
        gotLuma.width = gray.width;
        gotLuma.height = gray.height;
        gotLuma.px = gray.px;
        const double dbLuma = ref::Psnr(gotLuma, wantLuma);
        Record(std::string("GRAY8 ") + kScaleName[shift] + " " + e.kind, dbLuma, e.file);
        EXPECT_GE(dbLuma, floors->gray8[shift]) << "GRAY8 PSNR";
        ExpectFileFloor(e.file, "GRAY8", shift, dbLuma);
        if (shift >= 2)
            ExpectLumaEquals(gray, ExpectedLuma(coefs, shift, gray.width, gray.height, shift == 3, 0), what);
        if (e.subsample == JPEG_SUBSAMPLE_GRAY) {
            size_t differ = 0;
            for (size_t i = 0; i < gray.px.size(); ++i) differ += gray.px[i] != got.px[3 * i];
            EXPECT_EQ(differ, 0u) << "GRAY8 pixels that differ from the RGB32 grey of a one-component image";
        }

        // A framebuffer gets the strips' pixels. Only the full-size 4:2:0 path
        // may differ, by one step per channel, where a row is not a multiple of
        // 16 pixels and the fast arithmetic does not apply.
        const Delivered fb = DecodeIntoFramebuffer(file, kScaleOpt[shift], shift, workspace);
        ExpectCoverage(fb, what + " framebuffer");
        ASSERT_EQ(fb.px.size(), le.px.size());
        const bool near = shift == 0 && e.subsample == JPEG_SUBSAMPLE_420 && e.width % 16 != 0;
        size_t differ = 0, firstDiffer = SIZE_MAX;
        for (size_t i = 0; i < le.hits.size(); ++i) {
            const int a = Rgb565At(le, i), b = Rgb565At(fb, i);
            const bool ok = near ? abs((a >> 11) - (b >> 11)) <= 1 && abs((a >> 5 & 63) - (b >> 5 & 63)) <= 1 &&
                                       abs((a & 31) - (b & 31)) <= 1
                                 : a == b;
            if (!ok && differ++ == 0) firstDiffer = i;
        }
        EXPECT_EQ(differ, 0u) << "framebuffer pixels that differ from the strips, first at ("
                              << firstDiffer % std::max(1, le.width) << "," << firstDiffer / std::max(1, le.width)
                              << ")";
    }
}

// Progressive image: decoded from its DC scan, at 1/8 unless 1/2 or 1/4 is asked.
void CheckProgressive(const ref::Entry &e) {
    const std::vector<uint8_t> file = ref::ReadFile(g_dir + "/" + e.file);
    ASSERT_FALSE(file.empty()) << e.file;
    ref::Coefficients coefs;
    std::string coefErr;
    ASSERT_TRUE(ref::ReferenceCoefficients(file, &coefs, &coefErr)) << coefErr;
    const int al = ref::FirstScanAl(file);
    ASSERT_GE(al, 0) << "no scan header found";
    const Delivered byDefault = DecodeOurs(file, 0, JPEG_PIXEL_RGB32, 3);
    ExpectCoverage(byDefault, e.file + " with no scale option");
    const Delivered eighth = DecodeOurs(file, JPEG_OPT_SCALE_EIGHTH, JPEG_PIXEL_RGB32, 3);
    ExpectCoverage(eighth, e.file + " at 1/8");
    EXPECT_TRUE(byDefault.px == eighth.px) << "options 0 and 1/8 deliver different pixels";
    for (int shift = 1; shift < 4; ++shift) {
        const std::string what = e.file + " at " + kScaleName[shift];
        SCOPED_TRACE(what);
        ref::Rgb want;
        std::string err;
        ASSERT_TRUE(ref::ReferenceDecode(file, 1 << shift, &want, &err)) << err;
        const Delivered got = shift == 3 ? byDefault : DecodeOurs(file, kScaleOpt[shift], JPEG_PIXEL_RGB32, shift);
        if (shift != 3) ExpectCoverage(got, what);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        int badAlpha = 0;
        const double db = ref::Psnr(FromRgb32(got, &badAlpha), want);
        EXPECT_EQ(badAlpha, 0);
        Record(std::string("progressive ") + kScaleName[shift], db, e.file);
        if (al <= 1) {  // a coarser first DC scan draws a coarser preview
            EXPECT_GE(db, kFloorProg[shift]) << "PSNR";
        }
        ExpectFileFloor(e.file, "first-scan", shift, db);

        // Every block is its first-scan DC value, at every scale.
        const Delivered gray = DecodeOurs(file, kScaleOpt[shift], JPEG_PIXEL_GRAY8, shift);
        ExpectCoverage(gray, what + " GRAY8");
        ExpectLumaEquals(gray, ExpectedLuma(coefs, shift, gray.width, gray.height, true, al), what);
    }
}

// Band passes: workspaces of one MCU row, three rows and one byte short of
// one pass give exactly the one-pass pixels at every scale; less than one
// row is refused before anything is drawn.
void CheckBands(const ref::Entry &e) {
    const std::vector<uint8_t> file = ref::ReadFile(g_dir + "/" + e.file);
    ASSERT_FALSE(file.empty()) << e.file;
    const int mcuH = e.subsample == JPEG_SUBSAMPLE_440 || e.subsample == JPEG_SUBSAMPLE_420 ? 16 : 8;
    const int mcuRows = Ceil(e.height, mcuH);
    for (int shift = 0; shift < 4; ++shift) {
        const std::string what = e.file + " at " + kScaleName[shift];
        SCOPED_TRACE(what);
        std::vector<uint8_t> data(file);
        VELDRIX dec;
        ASSERT_TRUE(Open(&dec, data, true));
        int32_t least = 0;
        const int32_t one = dec.getWorkspaceSize(kScaleOpt[shift], &least);
        ASSERT_GT(least, 0);
        ASSERT_GE(one, least);
        const Delivered whole = DecodeOurs(file, kScaleOpt[shift], JPEG_PIXEL_RGB565_LE, shift, 0, kOnePass);
        ExpectCoverage(whole, what + " one pass");
        std::vector<int32_t> sizes = {one - 1};
        if (mcuRows > 1) {
            const int32_t row = (one - least) / (mcuRows - 1);
            if (mcuRows > 3) sizes.push_back(least + 2 * row);
            if (shift >= 2 || mcuRows <= 8) sizes.push_back(least);  // many passes: kept to the cheap scales
        }
        for (int32_t size : sizes) {
            const Delivered band = DecodeOurs(file, kScaleOpt[shift], JPEG_PIXEL_RGB565_LE, shift, 0, size);
            ExpectCoverage(band, what + " in a workspace of " + std::to_string(size));
            EXPECT_TRUE(band.px == whole.px) << "workspace of " << size << ": pixels differ from one pass";
        }
        const Delivered small = DecodeOurs(file, kScaleOpt[shift], JPEG_PIXEL_RGB565_LE, shift, 0, least - 16);
        EXPECT_EQ(small.rc, 0);
        EXPECT_EQ(small.error, JPEG_ERR_BAD_PARAMETER);
        EXPECT_EQ(small.draws, 0);
    }
}

// Without a workspace a file whose first scan is not the interleaved DC
// scan, or whose components come in separate scans, is refused before
// anything is drawn.
void CheckRefusedWithoutWorkspace(const ref::Entry &e) {
    const std::vector<uint8_t> file = ref::ReadFile(g_dir + "/" + e.file);
    ASSERT_FALSE(file.empty()) << e.file;
    for (int shift = 0; shift < 4; ++shift) {
        const Delivered d = DecodeOurs(file, kScaleOpt[shift], JPEG_PIXEL_RGB565_LE, shift);
        EXPECT_EQ(d.rc, 0) << e.file << " at " << kScaleName[shift];
        EXPECT_EQ(d.error, JPEG_ERR_UNSUPPORTED) << e.file << " at " << kScaleName[shift];
        EXPECT_EQ(d.draws, 0) << e.file << " at " << kScaleName[shift];
    }
}

// A progressive EXIF thumbnail: decoded in full through a workspace sized by
// the thumbnail query, at every scale, as the thumbnail stream alone decodes;
// without a workspace its first scan (the DC of one component) is refused
// before anything is drawn.
void CheckProgressiveThumbnail() {
    const std::vector<uint8_t> file = ref::ReadFile(g_dir + "/thumb_prog.jpg");
    const std::vector<uint8_t> thumb = ref::ReadFile(g_dir + "/thumb_prog_thumb.jpg");
    ASSERT_FALSE(file.empty() || thumb.empty()) << "thumb_prog.jpg";
    const Floors *floors = FloorsFor("photo");
    for (int shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE(std::string("thumbnail at ") + kScaleName[shift]);
        ref::Rgb want;
        std::string err;
        ASSERT_TRUE(ref::ReferenceDecode(thumb, 1 << shift, &want, &err)) << err;
        std::vector<uint8_t> data(file);
        std::unique_ptr<VELDRIX> dec(new VELDRIX);
        ASSERT_TRUE(dec->openRAM(data.data(), static_cast<int>(data.size()), OnDraw));
        const int options = kScaleOpt[shift] | JPEG_OPT_EXIF_THUMB;
        const int32_t n = dec->getWorkspaceSize(options);
        ASSERT_GT(n, 0);
        Delivered out;
        out.width = want.width;
        out.height = want.height;
        out.bpp = 4;
        out.px.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
        out.hits.assign(static_cast<size_t>(out.width) * out.height, 0);
        dec->setPixelType(JPEG_PIXEL_RGB32);
        dec->setUserPointer(&out);
        std::unique_ptr<uint8_t[]> ws(new uint8_t[n]);
        JPEGDECODEPARAMS p;
        memset(&p, 0, sizeof p);
        p.iOptions = options;
        p.pWorkspace = ws.get();
        p.iWorkspaceSize = n;
        out.rc = dec->decodeEx(&p);
        out.error = dec->getLastError();
        ExpectCoverage(out, "progressive thumbnail");
        // the same bytes as the thumbnail stream decoded on its own; the
        // floors of the photographs hold at 1/1 and 1/2 (a 160 x 120 picture
        // has more edge blocks at the reduced scales)
        const Delivered alone = DecodeOurs(thumb, kScaleOpt[shift], JPEG_PIXEL_RGB32, shift, 0, kOnePass);
        EXPECT_TRUE(alone.px == out.px) << "differs from the thumbnail stream decoded alone";
        int badAlpha = 0;
        if (shift < 2) {
            EXPECT_GE(ref::Psnr(FromRgb32(out, &badAlpha), want), floors->rgb32[shift]);
        }

        const Delivered plain = DecodeOurs(file, options, JPEG_PIXEL_RGB32, shift);
        EXPECT_EQ(plain.rc, 0);
        EXPECT_EQ(plain.error, JPEG_ERR_UNSUPPORTED);
        EXPECT_EQ(plain.draws, 0);
    }
}

// The header facts the generator knows, for the whole set in one table.
void CheckHeaders(const std::vector<ref::Entry> &list) {
    for (const ref::Entry &e : list) {
        std::vector<uint8_t> data = ref::ReadFile(g_dir + "/" + e.file);
        std::unique_ptr<VELDRIX> dec(new VELDRIX);
        if (!Open(dec.get(), data, e.mode == 'Q' || e.mode == 'S')) {
            ADD_FAILURE() << e.file << ": open failed, error " << dec->getLastError();
            continue;
        }
        EXPECT_EQ(dec->getWidth(), e.width) << e.file;
        EXPECT_EQ(dec->getHeight(), e.height) << e.file;
        EXPECT_EQ(dec->getSubSample(), e.subsample) << e.file;
        EXPECT_EQ(dec->getJPEGType(), e.progressive ? 1 : 0) << e.file;
        dec->close();
    }
}

// JPEG_OPT_SMOOTH against the truth (libjpeg's accurate full-size decode,
// averaged to the scale), beside the default and libjpeg's accurate decode at
// that scale, over the photographs of the set (progressive and separate-scan
// files through a workspace). Medians in dB: better than the default at
// every scale, within 1 dB of libjpeg at 1/2, 1/4 and 1/8; each picture
// above a floor set a little below the lowest measured. Measured medians:
// 1/1 default 41.08, smooth 45.01; 1/2 42.75, 46.76 (libjpeg 45.41); 1/4
// 35.08, 49.23 (libjpeg 47.36); 1/8 36.16, 51.21 (libjpeg 51.22).
const double kSmoothFloor[4] = {41.0, 42.5, 41.5, 41.5};       // every photograph
const double kSmoothOverDefault[4] = {3.0, 3.0, 13.5, 14.0};   // medians
// 4:2:2 and 4:4:0 photographs of at least 64 x 64 pixels at 1/4 and 1/8,
// whose chroma means come from pairs of samples along one axis and quads
// along the other: 0.3 dB under the lowest measured (440_q50: 48.25 and
// 50.64). Chroma groups of the wrong size or place along an axis put these
// 10 dB and more lower.
const double kSmoothOneAxisFloor[4] = {0, 0, 47.9, 50.3};
void CheckSmooth(const std::vector<ref::Entry> &list) {
    std::vector<double> dflt[4], smooth[4], lib[4];
    for (const ref::Entry &e : list) {
        if (e.kind != "photo") continue;
        const std::vector<uint8_t> file = ref::ReadFile(g_dir + "/" + e.file);
        ref::Rgb full;
        std::string err;
        ASSERT_TRUE(ref::AccurateDecode(file, 1, &full, &err)) << e.file << ": " << err;
        const int32_t ws = e.mode == 'B' ? 0 : kOnePass;
        for (int shift = 0; shift < 4; ++shift) {
            const std::string what = e.file + " at " + kScaleName[shift];
            const ref::Rgb truth = shift ? ref::BoxAverage(full, 1 << shift) : full;
            const Delivered a = DecodeOurs(file, kScaleOpt[shift], JPEG_PIXEL_RGB32, shift, 0, ws);
            const Delivered b = DecodeOurs(file, kScaleOpt[shift] | JPEG_OPT_SMOOTH, JPEG_PIXEL_RGB32, shift, 0, ws);
            ExpectCoverage(b, what + " smooth");
            ref::Rgb l;
            ASSERT_TRUE(ref::AccurateDecode(file, 1 << shift, &l, &err)) << what << ": " << err;
            int badAlpha = 0;
            dflt[shift].push_back(ref::Psnr(FromRgb32(a, &badAlpha), truth));
            smooth[shift].push_back(ref::Psnr(FromRgb32(b, &badAlpha), truth));
            lib[shift].push_back(ref::Psnr(l, truth));
            EXPECT_EQ(badAlpha, 0) << what;
            Record(std::string("smooth vs truth ") + kScaleName[shift], smooth[shift].back(), e.file);
            EXPECT_GE(smooth[shift].back(), kSmoothFloor[shift]) << what << ": smooth PSNR against the truth";
            if ((e.subsample == JPEG_SUBSAMPLE_422 || e.subsample == JPEG_SUBSAMPLE_440) && e.width >= 64 && e.height >= 64) {
                EXPECT_GE(smooth[shift].back(), kSmoothOneAxisFloor[shift]) << what << ": smooth PSNR against the truth";
            }
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    for (int shift = 0; shift < 4; ++shift) {
        const double d = median(dflt[shift]), sm = median(smooth[shift]), l = median(lib[shift]);
        EXPECT_GE(sm, d + kSmoothOverDefault[shift]) << kScaleName[shift] << ": smooth median over the default's";
        if (shift > 0) {
            EXPECT_GE(sm, l - 1.0) << kScaleName[shift] << ": smooth median within 1 dB of libjpeg's accurate decode";
        }
        printf("smooth against the truth at %s, medians: default %.2f, smooth %.2f, libjpeg accurate %.2f dB\n",
               kScaleName[shift], d, sm, l);
    }
}

// An arithmetic-coded file holds the coefficients of its Huffman-coded twin
// (the same picture and quality, "arith_" + name): with JPEG_OPT_SMOOTH as
// without, every scale gives the twin's bytes.
void CheckSmoothArithmeticTwins(const std::vector<ref::Entry> &list) {
    int pairs = 0;
    for (const ref::Entry &e : list) {
        if (e.file.rfind("arith_", 0) != 0) continue;
        const std::string twin = e.file.substr(6);
        const std::vector<uint8_t> a = ref::ReadFile(g_dir + "/" + e.file), h = ref::ReadFile(g_dir + "/" + twin);
        if (h.empty()) continue;
        ++pairs;
        const int32_t ws = e.mode == 'B' ? 0 : kOnePass;
        for (int shift = 0; shift < 4; ++shift)
            for (int smooth : {0, JPEG_OPT_SMOOTH}) {
                const Delivered x = DecodeOurs(a, kScaleOpt[shift] | smooth, JPEG_PIXEL_RGB32, shift, 0, ws);
                const Delivered y = DecodeOurs(h, kScaleOpt[shift] | smooth, JPEG_PIXEL_RGB32, shift, 0, ws);
                EXPECT_TRUE(x.rc == 1 && y.rc == 1 && x.px == y.px)
                    << e.file << " and " << twin << " at " << kScaleName[shift] << (smooth ? " smooth" : "");
            }
    }
    EXPECT_GT(pairs, 0) << "no arithmetic-coded file with a Huffman-coded twin in the set";
}

void PrintSummary() {
    if (g_everyFigure) {
        printf("\nPSNR in dB per image:\n");
        for (auto &kv : g_stats)
            for (auto &v : kv.second) printf("  %-22s %8.2f  %s\n", kv.first.c_str(), v.first, v.second.c_str());
    }
    printf("\nPSNR in dB, VELDRIX against libjpeg (fast integer IDCT, no fancy upsampling), %s:\n",
           ref::ManifestSource(g_dir).c_str());
    printf("  %-22s %4s %8s %8s  %s\n", "output / scale", "n", "min", "median", "lowest image");
    for (auto &kv : g_stats) {
        auto v = kv.second;
        std::sort(v.begin(), v.end());
        const double median = v.size() % 2 ? v[v.size() / 2].first
                                           : (v[v.size() / 2 - 1].first + v[v.size() / 2].first) / 2;
        printf("  %-22s %4zu %8.2f %8.2f  %s\n", kv.first.c_str(), v.size(), v.front().first, median,
               v.front().second.c_str());
    }
}

// The README's PSNR table (photographs, and progressive previews), from the
// same figures: min / median per output and scale.
void PrintReadmeTable() {
    auto cell = [](const std::string &key) -> std::string {
        auto it = g_stats.find(key);
        if (it == g_stats.end() || it->second.empty()) return "–";
        auto v = it->second;
        std::sort(v.begin(), v.end());
        const double median = v.size() % 2 ? v[v.size() / 2].first
                                           : (v[v.size() / 2 - 1].first + v[v.size() / 2].first) / 2;
        char b[64];
        if (median >= 99.0) snprintf(b, sizeof b, "%.1f / identical", v.front().first);
        else snprintf(b, sizeof b, "%.1f / %.1f", v.front().first, median);
        return b;
    };
    printf("\nREADME table (README.md, \"Correctness against a reference decoder\"):\n\n");
    printf("| PSNR vs libjpeg-turbo, dB (min / median, photographs) | 1/1 | 1/2 | 1/4 | 1/8 |\n|---|---|---|---|---|\n");
    for (const char *out : {"RGB32", "RGB565", "GRAY8"}) {
        printf("| %s |", out);
        for (int shift = 0; shift < 4; ++shift)
            printf(" %s |", cell(std::string(out) + " " + kScaleName[shift] + " photo").c_str());
        printf("\n");
    }
    printf("| progressive without a workspace (first scan only), RGB32 | – |");
    for (int shift = 1; shift < 4; ++shift) printf(" %s |", cell(std::string("progressive ") + kScaleName[shift]).c_str());
    printf("\n");
}

template <class F>
class FnTest : public ::testing::Test {
public:
    explicit FnTest(F f) : f_(f) {}
    void TestBody() override { f_(); }

private:
    F f_;
};

template <class F>
void Register(const std::string &suite, const std::string &name, F f) {
    ::testing::RegisterTest(suite.c_str(), name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            [f]() -> ::testing::Test * { return new FnTest<F>(f); });
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--images" && i + 1 < argc) g_dir = argv[++i];
        if (std::string(argv[i]) == "--psnr-table") g_everyFigure = true;
        if (std::string(argv[i]).rfind("--write-floors=", 0) == 0) g_writeFloors = argv[i] + 15;
    }
    if (!LoadFileFloors(VELDRIX_REF_FLOORS) && g_writeFloors.empty()) {
        fprintf(stderr, "cannot read %s\n", VELDRIX_REF_FLOORS);
        return 2;
    }
    if (g_dir.empty()) {
        fprintf(stderr, "usage: %s --images DIR [--psnr-table] [gtest options]\n", argv[0]);
        return 2;
    }
    const std::vector<ref::Entry> list = ref::ReadManifest(g_dir);
    if (list.empty()) {
        fprintf(stderr, "no images listed in %s/manifest.txt (run make_images.sh)\n", g_dir.c_str());
        return 2;
    }
    Register("Headers", "AllImages", [list]() { CheckHeaders(list); });
    Register("Thumbnail", "Progressive", []() { CheckProgressiveThumbnail(); });
    Register("Smooth", "AgainstTheTruth", [list]() { CheckSmooth(list); });
    Register("Smooth", "ArithmeticAsHuffman", [list]() { CheckSmoothArithmeticTwins(list); });
    for (const ref::Entry &e : list) {
        if (e.mode == 'B') {
            Register("Baseline", Stem(e.file), [e]() { CheckBaseline(e); });
            continue;
        }
        Register("Workspace", Stem(e.file), [e]() { CheckBaseline(e, kOnePass); });
        Register("Bands", Stem(e.file), [e]() { CheckBands(e); });
        if (e.mode == 'P')
            Register("Progressive", Stem(e.file), [e]() { CheckProgressive(e); });
        else
            Register("RefusedWithoutWorkspace", Stem(e.file), [e]() { CheckRefusedWithoutWorkspace(e); });
    }
    const int rc = RUN_ALL_TESTS();
    PrintSummary();
    PrintReadmeTable();
    if (!g_writeFloors.empty()) WriteFileFloors();
    return rc;
}
