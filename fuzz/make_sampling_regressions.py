#!/usr/bin/env python3
"""Writes the sampling cases of fuzz/regressions/decode/ (8 setting bytes of
fuzz_decode.cpp, then the file): tests/package/data/blocks420.jpg with its
frame's sampling bytes patched, so that a component has a factor of 0 or the
chroma is sampled more finely than luma. Both are refused at open; before,
they decoded to strips holding whatever the pixel buffer held, or read only
the first component's factors.

Usage: fuzz/make_sampling_regressions.py   (rewrites the files it owns)
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "regressions", "decode")
BASE = os.path.join(HERE, "..", "tests", "package", "data", "blocks420.jpg")


def frame_at(b):
    """Offset of the frame marker (the first SOFn)."""
    i = 2
    while i + 4 <= len(b):
        m = b[i + 1]
        if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC):
            return i
        i += 2 + (b[i + 2] << 8 | b[i + 3])
    raise SystemExit("no frame in " + BASE)


def main():
    base = open(BASE, "rb").read()
    sof = frame_at(base)
    cases = {  # name: H/V bytes of components 0, 1, 2
        "sampling_factor_zero": (0x22, 0x11, 0x10),
        "sampling_chroma_finer": (0x11, 0x22, 0x22),
    }
    # RGB565 from memory, and GRAY8 at 1/8 (the luma-only path)
    settings = {"": [0] * 8, "_grey_eighth": [0, 0x03, 0x08, 0, 0, 0, 0, 0]}
    for name, hv in cases.items():
        b = bytearray(base)
        for k, v in enumerate(hv):
            b[sof + 11 + 3 * k] = v
        for tag, prefix in settings.items():
            with open(os.path.join(OUT, name + tag + ".bin"), "wb") as f:
                f.write(bytes(prefix) + bytes(b))


if __name__ == "__main__":
    main()
