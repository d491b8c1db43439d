#!/usr/bin/env python3
"""Regenerates the small JPEG fixtures of tests/package/data, the Arduino
example's picture among them (embedded by scripts/embed_images.py). Needs
cjpeg/djpeg (libjpeg-turbo-progs) and pnmscale (netpbm); run from anywhere:
python3 tests/package/make_fixtures.py

The outputs are committed, so builds and CI never run this.
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
DATA = os.path.join(HERE, "data")

# Flat colours, one per 16x16 block, so every scale and every sampling decodes
# to a predictable colour in the middle of each block.
PALETTE = [
    (0, 0, 0), (255, 255, 255), (220, 30, 30), (30, 200, 40),
    (40, 50, 210), (240, 220, 40), (128, 128, 128), (40, 200, 210),
]


def block_colour(x, y):
    # Same rule as the tests: palette[(x / 16 + 3 * (y / 16)) % 8].
    return PALETTE[(x // 16 + 3 * (y // 16)) % len(PALETTE)]


def ppm(width, height, colour=block_colour):
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows += bytes(colour(x, y))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(rows)


def pgm_from(ppm_bytes):
    return subprocess.run(["ppmtopgm"], input=ppm_bytes, check=True, capture_output=True).stdout


def cjpeg(image, *args):
    return subprocess.run(["cjpeg", *args], input=image, check=True, capture_output=True).stdout


def strip_app0(jpeg):
    # Drops the encoder's JFIF APP0 (FF E0) segment right after SOI.
    assert jpeg[:2] == b"\xff\xd8"
    if jpeg[2:4] == b"\xff\xe0":
        length = struct.unpack(">H", jpeg[4:6])[0]
        return jpeg[:2] + jpeg[4 + length:]
    return jpeg


def exif_segment(orientation, thumb, thumb_w, thumb_h):
    """A big-endian EXIF APP1: IFD0 with Orientation, IFD1 with the thumbnail's
    width, height, offset and length, then the thumbnail stream itself."""
    def entry(tag, typ, count, value):
        if typ == 3:
            return struct.pack(">HHIHH", tag, typ, count, value, 0)
        return struct.pack(">HHII", tag, typ, count, value)

    ifd0_at = 8
    ifd0 = struct.pack(">H", 1) + entry(274, 3, 1, orientation)
    ifd1_at = ifd0_at + len(ifd0) + 4
    n1 = 4
    thumb_at = ifd1_at + 2 + 12 * n1 + 4
    ifd1 = struct.pack(">H", n1) + entry(256, 4, 1, thumb_w) + entry(257, 4, 1, thumb_h) \
        + entry(513, 4, 1, thumb_at) + entry(514, 4, 1, len(thumb)) + struct.pack(">I", 0)
    tiff = b"MM\x00\x2a" + struct.pack(">I", ifd0_at) + ifd0 + struct.pack(">I", ifd1_at) + ifd1 + thumb
    body = b"Exif\x00\x00" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    print("%s: %d bytes" % (os.path.relpath(path, REPO), len(data)))


def main():
    os.makedirs(DATA, exist_ok=True)
    colour = ppm(100, 60)
    # 4:2:0 with a restart marker every 2 MCUs; 100 x 60 leaves partial MCUs
    # at the right and bottom edges.
    write(os.path.join(DATA, "blocks420.jpg"),
          strip_app0(cjpeg(colour, "-quality", "95", "-restart", "2B")))
    write(os.path.join(DATA, "blocks_prog.jpg"),
          strip_app0(cjpeg(colour, "-quality", "95", "-progressive")))

    # The picture arithmetic-coded, and in a 4:1:1 sampling the library
    # opens but does not decode.
    write(os.path.join(DATA, "blocks_arith.jpg"),
          strip_app0(cjpeg(colour, "-quality", "95", "-arithmetic")))
    write(os.path.join(DATA, "blocks411.jpg"),
          strip_app0(cjpeg(colour, "-quality", "95", "-sample", "4x1")))

    # Grey main image with an EXIF orientation and a colour 40 x 30 thumbnail.
    thumb = strip_app0(cjpeg(ppm(40, 30, lambda x, y: PALETTE[2 + (x // 20)]), "-quality", "90"))
    grey = strip_app0(cjpeg(pgm_from(ppm(64, 48)), "-quality", "95"))
    write(os.path.join(DATA, "grey_exif.jpg"), grey[:2] + exif_segment(6, thumb, 40, 30) + grey[2:])

    # The Arduino example's image: the test photo at a quarter of its size.
    photo = subprocess.run(["djpeg", "-pnm", os.path.join(REPO, "test_images", "tulips.jpg")],
                           check=True, capture_output=True).stdout
    small = subprocess.run(["pnmscale", "-width", "160", "-height", "120"], input=photo,
                           check=True, capture_output=True).stdout
    write(os.path.join(DATA, "sample_image.jpg"), strip_app0(cjpeg(small, "-quality", "75")))
    subprocess.run([sys.executable, os.path.join(REPO, "scripts", "embed_images.py")], check=True)


if __name__ == "__main__":
    main()
