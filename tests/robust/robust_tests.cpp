// Robustness of open and decode against damaged input.
//
// Sweeps: every prefix of small files and many prefixes of a large one; many
// single-byte corruptions (deterministic generator). Each input is opened and
// decoded in several pixel types, scales and output modes; every run must
// return 0 or 1 with an error code in 0..4, keep its strips inside the
// buffers, and never write outside them (see harness.h; the sanitizer build
// makes the last part strict).
//
// BadInput.*: one test per row of the README's "Bad input" table.
#include "harness.h"
#include "bench_photo.h"
#include "inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace robust;

namespace {



Config cfg(const char *name) { Config c; c.name = name; return c; }

// Output modes the sweeps cycle through.
std::vector<Config> sweepConfigs() {
    std::vector<Config> v;
    Config c;
    c = cfg("rgb565le full memory"); v.push_back(c);
    c = cfg("rgb565be 1/2 handle 1-byte reads"); c.source = 1; c.chunk = 1; c.pixelType = 1;
    c.options = JPEG_OPT_SCALE_HALF; v.push_back(c);
    c = cfg("rgb32 1/4 framebuffer"); c.pixelType = 2; c.options = JPEG_OPT_SCALE_QUARTER;
    c.framebuffer = true; v.push_back(c);
    c = cfg("gray8 1/8 handle 100-byte reads"); c.source = 1; c.chunk = 100; c.pixelType = 3;
    c.options = JPEG_OPT_SCALE_EIGHTH; v.push_back(c);
    c = cfg("gray4 full dither"); c.pixelType = 4; c.dither = true; v.push_back(c);
    c = cfg("gray1 1/2 dither double buffer"); c.pixelType = 6; c.dither = true;
    c.options = JPEG_OPT_SCALE_HALF | JPEG_OPT_DOUBLE_BUFFER; v.push_back(c);
    c = cfg("rgb565 double buffer 1 MCU per strip"); c.options = JPEG_OPT_DOUBLE_BUFFER; c.maxMCUs = 1;
    v.push_back(c);
    c = cfg("rgb565 crop framebuffer"); c.framebuffer = true; c.crop = true; c.cropX = 8;
    c.cropY = 8; c.cropW = 24; c.cropH = 16; v.push_back(c);
    c = cfg("gray2 1/4 luma-only crop dither"); c.pixelType = 5; c.dither = true; c.crop = true;
    c.cropX = 16; c.cropY = 0; c.cropW = 40; c.cropH = 200; c.options = JPEG_OPT_SCALE_QUARTER | JPEG_OPT_LUMA_ONLY;
    v.push_back(c);
    c = cfg("rgb888 1/2 rotated 90 crop"); c.pixelType = JPEG_PIXEL_RGB888; c.options = JPEG_OPT_SCALE_HALF;
    c.orientation = JPEG_ORIENT_ROTATE_90; c.crop = true; c.cropX = 10; c.cropY = 6; c.cropW = 30; c.cropH = 40;
    v.push_back(c);
    c = cfg("bgr565be 1/4 framebuffer transposed crop pitch"); c.pixelType = JPEG_PIXEL_BGR565_BE;
    c.options = JPEG_OPT_SCALE_QUARTER; c.framebuffer = true; c.orientation = JPEG_ORIENT_TRANSPOSE;
    c.crop = true; c.cropX = 20; c.cropY = 20; c.cropW = 100; c.cropH = 60; c.pitch = 301; v.push_back(c);
    c = cfg("rgb32 auto orient 180 double buffer 1/8"); c.pixelType = JPEG_PIXEL_RGB32;
    c.options = JPEG_OPT_AUTO_ORIENT | JPEG_OPT_DOUBLE_BUFFER | JPEG_OPT_SCALE_EIGHTH;
    c.orientation = JPEG_ORIENT_ROTATE_180; v.push_back(c);
    c = cfg("EXIF thumbnail rgb565 1/2 handle 333-byte reads"); c.source = 1; c.chunk = 333;
    c.options = JPEG_OPT_EXIF_THUMB | JPEG_OPT_SCALE_HALF; v.push_back(c);
    // Progressive files decoded in full: one pass, and bands of one MCU row.
    c = cfg("rgb565 workspace one pass"); c.workspace = kWorkspaceOnePass; v.push_back(c);
    c = cfg("rgb32 1/4 workspace bands handle 77-byte reads"); c.workspace = kWorkspaceBand; c.pixelType = 2;
    c.options = JPEG_OPT_SCALE_QUARTER; c.source = 1; c.chunk = 77; v.push_back(c);
    c = cfg("gray4 workspace bands dither crop"); c.workspace = kWorkspaceBand; c.pixelType = 4; c.dither = true;
    c.crop = true; c.cropX = 16; c.cropY = 16; c.cropW = 32; c.cropH = 300; v.push_back(c);
    c = cfg("rgb565 1/8 workspace framebuffer"); c.workspace = kWorkspaceOnePass; c.framebuffer = true;
    c.options = JPEG_OPT_SCALE_EIGHTH; v.push_back(c);
    return v;
}

// The promises every run keeps, whatever the input.
::testing::AssertionResult sane(const Outcome &o, size_t n) {
    bool ok = (o.openOk == 0 || o.openOk == 1) && o.fault.empty();
    if (o.openOk == 1) ok = ok && o.openErr == 0;
    if (o.openOk == 0) ok = ok && o.openErr >= 1 && o.openErr <= 4 && o.decodeOk == -1;
    if (n < 2) ok = ok && o.openOk == 0 && o.openErr == JPEG_ERR_NOT_JPEG;
    if (o.openOk == 1) {
        ok = ok && (o.decodeOk == 0 || o.decodeOk == 1);
        if (o.decodeOk == 1) ok = ok && o.decodeErr == 0;
        if (o.decodeOk == 0) ok = ok && o.decodeErr >= 1 && o.decodeErr <= 4;
    }
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(o);
}

// Runs `fn(i)` for i in [0, count), stopping a sweep after a few failures so
// that one fault does not flood the log.
template <typename Fn>
void sweep(size_t count, Fn fn) {
    int failures = 0;
    for (size_t i = 0; i < count && failures < 5; i++)
        if (!fn(i)) failures++;
}

struct Named { const char *name; std::vector<uint8_t> data; };

std::vector<Named> smallInputs() {
    return {{"s420_33x17_rst2", INPUT(s420_33x17_rst2)}, {"grey17x33_rst1", INPUT(grey17x33_rst1)},
            {"s422_17x33_rst3", INPUT(s422_17x33_rst3)}, {"s440_33x17", INPUT(s440_33x17)},
            {"prog420_64", INPUT(prog420_64)}, {"exif_thumb_ii", INPUT(exif_thumb_ii)}};
}

}  // namespace

