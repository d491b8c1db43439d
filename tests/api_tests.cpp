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
#include "robust/hostile_inputs.h"
#include "support/strips.h"
#include "robust/inputs.h"

using jb::Bytes;

namespace {

// One draw call as recordDraw saw it. The fields are filled by brace initialisation in the order
// x, y, iWidth, iHeight, iWidthUsed, iBpp, pPixels, so reordering them here would mix up values
// without a compile error between the ints.
struct Strip {
    int x, y, w, h, used, bpp;
    // The address handed to the callback, kept for comparing buffers. The bytes behind it may be
    // replaced by a later strip (with the double buffer, strip 2 comes in the memory of strip 0),
    // so pixel checks go through the canvas instead.
    const void *pixels;
};

// Records every strip and keeps a copy of its pixels, assembled into an image.
struct Recorder {
    std::vector<Strip> strips;
    std::vector<uint8_t> canvas;  // bytes per pixel as delivered (packed grey widened to bytes)
    int canvasW = 0, canvasH = 0, bytesPP = 2;
    // Negative means run to the end. Otherwise recordDraw returns 0 once this many strips are
    // recorded, and the strip that triggers the stop is itself in the list.
    int stopAfter = -1;
    // Switches on pixel collection for a picture of w x h; it has to come after any reset of the
    // recorder and before the decode. Without it the canvas stays empty and recordDraw logs strip
    // geometry alone. Depths below 8 bits get one byte per pixel, so a 1-bit 640 x 480 picture
    // needs 307200 bytes. Pixels that no strip delivers keep the fill value 0xEE.
    void start(int w, int h, int bpp) {
        canvasW = w;
        canvasH = h;
        bytesPP = bpp >= 8 ? bpp / 8 : 1;
        canvas.assign(size_t(w) * h * bytesPP, 0xEE);
    }
};
// The recorder that the draw callback writes to. The Decode fixture points it at its own member
// before each of its tests, and since assigning a fresh Recorder to that member does not move it,
// the pointer stays good through resets inside a test.
Recorder *gRec;

// The draw callback given to the opens in these tests: logs the strip, copies its used pixels into
// the canvas if there is one, and returns 1 to go on or 0 to stop the decode.
int recordDraw(JPEGDRAW *d) {
    Recorder &r = *gRec;
    r.strips.push_back({d->x, d->y, d->iWidth, d->iHeight, d->iWidthUsed, d->iBpp, d->pPixels});
    if (!r.canvas.empty()) {
        for (int row = 0; row < d->iHeight; row++)
            for (int c = 0; c < d->iWidthUsed; c++) {
                int X = d->x + c, Y = d->y + row;
                EXPECT_TRUE(X >= 0 && Y >= 0 && X < r.canvasW && Y < r.canvasH) << X << "," << Y;
                // The expectation above records a failure but does not leave the function, so this
                // second check is what keeps the copy below from writing outside the canvas.
                // Returning 0 also ends the decode at the first stray pixel instead of reporting
                // thousands.
                if (!(X >= 0 && Y >= 0 && X < r.canvasW && Y < r.canvasH)) return 0;
                uint8_t *dst = &r.canvas[(size_t(Y) * r.canvasW + X) * r.bytesPP];
                const uint8_t *src = (const uint8_t *)d->pPixels;
                // Source rows are iWidth pixels apart even though iWidthUsed of them are copied.
                // For the 100-pixel-wide 4:4:4 image a strip is 104 wide with 100 used, so row 1
                // starts at source pixel 104, not 100. Packed grey has no whole-byte pixels, so
                // its levels are unpacked one at a time in the other branch.
                if (d->iBpp >= 8) {
                    memcpy(dst, src + (size_t(row) * d->iWidth + c) * r.bytesPP, r.bytesPP);
                } else {
                    *dst = uint8_t(strips::packedLevel(src + row * strips::rowStride(d), d->iBpp, c));
                }
            }
    }
    if (r.stopAfter >= 0 && int(r.strips.size()) >= r.stopAfter) return 0;
    return 1;
}

// A fresh copy on each call, so a test may damage the bytes it gets without touching the array
// that the others share.
Bytes tulipsBytes() { return Bytes(tulips, tulips + sizeof(tulips)); }

// The process id in the name keeps test processes running side by side from overwriting each
// other's files.
std::string tempPath(const char *name) {
    const char *dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/veldrix_" + std::to_string(getpid()) + "_" + name;
}
void writeFile(const std::string &path, const Bytes &b) {
    FILE *f = fopen(path.c_str(), "wb");
    // The fatal assertion leaves this helper alone, not the test that called it; it needs the
    // helper to return void. After a failed open the caller carries on and its own open check
    // fails too.
    ASSERT_TRUE(f);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

// A decoder, the recorder behind the callback and the bytes of the current stream, built anew for
// each test. Within a test the usual order is: reset the recorder, open, make the settings, start
// the canvas, decode. The canvas may also be started earlier, because opening does not touch the
// recorder.
class Decode : public ::testing::Test {
protected:
    VELDRIX jpeg;
    Recorder rec;
    Bytes data;
    void SetUp() override { gRec = &rec; }
    bool open(const Bytes &b) {
        // Callers pass temporaries such as the result of makeImage, which die at the end of the
        // statement. Copying into the fixture keeps the bytes alive for the decode that follows;
        // the next open replaces them.
        data = b;
        return jpeg.openRAM(data.data(), int(data.size()), recordDraw);
    }
};

// The header state expected right after any successful open of the test image, whatever source it
// came through. It covers the defaults as well as the parsed values: pixel type 0, no error, and a
// crop equal to the whole picture.
void expectTulipsHeader(JPEGIMAGE &j) {
    EXPECT_EQ(j.iWidth, 640);
    EXPECT_EQ(j.iHeight, 480);
    EXPECT_EQ(j.ucMode, 0xC0);
    EXPECT_EQ(j.ucBpp, 24);
    EXPECT_EQ(j.ucNumComponents, 3);
    EXPECT_EQ(j.ucSubSample, 0x22);
    // The restart interval is one MCU row: with 2x2 sampling an MCU is 16 pixels wide, and 640 /
    // 16 = 40.
    EXPECT_EQ(j.iResInterval, 40);
    // A bit per defined Huffman table, DC tables in the low four bits and AC tables in the high
    // four. DC 0 and 1 give 0x03, AC 0 and 1 give 0x30, together 0x33.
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
    // On SSE2 vx_load and vx_store are aligned accesses, which fault on an address that is not a
    // multiple of 16, so the buffers have to keep this alignment wherever the image structure
    // itself is placed.
    EXPECT_EQ((uintptr_t)j.usPixels % 16, 0u);
    EXPECT_EQ((uintptr_t)j.sMCUs % 16, 0u);
}

// ---- opening every kind of source ---------------------------------------

struct CallbackFile {
    const uint8_t *data;
    int32_t size;
    // Raised by cbClose through the handle, so a test can see that closing the image closed its
    // source exactly once.
    int closes = 0;
};
CallbackFile gCb;
int32_t cbRead(JPEGFILE *f, uint8_t *buf, int32_t len) {
    // deliver short reads to show that nothing depends on full blocks
    int32_t n = f->iSize - f->iPos;
    // The count is the least of what is left, what was asked for and 700. With 1000 bytes left and
    // 2048 asked for, the first read gives 700, the second 300 and the third 0, which is the end
    // of the data.
    if (n > len) n = len;
    if (n > 700) n = 700;
    if (n < 1) return 0;
    memcpy(buf, gCb.data + f->iPos, size_t(n));
    // The callback moves the position on itself; without this every read would return the same
    // bytes again.
    f->iPos += n;
    return n;
}
int32_t cbSeek(JPEGFILE *f, int32_t pos) {
    // Positions outside the source are pulled to its ends. The end itself is a legal position: the
    // next read there finds nothing left and returns 0.
    f->iPos = pos < 0 ? 0 : pos > f->iSize ? f->iSize : pos;
    return f->iPos;
}
void *cbOpen(const char *name, int32_t *size) {
    // Any other name fails with a null handle and leaves the size unwritten; the missing-source
    // test uses this to provoke a failed open.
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
    // The file has to exist before the open by path, and it is removed at the end of the test,
    // after the image that read it was closed.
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

    // Assigning the whole structure also sets the close counter back to 0, so each of the two
    // callback opens is checked for exactly one close of its own.
    gCb = {tulips, int32_t(sizeof(tulips))};
    ASSERT_EQ(obj.open("tulips", cbOpen, cbClose, cbRead, cbSeek, recordDraw), 1);
    expectTulipsHeader(j);
    obj.close();
    EXPECT_EQ(gCb.closes, 1);

    gCb = {tulips, int32_t(sizeof(tulips))};
    // This form takes a handle that is already open together with its size, so no open callback is
    // passed; closing must still reach cbClose.
    ASSERT_EQ(obj.open(&gCb, int(sizeof(tulips)), cbClose, cbRead, cbSeek, recordDraw), 1);
    expectTulipsHeader(j);
    obj.close();
    EXPECT_EQ(gCb.closes, 1);
    remove(path.c_str());
}

TEST(Open, MissingSourcesFailWithAReason) {
    VELDRIX obj;
    // The directory does not exist, so the open fails whatever rights the user running the test
    // has.
    EXPECT_EQ(obj.open("/nonexistent/dir/none.jpg", recordDraw), 0);
    EXPECT_EQ(obj.getLastError(), JPEG_ERR_BAD_PARAMETER);
    EXPECT_EQ(obj.getLastReason(), JPEG_REASON_OPEN_FAILED);
    obj.close();  // a failed file open leaves nothing to close
    // cbOpen knows no source of this name and returns null, which must end in the same code and
    // reason as the missing file.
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
        // The group is given up before the user: once the user id is no longer root, the process
        // may not change its group any more. Exit code 3 tells a failure to drop rights apart from
        // a failed open, which gives 1.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        static JPEGIMAGE j;
        int ok = JPEG_openFile(&j, path.c_str(), recordDraw);
        JPEG_close(&j);
        // _exit leaves at once, without the exit handlers and stdio flushes of the parent's copied
        // state, so the child cannot print the test output a second time.
        _exit(ok == 1 && j.iWidth == 640 ? 0 : 1);
    }
    int status = 0;
    // Waiting comes before the removal, so the child has finished with the file by then. A child
    // killed by a signal is caught by the WIFEXITED check, as its exit status would mean nothing.
    waitpid(pid, &status, 0);
    remove(path.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Open, ErrorStaysUntilTheNextOpen) {
    VELDRIX obj;
    ASSERT_EQ(obj.openFLASH(tulips, int(sizeof(tulips)), recordDraw), 1);
    // The count is one past the last pixel type, the smallest value that has to be refused. The
    // error it leaves must not disturb the parsed header, and the next successful open must clear
    // it.
    obj.setPixelType(JPEG_PIXEL_TYPE_COUNT);
    EXPECT_EQ(obj.getLastError(), JPEG_ERR_BAD_PARAMETER);
    EXPECT_EQ(obj.getWidth(), 640);  // queries still work
    ASSERT_EQ(obj.openFLASH(tulips, int(sizeof(tulips)), recordDraw), 1);
    EXPECT_EQ(obj.getLastError(), JPEG_ERR_NONE);
}

// ---- refusals of the marker parser ----------------------------------------

Bytes withSegments(std::initializer_list<std::pair<int, Bytes>> segs, bool pad = true) {
    // Start marker, then the given segments in order, then 400 zero bytes standing in for scan
    // data. Passing pad as false ends the stream right after the last segment, for tests in which
    // the data must run out.
    Bytes o{0xFF, 0xD8};
    for (auto &s : segs) jb::segment(o, s.first, s.second);
    if (pad) o.insert(o.end(), 400, 0);
    return o;
}

// One stream that the open must refuse, with the error code and the finer reason it must leave
// behind.
struct Refusal {
    const char *name;
    Bytes stream;
    int expected;
    int reason;
};

// The four Huffman tables of the test image and quantisation tables 0 and
// 1, for streams that must parse.
Bytes withTables(std::initializer_list<std::pair<int, Bytes>> segs, bool pad = true) {
    auto tabs = jb::standardTables();
    Bytes o{0xFF, 0xD8};
    for (int t : {0, 1}) jb::segment(o, 0xFFDB, jb::dqt(t, 8));
    for (int slot : {0, 1, 4, 5}) jb::segment(o, 0xFFC4, jb::dht(slot < 4 ? slot : 0x10 | (slot - 4), tabs[slot]));
    for (auto &s : segs) jb::segment(o, s.first, s.second);
    if (pad) o.insert(o.end(), 400, 0);
    return o;
}

// Refusals at open with their code and reason. Those that are rows of the
// README's bad-input table (not JPEG, lossless, arithmetic coding, component
// counts, malformed DQT/DHT/frame segments, table shapes the lookups cannot
// hold) are tested once, there: tests/robust/bad_input_tests.cpp.
TEST(Parser, RefusesBadStreamsWithTheirCodes) {
    auto tabs = jb::standardTables();
    Bytes sos3 = jb::sos(3);
    Bytes dqt0 = jb::dqt(0, 8);
    Bytes sof = jb::sof(64, 64, 3, 0x22);
    Bytes shortSof = sof;
    shortSof.resize(10);  // the component list runs past the segment
    Bytes sos3dc2 = sos3, sos3ac3 = sos3;
    sos3dc2[2] = 0x20;  // first component: DC table 2
    sos3ac3[4] = 0x13;  // second component: AC table 3
    Bytes sof2 = jb::sof(64, 64, 3, 0x22);
    std::vector<Refusal> cases = {
        {"SOI and EOI only", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, JPEG_ERR_NOT_JPEG, JPEG_REASON_NO_FRAME},
        {"one byte", Bytes{0xFF}, JPEG_ERR_NOT_JPEG, JPEG_REASON_NO_SOI},
        {"scan before any frame", withTables({{0xFFDA, sos3}}), JPEG_ERR_NOT_JPEG, JPEG_REASON_NO_FRAME},
        {"SOF1 with 12-bit samples", withSegments({{0xFFC1, jb::sof(64, 64, 3, 0x22, 12)}}), JPEG_ERR_UNSUPPORTED, JPEG_REASON_PRECISION},
        {"SOF0 with 16-bit samples", withSegments({{0xFFC0, jb::sof(64, 64, 1, 0x11, 16)}}), JPEG_ERR_UNSUPPORTED, JPEG_REASON_PRECISION_OTHER},
        {"SOF5", withSegments({{0xFFC5, sof}}), JPEG_ERR_UNSUPPORTED, JPEG_REASON_HIERARCHICAL},
        {"SOF14", withSegments({{0xFFCE, sof}}), JPEG_ERR_UNSUPPORTED, JPEG_REASON_HIERARCHICAL},
        {"SOF11 (lossless, arithmetic-coded)", withSegments({{0xFFCB, sof}}), JPEG_ERR_UNSUPPORTED, JPEG_REASON_LOSSLESS},
        {"SOF55 (JPEG-LS)", withSegments({{0xFFF7, jb::sof(64, 64, 3, 0x11)}}), JPEG_ERR_UNSUPPORTED, JPEG_REASON_JPEG_LS},
        {"SOF9 with 12-bit samples", withSegments({{0xFFC9, jb::sof(64, 64, 3, 0x22, 12)}}), JPEG_ERR_UNSUPPORTED, JPEG_REASON_PRECISION},
        {"component list past the segment", withSegments({{0xFFC0, shortSof}}), JPEG_ERR_DECODE_FAILED, JPEG_REASON_FRAME_DAMAGED},
        {"DC table 2 in a baseline scan", withTables({{0xFFC0, sof}, {0xFFC4, jb::dht(0x02, tabs[0])}, {0xFFDA, sos3dc2}}),
         JPEG_ERR_UNSUPPORTED, JPEG_REASON_TABLE_IN_BASELINE},
        {"AC table 3 in a baseline scan", withTables({{0xFFC0, sof}, {0xFFC4, jb::dht(0x13, tabs[4])}, {0xFFDA, sos3ac3}}),
         JPEG_ERR_UNSUPPORTED, JPEG_REASON_TABLE_IN_BASELINE},
        {"AC table 3 in an extended scan", withTables({{0xFFC1, sof2}, {0xFFC4, jb::dht(0x13, tabs[4])}, {0xFFDA, sos3ac3}}),
         JPEG_ERR_UNSUPPORTED, JPEG_REASON_TABLE_2_3},
        {"scan naming an undefined table", withSegments({{0xFFC0, sof}, {0xFFC4, jb::dht(0x00, tabs[0])}, {0xFFDA, sos3}}),
         JPEG_ERR_DECODE_FAILED, JPEG_REASON_MISSING_TABLE},
        {"scan with Ns 0", withTables({{0xFFC0, sof}, {0xFFDA, Bytes{0, 0, 63, 0}}}), JPEG_ERR_DECODE_FAILED, JPEG_REASON_SCAN_HEADER},
        {"scan with Ns 5", withTables({{0xFFC0, sof}, {0xFFDA, Bytes{5, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 63, 0}}}),
         JPEG_ERR_DECODE_FAILED, JPEG_REASON_SCAN_HEADER},
        {"scan naming an unknown component", withTables({{0xFFC0, sof}, {0xFFDA, Bytes{1, 9, 0, 0, 63, 0}}}),
         JPEG_ERR_DECODE_FAILED, JPEG_REASON_SCAN_HEADER},
        {"scan naming a component twice", withTables({{0xFFC0, sof}, {0xFFDA, Bytes{2, 1, 0, 1, 0, 0, 63, 0}}}),
         JPEG_ERR_DECODE_FAILED, JPEG_REASON_SCAN_HEADER},
        {"no scan before the end", withSegments({{0xFFFE, Bytes(300, 0)}, {0xFFDB, dqt0}, {0xFFC0, sof}}, false),
         JPEG_ERR_DECODE_FAILED, JPEG_REASON_NO_SCAN},
    };
    // A DHT class byte other than class 0 or 1 with table 0 to 3 (0x14 is
    // table 4 of class 1, once filed onto DC table 0), and a table of no
    // codes: refused as the workspace walk refuses them.
    for (int b : {0x14, 0x17, 0x04, 0x20}) {
        Bytes d{0xFF, 0xD8};
        jb::segment(d, 0xFFDB, dqt0);
        jb::segment(d, 0xFFC4, jb::dht(b, tabs[0]));
        jb::segment(d, 0xFFC0, sof);
        jb::segment(d, 0xFFDA, sos3);
        d.insert(d.end(), 400, 0);
        cases.push_back({"DHT class byte", d, JPEG_ERR_DECODE_FAILED, JPEG_REASON_DHT_DAMAGED});
    }
    {
        jb::HuffSpec none;
        memset(none.counts, 0, sizeof none.counts);
        cases.push_back({"DHT table of no codes", withTables({{0xFFC4, jb::dht(0x00, none)}, {0xFFC0, sof}, {0xFFDA, sos3}}),
                         JPEG_ERR_DECODE_FAILED, JPEG_REASON_DHT_DAMAGED});
    }
    // a stream whose only segment runs past the end of the source: no frame
    Bytes runaway{0xFF, 0xD8, 0xFF, 0xFE, 0xFF, 0xF0};
    runaway.resize(600, 0x55);
    cases.push_back({"segment past the end", runaway, JPEG_ERR_NOT_JPEG, JPEG_REASON_NO_FRAME});
    // a DRI cut off by the end of the data
    Bytes dri = withSegments({{0xFFC0, sof}}, false);
    dri.insert(dri.end(), 300, 0xFF);  // fill bytes, then a DRI with no body
    dri.insert(dri.end(), {0xFF, 0xDD, 0x00, 0x04});
    cases.push_back({"DRI cut off", dri, JPEG_ERR_DECODE_FAILED, JPEG_REASON_NO_SCAN});
    for (auto &c : cases) {
        static JPEGIMAGE j;
        EXPECT_EQ(JPEG_openRAM(&j, c.stream.data(), int(c.stream.size()), recordDraw), 0) << c.name;
        EXPECT_EQ(j.iError, c.expected) << c.name;
        EXPECT_EQ(JPEG_getLastReason(&j), c.reason) << c.name << ": " << JPEG_getReasonText(JPEG_getLastReason(&j));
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
    Bytes fill = withTables({}, false);
    fill.insert(fill.end(), {0xFF, 0xFF, 0xFF});
    jb::segment(fill, 0xFFC0, sof);
    fill.insert(fill.end(), {0xFF, 0xFF});
    jb::segment(fill, 0xFFDA, jb::sos(3));
    fill.insert(fill.end(), 400, 0);
    std::vector<Case> cases = {
        {"grey frame sampled 2x2", withTables({{0xFFC0, [] { Bytes b = jb::sof(64, 64, 1, 0x22); b[7] = 0x22; return b; }()}, {0xFFDA, jb::sos(1)}}),
         [](JPEGIMAGE &j) { EXPECT_EQ(j.ucSubSample, 0); EXPECT_EQ(j.ucBpp, 8); }},
        {"DRI of length 5", withTables({{0xFFC0, sof}, {0xFFDD, dri5}, {0xFFDA, jb::sos(3)}}),
         [](JPEGIMAGE &j) { EXPECT_EQ(j.iResInterval, 0); }},
        {"short DHT", withTables({{0xFFC0, sof}, {0xFFC4, dhtShort}, {0xFFDA, jb::sos(3)}}),
         [](JPEGIMAGE &j) { EXPECT_EQ(j.ucHuffTableUsed, 0x33); }},
        {"AC table 2 and DC table 3 defined, not used", withTables({{0xFFC4, jb::dht(0x12, tabs[4])}, {0xFFC4, jb::dht(0x03, tabs[0])},
                                                                    {0xFFC0, sof}, {0xFFDA, jb::sos(3)}}),
         [](JPEGIMAGE &j) { EXPECT_EQ(j.ucHuffTableUsed, 0x7B); }},
        {"SOF1 is read as baseline", withTables({{0xFFC1, sof}, {0xFFDA, jb::sos(3)}}),
         [](JPEGIMAGE &j) { EXPECT_EQ(j.ucMode, JPEG_MODE_EXTENDED); EXPECT_EQ(j.iWidth, 64); }},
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
    // Request, then expected result, on 16 x 16 MCUs. The first row: 20 rounds down to 16, the end
    // 120 rounds up to 128, which leaves 112. A negative start moves to 0 and keeps the size; a
    // start beyond the right edge moves to the last MCU column, 624; a size of 0 stays 0.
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
    for (int bad : {int(JPEG_PIXEL_TYPE_COUNT), -1}) {
        // A valid type is set first so that the refusal can be seen to leave it alone. The error
        // is then cleared by hand, because it would otherwise survive from the first bad value and
        // let the second one pass without being noticed.
        JPEG_setPixelType(&j, 2);
        j.iError = 0;
        JPEG_setPixelType(&j, bad);
        EXPECT_EQ(j.ucPixelType, 2);
        EXPECT_EQ(j.iError, JPEG_ERR_BAD_PARAMETER);
    }
    JPEG_setPixelType(&j, 6);
    EXPECT_EQ(j.ucPixelType, 6);
    // Limits below one MCU become 1, since a strip holds at least one; larger values are stored as
    // given.
    for (auto [in, out] : {std::pair{0, 1}, {-5, 1}, {2, 2}, {1000, 1000}}) {
        JPEG_setMaxOutputSize(&j, in);
        EXPECT_EQ(j.iMaxMCUs, out);
    }
}

// ---- strip geometry ----------------------------------------------------------

struct Geometry {
    const char *name;
    int options, pixelType, maxMCUs;
    // The expected number of draw calls for the whole picture, then the size and used width of the
    // first strip.
    int draws, width, height, firstWidthUsed;
};

TEST_F(Decode, StripSizesOfTheTestImage) {
    // The first widths fit in 4096 bytes of pixels: 128 x 16 at 2 bytes, 256 x 8 at 2, 64 x 16 at
    // 4, 256 x 16 at 1. The picture has 30 MCU rows, so full size gives 640 / 128 = 5 strips a row
    // and 150 calls, and 8-bit grey gives 256 + 256 + 128, three a row and 90 calls. At 1/4 and
    // 1/8 a whole row fits in one strip.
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
        // Fatal, because the checks below read the first strip and would run off an empty list.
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
        // Strips come left to right, then down: index 7 is column 2 of row 1, at x 256 and y 16.
        EXPECT_EQ(s.x, int(i % 5) * 128);
        EXPECT_EQ(s.y, int(i / 5) * 16);
        EXPECT_EQ(s.bpp, 16);
    }
    // half size: a 256-pixel and a 64-pixel strip per row
    rec = Recorder();
    ASSERT_TRUE(open(tulipsBytes()));
    ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_SCALE_HALF), 1);
    // A half-size row is 320 pixels: a full strip of 256, then the 64 that are left.
    EXPECT_EQ(rec.strips[1].x, 256);
    EXPECT_EQ(rec.strips[1].w, 64);
    EXPECT_EQ(rec.strips[1].used, 64);
}

TEST_F(Decode, DoubleBufferAlternatesHalves) {
    ASSERT_TRUE(open(tulipsBytes()));
    ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_DOUBLE_BUFFER), 1);
    ASSERT_GE(rec.strips.size(), 3u);
    const uint8_t *a = (const uint8_t *)rec.strips[0].pixels, *b = (const uint8_t *)rec.strips[1].pixels;
    // Each half holds a 64 x 16 strip of 2-byte pixels, 2048 bytes. The third strip is back in the
    // first half, so a caller has the time of one strip to send a half away before it is reused.
    EXPECT_EQ(b - a, 2048);
    EXPECT_EQ(rec.strips[2].pixels, rec.strips[0].pixels);
}

