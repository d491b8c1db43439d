#!/usr/bin/env python3
"""Writes the EXIF-thumbnail cases of fuzz/regressions/decode/ (8 setting
bytes of fuzz_decode.cpp, then the file). The files are built byte by byte:
flat grey blocks, so the entropy-coded data is one DC code and an end-of-block
code per block, with whatever Huffman tables a case needs.

Usage: fuzz/make_thumb_regressions.py   (rewrites the files it owns)
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "regressions", "decode")

# The example luminance DC table (code 00 is category 0).
DC_COUNTS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_SYMBOLS = list(range(12))


def segment(marker, body):
    return struct.pack(">HH", marker, len(body) + 2) + body


def dht(tc, counts, symbols):
    return segment(0xFFC4, bytes([tc] + counts + symbols))


def codes(counts, symbols):
    """Canonical code of each symbol: {symbol: (value, length)}."""
    out, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            out[symbols[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return out


def flat_scan(blocks, ac_counts, ac_symbols):
    """Entropy-coded data of `blocks` flat blocks (DC difference 0, EOB)."""
    dc = codes(DC_COUNTS, DC_SYMBOLS)[0]
    eob = codes(ac_counts, ac_symbols)[0]
    bits = "".join(format(v, "0%db" % n) for v, n in [dc, eob]) * blocks
    bits += "1" * (-len(bits) % 8)
    out = bytearray()
    for i in range(0, len(bits), 8):
        out.append(int(bits[i:i + 8], 2))
        if out[-1] == 0xFF:
            out.append(0)
    return bytes(out)


def grey_jpeg(width, height, ac_counts, ac_symbols, app=b"", colour420=False):
    """Flat blocks; grey, or 4:2:0 colour with every component on tables 0."""
    nf = 3 if colour420 else 1
    sof = struct.pack(">BHHB", 8, height, width, nf) + bytes([1, 0x22 if colour420 else 0x11, 0])
    sos = bytes([nf, 1, 0x00])
    if colour420:
        sof += bytes([2, 0x11, 0, 3, 0x11, 0])
        sos += bytes([2, 0x00, 3, 0x00])
    m = 16 if colour420 else 8
    blocks = ((width + m - 1) // m) * ((height + m - 1) // m) * (6 if colour420 else 1)
    return (b"\xff\xd8" + app + segment(0xFFDB, bytes([0] + [8] * 64)) + segment(0xFFC0, sof)
            + dht(0x00, DC_COUNTS, DC_SYMBOLS) + dht(0x10, ac_counts, ac_symbols)
            + segment(0xFFDA, sos + bytes([0, 63, 0]))
            + flat_scan(blocks, ac_counts, ac_symbols) + b"\xff\xd9")


def exif_app1(thumb, width, height, big_endian=False, thumb_at=None):
    """EXIF APP1: IFD0 with an orientation, IFD1 with the thumbnail's size
    and position, then the thumbnail."""
    e = ">" if big_endian else "<"

    def entry(tag, typ, value):
        if typ == 3:
            return struct.pack(e + "HHIHH", tag, typ, 1, value, 0)
        return struct.pack(e + "HHII", tag, typ, 1, value)

    ifd0_at = 8
    ifd1_at = ifd0_at + 2 + 12 + 4
    if thumb_at is None:
        thumb_at = ifd1_at + 2 + 4 * 12 + 4
    tiff = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, ifd0_at)
    tiff += struct.pack(e + "H", 1) + entry(274, 3, 1) + struct.pack(e + "I", ifd1_at)
    tiff += struct.pack(e + "H", 4) + entry(256, 4, width) + entry(257, 4, height) \
        + entry(513, 4, thumb_at) + entry(514, 4, len(thumb)) + struct.pack(e + "I", 0)
    return segment(0xFFE1, b"Exif\x00\x00" + tiff + thumb)


def write(name, settings, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes(settings) + data)


def main():
    # The main image's AC table 0 makes 111111 the end of block (a code in
    # the long-code half of the lookup); the thumbnail's AC table 0 has one
    # code at each length 1..10 and leaves the last 64 long-code entries
    # uncovered. Decoded at 1/4 or 1/8, the skip tables are built from the
    # thumbnail's lookup: entries left over from the main image once ran the
    # builder past its table into the record.
    main_ac = ([1, 1, 1, 1, 1, 2] + [0] * 10, [1, 2, 3, 4, 5, 6, 0])
    thumb_ac = ([1] * 10 + [0] * 6, [1, 2, 3, 4, 5, 6, 0, 0xF0, 0x10, 0x20])
    thumb = grey_jpeg(16, 16, *thumb_ac)
    photo = grey_jpeg(64, 64, *main_ac, app=exif_app1(thumb, 16, 16))
    for scale, tag in [(0x04, "quarter"), (0x08, "eighth")]:
        write("thumbnail_stale_huffman_%s.bin" % tag, [0, 0x20, scale, 0, 0, 0, 0, 0], photo)

    # A grey photo with a 4:2:0 colour thumbnail of 160 x 120, decoded into
    # 4-bit dithered grey: the dither buffer sized from the thumbnail's width
    # by the documented rule must hold its 16-row strips (it was sized from
    # the photo's 8-row MCUs). Once with IFD1 telling the truth, once with it
    # claiming 16 x 16: the getters report the frame either way.
    std_ac = ([0, 2, 1] + [0] * 13, [1, 0, 2])
    colour = grey_jpeg(160, 120, *std_ac, colour420=True)
    for tag, (w, h) in [("truthful", (160, 120)), ("small_tags", (16, 16))]:
        photo = grey_jpeg(64, 64, *std_ac, app=exif_app1(colour, w, h, big_endian=True))
        write("thumbnail_colour_in_grey_dither_%s.bin" % tag, [0, 0xA4, 0, 0, 0, 0, 0, 0], photo)
        write("thumbnail_colour_in_grey_dither_%s_half.bin" % tag, [4, 0xA6, 0x02, 0, 0, 0, 0, 0], photo)

    # JPEGInterchangeFormat 0x80000000: a negative position once added to
    # the TIFF header's; no thumbnail.
    photo = grey_jpeg(64, 64, *std_ac, app=exif_app1(thumb, 16, 16, thumb_at=0x80000000))
    write("thumbnail_offset_wraps.bin", [0, 0xA4, 0, 0, 0, 0, 0, 0], photo)


if __name__ == "__main__":
    main()
