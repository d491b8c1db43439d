// Every row of the reasons table (JPEG_REASON_TABLE) reached by a fixture:
// each makes the open or the decode fail with that reason, and with the one
// error code the table gives it. A row added to the table without a fixture
// here, or in the short list of rows reached only by another build or
// interface, fails the test.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "VELDRIX.h"
#include "cross/images.h"
#include "jpeg_builder.h"
#include "robust/hostile_inputs.h"

namespace {

using Bytes = std::vector<uint8_t>;

int drawNothing(JPEGDRAW *) { return 1; }

struct Got {
    int rc, err, reason;
};
Got got(VELDRIX &v, int rc) { return {rc, v.getLastError(), v.getLastReason()}; }

Bytes image(const uint8_t *d, size_t n) { return Bytes(d, d + n); }
#define CROSS(name) image(img_##name, sizeof img_##name)

Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A stream of SOI, the standard tables (unless given its own), the segments, and
// a little scan data.
Bytes stream(std::initializer_list<std::pair<int, Bytes>> segs, bool tables = true) {
    auto tabs = jb::standardTables();
    Bytes o{0xFF, 0xD8};
    jb::segment(o, 0xFFDB, jb::dqt(0, 8));
    jb::segment(o, 0xFFDB, jb::dqt(1, 8));
    if (tables)
        for (int t : {0, 1, 4, 5}) jb::segment(o, 0xFFC4, jb::dht(t < 4 ? t : 0x10 | (t - 4), tabs[t]));
    for (auto &s : segs) jb::segment(o, s.first, s.second);
    o.insert(o.end(), 600, 0x00);
    o.insert(o.end(), {0xFF, 0xD9});
    return o;
}
// A frame header with every component's sampling given.
Bytes frame(int w, int h, std::initializer_list<int> sampling) {
    Bytes b{8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), uint8_t(sampling.size())};
    int id = 1;
    for (int s : sampling) b.insert(b.end(), {uint8_t(id), uint8_t(s), uint8_t(id == 1 ? 0 : 1)}), id++;
    return b;
}

Got openBytes(VELDRIX &v, const Bytes &d) { return got(v, v.openRAM(d.data(), (int)d.size(), drawNothing)); }

Got decodeWith(const Bytes &d, const std::function<int(VELDRIX &, JPEGDECODEPARAMS &)> &how) {
    static VELDRIX v;
    v.openRAM(d.data(), (int)d.size(), drawNothing);
    JPEGDECODEPARAMS p;
    memset(&p, 0, sizeof p);
    const int rc = how(v, p);
    Got g = got(v, rc);
    v.close();
    return g;
}
Got decodeParams(const Bytes &d, const std::function<void(VELDRIX &, JPEGDECODEPARAMS &)> &set) {
    return decodeWith(d, [&](VELDRIX &v, JPEGDECODEPARAMS &p) {
        set(v, p);
        return v.decodeEx(&p);
    });
}

// Sources through callbacks that misbehave on purpose.
struct Source {
    Bytes data;
    bool failRead = false, badSeek = false;
};
int32_t srcRead(JPEGFILE *f, uint8_t *buf, int32_t n) {
    Source &s = *(Source *)f->fHandle;
    if (s.failRead && f->iPos > 0) return -1;
    int32_t k = (int32_t)s.data.size() - f->iPos;
    if (k > n) k = n;
    if (k <= 0) return 0;
    memcpy(buf, s.data.data() + f->iPos, (size_t)k);
    f->iPos += k;
    return k;
}
int32_t srcSeek(JPEGFILE *f, int32_t pos) {
    Source &s = *(Source *)f->fHandle;
    if (s.badSeek) return f->iPos;  // stays where it is
    f->iPos = pos;
    return pos;
}

size_t segmentAt(const Bytes &d, int marker, int nth = 0) {
    for (size_t i = 2; i + 3 < d.size(); i++)
        if (d[i] == 0xFF && d[i + 1] == marker && nth-- == 0) return i;
    return 0;
}