TEST_F(Decode, CallbackStopsTheDecode) {
    ASSERT_TRUE(open(tulipsBytes()));
    // A stop asked for by the callback is not a failure: the decode still returns 1 and leaves no
    // error, which differs from a decode cut short by damaged data.
    rec.stopAfter = 1;
    EXPECT_EQ(jpeg.decode(0, 0, 0), 1);
    EXPECT_EQ(rec.strips.size(), 1u);
    EXPECT_EQ(jpeg.getLastError(), 0);
}

TEST_F(Decode, CropDeliversOnlyTheRectangle) {
    ASSERT_TRUE(open(tulipsBytes()));
    jpeg.setCropArea(16, 16, 112, 112);
    // The position given to the decode is where the crop's top left corner is drawn, so strips
    // start at (5, 7) and not at the crop's own (16, 16). A row of 112 pixels takes 3584 bytes and
    // fits in one strip, which gives seven strips for seven MCU rows.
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
            // The rectangle is read back because the decoder widens it to whole MCUs and cuts it
            // at the image. With 8 x 16 MCUs the request 8,16,30,40 in a 45 x 50 image becomes
            // 8,16,32,34.
            jpeg.getCropArea(&ox, &oy, &ow, &oh);
        }
        int sc = c.options & JPEG_OPT_SCALE_HALF ? 2 : c.options & JPEG_OPT_SCALE_EIGHTH ? 8 : 1;
        // Scaled sizes round up, so a partly covered pixel at the edge is still delivered: 37 x 29
        // at half size is 19 x 15, and 3 x 3 at 1/8 is a single pixel.
        int W = (ow + sc - 1) / sc, H = (oh + sc - 1) / sc;
        rec.start(W, H, 16);
        ASSERT_EQ(jpeg.decode(0, 0, c.options), 1) << c.w << "x" << c.h;
        // Counts deliveries of each pixel. A gap shows as 0 and an overlap as 2, which comparing
        // pixel values alone could miss.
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
    // Two MCU rows of 8 lines give two strips. The width is 13 whole MCUs, 104 pixels, of which
    // the image fills 100.
    ASSERT_EQ(rec.strips.size(), 2u);
    EXPECT_EQ(rec.strips[0].w, 104);
    EXPECT_EQ(rec.strips[0].used, 100);
}

