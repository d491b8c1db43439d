// EXIF thumbnails from hostile and unusual files: what hasThumb and the
// thumbnail getters report, and what a thumbnail decode draws or refuses.
// A thumbnail decoded through the photo must equal the same stream decoded
// on its own.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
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

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The photos of make_thumbnails.sh, each with the thumbnail exiftool
// extracted from it again; none when the fixtures were not made.
struct CameraPhoto {
    std::string name;
    std::vector<uint8_t> photo, thumb;
};
std::vector<CameraPhoto> cameraPhotos() {
    std::vector<CameraPhoto> v;
    std::ifstream list(std::string(VELDRIX_THUMBNAILS) + "/manifest.txt");
    for (std::string name; list >> name;) {
        const std::string base = std::string(VELDRIX_THUMBNAILS) + "/" + name;
        v.push_back({name, readFile(base + ".jpg"), readFile(base + ".thumb.jpg")});
    }
    return v;
}
#define CAMERA_PHOTOS(v)                                                       \
    const auto v = cameraPhotos();                                             \
    if (v.empty()) GTEST_SKIP() << "no exiftool fixtures (make_thumbnails.sh)"

struct Facts {
    int has = -1, w = -1, h = -1, orientation = -1, width = -1, height = -1;
};
Facts factsOf(const std::vector<uint8_t> &d, const Config &c) {
    Facts f;
    run(d.data(), d.size(), c, [&](JPEGIMAGE *r) {
        f = {JPEG_hasThumb(r), JPEG_getThumbWidth(r), JPEG_getThumbHeight(r), JPEG_getOrientation(r),
             JPEG_getWidth(r), JPEG_getHeight(r)};
    });
    return f;
}

// Found wherever exiftool put it, from memory and through a caller's
// callbacks with short reads, and sized from its own frame whatever IFD1 says.
TEST(CameraThumbnail, FoundAndSizedFromItsFrame) {
    CAMERA_PHOTOS(photos);
    for (auto &p : photos) {
        Config mem, cb;
        mem.name = "memory";
        cb.name = "callbacks, 100-byte reads";
        cb.source = 1;
        cb.chunk = 100;
        const Facts alone = factsOf(p.thumb, mem);
        for (const Config &c : {mem, cb}) {
            const Facts f = factsOf(p.photo, c);
            EXPECT_EQ(f.has, 1) << p.name << ", " << c.name;
            EXPECT_EQ(f.w, alone.width) << p.name << ", " << c.name;
            EXPECT_EQ(f.h, alone.height) << p.name << ", " << c.name;
            EXPECT_EQ(f.width, 640) << p.name;
            EXPECT_EQ(f.height, 480) << p.name;
            // IFD0's orientation; IFD1's (ifd1_orient_ii: 1) is the thumbnail's
            const int orientation = p.name == "ifd0_40_mm" || p.name == "ifd1_orient_ii" ? 6
                                    : p.name == "ifd1_far_ii" ? 8 : 0;
            EXPECT_EQ(f.orientation, orientation) << p.name;
        }
    }
}

