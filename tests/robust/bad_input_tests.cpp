// One test per row of the README's "Bad input" table: what each kind of bad
// input makes open and decode return, and what is drawn before.
//
// The fixtures are valid generated files (inputs.h) with the one defect of the
// row put in by code, so each test shows exactly the fault it names.
#include "harness.h"
#include "inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

using namespace robust;

namespace {


Config plain() { Config c; c.name = "rgb565 full memory"; return c; }

// A thumbnail decode of d: the open succeeds, nothing is drawn, the decode
// fails with err.
void expectThumbnailFails(const std::vector<uint8_t> &d, int err, const std::string &what = "") {
    Config c = plain();
    c.options = JPEG_OPT_EXIF_THUMB;
    Outcome o = run(d, c);
    EXPECT_EQ(o.openOk, 1) << what;
    EXPECT_EQ(o.decodeOk, 0) << what;
    EXPECT_EQ(o.decodeErr, err) << what;
    EXPECT_EQ(o.draws, 0) << what;
}

// The decode of the undamaged file, for "what was drawn" comparisons.
Outcome whole(const std::vector<uint8_t> &d, Config c = plain()) { return run(d, c); }

// Inserts a segment (marker and body, length field added) before the SOS.
std::vector<uint8_t> withSegmentBeforeScan(std::vector<uint8_t> d, int marker, std::vector<uint8_t> body) {
    auto segs = segments(d);
    const Segment *sos = find(segs, 0xDA);
    size_t len = body.size() + 2;
    std::vector<uint8_t> seg = {0xFF, (uint8_t)marker, (uint8_t)(len >> 8), (uint8_t)len};
    seg.insert(seg.end(), body.begin(), body.end());
    d.insert(d.begin() + (long)sos->pos, seg.begin(), seg.end());
    return d;
}

// Replaces the body of the first segment with `marker`.
std::vector<uint8_t> withSegmentBody(std::vector<uint8_t> d, int marker, std::vector<uint8_t> body) {
    auto segs = segments(d);
    const Segment *s = find(segs, marker);
    size_t len = body.size() + 2;
    std::vector<uint8_t> out(d.begin(), d.begin() + (long)s->pos);
    out.insert(out.end(), {0xFF, (uint8_t)marker, (uint8_t)(len >> 8), (uint8_t)len});
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), d.begin() + (long)(s->pos + 2 + s->len), d.end());
    return out;
}

// A DHT body: class/identifier byte, 16 counts, symbols 0, 1, 2, ...
std::vector<uint8_t> dhtBody(uint8_t tc, std::vector<int> counts) {
    std::vector<uint8_t> b = {tc};
    int sum = 0;
    for (int i = 0; i < 16; i++) {
        int k = i < (int)counts.size() ? counts[i] : 0;
        b.push_back((uint8_t)k);
        sum += k;
    }
    for (int i = 0; i < sum; i++) b.push_back((uint8_t)i);
    return b;
}

}  // namespace

TEST(BadInput, NotJpeg) {
    // No start-of-image marker, or no frame header before the data ends.
    auto good = INPUT(s444_100x75_rst7);
    std::vector<uint8_t> text(600, 'x');
    auto noSoi = good;
    noSoi[1] = 0xD9;
    const size_t sof = find(segments(good), 0xC0)->pos;
    struct Row { const char *what; std::vector<uint8_t> data; int reason; } rows[] = {
        {"empty", {}, JPEG_REASON_NO_SOI},
        {"text", text, JPEG_REASON_NO_SOI},
        {"starts FF D9", noSoi, JPEG_REASON_NO_SOI},
        {"a JPEG cut before its frame header", std::vector<uint8_t>(good.begin(), good.begin() + (long)sof + 4),
         JPEG_REASON_NO_FRAME},
    };
    for (auto &r : rows) {
        Outcome o = run(r.data, plain());
        EXPECT_EQ(o.openOk, 0) << r.what;
        EXPECT_EQ(o.openErr, JPEG_ERR_NOT_JPEG) << r.what;
        EXPECT_EQ(o.openReason, r.reason) << r.what;
        EXPECT_EQ(o.draws, 0) << r.what;
    }
}

TEST(BadInput, LosslessFrame) {
    auto d = INPUT(s420_33x17_rst2);
    d[find(segments(d), 0xC0)->pos + 1] = 0xC3;
    Outcome o = run(d, plain());
    EXPECT_EQ(o.openOk, 0);
    EXPECT_EQ(o.openErr, JPEG_ERR_UNSUPPORTED);
    EXPECT_EQ(o.openReason, JPEG_REASON_LOSSLESS);
    EXPECT_EQ(o.draws, 0);
}