// A file the open refused stays refused: the decode fails with the same
// code and reason and draws nothing.
TEST_F(Decode, RefusedOpenRefusesTheDecode) {
    Bytes s = withTables({{0xFFC0, jb::sof(64, 64, 3, 0x51)}, {0xFFDA, jb::sos(3)}});  // luma 5x1
    EXPECT_FALSE(open(s));
    EXPECT_EQ(jpeg.getLastReason(), JPEG_REASON_SAMPLING);
    EXPECT_STREQ(jpeg.getLastReasonText(), "sampling factors not supported");
    EXPECT_EQ(jpeg.getSubSample(), 0x51);
    EXPECT_EQ(jpeg.decode(0, 0, 0), 0);
    EXPECT_EQ(jpeg.getLastError(), JPEG_ERR_UNSUPPORTED);
    EXPECT_EQ(jpeg.getLastReason(), JPEG_REASON_SAMPLING);
    EXPECT_TRUE(rec.strips.empty());
    // a bad setting made afterwards does not wipe out the refusal
    jpeg.setPixelType(JPEG_PIXEL_TYPE_COUNT);
    EXPECT_EQ(jpeg.decode(0, 0, 0), 0);
    EXPECT_EQ(jpeg.getLastError(), JPEG_ERR_UNSUPPORTED);
    EXPECT_EQ(jpeg.getLastReason(), JPEG_REASON_SAMPLING);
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
        // Rows 640 wide use the embedded photo; the others get a synthetic image with the sampling
        // from the table.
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
                // The coefficient index starts at 1 to 3 and moves on by 1 to 9, which leaves runs
                // of 0 to 8 zeros between values of size 1 to 40 with mixed signs. Reduced-size
                // decodes have to step over these symbols without losing their place in the bit
                // stream.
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
        // Without a pitch the rows of the framebuffer lie cw pixels apart, the crop width before
        // scaling, while the row count is scaled. The 640 x 480 RGB32 case at half size needs 640
        // * 240 * 4 = 614400 bytes, though each row carries 320 pixels.
        size_t bytes = size_t(cw) * H * (bpp / 8);
        // The 64 extra bytes are a guard: they must still hold the fill value after the decode.
        std::vector<uint8_t> fb(bytes + 64, 0xA5);
        jpeg.setFramebuffer(fb.data());
        ASSERT_EQ(jpeg.decode(0, 0, c.options), 1);
        for (size_t i = bytes; i < fb.size(); i++) ASSERT_EQ(fb[i], 0xA5) << "written past the framebuffer, case " << c.w;
        // Compared row by row because the two layouts differ in stride: cw pixels in the
        // framebuffer, W in the canvas. The part of a framebuffer row beyond W is not looked at.
        for (int y = 0; y < H; y++)
            ASSERT_EQ(0, memcmp(&fb[size_t(y) * cw * (bpp / 8)], &rec.canvas[size_t(y) * W * (bpp / 8)], size_t(W) * (bpp / 8)))
                << "row " << y << " of case " << c.w << "x" << c.h << " type " << c.type;
    }
}

