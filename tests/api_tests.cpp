// Tests of the public interface: opens, header fields, refusals, settings,
// strip geometry, framebuffer mode, grey and dithered output, EXIF
// thumbnails and progressive files. Linked against the library like any
// caller.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VELDRIX.h"
#include "jpeg_builder.h"
#include "robust/inputs.h"

using jb::Bytes;

namespace {

struct Strip {
    int x, y, w, h, used, bpp;
    const void *pixels;
};

// Records every strip and keeps a copy of its pixels, assembled into an image.
struct Recorder {
    std::vector<Strip> strips;
    std::vector<uint8_t> canvas;  // bytes per pixel as delivered (packed grey widened to bytes)
    int canvasW = 0, canvasH = 0, bytesPP = 2;
    int stopAfter = -1;
    void start(int w, int h, int bpp) {
        canvasW = w;
        canvasH = h;
        bytesPP = bpp >= 8 ? bpp / 8 : 1;
        canvas.assign(size_t(w) * h * bytesPP, 0xEE);
    }
};
Recorder *gRec;

int recordDraw(JPEGDRAW *d) {
    Recorder &r = *gRec;
    r.strips.push_back({d->x, d->y, d->iWidth, d->iHeight, d->iWidthUsed, d->iBpp, d->pPixels});
    if (!r.canvas.empty()) {
        for (int row = 0; row < d->iHeight; row++)
            for (int c = 0; c < d->iWidthUsed; c++) {
                int X = d->x + c, Y = d->y + row;
                EXPECT_TRUE(X >= 0 && Y >= 0 && X < r.canvasW && Y < r.canvasH) << X << "," << Y;
                if (!(X >= 0 && Y >= 0 && X < r.canvasW && Y < r.canvasH)) return 0;
                uint8_t *dst = &r.canvas[(size_t(Y) * r.canvasW + X) * r.bytesPP];
                const uint8_t *src = (const uint8_t *)d->pPixels;
                if (d->iBpp >= 8) {
                    memcpy(dst, src + (size_t(row) * d->iWidth + c) * r.bytesPP, r.bytesPP);
                } else {
                    int stride = (d->iWidth * d->iBpp + 7) / 8;
                    int bit = c * d->iBpp;
                    int v = (src[row * stride + bit / 8] >> (8 - d->iBpp - bit % 8)) & ((1 << d->iBpp) - 1);
                    *dst = uint8_t(v);
                }
            }
    }
    if (r.stopAfter >= 0 && int(r.strips.size()) >= r.stopAfter) return 0;
    return 1;
}

Bytes tulipsBytes() { return Bytes(tulips, tulips + sizeof(tulips)); }

std::string tempPath(const char *name) {
    const char *dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/veldrix_" + std::to_string(getpid()) + "_" + name;
}
void writeFile(const std::string &path, const Bytes &b) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

class Decode : public ::testing::Test {
protected:
    VELDRIX jpeg;
    Recorder rec;
    Bytes data;
    void SetUp() override { gRec = &rec; }
    bool open(const Bytes &b) {
        data = b;
        return jpeg.openRAM(data.data(), int(data.size()), recordDraw);
    }
};

void expectTulipsHeader(JPEGIMAGE &j) {
    EXPECT_EQ(j.iWidth, 640);
    EXPECT_EQ(j.iHeight, 480);
    EXPECT_EQ(j.ucMode, 0xC0);
    EXPECT_EQ(j.ucBpp, 24);
    EXPECT_EQ(j.ucNumComponents, 3);
    EXPECT_EQ(j.ucSubSample, 0x22);
    EXPECT_EQ(j.iResInterval, 40);
    EXPECT_EQ(j.ucHuffTableUsed, 0x33);
    EXPECT_EQ(j.ucComponentsInScan, 3);
    EXPECT_EQ(j.iScanStart, 0);
    EXPECT_EQ(j.iScanEnd, 63);
    EXPECT_EQ(j.cApproxBitsHigh, 0);
    EXPECT_EQ(j.cApproxBitsLow, 0);
    EXPECT_EQ(j.iError, 0);
    EXPECT_EQ(j.ucPixelType, 0);
    EXPECT_EQ(j.iCropCX, 640);
    EXPECT_EQ(j.iCropCY, 480);
    EXPECT_EQ((uintptr_t)j.usPixels % 16, 0u);
    EXPECT_EQ((uintptr_t)j.sMCUs % 16, 0u);
}

// ---- opening every kind of source ---------------------------------------

struct CallbackFile {
    const uint8_t *data;
    int32_t size;
    int closes = 0;
};
CallbackFile gCb;
int32_t cbRead(JPEGFILE *f, uint8_t *buf, int32_t len) {
    // deliver short reads to show that nothing depends on full blocks
    int32_t n = f->iSize - f->iPos;
    if (n > len) n = len;
    if (n > 700) n = 700;
    if (n < 1) return 0;
    memcpy(buf, gCb.data + f->iPos, size_t(n));
    f->iPos += n;
    return n;
}
int32_t cbSeek(JPEGFILE *f, int32_t pos) {
    f->iPos = pos < 0 ? 0 : pos > f->iSize ? f->iSize : pos;
    return f->iPos;
}
void *cbOpen(const char *name, int32_t *size) {
    if (strcmp(name, "tulips") != 0) return nullptr;
    *size = gCb.size;
    return &gCb;
}
void cbClose(void *h) { static_cast<CallbackFile *>(h)->closes++; }

TEST(Open, EveryFormParsesTheTestImage) {
    static JPEGIMAGE plain;
    Bytes b = tulipsBytes();
    ASSERT_EQ(JPEG_openRAM(&plain, b.data(), int(b.size()), recordDraw), 1);
    expectTulipsHeader(plain);
    EXPECT_EQ(plain.ucMemType, JPEG_MEM_RAM);

    std::string path = tempPath("open.jpg");
    writeFile(path, b);
    ASSERT_EQ(JPEG_openFile(&plain, path.c_str(), recordDraw), 1);
    expectTulipsHeader(plain);
    JPEG_close(&plain);

    static VELDRIX obj;
    JPEGIMAGE &j = *reinterpret_cast<JPEGIMAGE *>(&obj);  // the class's only member
    ASSERT_EQ(obj.openFLASH(tulips, int(sizeof(tulips)), recordDraw), 1);
    expectTulipsHeader(j);
    EXPECT_EQ(j.ucMemType, JPEG_MEM_FLASH);
    EXPECT_EQ(obj.getJPEGType(), 0);

    gCb = {tulips, int32_t(sizeof(tulips))};
    ASSERT_EQ(obj.open("tulips", cbOpen, cbClose, cbRead, cbSeek, recordDraw), 1);
    expectTulipsHeader(j);
    obj.close();
    EXPECT_EQ(gCb.closes, 1);

    gCb = {tulips, int32_t(sizeof(tulips))};
    ASSERT_EQ(obj.open(&gCb, int(sizeof(tulips)), cbClose, cbRead, cbSeek, recordDraw), 1);
    expectTulipsHeader(j);
    obj.close();
    EXPECT_EQ(gCb.closes, 1);
    remove(path.c_str());
}

TEST(Open, MissingSourcesFailWithAReason) {
    VELDRIX obj;
    EXPECT_EQ(obj.open("/nonexistent/dir/none.jpg", recordDraw), 0);
    EXPECT_EQ(obj.getLastError(), JPEG_ERR_BAD_PARAMETER);
    EXPECT_EQ(obj.getLastReason(), JPEG_REASON_OPEN_FAILED);
    obj.close();  // a failed file open leaves nothing to close
    EXPECT_EQ(obj.open("other", cbOpen, cbClose, cbRead, cbSeek, recordDraw), 0);
    EXPECT_EQ(obj.getLastError(), JPEG_ERR_BAD_PARAMETER);
    EXPECT_EQ(obj.getLastReason(), JPEG_REASON_OPEN_FAILED);
}

// The decoder only reads its source, so a write-protected file must open. As
// root the permission bits do not bind, so the open runs as an unprivileged
// user in a child process.
TEST(Open, ReadOnlyFileOpens) {
    std::string path = tempPath("readonly.jpg");
    writeFile(path, tulipsBytes());
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        static JPEGIMAGE j;
        int ok = JPEG_openFile(&j, path.c_str(), recordDraw);
        JPEG_close(&j);
        _exit(ok == 1 && j.iWidth == 640 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    remove(path.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Open, ErrorStaysUntilTheNextOpen) {
    VELDRIX obj;
    ASSERT_EQ(obj.openFLASH(tulips, int(sizeof(tulips)), recordDraw), 1);
    obj.setPixelType(9);
    EXPECT_EQ(obj.getLastError(), JPEG_ERR_BAD_PARAMETER);
    EXPECT_EQ(obj.getWidth(), 640);  // queries still work
    ASSERT_EQ(obj.openFLASH(tulips, int(sizeof(tulips)), recordDraw), 1);
    EXPECT_EQ(obj.getLastError(), JPEG_ERR_NONE);
}

// ---- refusals of the marker parser ----------------------------------------

Bytes withSegments(std::initializer_list<std::pair<int, Bytes>> segs, bool pad = true) {
    Bytes o{0xFF, 0xD8};
    for (auto &s : segs) jb::segment(o, s.first, s.second);
    if (pad) o.insert(o.end(), 400, 0);
    return o;
}

struct Refusal {
    const char *name;
    Bytes stream;
    int expected;
};

TEST(Parser, RefusesBadStreamsWithTheirCodes) {
    auto tabs = jb::standardTables();
    Bytes sos3 = jb::sos(3);
    Bytes dqt0 = jb::dqt(0, 8);
    Bytes sof = jb::sof(64, 64, 3, 0x22);
    Bytes longDC;  // one 13-bit DC code
    {
        jb::HuffSpec h;
        h.counts[12] = 1;
        h.symbols = {0};
        longDC = jb::dht(0x00, h);
    }
    Bytes dc7;  // a 7-bit DC code that does not begin with five ones
    {
        jb::HuffSpec h;
        h.counts[6] = 1;
        h.symbols = {0};
        dc7 = jb::dht(0x00, h);
    }
    Bytes over;  // three 1-bit codes: more than the length can hold
    {
        jb::HuffSpec h;
        h.counts[0] = 3;
        h.symbols = {0, 1, 2};
        over = jb::dht(0x10, h);
    }
    Bytes sumZero = jb::dht(0x00, jb::HuffSpec{});
    Bytes sof2comp = jb::sof(64, 64, 2, 0x11), sof4comp = jb::sof(64, 64, 4, 0x11);
    Bytes sofTq = sof;
    sofTq[8] = 4;  // first component's quantisation table
    Bytes dqtBad = dqt0;
    dqtBad[0] = 0x04;
    Bytes shortSof = sof;
    shortSof.resize(10);  // the component list runs past the segment
    std::vector<Refusal> cases = {
        {"shorter than 256 bytes", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, JPEG_ERR_NOT_JPEG},
        {"no SOI", Bytes(400, 0x12), JPEG_ERR_NOT_JPEG},
        {"SOF1", withSegments({{0xFFC1, sof}}), JPEG_ERR_UNSUPPORTED},
        {"SOF3", withSegments({{0xFFC3, sof}}), JPEG_ERR_UNSUPPORTED},
        {"two components", withSegments({{0xFFC0, sof2comp}}), JPEG_ERR_UNSUPPORTED},
        {"four components", withSegments({{0xFFC0, sof4comp}}), JPEG_ERR_UNSUPPORTED},
        {"quantisation table 4", withSegments({{0xFFC0, sofTq}}), JPEG_ERR_DECODE_FAILED},
        {"component list past the segment", withSegments({{0xFFC0, shortSof}}), JPEG_ERR_DECODE_FAILED},
        {"DQT precision bits", withSegments({{0xFFDB, dqtBad}}), JPEG_ERR_DECODE_FAILED},
        {"DHT counts sum to 0", withSegments({{0xFFC4, sumZero}}), JPEG_ERR_DECODE_FAILED},
        {"AC table 2", withSegments({{0xFFC0, sof}, {0xFFC4, jb::dht(0x12, tabs[4])}, {0xFFDA, sos3}}), JPEG_ERR_UNSUPPORTED},
        {"DC table 3", withSegments({{0xFFC0, sof}, {0xFFC4, jb::dht(0x03, tabs[0])}, {0xFFDA, sos3}}), JPEG_ERR_UNSUPPORTED},
        {"13-bit DC code", withSegments({{0xFFC0, sof}, {0xFFC4, longDC}, {0xFFDA, sos3}}), JPEG_ERR_UNSUPPORTED},
        {"7-bit DC code without the prefix", withSegments({{0xFFC0, sof}, {0xFFC4, dc7}, {0xFFDA, sos3}}), JPEG_ERR_UNSUPPORTED},
        {"over-full code lengths", withSegments({{0xFFC0, sof}, {0xFFC4, over}, {0xFFDA, sos3}}), JPEG_ERR_DECODE_FAILED},
        {"no scan before the end", withSegments({{0xFFFE, Bytes(300, 0)}, {0xFFDB, dqt0}, {0xFFC0, sof}}, false), JPEG_ERR_DECODE_FAILED},
    };
    // a stream whose only segment runs past the end of the source
    Bytes runaway{0xFF, 0xD8, 0xFF, 0xFE, 0xFF, 0xF0};
    runaway.resize(600, 0x55);
    cases.push_back({"segment past the end", runaway, JPEG_ERR_DECODE_FAILED});
    // a DRI cut off by the end of the data
    Bytes dri = withSegments({{0xFFC0, sof}}, false);
    dri.insert(dri.end(), 300, 0xFF);  // fill bytes, then a DRI with no body
    dri.insert(dri.end(), {0xFF, 0xDD, 0x00, 0x04});
    cases.push_back({"DRI cut off", dri, JPEG_ERR_DECODE_FAILED});
    for (auto &c : cases) {
        static JPEGIMAGE j;
        EXPECT_EQ(JPEG_openRAM(&j, c.stream.data(), int(c.stream.size()), recordDraw), 0) << c.name;
        EXPECT_EQ(j.iError, c.expected) << c.name;
    }
}

TEST(Parser, OddButValidHeadersAreAccepted) {
    auto tabs = jb::standardTables();
    Bytes sof = jb::sof(64, 48, 3, 0x22);
    Bytes dri5{0x00, 0x28, 0x00};  // DRI with length 5: ignored
    Bytes dhtShort{0x00, 0x01};    // DHT shorter than a table: nothing recorded
    struct Case {
        const char *name;
        Bytes stream;
        std::function<void(JPEGIMAGE &)> check;
    };
    Bytes sof9stream{0xFF, 0xD8};
    jb::segment(sof9stream, 0xFFC9, sof);
    jb::segment(sof9stream, 0xFFDA, jb::sos(1));
    sof9stream.insert(sof9stream.end(), 400, 0);
    Bytes fill{0xFF, 0xD8, 0xFF, 0xFF, 0xFF};
    jb::segment(fill, 0xFFC0, sof);
    fill.insert(fill.end(), {0xFF, 0xFF});
    jb::segment(fill, 0xFFDA, jb::sos(3));
    fill.insert(fill.end(), 400, 0);
    std::vector<Case> cases = {
        {"SOF9 is skipped", sof9stream, [](JPEGIMAGE &j) { EXPECT_EQ(j.iWidth, 0); EXPECT_EQ(j.ucMode, 0); }},
        {"grey frame sampled 2x2", withSegments({{0xFFC0, [] { Bytes b = jb::sof(64, 64, 1, 0x22); b[7] = 0x22; return b; }()}, {0xFFDA, jb::sos(1)}}),
         [](JPEGIMAGE &j) { EXPECT_EQ(j.ucSubSample, 0); EXPECT_EQ(j.ucBpp, 8); }},
        {"DRI of length 5", withSegments({{0xFFC0, sof}, {0xFFDD, dri5}, {0xFFDA, jb::sos(3)}}),
         [](JPEGIMAGE &j) { EXPECT_EQ(j.iResInterval, 0); }},
        {"short DHT", withSegments({{0xFFC4, dhtShort}, {0xFFDA, jb::sos(3)}}),
         [](JPEGIMAGE &j) { EXPECT_EQ(j.ucHuffTableUsed, 0); }},
        {"class byte 0x14 is DC table 0", withSegments({{0xFFC4, jb::dht(0x14, tabs[0])}, {0xFFDA, jb::sos(3)}}),
         [](JPEGIMAGE &j) { EXPECT_EQ(j.ucHuffTableUsed, 0x01); }},
        {"scan with Ns 0", withSegments({{0xFFC0, sof}, {0xFFDA, Bytes{0, 0, 63, 0}}}),
         [](JPEGIMAGE &j) { EXPECT_EQ(j.ucComponentsInScan, 0); }},
        {"scan with Ns 5", withSegments({{0xFFC0, sof}, {0xFFDA, Bytes{5, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 63, 0}}}),
         [](JPEGIMAGE &j) { EXPECT_EQ(j.ucComponentsInScan, 5); }},
        {"scan naming an unknown component", withSegments({{0xFFC0, sof}, {0xFFDA, Bytes{1, 9, 0, 0, 63, 0}}}),
         [](JPEGIMAGE &j) { EXPECT_EQ(j.JPCI[0].component_needed, 0); }},
        {"fill bytes before markers", fill, [](JPEGIMAGE &j) { EXPECT_EQ(j.iWidth, 64); EXPECT_EQ(j.iScanEnd, 63); }},
    };
    for (auto &c : cases) {
        static JPEGIMAGE j;
        EXPECT_EQ(JPEG_openRAM(&j, c.stream.data(), int(c.stream.size()), recordDraw), 1) << c.name << " error " << j.iError;
        c.check(j);
    }
}

// ---- settings --------------------------------------------------------------

TEST(Settings, CropRoundsToMCUs) {
    VELDRIX obj;
    ASSERT_EQ(obj.openFLASH(tulips, int(sizeof(tulips)), recordDraw), 1);
    struct { int x, y, w, h, ex, ey, ew, eh; } cases[] = {
        {20, 20, 100, 100, 16, 16, 112, 112},
        {-8, 0, 64, 64, 0, 0, 64, 64},
        {600, 460, 100, 100, 592, 448, 48, 32},   // past the right and bottom edges: the part inside
        {0, 0, 640, 480, 0, 0, 640, 480},
        {700, 0, 16, 16, 624, 0, 16, 16},
        {0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        obj.setCropArea(c.x, c.y, c.w, c.h);
        int x, y, w, h;
        obj.getCropArea(&x, &y, &w, &h);
        EXPECT_EQ(x, c.ex) << c.x;
        EXPECT_EQ(y, c.ey) << c.y;
        EXPECT_EQ(w, c.ew) << c.x << " " << c.w;
        EXPECT_EQ(h, c.eh) << c.y << " " << c.h;
    }
}

TEST(Settings, PixelTypeAndStripLimit) {
    static JPEGIMAGE j;
    ASSERT_EQ(JPEG_openRAM(&j, const_cast<uint8_t *>(tulips), int(sizeof(tulips)), recordDraw), 1);
    for (int bad : {7, -1}) {
        JPEG_setPixelType(&j, 2);
        j.iError = 0;
        JPEG_setPixelType(&j, bad);
        EXPECT_EQ(j.ucPixelType, 2);
        EXPECT_EQ(j.iError, JPEG_ERR_BAD_PARAMETER);
    }
    JPEG_setPixelType(&j, 6);
    EXPECT_EQ(j.ucPixelType, 6);
    for (auto [in, out] : {std::pair{0, 1}, {-5, 1}, {2, 2}, {1000, 1000}}) {
        JPEG_setMaxOutputSize(&j, in);
        EXPECT_EQ(j.iMaxMCUs, out);
    }
}

// ---- strip geometry ----------------------------------------------------------

struct Geometry {
    const char *name;
    int options, pixelType, maxMCUs;
    int draws, width, height, firstWidthUsed;
};

TEST_F(Decode, StripSizesOfTheTestImage) {
    Geometry cases[] = {
        {"full", 0, 0, 0, 150, 128, 16, 128},
        {"half", JPEG_OPT_SCALE_HALF, 0, 0, 60, 256, 8, 256},
        {"quarter", JPEG_OPT_SCALE_QUARTER, 0, 0, 30, 160, 4, 160},
        {"eighth", JPEG_OPT_SCALE_EIGHTH, 0, 0, 30, 80, 2, 80},
        {"rgb32", 0, JPEG_PIXEL_RGB32, 0, 300, 64, 16, 64},
        {"gray8", 0, JPEG_PIXEL_GRAY8, 0, 90, 256, 16, 256},
        {"one MCU per strip", 0, 0, 1, 1200, 16, 16, 16},
        {"double buffer", JPEG_OPT_DOUBLE_BUFFER, 0, 0, 300, 64, 16, 64},
    };
    for (auto &g : cases) {
        rec = Recorder();
        ASSERT_TRUE(open(tulipsBytes()));
        jpeg.setPixelType(g.pixelType);
        if (g.maxMCUs) jpeg.setMaxOutputSize(g.maxMCUs);
        ASSERT_EQ(jpeg.decode(0, 0, g.options), 1) << g.name;
        ASSERT_EQ(int(rec.strips.size()), g.draws) << g.name;
        EXPECT_EQ(rec.strips[0].w, g.width) << g.name;
        EXPECT_EQ(rec.strips[0].h, g.height) << g.name;
        EXPECT_EQ(rec.strips[0].used, g.firstWidthUsed) << g.name;
        EXPECT_EQ(jpeg.getLastError(), 0) << g.name;
    }
}

TEST_F(Decode, FullSizeStripsCoverTheImageInOrder) {
    ASSERT_TRUE(open(tulipsBytes()));
    ASSERT_EQ(jpeg.decode(0, 0, 0), 1);
    ASSERT_EQ(rec.strips.size(), 150u);
    for (size_t i = 0; i < rec.strips.size(); i++) {
        const Strip &s = rec.strips[i];
        EXPECT_EQ(s.x, int(i % 5) * 128);
        EXPECT_EQ(s.y, int(i / 5) * 16);
        EXPECT_EQ(s.bpp, 16);
    }
    // half size: a 256-pixel and a 64-pixel strip per row
    rec = Recorder();
    ASSERT_TRUE(open(tulipsBytes()));
    ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_SCALE_HALF), 1);
    EXPECT_EQ(rec.strips[1].x, 256);
    EXPECT_EQ(rec.strips[1].w, 64);
    EXPECT_EQ(rec.strips[1].used, 64);
}

TEST_F(Decode, DoubleBufferAlternatesHalves) {
    ASSERT_TRUE(open(tulipsBytes()));
    ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_DOUBLE_BUFFER), 1);
    ASSERT_GE(rec.strips.size(), 3u);
    const uint8_t *a = (const uint8_t *)rec.strips[0].pixels, *b = (const uint8_t *)rec.strips[1].pixels;
    EXPECT_EQ(b - a, 2048);
    EXPECT_EQ(rec.strips[2].pixels, rec.strips[0].pixels);
}

