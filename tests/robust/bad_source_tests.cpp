// Rows of the README's "Bad input" table about the source and the calls
// around a decode: closes, decodes without an open or after one, sources
// whose reads or seeks fail, truncated and empty scans, caller values at the
// ends of the int range. Fixtures: inputs.h and hostile_inputs.h.
#include "harness.h"
#include "hostile_inputs.h"
#include "inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

using namespace robust;

namespace {


Config plain() { Config c; c.name = "rgb565 full memory"; return c; }

// A caller's source whose read and seek callbacks misbehave on request.
struct BadSource {
    const std::vector<uint8_t> *data;
    enum Seek { SEEK_HONEST, SEEK_TO_START, SEEK_SHORT, SEEK_NOT_MOVED, SEEK_FAILS } seek = SEEK_HONEST;
    long readFailsAt = -1;   // reads from this source position on fail
    int32_t readFailure = -1;  // what a failing read returns (-1, or 0 before the end)
    int seeks = 0, closes = 0;
    bool closedNull = false;
};
int32_t badRead(JPEGFILE *f, uint8_t *buf, int32_t len) {
    BadSource *s = static_cast<BadSource *>(f->fHandle);
    if (s->readFailsAt >= 0 && f->iPos >= s->readFailsAt) return s->readFailure;
    int32_t n = (int32_t)s->data->size() - f->iPos;
    if (s->readFailsAt >= 0 && n > s->readFailsAt - f->iPos) n = (int32_t)(s->readFailsAt - f->iPos);
    if (n > len) n = len;
    if (n < 1) return 0;
    memcpy(buf, s->data->data() + f->iPos, (size_t)n);
    f->iPos += n;
    return n;
}
int32_t badSeek(JPEGFILE *f, int32_t pos) {
    BadSource *s = static_cast<BadSource *>(f->fHandle);
    // after 1000 seeks a parser that trusts the callback has looped: behave,
    // so the test ends and reports it
    BadSource::Seek mode = ++s->seeks > 1000 ? BadSource::SEEK_HONEST : s->seek;
    switch (mode) {
    case BadSource::SEEK_TO_START: f->iPos = 0; return 0;  // a stream that reopens from the start
    case BadSource::SEEK_SHORT: f->iPos = pos > 0 ? pos - 1 : 0; return f->iPos;
    case BadSource::SEEK_NOT_MOVED: return pos;             // claims to, but stays
    case BadSource::SEEK_FAILS: return -1;
    default: f->iPos = pos; return pos;
    }
}
void badClose(void *h) {
    if (!h) {
        // the guide's example callback would dereference it; the library
        // must never pass it
        return;
    }
    static_cast<BadSource *>(h)->closes++;
}
BadSource *g_openHandle = nullptr;
bool g_closedNull = false;
void *openHandle(const char *, int32_t *size) {
    if (g_openHandle) *size = (int32_t)g_openHandle->data->size();
    return g_openHandle;
}
void closeRecordingNull(void *h) {
    if (!h) g_closedNull = true;
    else static_cast<BadSource *>(h)->closes++;
}

// Draws into a hash, so two decodes can be compared.
struct Drawn {
    int draws = 0;
    long pixels = 0;
    uint64_t hash = 0xcbf29ce484222325ULL;
    std::vector<const void *> buffers;
};
Drawn *g_drawn = nullptr;
int hashDraw(JPEGDRAW *d) {
    Drawn *o = g_drawn;
    o->draws++;
    o->pixels += (long)d->iWidthUsed * d->iHeight;
    o->buffers.push_back(d->pPixels);
    auto mix = [o](uint8_t b) { o->hash = (o->hash ^ b) * 0x100000001b3ULL; };
    for (int v : {d->x, d->y, d->iWidth, d->iWidthUsed, d->iHeight})
        for (int k = 0; k < 4; k++) mix((uint8_t)(v >> (8 * k)));
    const size_t row = d->iBpp >= 8 ? (size_t)d->iWidth * (d->iBpp / 8) : ((size_t)d->iWidth * d->iBpp + 7) / 8;
    const uint8_t *p = (const uint8_t *)d->pPixels;
    for (size_t i = 0; i < row * (size_t)d->iHeight; i++) mix(p[i]);
    return 1;
}
struct Decoded {
    int ok, err, reason;
    Drawn drawn;
};
Decoded decodeOnce(VELDRIX &v, int options, int x = 0, int y = 0) {
    Decoded r;
    g_drawn = &r.drawn;
    r.ok = v.decode(x, y, options);
    r.err = v.getLastError();
    r.reason = v.getLastReason();
    g_drawn = nullptr;
    return r;
}
std::string tempFile(const char *name, const std::vector<uint8_t> &bytes) {
    std::string path = ::testing::TempDir() + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}

}  // namespace