// ---- grey and dithered output ---------------------------------------------------

TEST_F(Decode, LumaOnlyGivesGreyStrips) {
    ASSERT_TRUE(open(tulipsBytes()));
    ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_LUMA_ONLY), 1);
    // The option delivers 8-bit grey for this decode although the pixel type set on the image is
    // 16-bit colour.
    EXPECT_EQ(rec.strips[0].bpp, 8);
    EXPECT_EQ(jpeg.getPixelType(), JPEG_PIXEL_RGB565_LE);  // the caller's setting stays
    rec = Recorder();
    ASSERT_TRUE(open(tulipsBytes()));
    jpeg.setPixelType(JPEG_PIXEL_GRAY4_DITHER);
    // One byte for each pixel of a full-width MCU row, 640 x 16, even though the dithered output
    // packs two pixels into a byte.
    std::vector<uint8_t> dither(640 * 16);
    ASSERT_EQ(jpeg.decodeDither(dither.data(), JPEG_OPT_LUMA_ONLY), 1);
    EXPECT_EQ(jpeg.getPixelType(), JPEG_PIXEL_GRAY4_DITHER);
}

TEST_F(Decode, DitheredStripsArePackedRows) {
    // Dithered strips span the full width, one for each MCU row, so every scale gives 30 calls.
    // Width and rows shrink with the scale: 320 x 8 at half size and 80 x 2 at 1/8, and the buffer
    // is sized to match.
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
        // The packed rows are delivered from the caller's own buffer, so that buffer must live
        // until the decode returns.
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

TEST_F(Decode, DocumentedDitherBufferFitsEveryLayout) {
    // ((width + 31) & ~31) * 32 bytes fit any layout: a general layout's MCU
    // reaches 32 pixels across (4:1:1, luma 4 x 2) or down (luma 1 x 4, 2 x 4)
    for (int sampling : {0x11, 0x21, 0x12, 0x22, 0x41, 0x14, 0x42, 0x24})
        for (int w : {17, 33, 100}) {
            jb::ImageSpec spec;
            spec.width = w;
            spec.height = 40;
            spec.sampling = sampling;
            rec = Recorder();
            ASSERT_TRUE(open(jb::makeImage(spec))) << std::hex << sampling;
            jpeg.setPixelType(JPEG_PIXEL_GRAY2_DITHER);
            const size_t bound = size_t((w + 31) & ~31) * 32, guard = 64;
            std::vector<uint8_t> dither(bound + guard, 0xA5);
            JPEGDECODEPARAMS p;
            memset(&p, 0, sizeof p);
            p.pDither = dither.data();
            JPEGDECODEPLAN plan;
            ASSERT_EQ(jpeg.getDecodePlan(&p, &plan), 1);
            EXPECT_LE(plan.iDitherSize, int32_t(bound)) << std::hex << sampling << std::dec << " width " << w;
            ASSERT_EQ(jpeg.decodeDither(dither.data(), 0), 1);
            for (size_t i = bound; i < dither.size(); i++)
                ASSERT_EQ(dither[i], 0xA5) << "written past the bound, " << std::hex << sampling << std::dec << " width " << w;
        }
}

TEST_F(Decode, NextFrameOfAnotherChromaSamplingGetsItsWholePicture) {
    // Two frames of one size and luma sampling; the second's Cb is sampled
    // 2 x 1, which makes its MCU 16 x 8. A crop on the first frame's 8-pixel
    // grid is none on the second's, which gets its whole picture as the crop.
    jb::ImageSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.sampling = 0x11;
    const Bytes first = jb::makeImage(spec);
    Bytes second = first;
    const size_t sof = hostile::findSegment(second, 0xC0);
    ASSERT_LT(sof + 16, second.size());
    second[sof + 4 + 6 + 3 + 1] = 0x21;  // component 2's sampling byte
    Bytes stream = first;
    stream.insert(stream.end(), second.begin(), second.end());
    ASSERT_TRUE(open(stream));
    jpeg.setCropArea(8, 8, 24, 16);
    int x, y, w, h;
    jpeg.getCropArea(&x, &y, &w, &h);
    ASSERT_EQ(x, 8);
    ASSERT_EQ(jpeg.nextFrame(), 1) << jpeg.getLastReasonText();
    jpeg.getCropArea(&x, &y, &w, &h);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
}

TEST_F(Decode, SecondDecodeOfAnotherChromaSamplingIsAChangedFrame) {
    // The source changes between two decodes of one open so that only a
    // chroma component's sampling differs: its frame has 16 x 8 MCUs where
    // the crop (and the caller's buffers) were set on 8 x 8 ones. The second
    // decode refuses it as a changed frame, before drawing, as it refuses
    // another size or luma sampling.
    jb::ImageSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.sampling = 0x11;
    const Bytes file = jb::makeImage(spec);
    const size_t sof = hostile::findSegment(file, 0xC0);
    ASSERT_LT(sof + 16, file.size());
    const size_t at[] = {sof + 4 + 6 + 3 + 1, sof + 4 + 6 + 3 + 3 + 1};  // Cb's and Cr's sampling bytes
    for (size_t pos : at) {
        ASSERT_TRUE(open(file));
        jpeg.setCropArea(8, 8, 24, 16);
        rec = Recorder();
        ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_SCALE_HALF), 1) << jpeg.getLastReasonText();
        data[pos] = 0x21;
        rec = Recorder();
        EXPECT_EQ(jpeg.decode(0, 0, JPEG_OPT_SCALE_HALF), 0) << "component at " << pos - sof;
        EXPECT_EQ(jpeg.getLastError(), JPEG_ERR_DECODE_FAILED);
        EXPECT_EQ(jpeg.getLastReason(), JPEG_REASON_FRAME_CHANGED) << jpeg.getLastReasonText();
        EXPECT_TRUE(rec.strips.empty());
    }
    // Through nextFrame the frame of the other sampling is the one decoded:
    // whole, at 1/2 in strips that lie inside its 32 x 24 pixels.
    Bytes second = file;
    second[at[0]] = 0x21;
    Bytes stream = file;
    stream.insert(stream.end(), second.begin(), second.end());
    ASSERT_TRUE(open(stream));
    jpeg.setCropArea(8, 8, 24, 16);
    ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_SCALE_HALF), 1) << jpeg.getLastReasonText();
    ASSERT_EQ(jpeg.nextFrame(), 1) << jpeg.getLastReasonText();
    rec = Recorder();
    ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_SCALE_HALF), 1) << jpeg.getLastReasonText();
    long pixels = 0;
    for (const Strip &st : rec.strips) {
        EXPECT_GE(st.x, 0);
        EXPECT_GE(st.y, 0);
        EXPECT_GT(st.used, 0);
        EXPECT_LE(st.x + st.used, 32);
        EXPECT_LE(st.y + st.h, 24);
        pixels += long(st.used) * st.h;
    }
    EXPECT_EQ(pixels, 32L * 24);
}