// Each thumbnail decoded through its photo equals the extracted thumbnail
// decoded alone, byte for byte: every scale, the pixel kinds, strips and
// framebuffer, with and without a crop, from memory and through callbacks.
// Dither buffers and framebuffers are allocated at exactly the documented
// size, so the sanitizer build sees any write past them.
TEST(CameraThumbnail, DecodesLikeTheExtractedThumbnail) {
    CAMERA_PHOTOS(photos);
    std::vector<Config> configs;
    for (int scale : {0, JPEG_OPT_SCALE_HALF, JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_EIGHTH}) {
        for (int type : {JPEG_PIXEL_RGB565_LE, JPEG_PIXEL_RGB32, JPEG_PIXEL_GRAY8, JPEG_PIXEL_GRAY2_DITHER}) {
            Config c;
            c.name = "strips";
            c.options = scale;
            c.pixelType = type;
            c.dither = type == JPEG_PIXEL_GRAY2_DITHER;
            configs.push_back(c);
        }
        Config c;
        c.name = "framebuffer";
        c.options = scale;
        c.framebuffer = true;
        configs.push_back(c);
        c.name = "framebuffer, crop";
        c.crop = true;
        c.cropX = 16, c.cropY = 16, c.cropW = 64, c.cropH = 48;
        configs.push_back(c);
        c.name = "crop, callbacks";
        c.framebuffer = false;
        c.source = 1;
        c.chunk = 333;
        configs.push_back(c);
    }
    for (auto &p : photos) {
        for (Config c : configs) {
            const std::string what = p.name + ", " + c.name + ", type " + std::to_string(c.pixelType) +
                                     ", options " + std::to_string(c.options);
            Outcome alone = run(p.thumb, c);
            c.options |= JPEG_OPT_EXIF_THUMB;
            Outcome via = run(p.photo, c);
            EXPECT_TRUE(via.fault.empty()) << what << ": " << via.fault;
            ASSERT_EQ(alone.decodeOk, 1) << what;
            EXPECT_EQ(via.decodeOk, 1) << what << ": error " << via.decodeErr << " reason " << via.decodeReason;
            EXPECT_EQ(via.draws, alone.draws) << what;
            EXPECT_EQ(via.hash, alone.hash) << what;
            // sized for the scale asked for, which a progressive thumbnail only fills in part
            ASSERT_GE(via.framebuffer.size(), alone.framebuffer.size()) << what;
            EXPECT_TRUE(std::equal(alone.framebuffer.begin(), alone.framebuffer.end(), via.framebuffer.begin())) << what;
            EXPECT_TRUE(std::all_of(via.framebuffer.begin() + (long)alone.framebuffer.size(), via.framebuffer.end(),
                                    [](uint8_t b) { return b == 0xEE; })) << what;
            if (!c.framebuffer) {
                EXPECT_GT(via.draws, 0) << what;
            }
        }
    }
}

// A crop is given in image pixels and rounded out to the thumbnail's MCUs.
// In strips that always works; a framebuffer needs the rectangle getCropArea
// told the caller, so a crop the thumbnail's coarser MCUs would widen is
// refused before anything is drawn.
TEST(CameraThumbnail, CropRoundedToTheThumbnailsMCUs) {
    CAMERA_PHOTOS(photos);
    for (auto &p : photos) {
        if (p.name != "grey_photo_mm") continue;  // 8 x 8 MCUs in the photo, 16 x 16 in the thumbnail
        Config c;
        c.name = "crop";
        c.crop = true;
        c.cropX = 8, c.cropY = 8, c.cropW = 16, c.cropH = 16;
        Outcome alone = run(p.thumb, c);
        c.options = JPEG_OPT_EXIF_THUMB;
        Outcome via = run(p.photo, c);
        EXPECT_EQ(via.decodeOk, 1);
        EXPECT_EQ(via.hash, alone.hash);
        EXPECT_EQ(via.pixels, 32 * 32);  // 0,0 to 32,32 covers 8,8 to 24,24
        c.framebuffer = true;
        via = run(p.photo, c);
        EXPECT_EQ(via.decodeOk, 0);
        EXPECT_EQ(via.decodeErr, JPEG_ERR_BAD_PARAMETER);
        EXPECT_EQ(via.decodeReason, JPEG_REASON_THUMB_CROP);
        EXPECT_EQ(via.draws, 0);
        EXPECT_TRUE(std::all_of(via.framebuffer.begin(), via.framebuffer.end(), [](uint8_t b) { return b == 0xEE; }));
        return;
    }
    FAIL() << "grey_photo_mm missing";
}

