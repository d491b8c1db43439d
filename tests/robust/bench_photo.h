// The photographs of test_images/ (tulips.jpg is the 640x480 4:2:0 one), read
// from the source tree (VELDRIX_TEST_IMAGES); empty when a file is missing.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> benchPhoto(const char *file) {
    std::ifstream in(std::string(VELDRIX_TEST_IMAGES) + "/" + file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