TEST_F(Decode, SameFileDithersToTheSameBytes) {
    std::vector<uint8_t> first;
    for (int run = 0; run < 2; run++) {
        ASSERT_TRUE(open(tulipsBytes()));
        jpeg.setPixelType(JPEG_PIXEL_GRAY1_DITHER);
        rec = Recorder();
        // A depth of 1 makes the recorder widen each packed bit to a byte, so the comparison is
        // pixel by pixel.
        rec.start(640, 480, 1);
        std::vector<uint8_t> dither(640 * 16);
        ASSERT_EQ(jpeg.decodeDither(dither.data(), 0), 1);
        // Both runs use the same decoder object, so anything the first dither left behind in it
        // would show as a difference in the second.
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
    // An IFD entry is tag, type, count, value: tag 274 is the orientation as one 16-bit number, 6.
    // In the second directory 256 and 257 are the thumbnail's width and height, 513 its offset and
    // 514 its length in bytes.
    std::vector<jb::IfdEntry> ifd0 = {{274, 3, 1, 6}};
    std::vector<jb::IfdEntry> ifd1 = {{257, 4, 1, 480}, {513, 4, 1, 0}, {514, 4, 1, uint32_t(sizeof(tulips))}};
    // Inserted at the front because TIFF directories list their tags in ascending order.
    if (withThumbWidth) ifd1.insert(ifd1.begin(), {256, 4, 1, 640});
    // The thumbnail follows both directories, counted from the start of the TIFF header: 8 header
    // bytes, then for each directory 2 for the count, 12 per entry and 4 for the next link. With
    // the width entry that is 8 + 18 + 54 = 80, without it 68, so this must come after the
    // insertion above.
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
        EXPECT_EQ(jpeg.getWidth(), 48);  // the header describes the photo again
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
// the strips have the thumbnail's size, also when IFD1 carries no width
// (exiftool writes none by default): the size comes from the thumbnail's frame.
TEST_F(Decode, ExiftoolThumbnails) {
    using namespace robust_inputs;
    for (auto f : {Bytes(exif_thumb_ii, exif_thumb_ii + sizeof(exif_thumb_ii)),
                   Bytes(exif_thumb_nowidth, exif_thumb_nowidth + sizeof(exif_thumb_nowidth))}) {
        rec = Recorder();
        ASSERT_TRUE(open(f));
        EXPECT_EQ(jpeg.hasThumb(), 1);
        EXPECT_EQ(jpeg.getThumbWidth(), 32);
        EXPECT_EQ(jpeg.getThumbHeight(), 24);
        rec.start(32, 24, 16);
        ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_EXIF_THUMB), 1);
        int right = 0, bottom = 0;
        for (auto &st : rec.strips) {
            right = std::max(right, st.x + st.used);
            bottom = std::max(bottom, st.y + st.h);
        }
        EXPECT_EQ(right, 32);
        EXPECT_EQ(bottom, 24);
        EXPECT_EQ(jpeg.getWidth(), 64);  // the photo's again
    }
}

TEST_F(Decode, ThumbnailRequestWithoutThumbnailFails) {
    ASSERT_TRUE(open(tulipsBytes()));
    EXPECT_EQ(jpeg.hasThumb(), 0);
    // A missing thumbnail is an error of the request. The decode must not fall back to the main
    // picture, so nothing may be drawn.
    EXPECT_EQ(jpeg.decode(0, 0, JPEG_OPT_EXIF_THUMB), 0);
    EXPECT_EQ(jpeg.getLastError(), JPEG_ERR_BAD_PARAMETER);
    EXPECT_EQ(jpeg.getLastReason(), JPEG_REASON_NO_THUMB);
    EXPECT_TRUE(rec.strips.empty());
}

// IFD1 without ImageWidth: the thumbnail is still found, with its frame's size.
TEST_F(Decode, ThumbnailSizeComesFromItsFrame) {
    ASSERT_TRUE(open(cameraFile(true, false)));
    EXPECT_EQ(jpeg.hasThumb(), 1);
    EXPECT_EQ(jpeg.getThumbWidth(), 640);
    EXPECT_EQ(jpeg.getThumbHeight(), 480);
    ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_EXIF_THUMB | JPEG_OPT_SCALE_EIGHTH), 1);
    EXPECT_EQ(rec.strips[0].w, 80);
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
    EXPECT_EQ(j.iOptions, 0);  // the decode's options are not kept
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
    // A row has 10 MCUs and the interval is 3, so the restart points fall at a different column in
    // each row, also inside and outside the crop.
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
        // Blocks are flat, so the first pixel stands for the block. The crop offset turns canvas
        // positions into image blocks: the first cropped pixel is block (3, 2), level (27 + 8) %
        // 60 - 30 = 5, value 133. A predictor lost while passing over the MCUs outside the crop
        // would shift these values.
        for (int y = 0; y < ch; y += 8)
            for (int x = 0; x < cw; x += 8)
                EXPECT_EQ(rec.canvas[y * cw + x], 128 + spec.level(0, (cx + x) / 8, (cy + y) / 8)) << x << "," << y;
    }
}

// Worked example: each MCU's chroma differs from the last, so a Cb or Cr
// predictor carried across a restart marker (only luma reset) shows as a wrong
// colour in the MCU after it. Flat blocks of Y 128 and Cb, Cr 128 +- 40 give,
// by the JFIF equations, R = 128 + 1.402 (Cr - 128), G = 128 - 0.344 (Cb - 128)
// - 0.714 (Cr - 128), B = 128 + 1.772 (Cb - 128).
TEST_F(Decode, RestartIntervalsResetTheChromaPredictorsToo) {
    for (int sampling : {0x11, 0x22}) {
        jb::ImageSpec spec;
        spec.width = 96;
        spec.height = 32;
        spec.sampling = sampling;
        spec.restart = 2;
        const int mcu = sampling == 0x22 ? 16 : 8;
        auto cb = [](int mx, int my) { return (mx + my) % 3 == 0 ? 40 : -40; };
        auto cr = [](int mx, int my) { return (mx * 2 + my) % 3 == 1 ? 40 : -40; };
        // Either sampling has a single Cb and a single Cr block in each MCU, so for chroma the
        // block position is also the MCU position.
        spec.level = [&](int comp, int bx, int by) { return comp == 1 ? cb(bx, by) : comp == 2 ? cr(bx, by) : 0; };
        rec = Recorder();
        ASSERT_TRUE(open(jb::makeImage(spec)));
        jpeg.setPixelType(JPEG_PIXEL_RGB32);
        rec.start(96, 32, 32);
        ASSERT_EQ(jpeg.decode(0, 0, 0), 1);
        for (int my = 0; my < 32 / mcu; my++)
            for (int mx = 0; mx < 96 / mcu; mx++) {
                // Reads the pixel in the middle of the MCU, well away from the neighbours whose
                // chroma differs.
                const uint8_t *p = &rec.canvas[(size_t(my * mcu + mcu / 2) * 96 + mx * mcu + mcu / 2) * 4];
                const double b = cb(mx, my), r = cr(mx, my);
                // For MCU (0, 0) Cb is +40 and Cr is -40, so about 72, 143 and 199 are expected
                // for R, G and B. The margin of 2 leaves room for integer rounding, while a wrong
                // predictor would be off by far more.
                EXPECT_NEAR(p[0], 128 + 1.402 * r, 2) << std::hex << sampling << std::dec << " MCU " << mx << "," << my;
                EXPECT_NEAR(p[1], 128 - 0.344136 * b - 0.714136 * r, 2) << " MCU " << mx << "," << my;
                EXPECT_NEAR(p[2], 128 + 1.772 * b, 2) << " MCU " << mx << "," << my;
            }
    }
}

// Worked example: at 1/8 an MCU of several luma blocks becomes one pixel per
// block, in the blocks' place: 4:2:0's four blocks (stored top-left,
// top-right, bottom-left, bottom-right) as 2 x 2 pixels, 4:2:2's two as 2 x 1,
// 4:4:0's two as 1 x 2. A converter that reads the blocks in another order
// swaps those pixels; the colour path and the grey one are held to it alike.
TEST_F(Decode, EighthScaleKeepsTheLumaBlockOrder) {
    for (int sampling : {0x22, 0x21, 0x12}) {
        for (int type : {JPEG_PIXEL_GRAY8, JPEG_PIXEL_RGB32}) {
            jb::ImageSpec spec;
            spec.width = 32;
            spec.height = 32;
            spec.sampling = sampling;
            // a distinct level for every luma block of the 4 x 4 block grid; neutral chroma
            spec.level = [](int comp, int bx, int by) { return comp ? 0 : 6 * (bx + 4 * by) - 45; };
            rec = Recorder();
            ASSERT_TRUE(open(jb::makeImage(spec)));
            jpeg.setPixelType(type);
            rec.start(4, 4, type == JPEG_PIXEL_RGB32 ? 32 : 8);
            ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_SCALE_EIGHTH), 1);
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    EXPECT_EQ(rec.canvas[size_t(y * 4 + x) * rec.bytesPP], 128 + spec.level(0, x, y))
                        << std::hex << sampling << std::dec << " type " << type << " pixel " << x << "," << y;
        }
    }
}

TEST_F(Decode, CorruptEntropyDataFailsAfterDrawingWhatCameBefore) {
    Bytes b = tulipsBytes();
    // zero a run in the middle of the scan: not a valid code sequence
    for (size_t i = 30000; i < 30400; i++) b[i] = 0xFF;
    ASSERT_TRUE(open(b));
    // A failed decode does not take back strips already drawn: the callback has received the rows
    // before the damage, more than 10 strips but fewer than the 150 of the full picture.
    EXPECT_EQ(jpeg.decode(0, 0, 0), 0);
    EXPECT_EQ(jpeg.getLastError(), JPEG_ERR_DECODE_FAILED);
    EXPECT_GT(rec.strips.size(), 10u);
    EXPECT_LT(rec.strips.size(), 150u);
}

}  // namespace

namespace {

// ---- upright output, crop at every scale, pitch, panel pixel types ---------------

// Where EXIF orientation o puts stored pixel (x, y) of a W x H picture once
// the picture is turned upright, straight from the eight definitions.
std::pair<int, int> uprightPosition(int o, int x, int y, int W, int H) {
    // W and H are the stored size, before the turn. For orientation 6 with a 4 x 3 picture, stored
    // pixel (0, 0) goes to (2, 0), the top right corner of the 3 x 4 result. Values 0 and 1 fall
    // to the default and change nothing.
    switch (o) {
    case 2: return {W - 1 - x, y};
    case 3: return {W - 1 - x, H - 1 - y};
    case 4: return {x, H - 1 - y};
    case 5: return {y, x};
    case 6: return {H - 1 - y, x};
    case 7: return {H - 1 - y, W - 1 - x};
    case 8: return {y, W - 1 - x};
    default: return {x, y};
    }
}
// Orientations 5 to 8 exchange rows and columns, so the turned picture is H wide and W high.
bool swapsAxes(int o) { return o >= 5 && o <= 8; }

// The picture of bytesPP-byte pixels, W x H, turned by o.
std::vector<uint8_t> turned(const std::vector<uint8_t> &px, int W, int H, int bytesPP, int o) {
    std::vector<uint8_t> out(px.size());
    // Row length of the turned picture. Using W here would scramble the result for orientations 5
    // to 8 whenever the picture is not square.
    const int TW = swapsAxes(o) ? H : W;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            auto [tx, ty] = uprightPosition(o, x, y, W, H);
            memcpy(&out[(size_t(ty) * TW + tx) * bytesPP], &px[(size_t(y) * W + x) * bytesPP], bytesPP);
        }
    return out;
}

