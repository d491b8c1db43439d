// Frames of one source: motion JPEG streams that make_streams.sh made with
// ffmpeg (concatenated frames in 4:2:0 and 4:2:2, an AVI, DHT-less webcam
// frames, junk between frames, cut frames, two sizes), walked with
// nextFrame through every kind of source. Each frame must give what the
// same frame gives after an open of its own: the open's result and reason,
// and the decode's result and every delivered byte; settings set once stay
// for every frame.
//
// Usage: frames_tests --streams DIR [gtest options]
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "VELDRIX.h"
#include "support/strips.h"

namespace {

std::string g_dir;

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Frame {
    int32_t pos;
    std::string kind;  // ok, cut (in its data), header (cut in its header)
    std::vector<uint8_t> alone;
};
struct Stream {
    std::string name, path;
    std::vector<uint8_t> bytes;
    std::vector<Frame> frames;
};
Stream loadStream(const std::string &file, const std::string &list) {
    Stream s;
    s.name = file;
    s.path = g_dir + "/" + file;
    s.bytes = readFile(s.path);
    std::ifstream f(g_dir + "/" + list);
    Frame fr;
    std::string name;
    while (f >> fr.pos >> fr.kind >> name) {
        fr.alone = readFile(g_dir + "/" + name);
        s.frames.push_back(fr);
    }
    return s;
}
const char *const kStreams[][2] = {
    {"clip420.mjpeg", "clip420.frames"}, {"clip422.mjpeg", "clip422.frames"}, {"clip.avi", "clip.frames"},
    {"webcam.mjpeg", "webcam.frames"},   {"junk.mjpeg", "junk.frames"},       {"cut.mjpeg", "cut.frames"},
    {"sizes.mjpeg", "sizes.frames"},     {"arith.mjpeg", "arith.frames"},
};
#define STREAM(s, file, list)                                                        \
    const Stream s = loadStream(file, list);                                         \
    if (s.bytes.empty() || s.frames.empty()) GTEST_SKIP() << "no streams (ffmpeg)"; \
    SCOPED_TRACE(s.name)

// ---- sources ----------------------------------------------------------------

enum SourceKind { kRAM, kFlash, kFileName, kCallbacks, kHandle, kSourceKinds };
const char *const kSourceNames[] = {"RAM", "flash", "file name", "callbacks, 100-byte reads", "handle"};

int32_t shortRead(JPEGFILE *f, uint8_t *buf, int32_t len) {
    if (len > 100) len = 100;
    const int32_t n = int32_t(fread(buf, 1, size_t(len), static_cast<FILE *>(f->fHandle)));
    f->iPos += n;
    return n;
}
int32_t fileSeek(JPEGFILE *f, int32_t pos) {
    fseek(static_cast<FILE *>(f->fHandle), pos, SEEK_SET);
    f->iPos = pos;
    return pos;
}
void fileClose(void *h) { fclose(static_cast<FILE *>(h)); }
void *fileOpen(const char *name, int32_t *size) {
    FILE *f = fopen(name, "rb");
    if (!f) return nullptr;
    fseek(f, 0, SEEK_END);
    *size = int32_t(ftell(f));
    fseek(f, 0, SEEK_SET);
    return f;
}

// What a decode delivered, and the draw callback's behaviour.
struct Sink {
    strips::Hash hash;
    int draws = 0;
    int stopAt = 0;  // return 0 at this draw (0: never)
};
int onDraw(JPEGDRAW *d) {
    Sink *s = static_cast<Sink *>(d->pUser);
    s->draws++;
    s->hash.strip(d);
    return s->stopAt && s->draws >= s->stopAt ? 0 : 1;
}

int openAs(VELDRIX &dec, SourceKind kind, const Stream &s, std::vector<uint8_t> &ram) {
    ram = s.bytes;
    switch (kind) {
    case kRAM: return dec.openRAM(ram.data(), int(ram.size()), onDraw);
    case kFlash: return dec.openFLASH(ram.data(), int(ram.size()), onDraw);
    case kFileName: return dec.open(s.path.c_str(), onDraw);
    case kCallbacks: return dec.open(s.path.c_str(), fileOpen, fileClose, shortRead, fileSeek, onDraw);
    default: {
        FILE *f = fopen(s.path.c_str(), "rb");
        return dec.open(f, int(s.bytes.size()), fileClose, shortRead, fileSeek, onDraw);
    }
    }
}

// The caller's settings, set once after the open.
struct Settings {
    int pixelType = JPEG_PIXEL_RGB565_BE;
    bool crop = false;
    int cropX = 0, cropY = 0, cropW = 0, cropH = 0;
    int maxMCUs = 0;
    bool framebuffer = false;
    JPEGDECODEPARAMS params{};
};
void apply(VELDRIX &dec, const Settings &st, Sink *sink, std::vector<uint8_t> *fb) {
    dec.setPixelType(st.pixelType);
    dec.setUserPointer(sink);
    if (st.crop) dec.setCropArea(st.cropX, st.cropY, st.cropW, st.cropH);
    if (st.maxMCUs) dec.setMaxOutputSize(st.maxMCUs);
    if (st.framebuffer) dec.setFramebuffer(fb->data());
}

struct Result {
    int rc = -1, err = -1, reason = -1, draws = 0;
    uint64_t hash = 0;
};
// One decode with the settings; the framebuffer's contents join the hash.
Result decodeWith(VELDRIX &dec, const Settings &st, Sink &sink, std::vector<uint8_t> &fb) {
    sink = Sink{strips::Hash(), 0, sink.stopAt};
    std::fill(fb.begin(), fb.end(), 0x5A);
    Result r;
    r.rc = dec.decodeEx(&st.params);
    r.err = dec.getLastError();
    r.reason = dec.getLastReason();
    r.draws = sink.draws;
    if (st.framebuffer) sink.hash.bytes(fb.data(), fb.size());
    r.hash = sink.hash.h;
    return r;
}
// The frame opened alone from memory, with the same settings.
Result decodeAlone(const Frame &f, const Settings &st, int *pOpen, int *pOpenReason) {
    std::vector<uint8_t> data(f.alone);
    std::unique_ptr<VELDRIX> dec(new VELDRIX);
    Sink sink;
    std::vector<uint8_t> fb(size_t(1) << 20);
    *pOpen = dec->openRAM(data.data(), int(data.size()), onDraw);
    *pOpenReason = dec->getLastReason();
    apply(*dec, st, &sink, &fb);
    Result r;
    if (*pOpen) r = decodeWith(*dec, st, sink, fb);
    dec->close();
    return r;
}

// Walks the whole stream through one open; every frame against its own open.
void walkAndCompare(const Stream &s, SourceKind kind, const Settings &st) {
    SCOPED_TRACE(kSourceNames[kind]);
    std::unique_ptr<VELDRIX> dec(new VELDRIX);
    std::vector<uint8_t> ram, fb(size_t(1) << 20);
    Sink sink;
    int rc = openAs(*dec, kind, s, ram);
    apply(*dec, st, &sink, &fb);
    if (s.frames[0].pos != 0) {  // an AVI, or junk before the first frame: no frame at the start
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(dec->getLastReason(), JPEG_REASON_NO_SOI);
        rc = dec->nextFrame();
    }
    for (size_t k = 0; k < s.frames.size(); k++) {
        const Frame &f = s.frames[k];
        SCOPED_TRACE("frame " + std::to_string(k) + " (" + f.kind + ")");
        if (k) rc = dec->nextFrame();
        int aloneOpen = 0, aloneReason = 0;
        const Result alone = decodeAlone(f, st, &aloneOpen, &aloneReason);
        EXPECT_EQ(dec->getFramePosition(), f.pos);
        ASSERT_EQ(rc, aloneOpen) << dec->getLastReasonText();
        if (!rc) {
            // a header cut short reads on into the next frame in the stream, into the file's end alone
            if (f.kind != "header") {
                EXPECT_EQ(dec->getLastReason(), aloneReason) << dec->getLastReasonText();
            }
            continue;
        }
        EXPECT_EQ(dec->getPixelType(), st.pixelType);
        const Result got = decodeWith(*dec, st, sink, fb);
        if (f.kind == "cut" && alone.rc == 0) {  // its data ends where the next frame starts; alone, where the file does
            EXPECT_EQ(got.rc, 0);
            EXPECT_EQ(got.reason, JPEG_REASON_IMAGE_CUT) << JPEG_getReasonText(got.reason);
            EXPECT_EQ(alone.rc, 0);
            EXPECT_EQ(alone.reason, JPEG_REASON_TRUNCATED);
            continue;
        }
        EXPECT_EQ(got.rc, alone.rc);
        EXPECT_EQ(got.reason, alone.reason) << JPEG_getReasonText(got.reason);
        EXPECT_EQ(got.draws, alone.draws);
        EXPECT_EQ(got.hash, alone.hash) << "the frame differs from its own open";
    }
    EXPECT_EQ(dec->nextFrame(), 0);
    EXPECT_EQ(dec->getLastError(), JPEG_ERR_NOT_JPEG);
    EXPECT_EQ(dec->getLastReason(), JPEG_REASON_NO_MORE_FRAMES);
    EXPECT_EQ(dec->nextFrame(), 0) << "and stays at the end";
    EXPECT_EQ(dec->getLastReason(), JPEG_REASON_NO_MORE_FRAMES);
    dec->close();
}

TEST(Frames, EachFrameAsItsOwnOpenFromEverySource) {
    for (auto &names : kStreams) {
        STREAM(s, names[0], names[1]);
        for (int kind = 0; kind < kSourceKinds; kind++) walkAndCompare(s, SourceKind(kind), Settings());
    }
}

// Set once after the open, the settings hold for every frame: pixel type,
// crop, strip limit, framebuffer, user pointer, and the decodeEx options
// given again with each decode.
TEST(Frames, SettingsStayAcrossFrames) {
    Settings crop;
    crop.pixelType = JPEG_PIXEL_RGB32;
    crop.crop = true;
    crop.cropX = 40, crop.cropY = 24, crop.cropW = 150, crop.cropH = 100;
    crop.maxMCUs = 3;
    crop.params.iOptions = JPEG_OPT_SCALE_HALF | JPEG_OPT_DOUBLE_BUFFER;
    crop.params.x = 7, crop.params.y = 5;
    Settings fb;
    fb.pixelType = JPEG_PIXEL_GRAY8;
    fb.framebuffer = true;
    fb.params.iOrientation = JPEG_ORIENT_ROTATE_90;
    Settings quarter;
    quarter.pixelType = JPEG_PIXEL_RGB565_LE;
    quarter.params.iOptions = JPEG_OPT_SCALE_QUARTER;
    for (const char *const *names : {kStreams[0], kStreams[3], kStreams[5]}) {
        STREAM(s, names[0], names[1]);
        for (const Settings *st : {&crop, &fb, &quarter}) walkAndCompare(s, kRAM, *st);
    }
}

// The walk reaches the same frames whether a frame was decoded, left alone,
// decoded twice, or stopped by the draw callback after its first strip.
TEST(Frames, DecodedOrNotOrStopped) {
    for (auto &names : kStreams) {
        STREAM(s, names[0], names[1]);
        for (int mode = 0; mode < 4; mode++) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            for (SourceKind kind : {kRAM, kCallbacks}) {
                std::unique_ptr<VELDRIX> dec(new VELDRIX);
                std::vector<uint8_t> ram;
                Sink sink;
                sink.stopAt = mode == 3 ? 1 : 0;
                if (!openAs(*dec, kind, s, ram) && dec->getLastReason() == JPEG_REASON_NO_SOI) dec->nextFrame();
                dec->setUserPointer(&sink);
                std::vector<int32_t> seen;
                do {
                    seen.push_back(dec->getFramePosition());
                    if (mode == 1) continue;
                    dec->decode(0, 0, 0);
                    if (mode == 2) dec->decode(0, 0, JPEG_OPT_SCALE_EIGHTH);
                    if (mode == 3) {
                        EXPECT_LE(sink.draws, 1);
                    }
                    sink.draws = 0;
                } while (dec->nextFrame() || dec->getLastReason() != JPEG_REASON_NO_MORE_FRAMES);
                ASSERT_EQ(seen.size(), s.frames.size());
                for (size_t k = 0; k < seen.size(); k++) EXPECT_EQ(seen[k], s.frames[k].pos) << k;
                dec->close();
            }
        }
    }
}

