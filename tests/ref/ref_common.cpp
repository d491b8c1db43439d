/*
 * Turns the image directory's files into data for the reference tests and measures how far two
 * pictures differ. The functions share no state and can be called in any order. A file that cannot
 * be opened raises no error but gives an empty result or a fallback text, so callers check for
 * that.
 */
#include "ref_common.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace ref {

std::vector<Entry> ReadManifest(const std::string &dir) {
    std::vector<Entry> list;
    std::ifstream in(dir + "/manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        Entry e;
        std::string code, mode;
        // A line with fewer than six fields is skipped.
        if (!(s >> e.file >> e.width >> e.height >> code >> mode >> e.kind)) continue;
        // The code is hexadecimal: "22" becomes 34.
        e.subsample = static_cast<int>(std::stoul(code, nullptr, 16));
        e.progressive = mode == "P" || mode == "Q";
        e.mode = mode.empty() ? 'B' : mode[0];
        list.push_back(e);
    }
    return list;
}

std::string ManifestSource(const std::string &dir) {
    std::ifstream in(dir + "/manifest.txt");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("# source ", 0) == 0) return line.substr(9);
    return "unknown source";
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int FirstScanAl(const std::vector<uint8_t> &jpeg) {
    // Starts past the two-byte SOI marker.
    size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        if (jpeg[i] != 0xFF) return -1;
        while (i + 1 < jpeg.size() && jpeg[i + 1] == 0xFF) ++i;  // fill bytes
        if (i + 4 > jpeg.size()) return -1;
        const int marker = jpeg[i + 1], length = jpeg[i + 2] << 8 | jpeg[i + 3];
        if (marker == 0xDA) {
            // The component count is followed by two bytes per component, then Ss, Se and the
            // Ah/Al byte: three components put it at i + 13, with Al in the low four bits.
            const size_t ns = i + 4 < jpeg.size() ? jpeg[i + 4] : 0, at = i + 5 + 2 * ns + 2;
            return at < jpeg.size() ? jpeg[at] & 15 : -1;
        }
        // The length counts its own two bytes but not the marker's.
        i += 2 + length;
    }
    return -1;
}

double Psnr(const Rgb &a, const Rgb &b) {
    if (a.width != b.width || a.height != b.height || a.px.size() != b.px.size() || a.px.empty())
        return 0.0;
    double sum = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        double d = static_cast<double>(a.px[i]) - b.px[i];
        sum += d * d;
    }
    // Avoids dividing by a zero error; for comparison, a mean squared error of 1 gives 48.13 dB.
    if (sum == 0) return 99.0;
    double mse = sum / static_cast<double>(a.px.size());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace ref