// A textured image (AC terms vary block by block), so a pixel out of place
// within a block shows.
Bytes texturedImage(int w, int h, int sampling) {
    jb::ImageSpec spec;
    spec.width = w;
    spec.height = h;
    spec.sampling = sampling;
    spec.level = [](int comp, int bx, int by) { return (bx * 13 + by * 7 + comp * 20) % 80 - 40; };
    spec.blockAc = [](int comp, int bx, int by) {
        jb::Block b;
        b.ac = {{1, (bx % 5) - 2 + comp}, {2, 3 - (by % 7)}, {4, (bx + by) % 3 + 1}, {9, -2}};
        return b;
    };
    return jb::makeImage(spec);
}

// Maps a shift to its option, 0 for full size up to 3 for 1/8, so that 1 << s is the divisor for
// the same s.
int scaleOf(int s) { return s == 1 ? JPEG_OPT_SCALE_HALF : s == 2 ? JPEG_OPT_SCALE_QUARTER : s == 3 ? JPEG_OPT_SCALE_EIGHTH : 0; }
// Bits per pixel for the whole-byte types. The default stands for the four 16-bit colour orders; a
// dithered type would be reported as 16 too, so the helper must not be given one.
int bppOf(int type) {
    switch (type) {
    case JPEG_PIXEL_RGB32: return 32;
    case JPEG_PIXEL_RGB888: return 24;
    case JPEG_PIXEL_GRAY8: return 8;
    default: return 16;
    }
}

struct TurnCase {
    const char *name;
    Bytes img;
    int cropX, cropY, cropW, cropH;  // cropW 0: none
};

// For every orientation, pixel type, scale and both output modes, the turned
// output is exactly the unturned output transformed; strips report the
// turned rectangle, and a framebuffer with a wider pitch keeps its padding.
TEST_F(Decode, TurnedOutputIsTheUprightPictureTransformed) {
    std::vector<TurnCase> cases = {
        {"photo with crop", tulipsBytes(), 100, 40, 200, 130},
        {"61x37 4:2:0", texturedImage(61, 37, 0x22), 0, 0, 0, 0},
        {"45x30 4:2:2 crop", texturedImage(45, 30, 0x21), 10, 3, 30, 25},
        {"29x35 4:4:0", texturedImage(29, 35, 0x12), 0, 0, 0, 0},
        {"grey 27x19", [] { jb::ImageSpec s; s.width = 27; s.height = 19; s.nf = 1;
                             s.blockAc = [](int, int bx, int by) { jb::Block b; b.ac = {{1, bx - 1}, {3, by + 1}}; return b; };
                             return jb::makeImage(s); }(), 0, 0, 0, 0},
    };
    const int types[] = {JPEG_PIXEL_RGB565_LE, JPEG_PIXEL_RGB565_BE, JPEG_PIXEL_RGB32, JPEG_PIXEL_GRAY8,
                         JPEG_PIXEL_BGR565_LE, JPEG_PIXEL_BGR565_BE, JPEG_PIXEL_RGB888};
    // by default and with JPEG_OPT_SMOOTH, whose chroma filter stays inside
    // each MCU, so that a crop or turn shows the same pixels
    for (int extra : {0, JPEG_OPT_SMOOTH})
    for (auto &tc : cases)
        for (int type : types)
            for (int s = 0; s < 4; s++) {
                const int bpp = bppOf(type), B = bpp / 8;
                auto prepare = [&]() {
                    EXPECT_TRUE(open(tc.img));
                    jpeg.setPixelType(type);
                    if (tc.cropW) jpeg.setCropArea(tc.cropX, tc.cropY, tc.cropW, tc.cropH);
                };
                // the upright references: strips and framebuffer
                rec = Recorder();
                prepare();
                const int opts = scaleOf(s) | extra;
                const int W = jpeg.getOrientedWidth(opts, 0), H = jpeg.getOrientedHeight(opts, 0);
                int cw, ch, cx0, cy0;
                jpeg.getCropArea(&cx0, &cy0, &cw, &ch);
                rec.start(W, H, bpp);
                ASSERT_EQ(jpeg.decode(0, 0, opts), 1);
                const std::vector<uint8_t> refStrips = rec.canvas;
                prepare();
                std::vector<uint8_t> fb(size_t(cw) * H * B);
                jpeg.setFramebuffer(fb.data());
                ASSERT_EQ(jpeg.decode(0, 0, opts), 1);
                std::vector<uint8_t> refFb;
                for (int y = 0; y < H; y++) refFb.insert(refFb.end(), &fb[size_t(y) * cw * B], &fb[size_t(y) * cw * B] + size_t(W) * B);

                for (int o = 1; o <= 8; o++) {
                    const std::string what = std::string(tc.name) + " type " + std::to_string(type) + " scale 1/" +
                                             std::to_string(1 << s) + " orientation " + std::to_string(o) +
                                             (extra ? " smooth" : "");
                    const int TW = swapsAxes(o) ? H : W, TH = swapsAxes(o) ? W : H;
                    JPEGDECODEPARAMS p;
                    memset(&p, 0, sizeof p);
                    p.x = 3;
                    p.y = 5;
                    p.iOptions = opts;
                    p.iOrientation = o;
                    // strips
                    rec = Recorder();
                    prepare();
                    EXPECT_EQ(jpeg.getOrientedWidth(p.iOptions, o), TW) << what;
                    EXPECT_EQ(jpeg.getOrientedHeight(p.iOptions, o), TH) << what;
                    rec.start(TW + 3, TH + 5, bpp);
                    ASSERT_EQ(jpeg.decodeEx(&p), 1) << what;
                    std::vector<uint8_t> got;
                    for (int y = 0; y < TH; y++)
                        got.insert(got.end(), &rec.canvas[(size_t(y + 5) * (TW + 3) + 3) * B],
                                   &rec.canvas[(size_t(y + 5) * (TW + 3) + 3) * B] + size_t(TW) * B);
                    ASSERT_TRUE(got == turned(refStrips, W, H, B, o)) << "strips, " << what;
                    for (auto &st : rec.strips) {
                        if (o > 1) {
                            EXPECT_EQ(st.used, st.w) << what;  // turned strips hold only used pixels
                        }
                        EXPECT_EQ(st.bpp, bpp) << what;
                    }
                    // framebuffer, rows 7 pixels wider than the turned picture
                    prepare();
                    p.iPitch = TW + 7;
                    const uint8_t pad = 0x5A;
                    std::vector<uint8_t> tfb(size_t(p.iPitch) * TH * B + 64, pad);
                    jpeg.setFramebuffer(tfb.data());
                    ASSERT_EQ(jpeg.decodeEx(&p), 1) << what;
                    got.clear();
                    for (int y = 0; y < TH; y++) {
                        const uint8_t *row = &tfb[size_t(y) * p.iPitch * B];
                        got.insert(got.end(), row, row + size_t(TW) * B);
                        for (int i = TW * B; i < p.iPitch * B; i++) ASSERT_EQ(row[i], pad) << "padding written, " << what;
                    }
                    for (size_t i = size_t(p.iPitch) * TH * B; i < tfb.size(); i++) ASSERT_EQ(tfb[i], pad) << what;
                    ASSERT_TRUE(got == turned(refFb, W, H, B, o)) << "framebuffer, " << what;
                }
            }
}

// JPEG_OPT_SMOOTH decodes in every pixel type at every scale. It changes
// colour output (interpolated chroma at 1/1 and 1/2, every sample from the
// whole block at 1/4 and 1/8) and, at 1/4, grey output; grey output at the
// other scales is the default's.
// Its filters stay inside an MCU, so a crop shows the pixels of the same
// region of the whole picture.
TEST_F(Decode, SmoothDecodesEveryTypeAndACropShowsTheSamePixels) {
    const int types[] = {JPEG_PIXEL_RGB565_LE, JPEG_PIXEL_RGB565_BE, JPEG_PIXEL_RGB32,    JPEG_PIXEL_GRAY8,
                         JPEG_PIXEL_GRAY4_DITHER, JPEG_PIXEL_GRAY1_DITHER, JPEG_PIXEL_BGR565_LE, JPEG_PIXEL_RGB888};
    for (int type : types)
        for (int s = 0; s < 4; s++) {
            const std::string what = "type " + std::to_string(type) + " scale 1/" + std::to_string(1 << s);
            const bool dithered = type == JPEG_PIXEL_GRAY4_DITHER || type == JPEG_PIXEL_GRAY1_DITHER;
            const int bpp = dithered ? (type == JPEG_PIXEL_GRAY4_DITHER ? 4 : 1) : bppOf(type);
            const int W = 640 >> s, H = 480 >> s;
            std::vector<uint8_t> dither(640 * 16);
            auto run = [&](int options, int cropX, int cropY, int cropW, int cropH) {
                rec = Recorder();
                EXPECT_TRUE(open(tulipsBytes()));
                jpeg.setPixelType(type);
                if (cropW) jpeg.setCropArea(cropX, cropY, cropW, cropH);
                rec.start(cropW ? cropW >> s : W, cropW ? cropH >> s : H, bpp);
                const int rc = dithered ? jpeg.decodeDither(dither.data(), options) : jpeg.decode(0, 0, options);
                EXPECT_EQ(rc, 1) << what;
                EXPECT_EQ(jpeg.getLastError(), JPEG_ERR_NONE) << what;
                return rec.canvas;
            };
            const std::vector<uint8_t> plain = run(scaleOf(s), 0, 0, 0, 0);
            const std::vector<uint8_t> smooth = run(scaleOf(s) | JPEG_OPT_SMOOTH, 0, 0, 0, 0);
            const bool colour = !dithered && type != JPEG_PIXEL_GRAY8;
            if (colour || s == 2) {
                EXPECT_NE(smooth, plain) << what;
            } else {
                EXPECT_EQ(smooth, plain) << what;
            }
            if (dithered) continue;  // error diffusion runs along the strip, crop or not
            // MCU-aligned crop: 4 x 3 MCUs from (64, 48)
            const std::vector<uint8_t> crop = run(scaleOf(s) | JPEG_OPT_SMOOTH, 64, 48, 128, 96);
            const int B = bpp / 8, cw = 128 >> s, ch = 96 >> s;
            int differ = 0;
            for (int y = 0; y < ch; y++)
                differ += memcmp(&crop[size_t(y) * cw * B], &smooth[(size_t(y + (48 >> s)) * W + (64 >> s)) * B],
                                 size_t(cw) * B) != 0;
            EXPECT_EQ(differ, 0) << what << ": crop rows unlike the whole picture's";
        }
}