// seekFrame: the first frame at or after a position; 0 rewinds.
TEST(Frames, SeekToAPosition) {
    STREAM(s, "junk.mjpeg", "junk.frames");
    std::vector<uint8_t> data(s.bytes);
    VELDRIX dec;
    EXPECT_EQ(dec.openRAM(data.data(), int(data.size()), onDraw), 0);
    for (size_t k : {size_t(3), size_t(0), size_t(5), size_t(1)}) {
        EXPECT_EQ(dec.seekFrame(s.frames[k].pos), 1);
        EXPECT_EQ(dec.getFramePosition(), s.frames[k].pos);
        EXPECT_EQ(dec.seekFrame(s.frames[k].pos - 1), 1) << "from the junk before it";
        EXPECT_EQ(dec.getFramePosition(), s.frames[k].pos);
    }
    EXPECT_EQ(dec.seekFrame(s.frames[2].pos + 1), 1);
    EXPECT_EQ(dec.getFramePosition(), s.frames[3].pos);
    EXPECT_EQ(dec.seekFrame(0), 1);
    EXPECT_EQ(dec.getFramePosition(), s.frames[0].pos);
    EXPECT_EQ(dec.seekFrame(s.frames.back().pos + 1), 0);
    EXPECT_EQ(dec.getLastReason(), JPEG_REASON_NO_MORE_FRAMES);
    EXPECT_EQ(dec.seekFrame(int32_t(data.size()) + 100), 0);
    EXPECT_EQ(dec.getLastReason(), JPEG_REASON_NO_MORE_FRAMES);
}

