// The decoder's internal routines against their worked examples. This file
// includes the library source, so its static routines are reachable; it is
// built twice, with and without the vector paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

// Band passes' work, as the decode saw it (VELDRIX_WORK_PROBE).
struct WorkSeen {
    int passes;
    unsigned blocks;
};
static WorkSeen g_workSeen;
#define VELDRIX_WORK_PROBE(st) (g_workSeen.passes = (st).nPasses, g_workSeen.blocks = (st).uBlocks)

#include "../src/VELDRIX.cpp"
#include "jpeg_builder.h"
#include "support/strips.h"

namespace {

// Hands out one static record, zeroed on each call, so every pointer from an earlier call names
// the same record and sees it wiped. A test that compares two runs must save its numbers before
// asking again. The pixel and MCU pointers aim inside the record and are set after the memset,
// which would otherwise clear them.
JPEGIMAGE *freshImage() {
    static JPEGIMAGE img;
    memset(&img, 0, sizeof img);
    img.usPixels = (uint16_t *)alignedPixels(&img);
    img.sMCUs = alignedMCUs(&img);
    return &img;
}

// ---- JPEGFilter ----------------------------------------------------------

std::vector<uint8_t> filterChunks(const std::vector<std::vector<uint8_t>> &chunks, uint8_t &ff) {
    // Runs the filter in place, with source and destination the same, and joins what each chunk
    // leaves. The pending flag ff belongs to the caller and is carried from chunk to chunk, so a
    // 0xFF at the end of one chunk is settled by the first byte of the next.
    std::vector<uint8_t> out;
    // Each chunk is taken by value because the filter overwrites its input; a reference would not
    // compile against the const list, and the cases stay intact for the comparison.
    for (auto c : chunks) {
        int n = JPEGFilter(c.data(), c.data(), int(c.size()), &ff);
        out.insert(out.end(), c.begin(), c.begin() + n);
    }
    return out;
}

// A 0xFF uses up the byte after it: with 0x00 it yields one 0xFF, with anything else both vanish.
// That is why FF FF D9 gives D9: the first two form a pair and D9 is then plain data. A 0xFF that
// ends the input is held back, not written, and reported through the flag as 1.
TEST(Filter, StuffingAndMarkers) {
    struct Case {
        std::vector<std::vector<uint8_t>> chunks;
        std::vector<uint8_t> expected;
        uint8_t ffAfter;
    } cases[] = {
        {{{0x12, 0xFF, 0x00, 0x34}}, {0x12, 0xFF, 0x34}, 0},
        {{{0x12, 0xFF, 0xD3, 0x34}}, {0x12, 0x34}, 0},
        {{{0x56, 0xFF}}, {0x56}, 1},
        {{{0x56, 0xFF}, {0x00, 0x78}}, {0x56, 0xFF, 0x78}, 0},
        {{{0x56, 0xFF}, {0xD9}}, {0x56}, 0},
        {{{0xFF, 0xFF, 0xD9}}, {0xD9}, 0},
        {{{0x56, 0xFF}, {}}, {0x56}, 1},  // an empty chunk keeps the pending 0xFF
    };
    for (auto &c : cases) {
        uint8_t ff = 0;
        EXPECT_EQ(filterChunks(c.chunks, ff), c.expected);
        EXPECT_EQ(ff, c.ffAfter);
    }
}

// The window's form: the image's data ends at its EOI or at another
// image's SOI (FF_ENDED, FF_CUT for the SOI), and the first marker other
// than a restart is noted at its chunk offset (-1: the 0xFF ended the chunk
// before), fill bytes passed over to the marker they lead to.
TEST(Filter, WindowStopsAtTheEndOfTheImage) {
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> chunks;
        std::vector<uint8_t> expected;
        uint8_t ffAfter;
        int markChunk, markAt;  // where the first marker was noted (-1: none)
    } cases[] = {
        {"restart markers pass", {{0x12, 0xFF, 0xD3, 0x34, 0xFF, 0x00}}, {0x12, 0x34, 0xFF}, 0, -1, 0},
        {"EOI ends the data", {{0x12, 0xFF, 0xD9, 0x34}, {0x56}}, {0x12}, FF_ENDED, 0, 1},
        {"an SOI cuts it", {{0x12, 0x13, 0xFF, 0xD8, 0xFF, 0xE0}}, {0x12, 0x13}, FF_ENDED | FF_CUT, 0, 2},
        {"fill bytes before EOI", {{0x12, 0xFF, 0xFF, 0xFF, 0xD9}}, {0x12}, FF_ENDED, 0, 3},
        {"EOI split across chunks", {{0x12, 0xFF}, {0xD9, 0x77}}, {0x12}, FF_ENDED, 1, -1},
        {"fill split across chunks", {{0x12, 0xFF}, {0xFF, 0xD9}}, {0x12}, FF_ENDED, 1, 0},
        {"another marker passes, noted", {{0x12, 0xFF, 0xC4, 0x34}, {0xFF, 0xD9}}, {0x12, 0x34}, FF_ENDED, 0, 1},
    };
    for (auto &c : cases) {
        uint8_t ff = 0;
        std::vector<uint8_t> out;
        int markChunk = -1, markAt = 0;
        for (size_t k = 0; k < c.chunks.size(); k++) {
            std::vector<uint8_t> chunk = c.chunks[k];
            int at = NO_MARK;
            const int n = JPEGFilter(chunk.data(), chunk.data(), int(chunk.size()), &ff, &at);
            out.insert(out.end(), chunk.begin(), chunk.begin() + n);
            if (at != NO_MARK && markChunk < 0) markChunk = int(k), markAt = at;
        }
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(ff, c.ffAfter) << c.name;
        EXPECT_EQ(markChunk, c.markChunk) << c.name;
        if (c.markChunk >= 0) {
            EXPECT_EQ(markAt, c.markAt) << c.name;
        }
    }
}

// Byte-by-byte reference of the cleaning rules.
std::vector<uint8_t> referenceFilter(const std::vector<uint8_t> &in) {
    // Looks at one byte and its follower, so it needs the whole input at once and has no pending
    // state. A 0xFF in last place has no follower and is dropped silently, where JPEGFilter would
    // also raise its flag.
    std::vector<uint8_t> out;
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != 0xFF) out.push_back(in[i]);
        else if (i + 1 < in.size()) {
            if (in[i + 1] == 0) out.push_back(0xFF);
            i++;
        }
    }
    return out;
}

TEST(Filter, SixteenBytePathAgreesWithTheRules) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 2000; trial++) {
        size_t n = rng() % 300;
        std::vector<uint8_t> data(n);
        // Density sets how often 0xFF and 0x00 are forced. At 0 neither is, beyond what plain
        // random bytes bring; at 3, r below 9 gives 0xFF and 9 to 14 gives 0x00, so about 9 and 6
        // in a hundred.
        int density = int(rng() % 4);
        for (auto &b : data) {
            unsigned r = rng() % 100;
            b = r < unsigned(density * 3) ? 0xFF : r < unsigned(density * 5) ? 0x00 : uint8_t(rng());
        }
        if (n > 40 && trial % 3 == 0)  // many stuffed pairs in the last 32 bytes
            for (size_t i = n - 32; i + 1 < n; i += 2) { data[i] = 0xFF; data[i + 1] = 0; }
        // The last byte must not be 0xFF. The input would then end with a pair half open, and the
        // flag could not be relied on to be 0 at the end, as is checked below.
        if (!data.empty() && data.back() == 0xFF) data.back() = 0x11;
        // split at random points; the pending flag carries pairs across chunks
        std::vector<std::vector<uint8_t>> chunks;
        // Chunks are 1 to 64 bytes long, so some are shorter than a sixteen-byte step, some hold
        // several, and pairs get split between two chunks. An empty input gives no chunks, and
        // both sides then return nothing.
        for (size_t p = 0; p < n;) {
            size_t len = std::min(n - p, size_t(1 + rng() % 64));
            chunks.emplace_back(data.begin() + long(p), data.begin() + long(p + len));
            p += len;
        }
        uint8_t ff = 0;
        ASSERT_EQ(filterChunks(chunks, ff), referenceFilter(data)) << "trial " << trial;
        EXPECT_EQ(ff, 0);
    }
    // Values run from 0 to 254 and so never hit 0xFF. A full 2048-byte buffer must come back with
    // its length and its bytes unchanged.
    std::vector<uint8_t> plain(2048);
    for (size_t i = 0; i < plain.size(); i++) plain[i] = uint8_t(i % 255);
    std::vector<uint8_t> copy = plain;
    uint8_t ff = 0;
    EXPECT_EQ(JPEGFilter(copy.data(), copy.data(), 2048, &ff), 2048);
    EXPECT_EQ(copy, plain);
}

// ---- refill ----------------------------------------------------------------

TEST(Window, RefillOnlyPastTheThreshold) {
    // The pattern repeats every 251 bytes, and 1536 is 6 * 251 + 30. The window at 1536 therefore
    // differs from the one at 0, so the memcmp below cannot succeed on a window that was never
    // moved.
    std::vector<uint8_t> source(8000);
    for (size_t i = 0; i < source.size(); i++) source[i] = uint8_t(i * 7 % 251);  // never 0xFF
    JPEGIMAGE *j = freshImage();
    j->pfnRead = readRAM;
    j->JPEGFile.pData = source.data();
    j->JPEGFile.iSize = int32_t(source.size());
    // The read position matches the 2048 bytes copied into the window by hand, as if they had come
    // through the reader. The next read must go on from there.
    j->JPEGFile.iPos = 2048;
    memcpy(j->ucFileBuf, source.data(), 2048);
    j->iVLCSize = 2048;
    // One byte short of the threshold. The buffer pointer and iVLCOff state the same position
    // twice and have to be set together.
    j->bb.pBuf = j->ucFileBuf + 1535;
    j->iVLCOff = 1535;
    JPEGRefill(j);
    EXPECT_EQ(j->iVLCOff, 1535);
    EXPECT_EQ(j->JPEGFile.iPos, 2048);

    // At exactly 1536 the window moves: the 512 unread bytes go to the front and 1536 new ones
    // follow, which takes the file position from 2048 to 3584. The bit offset within the current
    // byte, 5 here, has to survive, and the bit buffer must hold the first eight bytes of the
    // moved window.
    j->iVLCOff = 1536;
    j->bb.pBuf = j->ucFileBuf + 1536;
    j->bb.ulBitOff = 5;
    JPEGRefill(j);
    EXPECT_EQ(j->iVLCOff, 0);
    EXPECT_EQ(j->iVLCSize, 2048);
    EXPECT_EQ(j->JPEGFile.iPos, 2048 + 1536);
    EXPECT_EQ(j->bb.pBuf, j->ucFileBuf);
    EXPECT_EQ(j->bb.ulBitOff, 5u);
    EXPECT_EQ(0, memcmp(j->ucFileBuf, source.data() + 1536, 2048));
    EXPECT_EQ(j->bb.ulBits, load64BE(source.data() + 1536));

    j->iVLCOff = 1900;  // past the valid bytes: nothing happens
    j->iVLCSize = 1800;
    JPEGRefill(j);
    EXPECT_EQ(j->iVLCOff, 1900);
    EXPECT_EQ(j->iVLCSize, 1800);
}

// ---- Huffman lookup tables ----------------------------------------------------

void storeRaw(JPEGIMAGE *j, int slot, const jb::HuffSpec &h) {
    // The raw tables are laid in the pixel area, one slot each: 16 code counts, then the symbols.
    // JPEGBuildHuffLookups picks them up from there, so nothing may be drawn between storing and
    // building. Slots 0 and up take DC tables, slots 4 and up AC tables, and the bit set below
    // marks the slot as filled.
    uint8_t *dst = (uint8_t *)j->usPixels + slot * RAW_SLOT_SIZE;
    memcpy(dst, h.counts, 16);
    memcpy(dst + 16, h.symbols.data(), h.symbols.size());
    j->ucHuffTableUsed |= uint8_t(1 << slot);
}

// The counts give category 0 a 2-bit code, categories 1 to 5 3-bit codes, and categories 6 to 11
// one code each of 4 to 9 bits. The first 64 entries are indexed by six bits of the stream.
// Entries 128 to 255 serve codes that start with five ones, indexed by the seven bits after those.
TEST(Huffman, LuminanceDCWorkedExample) {
    jb::HuffSpec dc;
    uint8_t counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    memcpy(dc.counts, counts, 16);
    for (int i = 0; i < 12; i++) dc.symbols.push_back(uint8_t(i));
    JPEGIMAGE *j = freshImage();
    storeRaw(j, 0, dc);
    ASSERT_EQ(JPEGBuildHuffLookups(j), 0);
    const uint8_t *t = j->ucHuffDC;
    auto span = [&](int from, int to, int v) {
        for (int i = from; i <= to; i++) ASSERT_EQ(t[i], v) << "entry " << i;
    };
    // The low nibble is the category, the high nibble the number of bits to consume. Code 00 fills
    // entries 0 to 15 with 0x20. Code 010 is category 1, so 3 code bits and 1 extra bit make 0x41,
    // and likewise 011 gives 0x52 and 100 gives 0x63.
    span(0, 15, 0x20);
    span(16, 23, 0x41);
    span(24, 31, 0x52);
    span(32, 39, 0x63);
    // From category 4 on, code and extra bits no longer fit in six bits: 3 + 4 is 7. The high
    // nibble then holds the code length alone, 3, and the extra bits are read separately.
    span(40, 47, 0x34);
    span(48, 55, 0x35);
    span(56, 59, 0x46);
    span(60, 61, 0x57);
    // Indexes 111110 and 111111 begin with five ones and belong to the upper half, so the entries
    // here stay empty.
    span(62, 63, 0);
    // After five ones, the 6-bit code 111110 leaves one 0 bit, which covers half of the 128
    // entries: 128 to 191. Each longer code covers half as many, down to eight for the 9-bit one,
    // and the last eight belong to no code.
    span(128, 191, 0x68);
    span(192, 223, 0x79);
    span(224, 239, 0x8A);
    span(240, 247, 0x9B);
    span(248, 255, 0);
    // A second array holds the finished difference for each six-bit index where code and extra
    // bits both fit. Index 16 is 010 0 00: category 1 with extra bit 0, hence -1; index 20 has
    // extra bit 1, hence 1. Entries 40 to 63 stay 0, which tells that the extra bits are still to
    // be read.
    const int8_t *d = (const int8_t *)t + DC_TABLE_DIFFS;
    int expected[] = {-1, -1, -1, -1, 1, 1, 1, 1, -3, -3, -2, -2, 2, 2, 3, 3, -7, -6, -5, -4, 4, 5, 6, 7};
    for (int i = 0; i < 24; i++) EXPECT_EQ(d[16 + i], expected[i]) << i;
    for (int i = 40; i < 64; i++) EXPECT_EQ(d[i], 0) << i;

    // progressive: no precomputed differences, the code length alone
    j = freshImage();
    // The mode has to be set before the build, since it changes the entries. Category 1 now reads
    // 0x31, its 3 code bits only, where the baseline table held 0x41.
    j->ucMode = 0xC2;
    storeRaw(j, 0, dc);
    ASSERT_EQ(JPEGBuildHuffLookups(j), 0);
    EXPECT_EQ(j->ucHuffDC[16], 0x31);
    EXPECT_EQ(j->ucHuffDC[24], 0x32);
    EXPECT_EQ(j->ucHuffDC[32], 0x33);
    for (int i = 0; i < 64; i++) EXPECT_EQ(j->ucHuffDC[DC_TABLE_DIFFS + i], 0);
}

// Each AC table takes 2048 entries, in two halves. Index 1008 is 111111 0000 in ten bits, so 1008
// to 1023 are the short-code entries whose prefix is six ones; such codes are looked up in the
// other half. The last entry is the all-ones code, which the JPEG format leaves unassigned.
TEST(Huffman, StandardACTablesLeaveTheLongPrefixEntriesEmpty) {
    auto tabs = jb::standardTables();
    JPEGIMAGE *j = freshImage();
    storeRaw(j, 4, tabs[4]);
    storeRaw(j, 5, tabs[5]);
    ASSERT_EQ(JPEGBuildHuffLookups(j), 0);
    for (int n = 0; n < 2; n++) {
        const uint16_t *t = j->usHuffAC + 2048 * n;
        for (int i = 1008; i < 1024; i++) EXPECT_EQ(t[i], 0) << n << " " << i;
        EXPECT_EQ(t[2047], 0);
        EXPECT_NE(t[0], 0);
    }
}