// JPEG_OPT_AUTO_ORIENT applies the file's orientation; an explicit turn comes
// after it; dithered types refuse a turn before drawing anything.
TEST_F(Decode, AutoOrientComposesWithTheExplicitTurn) {
    auto withOrientation = [](int o) {
        jb::ImageSpec spec;
        spec.width = 40;
        spec.height = 24;
        spec.sampling = 0x22;
        spec.level = [](int comp, int bx, int by) { return comp ? 10 * bx - 20 : (bx * 17 + by * 29) % 90 - 45; };
        spec.app = jb::exifApp1(o & 1, {{274, 3, 1, uint32_t(o)}}, {});
        return jb::makeImage(spec);
    };
    auto decodeTurned = [&](const Bytes &img, int options, int o, int *w, int *h) {
        rec = Recorder();
        EXPECT_TRUE(open(img));
        *w = jpeg.getOrientedWidth(options, o);
        *h = jpeg.getOrientedHeight(options, o);
        rec.start(*w, *h, 16);
        JPEGDECODEPARAMS p;
        memset(&p, 0, sizeof p);
        p.iOptions = options;
        p.iOrientation = o;
        EXPECT_EQ(jpeg.decodeEx(&p), 1);
        return rec.canvas;
    };
    int w0, h0;
    const std::vector<uint8_t> upright = decodeTurned(withOrientation(1), 0, 0, &w0, &h0);
    for (int fileO = 1; fileO <= 8; fileO++)
        for (int o = 0; o <= 8; o++) {
            int w, h;
            std::vector<uint8_t> got = decodeTurned(withOrientation(fileO), JPEG_OPT_AUTO_ORIENT, o, &w, &h);
            EXPECT_EQ(jpeg.getOrientation(), fileO);
            std::vector<uint8_t> want = turned(upright, w0, h0, 2, fileO);
            const int w1 = swapsAxes(fileO) ? h0 : w0, h1 = swapsAxes(fileO) ? w0 : h0;
            want = turned(want, w1, h1, 2, o);
            EXPECT_TRUE(got == want) << "file " << fileO << " then " << o;
        }
    // without the option the file's orientation is only reported
    int w, h;
    EXPECT_TRUE(decodeTurned(withOrientation(6), 0, 0, &w, &h) == upright);
    // refusals
    struct { int type, orientation, pitch; bool fb; int reason; } bad[] = {
        {JPEG_PIXEL_GRAY1_DITHER, JPEG_ORIENT_ROTATE_90, 0, false, JPEG_REASON_TURNED_DITHER},
        {JPEG_PIXEL_GRAY4_DITHER, JPEG_ORIENT_MIRROR_H, 0, false, JPEG_REASON_TURNED_DITHER},
        {JPEG_PIXEL_RGB565_LE, 9, 0, false, JPEG_REASON_ORIENTATION},
        {JPEG_PIXEL_RGB565_LE, -1, 0, false, JPEG_REASON_ORIENTATION},
        {JPEG_PIXEL_RGB565_LE, 0, -4, true, JPEG_REASON_PITCH},
        {JPEG_PIXEL_RGB565_LE, 0, 39, true, JPEG_REASON_PITCH},                       // narrower than the picture
        {JPEG_PIXEL_RGB565_LE, JPEG_ORIENT_ROTATE_270, 23, true, JPEG_REASON_PITCH},  // narrower than the turned picture
    };
    for (auto &b : bad) {
        rec = Recorder();
        ASSERT_TRUE(open(withOrientation(1)));
        jpeg.setPixelType(b.type);
        std::vector<uint8_t> fb(40 * 40 * 2), dither(48 * 16);
        if (b.fb) jpeg.setFramebuffer(fb.data());
        JPEGDECODEPARAMS p;
        memset(&p, 0, sizeof p);
        p.iOrientation = b.orientation;
        p.iPitch = b.pitch;
        p.pDither = dither.data();
        EXPECT_EQ(jpeg.decodeEx(&p), 0) << b.type << " " << b.orientation << " " << b.pitch;
        EXPECT_EQ(jpeg.getLastError(), JPEG_ERR_BAD_PARAMETER);
        EXPECT_EQ(jpeg.getLastReason(), b.reason);
        EXPECT_TRUE(rec.strips.empty());
    }
}

// The progressive path (coefficients in a lent workspace) delivers through
// the same output stage: turned and cropped like a baseline file.
TEST_F(Decode, ProgressiveOutputTurnsToo) {
    jb::ImageSpec spec;
    spec.width = 53;
    spec.height = 41;
    spec.progressive = true;
    spec.level = [](int comp, int bx, int by) { return (bx * 11 + by * 23 + comp * 9) % 70 - 35; };
    const Bytes img = jb::makeImage(spec);
    for (int s = 0; s < 4; s++)
        for (int o : {3, 6, 7}) {
            std::vector<uint8_t> ws;
            auto decodeWith = [&](int orientation, int *w, int *h) {
                rec = Recorder();
                EXPECT_TRUE(open(img));
                jpeg.setCropArea(5, 9, 40, 30);
                JPEGDECODEPARAMS p;
                memset(&p, 0, sizeof p);
                p.iOptions = scaleOf(s);
                p.iOrientation = orientation;
                ws.assign(size_t(jpeg.getWorkspaceSize(p.iOptions)), 0);
                p.pWorkspace = ws.data();
                p.iWorkspaceSize = int32_t(ws.size());
                JPEGDECODEPLAN plan;
                EXPECT_EQ(jpeg.getDecodePlan(&p, &plan), 1);
                EXPECT_EQ(plan.bPreview, 0);
                *w = plan.iWidth;
                *h = plan.iHeight;
                rec.start(*w, *h, 16);
                EXPECT_EQ(jpeg.decodeEx(&p), 1) << s << " " << orientation;
                return rec.canvas;
            };
            int w, h, tw, th;
            const std::vector<uint8_t> upright = decodeWith(0, &w, &h);
            EXPECT_EQ(w, 48 >> s);  // the crop covers columns 0..47
            EXPECT_TRUE(decodeWith(o, &tw, &th) == turned(upright, w, h, 2, o)) << "1/" << (1 << s) << " orientation " << o;
        }
}