TEST_F(Decode, CallbackStopsTheDecode) {
    ASSERT_TRUE(open(tulipsBytes()));
    rec.stopAfter = 1;
    EXPECT_EQ(jpeg.decode(0, 0, 0), 1);
    EXPECT_EQ(rec.strips.size(), 1u);
    EXPECT_EQ(jpeg.getLastError(), 0);
}

TEST_F(Decode, CropDeliversOnlyTheRectangle) {
    ASSERT_TRUE(open(tulipsBytes()));
    jpeg.setCropArea(16, 16, 112, 112);
    ASSERT_EQ(jpeg.decode(5, 7, 0), 1);
    ASSERT_EQ(rec.strips.size(), 7u);
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(rec.strips[i].x, 5);
        EXPECT_EQ(rec.strips[i].y, 7 + int(i) * 16);
        EXPECT_EQ(rec.strips[i].w, 112);
        EXPECT_EQ(rec.strips[i].used, 112);
        EXPECT_EQ(rec.strips[i].h, 16);
    }
}

// Odd sizes: every pixel of the image (or crop) is delivered exactly once,
// strips never reach outside, and heights count only rows inside the image.
TEST_F(Decode, OddSizesAndCropsAddUpExactly) {
    struct Case { int w, h, sampling, cropX, cropY, cropW, cropH, options; } cases[] = {
        {100, 16, 0x11, 0, 0, 0, 0, 0},
        {37, 29, 0x22, 0, 0, 0, 0, 0},
        {37, 29, 0x21, 0, 0, 0, 0, JPEG_OPT_SCALE_HALF},
        {45, 50, 0x12, 8, 16, 30, 40, 0},
        {50, 45, 0x22, 16, 16, 100, 100, 0},  // crop past both edges
        {3, 3, 0x22, 0, 0, 0, 0, JPEG_OPT_SCALE_EIGHTH},
    };
    for (auto &c : cases) {
        jb::ImageSpec spec;
        spec.width = c.w;
        spec.height = c.h;
        spec.sampling = c.sampling;
        spec.level = [](int comp, int bx, int by) { return comp ? 0 : (bx * 7 + by * 13) % 100 - 50; };
        rec = Recorder();
        ASSERT_TRUE(open(jb::makeImage(spec)));
        int ox = 0, oy = 0, ow = c.w, oh = c.h;
        if (c.cropW) {
            jpeg.setCropArea(c.cropX, c.cropY, c.cropW, c.cropH);
            jpeg.getCropArea(&ox, &oy, &ow, &oh);
        }
        int sc = c.options & JPEG_OPT_SCALE_HALF ? 2 : c.options & JPEG_OPT_SCALE_EIGHTH ? 8 : 1;
        int W = (ow + sc - 1) / sc, H = (oh + sc - 1) / sc;
        rec.start(W, H, 16);
        ASSERT_EQ(jpeg.decode(0, 0, c.options), 1) << c.w << "x" << c.h;
        std::vector<int> hits(size_t(W) * H, 0);
        for (auto &s : rec.strips) {
            EXPECT_LE(s.used, s.w);
            for (int r = 0; r < s.h; r++)
                for (int x = 0; x < s.used; x++)
                    if (s.x + x < W && s.y + r < H) hits[size_t(s.y + r) * W + s.x + x]++;
        }
        for (int i = 0; i < W * H; i++) ASSERT_EQ(hits[i], 1) << c.w << "x" << c.h << " pixel " << i % W << "," << i / W;
    }
    // The 100-pixel-wide 4:4:4 image: one strip per MCU row, 104 wide, 100 used.
    jb::ImageSpec spec;
    spec.width = 100;
    spec.height = 16;
    spec.sampling = 0x11;
    rec = Recorder();
    ASSERT_TRUE(open(jb::makeImage(spec)));
    ASSERT_EQ(jpeg.decode(0, 0, 0), 1);
    ASSERT_EQ(rec.strips.size(), 2u);
    EXPECT_EQ(rec.strips[0].w, 104);
    EXPECT_EQ(rec.strips[0].used, 100);
}