TEST(BadInput, CloseTwiceOrWithoutAHandle) {
    // A file source closed twice releases its stream once; a decode after the
    // close fails without touching it. A callback open whose open callback
    // returned no handle never hands NULL to the close callback; a handle
    // form closed twice closes once.
    auto d = INPUT(s444_100x75_rst7);
    const std::string path = tempFile("veldrix_close_twice.jpg", d);
    static JPEGIMAGE rec;
    ASSERT_EQ(JPEG_openFile(&rec, path.c_str(), hashDraw), 1);
    JPEG_close(&rec);
    JPEG_close(&rec);  // the second close must not close the stream again
    Drawn drawn;
    g_drawn = &drawn;
    EXPECT_EQ(JPEG_decode(&rec, 0, 0, 0), 0);
    g_drawn = nullptr;
    EXPECT_EQ(JPEG_getLastError(&rec), JPEG_ERR_BAD_PARAMETER);
    EXPECT_EQ(JPEG_getLastReason(&rec), JPEG_REASON_NO_SOURCE);
    EXPECT_EQ(drawn.draws, 0);
    remove(path.c_str());

    VELDRIX v;
    g_openHandle = nullptr;
    g_closedNull = false;
    EXPECT_EQ(v.open("none.jpg", openHandle, closeRecordingNull, badRead, badSeek, hashDraw), 0);
    v.close();
    v.close();
    EXPECT_FALSE(g_closedNull) << "the close callback got the NULL handle of a failed open";

    BadSource src;
    src.data = &d;
    ASSERT_EQ(v.open(&src, (int)d.size(), badClose, badRead, badSeek, hashDraw), 1);
    v.close();
    v.close();
    EXPECT_EQ(src.closes, 1);
}

TEST(BadInput, DecodeWithoutAnOpenSource) {
    // Never opened (a cleared record), after close, or when the source could
    // not be opened: the decode fails with error 1, "no open file", and draws
    // nothing. After an open that refused the file, the open's code and
    // reason stand.
    auto good = INPUT(s420_33x17_rst2);
    auto text = std::vector<uint8_t>(600, 'x');
    struct Row { const char *what; int open; bool close; int err, reason; } rows[] = {
        {"never opened", 0, false, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_NO_SOURCE},
        {"closed", 2, true, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_NO_SOURCE},
        {"file cannot be opened", 3, false, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_NO_SOURCE},
        {"open refused the file", 1, false, JPEG_ERR_NOT_JPEG, JPEG_REASON_NO_SOI},
        {"open refused the file, then closed", 1, true, JPEG_ERR_NOT_JPEG, JPEG_REASON_NO_SOI},
    };
    for (auto &r : rows) {
        VELDRIX v;
        memset((void *)&v, 0, sizeof v);
        if (r.open == 1) {
            ASSERT_EQ(v.openRAM(text.data(), (int)text.size(), hashDraw), 0);
        }
        if (r.open == 2) {
            ASSERT_EQ(v.openRAM(good.data(), (int)good.size(), hashDraw), 1);
        }
        if (r.open == 3) {
            ASSERT_EQ(v.open("/nonexistent/dir/none.jpg", hashDraw), 0);
        }
        if (r.close) v.close();
        Decoded o = decodeOnce(v, 0);
        EXPECT_EQ(o.ok, 0) << r.what;
        EXPECT_EQ(o.err, r.err) << r.what;
        EXPECT_EQ(o.reason, r.reason) << r.what;
        EXPECT_EQ(o.drawn.draws, 0) << r.what;
    }
}