TEST(Truncation, EveryPrefixOfSmallFiles) {
    const auto configs = sweepConfigs();
    for (auto &in : smallInputs()) {
        SCOPED_TRACE(in.name);
        sweep(in.data.size() + 1, [&](size_t len) {
            for (auto &c : configs) {
                Outcome o = run(in.data.data(), len, c);
                EXPECT_TRUE(sane(o, len)) << in.name << " cut at " << len << ", " << c.name;
                if (!sane(o, len)) return false;
            }
            return true;
        });
    }
}

TEST(Truncation, PrefixesOfLargeFiles) {
    auto configs = sweepConfigs();
    std::vector<Named> inputs = {{"s420_160_rst1row", INPUT(s420_160_rst1row)},
                                 {"s444_100x75_rst7", INPUT(s444_100x75_rst7)}};
    auto photo = benchPhoto("tulips.jpg");
    if (!photo.empty()) inputs.push_back({"photo640", photo});
    auto prog = benchPhoto("photo640_prog.jpg");
    if (!prog.empty()) inputs.push_back({"photo640_prog", prog});
    for (auto &in : inputs) {
        SCOPED_TRACE(in.name);
        const size_t n = in.data.size(), head = scanStart(in.data) + 64;
        // Every byte through the headers and the start of the scan, then a
        // stride that gives about 600 cuts; output modes cycle, and full-size
        // decodes of the whole picture only at every 8th cut.
        std::vector<size_t> cuts;
        for (size_t i = 0; i <= head && i <= n; i++) cuts.push_back(i);
        for (size_t i = head + 1; i <= n; i += (n - head) / 600 + 1) cuts.push_back(i);
        cuts.push_back(n - 1);
        sweep(cuts.size(), [&](size_t k) {
            const size_t len = cuts[k];
            const Config &c = configs[k % configs.size()];
            Config fast = c;
            if (n > 20000 && k % 8 != 0 && !(c.options & 0x0E)) fast.options |= JPEG_OPT_SCALE_EIGHTH;
            Outcome o = run(in.data.data(), len, fast);
            EXPECT_TRUE(sane(o, len)) << in.name << " cut at " << len << ", " << c.name;
            return (bool)sane(o, len);
        });
    }
}

