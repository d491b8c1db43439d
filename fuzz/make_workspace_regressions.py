#!/usr/bin/env python3
"""Writes the workspace cases of fuzz/regressions/decode/ (8 setting bytes of
fuzz_decode.cpp, then the file), built byte by byte.

dc_pred_overflow_al13: a 64 x 64 grey progressive file whose DC first scan
(Al 13) codes every block with the one DC code of its table, size 15, all
magnitude bits 1: the predictor climbs by 32767 a block, and shifted left by
13 it leaves the int range after eight blocks (the stored coefficient keeps
its low 16 bits). Decoded through a workspace of the one-pass size, then of
the least size (band passes).

Usage: fuzz/make_workspace_regressions.py   (rewrites the files it owns)
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "regressions", "decode")


def segment(marker, body):
    return struct.pack(">HH", marker, len(body) + 2) + body


def stuffed(bits):
    bits += "1" * (-len(bits) % 8)
    out = bytearray()
    for i in range(0, len(bits), 8):
        out.append(int(bits[i:i + 8], 2))
        if out[-1] == 0xFF:
            out.append(0)
    return bytes(out)


def dc_overflow_file():
    width = height = 64
    blocks = (width // 8) * (height // 8)
    sof = struct.pack(">BHHB", 8, height, width, 1) + bytes([1, 0x11, 0])
    dht = bytes([0x00] + [1] + [0] * 15 + [15])  # DC table 0: code "0" is size 15
    sos = bytes([1, 1, 0x00, 0, 0, 13])          # DC first scan, Al 13
    data = stuffed(("0" + "1" * 15) * blocks)
    return (b"\xff\xd8" + segment(0xFFDB, bytes([0] + [1] * 64)) + segment(0xFFC2, sof)
            + segment(0xFFC4, dht) + segment(0xFFDA, sos) + data + b"\xff\xd9")


def write(name, settings, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes(settings) + data)


def main():
    os.makedirs(OUT, exist_ok=True)
    f = dc_overflow_file()
    # ([3] + [5] + [7]) & 3 picks the workspace: 1 one pass, 2 the least
    write("dc_pred_overflow_al13.bin", [0, 0, 0, 1, 0, 0, 0, 0], f)
    write("dc_pred_overflow_al13_bands.bin", [0, 0, 0, 2, 0, 0, 0, 0], f)
    print("wrote 2 inputs (%d-byte file) to %s" % (len(f), OUT))


if __name__ == "__main__":
    main()