// Played through a caller's reads, a clip is read about once: the walk to
// the next frame goes on from the decoded frame's end, and the parse goes on
// from the bytes the walk read last (each frame's header is read once), so
// the reads beyond the clip's size stay under 1 KB a frame (before, each
// frame's first 2 KB were read twice: over 2 KB a frame). Frames decoded or
// not, the same frames come out (EachFrameAsItsOwnOpenFromEverySource).
long g_bytesRead = 0;
int32_t countingRead(JPEGFILE *f, uint8_t *buf, int32_t len) {
    const int32_t n = shortRead(f, buf, len);
    g_bytesRead += n;
    return n;
}
TEST(Frames, PlayingReadsTheClipAboutOnce) {
    for (auto &names : {kStreams[0], kStreams[1]}) {
        STREAM(s, names[0], names[1]);
        VELDRIX dec;
        Sink sink;
        g_bytesRead = 0;
        ASSERT_EQ(dec.open(s.path.c_str(), fileOpen, fileClose, countingRead, fileSeek, onDraw), 1);
        dec.setUserPointer(&sink);
        size_t frames = 0;
        do {
            EXPECT_EQ(dec.decode(0, 0, 0), 1);
            frames++;
        } while (dec.nextFrame());
        EXPECT_EQ(dec.getLastReason(), JPEG_REASON_NO_MORE_FRAMES);
        EXPECT_EQ(frames, s.frames.size());
        dec.close();
        EXPECT_LT(g_bytesRead, long(s.bytes.size() + 1024 * frames)) << "of " << s.bytes.size() << " bytes";
    }
}

