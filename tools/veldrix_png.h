// Minimal 8-bit PNG reading and writing on top of libpng, shared by the
// preview tool and its tests.
#ifndef VELDRIX_PNG_H
#define VELDRIX_PNG_H

#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 = grey, 3 = RGB
    std::vector<uint8_t> pixels;  // rows of width * channels bytes, no padding

    const uint8_t *at(int x, int y) const { return &pixels[(size_t(y) * width + x) * channels]; }
};

// Both return false with a message in *error on failure. writePng writes
// to standard output when path is "-".
bool writePng(const std::string &path, const PngImage &img, std::string *error);
// Reads any 8-bit grey or RGB PNG (alpha and palettes are expanded/stripped).
bool readPng(const std::string &path, PngImage *img, std::string *error);

#endif