TEST(Corruption, SingleBytes) {
    auto configs = sweepConfigs();
    std::vector<Named> inputs = smallInputs();
    inputs.push_back({"s444_100x75_rst7", INPUT(s444_100x75_rst7)});
    inputs.push_back({"s420_160_rst1row", INPUT(s420_160_rst1row)});
    auto photo = benchPhoto("tulips.jpg");
    if (!photo.empty()) inputs.push_back({"photo640", photo});
    auto prog = benchPhoto("photo640_prog.jpg");
    if (!prog.empty()) inputs.push_back({"photo640_prog", prog});
    Rng rng(0x5EED0001);
    for (auto &in : inputs) {
        SCOPED_TRACE(in.name);
        const size_t n = in.data.size(), head = scanStart(in.data);
        const size_t count = n > 20000 ? 1500 : 3000;
        sweep(count, [&](size_t k) {
            std::vector<uint8_t> d = in.data;
            // Half of the hits land in the headers, where each byte matters most.
            size_t pos = (k & 1) ? rng.below(head) : rng.below(n);
            uint8_t old = d[pos];
            switch (rng.below(4)) {
            case 0: d[pos] = (uint8_t)rng.next(); break;
            case 1: d[pos] ^= (uint8_t)(1u << rng.below(8)); break;
            case 2: d[pos] = 0xFF; break;
            default: d[pos] = 0x00; break;
            }
            Config c = configs[k % configs.size()];
            if (n > 20000 && k % 8 != 0 && !(c.options & 0x0E)) c.options |= JPEG_OPT_SCALE_EIGHTH;
            Outcome o = run(d, c);
            EXPECT_TRUE(sane(o, n)) << in.name << " byte " << pos << " " << (int)old << " -> "
                                    << (int)d[pos] << ", " << c.name;
            return (bool)sane(o, n);
        });
    }
}

// The picture decoded through the handle-form open, whose read callback
// delivers at most `chunk` bytes per call, against the memory source.
void expectSameAsMemory(std::initializer_list<int> chunks) {
    std::vector<Named> inputs = {{"s444_100x75_rst7", INPUT(s444_100x75_rst7)},
                                 {"s420_160_rst1row", INPUT(s420_160_rst1row)},
                                 {"prog420_64", INPUT(prog420_64)},
                                 {"exif_thumb_ii", INPUT(exif_thumb_ii)}};
    auto photo = benchPhoto("tulips.jpg");
    if (!photo.empty()) inputs.push_back({"photo640", photo});
    for (auto &in : inputs) {
        for (int opts : {0, JPEG_OPT_SCALE_QUARTER}) {
            Config mem = cfg("memory");
            mem.options = opts;
            Outcome ref = run(in.data, mem);
            ASSERT_EQ(ref.decodeOk, 1) << in.name;
            for (int chunk : chunks) {
                Config c = mem;
                c.source = 1;
                c.chunk = chunk;
                Outcome o = run(in.data, c);
                EXPECT_EQ(o.decodeOk, 1) << in.name << " reads of " << chunk << ": " << describe(o);
                EXPECT_EQ(o.hash, ref.hash) << in.name << " reads of " << chunk << " bytes, options " << opts;
            }
        }
    }
}

TEST(ShortReads, SameOutputAsMemory) {
    // A caller's read callback may deliver fewer bytes than asked for, down
    // to one; the picture must not change with the size of the reads.
    expectSameAsMemory({1, 7, 64, 333, 700, 1500});
}

// A progressive file cut short or damaged inside a later scan: the whole
// picture is still drawn from what arrived, the decode reports the failure,
// and band passes draw the same bytes as one pass.
TEST(Workspace, DamagedScansDrawEverythingAndFail) {
    auto prog = benchPhoto("photo640_prog.jpg");
    if (prog.empty()) GTEST_SKIP() << "photo640_prog.jpg not found";
    std::vector<uint8_t> cut(prog.begin(), prog.begin() + (long)(prog.size() * 6 / 10));
    std::vector<uint8_t> damaged = prog;
    for (size_t i = damaged.size() * 7 / 10, e = i + 40; i < e; i++) damaged[i] = (uint8_t)(i * 37);
    for (auto *d : {&cut, &damaged}) {
        Config one = cfg("one pass");
        one.workspace = kWorkspaceOnePass;
        Config band = cfg("bands");
        band.workspace = kWorkspaceBand;
        Outcome a = run(*d, one), b = run(*d, band);
        for (const Outcome *o : {&a, &b}) {
            EXPECT_EQ(o->decodeOk, 0) << describe(*o);
            EXPECT_EQ(o->decodeErr, JPEG_ERR_DECODE_FAILED) << describe(*o);
            EXPECT_EQ(o->pixels, 640L * 480) << describe(*o);
        }
        EXPECT_EQ(a.hash, b.hash) << (d == &cut ? "cut" : "damaged");
    }
}