TEST_F(Decode, UnhandledSamplingDecodesNothing) {
    Bytes s = withSegments({{0xFFC0, jb::sof(64, 64, 3, 0x41)}, {0xFFDA, jb::sos(3)}});
    ASSERT_TRUE(open(s));
    EXPECT_EQ(jpeg.decode(0, 0, 0), 1);
    EXPECT_TRUE(rec.strips.empty());
}

// Framebuffer mode writes the same pixels the strips carry, and nothing past
// a buffer of iCropCX x (crop rows at the scale) pixels.
TEST_F(Decode, FramebufferMatchesStrips) {
    struct Case { int w, h, sampling, type, options, cropX, cropY, cropW, cropH; } cases[] = {
        {640, 480, 0x22, JPEG_PIXEL_RGB565_LE, 0, 0, 0, 0, 0},
        {640, 480, 0x22, JPEG_PIXEL_RGB32, JPEG_OPT_SCALE_HALF, 0, 0, 0, 0},
        {640, 480, 0x22, JPEG_PIXEL_GRAY8, JPEG_OPT_SCALE_QUARTER, 0, 0, 0, 0},
        {64, 37, 0x22, JPEG_PIXEL_RGB565_BE, 0, 0, 0, 0, 0},
        {61, 37, 0x21, JPEG_PIXEL_RGB32, 0, 16, 8, 40, 20},
        {61, 37, 0x11, JPEG_PIXEL_GRAY8, 0, 0, 0, 0, 0},
        {61, 37, 0x12, JPEG_PIXEL_RGB565_LE, JPEG_OPT_SCALE_EIGHTH, 0, 0, 0, 0},
        // strips so wide that the skip tables find no room beside them
        {1920, 40, 0x22, JPEG_PIXEL_RGB565_LE, JPEG_OPT_SCALE_QUARTER, 0, 0, 0, 0},
        {1920, 40, 0x22, JPEG_PIXEL_RGB32, JPEG_OPT_SCALE_EIGHTH, 0, 0, 0, 0},
        {2040, 24, 0x11, JPEG_PIXEL_RGB565_BE, JPEG_OPT_SCALE_QUARTER, 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        Bytes img;
        if (c.w == 640) {
            img = tulipsBytes();
        } else {
            jb::ImageSpec spec;
            spec.width = c.w;
            spec.height = c.h;
            spec.sampling = c.sampling;
            spec.level = [](int comp, int bx, int by) { return (bx * 11 + by * 5 + comp * 30) % 90 - 45; };
            spec.blockAc = [](int comp, int bx, int by) {  // AC symbols of many lengths to step over
                jb::Block b;
                for (int k = 1 + (bx + by) % 3; k < 64; k += 1 + (bx * 7 + by * 3 + comp + k) % 9) {
                    int v = 1 + (bx * 13 + by * 7 + k * 5 + comp) % 40;
                    b.ac.push_back({k, (k + bx) & 1 ? v : -v});
                }
                return b;
            };
            img = jb::makeImage(spec);
        }
        int bpp = c.type == JPEG_PIXEL_RGB32 ? 32 : c.type == JPEG_PIXEL_GRAY8 ? 8 : 16;
        int sc = c.options & JPEG_OPT_SCALE_HALF ? 2 : c.options & JPEG_OPT_SCALE_QUARTER ? 4
               : c.options & JPEG_OPT_SCALE_EIGHTH ? 8 : 1;
        // strips
        rec = Recorder();
        ASSERT_TRUE(open(img));
        jpeg.setPixelType(c.type);
        int cx = 0, cy = 0, cw = c.w, ch = c.h;
        if (c.cropW) {
            jpeg.setCropArea(c.cropX, c.cropY, c.cropW, c.cropH);
            jpeg.getCropArea(&cx, &cy, &cw, &ch);
        }
        int W = (cw + sc - 1) / sc, H = (ch + sc - 1) / sc;
        rec.start(W, H, bpp);
        ASSERT_EQ(jpeg.decode(0, 0, c.options), 1);
        // framebuffer of exactly the documented size, rows cw pixels apart
        ASSERT_TRUE(open(img));
        jpeg.setPixelType(c.type);
        if (c.cropW) jpeg.setCropArea(c.cropX, c.cropY, c.cropW, c.cropH);
        size_t bytes = size_t(cw) * H * (bpp / 8);
        std::vector<uint8_t> fb(bytes + 64, 0xA5);
        jpeg.setFramebuffer(fb.data());
        ASSERT_EQ(jpeg.decode(0, 0, c.options), 1);
        for (size_t i = bytes; i < fb.size(); i++) ASSERT_EQ(fb[i], 0xA5) << "written past the framebuffer, case " << c.w;
        for (int y = 0; y < H; y++)
            ASSERT_EQ(0, memcmp(&fb[size_t(y) * cw * (bpp / 8)], &rec.canvas[size_t(y) * W * (bpp / 8)], size_t(W) * (bpp / 8)))
                << "row " << y << " of case " << c.w << "x" << c.h << " type " << c.type;
    }
}

// ---- grey and dithered output ---------------------------------------------------

TEST_F(Decode, LumaOnlyGivesGreyStrips) {
    ASSERT_TRUE(open(tulipsBytes()));
    ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_LUMA_ONLY), 1);
    EXPECT_EQ(jpeg.getPixelType(), JPEG_PIXEL_GRAY8);
    EXPECT_EQ(rec.strips[0].bpp, 8);
    rec = Recorder();
    ASSERT_TRUE(open(tulipsBytes()));
    jpeg.setPixelType(JPEG_PIXEL_GRAY4_DITHER);
    std::vector<uint8_t> dither(640 * 16);
    ASSERT_EQ(jpeg.decodeDither(dither.data(), JPEG_OPT_LUMA_ONLY), 1);
    EXPECT_EQ(jpeg.getPixelType(), JPEG_PIXEL_GRAY4_DITHER);
}

