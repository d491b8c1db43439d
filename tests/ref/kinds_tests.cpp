// Every kind of file gets a true answer: decoded right, or refused at open
// with its code and reason. One row per kind of file make_kinds.sh writes.
//
// A refused file: open 0 with the row's code and reason, the frame facts
// still readable (its size), and a decode after it fails the same way with
// nothing drawn. A decoded file: open 1, decode 1 with error 0, every pixel
// delivered once, and each pixel type within its PSNR floor of libjpeg's
// decode of the same file (progressive files at 1/8, the scale their first
// scan gives; grey types against libjpeg's grey output).
//
// Usage: kinds_tests --images DIR [--psnr-table] [gtest options]
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VELDRIX.h"
#include "ref_common.h"

namespace {

std::string g_dir;
bool g_table = false;  // --psnr-table: print every measured figure

struct Kind {
    const char *file;
    int err;                 // JPEG_ERR_NONE: decodes
    int reason;              // for a refusal
    double rgb32, rgb565, gray8;  // PSNR floors in dB for a decodable kind
    double scaled[3];        // RGB32 floors at 1/2, 1/4, 1/8 of a sequential file; 0: not compared
};

// Floors sit a little below the figures measured on these files (run with
// --psnr-table); a kind that decodes exactly as another (the SOF1 copy, the
// unused tables) has that one's floors. RGB565 is compared after widening.
// At 1/2 of the 2x1 and 1x2 RGB files the loose figure is the reference's:
// its G and B lie 28 dB from the 2x2 average of its own full-size decode,
// this library's 54 dB.
const Kind kKinds[] = {
    // decoded
    {"baseline_420.jpg", JPEG_ERR_NONE, 0, 49.5, 38.5, 51.5, {0, 0, 0}},
    {"baseline_444.jpg", JPEG_ERR_NONE, 0, 48.0, 38.0, 51.5, {0, 0, 0}},
    {"progressive_422.jpg", JPEG_ERR_NONE, 0, 42.0, 35.5, 49.5, {0, 0, 0}},
    {"sof1_copy.jpg", JPEG_ERR_NONE, 0, 49.5, 38.5, 51.5, {0, 0, 0}},
    {"sof1_q5.jpg", JPEG_ERR_NONE, 0, 59.5, 40.0, 66.5, {0, 0, 0}},
    {"baseline_unused_tables.jpg", JPEG_ERR_NONE, 0, 49.5, 38.5, 51.5, {0, 0, 0}},
    {"progressive_unused_tables.jpg", JPEG_ERR_NONE, 0, 42.0, 35.5, 49.5, {0, 0, 0}},
    {"rgb_adobe.jpg", JPEG_ERR_NONE, 0, 51.0, 38.5, 51.5, {50.0, 27.0, 50.5}},
    {"rgb_ids.jpg", JPEG_ERR_NONE, 0, 51.0, 38.5, 51.5, {50.0, 27.0, 50.5}},
    {"rgb_adobe_ids123.jpg", JPEG_ERR_NONE, 0, 51.0, 38.5, 51.5, {50.0, 27.0, 50.5}},
    {"rgb_420.jpg", JPEG_ERR_NONE, 0, 50.5, 38.5, 51.5, {50.0, 23.0, 26.5}},
    {"rgb_422.jpg", JPEG_ERR_NONE, 0, 51.5, 38.5, 52.0, {29.5, 26.5, 50.5}},
    {"rgb_440.jpg", JPEG_ERR_NONE, 0, 50.0, 38.5, 51.0, {29.5, 26.5, 50.5}},
    {"rgb_progressive.jpg", JPEG_ERR_NONE, 0, 49.5, 37.5, 49.0, {0, 0, 0}},
    {"rgb_ids_jfif.jpg", JPEG_ERR_NONE, 0, 47.0, 40.5, 50.0, {0, 0, 0}},         // JFIF: Y, Cb, Cr, as libjpeg reads it
    {"ycc_rgb_ids_adobe1.jpg", JPEG_ERR_NONE, 0, 48.0, 38.0, 51.5, {0, 0, 0}},   // Adobe transform 1: Y, Cb, Cr
    {"tiny_grey_8x8.jpg", JPEG_ERR_NONE, 0, 59.5, 41.5, 59.5, {0, 0, 0}},
    {"tiny_colour_1x1.jpg", JPEG_ERR_NONE, 0, 52.5, 41.5, 98.0, {0, 0, 0}},
    {"no_dht_avi1.jpg", JPEG_ERR_NONE, 0, 49.5, 38.5, 51.5, {0, 0, 0}},         // the standard tables
    // general layouts: ffmpeg's, cjpeg's -sample sets; four components. The
    // loose figures at 1/2 and 1/8 come with subsampled components, where
    // the reference's reduced decode of them differs from this library's
    // mean of the replicated samples.
    {"ffmpeg_444.jpg", JPEG_ERR_NONE, 0, 49.0, 38.0, 54.5, {44.5, 39.0, 51.0}},
    {"ffmpeg_422.jpg", JPEG_ERR_NONE, 0, 48.5, 37.5, 54.5, {35.5, 38.5, 51.0}},
    {"sampling_411.jpg", JPEG_ERR_NONE, 0, 48.0, 37.5, 51.5, {31.5, 38.0, 43.0}},
    {"sampling_410.jpg", JPEG_ERR_NONE, 0, 47.5, 37.5, 51.5, {45.5, 27.0, 25.0}},
    {"sampling_1x4.jpg", JPEG_ERR_NONE, 0, 47.5, 37.5, 51.5, {30.0, 37.0, 42.5}},
    {"sampling_3x1.jpg", JPEG_ERR_NONE, 0, 48.0, 37.5, 51.5, {35.0, 37.5, 43.0}},
    {"sampling_chroma_1x2.jpg", JPEG_ERR_NONE, 0, 48.0, 37.5, 51.5, {35.0, 38.0, 43.0}},
    {"sampling_all_2x1.jpg", JPEG_ERR_NONE, 0, 48.0, 37.5, 51.5, {43.5, 38.0, 43.0}},
    {"sampling_all_1x2.jpg", JPEG_ERR_NONE, 0, 48.0, 37.5, 51.5, {43.5, 38.0, 43.0}},
    {"sampling_2x2_2x1.jpg", JPEG_ERR_NONE, 0, 48.0, 37.5, 51.5, {33.0, 38.0, 43.0}},
    {"sampling_chroma_finer.jpg", JPEG_ERR_NONE, 0, 47.5, 37.5, 50.5, {45.0, 23.5, 23.5}},
    {"sampling_chroma_differ.jpg", JPEG_ERR_NONE, 0, 48.0, 37.5, 51.5, {33.5, 33.5, 32.5}},
    {"sampling_411_restarts.jpg", JPEG_ERR_NONE, 0, 48.0, 37.5, 51.5, {31.5, 38.0, 43.0}},
    {"progressive_411.jpg", JPEG_ERR_NONE, 0, 42.0, 35.5, 49.5, {0, 0, 0}},
    {"progressive_chroma_1x2.jpg", JPEG_ERR_NONE, 0, 42.0, 35.5, 49.5, {0, 0, 0}},
    {"cmyk.jpg", JPEG_ERR_NONE, 0, 49.5, 38.5, 50.0, {48.0, 39.0, 48.5}},                  // Y, Cb, Cr, K
    {"ycck_2x2.jpg", JPEG_ERR_NONE, 0, 49.5, 38.5, 50.0, {49.0, 32.5, 31.0}},
    {"ycck_progressive.jpg", JPEG_ERR_NONE, 0, 48.0, 38.5, 51.0, {0, 0, 0}},
    {"cmyk_adobe.jpg", JPEG_ERR_NONE, 0, 50.5, 38.5, 50.5, {49.0, 39.0, 49.5}},            // inverted inks
    {"cmyk_adobe_2x2.jpg", JPEG_ERR_NONE, 0, 49.5, 38.5, 50.0, {49.0, 28.5, 26.5}},
    {"cmyk_plain.jpg", JPEG_ERR_NONE, 0, 50.5, 38.5, 50.5, {49.5, 39.0, 50.5}},            // ink amounts
    // arithmetic coding: the same coefficients as baseline_420.jpg
    {"arith.jpg", JPEG_ERR_NONE, 0, 49.5, 38.5, 51.5, {0, 0, 0}},
    {"arith_prog.jpg", JPEG_ERR_NONE, 0, 26.0, 25.5, 49.5, {0, 0, 0}},  // 1/8 of 4:2:0: one chroma sample an MCU
    // refused at open
    {"lossless.jpg", JPEG_ERR_UNSUPPORTED, JPEG_REASON_LOSSLESS, 0, 0, 0, {0, 0, 0}},
    {"lossless_arith.jpg", JPEG_ERR_UNSUPPORTED, JPEG_REASON_LOSSLESS, 0, 0, 0, {0, 0, 0}},
    {"hierarchical_arith.jpg", JPEG_ERR_UNSUPPORTED, JPEG_REASON_HIERARCHICAL, 0, 0, 0, {0, 0, 0}},
    {"jpeg_ls.jpg", JPEG_ERR_UNSUPPORTED, JPEG_REASON_JPEG_LS, 0, 0, 0, {0, 0, 0}},
    {"hierarchical.jpg", JPEG_ERR_UNSUPPORTED, JPEG_REASON_HIERARCHICAL, 0, 0, 0, {0, 0, 0}},
    {"precision12.jpg", JPEG_ERR_UNSUPPORTED, JPEG_REASON_PRECISION, 0, 0, 0, {0, 0, 0}},
    {"sampling_zero.jpg", JPEG_ERR_UNSUPPORTED, JPEG_REASON_SAMPLING_ZERO, 0, 0, 0, {0, 0, 0}},
    {"sampling_12_blocks.jpg", JPEG_ERR_UNSUPPORTED, JPEG_REASON_SAMPLING, 0, 0, 0, {0, 0, 0}},  // more than 10 blocks an MCU
    {"separate_scans.jpg", JPEG_ERR_UNSUPPORTED, JPEG_REASON_SEPARATE_SCANS, 0, 0, 0, {0, 0, 0}},
    {"separate_scans_no_dht.jpg", JPEG_ERR_UNSUPPORTED, JPEG_REASON_SEPARATE_SCANS, 0, 0, 0, {0, 0, 0}},
    {"separate_scans_late_dqt.jpg", JPEG_ERR_UNSUPPORTED, JPEG_REASON_SEPARATE_SCANS, 0, 0, 0, {0, 0, 0}},
    {"separate_scans_no_dqt1.jpg", JPEG_ERR_UNSUPPORTED, JPEG_REASON_SEPARATE_SCANS, 0, 0, 0, {0, 0, 0}},
    {"quant_undefined.jpg", JPEG_ERR_DECODE_FAILED, JPEG_REASON_QUANT_UNDEFINED, 0, 0, 0, {0, 0, 0}},
    {"baseline_uses_ac2.jpg", JPEG_ERR_UNSUPPORTED, JPEG_REASON_TABLE_IN_BASELINE, 0, 0, 0, {0, 0, 0}},
    {"dht_luma_only.jpg", JPEG_ERR_DECODE_FAILED, JPEG_REASON_MISSING_TABLE, 0, 0, 0, {0, 0, 0}},
};

// One decode through the draw callback, assembled into a picture.
struct Picture {
    int rc = 0, err = 0, reason = 0, draws = 0;
    int width = 0, height = 0, bytes = 0;
    std::vector<uint8_t> px;
    long missed = 0, doubled = 0;   // pixels delivered 0 or more than 1 times
    std::vector<uint8_t> hits;
};

int onDraw(JPEGDRAW *d) {
    Picture *p = static_cast<Picture *>(d->pUser);
    p->draws++;
    const uint8_t *src = reinterpret_cast<const uint8_t *>(d->pPixels);
    const int rowBytes = d->iBpp >= 8 ? d->iWidth * d->iBpp / 8 : (d->iWidth * d->iBpp + 7) / 8;
    for (int r = 0; r < d->iHeight && d->y + r < p->height; r++)
        for (int c = 0; c < d->iWidthUsed && d->x + c < p->width; c++) {
            size_t at = static_cast<size_t>(d->y + r) * p->width + d->x + c;
            p->hits[at]++;
            if (d->iBpp >= 8) memcpy(&p->px[at * p->bytes], src + r * rowBytes + c * p->bytes, p->bytes);
        }
    return 1;
}

// p sized for a width x height decode of pixelType, and dec set to draw into it.
void preparePicture(Picture &p, VELDRIX &dec, int width, int height, int pixelType) {
    p.width = width;
    p.height = height;
    p.bytes = pixelType == JPEG_PIXEL_RGB32 ? 4 : pixelType <= JPEG_PIXEL_RGB565_BE ? 2 : 1;
    p.px.assign(static_cast<size_t>(p.width) * p.height * p.bytes, 0);
    p.hits.assign(static_cast<size_t>(p.width) * p.height, 0);
    dec.setPixelType(pixelType);
    dec.setUserPointer(&p);
}

Picture decodeOurs(const std::vector<uint8_t> &file, int pixelType, int options) {
    Picture p;
    std::vector<uint8_t> data(file);
    std::unique_ptr<VELDRIX> dec(new VELDRIX);
    const int opened = dec->openRAM(data.data(), static_cast<int>(data.size()), onDraw);
    const int shift = options & JPEG_OPT_SCALE_HALF ? 1 : options & JPEG_OPT_SCALE_QUARTER ? 2
                    : options & JPEG_OPT_SCALE_EIGHTH ? 3 : 0;
    preparePicture(p, *dec, (dec->getWidth() + (1 << shift) - 1) >> shift,
                   (dec->getHeight() + (1 << shift) - 1) >> shift, pixelType);
    std::vector<uint8_t> dither(static_cast<size_t>(p.width + 32) * 32);  // MCU rows up to 32 high
    if (opened) {
        p.rc = pixelType >= JPEG_PIXEL_GRAY4_DITHER ? dec->decodeDither(dither.data(), options)
                                                    : dec->decode(0, 0, options);
    } else {
        p.rc = -1;  // no decode after a refused open, unless asked below
    }
    p.err = dec->getLastError();
    p.reason = dec->getLastReason();
    for (uint8_t h : p.hits) {
        p.missed += h == 0;
        p.doubled += h > 1;
    }
    dec->close();
    return p;
}

// Our pixels as packed RGB (or grey) for the PSNR.
ref::Rgb asRgb(const Picture &p, int pixelType) {
    ref::Rgb out;
    out.width = p.width;
    out.height = p.height;
    const size_t n = static_cast<size_t>(p.width) * p.height;
    if (pixelType == JPEG_PIXEL_GRAY8) {
        out.px = p.px;
        return out;
    }
    out.px.resize(n * 3);
    for (size_t i = 0; i < n; i++) {
        const uint8_t *s = &p.px[i * p.bytes];
        if (pixelType == JPEG_PIXEL_RGB32) {
            memcpy(&out.px[i * 3], s, 3);
        } else {
            int v = pixelType == JPEG_PIXEL_RGB565_LE ? (s[0] | s[1] << 8) : (s[1] | s[0] << 8);
            int r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            out.px[i * 3] = static_cast<uint8_t>(r << 3 | r >> 2);
            out.px[i * 3 + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
            out.px[i * 3 + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
        }
    }
    return out;
}

class Kinds : public ::testing::TestWithParam<Kind> {};

TEST_P(Kinds, TrueAnswer) {
    const Kind &k = GetParam();
    const std::vector<uint8_t> file = ref::ReadFile(g_dir + "/" + k.file);
    ASSERT_FALSE(file.empty()) << "missing " << k.file << " (run make_kinds.sh)";

    if (k.err != JPEG_ERR_NONE) {
        std::vector<uint8_t> data(file);
        Picture p;
        VELDRIX dec;
        EXPECT_EQ(dec.openRAM(data.data(), static_cast<int>(data.size()), onDraw), 0);
        EXPECT_EQ(dec.getLastError(), k.err);
        EXPECT_EQ(dec.getLastReason(), k.reason) << dec.getLastReasonText();
        EXPECT_EQ(dec.getWidth(), 157) << "the frame facts of a refused file stay readable";
        EXPECT_EQ(dec.getHeight(), 99);
        dec.setUserPointer(&p);
        EXPECT_EQ(dec.decode(0, 0, 0), 0);
        EXPECT_EQ(dec.getLastError(), k.err);
        EXPECT_EQ(dec.getLastReason(), k.reason);
        EXPECT_EQ(p.draws, 0);
        dec.close();
        return;
    }

    std::vector<uint8_t> data(file);
    VELDRIX probe;
    ASSERT_EQ(probe.openRAM(data.data(), static_cast<int>(data.size()), onDraw), 1)
        << k.file << ": " << probe.getLastReasonText();
    const bool progressive = probe.getJPEGType() == 1;
    probe.close();
    const int options = progressive ? JPEG_OPT_SCALE_EIGHTH : 0;
    const int denom = progressive ? 8 : 1;
    ref::Rgb refRgb, refGrey;
    std::string error;
    ASSERT_TRUE(ref::ReferenceDecode(file, denom, &refRgb, &error)) << error;
    ASSERT_TRUE(ref::ReferenceDecode(file, denom, &refGrey, &error, true)) << error;

    const struct { int type; double floor; const char *name; } types[] = {
        {JPEG_PIXEL_RGB32, k.rgb32, "rgb32"},
        {JPEG_PIXEL_RGB565_LE, k.rgb565, "rgb565le"},
        {JPEG_PIXEL_RGB565_BE, k.rgb565, "rgb565be"},
        {JPEG_PIXEL_GRAY8, k.gray8, "gray8"},
        {JPEG_PIXEL_GRAY4_DITHER, 0, "gray4"},
        {JPEG_PIXEL_GRAY1_DITHER, 0, "gray1"},
    };
    // Reduced scales of a sequential RGB-coded file, in RGB32.
    for (int shift = 1; shift <= 3 && k.scaled[shift - 1] > 0; shift++) {
        SCOPED_TRACE(1 << shift);
        ref::Rgb want;
        ASSERT_TRUE(ref::ReferenceDecode(file, 1 << shift, &want, &error)) << error;
        Picture p = decodeOurs(file, JPEG_PIXEL_RGB32, JPEG_OPT_SCALE_HALF << (shift - 1));
        EXPECT_EQ(p.rc, 1);
        EXPECT_EQ(p.missed + p.doubled, 0);
        ASSERT_EQ(p.width, want.width);
        ASSERT_EQ(p.height, want.height);
        const double db = ref::Psnr(asRgb(p, JPEG_PIXEL_RGB32), want);
        if (g_table) printf("%-32s rgb32 1/%d %6.2f dB (floor %.1f)\n", k.file, 1 << shift, db, k.scaled[shift - 1]);
        EXPECT_GE(db, k.scaled[shift - 1]) << k.file << " at 1/" << (1 << shift);
    }
    for (const auto &t : types) {
        SCOPED_TRACE(t.name);
        Picture p = decodeOurs(file, t.type, options);
        EXPECT_EQ(p.rc, 1);
        EXPECT_EQ(p.err, JPEG_ERR_NONE) << JPEG_getReasonText(p.reason);
        EXPECT_GT(p.draws, 0);
        if (t.type >= JPEG_PIXEL_GRAY4_DITHER) continue;  // packed bits: delivered, not compared
        EXPECT_EQ(p.missed, 0);
        EXPECT_EQ(p.doubled, 0);
        const ref::Rgb &want = t.type == JPEG_PIXEL_GRAY8 ? refGrey : refRgb;
        ASSERT_EQ(p.width, want.width);
        ASSERT_EQ(p.height, want.height);
        const double db = ref::Psnr(asRgb(p, t.type), want);
        if (g_table) printf("%-32s %-9s %6.2f dB (floor %.1f)\n", k.file, t.name, db, t.floor);
        EXPECT_GE(db, t.floor) << k.file << " " << t.name;
    }
}

// A file refused only for sending its components in separate scans decodes
// through a lent workspace, within the floor of its single-scan original: in
// one pass and in band passes, again and again on the same open (a decode
// after another parses the file again and keeps the source), also without
// its DHT segments (with the standard tables) and when the chroma
// quantisation table is defined only after the luma scan. One whose chroma
// table is never defined is refused before anything is drawn.
TEST(KindsWithWorkspace, SeparateScans) {
    struct Row { const char *file; bool bands; int err, reason; } rows[] = {
        {"separate_scans.jpg", false, JPEG_ERR_NONE, 0},
        {"separate_scans.jpg", true, JPEG_ERR_NONE, 0},
        {"separate_scans_no_dht.jpg", false, JPEG_ERR_NONE, 0},
        {"separate_scans_no_dht.jpg", true, JPEG_ERR_NONE, 0},
        {"separate_scans_late_dqt.jpg", false, JPEG_ERR_NONE, 0},
        {"separate_scans_late_dqt.jpg", true, JPEG_ERR_NONE, 0},
        {"separate_scans_no_dqt1.jpg", false, JPEG_ERR_DECODE_FAILED, JPEG_REASON_QUANT_UNDEFINED},
        {"separate_scans_no_dqt1.jpg", true, JPEG_ERR_DECODE_FAILED, JPEG_REASON_QUANT_UNDEFINED},
    };
    for (const Row &r : rows) {
        const std::string what = std::string(r.file) + (r.bands ? " in bands" : " in one pass");
        const std::vector<uint8_t> file = ref::ReadFile(g_dir + "/" + r.file);
        ASSERT_FALSE(file.empty()) << what;
        std::vector<uint8_t> data(file);
        VELDRIX dec;
        EXPECT_EQ(dec.openRAM(data.data(), static_cast<int>(data.size()), onDraw), 0) << what;
        EXPECT_EQ(dec.getLastReason(), JPEG_REASON_SEPARATE_SCANS) << what;
        int32_t least = 0;
        const int32_t one = dec.getWorkspaceSize(0, &least);
        ASSERT_LT(least, one) << what;
        std::vector<uint8_t> workspace(static_cast<size_t>(r.bands ? least : one));
        ref::Rgb want;
        std::string error;
        if (r.err == JPEG_ERR_NONE) {
            ASSERT_TRUE(ref::ReferenceDecode(file, 1, &want, &error)) << error;
        }
        for (int round = 0; round < 3; round++) {
            Picture p;
            preparePicture(p, dec, dec.getWidth(), dec.getHeight(), JPEG_PIXEL_RGB32);
            JPEGDECODEPARAMS params;
            memset(&params, 0, sizeof params);
            params.pWorkspace = workspace.data();
            params.iWorkspaceSize = static_cast<int32_t>(workspace.size());
            const int rc = dec.decodeEx(&params);
            if (r.err != JPEG_ERR_NONE) {
                EXPECT_EQ(rc, 0) << what << " decode " << round;
                EXPECT_EQ(dec.getLastError(), r.err) << what << " decode " << round;
                EXPECT_EQ(dec.getLastReason(), r.reason) << what << " decode " << round << ": " << dec.getLastReasonText();
                EXPECT_EQ(std::count(p.hits.begin(), p.hits.end(), 0), static_cast<long>(p.hits.size()))
                    << what << ": nothing drawn";
                break;  // a failed decode stands until a new open
            }
            EXPECT_EQ(rc, 1) << what << " decode " << round << ": " << dec.getLastReasonText();
            EXPECT_EQ(dec.getLastError(), JPEG_ERR_NONE) << what << " decode " << round;
            EXPECT_EQ(std::count(p.hits.begin(), p.hits.end(), 1), static_cast<long>(p.hits.size()))
                << what << " decode " << round << ": each pixel once";
            const double db = ref::Psnr(asRgb(p, JPEG_PIXEL_RGB32), want);
            if (g_table && round == 0) printf("%-32s rgb32 workspace%s %6.2f dB (floor 49.5)\n", r.file, r.bands ? " bands" : "", db);
            EXPECT_GE(db, 49.5) << what << " decode " << round;
        }
    }
}

// A progressive file of 49 scans: band passes keep a resume point for 32
// scans, so a workspace short of one pass is refused before anything is
// drawn ("too many scans for band passes"); the next decode, through a
// one-pass workspace, decodes it.
TEST(KindsWithWorkspace, MoreScansThanBandPassesKeep) {
    const std::vector<uint8_t> file = ref::ReadFile(g_dir + "/progressive_49_scans.jpg");
    ASSERT_FALSE(file.empty());
    std::vector<uint8_t> data(file);
    VELDRIX dec;
    ASSERT_EQ(dec.openRAM(data.data(), static_cast<int>(data.size()), onDraw), 1) << dec.getLastReasonText();
    int32_t least = 0;
    const int32_t one = dec.getWorkspaceSize(0, &least);
    ref::Rgb want;
    std::string error;
    ASSERT_TRUE(ref::ReferenceDecode(file, 1, &want, &error)) << error;
    for (int32_t size : {least, one}) {
        Picture p;
        preparePicture(p, dec, dec.getWidth(), dec.getHeight(), JPEG_PIXEL_RGB32);
        std::vector<uint8_t> workspace(static_cast<size_t>(size));
        JPEGDECODEPARAMS params;
        memset(&params, 0, sizeof params);
        params.pWorkspace = workspace.data();
        params.iWorkspaceSize = size;
        const int rc = dec.decodeEx(&params);
        if (size == least) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(dec.getLastError(), JPEG_ERR_BAD_PARAMETER);
            EXPECT_EQ(dec.getLastReason(), JPEG_REASON_TOO_MANY_SCANS) << dec.getLastReasonText();
            EXPECT_EQ(p.draws, 0);
            continue;
        }
        EXPECT_EQ(rc, 1) << dec.getLastReasonText();
        const double db = ref::Psnr(asRgb(p, JPEG_PIXEL_RGB32), want);
        if (g_table) printf("%-32s rgb32 workspace %6.2f dB (floor 49.5)\n", "progressive_49_scans.jpg", db);
        EXPECT_GE(db, 49.5);
    }
}

// A frame without DHT segments decodes byte for byte as the file it was
// stripped from, which carried the standard tables: every scale, colour and
// grey output.
TEST(KindsWithoutTables, SameBytesAsWithTheStandardTables) {
    const std::vector<uint8_t> with = ref::ReadFile(g_dir + "/baseline_420.jpg");
    const std::vector<uint8_t> without = ref::ReadFile(g_dir + "/no_dht_avi1.jpg");
    ASSERT_FALSE(with.empty());
    ASSERT_FALSE(without.empty());
    for (int type : {JPEG_PIXEL_RGB565_BE, JPEG_PIXEL_RGB32, JPEG_PIXEL_GRAY8})
        for (int options : {0, JPEG_OPT_SCALE_HALF, JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_EIGHTH}) {
            const Picture a = decodeOurs(with, type, options), b = decodeOurs(without, type, options);
            EXPECT_EQ(b.rc, 1) << JPEG_getReasonText(b.reason);
            EXPECT_TRUE(a.px == b.px) << "type " << type << ", options " << options;
        }
}

// Progressive files of the general layouts and four components decode in full
// through a lent workspace at every scale, each within its floor (RGB32).
struct WorkspaceKind {
    const char *file;
    double floors[4];  // 1/1, 1/2, 1/4, 1/8
};
const WorkspaceKind kWorkspaceKinds[] = {
    {"progressive_411.jpg", {48.0, 31.5, 38.0, 43.0}},
    {"progressive_chroma_1x2.jpg", {48.0, 35.0, 38.0, 43.0}},
    {"ycck_progressive.jpg", {49.5, 48.0, 39.0, 48.5}},
};

class KindsInWorkspace : public ::testing::TestWithParam<WorkspaceKind> {};

TEST_P(KindsInWorkspace, EveryScale) {
    const WorkspaceKind &k = GetParam();
    const std::vector<uint8_t> file = ref::ReadFile(g_dir + "/" + k.file);
    ASSERT_FALSE(file.empty()) << "missing " << k.file;
    for (int shift = 0; shift <= 3; shift++) {
        SCOPED_TRACE(1 << shift);
        const int options = shift ? JPEG_OPT_SCALE_HALF << (shift - 1) : 0;
        std::vector<uint8_t> data(file);
        VELDRIX dec;
        ASSERT_EQ(dec.openRAM(data.data(), static_cast<int>(data.size()), onDraw), 1) << dec.getLastReasonText();
        Picture p;
        preparePicture(p, dec, (dec.getWidth() + (1 << shift) - 1) >> shift,
                       (dec.getHeight() + (1 << shift) - 1) >> shift, JPEG_PIXEL_RGB32);
        std::vector<uint8_t> workspace(static_cast<size_t>(dec.getWorkspaceSize(options)));
        ASSERT_GT(workspace.size(), 0u);
        JPEGDECODEPARAMS params;
        memset(&params, 0, sizeof params);
        params.iOptions = options;
        params.pWorkspace = workspace.data();
        params.iWorkspaceSize = static_cast<int32_t>(workspace.size());
        EXPECT_EQ(dec.decodeEx(&params), 1) << dec.getLastReasonText();
        EXPECT_EQ(std::count(p.hits.begin(), p.hits.end(), 1), static_cast<long>(p.hits.size())) << "each pixel once";
        ref::Rgb want;
        std::string error;
        ASSERT_TRUE(ref::ReferenceDecode(file, 1 << shift, &want, &error)) << error;
        const double db = ref::Psnr(asRgb(p, JPEG_PIXEL_RGB32), want);
        if (g_table) printf("%-32s rgb32 workspace 1/%d %6.2f dB (floor %.1f)\n", k.file, 1 << shift, db, k.floors[shift]);
        EXPECT_GE(db, k.floors[shift]);
    }
}

std::string workspaceKindName(const ::testing::TestParamInfo<WorkspaceKind> &info) {
    std::string s = info.param.file;
    return s.substr(0, s.find('.'));
}
INSTANTIATE_TEST_SUITE_P(Files, KindsInWorkspace, ::testing::ValuesIn(kWorkspaceKinds), workspaceKindName);

// Arithmetic-coded data read with conditioning (DAC) values other than the
// defaults: the DC of every luma block, as the 1/8 GRAY8 output shows it
// (the sample of DC x q0 / 8), is the one libjpeg reads. Any difference in
// the statistics model would put the two decoders' arithmetic decoding out
// of step from there on, so the DCs of the whole picture check it.
TEST(KindsArithmetic, ConditioningValuesModelledAsLibjpegDoes) {
    for (const char *name : {"arith_dac_l2u5_k12.jpg", "arith_dac_l0u0_k63.jpg", "arith_dac_l1u3_k1.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = ref::ReadFile(g_dir + "/" + name);
        ASSERT_FALSE(file.empty());
        ref::Coefficients k;
        std::string error;
        ASSERT_TRUE(ref::ReferenceCoefficients(file, &k, &error)) << error;
        Picture p = decodeOurs(file, JPEG_PIXEL_GRAY8, JPEG_OPT_SCALE_EIGHTH);
        ASSERT_EQ(p.rc, 1) << JPEG_getReasonText(p.reason);
        ASSERT_LE(p.width, k.blocksWide);
        ASSERT_LE(p.height, k.blocksHigh);
        long differ = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++) {
                const int dc = k.coef[(static_cast<size_t>(y) * k.blocksWide + x) * 64] * k.quant[0] * 4;
                const int i = (dc >> 5) & 0x3FF, v = (i < 512 ? i : i - 1024) + 128;
                differ += p.px[static_cast<size_t>(y) * p.width + x] != (v < 0 ? 0 : v > 255 ? 255 : v);
            }
        EXPECT_EQ(differ, 0) << "blocks whose DC differs from libjpeg's";
    }
}

std::string kindName(const ::testing::TestParamInfo<Kind> &info) {
    std::string s = info.param.file;
    s = s.substr(0, s.find('.'));
    return s;
}

INSTANTIATE_TEST_SUITE_P(Files, Kinds, ::testing::ValuesIn(kKinds), kindName);

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--images") && i + 1 < argc) g_dir = argv[++i];
        else if (!strcmp(argv[i], "--psnr-table")) g_table = true;
    }
    if (g_dir.empty()) {
        fprintf(stderr, "usage: kinds_tests --images DIR [--psnr-table]\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
