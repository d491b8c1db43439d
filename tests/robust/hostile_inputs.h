// Hostile inputs of the robustness tests: small generated files with the one
// property each test is about (a declared size far beyond the data, a first
// scan that codes nothing, header segments that make the parser seek). The
// tests build them here; tests/robust/make_hostile.sh writes the same bytes,
// behind fuzz settings, to fuzz/regressions/decode/.
#pragma once

#include "../jpeg_builder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

using jb::Bytes;

// Offset of the first segment with this marker (second byte), or 0.
inline size_t findSegment(const Bytes &d, int marker) {
    size_t i = 2;
    while (i + 4 <= d.size() && d[i] == 0xFF) {
        if (d[i + 1] == marker) return i;
        if (d[i + 1] == 0xDA) break;
        i += 2 + ((size_t)d[i + 2] << 8 | d[i + 3]);
    }
    return 0;
}

inline void setFrameSize(Bytes &d, int w, int h) {
    size_t sof = findSegment(d, 0xC0);
    if (!sof) sof = findSegment(d, 0xC2);
    d[sof + 5] = uint8_t(h >> 8);
    d[sof + 6] = uint8_t(h);
    d[sof + 7] = uint8_t(w >> 8);
    d[sof + 8] = uint8_t(w);
}

// A 64 x 64 grey picture of flat blocks in steps of grey.
inline jb::ImageSpec greySpec(bool progressive) {
    jb::ImageSpec s;
    s.width = s.height = 64;
    s.nf = 1;
    s.progressive = progressive;
    s.level = [](int, int bx, int by) { return (bx * 9 + by * 5) % 60 - 30; };
    return s;
}

// Progressive grey frame declared 65535 x 65535 whose first scan has the
// given spectral band and successive-approximation byte: Ss 1 > Se 0 codes
// nothing at all, so every one of its 67 million blocks reads no bit.
inline Bytes progressiveFirstScan(int ss, int se, int ahal) {
    Bytes d = jb::makeImage(greySpec(true));
    setFrameSize(d, 65535, 65535);
    size_t sos = findSegment(d, 0xDA);
    size_t end = sos + 2 + ((size_t)d[sos + 2] << 8 | d[sos + 3]);
    d[end - 3] = uint8_t(ss);
    d[end - 2] = uint8_t(se);
    d[end - 1] = uint8_t(ahal);
    return d;
}

// A baseline (or DC-first progressive) 64 x 64 grey file declared 65535 x
// 65535: the scan data ends after 64 of its blocks.
inline Bytes hugeFrameShortScan(bool progressive, int size = 65535) {
    Bytes d = jb::makeImage(greySpec(progressive));
    setFrameSize(d, size, size);
    return d;
}

// A progressive grey photo whose EXIF thumbnail is a progressive grey
// picture of other levels, its stream cut before its end marker when
// !withEOI: after the thumbnail's data come the end of its APP1 segment and
// the photo's own segments, whose DC scan would fit the thumbnail's frame.
inline Bytes progressiveThumbnail(bool withEOI) {
    jb::ImageSpec t = greySpec(true);
    t.level = [](int, int bx, int by) { return (bx * 3 + by * 7) % 40 - 20; };
    Bytes thumb = jb::makeImage(t);
    if (!withEOI) thumb.resize(thumb.size() - 2);
    jb::ImageSpec m = greySpec(true);
    m.app = jb::exifApp1(false, {{274, 3, 1, 1}},
                         {{513, 4, 1, jb::kAtTrailer}, {514, 4, 1, (uint32_t)thumb.size()}}, thumb);
    return jb::makeImage(m);
}

// The 64 x 64 grey progressive picture with its one scan (header and data)
// sent `count` times: a file of that many scans.
inline Bytes repeatedScans(int count) {
    Bytes d = jb::makeImage(greySpec(true));
    const size_t sos = findSegment(d, 0xDA), eoi = d.size() - 2;
    const Bytes scan(d.begin() + (long)sos, d.begin() + (long)eoi);
    Bytes o(d.begin(), d.begin() + (long)sos);
    for (int i = 0; i < count; i++) o.insert(o.end(), scan.begin(), scan.end());
    o.insert(o.end(), {0xFF, 0xD9});
    return o;
}

// The grey picture with `count` COM segments of `size` body bytes before
// the frame: the parser seeks over each.
inline Bytes withComments(int count, int size) {
    jb::ImageSpec s = greySpec(false);
    for (int i = 0; i < count; i++) {
        Bytes body((size_t)size, uint8_t('c'));
        jb::segment(s.app, 0xFFFE, body);
    }
    return jb::makeImage(s);
}

// The first n bytes of d.
inline Bytes prefix(const Bytes &d, size_t n) { return Bytes(d.begin(), d.begin() + (long)(n < d.size() ? n : d.size())); }

// Frame height 0 (lines given by a DNL marker after the scan) or width 0.
inline Bytes zeroFrameSize(bool width) {
    Bytes d = jb::makeImage(greySpec(false));
    setFrameSize(d, width ? 0 : 64, width ? 64 : 0);
    return d;
}

}  // namespace hostile
