// Shared pieces of the reference tests: the image list, files, RGB images, PSNR.
#ifndef VELDRIX_REF_COMMON_H
#define VELDRIX_REF_COMMON_H

#include <cstdint>
#include <string>
#include <vector>

namespace ref {

// One line of manifest.txt, written by make_images.sh.
struct Entry {
    std::string file;      // file name inside the image directory
    int width = 0, height = 0;
    int subsample = 0;     // code the decoder should report
    bool progressive = false;
    std::string kind;      // photo, q100 (photograph at quality 100) or noise
};

// Reads DIR/manifest.txt; empty on failure.
std::vector<Entry> ReadManifest(const std::string &dir);
// The picture the set was made from, from the manifest's "# source" line.
std::string ManifestSource(const std::string &dir);
std::vector<uint8_t> ReadFile(const std::string &path);

// Packed 8-bit RGB (or grey, one byte a pixel), rows without padding.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> px;  // width * height * 3 (or * 1)
};

// Decodes with the system's libjpeg at 1/denom (1, 2, 4 or 8): fast integer
// IDCT, no fancy upsampling, RGB output (or, with grey, the luma alone).
// False (and *err set) on a libjpeg error.
bool ReferenceDecode(const std::vector<uint8_t> &jpeg, int denom, Rgb *out, std::string *err, bool grey = false);

// PSNR over all channels of two images of equal size; identical images give 99.
double Psnr(const Rgb &a, const Rgb &b);

}  // namespace ref

#endif
