// Test helper: writes small JPEG streams segment by segment, with a tiny
// baseline Huffman encoder for blocks given as coefficient lists. The
// Huffman tables are the standard example tables, taken from the DHT
// segments of the embedded test image.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "../test_images/tulips.h"

namespace jb {

using Bytes = std::vector<uint8_t>;

struct HuffSpec {
    uint8_t counts[16] = {};
    std::vector<uint8_t> symbols;
};
struct Code {
    uint16_t bits = 0;
    int len = 0;
};

// DHT tables of the test image by slot: 0 DC0, 1 DC1, 4 AC0, 5 AC1.
inline std::map<int, HuffSpec> standardTables() {
    std::map<int, HuffSpec> t;
    size_t p = 2;
    while (p + 4 <= sizeof(tulips)) {
        int marker = tulips[p] << 8 | tulips[p + 1];
        int len = tulips[p + 2] << 8 | tulips[p + 3];
        if (marker == 0xFFDA) break;
        if (marker == 0xFFC4) {
            size_t q = p + 4, end = p + 2 + len;
            while (q < end) {
                int tc = tulips[q++];
                HuffSpec h;
                int sum = 0;
                for (int i = 0; i < 16; i++) sum += (h.counts[i] = tulips[q + i]);
                h.symbols.assign(tulips + q + 16, tulips + q + 16 + sum);
                q += 16 + sum;
                t[(tc >> 4) ? 4 + (tc & 3) : (tc & 3)] = h;
            }
        }
        p += 2 + len;
    }
    return t;
}

inline std::map<int, Code> canonicalCodes(const HuffSpec &h) {
    std::map<int, Code> m;
    unsigned code = 0;
    size_t k = 0;
    for (int L = 1; L <= 16; L++) {
        for (int i = 0; i < h.counts[L - 1]; i++, code++) m[h.symbols[k++]] = Code{uint16_t(code), L};
        code <<= 1;
    }
    return m;
}

struct BitWriter {
    Bytes out;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t bits, int len) {
        for (int i = len - 1; i >= 0; i--) {
            acc = (acc << 1) | ((bits >> i) & 1);
            if (++n == 8) {
                out.push_back(uint8_t(acc));
                if (acc == 0xFF) out.push_back(0);
                acc = 0;
                n = 0;
            }
        }
    }
    void flush() {  // pad with one-bits to a byte boundary
        while (n) put(1, 1);
    }
};

inline int category(int v) {
    int a = v < 0 ? -v : v, s = 0;
    while (a) {
        s++;
        a >>= 1;
    }
    return s;
}
inline void putValue(BitWriter &bw, int v, int s) {
    if (s) bw.put(uint32_t(v < 0 ? v + (1 << s) - 1 : v), s);
}

// One block: DC difference and (zigzag position, value) pairs in increasing order.
struct Block {
    int dcDiff = 0;
    std::vector<std::pair<int, int>> ac;
};

inline void encodeBlock(BitWriter &bw, const Block &b, const std::map<int, Code> &dc,
                        const std::map<int, Code> &ac, bool withEOB = true) {
    int s = category(b.dcDiff);
    bw.put(dc.at(s).bits, dc.at(s).len);
    putValue(bw, b.dcDiff, s);
    int k = 1;
    for (auto [pos, v] : b.ac) {
        if (v == 0) continue;  // a zero coefficient only lengthens the next run (size 0 would be EOB or ZRL)
        int run = pos - k;
        while (run >= 16) {
            bw.put(ac.at(0xF0).bits, ac.at(0xF0).len);
            run -= 16;
        }
        int sz = category(v);
        int rs = run << 4 | sz;
        bw.put(ac.at(rs).bits, ac.at(rs).len);
        putValue(bw, v, sz);
        k = pos + 1;
    }
    if (withEOB && k <= 63) bw.put(ac.at(0).bits, ac.at(0).len);
}