// A frame of another size: strips follow it; a framebuffer sized for the
// frame before is not written until the caller sets it (or the crop) again.
TEST(Frames, AnotherSizeAndAFramebuffer) {
    STREAM(s, "sizes.mjpeg", "sizes.frames");
    std::vector<uint8_t> data(s.bytes), fb(320 * 240 * 2);
    Sink sink;
    VELDRIX dec;
    ASSERT_EQ(dec.openRAM(data.data(), int(data.size()), onDraw), 1);
    dec.setUserPointer(&sink);
    dec.setFramebuffer(fb.data());
    EXPECT_EQ(dec.decode(0, 0, 0), 1);
    ASSERT_EQ(dec.nextFrame(), 1);
    EXPECT_EQ(dec.getWidth(), 160);
    int x, y, w, h;
    dec.getCropArea(&x, &y, &w, &h);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    EXPECT_EQ(dec.decode(0, 0, 0), 0);
    EXPECT_EQ(dec.getLastReason(), JPEG_REASON_FRAME_RESIZED);
    JPEGDECODEPARAMS sized;  // a framebuffer lent with its size is checked against it instead
    memset(&sized, 0, sizeof sized);
    sized.pFramebuffer = fb.data();
    sized.iFramebufferSize = int32_t(fb.size());
    JPEGDECODEPLAN plan;
    EXPECT_EQ(dec.getDecodePlan(&sized, &plan), 1);
    EXPECT_EQ(plan.iWidth, 160);
    EXPECT_EQ(dec.decodeEx(&sized), 1) << dec.getLastReasonText();
    EXPECT_EQ(dec.decode(0, 0, 0), 0) << "and the unsized one still waits";
    dec.setFramebuffer(fb.data());
    EXPECT_EQ(dec.decode(0, 0, 0), 1);
    ASSERT_EQ(dec.nextFrame(), 1);  // the same size again
    EXPECT_EQ(dec.decode(0, 0, 0), 1);
    ASSERT_EQ(dec.nextFrame(), 1);
    EXPECT_EQ(dec.getWidth(), 320);
    EXPECT_EQ(dec.decode(0, 0, 0), 0);
    EXPECT_EQ(dec.getLastReason(), JPEG_REASON_FRAME_RESIZED);
    dec.setCropArea(0, 0, 320, 240);
    EXPECT_EQ(dec.decode(0, 0, 0), 1);
    // in strips a crop set for one size is kept while the size stays, and
    // becomes the whole picture of a frame of another size
    ASSERT_EQ(dec.seekFrame(0), 1);
    dec.setFramebuffer(nullptr);
    dec.setCropArea(16, 16, 64, 64);
    ASSERT_EQ(dec.nextFrame(), 1);
    dec.getCropArea(&x, &y, &w, &h);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(dec.decode(0, 0, 0), 1);
}

TEST(Frames, NoSource) {
    VELDRIX dec;
    memset(static_cast<void *>(&dec), 0, sizeof dec);
    EXPECT_EQ(dec.nextFrame(), 0);
    EXPECT_EQ(dec.getLastReason(), JPEG_REASON_NO_SOURCE);
    STREAM(s, "clip420.mjpeg", "clip420.frames");
    std::vector<uint8_t> data(s.bytes);
    ASSERT_EQ(dec.openRAM(data.data(), int(data.size()), onDraw), 1);
    dec.close();
    EXPECT_EQ(dec.nextFrame(), 0);
    EXPECT_EQ(dec.getLastReason(), JPEG_REASON_NO_SOURCE);
    EXPECT_EQ(dec.seekFrame(0), 0);
    EXPECT_EQ(dec.getLastReason(), JPEG_REASON_NO_SOURCE);
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--streams") && i + 1 < argc) g_dir = argv[++i];
    if (g_dir.empty()) {
        fprintf(stderr, "usage: frames_tests --streams DIR\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