TEST(BadInput, SecondDecodeWithoutANewOpen) {
    // A decode after another, with no open between, delivers exactly what the
    // same decode right after an open delivers: at the same or another scale,
    // with the crop and strip limit set before, from memory or a caller's
    // callbacks, and after a thumbnail decode.
    struct Row { const char *what; std::vector<uint8_t> data; int first, second; bool crop; } rows[] = {
        {"4:2:0, same options", INPUT(s420_160_rst1row), 0, 0, false},
        {"4:2:0, full then 1/2", INPUT(s420_160_rst1row), 0, JPEG_OPT_SCALE_HALF, false},
        {"4:4:4, 1/8 then full, cropped", INPUT(s444_100x75_rst7), JPEG_OPT_SCALE_EIGHTH, 0, true},
        {"grey, 1/4 then 1/4", INPUT(grey17x33_rst1), JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_QUARTER, false},
        {"progressive", INPUT(prog420_64), 0, 0, false},
        {"main image then thumbnail", INPUT(exif_thumb_ii), 0, JPEG_OPT_EXIF_THUMB, false},
    };
    for (auto &r : rows) {
        for (int viaCallbacks = 0; viaCallbacks < 2; viaCallbacks++) {
            BadSource src;
            src.data = &r.data;
            auto openIt = [&](VELDRIX &v) {
                int ok = viaCallbacks ? v.open(&src, (int)r.data.size(), badClose, badRead, badSeek, hashDraw)
                                      : v.openRAM(r.data.data(), (int)r.data.size(), hashDraw);
                if (r.crop) v.setCropArea(8, 8, 40, 24);
                v.setMaxOutputSize(3);
                return ok;
            };
            VELDRIX fresh, twice;
            ASSERT_EQ(openIt(fresh), 1) << r.what;
            Decoded want = decodeOnce(fresh, r.second);
            ASSERT_EQ(want.ok, 1) << r.what;
            ASSERT_GT(want.drawn.draws, 0) << r.what;
            ASSERT_EQ(openIt(twice), 1) << r.what;
            Decoded first = decodeOnce(twice, r.first);
            EXPECT_EQ(first.ok, 1) << r.what;
            Decoded again = decodeOnce(twice, r.second);
            EXPECT_EQ(again.ok, 1) << r.what << " (callbacks " << viaCallbacks << ")";
            EXPECT_EQ(again.drawn.draws, want.drawn.draws) << r.what;
            EXPECT_EQ(again.drawn.hash, want.drawn.hash) << r.what << " (callbacks " << viaCallbacks << ")";
        }
    }
    // After a thumbnail decode the record describes the photo again, with
    // the crop the caller set: the photo's decode is the one a fresh open gives.
    auto d = INPUT(exif_thumb_ii);
    VELDRIX v;
    ASSERT_EQ(v.openRAM(d.data(), (int)d.size(), hashDraw), 1);
    v.setCropArea(8, 8, 32, 16);
    EXPECT_EQ(decodeOnce(v, JPEG_OPT_EXIF_THUMB).ok, 1);
    int got[4];
    v.getCropArea(&got[0], &got[1], &got[2], &got[3]);
    VELDRIX fresh;
    ASSERT_EQ(fresh.openRAM(d.data(), (int)d.size(), hashDraw), 1);
    fresh.setCropArea(8, 8, 32, 16);
    int want[4];
    fresh.getCropArea(&want[0], &want[1], &want[2], &want[3]);
    EXPECT_TRUE(std::equal(got, got + 4, want));
    EXPECT_EQ(v.getWidth(), fresh.getWidth());
    EXPECT_EQ(v.getHeight(), fresh.getHeight());
    Decoded again = decodeOnce(v, 0), first = decodeOnce(fresh, 0);
    EXPECT_EQ(again.ok, 1);
    EXPECT_GT(again.drawn.draws, 0);
    EXPECT_EQ(again.drawn.hash, first.drawn.hash);
}