TEST_F(Decode, DitheredStripsArePackedRows) {
    struct Case { int type, bpp, options, width, rows; } cases[] = {
        {JPEG_PIXEL_GRAY4_DITHER, 4, 0, 640, 16},
        {JPEG_PIXEL_GRAY2_DITHER, 2, JPEG_OPT_SCALE_HALF, 320, 8},
        {JPEG_PIXEL_GRAY1_DITHER, 1, JPEG_OPT_SCALE_EIGHTH, 80, 2},
    };
    for (auto &c : cases) {
        rec = Recorder();
        ASSERT_TRUE(open(tulipsBytes()));
        jpeg.setPixelType(c.type);
        std::vector<uint8_t> dither(size_t(c.width) * c.rows);
        ASSERT_EQ(jpeg.decodeDither(dither.data(), c.options), 1);
        EXPECT_EQ(rec.strips[0].bpp, c.bpp);
        EXPECT_EQ(rec.strips[0].w, c.width);
        EXPECT_EQ(rec.strips[0].pixels, dither.data());
        EXPECT_EQ(int(rec.strips.size()), 30);
    }
    // a dithered type without a dither buffer is refused before any draw
    rec = Recorder();
    ASSERT_TRUE(open(tulipsBytes()));
    jpeg.setPixelType(JPEG_PIXEL_GRAY1_DITHER);
    EXPECT_EQ(jpeg.decode(0, 0, 0), 0);
    EXPECT_EQ(jpeg.getLastError(), JPEG_ERR_BAD_PARAMETER);
    EXPECT_TRUE(rec.strips.empty());
}