TEST(Huffman, RebuildLeavesNoStaleDifferences) {
    // a table whose short codes have precomputed differences, then one whose
    // same spans hold codes that must read their extra bits
    JPEGIMAGE *j = freshImage();
    jb::HuffSpec a;
    a.counts[1] = 3;  // three 2-bit codes, categories 1..3
    a.symbols = {1, 2, 3};
    storeRaw(j, 0, a);
    ASSERT_EQ(JPEGBuildHuffLookups(j), 0);
    EXPECT_NE(j->ucHuffDC[DC_TABLE_DIFFS], 0);
    jb::HuffSpec b;
    b.counts[1] = 3;
    b.symbols = {7, 8, 9};
    storeRaw(j, 0, b);
    ASSERT_EQ(JPEGBuildHuffLookups(j), 0);
    for (int i = 0; i < 48; i++) EXPECT_EQ(j->ucHuffDC[DC_TABLE_DIFFS + i], 0) << i;
    // and entries no code of the new tables covers are empty, not the old ones
    jb::HuffSpec c;
    c.counts[1] = 1;
    c.symbols = {7};
    storeRaw(j, 0, c);
    for (auto &e : j->usHuffAC) e = 0x0601;
    ASSERT_EQ(JPEGBuildHuffLookups(j), 0);
    for (int i = 16; i < 256; i++)
        if (i < FRAME_STATE_AT || i >= 2 * FRAME_STATE_AT) {  // beside the frame state
            EXPECT_EQ(j->ucHuffDC[i], 0) << i;
        }
    for (auto e : j->usHuffAC) ASSERT_EQ(e, 0);
}

// A stream whose tables are the ones the lookups were built from keeps them
// (a frame of a clip after the one before); any other code set, a table
// more or less, or lookups written by something else since, builds afresh.
TEST(Huffman, SameTablesKeepTheLookups) {
    JPEGIMAGE *j = freshImage();
    jb::HuffSpec dc, ac;
    dc.counts[1] = 3;
    dc.symbols = {0, 1, 2};
    ac.counts[1] = 2;
    ac.counts[2] = 1;
    ac.symbols = {0x00, 0x01, 0x11};
    storeRaw(j, 0, dc);
    storeRaw(j, 4, ac);
    ASSERT_EQ(JPEGBuildHuffLookups(j), 0);
    std::vector<uint8_t> dcBuilt(j->ucHuffDC, j->ucHuffDC + sizeof j->ucHuffDC);
    std::vector<uint16_t> acBuilt(j->usHuffAC, j->usHuffAC + 4096);
    // kept: a mark in an entry no code covers stays, so nothing was rebuilt
    j->usHuffAC[2047] = 0x0BAD;
    ASSERT_EQ(JPEGBuildHuffLookups(j), 0);
    EXPECT_EQ(j->usHuffAC[2047], 0x0BAD);
    struct Case {
        const char *name;
        std::function<void(JPEGIMAGE *)> change;
    } cases[] = {
        {"another symbol", [](JPEGIMAGE *i) { ((uint8_t *)i->usPixels)[4 * RAW_SLOT_SIZE + 16 + 2] = 0x21; }},
        {"another length", [](JPEGIMAGE *i) {
             uint8_t *c = (uint8_t *)i->usPixels + 4 * RAW_SLOT_SIZE;
             c[2] = 0, c[3] = 1;  // the third code 4 bits long
         }},
        {"a table more", [&](JPEGIMAGE *i) { storeRaw(i, 1, dc); }},
        {"the lookups written since", [](JPEGIMAGE *i) { i->usHuffAC[0] = 0; }},
    };
    for (auto &c : cases) {
        storeRaw(j, 0, dc);
        storeRaw(j, 4, ac);
        j->ucHuffTableUsed = 0x11;
        j->usHuffAC[2047] = 0x0BAD;
        c.change(j);
        ASSERT_EQ(JPEGBuildHuffLookups(j), 0) << c.name;
        EXPECT_EQ(j->usHuffAC[2047], 0) << c.name << ": built afresh";
    }
    // and a build afresh of the first tables gives the bytes of the first build
    storeRaw(j, 0, dc);
    storeRaw(j, 4, ac);
    j->ucHuffTableUsed = 0x11;
    ASSERT_EQ(JPEGBuildHuffLookups(j), 0);
    EXPECT_TRUE(std::equal(acBuilt.begin(), acBuilt.end(), j->usHuffAC));
    for (int i = 0; i < 2048; i++)
        if (i < FRAME_STATE_AT || i >= 2 * FRAME_STATE_AT) {
            ASSERT_EQ(j->ucHuffDC[i], dcBuilt[size_t(i)]) << i;
        }
}

// ---- dequantisation and inverse DCT ------------------------------------------

JPEGIMAGE *imageWithFlatQuant(int q) {
    // Fills table 0 only and lets the library scale it in place, so the table afterwards holds
    // prepared factors, not q. The component count is set first because the preparation goes
    // through the components.
    JPEGIMAGE *j = freshImage();
    j->ucNumComponents = 1;
    for (int i = 0; i < 64; i++) j->sQuantTable[i] = int16_t(q);
    JPEGPrepareQuantTables(j);
    return j;
}

TEST(IDCT, PreparedTableRows) {
    JPEGIMAGE *j = imageWithFlatQuant(16);
    // The values fit the usual AAN scaling: the quantiser times 4 times a factor for row and
    // column, cut to an integer. For 16 the first is 64, the next 64 * 1.387 = 88.8, stored as 88,
    // and row 1 column 1 is 64 * 1.387 * 1.387 = 123.1, stored as 123.
    int row0[] = {64, 88, 83, 75, 64, 50, 34, 17}, row1[] = {88, 123, 115, 104, 88, 69, 48, 24};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(j->sQuantTable[i], row0[i]);
        EXPECT_EQ(j->sQuantTable[8 + i], row1[i]);
    }
}

TEST(IDCT, WorkedExamples) {
    struct Coef { int index, value; };
    struct Case {
        const char *name;
        std::vector<Coef> coefs;
        uint16_t flags;
        std::function<void(const uint8_t *)> check;
    };
    auto rows = [](std::vector<int> r) {
        return [r](const uint8_t *s) {
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) ASSERT_EQ(s[8 * y + x], r[x]) << "(" << x << "," << y << ")";
        };
    };
    std::vector<Case> cases = {
        {"DC only", {{0, 10}}, 0x0001, [](const uint8_t *s) { for (int i = 0; i < 64; i++) ASSERT_EQ(s[i], 148); }},
        {"coefficient 1", {{1, 10}}, 0x0102, rows({155, 151, 143, 133, 122, 112, 104, 100})},
        {"coefficient 8", {{8, 10}}, 0x0801, [](const uint8_t *s) {
             int col[] = {155, 151, 143, 133, 122, 112, 104, 100};
             for (int y = 0; y < 8; y++)
                 for (int x = 0; x < 8; x++) ASSERT_EQ(s[8 * y + x], col[y]);
         }},
        {"coefficient 2, four-input rows", {{2, 10}}, 0x0204, rows({153, 138, 117, 102, 102, 117, 138, 153})},
        {"coefficient 2, full rows", {{2, 10}}, 0x02F4, rows({153, 138, 117, 102, 102, 117, 138, 153})},
        {"full passes", {{0, -20}, {9, -5}, {63, 3}}, 0x3F82, [](const uint8_t *s) {
             int r0[] = {69, 70, 78, 82, 93, 97, 105, 106}, r7[] = {106, 105, 97, 93, 82, 78, 70, 69};
             for (int x = 0; x < 8; x++) {
                 ASSERT_EQ(s[x], r0[x]);
                 ASSERT_EQ(s[56 + x], r7[x]);
             }
         }},
    };
    for (auto &c : cases) {
        JPEGIMAGE *j = imageWithFlatQuant(16);
        memset(j->sMCUs, 0, 128);
        for (auto &k : c.coefs) j->sMCUs[k.index] = int16_t(k.value);
        j->u16MCUFlags = c.flags;
        JPEGIDCT(j, 0, 0);
        SCOPED_TRACE(c.name);
        c.check((const uint8_t *)j->sMCUs);
    }
}

TEST(IDCT, QuarterScale) {
    // At 1/4 each output pixel is the mean of a 4x4 group of the full-size
    // block: the prepared entries 1, 8 and 9 carry the box weights (all
    // quantisers 16: 64, 58, 58, 53 where full size has 64, 88, 88, 123).
    // Coefficients 0 = 10, 1 = 4, 8 = -3, 9 = 2 give the sums 804, 128, 940,
    // 688 (in 1/32); with the half level (16) that rounds them, 148 + 25, 4,
    // 29, 22 = 153, 132, 157, 150; the exact group means are 153.10, 132.03,
    // 157.40, 149.47 (688 / 32 = 21.5 rounds up; the DC fill rounds the same).
    JPEGIMAGE *j = freshImage();
    j->ucNumComponents = 1;
    j->iOptions = JPEG_OPT_SCALE_QUARTER | JPEG_OPT_SCALE_EIGHTH;  // 1/4 wins over 1/8
    for (int i = 0; i < 64; i++) j->sQuantTable[i] = 16;
    JPEGPrepareQuantTables(j);
    EXPECT_EQ(j->sQuantTable[0], 64);
    EXPECT_EQ(j->sQuantTable[1], 58);
    EXPECT_EQ(j->sQuantTable[8], 58);
    EXPECT_EQ(j->sQuantTable[9], 53);
    EXPECT_EQ(j->sQuantTable[2], 83);  // entries the 2x2 output does not read keep their full-size value
    memset(j->sMCUs, 0, 128);
    j->sMCUs[0] = 10;
    j->sMCUs[1] = 4;
    j->sMCUs[8] = -3;
    j->sMCUs[9] = 2;
    JPEGIDCT(j, 0, 0);
    const uint8_t *s = (const uint8_t *)j->sMCUs;
    EXPECT_EQ(s[0], 153);
    EXPECT_EQ(s[1], 132);
    EXPECT_EQ(s[2], 157);
    EXPECT_EQ(s[3], 150);

    // Against the 4x4 means of the exact transform of the same four
    // coefficients (quantiser 16) for a spread of values: the rounded
    // mean, give or take one level, and no bias: over all the groups the
    // outputs stay within 0.1 of a level of the exact means on average.
    std::mt19937 rng(22);
    std::uniform_int_distribution<int> dc(-60, 60), ac(-12, 12);
    double bias = 0;
    const double kPi = 3.14159265358979323846;
    for (int trial = 0; trial < 200; trial++) {
        const int c0 = dc(rng), c1 = ac(rng), c8 = ac(rng), c9 = ac(rng);
        memset(j->sMCUs, 0, 128);
        j->sMCUs[0] = int16_t(c0); j->sMCUs[1] = int16_t(c1); j->sMCUs[8] = int16_t(c8); j->sMCUs[9] = int16_t(c9);
        JPEGIDCT(j, 0, 0);
        for (int gy = 0; gy < 2; gy++)
            for (int gx = 0; gx < 2; gx++) {
                double sum = 0;
                for (int y = 4 * gy; y < 4 * gy + 4; y++)
                    for (int x = 4 * gx; x < 4 * gx + 4; x++) {
                        const double cx = std::cos((2 * x + 1) * kPi / 16), cy = std::cos((2 * y + 1) * kPi / 16);
                        sum += 16 * (c0 / 8.0 + c1 * cx / (4 * std::sqrt(2.0)) + c8 * cy / (4 * std::sqrt(2.0)) +
                                     c9 * cx * cy / 4);
                    }
                const double mean = std::min(255.0, std::max(0.0, 128 + sum / 16));
                EXPECT_NEAR(s[2 * gy + gx], std::floor(mean + 0.5), 1.0) << c0 << " " << c1 << " " << c8 << " " << c9;
                bias += s[2 * gy + gx] - mean;
            }
    }
    EXPECT_LT(std::fabs(bias / 800), 0.1);
}

// Preparation works in place, so doing a table twice would scale it twice: 16 would go to 64 and
// then to 256. The values tell the three outcomes apart: 16 is untouched, 64 is prepared once.
TEST(IDCT, TablesByNumberAndByUse) {
    JPEGIMAGE *j = freshImage();
    j->ucNumComponents = 1;
    j->JPCI[0].quant_tbl_no = 1;  // a grey image using table 1
    for (int i = 0; i < 256; i++) j->sQuantTable[i] = 16;
    JPEGPrepareQuantTables(j);
    EXPECT_EQ(j->sQuantTable[0], 64);       // table 0 by number
    EXPECT_EQ(j->sQuantTable[64], 64);      // table 1 because a component names it
    EXPECT_EQ(j->sQuantTable[128], 16);     // table 2 untouched
    // a table shared by two components is prepared once
    j = freshImage();
    j->ucNumComponents = 3;
    j->JPCI[1].quant_tbl_no = j->JPCI[2].quant_tbl_no = 1;
    for (int i = 0; i < 256; i++) j->sQuantTable[i] = 16;
    // Three components prepare tables 0 to 2 by number. Table 1 is also named by two components
    // and must still read 64, and table 3 is neither counted nor named, so it stays at 16.
    JPEGPrepareQuantTables(j);
    EXPECT_EQ(j->sQuantTable[64], 64);
    EXPECT_EQ(j->sQuantTable[128], 64);
    EXPECT_EQ(j->sQuantTable[192], 16);
}

TEST(Tables, RangeTables) {
    struct { int i, v; } range[] = {{0, 128}, {127, 255}, {511, 255}, {512, 0}, {895, 0}, {896, 0}, {1023, 127}};
    for (auto &r : range) EXPECT_EQ(ucRangeTable[r.i], r.v) << r.i;
    // the 565 tables hold the fields of clamp(v) at index 256 + v, v in -256..511
    struct { int i, r, g, b; } rgb[] = {{264, 2048, 64, 1}, {356, 24576, 800, 12}, {511, 63488, 2016, 31},
                                        {556, 63488, 2016, 31}, {200, 0, 0, 0}, {0, 0, 0, 0}, {767, 63488, 2016, 31}};
    for (auto &t : rgb) {
        EXPECT_EQ(usRangeTableR[t.i], t.r);
        EXPECT_EQ(usRangeTableG[t.i], t.g);
        EXPECT_EQ(usRangeTableB[t.i], t.b);
    }
    struct { int g, v; } gray[] = {{4, 0x0020}, {8, 0x0841}, {12, 0x0861}, {128, 0x8410}, {255, 0xFFFF}};
    for (auto &t : gray) EXPECT_EQ(usGrayTo565[t.g], t.v);
    // what size builds on cores with a one-instruction clamp compute instead of the 565 tables
    for (int v = -256; v < 512; v++) {
        const int c = v < 0 ? 0 : v > 255 ? 255 : v, i = 256 + v;
        EXPECT_EQ(usRangeTableR[i] | usRangeTableG[i] | usRangeTableB[i], ((c & 0xF8) << 8) | ((c & 0xFC) << 3) | (c >> 3)) << v;
        if (v >= 0 && v < 256) {
            EXPECT_EQ(usGrayTo565[v], ((v & 0xF8) << 8) | ((v & 0xFC) << 3) | (v >> 3)) << v;
        }
    }
    EXPECT_EQ(cZigZag[cZigZag2[17]], 17);
    EXPECT_EQ(cZigZag[2], 5);
}

// ---- caller-side facts -----------------------------------------------------------

// The tests, fuzz targets, firmware and tool read strips through
// tests/support/strips.h; its facts are the library's.
TEST(Facts, CallerSideTablesMatchTheLibrary) {
    // The counts must agree before the loop, which indexes both sides with the same type number;
    // hence the assertion that stops the test.
    ASSERT_EQ(strips::kPixelTypeCount, PIXEL_TYPE_COUNT);
    for (int t = 0; t < PIXEL_TYPE_COUNT; t++) {
        EXPECT_EQ(strips::kPixelTypes[t].bpp, pixelTraits(t).bpp) << t;
        EXPECT_EQ(strips::bytesPerPixel(t), pixelTraits(t).bytes) << t;
        EXPECT_EQ(strips::kPixelTypes[t].colour, bool(isColourType(t))) << t;
        EXPECT_EQ(strips::kPixelTypes[t].dithered, bool(isDitherType(t))) << t;
    }
    // All 256 codes are compared, including those no real image has, so both sides must also agree
    // on what they do with an unknown layout.
    for (int code = 0; code < 256; code++) {
        int w, h;
        strips::mcuSize(code, &w, &h);
        const McuGeometry g = mcuGeometry(code);
        EXPECT_EQ(w, g.w) << code;
        EXPECT_EQ(h, g.h) << code;
    }
    for (int opt = 0; opt < 16; opt++) EXPECT_EQ(strips::scaleShift(opt), scaleShift(opt)) << opt;
}

// ---- colour conversion ---------------------------------------------------------

// One MCU of flat samples: luma blocks Y, chroma blocks Cb, Cr.
void flatMCU(JPEGIMAGE *j, int nLuma, int Y, int Cb, int Cr) {
    // Blocks stand 128 bytes apart, the room of 64 coefficients of two bytes, but the samples
    // after the transform fill only the first 64 bytes of each. The chroma blocks follow the last
    // luma block, so nLuma must match the layout set in ucSubSample.
    uint8_t *s = (uint8_t *)j->sMCUs;
    for (int b = 0; b < nLuma; b++) memset(s + 128 * b, Y, 64);
    memset(s + 128 * nLuma, Cb, 64);
    memset(s + 128 * (nLuma + 1), Cr, 64);
}
// n counts pixels, not bytes, from the start of usPixels. Type 2 has four bytes a pixel and all
// others are read as two, so this does not suit the grey types.
std::vector<uint8_t> pixelBytes(JPEGIMAGE *j, int n, int type) {
    int bytes = type == 2 ? 4 : 2;
    const uint8_t *p = (const uint8_t *)j->usPixels;
    return std::vector<uint8_t>(p + n * bytes, p + n * bytes + bytes);
}