TEST(BadInput, FirstProgressiveScanNotDC) {
    // A progressive first scan that is not a DC first scan carries no
    // picture; Ss 1 > Se 0 codes nothing, so a 65535 x 65535 frame would walk
    // 67 million blocks reading no bit. Refused before anything is drawn.
    struct Row { const char *what; int ss, se, ahal; } rows[] = {
        {"Ss 1 > Se 0", 1, 0, 0}, {"AC first scan", 1, 5, 0}, {"DC refinement first", 0, 0, 0x10},
    };
    for (auto &r : rows) {
        for (int opt : {0, JPEG_OPT_SCALE_EIGHTH}) {
            Config c = plain();
            c.options = opt;
            Outcome o = run(hostile::progressiveFirstScan(r.ss, r.se, r.ahal), c);
            EXPECT_EQ(o.openOk, 1) << r.what;
            EXPECT_EQ(o.decodeOk, 0) << r.what << ": " << describe(o);
            EXPECT_EQ(o.decodeErr, JPEG_ERR_UNSUPPORTED) << r.what;
            EXPECT_EQ(o.decodeReason, JPEG_REASON_PROGRESSIVE_SCAN) << r.what;
            EXPECT_EQ(o.draws, 0) << r.what;
        }
    }
}

TEST(BadInput, HugeFrameWithShortScan) {
    // A 65535 x 65535 frame whose scan holds 64 blocks: the decode draws the
    // strips of those blocks and fails once the reader passes the data,
    // instead of decoding 67 million blocks of nothing.
    for (bool progressive : {false, true}) {
        for (int opt : {0, JPEG_OPT_SCALE_EIGHTH}) {
            Config c = plain();
            c.options = opt;
            Outcome o = run(hostile::hugeFrameShortScan(progressive), c);
            EXPECT_EQ(o.openOk, 1);
            EXPECT_EQ(o.decodeOk, 0) << progressive << ": " << describe(o);
            EXPECT_EQ(o.decodeErr, JPEG_ERR_DECODE_FAILED);
            EXPECT_EQ(o.decodeReason, JPEG_REASON_DATA_DAMAGED);  // the file is complete: it ends with EOI
            EXPECT_TRUE(o.fault.empty()) << o.fault;
            EXPECT_LE(o.pixels, 64L * 64) << progressive << " " << opt << ": no more than the 64 blocks";
        }
    }
}