// A photo whose MCUs are 8 x 8 and whose thumbnail's are 16 x 16, made by
// tests/robust/make_thumbnails.sh (exiftool); empty when it was not made.
Bytes greyPhotoWithThumb() { return readFile(std::string(VELDRIX_THUMBNAILS) + "/grey_photo_mm.jpg"); }

}  // namespace

TEST(Reasons, EveryRowIsReachedByAFixture) {
    auto tabs = jb::standardTables();
    const Bytes c420 = CROSS(c420), prog = CROSS(prog420), exif = CROSS(exifle);
    std::map<int, std::function<Got()>> fixtures;
    // the caller's request
    fixtures[JPEG_REASON_NONE] = [&] { return decodeParams(c420, [](VELDRIX &, JPEGDECODEPARAMS &) {}); };
    fixtures[JPEG_REASON_NO_SOURCE] = [&] {
        static VELDRIX v;
        v.openRAM(c420.data(), (int)c420.size(), drawNothing);
        v.close();
        return got(v, v.decode(0, 0, 0));
    };
    fixtures[JPEG_REASON_OPEN_FAILED] = [] {
        static VELDRIX v;
        return got(v, v.open("/no/such/file.jpg", drawNothing));
    };
    fixtures[JPEG_REASON_NO_OUTPUT] = [&] {
        static VELDRIX v;
        v.openRAM(c420.data(), (int)c420.size(), nullptr);
        return got(v, v.decode(0, 0, 0));
    };
    fixtures[JPEG_REASON_NO_PARAMS] = [&] { return decodeWith(c420, [](VELDRIX &v, JPEGDECODEPARAMS &) { return v.decodeEx(nullptr); }); };
    fixtures[JPEG_REASON_PIXEL_TYPE] = [&] {
        return decodeWith(c420, [](VELDRIX &v, JPEGDECODEPARAMS &) { v.setPixelType(99); return 0; });
    };
    fixtures[JPEG_REASON_ORIENTATION] = [&] { return decodeParams(c420, [](VELDRIX &, JPEGDECODEPARAMS &p) { p.iOrientation = 9; }); };
    fixtures[JPEG_REASON_POSITION] = [&] { return decodeParams(c420, [](VELDRIX &, JPEGDECODEPARAMS &p) { p.x = INT_MAX - 8; }); };
    static uint8_t fb[64 * 64 * 4 * 4], dither[64 * 64];
    fixtures[JPEG_REASON_PITCH] = [&] {
        return decodeParams(c420, [](VELDRIX &, JPEGDECODEPARAMS &p) { p.pFramebuffer = fb, p.iPitch = -1; });
    };
    fixtures[JPEG_REASON_TURNED_DITHER] = [&] {
        return decodeParams(c420, [](VELDRIX &v, JPEGDECODEPARAMS &p) {
            v.setPixelType(JPEG_PIXEL_GRAY1_DITHER), p.pDither = dither, p.iOrientation = JPEG_ORIENT_ROTATE_180;
        });
    };
    fixtures[JPEG_REASON_DOUBLE_BUFFER_DITHER] = [&] {
        return decodeParams(c420, [](VELDRIX &v, JPEGDECODEPARAMS &p) {
            v.setPixelType(JPEG_PIXEL_GRAY4_DITHER), p.pDither = dither, p.iOptions = JPEG_OPT_DOUBLE_BUFFER;
        });
    };
    fixtures[JPEG_REASON_DITHER_BUFFER] = [&] {
        return decodeParams(c420, [](VELDRIX &v, JPEGDECODEPARAMS &) { v.setPixelType(JPEG_PIXEL_GRAY1_DITHER); });
    };
    fixtures[JPEG_REASON_DITHER_WIDE] = [] {
        jb::ImageSpec s;  // an MCU row of 4200 pixels: more than the error row the record keeps
        s.width = 4200, s.height = 8, s.nf = 1;
        static Bytes wide;
        wide = jb::makeImage(s);
        return decodeParams(wide, [](VELDRIX &v, JPEGDECODEPARAMS &p) {
            v.setPixelType(JPEG_PIXEL_GRAY2_DITHER), p.pDither = dither;
        });
    };
    fixtures[JPEG_REASON_DITHER_SMALL] = [&] {
        return decodeParams(c420, [](VELDRIX &v, JPEGDECODEPARAMS &p) {
            v.setPixelType(JPEG_PIXEL_GRAY1_DITHER), p.pDither = dither, p.iDitherSize = 1;
        });
    };
    fixtures[JPEG_REASON_FRAMEBUFFER_SMALL] = [&] {
        return decodeParams(c420, [](VELDRIX &, JPEGDECODEPARAMS &p) { p.pFramebuffer = fb, p.iFramebufferSize = 1; });
    };
    fixtures[JPEG_REASON_WORKSPACE_SMALL] = [&] {
        return decodeParams(prog, [](VELDRIX &, JPEGDECODEPARAMS &p) { p.pWorkspace = fb, p.iWorkspaceSize = 16; });
    };
    fixtures[JPEG_REASON_TOO_MANY_SCANS] = [] {  // 33 scans, through the least workspace: band passes
        static uint8_t ws[16384];
        return decodeParams(hostile::repeatedScans(33), [](VELDRIX &v, JPEGDECODEPARAMS &p) {
            int32_t least = 0;
            v.getWorkspaceSize(0, &least);
            p.pWorkspace = ws, p.iWorkspaceSize = least;
        });
    };
    fixtures[JPEG_REASON_NO_THUMB] = [&] {
        return decodeParams(c420, [](VELDRIX &, JPEGDECODEPARAMS &p) { p.iOptions = JPEG_OPT_EXIF_THUMB; });
    };
    const Bytes grey = greyPhotoWithThumb();
    if (!grey.empty())
        fixtures[JPEG_REASON_THUMB_CROP] = [&] {
            return decodeParams(grey, [](VELDRIX &v, JPEGDECODEPARAMS &p) {
                v.setCropArea(8, 8, 16, 16);  // on 8 x 8 MCUs: the thumbnail's 16 x 16 would widen it
                p.pFramebuffer = fb, p.iOptions = JPEG_OPT_EXIF_THUMB;
            });
        };
    fixtures[JPEG_REASON_MCU_TOO_LARGE] = [] {
        jb::ImageSpec s;  // 32 x 16 MCUs: at 4 bytes a pixel, turned, they fill a half of the pixel buffer twice
        s.width = 64, s.height = 32, s.sampling = 0x42;
        static Bytes big;
        big = jb::makeImage(s);
        return decodeParams(big, [](VELDRIX &v, JPEGDECODEPARAMS &p) {
            v.setPixelType(JPEG_PIXEL_RGB32), p.iOrientation = JPEG_ORIENT_ROTATE_90;
            p.iOptions = JPEG_OPT_DOUBLE_BUFFER;
        });
    };
    fixtures[JPEG_REASON_EMPTY_CROP] = [&] {
        return decodeParams(c420, [](VELDRIX &v, JPEGDECODEPARAMS &) { v.setCropArea(0, 0, 0, 0); });
    };
    // the source and its data
    fixtures[JPEG_REASON_READ_FAILED] = [&] {
        static Source s;
        s.data = c420, s.failRead = true;
        static VELDRIX v;
        return got(v, v.open(&s, (int)s.data.size(), nullptr, srcRead, srcSeek, drawNothing));
    };
    fixtures[JPEG_REASON_SEEK_FAILED] = [&] {
        static Source s;
        s.data = c420;
        static VELDRIX v;
        v.open(&s, (int)s.data.size(), nullptr, srcRead, srcSeek, drawNothing);
        v.decode(0, 0, 0);
        s.badSeek = true;  // a second decode seeks back to the start
        return got(v, v.decode(0, 0, 0));
    };
    fixtures[JPEG_REASON_TRUNCATED] = [&] {
        static Bytes cut;
        cut.assign(c420.begin(), c420.begin() + (long)c420.size() * 3 / 4);
        return decodeParams(cut, [](VELDRIX &, JPEGDECODEPARAMS &) {});
    };
    fixtures[JPEG_REASON_DATA_DAMAGED] = [&] {
        static Bytes bad;
        bad = c420;  // complete, with its EOI, but no valid code after the scan header
        const size_t sos = segmentAt(bad, 0xDA);
        for (size_t i = sos + 20; i + 3 < bad.size(); i += 2) bad[i] = 0xFF, bad[i + 1] = 0x00;  // all ones: no code
        return decodeParams(bad, [](VELDRIX &, JPEGDECODEPARAMS &) {});
    };
    fixtures[JPEG_REASON_MARKER_DAMAGED] = [&] {
        static Bytes bad;
        bad = prog;  // a later scan header too short: read only by the workspace walk
        const size_t sos = segmentAt(bad, 0xDA, 1);
        bad[sos + 2] = 0, bad[sos + 3] = 4;
        static uint8_t ws[1 << 20];
        return decodeParams(bad, [](VELDRIX &, JPEGDECODEPARAMS &p) { p.pWorkspace = ws, p.iWorkspaceSize = sizeof ws; });
    };
    Bytes shortSof = jb::sof(64, 64, 3, 0x22);
    shortSof.resize(10);
    fixtures[JPEG_REASON_FRAME_DAMAGED] = [=] {
        static VELDRIX v;
        return openBytes(v, stream({{0xFFC0, shortSof}}));
    };
    fixtures[JPEG_REASON_DQT_DAMAGED] = [] {
        static VELDRIX v;
        Bytes dqt = jb::dqt(0, 8);
        dqt[0] = 0x04;  // bit 2 of the precision and table byte
        return openBytes(v, stream({{0xFFDB, dqt}, {0xFFC0, jb::sof(64, 64, 3, 0x22)}, {0xFFDA, jb::sos(3)}}));
    };
    fixtures[JPEG_REASON_DHT_DAMAGED] = [] {
        static VELDRIX v;
        jb::HuffSpec h;  // three codes of 1 bit: more than the length allows
        memset(h.counts, 0, sizeof h.counts);
        h.counts[0] = 3;
        h.symbols = {0, 1, 2};
        return openBytes(v, stream({{0xFFC4, jb::dht(0x00, h)}, {0xFFC0, jb::sof(64, 64, 1, 0x11)}, {0xFFDA, jb::sos(1)}}));
    };
    fixtures[JPEG_REASON_SCAN_HEADER] = [] {
        static VELDRIX v;
        return openBytes(v, stream({{0xFFC0, jb::sof(64, 64, 3, 0x22)}, {0xFFDA, Bytes{0, 0, 63, 0}}}));
    };
    fixtures[JPEG_REASON_MISSING_TABLE] = [&] {
        static VELDRIX v;  // only DC table 0 defined, the scan asks for the others
        Bytes o{0xFF, 0xD8};
        jb::segment(o, 0xFFDB, jb::dqt(0, 8));
        jb::segment(o, 0xFFC0, jb::sof(64, 64, 3, 0x22));
        jb::segment(o, 0xFFC4, jb::dht(0x00, tabs[0]));
        jb::segment(o, 0xFFDA, jb::sos(3));
        o.insert(o.end(), 600, 0);
        return openBytes(v, o);
    };
    fixtures[JPEG_REASON_NO_SCAN] = [] {
        static VELDRIX v;
        Bytes o{0xFF, 0xD8};
        jb::segment(o, 0xFFFE, Bytes(300, 0));
        jb::segment(o, 0xFFC0, jb::sof(64, 64, 3, 0x22));
        return openBytes(v, o);
    };
    fixtures[JPEG_REASON_THUMB_FRAME] = [&] {
        static Bytes changed;
        changed = exif;
        static VELDRIX v;
        v.openRAM(changed.data(), (int)changed.size(), drawNothing);
        const size_t sof = segmentAt(changed, 0xC0, 0);  // the thumbnail's frame comes first in the file
        changed[sof + 8]++;  // its width changes after the open
        return got(v, v.decode(0, 0, JPEG_OPT_EXIF_THUMB));
    };
    fixtures[JPEG_REASON_FRAME_CHANGED] = [&] {
        static Bytes changed;
        changed = c420;
        static VELDRIX v;
        v.openRAM(changed.data(), (int)changed.size(), drawNothing);
        v.decode(0, 0, 0);
        changed[segmentAt(changed, 0xC0) + 8] += 16;  // the width, before the second decode
        return got(v, v.decode(0, 0, 0));
    };
    fixtures[JPEG_REASON_IMAGE_CUT] = [&] {
        static VELDRIX v;  // a DQT body holding another image's start
        Bytes dqt = jb::dqt(0, 8);
        dqt[10] = 0xFF, dqt[11] = 0xD8, dqt[12] = 0xFF;
        return openBytes(v, stream({{0xFFDB, dqt}, {0xFFC0, jb::sof(64, 64, 3, 0x22)}, {0xFFDA, jb::sos(3)}}));
    };
    fixtures[JPEG_REASON_QUANT_UNDEFINED] = [] {
        static VELDRIX v;  // the first component names quantisation table 2, never defined
        Bytes f = frame(64, 64, {0x22, 0x11, 0x11});
        f[8] = 2;
        return openBytes(v, stream({{0xFFC0, f}, {0xFFDA, jb::sos(3)}}));
    };
    // the file's kind
    const std::pair<int, std::pair<int, Bytes>> kinds[] = {
        {JPEG_REASON_JPEG_LS, {0xFFF7, jb::sof(64, 64, 3, 0x11)}},
        {JPEG_REASON_HIERARCHICAL, {0xFFC5, jb::sof(64, 64, 3, 0x22)}},
        {JPEG_REASON_HIERARCHICAL, {0xFFCE, jb::sof(64, 64, 3, 0x22)}},  // arithmetic-coded, hierarchical
        {JPEG_REASON_LOSSLESS, {0xFFC3, jb::sof(64, 64, 3, 0x22)}},
        {JPEG_REASON_PRECISION, {0xFFC1, jb::sof(64, 64, 3, 0x22, 12)}},
        {JPEG_REASON_PRECISION_OTHER, {0xFFC0, jb::sof(64, 64, 1, 0x11, 16)}},
        {JPEG_REASON_COMPONENTS, {0xFFC0, frame(64, 64, {0x11, 0x11, 0x11, 0x11, 0x11})}},
        {JPEG_REASON_COMPONENTS_2, {0xFFC0, frame(64, 64, {0x11, 0x11})}},
        {JPEG_REASON_SAMPLING, {0xFFC0, frame(64, 64, {0x51, 0x11, 0x11})}},  // a factor above 4
        {JPEG_REASON_SAMPLING_ZERO, {0xFFC0, frame(64, 64, {0x20, 0x11, 0x11})}},
        {JPEG_REASON_DNL_HEIGHT, {0xFFC0, jb::sof(64, 0, 3, 0x22)}},
    };
    for (const auto &k : kinds) {
        const int marker = k.second.first;
        const Bytes body = k.second.second;
        fixtures[k.first] = [=] {
            static VELDRIX v;
            return openBytes(v, stream({{marker, body}, {0xFFDA, jb::sos(body[5])}}));
        };
    }
    fixtures[JPEG_REASON_TABLE_IN_BASELINE] = [&] {
        static VELDRIX v;
        Bytes sos = jb::sos(3);
        sos[2] = 0x20;  // first component: DC table 2
        return openBytes(v, stream({{0xFFC4, jb::dht(0x02, tabs[0])}, {0xFFC0, jb::sof(64, 64, 3, 0x22)}, {0xFFDA, sos}}));
    };
    fixtures[JPEG_REASON_TABLE_2_3] = [&] {
        static VELDRIX v;
        Bytes sos = jb::sos(3);
        sos[4] = 0x13;  // second component: AC table 3, in an extended frame
        return openBytes(v, stream({{0xFFC4, jb::dht(0x13, tabs[4])}, {0xFFC1, jb::sof(64, 64, 3, 0x22)}, {0xFFDA, sos}}));
    };
    fixtures[JPEG_REASON_HUFFMAN_SHAPE] = [] {
        static VELDRIX v;
        jb::HuffSpec h;  // one DC code of 13 bits beside the short ones
        memset(h.counts, 0, sizeof h.counts);
        h.counts[1] = 2, h.counts[12] = 1;
        h.symbols = {0, 1, 2};
        return openBytes(v, stream({{0xFFC4, jb::dht(0x00, h)}, {0xFFC0, jb::sof(64, 64, 1, 0x11)}, {0xFFDA, jb::sos(1)}}));
    };
    fixtures[JPEG_REASON_SEPARATE_SCANS] = [] {
        static VELDRIX v;  // a sequential frame of three components whose first scan carries one
        return openBytes(v, stream({{0xFFC0, jb::sof(64, 64, 3, 0x11)}, {0xFFDA, jb::sos(1)}}));
    };
    fixtures[JPEG_REASON_PROGRESSIVE_SCAN] = [] {
        static Bytes d;
        d = hostile::progressiveFirstScan(1, 5, 0);
        return decodeParams(d, [](VELDRIX &, JPEGDECODEPARAMS &) {});
    };
    // not a JPEG stream
    fixtures[JPEG_REASON_NO_SOI] = [] {
        static VELDRIX v;
        return openBytes(v, Bytes{0xFF, 0xD9, 0x00, 0x00});
    };
    fixtures[JPEG_REASON_NO_FRAME] = [] {
        static VELDRIX v;
        return openBytes(v, Bytes{0xFF, 0xD8, 0xFF, 0xD9});
    };
    // Rows reached only through another build or interface, and where.
    const std::map<int, const char *> elsewhere = {
        {JPEG_REASON_LEFT_OUT, "builds with a feature left out: scripts/config_test.sh"},
        {JPEG_REASON_FRAME_RESIZED, "motion JPEG frames into a framebuffer: the frames tests"},
        {JPEG_REASON_NO_MORE_FRAMES, "motion JPEG streams: the frames tests"},
    };
    if (grey.empty()) GTEST_LOG_(INFO) << "no exiftool photos: JPEG_REASON_THUMB_CROP not reached here";

    for (int r = 0; r < JPEG_REASON_COUNT; r++) {
        SCOPED_TRACE(std::string("reason ") + std::to_string(r) + ": " + JPEG_getReasonText(r));
        if (elsewhere.count(r)) continue;
        if (r == JPEG_REASON_THUMB_CROP && grey.empty()) continue;
        if (!fixtures.count(r)) {
            ADD_FAILURE() << "no fixture for this row of JPEG_REASON_TABLE";
            continue;
        }
        const Got g = fixtures[r]();
        EXPECT_EQ(g.reason, r) << "got \"" << JPEG_getReasonText(g.reason) << "\"";
        EXPECT_EQ(g.err, JPEG_getReasonError(r));
        EXPECT_EQ(g.rc, r == JPEG_REASON_NONE ? 1 : 0);
    }
}