TEST(Colour, GeneralFormulaExamples) {
    // In the second case Cr is 127 above the middle: red is 128 + 1.402 * 127, clamped to 255, and
    // green is 128 - 0.714 * 127 = 37, or 0x25. As 565 that is 0xF800, 0x0120 and 0x0010 together:
    // 0xF930. Types 0 and 1 hold the same value with the two bytes swapped.
    struct Case { int Y, Cb, Cr; uint16_t rgb565; std::vector<uint8_t> rgba; } cases[] = {
        {128, 128, 128, 0x8410, {0x80, 0x80, 0x80, 0xFF}},
        {128, 128, 255, 0xF930, {0xFF, 0x25, 0x80, 0xFF}},
        {76, 85, 255, 0xF800, {0xFE, 0x00, 0x00, 0xFF}},
        {200, 180, 60, 0x6F3F, {0x68, 0xE6, 0xFF, 0xFF}},
    };
    for (auto &c : cases)
        for (int type = 0; type < 3; type++) {
            JPEGIMAGE *j = freshImage();
            j->ucSubSample = 0x11;
            j->ucPixelType = uint8_t(type);
            flatMCU(j, 1, c.Y, c.Cb, c.Cr);
            JPEGConvertMCU(j, 0, 8);
            std::vector<uint8_t> expected = type == 2 ? c.rgba
                : type == 0 ? std::vector<uint8_t>{uint8_t(c.rgb565), uint8_t(c.rgb565 >> 8)}
                            : std::vector<uint8_t>{uint8_t(c.rgb565 >> 8), uint8_t(c.rgb565)};
            EXPECT_EQ(pixelBytes(j, 0, type), expected) << c.Y << "," << c.Cb << "," << c.Cr << " type " << type;
            // Pixel 63 is the last of the 8 by 8 MCU at pitch 8. With flat samples it must equal
            // the first.
            EXPECT_EQ(pixelBytes(j, 7 * 8 + 7, type), expected);
        }
}

TEST(Colour, Fast420AgainstGeneral) {
    struct Case { int Y, Cb, Cr; int fast[3], general[3]; } cases[] = {
        {200, 180, 60, {104, 231, 255}, {104, 230, 255}},
        {145, 54, 34, {13, 238, 14}, {13, 237, 13}},
    };
    for (auto &c : cases)
        for (int pitch : {640, 632}) {
            JPEGIMAGE *j = freshImage();
            j->ucSubSample = 0x22;
            j->ucPixelType = JPEG_PIXEL_RGB32;
            flatMCU(j, 4, c.Y, c.Cb, c.Cr);
            std::vector<uint32_t> strip(size_t(pitch) * 16);  // a wide strip, as in a framebuffer
            j->usPixels = (uint16_t *)strip.data();
            JPEGConvertMCU(j, 0, pitch);
            const int *e = pitch == 640 ? c.fast : c.general;
            for (int px : {0, 15, 15 * pitch, 15 * pitch + 15}) {
                auto b = pixelBytes(j, px, 2);
                EXPECT_EQ(b, (std::vector<uint8_t>{uint8_t(e[0]), uint8_t(e[1]), uint8_t(e[2]), 0xFF})) << pitch << " px " << px;
            }
        }
}

#if VX_CORE64
// The converter a decode chooses once must write the bytes of the per-MCU
// dispatch, for every layout, type, scale, colour coding and place in a row.
TEST(Colour, ConverterChosenOnceMatchesThePerMCUDispatch) {
    std::mt19937 rng(31);
    std::vector<uint8_t> samples(768), want(4096);
    for (int ss : {0x00, 0x11, 0x21, 0x12, 0x22})
        for (int type = 0; type < JPEG_PIXEL_TYPE_COUNT; type++)
            for (int scale : {0, JPEG_OPT_SCALE_HALF, JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_EIGHTH})
                for (int coded = 0; coded < (ss ? 2 : 1); coded++)
                    for (int xp : {0, 1, 2}) {  // whole MCUs, a clipped one, and an odd pitch
                        JPEGIMAGE *j = freshImage();
                        j->ucSubSample = uint8_t(ss);
                        j->ucPixelType = uint8_t(type);
                        j->iOptions = scale;
                        j->b11Bit = coded ? OWN_PATH_FLAG : 0;
                        const int cx = (ss >> 4 ? 16 : 8) >> scaleShift(scale), x = xp == 0 ? 0 : cx;
                        const int pitch = xp == 0 ? 2 * cx : xp == 1 ? cx + cx / 2 : 3 * cx + 8;
                        for (auto &v : samples) v = uint8_t(rng() % 3 ? rng() : rng() % 2 * 255);
                        memcpy(j->sMCUs, samples.data(), samples.size());
                        memset(j->usPixels, 0xA5, 4096);
                        JPEGConvertMCU(j, x, pitch);
                        memcpy(want.data(), j->usPixels, 4096);
                        memcpy(j->sMCUs, samples.data(), samples.size());
                        memset(j->usPixels, 0xA5, 4096);
                        mcuConverter(j)(j, x, pitch);
                        ASSERT_EQ(0, memcmp(want.data(), j->usPixels, 4096))
                            << "layout " << ss << " type " << type << " options " << scale << " coded " << coded
                            << " x " << x << " pitch " << pitch;
                    }
}
#endif

TEST(Colour, RightEdgeClipping) {
    // The written width is what the pitch leaves to the right of x: 23 - 16 = 7 columns of a
    // 16-wide MCU in the first case, 5 of 8 in the third. The rows are never clipped here.
    struct Case { int sub, nLuma, type, x, pitch, written; } cases[] = {
        {0x22, 4, 0, 16, 23, 7},   // general formula, 7 columns
        {0x22, 4, 2, 16, 20, 4},
        {0x11, 1, 0, 0, 5, 5},
        {0x00, 1, 1, 0, 5, 5},
        {0x21, 2, 0, 0, 12, 12},
    };
    for (auto &c : cases) {
        JPEGIMAGE *j = freshImage();
        j->ucSubSample = uint8_t(c.sub);
        j->ucPixelType = uint8_t(c.type);
        flatMCU(j, c.nLuma, 100, 128, 128);
        int bytes = c.type == 2 ? 4 : 2;
        // The samples are flat 100 with neutral chroma, so the pixels consist of bytes such as
        // 0x64, 0x63, 0x2C or 0xFF. None equals the filler 0xEE, so the first byte of a pixel
        // tells whether it was written.
        memset(j->usPixels, 0xEE, 4096);
        JPEGConvertMCU(j, c.x, c.pitch);
        const uint8_t *p = (const uint8_t *)j->usPixels;
        int rows = c.sub == 0x22 ? 16 : 8;
        for (int r = 0; r < rows; r++)
            for (int col = 0; col < c.pitch; col++) {
                bool inside = col >= c.x && col < c.x + c.written;
                EXPECT_EQ(p[(r * c.pitch + col) * bytes] != 0xEE, inside) << "sub " << c.sub << " row " << r << " col " << col;
            }
        EXPECT_EQ(p[rows * c.pitch * bytes], 0xEE);  // nothing below the rectangle
    }
}

TEST(Colour, GreyImageHalfScaleRounds) {
    JPEGIMAGE *j = freshImage();
    j->ucSubSample = 0;
    j->iOptions = JPEG_OPT_SCALE_HALF;
    uint8_t *s = (uint8_t *)j->sMCUs;
    memset(s, 0, 64);
    // The four samples add to 46, an average of 11.5. Rounded up it is 12, which packs to 0x0861;
    // cut down to 11 it would be 0x0841, so the green bit shows the rounding.
    s[0] = 10; s[1] = 11; s[8] = 12; s[9] = 13;
    JPEGConvertMCU(j, 0, 4);
    EXPECT_EQ(j->usPixels[0], toLE16(0x0861));
}

TEST(Colour, HalfScaleChromaAverages) {
    // 4:2:2 at 1/2: chroma 100 above 101 averages up to 101
    JPEGIMAGE *j = freshImage();
    j->ucSubSample = 0x21;
    j->ucPixelType = JPEG_PIXEL_RGB32;
    j->iOptions = JPEG_OPT_SCALE_HALF | JPEG_OPT_SCALE_EIGHTH;  // 1/2 wins
    flatMCU(j, 2, 128, 128, 128);
    // With two luma blocks Cb starts at byte 256 and Cr at 384. Bytes 0 and 8 are the samples of
    // column 0 in rows 0 and 1, the two that lie under the first half-size pixel. Had the average
    // been cut to 100, red would be 88 and not 90.
    uint8_t *cr = (uint8_t *)j->sMCUs + 384;
    cr[0] = 100;
    cr[8] = 101;
    JPEGConvertMCU(j, 0, 8);
    // R = (128*4096 + 5742*(101-128)) >> 12 = 90
    EXPECT_EQ(pixelBytes(j, 0, 2)[0], 90);
}

// Width and height are the MCU's after scaling and clipping. 4:2:0 at 1/8 leaves one pixel for
// each of four luma blocks, 2 by 2; at full size with x 16 and pitch 20 only 4 of 16 columns
// remain, in 16 rows.
TEST(Grey, LumaLayouts) {
    struct Case { int sub, options, x, pitch, w, h; } cases[] = {
        {0x22, JPEG_OPT_SCALE_EIGHTH, 0, 2, 2, 2},
        {0x22, 0, 16, 20, 4, 16},
        {0x21, JPEG_OPT_SCALE_HALF | JPEG_OPT_SCALE_EIGHTH, 0, 8, 8, 4},
        {0x12, JPEG_OPT_SCALE_QUARTER, 0, 2, 2, 4},
    };
    for (auto &c : cases) {
        JPEGIMAGE *j = freshImage();
        j->ucSubSample = uint8_t(c.sub);
        j->ucPixelType = JPEG_PIXEL_GRAY8;
        j->iOptions = c.options;
        uint8_t *s = (uint8_t *)j->sMCUs;
        // Each block gets its own value, 10 to 40, so at 1/8 scale the four pixels show that the
        // blocks are placed left to right, then down. None of the values is the filler 0xEE, so
        // counting changed bytes counts written pixels.
        for (int b = 0; b < 4; b++) memset(s + 128 * b, 10 * (b + 1), 64);
        memset(j->usPixels, 0xEE, 4096);
        JPEGConvertMCU(j, c.x, c.pitch);
        const uint8_t *p = (const uint8_t *)j->usPixels;
        int written = 0;
        for (int i = 0; i < 4096; i++) written += p[i] != 0xEE;
        EXPECT_EQ(written, c.w * c.h) << "sub " << c.sub;
        if (c.sub == 0x22 && c.options == JPEG_OPT_SCALE_EIGHTH) {
            EXPECT_EQ(p[0], 10); EXPECT_EQ(p[1], 20); EXPECT_EQ(p[2], 30); EXPECT_EQ(p[3], 40);
        }
    }
    JPEGIMAGE *j = freshImage();  // 1/2-scale averages round half up
    j->ucSubSample = 0x11;
    j->ucPixelType = JPEG_PIXEL_GRAY8;
    j->iOptions = JPEG_OPT_SCALE_HALF;
    uint8_t *s = (uint8_t *)j->sMCUs;
    // The sum of four plus 2, shifted right by 2: 46 becomes 48 and gives 12, a sum of 1 gives 3
    // >> 2 = 0, and a sum of 3 gives 5 >> 2 = 1.
    int quads[3][4] = {{10, 11, 12, 13}, {0, 0, 0, 1}, {1, 1, 1, 0}}, expected[3] = {12, 0, 1};
    for (int q = 0; q < 3; q++) {
        s[2 * q] = uint8_t(quads[q][0]); s[2 * q + 1] = uint8_t(quads[q][1]);
        s[8 + 2 * q] = uint8_t(quads[q][2]); s[9 + 2 * q] = uint8_t(quads[q][3]);
    }
    JPEGConvertMCU(j, 0, 4);
    for (int q = 0; q < 3; q++) EXPECT_EQ(((uint8_t *)j->usPixels)[q], expected[q]);
}

// ---- dithering ------------------------------------------------------------------

TEST(Dither, ByteExamples) {
    // levels k of 2^bpp - 1 stand for k * 255 / (2^bpp - 1); each pixel writes
    // the level nearest to sample + received error
    struct Case {
        int type, width, rows;
        std::vector<uint8_t> grey;  // one row, repeated for every row
        std::vector<std::vector<uint8_t>> packed;
    } cases[] = {
        // 100 is 5.9 of 15: level 6 (102) throughout, the error -2 never adds to a step
        {JPEG_PIXEL_GRAY4_DITHER, 16, 2, std::vector<uint8_t>(16, 100), {std::vector<uint8_t>(8, 0x66), std::vector<uint8_t>(8, 0x66)}},
        // 100 is 1.18 of 3: about one pixel in six at level 2
        {JPEG_PIXEL_GRAY2_DITHER, 16, 2, std::vector<uint8_t>(16, 100), {{0x55, 0x55, 0x55, 0x55}, {0x65, 0x96, 0x59, 0x65}}},
        // 100 is 39 % white: three of eight
        {JPEG_PIXEL_GRAY1_DITHER, 16, 2, std::vector<uint8_t>(16, 100), {{0x49, 0x49}, {0x2A, 0x24}}},
        {JPEG_PIXEL_GRAY4_DITHER, 8, 1, {0, 36, 72, 108, 144, 180, 216, 255}, {{0x02, 0x47, 0x8B, 0xDF}}},
        {JPEG_PIXEL_GRAY1_DITHER, 8, 1, {0, 36, 72, 108, 144, 180, 216, 255}, {{0x17}}},
        {JPEG_PIXEL_GRAY1_DITHER, 8, 1, std::vector<uint8_t>(8, 200), {{0xFF}}},  // 78 %: the first dark pixel comes later
        {JPEG_PIXEL_GRAY1_DITHER, 8, 1, std::vector<uint8_t>(8, 60), {{0x00}}},
        {JPEG_PIXEL_GRAY2_DITHER, 8, 1, std::vector<uint8_t>(8, 64), {{0x55, 0x55}}},  // 64 is 0.75 of 3
        {JPEG_PIXEL_GRAY1_DITHER, 3, 1, {255, 255, 255}, {{0xE0}}},            // partial last byte, low bits 0
        {JPEG_PIXEL_GRAY2_DITHER, 6, 1, std::vector<uint8_t>(6, 255), {{0xFF, 0xF0}}},
    };
    for (auto &c : cases) {
        JPEGIMAGE *j = freshImage();
        memset(j->usPixels, 0, 4096);
        j->ucPixelType = uint8_t(c.type);
        std::vector<uint8_t> buf;
        for (int r = 0; r < c.rows; r++) buf.insert(buf.end(), c.grey.begin(), c.grey.end());
        j->pDitherBuffer = buf.data();
        JPEGDitherStrip(j, c.width, c.rows);
        size_t S = c.packed[0].size();
        for (int r = 0; r < c.rows; r++)
            EXPECT_EQ(std::vector<uint8_t>(buf.begin() + long(r * S), buf.begin() + long((r + 1) * S)), c.packed[r])
                << "type " << c.type << " width " << c.width << " row " << r;
    }
}

TEST(Dither, ClampedSumHandsOnTheErrorOfItsClampedValue) {
    // error from the row above pushes a sample past white or below black; the
    // pixel takes the end level and hands on nothing, not the excess
    struct Case {
        uint8_t grey;
        int8_t above;  // error cell of column 1
        uint8_t packed;
    } cases[] = {{255, 60, 0xC0}, {0, -60, 0x00}, {250, 60, 0xC0}};
    for (auto &c : cases) {
        JPEGIMAGE *j = freshImage();
        memset(j->usPixels, 0, 4096);
        j->ucPixelType = JPEG_PIXEL_GRAY1_DITHER;
        int8_t *E = (int8_t *)(void *)j->usPixels;
        E[2] = c.above;
        uint8_t row[2] = {c.grey, c.grey};
        j->pDitherBuffer = row;
        JPEGDitherStrip(j, 2, 1);
        EXPECT_EQ(row[0], c.packed) << int(c.grey);
        // pixel 1 hands on nothing; with 250, pixel 0's error -5 leaves
        // -1 below right of it (E[2]) and -2 below (E[1])
        EXPECT_EQ(E[3], 0) << int(c.grey);
        EXPECT_EQ(E[2], c.grey == 250 ? -1 : 0) << int(c.grey);
        EXPECT_EQ(E[1], c.grey == 250 ? -2 : 0) << int(c.grey);
    }
}