TEST(BadInput, HugeFrameWithShortScanAndAWorkspace) {
    // The same frames decoded in full through a workspace: rows no scan's
    // data reaches are not drawn; the decode fails before the first of them
    // (a band pass that no scan reaches draws nothing), in one pass and in
    // bands, with the reason the decode without a workspace gives (the file
    // is complete). A first scan that codes nothing, or that the walk
    // refuses, reaches no row at all.
    struct Row {
        const char *what;
        std::vector<uint8_t> data;
        int options, workspace, reason;
    } rows[] = {
        {"65535 x 65535, 1/8, least", hostile::hugeFrameShortScan(true), JPEG_OPT_SCALE_EIGHTH, kWorkspaceBand, JPEG_REASON_DATA_DAMAGED},
        {"65535 x 65535, 1/8, 1 MB", hostile::hugeFrameShortScan(true), JPEG_OPT_SCALE_EIGHTH, 1 << 20, JPEG_REASON_DATA_DAMAGED},
        {"4096 x 4096, 1/8, one pass", hostile::hugeFrameShortScan(true, 4096), JPEG_OPT_SCALE_EIGHTH, kWorkspaceOnePass, JPEG_REASON_DATA_DAMAGED},
        {"4096 x 4096, 1/1, least", hostile::hugeFrameShortScan(true, 4096), 0, kWorkspaceBand, JPEG_REASON_DATA_DAMAGED},
        {"4096 x 4096, 1/4, 3 MB", hostile::hugeFrameShortScan(true, 4096), JPEG_OPT_SCALE_QUARTER, 3 << 20, JPEG_REASON_DATA_DAMAGED},
        {"AC first scan, 1/8, least", hostile::progressiveFirstScan(1, 5, 0), JPEG_OPT_SCALE_EIGHTH, kWorkspaceBand, JPEG_REASON_DATA_DAMAGED},
        {"Ss 1 > Se 0, 1/8, least", hostile::progressiveFirstScan(1, 0, 0), JPEG_OPT_SCALE_EIGHTH, kWorkspaceBand, JPEG_REASON_MARKER_DAMAGED},
    };
    for (auto &r : rows) {
        Config c = plain();
        c.options = r.options;
        c.workspace = r.workspace;
        Outcome o = run(r.data, c);
        const int s = scaleShift(r.options);
        const long rowPixels = (long)((o.width + (1 << s) - 1) >> s) * (8 >> s);
        EXPECT_EQ(o.decodeOk, 0) << r.what << ": " << describe(o);
        EXPECT_EQ(o.decodeErr, JPEG_ERR_DECODE_FAILED) << r.what;
        EXPECT_EQ(o.decodeReason, r.reason) << r.what << ": " << JPEG_getReasonText(o.decodeReason);
        EXPECT_TRUE(o.fault.empty()) << r.what << ": " << o.fault;
        EXPECT_LE(o.pixels, r.reason == JPEG_REASON_DATA_DAMAGED ? rowPixels : 0) << r.what << ": the one MCU row the data reaches";
    }
}

TEST(BadInput, ProgressiveThumbnailWithoutItsEOI) {
    // The walk through a progressive thumbnail's scans ends with its APP1
    // segment: without the end marker it fails there as a file cut after
    // its last scan does, having drawn the thumbnail as with the marker
    // (not the photo's DC scan, which comes next in the file).
    for (int ws : {kWorkspaceOnePass, kWorkspaceBand}) {
        Config c = plain();
        c.options = JPEG_OPT_EXIF_THUMB;
        c.workspace = ws;
        Outcome whole = run(hostile::progressiveThumbnail(true), c);
        ASSERT_EQ(whole.decodeOk, 1) << describe(whole);
        Outcome cut = run(hostile::progressiveThumbnail(false), c);
        EXPECT_EQ(cut.openOk, 1);
        EXPECT_EQ(cut.decodeOk, 0) << describe(cut);
        EXPECT_EQ(cut.decodeErr, JPEG_ERR_DECODE_FAILED);
        EXPECT_EQ(cut.decodeReason, JPEG_REASON_TRUNCATED) << JPEG_getReasonText(cut.decodeReason);
        EXPECT_EQ(cut.hash, whole.hash) << "the thumbnail's own pixels";
        EXPECT_TRUE(cut.fault.empty()) << cut.fault;
    }
}

