// EXIF thumbnails from hostile and unusual files: what hasThumb and the
// thumbnail getters report, and what a thumbnail decode draws or refuses.
// A thumbnail decoded through the photo must equal the same stream decoded
// on its own.
#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace robust;

namespace {

// A case of fuzz/regressions/decode/ without its 8 setting bytes.
std::vector<uint8_t> regression(const char *name) {
    std::ifstream in(std::string(VELDRIX_FUZZ_REGRESSIONS) + "/decode/" + name, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GT(d.size(), 8u) << name;
    return d.size() > 8 ? std::vector<uint8_t>(d.begin() + 8, d.end()) : d;
}

// Where the open found the thumbnail stream (0: none).
int thumbnailAt(const std::vector<uint8_t> &d) {
    int at = 0;
    Config c;
    c.name = "probe";
    run(d.data(), d.size(), c, [&](JPEGIMAGE *r) { at = r->ucHasThumb ? r->iThumbData : 0; });
    return at;
}

// The thumbnail decode of d, and the thumbnail's own stream decoded alone
// with the same settings.
void expectThumbnailLikeAlone(const std::vector<uint8_t> &d, Config c, const std::string &what) {
    const int at = thumbnailAt(d);
    ASSERT_GT(at, 0) << what;
    std::vector<uint8_t> alone(d.begin() + at, d.end());
    Outcome single = run(alone, c);
    c.options |= JPEG_OPT_EXIF_THUMB;
    Outcome viaPhoto = run(d, c);
    EXPECT_TRUE(viaPhoto.fault.empty()) << what << ": " << viaPhoto.fault;
    ASSERT_EQ(single.decodeOk, 1) << what;
    EXPECT_EQ(viaPhoto.decodeOk, 1) << what << " error " << viaPhoto.decodeErr;
    EXPECT_EQ(viaPhoto.draws, single.draws) << what;
    EXPECT_EQ(viaPhoto.hash, single.hash) << what;
}

TEST(Thumbnail, HuffmanTablesDifferFromTheMainImage) {
    // The thumbnail's AC table leaves lookup entries uncovered that the main
    // image's table filled; at 1/4 and 1/8 the skip tables are built from the
    // thumbnail's lookup (fuzz/make_thumb_regressions.py).
    for (const char *name : {"thumbnail_stale_huffman_quarter.bin", "thumbnail_stale_huffman_eighth.bin"}) {
        auto d = regression(name);
        for (int scale : {JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_EIGHTH}) {
            Config c;
            c.name = name;
            c.options = scale;
            expectThumbnailLikeAlone(d, c, name);
        }
    }
}

}  // namespace
