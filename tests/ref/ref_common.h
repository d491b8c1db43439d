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
    char mode = 'B';       // manifest MODE: B, P, Q or S (see make_images.sh)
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

// Decodes with libjpeg's accurate settings at 1/denom: slow integer IDCT and
// fancy (interpolating) upsampling, RGB output.
bool AccurateDecode(const std::vector<uint8_t> &jpeg, int denom, Rgb *out, std::string *err);
// Each denom x denom group of an RGB picture averaged (rounded; partial groups
// at the right and bottom edges average what they hold).
Rgb BoxAverage(const Rgb &full, int denom);

// The first component's quantised coefficients as libjpeg reads them (after
// all scans of a progressive file), natural order, 64 per block, blocks row by
// row; blocks of MCU padding beyond the image's own blocks are left out.
struct Coefficients {
    int blocksWide = 0, blocksHigh = 0;
    int quant[64] = {};           // the component's quantisers, natural order
    std::vector<int16_t> coef;    // blocksWide * blocksHigh * 64
};
bool ReferenceCoefficients(const std::vector<uint8_t> &jpeg, Coefficients *out, std::string *err);

// Successive-approximation shift (Al) of the first scan header, or -1.
int FirstScanAl(const std::vector<uint8_t> &jpeg);

// PSNR over all channels of two images of equal size; identical images give 99.
double Psnr(const Rgb &a, const Rgb &b);

}  // namespace ref

#endif