TEST(BadInput, TruncatedScanDataFails) {
    // Every cut inside the scan data: the decode either fails (error 2,
    // reason "truncated"), having drawn part of the picture, or, when the cut
    // only took fill bits or the end marker, delivers the whole picture.
    // (A progressive file's later scans are not read: cuts there keep it.)
    struct Row { const char *what; std::vector<uint8_t> data; int source, chunk; bool oneScan; } rows[] = {
        {"4:2:0 160 wide, restarts", INPUT(s420_160_rst1row), 0, 0, true},
        {"4:4:4 100 x 75, restarts", INPUT(s444_100x75_rst7), 0, 0, true},
        {"grey 17 x 33", INPUT(grey17x33_rst1), 1, 7, true},
        {"progressive 4:2:0", INPUT(prog420_64), 0, 0, false},
    };
    for (auto &r : rows) {
        Config c = plain();
        c.source = r.source;
        c.chunk = r.chunk;
        Outcome full = run(r.data, c);
        ASSERT_EQ(full.decodeOk, 1) << r.what;
        int succeeded = 0, failed = 0;
        for (size_t len = std::max<size_t>(scanStart(r.data), 256); len < r.data.size(); len++) {
            Outcome o = run(r.data.data(), len, c);
            ASSERT_TRUE(o.fault.empty()) << r.what << " cut at " << len << ": " << o.fault;
            ASSERT_EQ(o.openOk, 1) << r.what << " cut at " << len;
            if (o.decodeOk == 1) {
                EXPECT_EQ(o.hash, full.hash) << r.what << " cut at " << len << " of " << r.data.size()
                                             << ": success with another picture";
                succeeded++;
            } else {
                EXPECT_EQ(o.decodeErr, JPEG_ERR_DECODE_FAILED) << r.what << " cut at " << len;
                EXPECT_EQ(o.decodeReason, JPEG_REASON_TRUNCATED) << r.what << " cut at " << len;
                EXPECT_LT(o.pixels, full.pixels) << r.what << " cut at " << len;
                failed++;
            }
        }
        EXPECT_GT(failed, 0) << r.what;
        if (r.oneScan) {
            EXPECT_LE(succeeded, 8) << r.what << ": only cuts in the last bytes keep the picture";
        }
    }
}

TEST(BadInput, ZeroFrameSize) {
    // Width 0 is a damaged frame; height 0 means a DNL marker gives the
    // height after the scan, which the decoder does not read. Both fail at
    // open rather than open and decode nothing.
    Outcome w = run(hostile::zeroFrameSize(true), plain());
    EXPECT_EQ(w.openOk, 0);
    EXPECT_EQ(w.openErr, JPEG_ERR_DECODE_FAILED);
    Outcome h = run(hostile::zeroFrameSize(false), plain());
    EXPECT_EQ(h.openOk, 0);
    EXPECT_EQ(h.openErr, JPEG_ERR_UNSUPPORTED);
    VELDRIX v;
    auto d = hostile::zeroFrameSize(false);
    EXPECT_EQ(v.openRAM(d.data(), (int)d.size(), hashDraw), 0);
    EXPECT_EQ(v.getLastReason(), JPEG_REASON_DNL_HEIGHT);
}

TEST(BadInput, DoubleBufferWithStripLimitOrDitherBuffer) {
    // With a strip limit the strips still alternate between the two halves
    // of the pixel buffer; into the one dither buffer they cannot, so that
    // decode is refused before anything is drawn.
    auto d = INPUT(s420_160_rst1row);
    for (int limit : {1, 2, 3}) {
        VELDRIX v;
        ASSERT_EQ(v.openRAM(d.data(), (int)d.size(), hashDraw), 1);
        v.setMaxOutputSize(limit);
        Decoded o = decodeOnce(v, JPEG_OPT_DOUBLE_BUFFER);
        ASSERT_EQ(o.ok, 1);
        ASSERT_GT(o.drawn.draws, 2);
        for (size_t i = 1; i < o.drawn.buffers.size(); i++)
            EXPECT_EQ(std::abs((const uint8_t *)o.drawn.buffers[i] - (const uint8_t *)o.drawn.buffers[i - 1]), 2048)
                << "limit " << limit << ", strip " << i;
    }
    for (int pt : {JPEG_PIXEL_GRAY4_DITHER, JPEG_PIXEL_GRAY1_DITHER, JPEG_PIXEL_GRAY8}) {
        Config c = plain();
        c.pixelType = pt;
        c.dither = true;
        c.options = JPEG_OPT_DOUBLE_BUFFER;
        Outcome o = run(d, c);
        EXPECT_EQ(o.decodeOk, 0) << pt;
        EXPECT_EQ(o.decodeErr, JPEG_ERR_BAD_PARAMETER) << pt;
        EXPECT_EQ(o.decodeReason, JPEG_REASON_DOUBLE_BUFFER_DITHER) << pt;
        EXPECT_EQ(o.draws, 0) << pt;
    }
}