TEST_F(Decode, SameFileDithersToTheSameBytes) {
    std::vector<uint8_t> first;
    for (int run = 0; run < 2; run++) {
        ASSERT_TRUE(open(tulipsBytes()));
        jpeg.setPixelType(JPEG_PIXEL_GRAY1_DITHER);
        rec = Recorder();
        rec.start(640, 480, 1);
        std::vector<uint8_t> dither(640 * 16);
        ASSERT_EQ(jpeg.decodeDither(dither.data(), 0), 1);
        if (run == 0) first = rec.canvas;
        else EXPECT_EQ(first, rec.canvas);
    }
}

TEST_F(Decode, TwoArgumentDecodeDitherDrawsAtTheOrigin) {
    ASSERT_TRUE(open(tulipsBytes()));
    jpeg.setPixelType(JPEG_PIXEL_GRAY8);
    std::vector<uint8_t> buf(640 * 16);
    ASSERT_EQ(jpeg.decodeDither(buf.data(), 0), 1);
    EXPECT_EQ(rec.strips[0].x, 0);
    EXPECT_EQ(rec.strips[0].y, 0);
    EXPECT_EQ(rec.strips[0].pixels, buf.data());  // the grey bytes went to the caller's buffer
}

// ---- EXIF thumbnails and progressive files -----------------------------------