TEST(Dither, FlatGreysKeepTheirToneAndTheFirstColumn) {
    // 128 x 128 pixels of one grey, dithered as two strips of 64 rows (the
    // error row carries over): the mean level stays within 0.02 of the grey,
    // and column 0, which receives error like every other column, is not dark.
    // Flat fields settle into patterns, so single columns of 1-bit output
    // stray by up to about 0.22 either way (inner columns as well); a column
    // fed from above alone stays black up to grey 107.
    const int W = 128, H = 128;
    struct Depth {
        int type, bpp;
        double columnSlack;
    } depths[] = {{JPEG_PIXEL_GRAY1_DITHER, 1, 0.25}, {JPEG_PIXEL_GRAY2_DITHER, 2, 0.08},
                  {JPEG_PIXEL_GRAY4_DITHER, 4, 0.02}};
    for (auto &d : depths) {
        const int n = (1 << d.bpp) - 1, ppb = 8 / d.bpp, S = (W + ppb - 1) / ppb;
        double column0Drift = 0;
        int greys = 0;
        for (int g = 8; g <= 248; g++, greys++) {
            JPEGIMAGE *j = freshImage();
            memset(j->usPixels, 0, 4096);
            j->ucPixelType = uint8_t(d.type);
            std::vector<int> levels;  // row-major, W per row
            for (int strip = 0; strip < 2; strip++) {
                std::vector<uint8_t> buf(size_t(W) * (H / 2), uint8_t(g));
                j->pDitherBuffer = buf.data();
                JPEGDitherStrip(j, W, H / 2);
                for (int r = 0; r < H / 2; r++)
                    for (int x = 0; x < W; x++)
                        levels.push_back((buf[size_t(r * S + x / ppb)] >> (8 - d.bpp * (x % ppb + 1))) & n);
            }
            double sum = 0, col0 = 0;
            for (int i = 0; i < W * H; i++) sum += levels[size_t(i)];
            for (int r = 0; r < H; r++) col0 += levels[size_t(r * W)];
            const double tone = g / 255.0, mean = sum / (W * H * n), first = col0 / (H * n);
            EXPECT_NEAR(mean, tone, 0.02) << d.bpp << " bits, grey " << g;
            EXPECT_GE(first, tone - d.columnSlack) << d.bpp << " bits, grey " << g << ": dark first column";
            column0Drift += first - tone;
        }
        EXPECT_NEAR(column0Drift / greys, 0, 0.01) << d.bpp << " bits: column 0 darker or lighter on average";
    }
}

// ---- EXIF ---------------------------------------------------------------------

// The EXIF step over SOI + app1 as a memory source, the window holding its
// first `window` bytes, as the parser leaves it when it meets the segment.
jb::Bytes g_exifSource;
// Rebuilds g_exifSource and returns the shared record, so a result has to be checked before the
// next call. The source is global because the record keeps a pointer to it after the return.
JPEGIMAGE *parseExif(const jb::Bytes &app1, int window = 2048) {
    JPEGIMAGE *j = freshImage();
    g_exifSource = {0xFF, 0xD8};
    g_exifSource.insert(g_exifSource.end(), app1.begin(), app1.end());
    const int n = std::min<int>(int(g_exifSource.size()), window);
    // Only the window's share of the source is copied and the file position is set right behind
    // it. Whatever lies further on can be reached only by seeking and reading.
    memcpy(j->ucFileBuf, g_exifSource.data(), size_t(n));
    j->JPEGFile.pData = g_exifSource.data();
    j->JPEGFile.iSize = int32_t(g_exifSource.size());
    j->JPEGFile.iPos = n;
    j->pfnRead = readRAM;
    j->pfnSeek = seekMem;
    // 12 is where the TIFF header starts: 2 bytes SOI, 2 marker, 2 length, 6 identifier. The
    // segment ends at 4 plus the stored length, since the length counts its own two bytes but not
    // the marker.
    JPEGExifStep(j, 12, n, n, 4 + get16BE(app1.data() + 2));
    EXPECT_EQ(j->JPEGFile.iPos, n);  // the parser reads on where it stopped
    return j;
}

TEST(Exif, BothByteOrders) {
    for (bool be : {true, false}) {
        jb::Bytes seg = jb::exifApp1(be, {{274, 3, 1, 6}}, {{513, 4, 1, jb::kAtTrailer}}, jb::frameStart(40, 30));
        JPEGIMAGE *j = parseExif(seg);
        EXPECT_EQ(j->ucOrientation, 6);
        EXPECT_EQ(j->ucHasThumb, 1);
        // Counted from the file start: 12 to the TIFF header, 8 for that header, and 18 for each
        // directory, made of a 2-byte count, one 12-byte entry and a 4-byte link. The thumbnail is
        // therefore expected at 56.
        EXPECT_EQ(j->iThumbData, 12 + 8 + 18 + 18);
        EXPECT_EQ(j->iThumbWidth, 40);
        EXPECT_EQ(j->iThumbHeight, 30);
        EXPECT_EQ(j->iEXIF, 12);
    }
}

// Where IFD1 and the thumbnail lie, what the value types hold, and what a
// hostile structure makes of them. The thumbnail's size always comes from
// its own frame header.
TEST(Exif, ValueTypesDirectoriesAndThumbnailPlaces) {
    struct Case {
        const char *name;
        jb::Bytes seg;
        int orientation, hasThumb;
        int window = 2048;
    };
    const jb::Bytes thumb = jb::frameStart(160, 120);
    const std::vector<jb::IfdEntry> thumbAt = {{513, 4, 1, jb::kAtTrailer}};
    std::vector<jb::IfdEntry> many;
    for (int i = 0; i < 40; i++) many.push_back({300 + i, 3, 1, 1});
    many.push_back({274, 3, 1, 3});
    auto patched = [](jb::Bytes s, size_t at, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), s.begin() + long(at));
        return s;
    };
    // the little-endian 513 entry's value field, segment offsets
    const jb::Bytes plain = jb::exifApp1(false, {{274, 3, 1, 6}}, thumbAt, thumb);
    const size_t v513 = 10 + 8 + 18 + 2 + 8;
    std::vector<Case> cases = {
        {"orientation as SHORT", plain, 6, 1},
        {"orientation as LONG", jb::exifApp1(false, {{274, 4, 1, 8}}, {}), 8, 0},
        {"orientation as LONG above 8", jb::exifApp1(false, {{274, 4, 1, 0x0108}}, {}), 0, 0},
        {"orientation 200", jb::exifApp1(true, {{274, 3, 1, 200}}, {}), 0, 0},
        {"orientation 0", jb::exifApp1(true, {{274, 3, 1, 0}}, {}), 0, 0},
        {"orientation as BYTE", jb::exifApp1(false, {{274, 1, 1, 6}}, {}), 0, 0},
        {"41 entries in IFD0", jb::exifApp1(true, many, thumbAt, thumb), 3, 1},
        {"IFD1 past the window", jb::exifApp1(true, {{274, 3, 1, 1}}, thumbAt, thumb, 3000), 1, 1},
        {"IFD1 and thumbnail past a 300-byte window", jb::exifApp1(false, {{274, 3, 1, 1}}, thumbAt, thumb, 600), 1, 1, 300},
        {"thumbnail after a JFIF segment", [&] {
             jb::Bytes t{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
             t.insert(t.end(), 14, 0);
             t.insert(t.end(), thumb.begin() + 2, thumb.end());
             return jb::exifApp1(false, {{274, 3, 1, 1}}, thumbAt, t);
         }(), 1, 1},
        {"IFD1 offset outside the segment", patched(plain, 10 + 8 + 14, {0x00, 0x00, 0x01, 0x00}), 6, 0},
        {"thumbnail offset past the segment", patched(plain, v513, {0x00, 0x10, 0x00, 0x00}), 6, 0},
        {"thumbnail offset that wraps", patched(plain, v513, {0x00, 0x00, 0x00, 0x80}), 6, 0},
        {"thumbnail offset 0xFFFFFFF0", patched(plain, v513, {0xF0, 0xFF, 0xFF, 0xFF}), 6, 0},
        {"thumbnail offset 0", patched(plain, v513, {0, 0, 0, 0}), 6, 0},
        {"thumbnail without SOI", patched(plain, 10 + 8 + 18 + 18 + 1, {0x00}), 6, 0},
        {"thumbnail frame cut off by the segment end", [&] {
             jb::Bytes s = jb::exifApp1(false, {{274, 3, 1, 6}}, thumbAt, jb::Bytes(thumb.begin(), thumb.begin() + 8));
             return s;
         }(), 6, 0},
        {"thumbnail with a scan before any frame", jb::exifApp1(false, {{274, 3, 1, 6}}, thumbAt,
                                                                 {0xFF, 0xD8, 0xFF, 0xDA, 0, 4, 0, 0}), 6, 0},
        {"tag 513 in IFD0 only", jb::exifApp1(false, {{274, 3, 1, 6}, {513, 4, 1, 26}}, {}, thumb), 6, 0},
        {"IFD1 size tags that lie", jb::exifApp1(false, {{274, 3, 1, 6}},
                                                 {{256, 4, 1, 0xFFFFFFF0u}, {257, 3, 1, 7}, {513, 4, 1, jb::kAtTrailer}}, thumb), 6, 1},
        {"IFD1 without tag 513", jb::exifApp1(false, {{274, 3, 1, 6}}, {{256, 4, 1, 160}}, thumb), 6, 0},
        // IFD1 describes the thumbnail: its orientation is not the photo's,
        // and an empty IFD0 still links to it
        {"orientation 1 in IFD1 after 6 in IFD0", jb::exifApp1(true, {{274, 3, 1, 6}}, {{274, 3, 1, 1}, {513, 4, 1, jb::kAtTrailer}}, thumb), 6, 1},
        {"orientation in IFD1 only", jb::exifApp1(false, {{300, 3, 1, 1}}, {{274, 3, 1, 6}, {513, 4, 1, jb::kAtTrailer}}, thumb), 0, 1},
        {"empty IFD0 before IFD1", jb::exifApp1(false, {}, thumbAt, thumb), 0, 1},
        {"empty IFD0 before IFD1, big-endian", jb::exifApp1(true, {}, thumbAt, thumb), 0, 1},
        {"empty IFD0 and no IFD1", jb::exifApp1(true, {}, {}, thumb), 0, 0},
        {"IFD0 offset outside", patched(plain, 14, {0xF0, 0xFF, 0xFF, 0x7F}), 0, 0},
        {"IFD0 count 0", patched(plain, 18, {0, 0}), 0, 0},
        {"IFD0 count above 256", patched(plain, 18, {0x01, 0x01}), 0, 0},
        {"IFD0 entries past the segment end", [&] {
             jb::Bytes s = jb::exifApp1(false, {{300, 3, 1, 1}, {274, 3, 1, 6}}, {});
             s[3] = uint8_t(s[3] - 6);  // the second entry is cut off by the segment length
             return s;
         }(), 0, 0},
    };
    for (auto &c : cases) {
        JPEGIMAGE *j = parseExif(c.seg, c.window);
        EXPECT_EQ(j->ucOrientation, c.orientation) << c.name;
        EXPECT_EQ(j->ucHasThumb, c.hasThumb) << c.name;
        EXPECT_EQ(j->iThumbWidth, c.hasThumb ? 160 : 0) << c.name;
        EXPECT_EQ(j->iThumbHeight, c.hasThumb ? 120 : 0) << c.name;
        if (c.hasThumb) {
            ASSERT_GT(j->iThumbData, 0) << c.name;
            ASSERT_LT(size_t(j->iThumbData) + 1, g_exifSource.size()) << c.name;
            EXPECT_EQ(g_exifSource[size_t(j->iThumbData)], 0xFF) << c.name;
            EXPECT_EQ(g_exifSource[size_t(j->iThumbData) + 1], 0xD8) << c.name;
        } else {
            EXPECT_EQ(j->iThumbData, 0) << c.name;
        }
    }
}

// ---- entropy decoding -------------------------------------------------------------

// The written bits, flushed, with room behind them for the reader's lookahead.
jb::Bytes padded(jb::BitWriter &bw) {
    bw.flush();
    jb::Bytes b = bw.out;
    // The result is exactly 16 bytes, so a longer bit string would be cut. Use it for the few
    // codes of one hand-written block; unlike encode it does not take stuffed bytes out.
    b.resize(16, 0);
    return b;
}

// A record with the standard tables built, and ucFileBuf holding the given
// bits (padded with zeros).
JPEGIMAGE *readerOver(const std::vector<uint8_t> &bytes, int options = 0, int mode = 0xC0,
                      const jb::HuffSpec *acTable = nullptr) {
    // The order matters: the raw tables lie in the pixel area until the build, the mode must be
    // set before it, and the window must be filled before JPEGSetupReader starts the reader on it.
    // Scan start and approximation bits stay 0, so tests of progressive scans set them on the
    // returned record, which is the shared one.
    auto tabs = jb::standardTables();
    JPEGIMAGE *j = freshImage();
    j->ucMode = uint8_t(mode);
    storeRaw(j, 0, tabs[0]);
    storeRaw(j, 4, acTable ? *acTable : tabs[4]);
    EXPECT_EQ(JPEGBuildHuffLookups(j), 0);
    memcpy(j->ucFileBuf, bytes.data(), bytes.size());
    j->iVLCSize = int(bytes.size());
    j->iScanEnd = 63;
    j->iOptions = options;
    JPEGSetupReader(j);
    return j;
}
jb::Bytes encode(const std::vector<jb::Block> &blocks, bool withEOB = true) {
    auto tabs = jb::standardTables();
    auto dc = jb::canonicalCodes(tabs[0]), ac = jb::canonicalCodes(tabs[4]);
    jb::BitWriter bw;
    for (auto &b : blocks) jb::encodeBlock(bw, b, dc, ac, withEOB);
    bw.flush();
    jb::Bytes out;  // undo the stuffing: the decoder reads cleaned data
    // After a 0xFF the next byte is the stuffed zero and is skipped, which leaves the data as
    // JPEGFilter would.
    for (size_t i = 0; i < bw.out.size(); i++) {
        out.push_back(bw.out[i]);
        if (bw.out[i] == 0xFF) i++;
    }
    // The 16 zero bytes give the reader something to load beyond the last code, as it holds eight
    // bytes at a time.
    out.resize(out.size() + 16, 0);
    return out;
}

TEST(Entropy, BlocksDecodeToTheirCoefficients) {
    jb::Block b1{5, {{1, 3}, {2, -2}, {20, 7}, {63, -1}}};
    jb::Block b2{-3, {{48, 1}}};  // a long run: ZRLs then the value
    JPEGIMAGE *j = readerOver(encode({b1, b2}));
    int pred = 0;
    ASSERT_EQ(JPEGUnpackMCU(j, 0, &pred, blockTables(j, 0, 0)), 0);
    EXPECT_EQ(pred, 5);
    EXPECT_EQ(j->sMCUs[0], 5);
    EXPECT_EQ(j->sMCUs[cZigZag2[1]], 3);
    EXPECT_EQ(j->sMCUs[cZigZag2[2]], -2);
    EXPECT_EQ(j->sMCUs[cZigZag2[20]], 7);
    EXPECT_EQ(j->sMCUs[63], -1);
    int t20 = cZigZag2[20];
    EXPECT_EQ(j->u16MCUFlags, uint16_t((1 << 1) | (1 << 0) | (1 << (t20 & 7)) | (1 << 7) | ((1 | 8 | t20 | 63) << 8)));
    ASSERT_EQ(JPEGUnpackMCU(j, 64, &pred, blockTables(j, 0, 0)), 0);
    EXPECT_EQ(pred, 2);
    EXPECT_EQ(j->sMCUs[64 + cZigZag2[48]], 1);
}

TEST(Entropy, DiscardConsumesTheSameBits) {
    jb::Block b{7, {{3, 9}, {30, -4}}};
    jb::Bytes bits = encode({b, b});
    JPEGIMAGE *kept = readerOver(bits);
    int p1 = 0;
    ASSERT_EQ(JPEGUnpackMCU(kept, 0, &p1, blockTables(kept, 0, 0)), 0);
    auto bitPosition = [](JPEGIMAGE *j) { return (j->bb.pBuf - j->ucFileBuf) * 8 + long(j->bb.ulBitOff); };
    const long keptBits = bitPosition(kept);
    JPEGIMAGE *disc = readerOver(bits);
    int p2 = 0;
    memset(disc->sMCUs, 0x5A, 768);
    ASSERT_EQ(JPEGUnpackMCU(disc, -8, &p2, blockTables(disc, 0, 0)), 0);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(disc->u16MCUFlags, 0);
    EXPECT_EQ(bitPosition(disc), keptBits);
    for (int i = 0; i < 384; i++) ASSERT_EQ(uint16_t(disc->sMCUs[i]), 0x5A5A);
}