// A later scan's Huffman table with more codes than its lengths allow is
// damaged, as the open finds such a table: error 2, "Huffman table
// damaged", after the picture is drawn from the other scans; a decode the
// draw callback stops reports it too (the walk has read every scan).
TEST(Workspace, LaterScanHuffmanTableDamaged) {
    auto d = INPUT(prog420_64);
    size_t at = 0;  // the DHT before the first AC scan
    for (size_t i = scanStart(d); i + 21 < d.size() && !at; i++)
        if (d[i] == 0xFF && d[i + 1] == 0xC4) at = i;
    ASSERT_NE(at, 0u);
    uint8_t *counts = &d[at + 5];
    int take = 3 - counts[0];  // three codes of 1 bit, the sum of the counts kept
    counts[0] = 3;
    for (int k = 15; k > 0 && take > 0; k--) {
        const int t = std::min<int>(take, counts[k]);
        counts[k] = (uint8_t)(counts[k] - t);
        take -= t;
    }
    ASSERT_EQ(take, 0);
    struct Row { const char *name; int workspace, stopAfter; } rows[] = {
        {"one pass", kWorkspaceOnePass, 0}, {"bands", kWorkspaceBand, 0},
        {"one pass, stopped", kWorkspaceOnePass, 2}, {"bands, stopped", kWorkspaceBand, 2}};
    for (auto &r : rows) {
        Config c = cfg(r.name);
        c.workspace = r.workspace;
        c.stopAfter = r.stopAfter;
        Outcome o = run(d, c);
        EXPECT_EQ(o.openOk, 1) << r.name;
        EXPECT_EQ(o.decodeOk, 0) << r.name << ": " << describe(o);
        EXPECT_EQ(o.decodeErr, JPEG_ERR_DECODE_FAILED) << r.name;
        EXPECT_EQ(o.decodeReason, JPEG_REASON_DHT_DAMAGED) << r.name;
        if (r.stopAfter) {
            EXPECT_EQ(o.draws, r.stopAfter) << r.name;
        }
        else EXPECT_EQ(o.pixels, 64L * 48) << r.name;  // 64 x 48
    }
}

// A later DHT that is empty or names a class or table that does not exist
// is "Huffman table damaged" to the workspace walk, as the open calls the
// same segment before the first scan: both error 2, one reason.
TEST(Workspace, LaterHuffmanSegmentDamagedAsTheOpenSaysIt) {
    const auto base = INPUT(prog420_64);
    size_t at = 0;  // the DHT before the first AC scan
    for (size_t i = scanStart(base); i + 21 < base.size() && !at; i++)
        if (base[i] == 0xFF && base[i + 1] == 0xC4) at = i;
    ASSERT_NE(at, 0u);
    const size_t len = 2 + (size_t(base[at + 2]) << 8 | base[at + 3]);
    struct Row { const char *name; size_t offset; uint8_t value; } rows[] = {
        {"class 2", 4, 0x21}, {"table 4", 4, 0x14}, {"class 1, table 8", 4, 0x18}};
    for (int empty = 0; empty < 2; empty++)
        for (auto &r : rows) {
            if (empty && r.value != 0x21) continue;
            const std::string name = empty ? "counts all 0" : r.name;
            auto later = base;
            if (empty) memset(&later[at + 5], 0, 16);
            else later[at + r.offset] = r.value;
            // the same segment before the first scan, for the open
            auto first = base;
            const size_t sos = find(segments(first), 0xDA)->pos;
            first.insert(first.begin() + long(sos), later.begin() + long(at), later.begin() + long(at + len));
            Outcome o = run(first, cfg("open"));
            EXPECT_EQ(o.openOk, 0) << name;
            EXPECT_EQ(o.openErr, JPEG_ERR_DECODE_FAILED) << name;
            EXPECT_EQ(o.openReason, JPEG_REASON_DHT_DAMAGED) << name;
            for (int ws : {kWorkspaceOnePass, kWorkspaceBand}) {
                Config c = cfg(name.c_str());
                c.workspace = ws;
                Outcome w = run(later, c);
                EXPECT_EQ(w.openOk, 1) << name;
                EXPECT_EQ(w.decodeOk, 0) << name << ": " << describe(w);
                EXPECT_EQ(w.decodeErr, JPEG_ERR_DECODE_FAILED) << name;
                EXPECT_EQ(w.decodeReason, JPEG_REASON_DHT_DAMAGED)
                    << name << ", workspace " << ws << ": " << JPEG_getReasonText(w.decodeReason);
            }
        }
}