// A camera-style file: EXIF with orientation and an IFD1 describing the
// embedded test image as thumbnail, then a small main image.
Bytes cameraFile(bool bigEndian, bool withThumbWidth = true) {
    std::vector<jb::IfdEntry> ifd0 = {{274, 3, 1, 6}};
    std::vector<jb::IfdEntry> ifd1 = {{257, 4, 1, 480}, {513, 4, 1, 0}, {514, 4, 1, uint32_t(sizeof(tulips))}};
    if (withThumbWidth) ifd1.insert(ifd1.begin(), {256, 4, 1, 640});
    uint32_t thumbOffset = uint32_t(8 + 2 + 12 * ifd0.size() + 4 + 2 + 12 * ifd1.size() + 4);
    for (auto &e : ifd1)
        if (e.tag == 513) e.value = thumbOffset;
    jb::ImageSpec spec;
    spec.width = 48;
    spec.height = 32;
    spec.app = jb::exifApp1(bigEndian, ifd0, ifd1, tulipsBytes());
    return jb::makeImage(spec);
}

TEST_F(Decode, ExifThumbnailIsReportedAndDecoded) {
    for (bool be : {true, false}) {
        rec = Recorder();
        ASSERT_TRUE(open(cameraFile(be)));
        EXPECT_EQ(jpeg.getOrientation(), 6);
        EXPECT_EQ(jpeg.hasThumb(), 1);
        EXPECT_EQ(jpeg.getThumbWidth(), 640);
        EXPECT_EQ(jpeg.getThumbHeight(), 480);
        EXPECT_EQ(jpeg.getWidth(), 48);
        ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_EXIF_THUMB | JPEG_OPT_SCALE_QUARTER), 1);
        ASSERT_EQ(rec.strips.size(), 30u);
        EXPECT_EQ(rec.strips[0].w, 160);
        EXPECT_EQ(jpeg.getWidth(), 640);  // the header now describes the thumbnail
    }
    // the thumbnail decodes to the same pixels as the image opened directly
    rec = Recorder();
    rec.start(640, 480, 16);
    ASSERT_TRUE(open(cameraFile(false)));
    ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_EXIF_THUMB), 1);
    std::vector<uint8_t> viaThumb = rec.canvas;
    rec = Recorder();
    rec.start(640, 480, 16);
    ASSERT_TRUE(open(tulipsBytes()));
    ASSERT_EQ(jpeg.decode(0, 0, 0), 1);
    EXPECT_EQ(viaThumb, rec.canvas);
}