TEST(Entropy, ReducedScalesStoreOnlyTheLowFrequencies) {
    jb::Block high{1, {{5, 3}, {40, 2}}};
    for (int opt : {JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_EIGHTH}) {
        JPEGIMAGE *j = readerOver(encode({high}), opt);
        int pred = 0;
        ASSERT_EQ(JPEGUnpackMCU(j, 0, &pred, blockTables(j, 0, 0)), 0);
        EXPECT_EQ(j->u16MCUFlags, 0);
    }
    // 1/2 and 1/4 together: 1/2 wins, every position is stored
    JPEGIMAGE *j = readerOver(encode({high}), JPEG_OPT_SCALE_HALF | JPEG_OPT_SCALE_QUARTER);
    int pred = 0;
    ASSERT_EQ(JPEGUnpackMCU(j, 0, &pred, blockTables(j, 0, 0)), 0);
    EXPECT_EQ(j->sMCUs[cZigZag2[40]], 2);
    EXPECT_NE(j->u16MCUFlags, 0);
}

TEST(Entropy, FullBlockWithoutEndOfBlock) {
    jb::Block full{0, {}};
    for (int k = 1; k <= 63; k++) full.ac.push_back({k, (k % 2 ? 1 : -1) * (k % 7 + 1)});
    jb::Block next{4, {}};
    auto tabs = jb::standardTables();
    auto dc = jb::canonicalCodes(tabs[0]), ac = jb::canonicalCodes(tabs[4]);
    jb::BitWriter bw;
    jb::encodeBlock(bw, full, dc, ac, false);
    jb::encodeBlock(bw, next, dc, ac);
    bw.flush();
    jb::Bytes clean;
    for (size_t i = 0; i < bw.out.size(); i++) {
        clean.push_back(bw.out[i]);
        if (bw.out[i] == 0xFF) i++;
    }
    clean.resize(clean.size() + 16, 0);
    JPEGIMAGE *j = readerOver(clean);
    int pred = 0;
    ASSERT_EQ(JPEGUnpackMCU(j, 0, &pred, blockTables(j, 0, 0)), 0);
    EXPECT_EQ(j->sMCUs[63], 63 % 7 + 1);
    ASSERT_EQ(JPEGUnpackMCU(j, 64, &pred, blockTables(j, 0, 0)), 0);  // the reader stopped right after the last bits
    EXPECT_EQ(pred, 4);
}