// A crop at any scale delivers the MCU-aligned cover of the request, cut at
// the image's edge, and its pixels are the same region of the full decode.
TEST_F(Decode, CropCoversTheRequestAtEveryScale) {
    struct Img { const char *name; Bytes bytes; int mw, mh; } imgs[] = {
        {"photo 4:2:0", tulipsBytes(), 16, 16},
        {"61x37 4:2:2", texturedImage(61, 37, 0x21), 16, 8},
    };
    struct Rect { int x, y, w, h; } rects[] = {
        {10, 10, 16, 8}, {0, 0, 1, 1}, {15, 15, 2, 2}, {17, 9, 30, 20}, {33, 20, 100, 100},
        {-5, -5, 20, 20}, {48, 16, 16, 16}, {5, 30, 7, 3}, {600, 400, 100, 100},
    };
    for (auto &img : imgs) {
        ASSERT_TRUE(open(img.bytes));
        const int iw = jpeg.getWidth(), ih = jpeg.getHeight();
        for (int s = 0; s < 4; s++) {
            const int sc = 1 << s;
            // the full picture at this scale
            rec = Recorder();
            ASSERT_TRUE(open(img.bytes));
            const int FW = (iw + sc - 1) / sc, FH = (ih + sc - 1) / sc;
            rec.start(FW, FH, 16);
            ASSERT_EQ(jpeg.decode(0, 0, scaleOf(s)), 1);
            const std::vector<uint8_t> full = rec.canvas;
            for (auto &r : rects) {
                // The expected cover is defined for rectangles that begin inside the picture.
                // Those starting beyond the right or bottom edge apply to the photo but are passed
                // over for the 61 x 37 image.
                if (r.x >= iw || r.y >= ih) continue;
                const std::string what = std::string(img.name) + " 1/" + std::to_string(sc) + " rect " +
                                         std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                                         std::to_string(r.w) + "," + std::to_string(r.h);
                // the cover, worked out here
                auto cover = [](int p, int n, int m, int image, int *start, int *size) {
                    // A negative start becomes 0 and the length is kept: -5 with 20 covers 0 to
                    // 20, widened to 32 on 16-pixel MCUs. For 10 with 16 the end 26 rounds up to
                    // 32, and the start rounds down to 0.
                    p = std::max(p, 0);
                    *start = p / m * m;
                    *size = std::min((p + n + m - 1) / m * m, image) - *start;
                };
                int ex, ey, ew, eh;
                cover(r.x, r.w, img.mw, iw, &ex, &ew);
                cover(r.y, r.h, img.mh, ih, &ey, &eh);
                rec = Recorder();
                ASSERT_TRUE(open(img.bytes));
                jpeg.setCropArea(r.x, r.y, r.w, r.h);
                int x, y, w, h;
                jpeg.getCropArea(&x, &y, &w, &h);
                EXPECT_EQ(x, ex) << what;
                EXPECT_EQ(y, ey) << what;
                EXPECT_EQ(w, ew) << what;
                EXPECT_EQ(h, eh) << what;
                // every requested pixel lies inside
                EXPECT_LE(x, std::max(r.x, 0)) << what;
                EXPECT_GE(x + w, std::min(r.x + r.w, iw)) << what;
                EXPECT_GE(y + h, std::min(r.y + r.h, ih)) << what;
                // The start divides exactly, as MCU edges are multiples of 8; the end rounds up.
                // For x 48 and width 13 in the 61-pixel image at half size, columns 24 to 30
                // remain, 7 pixels.
                const int X0 = x / sc, Y0 = y / sc, DW = (x + w + sc - 1) / sc - X0, DH = (y + h + sc - 1) / sc - Y0;
                EXPECT_EQ(jpeg.getOrientedWidth(scaleOf(s), 0), DW) << what;
                EXPECT_EQ(jpeg.getOrientedHeight(scaleOf(s), 0), DH) << what;
                rec.start(DW, DH, 16);
                ASSERT_EQ(jpeg.decode(0, 0, scaleOf(s)), 1) << what;
                std::vector<int> hits(size_t(DW) * DH, 0);
                for (auto &st : rec.strips)
                    for (int rr = 0; rr < st.h; rr++)
                        for (int c = 0; c < st.used; c++) hits[size_t(st.y + rr) * DW + st.x + c]++;
                for (int i = 0; i < DW * DH; i++) ASSERT_EQ(hits[i], 1) << what << " pixel " << i;
                // The crop must equal the same rectangle of the full decode byte for byte,
                // including pixels near its border. FW and DW are the different row lengths of the
                // two pictures.
                for (int yy = 0; yy < DH; yy++)
                    ASSERT_EQ(0, memcmp(&rec.canvas[size_t(yy) * DW * 2], &full[(size_t(Y0 + yy) * FW + X0) * 2], size_t(DW) * 2))
                        << what << " row " << yy;
            }
        }
    }
    // the case that used to miss pixels: 10,10,16,8 on 16 x 8 MCUs
    ASSERT_TRUE(open(texturedImage(61, 37, 0x21)));
    // Across, 10 to 26 widens to 0 to 32; down, on 8-line MCUs, 10 to 18 widens to 8 to 24.
    jpeg.setCropArea(10, 10, 16, 8);
    int x, y, w, h;
    jpeg.getCropArea(&x, &y, &w, &h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 8, 32, 16}));
}

// The new pixel types carry the same colour as RGB565 and RGB32: BGR565 is
// RGB565 with red and blue fields exchanged, RGB888 is RGB32 without its
// fourth byte.
TEST_F(Decode, PanelPixelTypesMatchTheSpecifiedOnes) {
    auto decodeAs = [&](int type, int s) {
        rec = Recorder();
        EXPECT_TRUE(open(tulipsBytes()));
        jpeg.setPixelType(type);
        rec.start((640 >> s), (480 >> s), bppOf(type));
        EXPECT_EQ(jpeg.decode(0, 0, scaleOf(s)), 1);
        return rec.canvas;
    };
    for (int s = 0; s < 4; s++) {
        auto le = decodeAs(JPEG_PIXEL_RGB565_LE, s), bgrLE = decodeAs(JPEG_PIXEL_BGR565_LE, s);
        auto bgrBE = decodeAs(JPEG_PIXEL_BGR565_BE, s);
        for (size_t i = 0; i < le.size(); i += 2) {
            unsigned v = le[i] | le[i + 1] << 8;
            // The 5-bit outer fields change places and the 6-bit green stays: full red 0xF800
            // becomes 0x001F. Both byte orders are then assembled into the same number and
            // compared with it.
            unsigned want = (v >> 11) | (v & 0x7E0) | ((v & 31) << 11);
            ASSERT_EQ(bgrLE[i] | bgrLE[i + 1] << 8, want) << s;
            ASSERT_EQ(bgrBE[i] << 8 | bgrBE[i + 1], want) << s;
        }
        auto rgba = decodeAs(JPEG_PIXEL_RGB32, s), rgb = decodeAs(JPEG_PIXEL_RGB888, s);
        ASSERT_EQ(rgb.size() / 3, rgba.size() / 4);
        for (size_t i = 0; i < rgb.size() / 3; i++) ASSERT_EQ(0, memcmp(&rgb[3 * i], &rgba[4 * i], 3)) << s;
        // The recorder still holds the strips of the RGB888 decode, the last one made in this
        // round.
        EXPECT_EQ(rec.strips[0].bpp, 24);
    }
}

// The fit helper picks the largest scale at which the turned picture fits,
// and says when the thumbnail fits better.
TEST_F(Decode, FitScalePicksTheLargestFittingScale) {
    ASSERT_TRUE(open(tulipsBytes()));
    // One pixel less width, 639, already forces half size. In a 240 x 320 box the upright picture
    // needs 1/4, but turned by 90 degrees it is 480 x 640 and fits at half size. When even 1/8 is
    // too large, as for 50 x 50, that scale is still filled in and the result says that it does
    // not fit.
    struct { int bw, bh, o, options, w, h, fits; } cases[] = {
        {640, 480, 0, 0, 640, 480, 1},
        {639, 480, 0, JPEG_OPT_SCALE_HALF, 320, 240, 1},
        {320, 240, 0, JPEG_OPT_SCALE_HALF, 320, 240, 1},
        {240, 320, 0, JPEG_OPT_SCALE_QUARTER, 160, 120, 1},
        {240, 320, JPEG_ORIENT_ROTATE_90, JPEG_OPT_SCALE_HALF, 240, 320, 1},
        {80, 60, 0, JPEG_OPT_SCALE_EIGHTH, 80, 60, 1},
        {50, 50, 0, JPEG_OPT_SCALE_EIGHTH, 80, 60, 0},
    };
    JPEGFIT none;
    EXPECT_EQ(jpeg.fitScale(0, 0, 0, 0, &none), 0);
    EXPECT_EQ(jpeg.fitScale(640, 480, 0, 9, &none), 0);  // no such turn
    for (auto &c : cases) {
        JPEGFIT fit;
        EXPECT_EQ(jpeg.fitScale(c.bw, c.bh, 0, c.o, &fit), c.fits) << c.bw << "x" << c.bh;
        EXPECT_EQ(fit.iOptions, c.options) << c.bw << "x" << c.bh;
        EXPECT_EQ(fit.iWidth, c.w) << c.bw << "x" << c.bh;
        EXPECT_EQ(fit.iHeight, c.h) << c.bw << "x" << c.bh;
        EXPECT_EQ(fit.bFits, c.fits);
        EXPECT_EQ(fit.bThumbBetter, 0);
    }
    // the camera file: a 48 x 32 picture stored sideways, a 640 x 480 thumbnail
    ASSERT_TRUE(open(cameraFile(false)));
    JPEGFIT fit;
    EXPECT_EQ(jpeg.fitScale(320, 240, 0, 0, &fit), 1);
    EXPECT_EQ(fit.iOptions, 0);
    EXPECT_EQ(fit.iWidth, 48);
    // The main picture can give 48 x 32 at most, while the thumbnail at half size fills the 320 x
    // 240 box, so the helper recommends the thumbnail and supplies its options.
    EXPECT_EQ(fit.bThumbBetter, 1);
    EXPECT_EQ(fit.iThumbOptions, JPEG_OPT_EXIF_THUMB | JPEG_OPT_SCALE_HALF);
    EXPECT_EQ(fit.iThumbWidth, 320);
    EXPECT_EQ(fit.iThumbHeight, 240);
    // The file's orientation 6 swaps the axes of both pictures. The thumbnail becomes 480 x 640;
    // at half size its height of 320 exceeds the 240 of the box, so it drops to 1/4 and 120 x 160.
    EXPECT_EQ(jpeg.fitScale(320, 240, JPEG_OPT_AUTO_ORIENT, 0, &fit), 1);
    EXPECT_EQ(fit.iWidth, 32);
    EXPECT_EQ(fit.iHeight, 48);
    EXPECT_EQ(fit.iThumbOptions, JPEG_OPT_EXIF_THUMB | JPEG_OPT_SCALE_QUARTER);
    EXPECT_EQ(fit.iThumbWidth, 120);
    EXPECT_EQ(fit.iThumbHeight, 160);
    // the thumbnail it picked comes out turned like the main picture
    rec = Recorder();
    rec.start(120, 160, 16);
    JPEGDECODEPARAMS p;
    memset(&p, 0, sizeof p);
    // The suggested options name the thumbnail and its scale but not the turn, so the automatic
    // orientation has to be added again for the decode.
    p.iOptions = JPEG_OPT_AUTO_ORIENT | fit.iThumbOptions;
    ASSERT_EQ(jpeg.decodeEx(&p), 1);
    std::vector<uint8_t> thumb = rec.canvas;
    rec = Recorder();
    rec.start(160, 120, 16);
    ASSERT_TRUE(open(tulipsBytes()));
    ASSERT_EQ(jpeg.decode(0, 0, JPEG_OPT_SCALE_QUARTER), 1);
    // The reference is the photo decoded directly at 1/4 and turned by 6 in the test, which the
    // thumbnail from the camera file must match byte for byte.
    EXPECT_TRUE(thumb == turned(rec.canvas, 160, 120, 2, 6));
}

}  // namespace