// Files whose thumbnails were put in by exiftool (tests/robust/make_inputs.sh):
// the strips have the thumbnail's size, and a thumbnail without its width in
// IFD1 (exiftool writes none by default) is reported but not decoded.
TEST_F(Decode, ExiftoolThumbnails) {
    using namespace robust_inputs;
    ASSERT_TRUE(open(Bytes(exif_thumb_ii, exif_thumb_ii + sizeof(exif_thumb_ii))));
    EXPECT_EQ(jpeg.hasThumb(), 1);
    EXPECT_EQ(jpeg.getThumbWidth(), 32);
    EXPECT_EQ(jpeg.getThumbHeight(), 24);
    EXPECT_EQ(jpeg.getOrientation(), 1);
    rec.start(32, 24, 16);
    ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_EXIF_THUMB), 1);
    int right = 0, bottom = 0;
    for (auto &st : rec.strips) {
        right = std::max(right, st.x + st.used);
        bottom = std::max(bottom, st.y + st.h);
    }
    EXPECT_EQ(right, 32);
    EXPECT_EQ(bottom, 24);
    EXPECT_EQ(jpeg.getWidth(), 32);

    rec = Recorder();
    ASSERT_TRUE(open(Bytes(exif_thumb_nowidth, exif_thumb_nowidth + sizeof(exif_thumb_nowidth))));
    EXPECT_EQ(jpeg.hasThumb(), 1);
    EXPECT_EQ(jpeg.decode(0, 0, JPEG_OPT_EXIF_THUMB), 0);
    EXPECT_EQ(jpeg.getLastError(), JPEG_ERR_BAD_PARAMETER);
    EXPECT_TRUE(rec.strips.empty());
}