// Segment writers.
inline void put16(Bytes &o, int v) {
    o.push_back(uint8_t(v >> 8));
    o.push_back(uint8_t(v));
}
inline void segment(Bytes &o, int marker, const Bytes &body) {
    put16(o, marker);
    put16(o, int(body.size()) + 2);
    o.insert(o.end(), body.begin(), body.end());
}
inline Bytes dqt(int t, int value) {
    Bytes b{uint8_t(t)};
    b.insert(b.end(), 64, uint8_t(value));
    return b;
}
inline Bytes dht(int tc, const HuffSpec &h) {
    Bytes b;
    b.reserve(17 + h.symbols.size());  // (also keeps GCC 12's -Wstringop-overread quiet)
    b.push_back(uint8_t(tc));
    b.insert(b.end(), h.counts, h.counts + 16);
    b.insert(b.end(), h.symbols.begin(), h.symbols.end());
    return b;
}
inline Bytes sof(int w, int h, int nf, int sampling, int precision = 8) {
    Bytes b{uint8_t(precision)};
    put16(b, h);
    put16(b, w);
    b.push_back(uint8_t(nf));
    for (int i = 0; i < nf; i++) {
        b.push_back(uint8_t(i + 1));
        b.push_back(uint8_t(i == 0 ? sampling : 0x11));
        b.push_back(uint8_t(i == 0 ? 0 : 1));
    }
    return b;
}
inline Bytes sos(int ns, int ss = 0, int se = 63, int ahal = 0) {
    Bytes b{uint8_t(ns)};
    for (int i = 0; i < ns; i++) {
        b.push_back(uint8_t(i + 1));
        b.push_back(uint8_t(i == 0 ? 0x00 : 0x11));
    }
    b.push_back(uint8_t(ss));
    b.push_back(uint8_t(se));
    b.push_back(uint8_t(ahal));
    return b;
}

// A whole image of flat blocks: block DC levels come from level(comp, bx, by)
// (block coordinates in that component's block grid). Quantiser 8 everywhere,
// so a DC level d gives samples 128 + d.
struct ImageSpec {
    int width = 16, height = 16;
    int nf = 3;
    int sampling = 0x22;  // first component's H/V; the others are 1x1
    int restart = 0;
    bool progressive = false;  // one DC-first scan with Al below
    int al = 0;
    Bytes app;  // segments inserted right after SOI
    std::function<int(int comp, int bx, int by)> level = [](int, int, int) { return 0; };
    std::function<Block(int comp, int bx, int by)> blockAc;  // optional AC content
};

inline Bytes makeImage(const ImageSpec &s) {
    auto tabs = standardTables();
    Bytes o;
    o.reserve(1024 + s.app.size());
    o = {0xFF, 0xD8};
    o.insert(o.end(), s.app.begin(), s.app.end());
    segment(o, 0xFFDB, dqt(0, 8));
    segment(o, 0xFFDB, dqt(1, 8));
    segment(o, s.progressive ? 0xFFC2 : 0xFFC0, sof(s.width, s.height, s.nf, s.nf == 1 ? 0x11 : s.sampling));
    segment(o, 0xFFC4, dht(0x00, tabs[0]));
    segment(o, 0xFFC4, dht(0x10, tabs[4]));
    segment(o, 0xFFC4, dht(0x01, tabs[1]));
    segment(o, 0xFFC4, dht(0x11, tabs[5]));
    if (s.restart) {
        Bytes b;
        put16(b, s.restart);
        segment(o, 0xFFDD, b);
    }
    segment(o, 0xFFDA, s.progressive ? sos(s.nf, 0, 0, s.al) : sos(s.nf));
    const int hf = s.nf == 1 ? 1 : s.sampling >> 4, vf = s.nf == 1 ? 1 : s.sampling & 15;
    const int mcuW = 8 * hf, mcuH = 8 * vf;
    const int cols = (s.width + mcuW - 1) / mcuW, rows = (s.height + mcuH - 1) / mcuH;
    auto dcY = canonicalCodes(tabs[0]), acY = canonicalCodes(tabs[4]);
    auto dcC = canonicalCodes(tabs[1]), acC = canonicalCodes(tabs[5]);
    BitWriter bw;
    int pred[4] = {0, 0, 0, 0}, mcus = 0, rst = 0;
    for (int my = 0; my < rows; my++)
        for (int mx = 0; mx < cols; mx++) {
            auto emit = [&](int comp, int bx, int by) {
                Block b = s.blockAc ? s.blockAc(comp, bx, by) : Block{};
                int level = s.level(comp, bx, by);
                int dc = s.progressive ? (level >> s.al) : level;
                b.dcDiff = dc - pred[comp];
                pred[comp] = dc;
                if (s.progressive) {
                    int cat = category(b.dcDiff);
                    auto &t = comp ? dcC : dcY;
                    bw.put(t.at(cat).bits, t.at(cat).len);
                    putValue(bw, b.dcDiff, cat);
                } else {
                    encodeBlock(bw, b, comp ? dcC : dcY, comp ? acC : acY);
                }
            };
            for (int v = 0; v < (s.nf == 1 ? 1 : vf); v++)
                for (int h = 0; h < (s.nf == 1 ? 1 : hf); h++) emit(0, mx * hf + h, my * vf + v);
            for (int c = 1; c < s.nf; c++) emit(c, mx, my);
            if (s.restart && ++mcus % s.restart == 0 && !(my == rows - 1 && mx == cols - 1)) {
                bw.flush();
                bw.out.push_back(0xFF);
                bw.out.push_back(uint8_t(0xD0 + (rst++ & 7)));
                pred[0] = pred[1] = pred[2] = pred[3] = 0;
            }
        }
    bw.flush();
    o.insert(o.end(), bw.out.begin(), bw.out.end());
    o.push_back(0xFF);
    o.push_back(0xD9);
    // The decoder wants at least 256 bytes in its first read.
    if (o.size() < 300) {
        Bytes pad;
        pad.insert(pad.end(), 300 - o.size(), 0);
        Bytes withCom(o.begin(), o.begin() + 2);
        segment(withCom, 0xFFFE, pad);
        withCom.insert(withCom.end(), o.begin() + 2, o.end());
        o = withCom;
    }
    return o;
}