TEST(BadInput, HuffmanTableTheLookupCannotHold) {
    auto base = INPUT(s420_33x17_rst2);
    struct Row { const char *what; std::vector<uint8_t> body; } rows[] = {
        {"DC code of 13 bits", dhtBody(0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1})},
        {"DC code of 7 bits without five leading ones", dhtBody(0x01, {0, 0, 0, 0, 0, 0, 1})},
        {"AC code of 11 bits without six leading ones", dhtBody(0x10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
    };
    for (auto &r : rows) {
        Outcome o = run(withSegmentBeforeScan(base, 0xC4, r.body), plain());
        EXPECT_EQ(o.openOk, 0) << r.what;
        EXPECT_EQ(o.openErr, JPEG_ERR_UNSUPPORTED) << r.what;
        EXPECT_EQ(o.openReason, JPEG_REASON_HUFFMAN_SHAPE) << r.what;
    }
}

TEST(BadInput, MalformedHeaderSegment) {
    auto base = INPUT(s420_33x17_rst2);
    auto segs = segments(base);
    auto badTq = base;
    badTq[find(segs, 0xC0)->pos + 2 + 2 + 6 + 2] = 4;   // first component's Tq
    auto badPq = base;
    badPq[find(segs, 0xDB)->pos + 4] = 0x04;            // Pq/Tq with bit 2 set
    std::vector<uint8_t> over = {0x10};
    for (int i = 0; i < 16; i++) over.push_back(i < 4 ? 0 : 20);   // 240 codes, few symbols follow
    over.push_back(1);
    auto zeroCounts = dhtBody(0x00, {0});
    zeroCounts.push_back(0);   // one byte more, or the segment is too short to be read
    // a DQT whose table runs past its segment: 41 of the 65 bytes an 8-bit
    // table needs (the SOS follows), and the same for a 16-bit table
    std::vector<uint8_t> dqt8 = {0x01}, dqt16 = {0x11};
    dqt8.insert(dqt8.end(), 40, 1);
    dqt16.insert(dqt16.end(), 100, 1);
    // a frame header whose length leaves out the last component's table byte
    auto shortFrame = base;
    const size_t sof = find(segs, 0xC0)->pos;
    shortFrame[sof + 3] = uint8_t(shortFrame[sof + 3] - 1);
    struct Row { const char *what; std::vector<uint8_t> data; int reason; } rows[] = {
        {"frame component with table 4", badTq, JPEG_REASON_FRAME_DAMAGED},
        {"frame body past its segment", shortFrame, JPEG_REASON_FRAME_DAMAGED},
        {"DQT body past its segment, 8-bit table", withSegmentBeforeScan(base, 0xDB, dqt8), JPEG_REASON_DQT_DAMAGED},
        {"DQT body past its segment, 16-bit table", withSegmentBeforeScan(base, 0xDB, dqt16), JPEG_REASON_DQT_DAMAGED},
        {"DQT Pq/Tq byte 0x04", badPq, JPEG_REASON_DQT_DAMAGED},
        {"DHT counts sum to 0", withSegmentBeforeScan(base, 0xC4, zeroCounts), JPEG_REASON_DHT_DAMAGED},
        {"DHT counts sum above 256", withSegmentBeforeScan(base, 0xC4, dhtBody(0x10, std::vector<int>(16, 17))),
         JPEG_REASON_DHT_DAMAGED},
        {"DHT counts beyond the segment", withSegmentBeforeScan(base, 0xC4, over), JPEG_REASON_DHT_DAMAGED},
        {"DHT with more codes than their lengths allow", withSegmentBeforeScan(base, 0xC4, dhtBody(0x10, {3})),
         JPEG_REASON_DHT_DAMAGED},
        {"DC DHT with more codes than their lengths allow", withSegmentBeforeScan(base, 0xC4, dhtBody(0x00, {1, 4})),
         JPEG_REASON_DHT_DAMAGED},
    };
    for (auto &r : rows) {
        Outcome o = run(r.data, plain());
        EXPECT_EQ(o.openOk, 0) << r.what;
        EXPECT_EQ(o.openErr, JPEG_ERR_DECODE_FAILED) << r.what;
        EXPECT_EQ(o.openReason, r.reason) << r.what << ": " << JPEG_getReasonText(o.openReason);
    }
}

TEST(BadInput, TruncatedHeader) {
    // Every cut after the SOI and before the end of the scan header: the
    // parse runs out of stream before a scan; it is no JPEG picture at all
    // while the frame header is incomplete.
    for (auto d : {INPUT(s444_100x75_rst7), INPUT(exif_thumb_ii)}) {
        auto segs = segments(d);
        const size_t sos = find(segs, 0xDA)->pos, sofEnd = find(segs, 0xC0)->pos + 2 + find(segs, 0xC0)->len;
        int failures = 0;
        for (size_t len = 2; len <= sos + 4 && failures < 3; len++) {
            Outcome o = run(d.data(), len, plain());
            const bool bFrame = len >= sofEnd;
            bool ok = o.openOk == 0 && o.openReason == (bFrame ? JPEG_REASON_NO_SCAN : JPEG_REASON_NO_FRAME) &&
                      o.openErr == (bFrame ? JPEG_ERR_DECODE_FAILED : JPEG_ERR_NOT_JPEG);
            EXPECT_TRUE(ok) << "cut at " << len << " of " << d.size() << ": " << describe(o) << ", reason " << o.openReason;
            failures += !ok;
        }
    }
}

TEST(BadInput, TruncatedScanData) {
    // Cut in the middle of the scan: the open succeeds; the decode reads
    // what is there and runs on into the end of the data. The strips of the
    // rows before the cut are drawn.
    auto d = INPUT(s420_160_rst1row);
    Outcome full = whole(d);
    ASSERT_EQ(full.decodeOk, 1);
    const size_t start = scanStart(d);
    auto cut = std::vector<uint8_t>(d.begin(), d.begin() + (long)(start + (d.size() - start) / 2));
    Outcome o = run(cut, plain());
    EXPECT_EQ(o.openOk, 1);
    EXPECT_TRUE(o.decodeOk == 1 || o.decodeErr == JPEG_ERR_DECODE_FAILED) << describe(o);
    EXPECT_GE(o.pixels, full.pixels / 3) << describe(o);
    EXPECT_LE(o.pixels, full.pixels);
    printf("truncated scan: %s (whole file: %ld pixels)\n", describe(o).c_str(), full.pixels);
}

TEST(BadInput, CorruptEntropyData) {
    // From the middle of the scan on, 0xFF data bytes: sixteen one-bits are
    // no code of the tables, so the MCU there fails.
    auto d = INPUT(s444_100x75_rst7);
    Outcome full = whole(d);
    ASSERT_EQ(full.decodeOk, 1);
    const size_t start = scanStart(d);
    auto bad = d;
    for (size_t i = start + (d.size() - start) / 2; i + 3 < d.size(); i += 2) {
        bad[i] = 0xFF;
        bad[i + 1] = 0x00;
    }
    for (int pt : {JPEG_PIXEL_RGB565_LE, JPEG_PIXEL_GRAY8}) {
        Config c = plain();
        c.pixelType = pt;
        Outcome o = run(bad, c);
        EXPECT_EQ(o.openOk, 1);
        EXPECT_EQ(o.decodeOk, 0) << describe(o);
        EXPECT_EQ(o.decodeErr, JPEG_ERR_DECODE_FAILED);
        EXPECT_GT(o.draws, 0) << "the strips before the bad MCU are drawn";
        EXPECT_LT(o.pixels, full.pixels);
    }
}

TEST(BadInput, BadComponentCount) {
    // Frames of 0, 2, 4 and 5 components, made from the grey file's frame
    // header, are refused at open; the same rewrite with 1 component (the
    // file as it was) opens and decodes, so only the count differs.
    auto base = INPUT(grey17x33_rst1);
    auto segs = segments(base);
    const Segment *sof = find(segs, 0xC0);
    std::vector<uint8_t> head(base.begin() + (long)sof->pos + 4, base.begin() + (long)sof->pos + 4 + 5);
    for (int nf : {1, 0, 2, 4, 5}) {
        std::vector<uint8_t> body = head;
        body.push_back((uint8_t)nf);
        for (int i = 0; i < nf; i++) body.insert(body.end(), {(uint8_t)(i + 1), 0x11, 0});
        Outcome o = run(withSegmentBody(base, 0xC0, body), plain());
        if (nf == 1) {
            EXPECT_EQ(o.decodeOk, 1) << describe(o);
            continue;
        }
        EXPECT_EQ(o.openOk, 0) << nf << " components";
        EXPECT_EQ(o.openErr, JPEG_ERR_UNSUPPORTED) << nf << " components";
        // four components are C, M, Y, K, but this scan carries three of them
        const int reason = nf == 2 ? JPEG_REASON_COMPONENTS_2 : nf == 4 ? JPEG_REASON_SEPARATE_SCANS : JPEG_REASON_COMPONENTS;
        EXPECT_EQ(o.openReason, reason) << nf << " components: " << JPEG_getReasonText(o.openReason);
    }
}

TEST(BadInput, UnhandledSubsampling) {
    // Sampling sets no decoder path takes are refused at open; the sets the
    // general layout path takes open (this data is coded for 4:2:0, so what
    // the decode makes of it is not looked at, only that it ends).
    auto base = INPUT(s420_33x17_rst2);
    const size_t c0 = find(segments(base), 0xC0)->pos + 2 + 2 + 6 + 1;   // first component's H/V
    struct Row { const char *what; uint8_t y, cb, cr; int reason; } rows[] = {
        {"luma 5x1", 0x51, 0x11, 0x11, JPEG_REASON_SAMPLING},
        {"luma 3x1 over chroma 2x1", 0x31, 0x21, 0x21, JPEG_REASON_SAMPLING},
        {"every component 2x2: 12 blocks", 0x22, 0x22, 0x22, JPEG_REASON_SAMPLING},
        {"luma H 0", 0x02, 0x11, 0x11, JPEG_REASON_SAMPLING_ZERO},
        {"Cr V 0", 0x22, 0x11, 0x10, JPEG_REASON_SAMPLING_ZERO},
        // taken by the general layout path
        {"luma 4x1", 0x41, 0x11, 0x11, 0},
        {"luma 4x2", 0x42, 0x11, 0x11, 0},
        {"luma 3x1", 0x31, 0x11, 0x11, 0},
        {"chroma 2x2 under luma 1x1", 0x11, 0x22, 0x22, 0},
        {"Cb 1x2 under luma 2x1", 0x21, 0x12, 0x11, 0},
        {"chroma 1x2 and 1x1 under luma 2x2", 0x22, 0x12, 0x11, 0},
        {"chroma 1x2 under luma 2x2", 0x22, 0x12, 0x12, 0},
        {"every component 2x1", 0x21, 0x21, 0x21, 0},
    };
    for (auto &r : rows) {
        auto d = base;
        d[c0] = r.y;
        d[c0 + 3] = r.cb;
        d[c0 + 6] = r.cr;
        Outcome o = run(d, plain());
        if (!r.reason) {
            EXPECT_EQ(o.openOk, 1) << r.what << ": " << JPEG_getReasonText(o.openReason);
            continue;
        }
        EXPECT_EQ(o.openOk, 0) << r.what;
        EXPECT_EQ(o.openErr, JPEG_ERR_UNSUPPORTED) << r.what;
        EXPECT_EQ(o.openReason, r.reason) << r.what << ": " << JPEG_getReasonText(o.openReason);
        EXPECT_EQ(o.draws, 0) << r.what;
    }
}

TEST(BadInput, ArithmeticCodedFrame) {
    // SOF9 decodes (the reference comparison holds its pixels); cut inside
    // its data it fails as truncated, with nothing stale drawn.
    Outcome o = run(INPUT(arith_64), plain());
    EXPECT_EQ(o.openOk, 1);
    EXPECT_EQ(o.decodeOk, 1);
    EXPECT_EQ(o.width, 64);
    EXPECT_GT(o.draws, 0);
    auto cut = INPUT(arith_64);
    cut.resize(cut.size() / 2);
    o = run(cut, plain());
    EXPECT_EQ(o.openOk, 1);
    EXPECT_EQ(o.decodeOk, 0);
    EXPECT_EQ(o.decodeErr, JPEG_ERR_DECODE_FAILED);
    EXPECT_EQ(o.decodeReason, JPEG_REASON_TRUNCATED) << JPEG_getReasonText(o.decodeReason);
}

TEST(BadInput, CropOutsideTheImage) {
    // Crop rectangles are clamped to the image and aligned to MCUs; the
    // strips then cover exactly the stored rectangle. An empty one draws
    // nothing, and that is no success: the decode is refused.
    auto d = INPUT(s444_100x75_rst7);   // 100 x 75, MCU 8 x 8
    struct Row { const char *what; int x, y, w, h, cx, cy, cw, ch; } rows[] = {
        {"negative origin, huge size", -100, -100, 10000, 10000, 0, 0, 100, 75},
        {"origin past the far corner", 10000, 10000, 16, 16, 88, 64, 12, 11},
        {"unaligned, crossing the right edge", 90, 3, 30, 5, 88, 0, 12, 8},
        {"empty", 40, 40, 0, 0, 40, 40, 0, 0},
    };
    for (auto &r : rows) {
        Config c = plain();
        c.crop = true;
        c.cropX = r.x; c.cropY = r.y; c.cropW = r.w; c.cropH = r.h;
        int got[4] = {};
        Outcome o = run(d.data(), d.size(), c, [&](JPEGIMAGE *rec) {
            JPEG_getCropArea(rec, &got[0], &got[1], &got[2], &got[3]);
        });
        EXPECT_EQ(got[0], r.cx) << r.what;
        EXPECT_EQ(got[1], r.cy) << r.what;
        EXPECT_EQ(got[2], r.cw) << r.what;
        EXPECT_EQ(got[3], r.ch) << r.what;
        const int empty = !got[2] || !got[3];
        EXPECT_EQ(o.decodeOk, empty ? 0 : 1) << r.what << ": " << describe(o);
        if (empty) {
            EXPECT_EQ(o.decodeReason, JPEG_REASON_EMPTY_CROP) << r.what;
        }
        EXPECT_EQ(o.pixels, (long)got[2] * got[3]) << r.what;
    }
}

TEST(BadInput, TurnOrPitchRefused) {
    // Refused before anything is drawn, with the reason of an option the
    // decode cannot honour.
    auto d = INPUT(s420_33x17_rst2);   // 33 x 17
    struct Row { const char *what; int type, orientation, pitch; bool dither, framebuffer; int reason; } rows[] = {
        {"dithered type turned", JPEG_PIXEL_GRAY2_DITHER, JPEG_ORIENT_ROTATE_180, 0, true, false, JPEG_REASON_TURNED_DITHER},
        {"orientation 9", JPEG_PIXEL_RGB565_LE, 9, 0, false, false, JPEG_REASON_ORIENTATION},
        {"negative pitch", JPEG_PIXEL_RGB32, 0, -1, false, true, JPEG_REASON_PITCH},
        {"pitch narrower than the turned picture", JPEG_PIXEL_RGB888, JPEG_ORIENT_ROTATE_90, 16, false, true,
         JPEG_REASON_PITCH},
    };
    for (auto &r : rows) {
        Config c = plain();
        c.pixelType = r.type;
        c.orientation = r.orientation;
        c.pitch = r.pitch;
        c.dither = r.dither;
        c.framebuffer = r.framebuffer;
        Outcome o = run(d.data(), d.size(), c);
        EXPECT_EQ(o.decodeOk, 0) << r.what;
        EXPECT_EQ(o.decodeErr, JPEG_ERR_BAD_PARAMETER) << r.what;
        EXPECT_EQ(o.decodeReason, r.reason) << r.what;
        EXPECT_EQ(o.draws, 0) << r.what;
    }
}

TEST(BadInput, DitheredTypeWithoutDitherBuffer) {
    // Pixel types 4..6 through decode(), which passes no dither buffer.
    auto d = INPUT(s420_33x17_rst2);
    for (int pt : {JPEG_PIXEL_GRAY4_DITHER, JPEG_PIXEL_GRAY2_DITHER, JPEG_PIXEL_GRAY1_DITHER}) {
        Config c = plain();
        c.pixelType = pt;
        Outcome o = run(d, c);
        EXPECT_TRUE(o.fault.empty()) << o.fault;
        EXPECT_EQ(o.openOk, 1);
        EXPECT_EQ(o.decodeOk, 0) << describe(o);
        EXPECT_EQ(o.decodeErr, JPEG_ERR_BAD_PARAMETER);
        EXPECT_EQ(o.draws, 0);
    }
}

// The byte position of the EXIF thumbnail's stream that the open found, and
// the little-endian JPEGInterchangeFormat value field pointing at it.
size_t thumbnailAt(const std::vector<uint8_t> &d) {
    int at = 0;
    run(d.data(), d.size(), plain(), [&](JPEGIMAGE *r) { at = r->iThumbData; });
    return (size_t)at;
}
size_t thumbnailOffsetField(const std::vector<uint8_t> &d) {
    const uint8_t tag[] = {0x01, 0x02, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};
    auto it = std::search(d.begin(), d.end(), std::begin(tag), std::end(tag));
    return it == d.end() ? 0 : (size_t)(it - d.begin()) + 8;
}

TEST(BadInput, ThumbnailRequestedWithoutOne) {
    // No thumbnail is described, or the one described is not a JPEG stream
    // inside the EXIF segment: hasThumb 0, and the decode says so.
    const auto good = INPUT(exif_thumb_ii);
    const size_t at = thumbnailAt(good), field = thumbnailOffsetField(good);
    ASSERT_GT(at, 0u);
    ASSERT_GT(field, 0u);
    auto withOffset = [&](uint32_t v) {
        auto d = good;
        for (int k = 0; k < 4; k++) d[field + k] = (uint8_t)(v >> (8 * k));
        return d;
    };
    auto noSoi = good;
    noSoi[at + 1] = 0x00;
    struct Row { const char *what; std::vector<uint8_t> data; } rows[] = {
        {"no EXIF at all", INPUT(s420_33x17_rst2)},
        {"thumbnail stream without SOI", noSoi},
        {"thumbnail offset past the segment", withOffset(0x0000FF00)},
        {"thumbnail offset that wraps", withOffset(0x80000000)},
        {"thumbnail offset 0xFFFFFFF0", withOffset(0xFFFFFFF0)},
    };
    for (auto &r : rows) {
        expectThumbnailFails(r.data, JPEG_ERR_BAD_PARAMETER, r.what);
        static JPEGIMAGE rec;
        ASSERT_EQ(JPEG_openRAM(&rec, r.data.data(), (int)r.data.size(), [](JPEGDRAW *) { return 1; }), 1);
        EXPECT_EQ(JPEG_hasThumb(&rec), 0) << r.what;
        EXPECT_EQ(JPEG_getThumbWidth(&rec), 0) << r.what;
        EXPECT_EQ(JPEG_decode(&rec, 0, 0, JPEG_OPT_EXIF_THUMB), 0) << r.what;
        EXPECT_EQ(JPEG_getLastReason(&rec), JPEG_REASON_NO_THUMB) << r.what;
    }
}

TEST(BadInput, ThumbnailStreamDamaged) {
    // The thumbnail and its frame are there but it cannot be decoded: the
    // decode fails with the thumbnail's own parse error and reason, the ones
    // its stream opened alone gives, and nothing is drawn.
    const auto good = INPUT(exif_thumb_ii);
    const size_t at = thumbnailAt(good);
    ASSERT_GT(at, 0u);
    auto thumbSegs = segments(std::vector<uint8_t>(good.begin() + (long)at, good.end()));
    const Segment *sof = find(thumbSegs, 0xC0), *dht = find(thumbSegs, 0xC4);
    ASSERT_TRUE(sof && dht);
    auto arith = good, badDht = good;
    arith[at + sof->pos + 1] = 0xCB;  // lossless, arithmetic-coded
    badDht[at + dht->pos + 4] = 0x37;   // a table class and number that do not exist
    badDht[at + dht->pos + 5] = 0xFF;   // and counts that overrun the segment
    struct Row { const char *what; std::vector<uint8_t> data; } rows[] = {
        {"lossless arithmetic-coded thumbnail", arith}, {"damaged DHT", badDht}};
    int draws = 0;
    auto countDraws = [](JPEGDRAW *d) { ++*(int *)d->pUser; return 1; };
    static JPEGIMAGE rec;
    for (auto &r : rows) {
        std::vector<uint8_t> alone(r.data.begin() + (long)at, r.data.end());
        int ok = JPEG_openRAM(&rec, alone.data(), (int)alone.size(), countDraws);
        rec.pUser = &draws;
        if (ok) ok = JPEG_decode(&rec, 0, 0, 0);
        const int aloneErr = JPEG_getLastError(&rec), aloneReason = JPEG_getLastReason(&rec);
        EXPECT_EQ(ok, 0) << r.what;
        ASSERT_EQ(JPEG_openRAM(&rec, r.data.data(), (int)r.data.size(), countDraws), 1) << r.what;
        rec.pUser = &draws;
        EXPECT_EQ(JPEG_hasThumb(&rec), 1) << r.what;
        draws = 0;
        EXPECT_EQ(JPEG_decode(&rec, 0, 0, JPEG_OPT_EXIF_THUMB), 0) << r.what;
        EXPECT_EQ(JPEG_getLastError(&rec), aloneErr) << r.what;
        EXPECT_EQ(JPEG_getLastReason(&rec), aloneReason) << r.what;
        EXPECT_EQ(draws, 0) << r.what;
    }
}

TEST(BadInput, PixelTypeOutOfRange) {
    // setPixelType(JPEG_PIXEL_TYPE_COUNT) and (-1) keep the type and leave error 1; the
    // later decode starts as after an open and, succeeding, reports no error.
    auto d = INPUT(s420_33x17_rst2);
    for (int bad : {int(JPEG_PIXEL_TYPE_COUNT), -1, 255}) {
        int typeAfter = -1, errAfter = -1;
        Outcome o = run(d.data(), d.size(), plain(), [&](JPEGIMAGE *r) {
            JPEG_setPixelType(r, JPEG_PIXEL_RGB32);
            JPEG_setPixelType(r, bad);
            typeAfter = r->ucPixelType;
            errAfter = JPEG_getLastError(r);
        });
        EXPECT_EQ(typeAfter, JPEG_PIXEL_RGB32) << bad;
        EXPECT_EQ(errAfter, JPEG_ERR_BAD_PARAMETER) << bad;
        EXPECT_EQ(o.decodeOk, 1) << bad;
        EXPECT_EQ(o.decodeErr, JPEG_ERR_NONE) << bad;
        EXPECT_GT(o.draws, 0) << bad;
    }
}

TEST(BadInput, DrawCallbackStops) {
    // Not bad input, but the other early end: one call, result 1, no error.
    Config c = plain();
    c.stopAfter = 1;
    Outcome o = run(INPUT(s444_100x75_rst7), c);
    EXPECT_EQ(o.decodeOk, 1);
    EXPECT_EQ(o.decodeErr, 0);
    EXPECT_EQ(o.draws, 1);
}

TEST(BadInput, ScanHeaderDamaged) {
    // A scan header the parser cannot use, or one naming Huffman table 2 or
    // 3 (which a baseline scan may not, and the lookups do not hold), is
    // refused at open.
    auto base = INPUT(s420_33x17_rst2);
    const size_t sos = find(segments(base), 0xDA)->pos;
    struct Row { const char *what; size_t at; uint8_t value; int err; } rows[] = {
        {"Ns 0", sos + 4, 0, JPEG_ERR_DECODE_FAILED},
        {"Ns 5", sos + 4, 5, JPEG_ERR_DECODE_FAILED},
        {"unknown component id", sos + 5, 0x77, JPEG_ERR_DECODE_FAILED},
        {"DC table 2", sos + 6, 0x20, JPEG_ERR_UNSUPPORTED},
        {"DC table 3 for chroma", sos + 8, 0x31, JPEG_ERR_UNSUPPORTED},
        {"AC table 2", sos + 6, 0x02, JPEG_ERR_UNSUPPORTED},
    };
    for (auto &r : rows) {
        auto d = base;
        d[r.at] = r.value;
        Outcome o = run(d, plain());
        EXPECT_TRUE(o.fault.empty()) << r.what << ": " << o.fault;
        EXPECT_EQ(o.openOk, 0) << r.what;
        EXPECT_EQ(o.openErr, r.err) << r.what;
        EXPECT_EQ(o.draws, 0) << r.what;
    }
}

TEST(BadInput, ThumbnailOffsetOutsideFile) {
    // IFD1's JPEGInterchangeFormat moved far past the end of the file: no
    // thumbnail, and the decode never seeks there.
    auto d = INPUT(exif_thumb_ii);
    const size_t field = thumbnailOffsetField(d);
    ASSERT_GT(field, 0u);
    d[field] = 0x00; d[field + 1] = 0x00; d[field + 2] = 0xFF; d[field + 3] = 0x00;
    expectThumbnailFails(d, JPEG_ERR_BAD_PARAMETER);
}

TEST(BadInput, DitheredStripWiderThanErrorRow) {
    // The dithering keeps one error row of (strip width + 2) bytes in the
    // record's 4096-byte pixel buffer. Wider strips are refused before
    // anything is decoded; so is double buffering, as every dithered strip
    // goes to the one dither buffer. The
    // frame width is patched into a grey file, so the data past the first
    // MCUs is garbage: below the limit the decode may fail, but not with 1.
    auto base = INPUT(grey17x33_rst1);   // MCU 8 x 8: strip width = width rounded up to 8
    const size_t x = find(segments(base), 0xC0)->pos + 2 + 2 + 3;
    struct Row { int width; int options; bool refused; } rows[] = {
        {4088, 0, false}, {4089, 0, true}, {8000, 0, true},
        {2040, JPEG_OPT_DOUBLE_BUFFER, true}, {16, JPEG_OPT_DOUBLE_BUFFER, true},
    };
    for (auto &r : rows) {
        auto d = base;
        d[x] = (uint8_t)(r.width >> 8);
        d[x + 1] = (uint8_t)r.width;
        for (int pt : {JPEG_PIXEL_GRAY4_DITHER, JPEG_PIXEL_GRAY1_DITHER}) {
            Config c = plain();
            c.pixelType = pt;
            c.dither = true;
            c.options = r.options;
            Outcome o = run(d, c);
            EXPECT_TRUE(o.fault.empty()) << r.width << ": " << o.fault;
            ASSERT_EQ(o.openOk, 1);
            if (r.refused) {
                EXPECT_EQ(o.decodeOk, 0) << r.width;
                EXPECT_EQ(o.decodeErr, JPEG_ERR_BAD_PARAMETER) << r.width;
                EXPECT_EQ(o.draws, 0) << r.width;
            } else {
                EXPECT_NE(o.decodeErr, JPEG_ERR_BAD_PARAMETER) << r.width << ": " << describe(o);
            }
        }
    }
}

// Open with no draw callback: strips cannot be delivered, so the decode
// refuses (error 1); into a framebuffer it needs none.
TEST(BadInput, NoDrawCallback) {
    auto d = INPUT(s420_33x17_rst2);
    Outcome o = run(d.data(), d.size(), plain(), [](JPEGIMAGE *r) { r->pfnDraw = nullptr; });
    EXPECT_EQ(o.decodeOk, 0);
    EXPECT_EQ(o.decodeErr, JPEG_ERR_BAD_PARAMETER);
    Config fb = plain();
    fb.framebuffer = true;
    o = run(d.data(), d.size(), fb, [](JPEGIMAGE *r) { r->pfnDraw = nullptr; });
    EXPECT_EQ(o.decodeOk, 1);
}

namespace {
int drawNothing(JPEGDRAW *) { return 1; }
void *openFails(const char *, int32_t *) { return nullptr; }
void closeNothing(void *) {}
int32_t readNothing(JPEGFILE *, uint8_t *, int32_t) { return 0; }
int32_t seekNothing(JPEGFILE *, int32_t p) { return p; }
}  // namespace

TEST(BadInput, SourceCannotBeOpened) {
    // A source that cannot be opened fails with error 1 and its own reason;
    // an empty one is not a JPEG; one whose reads fail (a directory) is an
    // I/O failure.
    static JPEGIMAGE rec;
    const std::string dir = ::testing::TempDir();
    const std::string empty = dir + "/veldrix_robust_empty.jpg";
    FILE *f = fopen(empty.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    struct Row { const char *what; std::string name; int err, reason; } rows[] = {
        {"missing file", dir + "/veldrix_robust_missing/none.jpg", JPEG_ERR_BAD_PARAMETER, JPEG_REASON_OPEN_FAILED},
        {"empty file", empty, JPEG_ERR_NOT_JPEG, JPEG_REASON_NO_SOI},
        {"a directory", dir, JPEG_ERR_DECODE_FAILED, JPEG_REASON_READ_FAILED},
    };
    for (auto &r : rows) {
        EXPECT_EQ(JPEG_openFile(&rec, r.name.c_str(), drawNothing), 0) << r.what;
        EXPECT_EQ(JPEG_getLastError(&rec), r.err) << r.what;
        EXPECT_EQ(JPEG_getLastReason(&rec), r.reason) << r.what;
        JPEG_close(&rec);
    }
    remove(empty.c_str());
    VELDRIX v;
    EXPECT_EQ(v.open("x.jpg", openFails, closeNothing, readNothing, seekNothing, drawNothing), 0);
    EXPECT_EQ(v.getLastError(), JPEG_ERR_BAD_PARAMETER) << "open callback returned no handle";
    EXPECT_EQ(v.getLastReason(), JPEG_REASON_OPEN_FAILED);
}

// The README's "Bad input" table and these tests are kept together: every
// test a row names exists here, and every BadInput test is named by a row.
// (Names with a prefix, such as thumb.Thumbnail.*, are other test programs.)
TEST(BadInput, TheReadmeTableNamesEveryTest) {
    FILE *f = fopen(VELDRIX_TEST_IMAGES "/../README.md", "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    fclose(f);
    const size_t at = text.find("\n### Bad input\n");
    ASSERT_NE(at, std::string::npos);
    std::vector<std::string> named;
    int rows = 0;
    size_t p = text.find("\n| Bad input |", at);
    ASSERT_NE(p, std::string::npos);
    p = text.find('\n', text.find('\n', p + 1) + 1);  // past the header and the separator
    while (p != std::string::npos && p + 1 < text.size() && text[p + 1] == '|') {
        const size_t end = text.find('\n', p + 1);
        const std::string row = text.substr(p + 1, end - p - 1);
        const std::string cell = row.substr(row.rfind('|', row.size() - 2));  // the Test column
        rows++;
        int here = 0;
        for (size_t a = cell.find('`'); a != std::string::npos; a = cell.find('`', a + 1)) {
            const size_t b = cell.find('`', a + 1);
            const std::string name = cell.substr(a + 1, b - a - 1);
            a = b;
            here++;
            if (name.find('.') == std::string::npos) named.push_back(name);
        }
        EXPECT_GT(here, 0) << "a row without a test: " << row;
        p = end;
    }
    EXPECT_GT(rows, 30);
    std::vector<std::string> tests;
    const ::testing::UnitTest &u = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < u.total_test_suite_count(); i++) {
        const ::testing::TestSuite &s = *u.GetTestSuite(i);
        if (std::string(s.name()) != "BadInput") continue;
        for (int k = 0; k < s.total_test_count(); k++) tests.push_back(s.GetTestInfo(k)->name());
    }
    for (const std::string &n : named)
        EXPECT_NE(std::find(tests.begin(), tests.end(), n), tests.end()) << "the table names a test that is not here: " << n;
    for (const std::string &t : tests) {
        if (t == "TheReadmeTableNamesEveryTest") continue;
        EXPECT_NE(std::find(named.begin(), named.end(), t), named.end()) << "a test no row of the table names: " << t;
    }
}