TEST_F(Decode, ThumbnailRequestWithoutThumbnailFails) {
    ASSERT_TRUE(open(tulipsBytes()));
    EXPECT_EQ(jpeg.decode(0, 0, JPEG_OPT_EXIF_THUMB), 0);
    EXPECT_EQ(jpeg.getLastError(), JPEG_ERR_BAD_PARAMETER);
    EXPECT_TRUE(rec.strips.empty());
    rec = Recorder();
    ASSERT_TRUE(open(cameraFile(true, false)));  // IFD1 without ImageWidth
    EXPECT_EQ(jpeg.hasThumb(), 1);
    EXPECT_EQ(jpeg.getThumbWidth(), 0);
    EXPECT_EQ(jpeg.decode(0, 0, JPEG_OPT_EXIF_THUMB), 0);
    EXPECT_EQ(jpeg.getLastError(), JPEG_ERR_BAD_PARAMETER);
}

TEST_F(Decode, ProgressiveShowsItsDCScan) {
    // DC-first scan with a point transform of 1: levels are even, so the
    // picture is exact at block resolution.
    jb::ImageSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.sampling = 0x22;
    spec.progressive = true;
    spec.al = 1;
    spec.level = [](int comp, int bx, int by) { return comp ? 0 : 2 * ((bx + 3 * by) % 20) - 20; };
    ASSERT_TRUE(open(jb::makeImage(spec)));
    EXPECT_EQ(jpeg.getJPEGType(), 1);
    jpeg.setPixelType(JPEG_PIXEL_GRAY8);
    rec.start(8, 6, 8);
    ASSERT_EQ(jpeg.decode(0, 0, 0), 1);
    JPEGIMAGE &j = *reinterpret_cast<JPEGIMAGE *>(&jpeg);
    EXPECT_EQ(j.iOptions, JPEG_OPT_SCALE_EIGHTH);
    ASSERT_EQ(rec.strips.size(), 3u);
    EXPECT_EQ(rec.strips[0].w, 8);
    EXPECT_EQ(rec.strips[0].h, 2);
    for (int by = 0; by < 6; by++)
        for (int bx = 0; bx < 8; bx++)
            EXPECT_EQ(rec.canvas[by * 8 + bx], 128 + spec.level(0, bx, by)) << bx << "," << by;
    // at 1/2 the DC values fill whole blocks
    rec = Recorder();
    ASSERT_TRUE(open(jb::makeImage(spec)));
    jpeg.setPixelType(JPEG_PIXEL_GRAY8);
    rec.start(32, 24, 8);
    ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_SCALE_HALF), 1);
    EXPECT_EQ(rec.canvas[0], 128 + spec.level(0, 0, 0));
    EXPECT_EQ(rec.canvas[5 * 32 + 9], 128 + spec.level(0, 2, 1));
}

TEST_F(Decode, RestartIntervalsResetPredictors) {
    // Levels that differ per block only decode right when the predictors
    // restart at every interval, in and out of a crop.
    jb::ImageSpec spec;
    spec.width = 80;
    spec.height = 48;
    spec.sampling = 0x11;
    spec.restart = 3;
    spec.level = [](int comp, int bx, int by) { return comp ? 10 : (bx * 9 + by * 4) % 60 - 30; };
    for (bool crop : {false, true}) {
        rec = Recorder();
        ASSERT_TRUE(open(jb::makeImage(spec)));
        jpeg.setPixelType(JPEG_PIXEL_GRAY8);
        int cx = 0, cy = 0, cw = 80, ch = 48;
        if (crop) {
            jpeg.setCropArea(24, 16, 40, 24);
            jpeg.getCropArea(&cx, &cy, &cw, &ch);
        }
        rec.start(cw, ch, 8);
        ASSERT_EQ(jpeg.decode(0, 0, 0), 1);
        for (int y = 0; y < ch; y += 8)
            for (int x = 0; x < cw; x += 8)
                EXPECT_EQ(rec.canvas[y * cw + x], 128 + spec.level(0, (cx + x) / 8, (cy + y) / 8)) << x << "," << y;
    }
}

TEST_F(Decode, CorruptEntropyDataFailsAfterDrawingWhatCameBefore) {
    Bytes b = tulipsBytes();
    // zero a run in the middle of the scan: not a valid code sequence
    for (size_t i = 30000; i < 30400; i++) b[i] = 0xFF;
    ASSERT_TRUE(open(b));
    EXPECT_EQ(jpeg.decode(0, 0, 0), 0);
    EXPECT_EQ(jpeg.getLastError(), JPEG_ERR_DECODE_FAILED);
    EXPECT_GT(rec.strips.size(), 10u);
    EXPECT_LT(rec.strips.size(), 150u);
}

}  // namespace