TEST(BadInput, CallerValuesAtIntLimits) {
    // Crop rectangles and output positions at the ends of the int range:
    // crops are clamped to the image; a position whose strips would pass
    // INT_MAX is refused before anything is drawn.
    auto d = INPUT(s444_100x75_rst7);  // 100 x 75, MCU 8 x 8
    struct Crop { int x, y, w, h, cx, cy, cw, ch; } crops[] = {
        {0, 0, INT_MAX, INT_MAX, 0, 0, 100, 75},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 88, 64, 12, 11},
        {INT_MIN, INT_MIN, INT_MIN, INT_MIN, 0, 0, 0, 0},  // empty: refused
        {8, 8, INT_MAX - 3, 16, 8, 8, 92, 16},
    };
    for (auto &r : crops) {
        VELDRIX v;
        ASSERT_EQ(v.openRAM(d.data(), (int)d.size(), hashDraw), 1);
        v.setCropArea(r.x, r.y, r.w, r.h);
        int got[4];
        v.getCropArea(&got[0], &got[1], &got[2], &got[3]);
        EXPECT_EQ(got[0], r.cx);
        EXPECT_EQ(got[1], r.cy);
        EXPECT_EQ(got[2], r.cw) << r.x << " " << r.w;
        EXPECT_EQ(got[3], r.ch) << r.y << " " << r.h;
        Decoded o = decodeOnce(v, 0);
        EXPECT_EQ(o.ok, r.cw && r.ch ? 1 : 0);
        if (!o.ok) {
            EXPECT_EQ(o.reason, JPEG_REASON_EMPTY_CROP);
        }
        EXPECT_EQ(o.drawn.pixels, (long)r.cw * r.ch);
    }
    struct Pos { int x, y, ok; } positions[] = {
        {INT_MAX - 8, INT_MAX - 8, 0}, {INT_MAX - 60, 0, 0}, {0, INT_MAX - 60, 0},
        {INT_MAX - 200, INT_MAX - 200, 1}, {INT_MIN, INT_MIN, 1},
    };
    for (auto &p : positions) {
        VELDRIX v;
        ASSERT_EQ(v.openRAM(d.data(), (int)d.size(), hashDraw), 1);
        Decoded o = decodeOnce(v, 0, p.x, p.y);
        EXPECT_EQ(o.ok, p.ok) << p.x << ", " << p.y;
        if (!p.ok) {
            EXPECT_EQ(o.err, JPEG_ERR_BAD_PARAMETER);
            EXPECT_EQ(o.reason, JPEG_REASON_POSITION);
            EXPECT_EQ(o.drawn.draws, 0);
        }
    }
}

