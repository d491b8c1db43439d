// The benchmark photographs beside the project, when the build found them
// (VELDRIX_BENCH_DIR); empty otherwise, and the tests that need one skip.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> benchPhoto(const char *file) {
#ifdef VELDRIX_BENCH_DIR
    std::ifstream in(std::string(VELDRIX_BENCH_DIR) + "/" + file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#else
    (void)file;
    return {};
#endif
}