// An EXIF APP1 segment (TIFF header at segment offset 10) from IFD entries:
// IFD0 at TIFF offset 8, ifd1Gap zero bytes, IFD1, then the trailer. An
// entry value kAtTrailer becomes the trailer's TIFF offset.
struct IfdEntry {
    int tag, type;
    uint32_t count, value;
};
const uint32_t kAtTrailer = 0xFFFFFFFFu;
inline Bytes exifApp1(bool bigEndian, const std::vector<IfdEntry> &ifd0, const std::vector<IfdEntry> &ifd1,
                      const Bytes &trailer = {}, uint32_t ifd1Gap = 0) {
    Bytes t;
    auto p16 = [&](int v) {
        if (bigEndian) { t.push_back(uint8_t(v >> 8)); t.push_back(uint8_t(v)); }
        else { t.push_back(uint8_t(v)); t.push_back(uint8_t(v >> 8)); }
    };
    auto p32 = [&](uint32_t v) {
        if (bigEndian) { p16(int(v >> 16)); p16(int(v & 0xFFFF)); }
        else { p16(int(v & 0xFFFF)); p16(int(v >> 16)); }
    };
    const uint32_t ifd1Off = ifd1.empty() ? 0 : uint32_t(8 + 2 + 12 * ifd0.size() + 4 + ifd1Gap);
    const uint32_t trailerOff = ifd1.empty() ? uint32_t(8 + 2 + 12 * ifd0.size() + 4)
                                             : ifd1Off + uint32_t(2 + 12 * ifd1.size() + 4);
    auto entry = [&](IfdEntry e) {
        if (e.value == kAtTrailer) e.value = trailerOff;
        p16(e.tag);
        p16(e.type);
        p32(e.count);
        if (e.type == 3 && e.count == 1) { p16(int(e.value)); p16(0); }
        else if ((e.type == 1 || e.type == 6) && e.count == 1) {
            t.push_back(uint8_t(e.value)); t.push_back(0); t.push_back(0); t.push_back(0);
        } else p32(e.value);
    };
    t.push_back(bigEndian ? 'M' : 'I');
    t.push_back(bigEndian ? 'M' : 'I');
    p16(42);
    p32(8);
    p16(int(ifd0.size()));
    for (auto &e : ifd0) entry(e);
    p32(ifd1Off);
    t.insert(t.end(), ifd1.empty() ? 0 : ifd1Gap, 0);
    if (!ifd1.empty()) {
        p16(int(ifd1.size()));
        for (auto &e : ifd1) entry(e);
        p32(0);
    }
    t.insert(t.end(), trailer.begin(), trailer.end());
    Bytes body{'E', 'x', 'i', 'f', 0, 0};
    body.insert(body.end(), t.begin(), t.end());
    Bytes seg;
    segment(seg, 0xFFE1, body);
    return seg;
}

// The start of a JPEG stream up to its frame header (grey, baseline).
inline Bytes frameStart(int w, int h) {
    Bytes o{0xFF, 0xD8};
    segment(o, 0xFFC0, sof(w, h, 1, 0x11));
    return o;
}

}  // namespace jb