TEST(BadInput, SeekCallbackMisbehaves) {
    // Three 64 KB COM segments make the parser seek over each. A seek that
    // does not land where asked (a stream that reopens from the start, one
    // that lands a byte short, one that reports the position but stays, one
    // that fails) stops the open with error 2; a decode after another, which
    // seeks to the start, stops the same way.
    auto d = hostile::withComments(3, 65533);
    struct Row { const char *what; BadSource::Seek seek; } rows[] = {
        {"lands at the start", BadSource::SEEK_TO_START},
        {"lands one byte short", BadSource::SEEK_SHORT},
        {"reports the position, does not move", BadSource::SEEK_NOT_MOVED},
        {"returns -1", BadSource::SEEK_FAILS},
    };
    for (auto &r : rows) {
        BadSource src;
        src.data = &d;
        src.seek = r.seek;
        VELDRIX v;
        EXPECT_EQ(v.open(&src, (int)d.size(), badClose, badRead, badSeek, hashDraw), 0) << r.what;
        EXPECT_EQ(v.getLastError(), JPEG_ERR_DECODE_FAILED) << r.what;
        EXPECT_EQ(v.getLastReason(), JPEG_REASON_SEEK_FAILED) << r.what;
        EXPECT_LE(src.seeks, 1) << r.what << ": the parser kept seeking";
        EXPECT_EQ(decodeOnce(v, 0).reason, JPEG_REASON_SEEK_FAILED) << r.what << ": the open's reason stands";

        auto small = INPUT(s420_33x17_rst2);  // parsed without a seek
        BadSource second;
        second.data = &small;
        ASSERT_EQ(v.open(&second, (int)small.size(), badClose, badRead, badSeek, hashDraw), 1) << r.what;
        EXPECT_EQ(decodeOnce(v, 0).ok, 1) << r.what;
        second.seek = r.seek;
        Decoded again = decodeOnce(v, 0);
        if (r.seek == BadSource::SEEK_TO_START || r.seek == BadSource::SEEK_SHORT) {
            EXPECT_EQ(again.ok, 1) << r.what << ": a seek to the start lands";
        } else {
            EXPECT_EQ(again.ok, 0) << r.what;
            EXPECT_EQ(again.reason, JPEG_REASON_SEEK_FAILED) << r.what;
            EXPECT_EQ(again.drawn.draws, 0) << r.what;
        }
    }
    BadSource honest;
    honest.data = &d;
    VELDRIX v;
    ASSERT_EQ(v.open(&honest, (int)d.size(), badClose, badRead, badSeek, hashDraw), 1);
    EXPECT_EQ(decodeOnce(v, 0).ok, 1);
}

TEST(BadInput, ReadCallbackFails) {
    // A read callback that returns -1, or 0 while the source claims more
    // bytes, is an I/O failure (error 2, reason "read failed"), not "not a
    // JPEG": at open when the header cannot be read, at decode, after the
    // strips read before it, when the scan data cannot.
    auto d = INPUT(s420_160_rst1row);
    const long scan = (long)scanStart(d);
    struct Row { const char *what; long at; int32_t result; bool atOpen; } rows[] = {
        {"-1 at the first read", 0, -1, true},
        {"0 at the first read", 0, 0, true},
        {"-1 inside the header", 300, -1, true},
        {"-1 inside the scan", scan + (long)(d.size() - scan) / 2, -1, false},
        {"0 inside the scan", scan + (long)(d.size() - scan) / 2, 0, false},
    };
    ASSERT_GT(d.size(), (size_t)scan + 4096) << "the cut must lie past the first window";
    for (auto &r : rows) {
        BadSource src;
        src.data = &d;
        src.readFailsAt = r.at;
        src.readFailure = r.result;
        VELDRIX v;
        int ok = v.open(&src, (int)d.size(), badClose, badRead, badSeek, hashDraw);
        if (r.atOpen) {
            EXPECT_EQ(ok, 0) << r.what;
            EXPECT_EQ(v.getLastError(), JPEG_ERR_DECODE_FAILED) << r.what;
            EXPECT_EQ(v.getLastReason(), JPEG_REASON_READ_FAILED) << r.what;
            continue;
        }
        ASSERT_EQ(ok, 1) << r.what;
        Decoded o = decodeOnce(v, 0);
        EXPECT_EQ(o.ok, 0) << r.what;
        EXPECT_EQ(o.err, JPEG_ERR_DECODE_FAILED) << r.what;
        EXPECT_EQ(o.reason, JPEG_REASON_READ_FAILED) << r.what;
        EXPECT_GT(o.drawn.draws, 0) << r.what;
    }
}