// Hostile EXIF structures: bytes of the camera photos' IFDs, offsets and
// thumbnail headers changed at random, and the files cut inside the EXIF
// segment. Whatever the values, open and decode keep their promises, and a
// thumbnail that is reported is a JPEG stream inside the EXIF segment.
TEST(CameraThumbnail, DamagedExifStructures) {
    CAMERA_PHOTOS(photos);
    std::vector<Config> configs(3);
    configs[0].name = "memory, full size";
    configs[1].name = "callbacks, 97-byte reads, 1/4";
    configs[1].source = 1;
    configs[1].chunk = 97;
    configs[1].options = JPEG_OPT_SCALE_QUARTER;
    configs[2].name = "gray1 dithered, 1/2";
    configs[2].pixelType = JPEG_PIXEL_GRAY1_DITHER;
    configs[2].dither = true;
    configs[2].options = JPEG_OPT_SCALE_HALF;
    for (auto &c : configs) c.options |= JPEG_OPT_EXIF_THUMB;
    Rng rng(2024);
    long runs = 0;
    for (auto &p : photos) {
        if (p.name != "ifd1_far_ii" && p.name != "gap_40k_mm" && p.name != "ifd0_40_mm" && p.name != "nowidth_mm")
            continue;
        const auto segs = segments(p.photo);
        const Segment *app1 = find(segs, 0xE1);
        ASSERT_TRUE(app1) << p.name;
        const size_t segStart = app1->pos, segEnd = app1->pos + 2 + app1->len;
        const int thumbAt = thumbnailAt(p.photo);
        ASSERT_GT(thumbAt, 0) << p.name;
        // The IFDs lie at the segment's start and just before the thumbnail.
        auto pick = [&]() -> size_t {
            switch (rng.below(3)) {
            case 0: return segStart + 4 + rng.below(600);
            case 1: return (size_t)thumbAt - 1 - rng.below(160);
            default: return (size_t)thumbAt + rng.below(700);
            }
        };
        auto check = [&](const std::vector<uint8_t> &d, const std::string &what) {
            for (auto &c : configs) {
                int has = 0, at = 0;
                Outcome o = run(d.data(), d.size(), c, [&](JPEGIMAGE *r) {
                    has = JPEG_hasThumb(r);
                    at = r->iThumbData;
                });
                runs++;
                ASSERT_TRUE(o.fault.empty()) << what << ", " << c.name << ": " << o.fault;
                ASSERT_TRUE(o.openOk == 0 || o.openOk == 1) << what;
                ASSERT_TRUE(o.decodeOk == -1 || o.decodeOk == 0 || o.decodeOk == 1) << what;
                ASSERT_TRUE(o.decodeErr >= -1 && o.decodeErr <= 4) << what;
                if (o.decodeOk == 0) {
                    ASSERT_NE(o.decodeErr, 0) << what;
                }
                if (has) {
                    ASSERT_TRUE((size_t)at > segStart && (size_t)at + 2 <= std::min(segEnd, d.size())) << what;
                    ASSERT_TRUE(d[(size_t)at] == 0xFF && d[(size_t)at + 1] == 0xD8) << what;
                } else if (o.openOk == 1) {
                    ASSERT_EQ(o.decodeErr, JPEG_ERR_BAD_PARAMETER) << what;
                    ASSERT_EQ(o.draws, 0) << what;
                }
            }
        };
        for (int trial = 0; trial < 300; trial++) {
            auto d = p.photo;
            const int n = 1 + (int)rng.below(4);
            for (int k = 0; k < n; k++) {
                const size_t at = pick();
                if (at < d.size()) d[at] = (uint8_t)(rng.below(4) ? rng.next() : (rng.below(2) ? 0xFF : 0x00));
            }
            check(d, p.name + " trial " + std::to_string(trial));
        }
        for (size_t cut = segStart + 4; cut < segEnd && cut < (size_t)thumbAt + 2000; cut += 1 + rng.below(400)) {
            std::vector<uint8_t> d(p.photo.begin(), p.photo.begin() + (long)cut);
            check(d, p.name + " cut at " + std::to_string(cut));
        }
    }
    EXPECT_GT(runs, 3000);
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

// The thumbnail's frame changes between the open and the decode (a source
// rewritten in between): the sizes the caller was given no longer hold, so
// the decode fails before drawing.
TEST(Thumbnail, FrameChangedSinceTheOpen) {
    auto d = regression("thumbnail_colour_in_grey_dither_truthful.bin");
    static JPEGIMAGE rec;
    int draws = 0;
    ASSERT_EQ(JPEG_openRAM(&rec, d.data(), (int)d.size(), [](JPEGDRAW *p) { ++*(int *)p->pUser; return 1; }), 1);
    rec.pUser = &draws;
    ASSERT_EQ(JPEG_hasThumb(&rec), 1);
    ASSERT_EQ(JPEG_getThumbWidth(&rec), 160);
    const uint8_t sof[] = {0xFF, 0xC0};
    auto at = std::search(d.begin() + rec.iThumbData, d.end(), std::begin(sof), std::end(sof));
    ASSERT_NE(at, d.end());
    at[8] = 0xA8;  // width 168
    EXPECT_EQ(JPEG_decode(&rec, 0, 0, JPEG_OPT_EXIF_THUMB), 0);
    EXPECT_EQ(JPEG_getLastError(&rec), JPEG_ERR_DECODE_FAILED);
    EXPECT_EQ(JPEG_getLastReason(&rec), JPEG_REASON_THUMB_FRAME);
    EXPECT_EQ(draws, 0);
}

}  // namespace