TEST(Entropy, MissingCodeFailsAndKeepsTheReader) {
    // 16 one-bits: no code of the AC table
    JPEGIMAGE *j = readerOver({0x00, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
    BUFFERED_BITS before = j->bb;
    int pred = 0;
    EXPECT_EQ(JPEGUnpackMCU(j, 0, &pred, blockTables(j, 0, 0)), -1);
    EXPECT_EQ(j->bb.pBuf, before.pBuf);
    EXPECT_EQ(j->bb.ulBitOff, before.ulBitOff);
    EXPECT_EQ(j->iVLCOff, 0);
    // DC table numbers beyond the two that exist are refused
    j = readerOver(encode({jb::Block{1, {}}}));
    EXPECT_EQ(JPEGUnpackMCU(j, 0, &pred, blockTables(j, 2, 0)), -1);
}

TEST(Entropy, DCOnlyScanReadsNoACBand) {
    auto tabs = jb::standardTables();
    auto dc = jb::canonicalCodes(tabs[0]);
    jb::BitWriter bw;
    bw.put(dc.at(3).bits, dc.at(3).len);
    jb::putValue(bw, -5, 3);
    jb::Bytes b = padded(bw);
    JPEGIMAGE *j = readerOver(b);
    j->iScanEnd = 0;
    int pred = 10;
    ASSERT_EQ(JPEGUnpackMCU(j, 0, &pred, blockTables(j, 0, 0)), 0);
    EXPECT_EQ(pred, 5);
    EXPECT_EQ(j->u16MCUFlags, 0);
    EXPECT_EQ(j->bb.ulBitOff, uint32_t(dc.at(3).len + 3));
}

TEST(Entropy, ProgressiveProcedures) {
    auto tabs = jb::standardTables();
    auto dc = jb::canonicalCodes(tabs[0]);
    jb::HuffSpec progAC;  // four 2-bit codes: EOB, EOB2, size 1, size 2
    progAC.counts[1] = 4;
    progAC.symbols = {0x00, 0x20, 0x01, 0x02};
    auto ac = jb::canonicalCodes(progAC);
    // DC first scan, Al = 1: the predictor moves by twice the difference
    {
        jb::BitWriter bw;
        bw.put(dc.at(2).bits, dc.at(2).len);
        jb::putValue(bw, 3, 2);
        bw.put(dc.at(0).bits, dc.at(0).len);  // category 0 keeps the predictor
        jb::Bytes b = padded(bw);
        JPEGIMAGE *j = readerOver(b, 0, 0xC2);
        j->iScanEnd = 0;
        j->cApproxBitsLow = 1;
        int pred = 4;
        ASSERT_EQ(JPEGUnpackMCU_P(j, 0, &pred, blockTables(j, 0, 0)), 0);
        EXPECT_EQ(pred, 10);
        EXPECT_EQ(j->sMCUs[0], 10);
        memset(j->sMCUs, 0x33, 128);
        ASSERT_EQ(JPEGUnpackMCU_P(j, -8, &pred, blockTables(j, 0, 0)), 0);
        EXPECT_EQ(pred, 10);
        EXPECT_EQ(uint16_t(j->sMCUs[0]), 0x3333);
    }
    // a refinement scan is never decoded without a workspace
    {
        JPEGIMAGE *j = readerOver({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0xC2);
        j->cApproxBitsHigh = 1;
        j->cApproxBitsLow = 0;
        j->sMCUs[0] = 4;
        int pred = 0;
        EXPECT_EQ(JPEGUnpackMCU_P(j, 0, &pred, blockTables(j, 0, 0)), -1);
        EXPECT_EQ(j->sMCUs[0], 4);
    }
    // AC first scan: EOB2 consumes its code and two more bits
    {
        jb::BitWriter bw;
        bw.put(ac.at(0x20).bits, ac.at(0x20).len);
        bw.put(3, 2);
        jb::Bytes b = padded(bw);
        JPEGIMAGE *j = readerOver(b, 0, 0xC2, &progAC);
        j->iScanStart = 1;
        j->iScanEnd = 63;
        int pred = 0;
        ASSERT_EQ(JPEGUnpackMCU_P(j, 0, &pred, blockTables(j, 0, 0)), 0);
        EXPECT_EQ(j->bb.ulBitOff, uint32_t(ac.at(0x20).len + 2));
    }
    // AC refinement, likewise
    {
        jb::BitWriter bw;
        bw.put(ac.at(0x02).bits, ac.at(0x02).len);
        jb::Bytes b = padded(bw);
        JPEGIMAGE *j = readerOver(b, 0, 0xC2, &progAC);
        j->iScanStart = 1;
        j->iScanEnd = 63;
        j->cApproxBitsHigh = 1;
        int pred = 0;
        EXPECT_EQ(JPEGUnpackMCU_P(j, 0, &pred, blockTables(j, 0, 0)), -1);
    }
}

// A DC-only block the driver fills without the transform: the fill must be
// what the transform gives for that block ("DC only" above, among others),
// over the range 8-bit samples give (DC times quantiser in -1024..1016).
TEST(IDCT, DriverDCFillAgreesWithTheTransform) {
    struct { int q, dc; } cases[] = {{16, 10}, {16, -64}, {16, 63}, {17, 10}, {17, -60}, {23, 44},
                                     {23, -44}, {255, 3}, {255, -4}, {1, 1016}, {1, -1024}, {3, -5}};
    for (auto c : cases) {
        const int q = c.q, dc = c.dc;
        JPEGIMAGE *j = imageWithFlatQuant(q);
        memset(j->sMCUs, 0, 128);
        j->sMCUs[0] = int16_t(dc);
        j->u16MCUFlags = 0x0001;
        JPEGIDCT(j, 0, 0);
        uint8_t want[64];
        memcpy(want, j->sMCUs, 64);
        JPEGIMAGE *d = readerOver(encode({jb::Block{dc, {}}}));
        d->ucNumComponents = 1;
        for (int i = 0; i < 64; i++) d->sQuantTable[i] = int16_t(q);
        JPEGPrepareQuantTables(d);
        DecodeCtx ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.q0[0] = d->sQuantTable[0];
        ctx.tab[0] = blockTables(d, 0, 0);
        int pred = 0;
        memset(d->sMCUs, 0, 128);
        ASSERT_EQ(decodeBlock(d, ctx, 0, 0, &pred), 0);
        ASSERT_EQ(pred, dc);
        ASSERT_EQ(d->u16MCUFlags, 0) << "a DC-only block takes the fill";
        EXPECT_EQ(0, memcmp(d->sMCUs, want, 64)) << "quantiser " << q << " DC " << dc << ": fill "
                                                 << int(((uint8_t *)d->sMCUs)[0]) << ", transform " << int(want[0]);
    }
}

// The workspace's scan procedures on a hand-made progressive file of four
// blocks of one component: a DC first scan and an AC first scan at Al = 1,
// then their refinements to Al = 0, with end-of-band runs over several
// blocks, a run of sixteen zeros, new coefficients and correction bits. The
// coefficients after each scan are written out below (zigzag positions).
HuffDecoder scanDecoder(const jb::HuffSpec &h) {
    RawHuff raw;
    memset(&raw, 0, sizeof raw);
    memcpy(raw.counts, h.counts, 16);
    memcpy(raw.sym, h.symbols.data(), h.symbols.size());
    HuffDecoder d;
    EXPECT_EQ(buildHuffDecoder(raw, d), 1);
    return d;
}

#if VELDRIX_WITH_ARITHMETIC
// ---- Arithmetic decoder ---------------------------------------------------

// Bytes of entropy-coded data for the decoder, zeros after the last.
struct ByteList {
    std::vector<uint8_t> b;
    size_t at = 0;
    int byte() { return at < b.size() ? b[at++] : 0; }
};

// One block worked by hand: DC difference +1, then the end of block, from
// the bytes B1 63 00 with every bin fresh (state 0, Qe 0x5A1D, MPS 0) and
// the default conditioning (L 0, U 1).
//   start      A = 0x10000, Cx = 0xB163, CT = 0
//   DC S0      A = 0x10000 - 0x5A1D = 0xA5E3; Cx >= A: LPS path, A not
//              below Qe, so D = 1 (not zero); Cx = 0x0B80, A = Qe; the bin
//              goes to state 1 with its MPS switched (0x81); renormalised
//              once (byte 00 read, CT 8 -> 7): A = 0xB43A, Cx = 0x1700
//   DC sign    A = 0xB43A - 0x5A1D = 0x5A1D; Cx < A and A < 0x8000: MPS path
//              with A not below Qe, D = 0 (positive); bin 0x01; A = 0xB43A,
//              Cx = 0x2E00, CT 6
//   DC SP      the same: D = 0, so |v| - 1 = 0 and v = +1; bin 0x01;
//              Cx = 0x5C00, CT 5. Category 0: the next context is
//              "small positive", 4
//   AC SE k=1  A = 0x5A1D; Cx >= A: LPS path, D = 1: end of block; bin 0x81;
//              Cx = (0x5C00 - 0x5A1D) << 1 = 0x03C6, A = 0xB43A, CT 4
TEST(Arithmetic, OneBlockWorkedByHand) {
    ArithStats st;
    memset(&st, 0, sizeof st);
    arithDefaultConditioning(st.cond);
    arithResetStats(st);
    ByteList in;
    in.b = {0xB1, 0x63, 0x00};
    ArithRegs r;
    arithInit(r, in);
    int8_t keep[64];
    for (int k = 0; k < 64; k++) keep[k] = int8_t(k);
    int16_t coef[64] = {};
    uint64_t nz = 0;
    int pred = 0;
    ASSERT_EQ(arithScanBlock(r, st, in, 0, 63, 0, 0, 0, 0, 0, &pred, coef, &nz, keep), 0);
    EXPECT_EQ(pred, 1);
    EXPECT_EQ(coef[0], 1);
    for (int k = 1; k < 64; k++) EXPECT_EQ(coef[k], 0) << k;
    EXPECT_EQ(nz, 0u);
    EXPECT_EQ(st.dc[0][0], 0x81);
    EXPECT_EQ(st.dc[0][1], 0x01);
    EXPECT_EQ(st.dc[0][2], 0x01);
    EXPECT_EQ(st.ac[0][0], 0x81);
    EXPECT_EQ(st.dcContext[0], 4);
    EXPECT_EQ(r.a, 0xB43Au);
    EXPECT_EQ(r.c >> 16, 0x03C6u);
    EXPECT_EQ(r.ct, 4);
    EXPECT_EQ(in.at, 3u);

    // The same bytes through the MCU loop's decoder, which reads the window
    // as the file has it: the same block, and the reader stops at the marker.
    JPEGIMAGE *j = freshImage();
    j->ucMode = 0xC9;
    j->iScanEnd = 63;
    const uint8_t scan[] = {0xB1, 0x63, 0x00, 0xFF, 0xD9};
    memcpy(j->ucFileBuf, scan, sizeof scan);
    j->iVLCSize = int(sizeof scan);
    j->JPEGFile.iPos = j->JPEGFile.iSize = 0;
    JPEGSetupReader(j);
    ArithConditioning cond;
    arithDefaultConditioning(cond);
    arithSetupWindow(j, cond);
    int p2 = 0;
    ASSERT_EQ(arithUnpackBlock(j, 0, &p2, 0), 0);
    EXPECT_EQ(p2, 1);
    EXPECT_EQ(j->sMCUs[0], 1);
    EXPECT_EQ(j->u16MCUFlags, 0);
    EXPECT_EQ(j->iVLCOff, 3);
    EXPECT_FALSE(readerPastData(j));
}

// DAC values: the DC bounds L <= U (each 0..15), the AC threshold 1..63.
TEST(Arithmetic, ConditioningValues) {
    struct Row { std::vector<uint8_t> body; int ok; int L, U, K; } rows[] = {
        {{0x00, 0x10}, 1, 0, 1, 5},     // the defaults, written out
        {{0x01, 0x52, 0x11, 0x3F}, 1, 0, 1, 5},   // DC table 1 and AC table 1: table 0 keeps its defaults
        {{0x00, 0xF3}, 1, 3, 15, 5},
        {{0x10, 0x01}, 1, 0, 1, 1},
        {{0x00, 0x34}, 0, 0, 1, 5},     // L above U
        {{0x10, 0x00}, 0, 0, 1, 5},     // Kx 0
        {{0x10, 0x40}, 0, 0, 1, 5},     // Kx 64
        {{0x04, 0x10}, 0, 0, 1, 5},     // table 4
        {{0x20, 0x10}, 0, 0, 1, 5},     // class 2
        {{0x00}, 0, 0, 1, 5},           // a cut pair
    };
    for (const Row &r : rows) {
        ArithConditioning c;
        arithDefaultConditioning(c);
        EXPECT_EQ(arithReadConditioning(c, r.body.data(), int(r.body.size())), r.ok);
        if (!r.ok) continue;
        EXPECT_EQ(c.dcL[0], r.L);
        EXPECT_EQ(c.dcU[0], r.U);
        EXPECT_EQ(c.acK[0], r.K);
    }
}
#endif

TEST(Workspace, ScanProceduresWorkedExample) {
    const jb::HuffSpec dcSpec = jb::standardTables()[0];
    jb::HuffSpec acSpec;  // 3-bit codes for EOB, EOB1, (0,1), (1,1), (2,1), ZRL; 4-bit for (0,2), EOB2
    acSpec.counts[2] = 6;
    acSpec.counts[3] = 2;
    acSpec.symbols = {0x00, 0x10, 0x01, 0x11, 0x21, 0xF0, 0x02, 0x20};
    const auto dcCode = jb::canonicalCodes(dcSpec), acCode = jb::canonicalCodes(acSpec);
    const HuffDecoder dcDec = scanDecoder(dcSpec), acDec = scanDecoder(acSpec);
    int8_t keep[64];
    for (int k = 0; k < 64; k++) keep[k] = int8_t(k);  // blocks kept whole, in zigzag order
    int16_t coef[4][64] = {};
    uint64_t nz[4] = {};

    struct Scan {
        const char *name;
        int Ss, Se, Ah, Al;
        std::function<void(jb::BitWriter &)> bits;
        std::vector<std::vector<std::pair<int, int>>> after;  // per block: (position, value), the rest 0
    };
    auto dc = [&](jb::BitWriter &bw, int diff) {
        const int s = jb::category(diff);
        bw.put(dcCode.at(s).bits, dcCode.at(s).len);
        jb::putValue(bw, diff, s);
    };
    auto ac = [&](jb::BitWriter &bw, int rs) { bw.put(acCode.at(rs).bits, acCode.at(rs).len); };
    const std::vector<Scan> scans = {
        {"DC first, Al 1", 0, 0, 0, 1,
         [&](jb::BitWriter &bw) { dc(bw, 5), dc(bw, -2), dc(bw, 0), dc(bw, 1); },  // predictors 5, 3, 3, 4
         {{{0, 10}}, {{0, 6}}, {{0, 6}}, {{0, 8}}}},
        {"AC first 1..63, Al 1", 1, 63, 0, 1,
         [&](jb::BitWriter &bw) {
             ac(bw, 0x02), bw.put(3, 2), ac(bw, 0x21), bw.put(0, 1), ac(bw, 0x00);  // 1: 3, 4: -1, end of block
             ac(bw, 0x01), bw.put(1, 1), ac(bw, 0x10), bw.put(0, 1);  // 1: 1; a run of 2 + 0 blocks: this and block 2
             ac(bw, 0xF0), ac(bw, 0x21), bw.put(0, 1), ac(bw, 0x00);  // 16 zeros, 2 more, 19: -1
         },
         {{{0, 10}, {1, 6}, {4, -2}}, {{0, 6}, {1, 2}}, {{0, 6}}, {{0, 8}, {19, -2}}}},
        {"DC refinement, Al 0", 0, 0, 1, 0, [&](jb::BitWriter &bw) { bw.put(0xB, 4); },  // bits 1 0 1 1
         {{{0, 11}, {1, 6}, {4, -2}}, {{0, 6}, {1, 2}}, {{0, 7}}, {{0, 9}, {19, -2}}}},
        {"AC refinement 1..63, Al 0", 1, 63, 1, 0,
         [&](jb::BitWriter &bw) {
             // block 0: (1,1) + : pass position 1 (correction 1: 6 -> 7) and zero 2, new +1 at 3;
             // end of block: the rest of the band corrects 4 (1: -2 -> -3)
             ac(bw, 0x11), bw.put(1, 1), bw.put(1, 1), ac(bw, 0x00), bw.put(1, 1);
             // block 1: EOB1 + bit 0, a run of two blocks: the correction of 1 (0: stays 2); block 2 has
             // no non-zero AC coefficient, so no bits
             ac(bw, 0x10), bw.put(0, 1), bw.put(0, 1);
             // block 3: (0,1) -: new -1 at 1; ZRL: zeros 2..17 passed; (1,1) +: pass zero 18 and
             // position 19 (correction 1: -2 -> -3), new +1 at 20; end of block
             ac(bw, 0x01), bw.put(0, 1), ac(bw, 0xF0), ac(bw, 0x11), bw.put(1, 1), bw.put(1, 1), ac(bw, 0x00);
         },
         {{{0, 11}, {1, 7}, {3, 1}, {4, -3}}, {{0, 6}, {1, 2}}, {{0, 7}}, {{0, 9}, {1, -1}, {19, -3}, {20, 1}}}},
    };
    for (const Scan &s : scans) {
        SCOPED_TRACE(s.name);
        jb::BitWriter bw;
        s.bits(bw);
        bw.put(0xA5, 8);  // a sentinel right after the scan's bits
        bw.flush();
        jb::Bytes data = bw.out;
        data.push_back(0xFF);
        data.push_back(0xD9);
        ScanIn in;
        memset(&in, 0, sizeof in);
        in.p = data.data();
        in.end = data.data() + data.size();
        in.bEnd = 1;
        BitReader br;
        startBits(br, in);
        ScanState sc;
        memset(&sc, 0, sizeof sc);
        sc.Ns = 1;
        sc.Ss = s.Ss, sc.Se = s.Se, sc.Ah = s.Ah, sc.Al = s.Al;
        sc.dc[0] = &dcDec;
        sc.ac[0] = &acDec;
        for (int b = 0; b < 4; b++) ASSERT_EQ(decodeScanBlock(br, sc, 0, coef[b], &nz[b], keep), 0) << "block " << b;
        EXPECT_EQ(sc.eobrun, 0u);
        EXPECT_EQ(getBits(br, 8), 0xA5u) << "the procedures read exactly the scan's bits";
        for (int b = 0; b < 4; b++) {
            int16_t want[64] = {};
            uint64_t wantNz = 0;
            for (auto &kv : s.after[b]) {
                want[kv.first] = int16_t(kv.second);
                if (kv.first) wantNz |= 1ull << kv.first;
            }
            for (int k = 0; k < 64; k++) EXPECT_EQ(coef[b][k], want[k]) << "block " << b << " position " << k;
            EXPECT_EQ(nz[b], wantNz) << "block " << b;
        }
    }
}

// Whatever the data, a block decode never lets the reader leave the window.
// Random AC code: each symbol's length drawn until the code space runs out,
// so short run-heavy codes (several symbols in a few bits) and long codes
// with the six-ones prefix both occur.
jb::HuffSpec randomACTable(std::mt19937 &rng) {
    jb::HuffSpec h;
    // A code of length L uses 2^(16-L) units of the 65536. A length that no longer fits is skipped
    // and another one drawn, so the lengths always form a possible prefix code. The first eight
    // draws stay at 6 bits or fewer, which makes short codes likely.
    unsigned space = 1u << 16;  // left, in units of 2^-16
    for (int n = 0; n < 160 && space; n++) {
        int L = 1 + int(rng() % (n < 8 ? 6 : 16));
        if ((1u << (16 - L)) > space) continue;
        space -= 1u << (16 - L);
        h.counts[L - 1]++;
    }
    int total = 0;
    for (int c : h.counts) total += c;
    std::vector<uint8_t> pool(256);
    for (int i = 0; i < 256; i++) pool[i] = uint8_t(i);
    // The shuffle starts at the second element, so pool[0] stays 0 as well as the place picked
    // below. A symbol may thus have two codes, which a decoder reads without trouble. At most 160
    // symbols are drawn from the 256.
    std::shuffle(pool.begin() + 1, pool.end(), rng);
    pool[rng() % 4] = 0;          // end of block near the front
    pool[4 + rng() % 4] = 0xF0;   // and a run of sixteen
    for (int i = 0; i < total; i++) {
        uint8_t v = pool[i];
        // Keeps the run and cuts a size of 11 to 15 down to its low three bits: 0x2D, run 2 and
        // size 13, becomes 0x25, run 2 and size 5.
        h.symbols.push_back((v & 15) > 10 ? uint8_t((v & 0xF0) | (v & 7)) : v);  // sizes up to 10
    }
    return h;
}

// One the lookup tables can hold (codes over 10 bits need the six-ones prefix).
jb::HuffSpec randomUsableACTable(std::mt19937 &rng) {
    // Draws until the library accepts a table. Each try wipes and reuses the shared record, so
    // call this before readerOver, not on a record still in use.
    for (;;) {
        jb::HuffSpec h = randomACTable(rng);
        JPEGIMAGE *j = freshImage();
        storeRaw(j, 4, h);
        if (JPEGBuildHuffLookups(j) == 0) return h;
    }
}

// Stepping over symbols with a skip table must leave exactly what the
// symbol-by-symbol walk leaves: the same reader position, predictor, stored
// low frequencies and result, block after block, on valid and random data;
// the same for the copy of the decoder the driver uses at that scale.
TEST(Entropy, SkipTablesStepLikeTheSymbolWalk) {
    std::mt19937 rng(11);
    auto tabs = jb::standardTables();
    std::vector<uint16_t> entries(1024);
    long blocksCompared = 0;
    for (int trial = 0; trial < 300; trial++) {
        jb::HuffSpec acSpec = trial % 3 == 0 ? tabs[4] : randomUsableACTable(rng);
        jb::Bytes data(2048);
        if (trial % 2 && trial % 3 == 0) {  // valid blocks: ends at 63 without EOB, long runs, EOBs
            std::vector<jb::Block> blocks;
            for (int n = 0; n < 60; n++) {
                jb::Block b{int(rng() % 64) - 32, {}};
                int k = 0;
                while (true) {
                    k += 1 + int(rng() % (rng() % 4 ? 3 : 30));
                    if (k > 63 || rng() % 9 == 0) break;
                    b.ac.push_back({k, int(rng() % 2 ? 1 : -1) * int(1 + rng() % 40)});
                }
                if (rng() % 4 == 0 && (b.ac.empty() || b.ac.back().first < 63)) b.ac.push_back({63, 1});
                blocks.push_back(b);
            }
            data = encode(blocks, true);
            data.resize(2048, 0);
        } else {
            for (auto &b : data) b = uint8_t(rng());
        }
        const int opt = trial % 4 == 0 ? JPEG_OPT_SCALE_QUARTER : JPEG_OPT_SCALE_EIGHTH;
        const int width = 8 + trial % 3;
        const int offset = trial % 5 == 0 ? -8 : 0;
        static JPEGIMAGE plain, skipped, special;
        const JPEGIMAGE *src = readerOver(data, opt, 0xC0, &acSpec);
        for (JPEGIMAGE *j : {&plain, &skipped, &special}) {  // copies, pointing into themselves
            memcpy(j, src, sizeof *j);
            j->bb.pBuf = j->ucFileBuf + (src->bb.pBuf - src->ucFileBuf);
            j->sMCUs = alignedMCUs(j);
            j->usPixels = (uint16_t *)alignedPixels(j);
        }
        std::vector<uint16_t> scratch(1024, 0xEEEE);
        buildSkipTable(skipped.usHuffAC, entries.data(), width, scratch.data());
        for (unsigned w = 0; w < (1u << width); w++) {  // the table is the symbol-by-symbol walk of every index
            const unsigned walked = skipWalk(skipped.usHuffAC, w, width);
            ASSERT_EQ(entries[w], walked ? walked : SKIP_ONE) << "trial " << trial << " index " << w;
        }
        const SkipTable st = {entries.data(), unsigned(64 - width)};
        int p1 = 0, p2 = 0, p3 = 0;
        for (int n = 0; n < 400; n++) {
            memset(plain.sMCUs, 0x33, 128);
            memset(skipped.sMCUs, 0x33, 128);
            memset(special.sMCUs, 0x33, 128);
            int r1 = JPEGUnpackMCU(&plain, offset, &p1, blockTables(&plain, 0, 0));
            int r2 = JPEGUnpackMCU(&skipped, offset, &p2, blockTables(&skipped, 0, 0, &st));
            const BlockTables ts = blockTables(&special, 0, 0, &st);
            int r3 = opt == JPEG_OPT_SCALE_QUARTER && offset >= 0 ? unpackBlock<4>(&special, offset, &p3, ts)
                                                                   : unpackBlock<0>(&special, offset, &p3, ts);
            ASSERT_EQ(r1, r2) << "trial " << trial << " block " << n;
            ASSERT_EQ(r2, r3);
            ASSERT_EQ(p1, p2);
            ASSERT_EQ(p2, p3);
            ASSERT_EQ(skipped.bb.pBuf - skipped.ucFileBuf, special.bb.pBuf - special.ucFileBuf);
            ASSERT_EQ(skipped.bb.ulBitOff, special.bb.ulBitOff);
            ASSERT_EQ(0, memcmp(skipped.sMCUs, special.sMCUs, 128));
            // the same stream position; the reader may hold it from another byte
            auto at = [](const JPEGIMAGE &j) { return (j.bb.pBuf - j.ucFileBuf) * 8 + long(j.bb.ulBitOff); };
            ASSERT_EQ(at(plain), at(skipped));
            ASSERT_EQ(skipped.bb.ulBits, load64BE(skipped.bb.pBuf));
            ASSERT_EQ(skipped.iVLCOff, skipped.bb.pBuf - skipped.ucFileBuf);
            ASSERT_EQ(plain.u16MCUFlags, skipped.u16MCUFlags);
            ASSERT_EQ(0, memcmp(plain.sMCUs, skipped.sMCUs, 128));
            if (r1) break;
            blocksCompared++;
        }
    }
    EXPECT_GT(blocksCompared, 10000);
}

// Whatever the AC lookup holds (here: random entries, and one table's
// entries over another's), the skip-table builder writes its table and its
// scratch and nothing beside them.
TEST(Entropy, SkipTableBuilderStaysInsideItsTable) {
    std::mt19937 rng(5);
    static JPEGIMAGE j;
    for (int trial = 0; trial < 300; trial++) {
        for (auto &e : j.usHuffAC) e = uint16_t(rng());
        if (trial % 3 == 0)  // mostly short codes of length 1..10, as a built table has
            for (auto &e : j.usHuffAC) e = uint16_t(((1 + rng() % 10) << 8) | (rng() & 0xFF));
        const int width = 8 + trial % 3;
        // 64 entries of a known pattern stand before and after both buffers. The builder gets the
        // address behind the first guard, so a write on either side of the 2^width entries changes
        // a guard.
        const size_t n = size_t(1) << width, guard = 64;
        std::vector<uint16_t> dst(n + 2 * guard, 0xA5A5), scratch(n + 2 * guard, 0x5A5A);
        buildSkipTable(j.usHuffAC, dst.data() + guard, width, scratch.data() + guard);
        for (size_t i = 0; i < guard; i++) {
            ASSERT_EQ(dst[i], 0xA5A5) << trial;
            ASSERT_EQ(dst[guard + n + i], 0xA5A5) << trial;
            ASSERT_EQ(scratch[i], 0x5A5A) << trial;
            ASSERT_EQ(scratch[guard + n + i], 0x5A5A) << trial;
        }
    }
}

TEST(Entropy, ReaderStaysInsideTheWindow) {
    std::mt19937 rng(3);
    auto tabs = jb::standardTables();
    for (int trial = 0; trial < 200; trial++) {
        JPEGIMAGE *j = freshImage();
        storeRaw(j, 0, tabs[0]);
        storeRaw(j, 4, tabs[4]);
        ASSERT_EQ(JPEGBuildHuffLookups(j), 0);
        for (auto &b : j->ucFileBuf) b = uint8_t(rng());
        j->iVLCSize = 2048;
        j->iScanEnd = 63;
        JPEGSetupReader(j);
        int pred = 0;
        for (int blocks = 0; blocks < 400; blocks++) {
            if (JPEGUnpackMCU(j, 0, &pred, blockTables(j, 0, 0)) != 0) break;
            ASSERT_LE(j->bb.pBuf + 8, j->ucFileBuf + 2048);
        }
    }
}

}  // namespace

namespace {

// ---- kernel pairs ----------------------------------------------------------
// Every colour, grey and IDCT kernel against what it must equal: the general
// formula written out pixel by pixel where the kernel is defined by it, else
// its scalar twin. One table (name, kernel, twin or reference, input shape);
// each row runs on random inputs of its shape, rich in clamps and extremes.
// The two-lane (DSP) kernels run on every little-endian host: off ARMv7E-M
// their lane operations are the plain-C forms.

// The general formula for an HF x VF colour MCU at scale 1/2^s, pixel by
// pixel: at 1/2 luma summed over 2x2 and the chroma under a pixel averaged
// with rounding; at 1/1, 1/4 and 1/8 each block holds (8 >> s)^2 samples
// and a pixel takes the chroma sample covering it.
template <int PT>
void referenceLayout(const uint8_t *S, uint16_t *out, int pitch, int HF, int VF, int s, int w = 16) {
    const uint8_t *Cb = S + 128 * HF * VF, *Cr = Cb + 128;
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1, n = 8 >> s, stride = s == 0 ? 8 : n;
    for (int r = 0; r < (8 * VF) >> s; r++)
        for (int c = 0; c < ((8 * HF) >> s) && c < w; c++) {
            int y12, cb = 0, cr = 0;
            if (s == 1) {
                const uint8_t *l = S + 128 * ((r >> 2) * HF + (c >> 2)) + 16 * (r & 3) + 2 * (c & 3);
                y12 = (l[0] + l[1] + l[8] + l[9]) << 10;
                const int m = (2 / VF) * (2 / HF);
                for (int i = 0; i < 2 / VF; i++)
                    for (int j = 0; j < 2 / HF; j++) {
                        cb += Cb[8 * ((2 * r) / VF + i) + (2 * c) / HF + j];
                        cr += Cr[8 * ((2 * r) / VF + i) + (2 * c) / HF + j];
                    }
                cb = (cb + m / 2) / m;
                cr = (cr + m / 2) / m;
            } else {
                y12 = S[128 * ((r / n) * HF + c / n) + stride * (r % n) + c % n] << 12;
                cb = Cb[stride * (r / VF) + c / HF];
                cr = Cr[stride * (r / VF) + c / HF];
            }
            putYCC<PT>(out + r * pitch * px, c, y12, Chroma(cb, cr));
        }
}

enum PairShape {
    SHAPE_COLOUR_MCU,     // 768 samples: up to four luma blocks, Cb, Cr
    SHAPE_IDCT_COLUMNS,   // coefficients in the columns and rows a summary marks, any quantiser
    SHAPE_IDCT_ROWS,      // what a first pass leaves, with extremes put in
};
struct PairInput {
    alignas(16) uint8_t samples[768];
    alignas(16) int16_t coef[64];
    alignas(16) int16_t q[64];
    unsigned flags;
};
const int kPairPitch = 24;                       // pixels per output row
typedef void (*PairKernel)(const PairInput &, uint8_t *);  // writes into a 3072-byte buffer
struct KernelPair {
    const char *name;
    PairKernel kernel, reference;
    PairShape shape;
};

template <int PT, void (*K)(const uint8_t *, uint16_t *, int)>
void colourKernel(const PairInput &in, uint8_t *out) { K(in.samples, (uint16_t *)out, kPairPitch); }
template <int PT, int HF, int VF, int S>
void formula(const PairInput &in, uint8_t *out) { referenceLayout<PT>(in.samples, (uint16_t *)out, kPairPitch, HF, VF, S); }
template <int PT, int S>
void greyScalar(const PairInput &in, uint8_t *out) { convertGrayScalar<PT>(in.samples, (uint16_t *)out, kPairPitch, S, 8 >> S); }
#if !VX_BIG_ENDIAN
template <int PT, int HF, int S>
void reducedDSP(const PairInput &in, uint8_t *out) { convertReducedDSP<PT, HF>(in.samples, (uint16_t *)out, kPairPitch, S); }
#endif
// Grey bytes at half size, HF x VF luma blocks: each the rounded average of its 2x2 samples.
template <int HF, int VF>
void lumaHalfFormula(const PairInput &in, uint8_t *out) {
    for (int r = 0; r < 4 * VF; r++)
        for (int c = 0; c < 4 * HF; c++) {
            const uint8_t *l = in.samples + 128 * ((r >> 2) * HF + (c >> 2)) + 16 * (r & 3) + 2 * (c & 3);
            out[r * kPairPitch + c] = uint8_t((l[0] + l[1] + l[8] + l[9] + 2) >> 2);
        }
}
// The IDCT passes work in place on the block, copied to the output.
void idctRowsTwin(const PairInput &in, uint8_t *out) {
    memcpy(out, in.coef, 128);
    idctRowsScalar((int16_t *)out, in.flags);
}
#if VX_SIMD
void idctColumnsTwin(const PairInput &in, uint8_t *out) {
    memcpy(out, in.coef, 128);
    idctColumnsScalar((int16_t *)out, in.q, in.flags);
}
template <int HF, int VF>
void lumaHalfVector(const PairInput &in, uint8_t *out) { lumaHalfSIMD<HF, VF>(in.samples, out, kPairPitch); }
void idctColumnsVector(const PairInput &in, uint8_t *out) {
    memcpy(out, in.coef, 128);
    idctColumnsSIMD((int16_t *)out, in.q, in.flags & 0x2000);
}
void idctRowsVector(const PairInput &in, uint8_t *out) {
    memcpy(out, in.coef, 128);
    idctRowsSIMD((int16_t *)out, in.flags);
    memset(out + 64, 0x5A, 64);  // the second pass leaves bytes in the first half only
}
#endif
#if !VX_BIG_ENDIAN
// The DSP first pass takes dequantised coefficients: its twin multiplies by nothing.
void idctColumnsDequantTwin(const PairInput &in, uint8_t *out) {
    memcpy(out, in.coef, 128);
    if (in.flags & 0x2000) idctColumnsScalarT<true, false>((int16_t *)out, nullptr, in.flags);
    else idctColumnsScalarT<false, false>((int16_t *)out, nullptr, in.flags);
}
void idctColumnsLanes(const PairInput &in, uint8_t *out) {
    memcpy(out, in.coef, 128);
    if (in.flags & 0x2000) idctColumnsDSP<true>((int16_t *)out, in.flags);
    else idctColumnsDSP<false>((int16_t *)out, in.flags);
}
void idctRowsLanes(const PairInput &in, uint8_t *out) {
    memcpy(out, in.coef, 128);
    idctRowsDSP((int16_t *)out, in.flags);
    memset(out + 64, 0x5A, 64);
}
#endif
void idctRowsTwinHalf(const PairInput &in, uint8_t *out) {
    idctRowsTwin(in, out);
    memset(out + 64, 0x5A, 64);
}

template <int PT>
std::vector<KernelPair> colourPairs() {
#define KP(name, k, ref) {name, colourKernel<PT, k<PT>>, ref, SHAPE_COLOUR_MCU}
    std::vector<KernelPair> t = {
        KP("4:4:4 full, scalar", convert444FullScalar, (formula<PT, 1, 1, 0>)),
        KP("4:4:4 half, scalar", convert444HalfScalar, (formula<PT, 1, 1, 1>)),
        KP("4:2:2 full, scalar", convert422FullScalar, (formula<PT, 2, 1, 0>)),
        KP("4:2:2 half, scalar", convert422HalfScalar, (formula<PT, 2, 1, 1>)),
        KP("4:4:0 full, scalar", convert440FullScalar, (formula<PT, 1, 2, 0>)),
        KP("4:4:0 half, scalar", convert440HalfScalar, (formula<PT, 1, 2, 1>)),
        KP("4:2:0 half, scalar", convert420HalfScalar, (formula<PT, 2, 2, 1>)),
        KP("4:2:0 quarter, scalar", convert420Quarter, (formula<PT, 2, 2, 2>)),
#if VX_SIMD
        KP("4:4:4 full, vector", convert444FullSIMD, (formula<PT, 1, 1, 0>)),
        KP("4:4:4 half, vector", convert444HalfSIMD, (formula<PT, 1, 1, 1>)),
        KP("4:2:2 full, vector", convert422FullSIMD, (formula<PT, 2, 1, 0>)),
        KP("4:2:2 half, vector", convert422HalfSIMD, (formula<PT, 2, 1, 1>)),
        KP("4:4:0 full, vector", convert440FullSIMD, (formula<PT, 1, 2, 0>)),
        KP("4:4:0 half, vector", convert440HalfSIMD, (formula<PT, 1, 2, 1>)),
        KP("4:2:0 half, vector", convert420HalfSIMD, (formula<PT, 2, 2, 1>)),
        KP("4:2:0 quarter, vector", convert420QuarterSIMD, (formula<PT, 2, 2, 2>)),
        KP("4:2:0 full, vector", convert420FullSIMD, (colourKernel<PT, convert420FullScalar<PT>>)),
        KP("grey full, vector", convertGrayFullSIMD, (greyScalar<PT, 0>)),
        KP("grey half, vector", convertGrayHalfSIMD, (greyScalar<PT, 1>)),
#endif
    };
    if (PT != JPEG_PIXEL_RGB32) {  // the chroma-table kernels: RGB565 only
        const std::vector<KernelPair> tables = {
            KP("4:2:0 full, chroma tables", convert420FullTables, (colourKernel<PT, convert420FullScalar<PT>>)),
            KP("4:4:4 full, chroma tables", convert444FullTables, (formula<PT, 1, 1, 0>)),
            KP("4:2:0 half, chroma tables", convert420HalfTables, (formula<PT, 2, 2, 1>)),
            KP("4:4:4 half, chroma tables", convert444HalfTables, (formula<PT, 1, 1, 1>)),
            KP("4:2:2 full, chroma tables", convert422FullTables, (formula<PT, 2, 1, 0>)),
            KP("4:4:0 full, chroma tables", convert440FullTables, (formula<PT, 1, 2, 0>)),
            KP("4:2:0 quarter, chroma tables", convert420QuarterTables, (formula<PT, 2, 2, 2>)),
            KP("4:2:2 half, chroma tables", convert422HalfTables, (formula<PT, 2, 1, 1>)),
            KP("4:4:0 half, chroma tables", convert440HalfTables, (formula<PT, 1, 2, 1>)),
        };
        t.insert(t.end(), tables.begin(), tables.end());
    }
#if !VX_BIG_ENDIAN  // the two-lane kernels: RGB565 only
    if (PT != JPEG_PIXEL_RGB32) {
        const std::vector<KernelPair> lanes = {
            KP("4:2:0 full, DSP", convert420FullDSP, (colourKernel<PT, convert420FullScalar<PT>>)),
            KP("4:2:0 half, DSP", convert420HalfDSP, (formula<PT, 2, 2, 1>)),
            KP("4:4:4 full, DSP", convert444FullDSP, (formula<PT, 1, 1, 0>)),
            KP("4:2:2 full, DSP", convert422FullDSP, (formula<PT, 2, 1, 0>)),
            {"4:2:0 quarter, DSP", reducedDSP<PT, 2, 2>, formula<PT, 2, 2, 2>, SHAPE_COLOUR_MCU},
            {"4:2:0 eighth, DSP", reducedDSP<PT, 2, 3>, formula<PT, 2, 2, 3>, SHAPE_COLOUR_MCU},
            {"4:4:4 quarter, DSP", reducedDSP<PT, 1, 2>, formula<PT, 1, 1, 2>, SHAPE_COLOUR_MCU},
            {"4:4:4 eighth, DSP", reducedDSP<PT, 1, 3>, formula<PT, 1, 1, 3>, SHAPE_COLOUR_MCU},
        };
        t.insert(t.end(), lanes.begin(), lanes.end());
    }
#endif
#undef KP
    return t;
}

std::vector<KernelPair> kernelPairs() {
    std::vector<KernelPair> t;
    for (auto part : {colourPairs<JPEG_PIXEL_RGB565_LE>(), colourPairs<JPEG_PIXEL_RGB565_BE>(),
                      colourPairs<JPEG_PIXEL_RGB32>()})
        t.insert(t.end(), part.begin(), part.end());
    const std::vector<KernelPair> rest = {
#if VX_SIMD
        {"grey half bytes 1x1, vector", lumaHalfVector<1, 1>, lumaHalfFormula<1, 1>, SHAPE_COLOUR_MCU},
        {"grey half bytes 2x1, vector", lumaHalfVector<2, 1>, lumaHalfFormula<2, 1>, SHAPE_COLOUR_MCU},
        {"grey half bytes 1x2, vector", lumaHalfVector<1, 2>, lumaHalfFormula<1, 2>, SHAPE_COLOUR_MCU},
        {"grey half bytes 2x2, vector", lumaHalfVector<2, 2>, lumaHalfFormula<2, 2>, SHAPE_COLOUR_MCU},
        {"IDCT first pass, vector", idctColumnsVector, idctColumnsTwin, SHAPE_IDCT_COLUMNS},
        {"IDCT second pass, vector", idctRowsVector, idctRowsTwinHalf, SHAPE_IDCT_ROWS},
#endif
#if !VX_BIG_ENDIAN
        {"IDCT first pass, DSP", idctColumnsLanes, idctColumnsDequantTwin, SHAPE_IDCT_COLUMNS},
        {"IDCT second pass, DSP", idctRowsLanes, idctRowsTwinHalf, SHAPE_IDCT_ROWS},
#endif
    };
    t.insert(t.end(), rest.begin(), rest.end());
    return t;
}

// Random samples with many 0s and 255s (the clamps) and flat stretches.
void randomSamples(std::mt19937 &rng, uint8_t *S, int n) {
    // One value in seven is 0, one is 255 and one repeats its predecessor; the rest are arbitrary.
    // The first sample has no predecessor, so i is tested before S[i - 1] is read.
    for (int i = 0; i < n; i++) {
        unsigned r = rng() % 7;
        S[i] = r == 0 ? 0 : r == 1 ? 255 : r == 2 && i ? S[i - 1] : uint8_t(rng());
    }
}

// Coefficients: the 16-bit edges, any value, zeros and small values.
int16_t extremeValue(std::mt19937 &rng) {
    static const int16_t edges[] = {-32768, -32767, -16385, -16384, -8193, -1, 0, 1, 8192, 16383, 16384, 32766, 32767};
    const unsigned r = rng() % 8;
    if (r == 0) return edges[rng() % (sizeof edges / sizeof edges[0])];
    if (r < 3) return int16_t(rng());
    if (r == 3) return 0;
    return int16_t(int(rng() % 600) - 300);
}

// Summaries as the block decoder writes them: the coefficients lie in the
// columns the low byte marks (column 0 always) and below row 4 unless 0x2000.
const unsigned kFlagSets[] = {0x0001, 0x0002, 0x0004, 0x000C, 0x0010, 0x00F0, 0x0080,
                              0x2000, 0x2003, 0x200C, 0x2040, 0x20FF};

void randomInput(std::mt19937 &rng, PairShape shape, int trial, PairInput &in) {
    if (shape == SHAPE_COLOUR_MCU) {
        randomSamples(rng, in.samples, sizeof in.samples);
        return;
    }
    in.flags = kFlagSets[trial % (sizeof kFlagSets / sizeof kFlagSets[0])];
    for (int i = 0; i < 64; i++) {
        const bool held = ((in.flags | 1) >> (i & 7) & 1) && (i < 32 || (in.flags & 0x2000));
        in.coef[i] = held ? extremeValue(rng) : 0;
        in.q[i] = int16_t(rng() % 8 == 0 ? rng() : rng() % 256);
    }
    if (shape == SHAPE_IDCT_ROWS) {  // what the first pass leaves, on odd trials with extremes put in
        idctColumnsScalar(in.coef, in.q, in.flags);
        for (int i = 0; trial % 2 && i < 64; i++) {
            const unsigned r = rng() % 4;
            if ((in.flags | 1) >> (i & 7) & 1 && r < 2) in.coef[i] = r == 0 ? extremeValue(rng) : int16_t(rng());
        }
    }
}

TEST(Kernels, EveryKernelMatchesItsTwinOrTheFormula) {
    std::mt19937 rng(23);
    const std::vector<KernelPair> pairs = kernelPairs();
    PairInput in;
    alignas(16) uint8_t got[3072];
    std::vector<std::pair<PairKernel, std::vector<uint8_t>>> wanted;  // each reference once per input
    for (PairShape shape : {SHAPE_COLOUR_MCU, SHAPE_IDCT_COLUMNS, SHAPE_IDCT_ROWS}) {
        const int trials = shape == SHAPE_COLOUR_MCU ? 20000 : 200000;
        for (int trial = 0; trial < trials; trial++) {
            randomInput(rng, shape, trial, in);
            wanted.clear();
            for (const KernelPair &p : pairs) {
                if (p.shape != shape) continue;
                auto w = std::find_if(wanted.begin(), wanted.end(), [&](const auto &e) { return e.first == p.reference; });
                if (w == wanted.end()) {
                    wanted.emplace_back(p.reference, std::vector<uint8_t>(sizeof got, 0x5A));
                    w = wanted.end() - 1;
                    p.reference(in, w->second.data());
                }
                memset(got, 0x5A, sizeof got);
                p.kernel(in, got);
                ASSERT_EQ(0, memcmp(got, w->second.data(), sizeof got))
                    << p.name << ", trial " << trial << ", flags " << in.flags;
            }
        }
    }
}

// The converters' general loop (what runs for an MCU clipped at the right
// edge, and for the layouts and scales without a kernel of their own)
// against the formula, every layout, scale and width.
template <int PT, int HF, int VF>
void compareGeneralLoop(std::mt19937 &rng) {
    JPEGIMAGE *j = freshImage();
    std::vector<uint16_t> want(16 * 16 * 2);
    for (int trial = 0; trial < 200; trial++) {
        alignas(16) uint8_t S[768];
        randomSamples(rng, S, sizeof S);
        for (int s = 0; s < 4; s++)
            for (int w = 1; w <= (8 * HF) >> s; w++) {
                memcpy(j->sMCUs, S, sizeof S);
                j->iOptions = s == 0 ? 0 : s == 1 ? JPEG_OPT_SCALE_HALF : s == 2 ? JPEG_OPT_SCALE_QUARTER : JPEG_OPT_SCALE_EIGHTH;
                std::fill(want.begin(), want.end(), 0x5A5A);
                memcpy(j->usPixels, want.data(), want.size() * 2);
                referenceLayout<PT>(S, want.data(), w, HF, VF, s, w);
                convertColour<PT, HF, VF>(j, 0, w);
                ASSERT_EQ(0, memcmp(j->usPixels, want.data(), want.size() * 2))
                    << HF << "x" << VF << " scale 1/" << (1 << s) << " width " << w << " type " << PT;
            }
    }
}

TEST(Kernels, GeneralLoopMatchesTheFormula) {
    std::mt19937 rng(29);
    compareGeneralLoop<JPEG_PIXEL_RGB565_LE, 1, 1>(rng);
    compareGeneralLoop<JPEG_PIXEL_RGB565_LE, 2, 1>(rng);
    compareGeneralLoop<JPEG_PIXEL_RGB565_LE, 1, 2>(rng);
    compareGeneralLoop<JPEG_PIXEL_RGB565_LE, 2, 2>(rng);
    compareGeneralLoop<JPEG_PIXEL_RGB565_BE, 2, 1>(rng);
    compareGeneralLoop<JPEG_PIXEL_RGB32, 1, 1>(rng);
    compareGeneralLoop<JPEG_PIXEL_RGB32, 1, 2>(rng);
    compareGeneralLoop<JPEG_PIXEL_RGB32, 2, 2>(rng);
}

#if !VX_BIG_ENDIAN
// The two-lane 4:4:4 pixel: every chroma pair, luma at its ends and middle.
TEST(Kernels, TwoLanePixelMatchesTheFormula) {
    const Ycc565Constants k = ycc565Constants();
    for (int y : {0, 1, 127, 128, 254, 255})
        for (int cb = 0; cb < 256; cb++)
            for (int cr = 0; cr < 256; cr++) {
                uint16_t want;
                putYCC<JPEG_PIXEL_RGB565_LE>(&want, 0, y << 12, Chroma(cb, cr));
                const vx2 c = vx2_join_lo(vx2(cb - 128), vx2(cr - 128));
                ASSERT_EQ(want, vx2_ycc565(y << 12, c, k.kRB, k.kG)) << "4:4:4 pixel " << y << " " << cb << " " << cr;
            }
}
#endif

// ---- General layouts and four components ---------------------------------

// A frame of nf components with these sampling bytes, as the open leaves it.
JPEGIMAGE *generalImage(int nf, const int *hv, int coding) {
    JPEGIMAGE *j = freshImage();
    j->ucNumComponents = uint8_t(nf);
    j->ucSubSample = uint8_t(hv[0]);
    for (int i = 1; i < nf; i++) j->JPCI[i].component_index = uint8_t(hv[i]);
    j->JPCI[0].component_index = uint8_t(coding);
    j->b11Bit = OWN_PATH_FLAG;
    return j;
}

// One CMYK pixel, worked. Inks stored inverted (an Adobe segment's files)
// C' 200, M' 100, Y' 50, K' 128 are light C' K' / 255: 200 * 128 / 255 =
// 100.4 -> 100, 100 * 128 / 255 = 50.2 -> 50, 50 * 128 / 255 = 25.1 -> 25;
// RGB32 bytes 100, 50, 25, 255, RGB565 (100 >> 3) << 11 | (50 >> 2) << 5 |
// 25 >> 3 = 0x6183. The same inks as amounts (no segment) are 55, 155,
// 205, 127. As Y, Cb, Cr, K: Y 55 with neutral chroma is R = G = B = 55,
// the stored inks 255 - 55 = 200 each, so the light is 100, 100, 100
// (RGB565 0x632C).
TEST(GeneralLayout, OneCMYKPixel) {
    const int hv[4] = {0x11, 0x11, 0x11, 0x11};
    struct Row { const char *what; int coding; uint8_t s[4]; uint8_t rgb[3]; uint16_t p565; } rows[] = {
        {"CMYK, Adobe inverted", JPEG_CODING_CMYK_INVERTED, {200, 100, 50, 128}, {100, 50, 25}, 0x6183},
        {"CMYK, ink amounts", JPEG_CODING_CMYK, {55, 155, 205, 127}, {100, 50, 25}, 0x6183},
        {"YCCK", JPEG_CODING_YCCK, {55, 128, 128, 128}, {100, 100, 100}, 0x632C},
    };
    for (const auto &r : rows) {
        for (int type : {JPEG_PIXEL_RGB32, JPEG_PIXEL_RGB565_LE}) {
            JPEGIMAGE *j = generalImage(4, hv, r.coding);
            j->ucPixelType = uint8_t(type);
            uint8_t *S = (uint8_t *)j->sMCUs;
            for (int k = 0; k < 4; k++) memset(S + 64 * k, r.s[k], 64);
            JPEGConvertMCU(j, 0, 8);
            const uint8_t *px = (const uint8_t *)j->usPixels;
            if (type == JPEG_PIXEL_RGB32) {
                EXPECT_EQ(px[0], r.rgb[0]) << r.what;
                EXPECT_EQ(px[1], r.rgb[1]) << r.what;
                EXPECT_EQ(px[2], r.rgb[2]) << r.what;
                EXPECT_EQ(px[3], 0xFF) << r.what;
                EXPECT_EQ(px[4 * 63], r.rgb[0]) << r.what << ": the last pixel";
            } else {
                EXPECT_EQ(px[0] | px[1] << 8, r.p565) << r.what;
            }
        }
    }
}

// Every pixel of a general layout's MCU takes each component's sample that
// covers it (replicated), at full size and at 1/2 (the mean of the samples
// under its 2 x 2 image pixels); checked in grey output, which is luma, and
// in RGB-coded output, where each channel is one component.
TEST(GeneralLayout, SamplesCoverTheirPixels) {
    struct Layout3 { const char *what; int hv[3]; } layouts[] = {
        {"4:2:2 as luma 2x2, chroma 1x2", {0x22, 0x12, 0x12}},
        {"4:4:4 as every component 1x2", {0x12, 0x12, 0x12}},
        {"4:1:1", {0x41, 0x11, 0x11}},
        {"4:1:0", {0x42, 0x11, 0x11}},
        {"luma 1x4", {0x14, 0x11, 0x11}},
        {"chroma finer", {0x11, 0x22, 0x22}},
        {"luma 4x1, Cb 1x4, Cr 1x1: a 32 x 32 MCU", {0x41, 0x14, 0x11}},
    };
    std::mt19937 rng(24);
    for (const auto &l : layouts) {
        int hMax = 0, vMax = 0, first[3], n = 0;
        for (int i = 0; i < 3; i++) {
            hMax = std::max(hMax, l.hv[i] >> 4);
            vMax = std::max(vMax, l.hv[i] & 15);
            first[i] = n;
            n += (l.hv[i] >> 4) * (l.hv[i] & 15);
        }
        std::vector<uint8_t> samples(64 * n);
        for (auto &v : samples) v = uint8_t(rng());
        // sample of component i under image pixel (y, x) of the MCU
        auto at = [&](int i, int y, int x) {
            const int h = l.hv[i] >> 4, v = l.hv[i] & 15;
            const int sy = y * v / vMax, sx = x * h / hMax;
            return int(samples[64 * (first[i] + (sy / 8) * h + sx / 8) + 8 * (sy % 8) + sx % 8]);
        };
        for (int s : {0, 1}) {
            const int W = 8 * hMax >> s, H = 8 * vMax >> s;
            auto want = [&](int i, int r, int c) {
                if (!s) return at(i, r, c);
                return (at(i, 2 * r, 2 * c) + at(i, 2 * r, 2 * c + 1) + at(i, 2 * r + 1, 2 * c) + at(i, 2 * r + 1, 2 * c + 1) + 2) >> 2;
            };
            for (int coding : {JPEG_CODING_YCC, JPEG_CODING_RGB}) {
                JPEGIMAGE *j = generalImage(3, l.hv, coding);
                j->iOptions = s ? JPEG_OPT_SCALE_HALF : 0;
                j->ucPixelType = coding == JPEG_CODING_YCC ? JPEG_PIXEL_GRAY8 : JPEG_PIXEL_RGB32;
                memcpy(j->sMCUs, samples.data(), samples.size());
                JPEGConvertMCU(j, 0, W);
                const uint8_t *px = (const uint8_t *)j->usPixels;
                int bad = 0;
                for (int r = 0; r < H; r++)
                    for (int c = 0; c < W; c++) {
                        if (coding == JPEG_CODING_YCC) {
                            bad += px[r * W + c] != want(0, r, c);
                        } else {
                            for (int i = 0; i < 3; i++) bad += px[4 * (r * W + c) + i] != want(i, r, c);
                        }
                    }
                EXPECT_EQ(bad, 0) << l.what << " at 1/" << (1 << s) << (coding ? " RGB" : " grey");
            }
        }
    }
}

// Luma 2x2 over chroma 1x2 in Y, Cb, Cr converts as two 4:2:2 MCUs stacked:
// the same bytes as the general converter for every pixel type and scale,
// whole, clipped at the row's end and at an odd pitch, with the record's
// sample and pixel pointers as they were. Samples 0 and 255 often, so the
// clamps are reached.
TEST(GeneralLayout, StackedHalvesGiveTheGeneralBytes) {
    const int hv[3] = {0x22, 0x12, 0x12};
    std::mt19937 rng(26);
    std::vector<uint8_t> samples(768), want(4096);
    for (int type = 0; type < JPEG_PIXEL_TYPE_COUNT; type++)
        for (int s = 0; s < 4; s++)
            for (int xp : {0, 1, 2}) {
                JPEGIMAGE *j = generalImage(3, hv, JPEG_CODING_YCC);
                ASSERT_TRUE(isStacked422(j));
                j->ucPixelType = uint8_t(type);
                j->iOptions = s ? JPEG_OPT_SCALE_HALF << (s - 1) : 0;
                const int W = 16 >> s, x = xp == 0 ? 0 : W;
                const int pitch = xp == 0 ? W : xp == 1 ? W + W / 2 : 3 * W + 1;
                for (auto &v : samples) v = uint8_t(rng() % 3 ? rng() : rng() % 2 * 255);
                int16_t *const mcus = j->sMCUs;
                uint16_t *const pixels = j->usPixels;
                memcpy(j->sMCUs, samples.data(), samples.size());
                memset(j->usPixels, 0xA5, 4096);
                convertAnyLayout(j, x, pitch);
                memcpy(want.data(), j->usPixels, 4096);
                memcpy(j->sMCUs, samples.data(), samples.size());
                memset(j->usPixels, 0xA5, 4096);
                ConvertMCUGeneral(j, x, pitch);
                EXPECT_EQ(j->sMCUs, mcus);
                EXPECT_EQ(j->usPixels, pixels);
                ASSERT_EQ(0, memcmp(want.data(), j->usPixels, 4096))
                    << "type " << type << " at 1/" << (1 << s) << " x " << x << " pitch " << pitch;
            }
    // other codings of the layout keep the general converter
    const int codings[] = {JPEG_CODING_RGB};
    for (int coding : codings) EXPECT_FALSE(isStacked422(generalImage(3, hv, coding)));
    const int other[3] = {0x22, 0x12, 0x11};
    EXPECT_FALSE(isStacked422(generalImage(3, other, JPEG_CODING_YCC)));
}

// ---- workspace: the work of band passes --------------------------------------

// A caller's source over a byte vector that counts the bytes it delivers.
struct CountingSource {
    const std::vector<uint8_t> *data;
    long bytesRead;
};
int32_t countingRead(JPEGFILE *f, uint8_t *buf, int32_t len) {
    CountingSource *src = static_cast<CountingSource *>(f->fHandle);
    int32_t n = f->iSize - f->iPos < len ? f->iSize - f->iPos : len;
    if (n < 1) return 0;
    memcpy(buf, src->data->data() + f->iPos, size_t(n));
    f->iPos += n;
    src->bytesRead += n;
    return n;
}
int32_t countingSeek(JPEGFILE *f, int32_t pos) {
    f->iPos = pos < 0 ? 0 : pos > f->iSize - 1 ? f->iSize - 1 : pos;
    return f->iPos;
}
void closeNothing(void *) {}
int hashStrip(JPEGDRAW *d) {
    uint64_t *h = static_cast<uint64_t *>(d->pUser);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(d->pPixels);
    const int bytes = d->iWidth * d->iBpp / 8;
    *h = (*h ^ uint64_t(d->x) * 31 ^ uint64_t(d->y) * 131) * 0x100000001B3ull;
    for (int r = 0; r < d->iHeight; r++)
        for (int c = 0; c < d->iWidthUsed * d->iBpp / 8; c++) *h = (*h ^ p[r * bytes + c]) * 0x100000001B3ull;
    return 1;
}

// Bytes of a stream outside its scans' entropy-coded data (the segments), and its scans.
void streamParts(const std::vector<uint8_t> &d, long *pSegments, int *pScans) {
    long data = 0;
    int scans = 0;
    size_t i = 2;
    while (i + 4 <= d.size()) {
        const int m = d[i + 1];
        const size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
        i += 2 + len;
        if (m != 0xDA) continue;
        scans++;
        size_t j = i;
        while (j + 1 < d.size() && !(d[j] == 0xFF && d[j + 1] && (d[j + 1] < 0xD0 || d[j + 1] > 0xD7))) j++;
        data += long(j - i);
        i = j;
    }
    *pSegments = long(d.size()) - data;
    *pScans = scans;
}

// For a table of files and workspaces: the picture of band passes is the
// one-pass picture; the passes are the ones the plan (workspacePasses) answers; each
// scan's data is decoded once in all (the blocks decoded are those of one
// pass, whatever the workspace); and the bytes read stay within the bound
// the README states: at most the file once per pass, and, after the first
// pass, per pass the segments between the scans and, for each scan, the
// band's data and at most two buffers' worth (4096 bytes) around it.
TEST(Workspace, BandPassesReadAndDecodeWithinTheBound) {
    std::vector<uint8_t> photo;
    {
        FILE *f = fopen(VELDRIX_TEST_IMAGES "/photo640_prog.jpg", "rb");
        ASSERT_TRUE(f);
        int c;
        while ((c = fgetc(f)) != EOF) photo.push_back(uint8_t(c));
        fclose(f);
    }
    // a tall grey progressive file with restart markers every 5 MCUs
    jb::ImageSpec g;
    g.width = 64;
    g.height = 1024;
    g.nf = 1;
    g.progressive = true;
    g.restart = 5;
    g.level = [](int, int bx, int by) { return (bx * 7 + by * 3) % 50 - 25; };
    const std::vector<uint8_t> grey = jb::makeImage(g);
    struct Row {
        const char *what;
        const std::vector<uint8_t> *file;
        int options;
        int rows;          // MCU rows a band holds: 0 the least workspace, -1 one pass
        int cropY, cropH;  // 0: no crop
    } rows[] = {
        {"photo 1/1 least", &photo, 0, 0, 0, 0},
        {"photo 1/1, 4 rows", &photo, 0, 4, 0, 0},
        {"photo 1/1, 15 rows", &photo, 0, 15, 0, 0},
        {"photo 1/2, 7 rows", &photo, JPEG_OPT_SCALE_HALF, 7, 0, 0},
        {"photo 1/4 least", &photo, JPEG_OPT_SCALE_QUARTER, 0, 0, 0},
        {"photo 1/8 least", &photo, JPEG_OPT_SCALE_EIGHTH, 0, 0, 0},
        {"photo 1/8, 4 rows", &photo, JPEG_OPT_SCALE_EIGHTH, 4, 0, 0},
        {"photo 1/1, 3 rows, cropped", &photo, 0, 3, 100, 200},
        {"grey with restarts, least", &grey, 0, 0, 0, 0},
        {"grey with restarts, 9 rows", &grey, 0, 9, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<uint8_t> &file = *r.file;
        long segments = 0;
        int scans = 0;
        streamParts(file, &segments, &scans);
        uint64_t hash[2] = {0, 0};
        long read[2] = {0, 0};
        int passes[2] = {0, 0}, expected = 0;
        unsigned blocks[2] = {0, 0};
        for (int band = 0; band < 2; band++) {
            CountingSource src = {&file, 0};
            VELDRIX v;
            v.open(&src, int(file.size()), closeNothing, countingRead, countingSeek, hashStrip);
            JPEGIMAGE *rec = reinterpret_cast<JPEGIMAGE *>(&v);
            if (r.cropH) v.setCropArea(0, r.cropY, rec->iWidth, r.cropH);
            v.setUserPointer(&hash[band]);
            int32_t least = 0;
            const int32_t one = v.getWorkspaceSize(r.options, &least);
            ASSERT_GT(one, 0);
            const WorkspaceNeed need = workspaceNeed(rec, scaleShift(r.options), r.options);
            const int32_t size = !band || r.rows < 0 ? one : least + int32_t(need.iRow) * (r.rows ? r.rows - 1 : 0);
            std::vector<uint8_t> ws(size_t(size) + WS_ALIGN);
            uint8_t *at = ws.data() + (WS_ALIGN - (uintptr_t(ws.data()) & (WS_ALIGN - 1))) % WS_ALIGN;  // aligned
            expected = workspacePasses(rec, scaleShift(r.options), at, size);
            JPEGDECODEPARAMS p;
            memset(&p, 0, sizeof p);
            p.iOptions = r.options;
            p.pWorkspace = at;
            p.iWorkspaceSize = size;
            JPEGDECODEPLAN plan;
            ASSERT_EQ(JPEG_getDecodePlan(rec, &p, &plan), 1);
            EXPECT_EQ(plan.iPasses, expected) << "the plan's passes";
            src.bytesRead = 0;
            memset(&g_workSeen, 0, sizeof g_workSeen);
            ASSERT_EQ(v.decodeEx(&p), 1) << v.getLastReasonText();
            v.close();
            read[band] = src.bytesRead;
            passes[band] = g_workSeen.passes;
            blocks[band] = g_workSeen.blocks;
            EXPECT_EQ(passes[band], expected) << (band ? "bands" : "one pass");
        }
        EXPECT_EQ(passes[0], 1);
        if (r.rows >= 0) {
            EXPECT_GT(passes[1], 1);
        }
        EXPECT_EQ(hash[1], hash[0]) << "band passes draw the one-pass picture";
        EXPECT_EQ(blocks[1], blocks[0]) << "each scan's data decoded once";
        const long S = long(file.size());
        EXPECT_LE(read[0], S);
        EXPECT_LE(read[1], passes[1] * S) << "at most the file once a pass";
        EXPECT_LE(read[1], S + (passes[1] - 1) * (segments + scans * 4096L)) << "beyond the first pass: segments and band data";
        printf("  %-28s %6ld bytes, %2d scans, %2d passes: read %8ld (one pass %ld), %u blocks\n", r.what, S, scans,
               passes[1], read[1], read[0], blocks[1]);
    }
}

}  // namespace
