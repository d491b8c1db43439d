// Runs the veldrix preview tool as a user would and checks the PNGs it
// writes (read back with libpng) and its exit statuses.
//
// Fixtures (data/, made by make_fixtures.py):
//   blocks420.jpg  100 x 60, 4:2:0, restart every 2 MCUs; each 16 x 16 block
//                  is one flat colour, kPalette[(x / 16 + 3 * (y / 16)) % 8]
//   blocks_prog.jpg the same picture, progressive
//   blocks_arith.jpg the same picture arithmetic-coded
//   blocks411.jpg  the same picture sampled 4:1:1 (drawn by the general layout path)
//   grey_exif.jpg  64 x 48 grey version, EXIF orientation 6 and a 40 x 30
//                  colour thumbnail (left half red, right half green)
#include "veldrix_png.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string kTool = VELDRIX_TOOL_PATH;
const std::string kData = FIXTURE_DIR;
const std::string kPhoto = PHOTO_PATH;
const std::string kDjpeg = DJPEG_PATH;

const std::string kBlocks = kData + "/blocks420.jpg";
const std::string kProg = kData + "/blocks_prog.jpg";
const std::string kGreyExif = kData + "/grey_exif.jpg";

struct Rgb {
    int r, g, b;
};
const Rgb kPalette[8] = {{0, 0, 0},     {255, 255, 255}, {220, 30, 30},   {30, 200, 40},
                         {40, 50, 210}, {240, 220, 40},  {128, 128, 128}, {40, 200, 210}};
Rgb blockColour(int x, int y) { return kPalette[(x / 16 + 3 * (y / 16)) % 8]; }
int luma(Rgb c) { return int(std::lround(0.299 * c.r + 0.587 * c.g + 0.114 * c.b)); }

std::string quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

struct RunResult {
    int status = -1;
    std::string output;  // stdout and stderr together, or stderr alone when stdout goes to a file
};

// Runs the tool with standard input from stdinPath and standard output into
// stdoutPath when they are given.
RunResult runTool(const std::vector<std::string> &args, const std::string &stdinPath = "",
                  const std::string &stdoutPath = "") {
    std::string cmd = quote(kTool);
    for (const auto &a : args) cmd += " " + quote(a);
    if (!stdinPath.empty()) cmd += " < " + quote(stdinPath);
    cmd += stdoutPath.empty() ? " 2>&1" : " 2>&1 > " + quote(stdoutPath);
    RunResult r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::vector<uint8_t> readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

class ToolTest : public ::testing::Test {
protected:
    static std::string dir;

    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/veldrix_tool_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Damaged copies of the fixture, each showing one refusal.
        std::vector<uint8_t> jpeg = readBytes(kBlocks);
        ASSERT_GT(jpeg.size(), 600u);
        writeBytes(dir + "/notjpeg.jpg", std::vector<uint8_t>(300, 'x'));
        std::vector<uint8_t> sof3 = jpeg;
        for (size_t i = 0; i + 1 < sof3.size(); i++)
            if (sof3[i] == 0xFF && sof3[i + 1] == 0xC0) {
                sof3[i + 1] = 0xC3;  // lossless frame
                break;
            }
        writeBytes(dir + "/sof3.jpg", sof3);
        // Ends inside the headers, before the scan.
        writeBytes(dir + "/truncated.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 500));
        // The first 16 rows alone: one MCU row, one strip at 1/8.
        std::vector<uint8_t> oneRow = jpeg;
        for (size_t i = 0; i + 6 < oneRow.size(); i++)
            if (oneRow[i] == 0xFF && oneRow[i + 1] == 0xC0) {
                oneRow[i + 5] = 0;
                oneRow[i + 6] = 16;
                break;
            }
        writeBytes(dir + "/one_row.jpg", oneRow);
        // The photo cut off a third of the way into its scan.
        std::vector<uint8_t> photo = readBytes(kPhoto);
        ASSERT_GT(photo.size(), 20000u);
        writeBytes(dir + "/cut.jpg", std::vector<uint8_t>(photo.begin(), photo.begin() + 20000));
    }

    static void TearDownTestSuite() {
        std::string cmd = "rm -rf " + quote(dir);
        (void)!system(cmd.c_str());
    }

    // Decodes with the tool and reads the PNG back; fails the test on any
    // tool error or warning.
    static PngImage decode(const std::string &file, const std::string &opts, const std::string &name) {
        std::string out = dir + "/" + name + ".png";
        std::remove(out.c_str());
        std::vector<std::string> args = {"decode", file, "-o", out};
        for (auto &a : split(opts)) args.push_back(a);
        RunResult r = runTool(args);
        EXPECT_EQ(r.status, 0) << opts << "\n" << r.output;
        EXPECT_EQ(r.output, "") << opts;  // no uncovered or overlapping pixels
        PngImage img;
        std::string error;
        EXPECT_TRUE(readPng(out, &img, &error)) << error;
        return img;
    }
};
std::string ToolTest::dir;

// ---------------------------------------------------------------- sizes

struct SizeCase {
    const char *file;
    const char *opts;
    int width, height, channels;
};

// The PNG is the extent of the strips, so a strip clipped wrongly (iWidthUsed
// or iHeight at a partial MCU, a crop edge, a scale) changes its size.
const SizeCase kSizeCases[] = {
    {"blocks420", "", 100, 60, 3},
    {"blocks420", "--scale 2", 50, 30, 3},
    {"blocks420", "--scale 4", 25, 15, 3},
    {"blocks420", "--scale 8", 13, 8, 3},
    {"blocks420", "--pixel rgb32 --scale 2", 50, 30, 3},
    {"blocks420", "--pixel gray8", 100, 60, 1},
    {"blocks420", "--luma-only", 100, 60, 1},
    {"blocks420", "--pixel gray4", 100, 60, 1},
    {"blocks420", "--pixel gray2 --scale 4", 25, 15, 1},
    {"blocks420", "--pixel gray1 --scale 8", 13, 8, 1},
    {"blocks420", "--max-mcus 1", 100, 60, 3},
    {"blocks420", "--double-buffer --pixel rgb32", 100, 60, 3},
    {"blocks420", "--smooth", 100, 60, 3},
    {"blocks420", "--smooth --scale 4 --pixel rgb32", 25, 15, 3},
    {"blocks_prog", "--smooth --scale 8", 13, 8, 3},
    // Crops are rounded out to whole MCUs; one reaching past the image ends at its edge.
    {"blocks420", "--crop 20,20,40,30", 48, 44, 3},
    {"blocks420", "--crop 64,32,100,100", 36, 28, 3},
    {"blocks420", "--crop 0,0,16,16 --pixel gray1", 16, 16, 1},
    // Progressive files are decoded in full in a workspace, in band passes when
    // it is small (10000 bytes: bands of one MCU row); the DC preview comes out
    // at 1/8 whatever the scale asked.
    {"blocks_prog", "", 100, 60, 3},
    {"blocks_prog", "--scale 2", 50, 30, 3},
    {"blocks_prog", "--workspace 10000", 100, 60, 3},
    {"blocks_prog", "--dc-preview", 13, 8, 3},
    {"blocks_prog", "--dc-preview --scale 2", 50, 30, 3},
    {"grey_exif", "", 64, 48, 3},
    {"grey_exif", "--thumb", 40, 30, 3},
    {"grey_exif", "--thumb --pixel gray1", 40, 30, 1},
    {"photo", "--scale 2 --pixel gray2", 320, 240, 1},
    // Turned output, the panel types, and a screen to fit.
    {"grey_exif", "--auto-orient", 48, 64, 3},
    {"grey_exif", "--auto-orient --rotate 270", 64, 48, 3},
    {"grey_exif", "--thumb --auto-orient --scale 2", 15, 20, 3},
    {"blocks420", "--rotate 90 --scale 2 --crop 20,20,40,30", 22, 24, 3},
    {"blocks420", "--orient 5 --pixel rgb888", 60, 100, 3},
    {"blocks420", "--pixel bgr565be --double-buffer --rotate 180", 100, 60, 3},
    {"blocks420", "--fit 40x40", 40, 40, 3},
    {"photo", "--fit 240x320 --rotate 90", 240, 320, 3},
};

void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.file << " '" << c.opts << "'"; }

class SizeTest : public ToolTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeTest, PngHasTheExtentOfTheDeliveredImage) {
    const SizeCase &c = GetParam();
    std::string file = std::string(c.file) == "photo" ? kPhoto : kData + "/" + c.file + ".jpg";
    PngImage img = decode(file, c.opts, "size");
    EXPECT_EQ(img.width, c.width) << c.opts;
    EXPECT_EQ(img.height, c.height) << c.opts;
    EXPECT_EQ(img.channels, c.channels) << c.opts;
}

INSTANTIATE_TEST_SUITE_P(Tool, SizeTest, ::testing::ValuesIn(kSizeCases));

// ---------------------------------------------------------------- colours

struct ColourCase {
    const char *opts;
    int scale;
    bool grey;
};

const ColourCase kColourCases[] = {
    {"", 1, false},
    {"--pixel rgb565be", 1, false},
    {"--pixel rgb32", 1, false},
    {"--pixel rgb32 --scale 2", 2, false},
    {"--scale 4", 4, false},
    {"--pixel rgb32 --scale 8", 8, false},
    {"--pixel gray8", 1, true},
    {"--luma-only --scale 2", 2, true},
    {"--pixel gray8 --scale 8", 8, true},
};

void PrintTo(const ColourCase &c, std::ostream *os) { *os << "'" << c.opts << "'"; }

class ColourTest : public ToolTest, public ::testing::WithParamInterface<ColourCase> {};

// The middle of every block, at every scale and pixel layout, shows its
// colour: catches swapped channels or bytes, wrong widening and misplaced
// strips (a strip drawn at the wrong x or y shows a neighbour's colour).
TEST_P(ColourTest, EveryBlockShowsItsColour) {
    const ColourCase &c = GetParam();
    PngImage img = decode(kBlocks, c.opts, "colour");
    ASSERT_EQ(img.width, (100 + c.scale - 1) / c.scale);
    int tol = 12;  // RGB565 keeps 5 or 6 bits; a flat block decodes within a few levels
    for (int by = 0; by < 60; by += 16) {
        for (int bx = 0; bx < 100; bx += 16) {
            // the middle of the block's part inside the image
            int x = (bx + std::min(8, (100 - bx) / 2)) / c.scale;
            int y = (by + std::min(8, (60 - by) / 2)) / c.scale;
            if (x >= img.width || y >= img.height) continue;
            Rgb want = blockColour(bx, by);
            const uint8_t *p = img.at(x, y);
            if (c.grey) {
                EXPECT_NEAR(p[0], luma(want), tol) << c.opts << " block " << bx << "," << by;
            } else {
                EXPECT_NEAR(p[0], want.r, tol) << c.opts << " block " << bx << "," << by;
                EXPECT_NEAR(p[1], want.g, tol) << c.opts << " block " << bx << "," << by;
                EXPECT_NEAR(p[2], want.b, tol) << c.opts << " block " << bx << "," << by;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, ColourTest, ::testing::ValuesIn(kColourCases));

// RGB565 widened by bit replication reaches both ends of 0..255: white stays
// 255 (a plain shift would give 248) and black 0.
TEST_F(ToolTest, Rgb565WideningKeepsBlackAndWhite) {
    for (const char *type : {"rgb565le", "rgb565be"}) {
        PngImage img = decode(kBlocks, std::string("--pixel ") + type, type);
        ASSERT_EQ(img.width, 100);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(img.at(8, 8)[k], 0) << type;  // block (0, 0): black
            EXPECT_EQ(img.at(24, 8)[k], 255) << type;  // block (16, 0): white
        }
    }
}

// Settings that change how the strips are cut but not what they show.
TEST_F(ToolTest, StripLayoutDoesNotChangeThePicture) {
    const struct {
        const char *base, *variant;
    } cases[] = {
        {"", "--max-mcus 1"},
        {"", "--max-mcus 3"},
        {"", "--double-buffer"},
        {"", "--pixel rgb565be"},
        {"--pixel rgb32", "--pixel rgb32 --max-mcus 2"},
        {"--pixel gray8", "--luma-only"},
        {"--pixel gray1", "--pixel gray1 --max-mcus 1"},  // dithered strips are whole rows anyway
    };
    for (const auto &c : cases) {
        PngImage a = decode(kBlocks, c.base, "base");
        PngImage b = decode(kBlocks, c.variant, "variant");
        EXPECT_EQ(a.width, b.width) << c.variant;
        EXPECT_EQ(a.height, b.height) << c.variant;
        EXPECT_TRUE(a.pixels == b.pixels) << "'" << c.base << "' and '" << c.variant << "' differ";
    }
    // The tulips photo is large enough to need several strips per MCU row.
    PngImage a = decode(kPhoto, "--pixel rgb32", "photo_a");
    PngImage b = decode(kPhoto, "--pixel rgb32 --max-mcus 3 --double-buffer", "photo_b");
    EXPECT_TRUE(a.pixels == b.pixels);
}

// A crop shows the same pixels as the same region of the full image.
TEST_F(ToolTest, CropMatchesTheFullImage) {
    PngImage full = decode(kPhoto, "--pixel rgb32", "full");
    PngImage crop = decode(kPhoto, "--pixel rgb32 --crop 200,100,150,90", "crop");
    ASSERT_EQ(crop.width, 160);  // 192..351, rounded out to 16-pixel MCUs
    ASSERT_EQ(crop.height, 96);  // 96..191
    int bad = 0;
    for (int y = 0; y < crop.height; y++)
        for (int x = 0; x < crop.width; x++)
            for (int k = 0; k < 3; k++) bad += crop.at(x, y)[k] != full.at(192 + x, 96 + y)[k];
    EXPECT_EQ(bad, 0);
}

// Error diffusion keeps the average level of each flat block. A b-bit level
// L stands for the grey L * 255 / (2^b - 1), as the PNG spreads it, so a
// block of grey g shows about g on average. Wrong packing, row stride, bit
// order or a lost error term moves the averages.
TEST_F(ToolTest, DitheredGreyKeepsTheAverageOfEachBlock) {
    PngImage grey = decode(kBlocks, "--pixel gray8", "grey8");
    ASSERT_EQ(grey.width, 100);
    auto blockMean = [](const PngImage &img, int bx, int by) {
        long sum = 0;
        for (int y = by; y < by + 16; y++)
            for (int x = bx; x < bx + 16; x++) sum += img.at(x, y)[0];
        return double(sum) / 256;
    };
    for (int bits : {4, 2, 1}) {
        std::string type = "gray" + std::to_string(bits);
        PngImage img = decode(kBlocks, "--pixel " + type, type);
        ASSERT_EQ(img.width, 100);
        for (int by = 0; by + 16 <= 60; by += 16) {
            for (int bx = 0; bx + 16 <= 100; bx += 16) {
                double g = blockMean(grey, bx, by);
                EXPECT_NEAR(blockMean(img, bx, by), g, 12.0)
                    << type << " block " << bx << "," << by << " grey " << g;
            }
        }
        // Black and white stay exact.
        EXPECT_EQ(blockMean(img, 0, 0), 0.0) << type;
        EXPECT_EQ(blockMean(img, 16, 0), 255.0) << type;
    }
}

TEST_F(ToolTest, ThumbnailIsTheEmbeddedImage) {
    PngImage img = decode(kGreyExif, "--thumb --pixel rgb32", "thumb");
    ASSERT_EQ(img.width, 40);
    const uint8_t *left = img.at(5, 15), *right = img.at(34, 15);
    EXPECT_NEAR(left[0], 220, 16);
    EXPECT_NEAR(left[1], 30, 16);
    EXPECT_NEAR(right[0], 30, 16);
    EXPECT_NEAR(right[1], 200, 16);

    // The red/green edge at x = 20 falls inside a byte of a 1-bit row
    // (pixels 16..23): red (grey 87) dithers to about a third white, green
    // (131) to about a half, and a packing with the first pixel in the low
    // bits would swap the two halves of that byte.
    PngImage bits = decode(kGreyExif, "--thumb --pixel gray1", "thumb1");
    ASSERT_EQ(bits.width, 40);
    auto columnsMean = [&](int x0, int x1) {
        long sum = 0;
        for (int y = 0; y < bits.height; y++)
            for (int x = x0; x < x1; x++) sum += bits.at(x, y)[0];
        return double(sum) / (bits.height * (x1 - x0));
    };
    EXPECT_NEAR(columnsMean(16, 20), 87.0, 25.0);
    EXPECT_NEAR(columnsMean(20, 24), 131.0, 25.0);
    EXPECT_GT(columnsMean(20, 24), columnsMean(16, 20) + 25.0);
}

// The photo against another decoder's output. Different IDCTs and rounding
// give small differences; a wrong strip, row or colour gives large ones.
TEST_F(ToolTest, PhotoMatchesAnotherDecoder) {
    if (kDjpeg.empty()) GTEST_SKIP() << "djpeg not found (Debian: libjpeg-turbo-progs)";
    PngImage mine = decode(kPhoto, "--pixel rgb32", "photo");
    std::string ppm = dir + "/photo_ref.ppm";
    std::string cmd = quote(kDjpeg) + " -nosmooth -dct int -outfile " + quote(ppm) + " " + quote(kPhoto);
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::vector<uint8_t> ref = readBytes(ppm);
    const std::string header = "P6\n640 480\n255\n";
    ASSERT_GT(ref.size(), header.size());
    ASSERT_EQ(std::string(ref.begin(), ref.begin() + header.size()), header);
    ASSERT_EQ(mine.width, 640);
    ASSERT_EQ(mine.height, 480);
    ASSERT_EQ(ref.size() - header.size(), mine.pixels.size());
    double sum = 0;
    int worst = 0;
    for (size_t i = 0; i < mine.pixels.size(); i++) {
        int d = std::abs(int(mine.pixels[i]) - int(ref[header.size() + i]));
        sum += d;
        worst = std::max(worst, d);
    }
    double mean = sum / mine.pixels.size();
    // Measured: mean 1.15, worst 7 levels.
    EXPECT_LT(mean, 2.0) << "worst " << worst;
    EXPECT_LT(worst, 16) << "mean " << mean;
}

// ---------------------------------------------------------------- info

TEST_F(ToolTest, InfoReportsHeaderFacts) {
    const struct {
        std::string file;
        std::vector<std::string> lines;
    } cases[] = {
        {kBlocks,
         {"image: 100 x 60", "components: 3, sampling 4:2:0", "frame: baseline", "restart interval: 2 MCUs",
          "EXIF orientation: none", "thumbnail: none", "decode check: ok"}},
        {kProg, {"image: 100 x 60", "frame: progressive", "restart interval: none",
                 "decode check: ok (4 strips at full size, in the workspace)"}},
        {kGreyExif,
         {"image: 64 x 48", "components: 1, sampling grey",
          "EXIF orientation: 6: rotate 90\u00b0 clockwise",
          "thumbnail: 40 x 30 pixels, a JPEG at byte 92 of the file", "decode check: ok"}},
        {kPhoto,
         {"file size: 56443 bytes", "image: 640 x 480", "restart interval: 40 MCUs",
          "decode check: ok (150 strips at full size)"}},
        {dir + "/one_row.jpg", {"image: 100 x 16", "decode check: ok (1 strip at full size)"}},
    };
    for (const auto &c : cases) {
        RunResult r = runTool({"info", c.file});
        EXPECT_EQ(r.status, 0) << r.output;
        for (const auto &line : c.lines)
            EXPECT_NE(r.output.find(line), std::string::npos) << "missing '" << line << "' in\n" << r.output;
    }
}

// ---------------------------------------------------------------- failures

TEST_F(ToolTest, ExitStatusAndMessages) {
    const std::string out = dir + "/out.png";
    const struct {
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        // bad arguments: 2
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"decode"}, 2, "needs an input file"},
        {{"decode", kBlocks}, 2, "needs -o"},
        {{"decode", kBlocks, "-o"}, 2, "needs a file name"},
        {{"decode", kBlocks, kBlocks, "-o", out}, 2, "one input file"},
        {{"decode", kBlocks, "-o", out, "--scale", "3"}, 2, "--scale takes"},
        {{"decode", kBlocks, "-o", out, "--scale", "16"}, 2, "--scale takes"},
        {{"decode", kBlocks, "-o", out, "--scale"}, 2, "--scale takes"},
        {{"decode", kBlocks, "-o", out, "--pixel", "rgb24"}, 2, "unknown pixel type rgb24"},
        {{"decode", kBlocks, "-o", out, "--crop", "1,2,3"}, 2, "--crop takes"},
        {{"decode", kBlocks, "-o", out, "--crop", "0,0,0,16"}, 2, "--crop takes"},
        {{"decode", kBlocks, "-o", out, "--crop", "0,0,16,16,"}, 2, "--crop takes"},
        {{"decode", kBlocks, "-o", out, "--max-mcus", "0"}, 2, "--max-mcus takes"},
        {{"decode", kBlocks, "-o", out, "--max-mcus", "many"}, 2, "--max-mcus takes"},
        {{"decode", kBlocks, "-o", out, "--bogus"}, 2, "unknown option --bogus"},
        // a workspace below the least a band pass takes: the least that works, named
        {{"decode", kProg, "-o", out, "--workspace", "100"}, 2, "the least that works is 8271 bytes (22863 for one pass)"},
        {{"info"}, 2, "at least one file"},
        {{"info", "--bogus", kBlocks}, 2, "unknown option"},
        {{"time"}, 2, "needs an input file"},
        {{"time", kBlocks, "--min-ms", "soon"}, 2, "--min-ms takes"},
        // unreadable input or unwritable output: 1
        {{"decode", dir + "/missing.jpg", "-o", out}, 1, "cannot read"},
        {{"decode", kBlocks, "-o", dir + "/no/such/dir/out.png"}, 1, "cannot create"},
        {{"info", kBlocks, dir + "/missing.jpg"}, 1, "cannot read"},
        {{"info", dir + "/notjpeg.jpg", dir + "/missing.jpg"}, 1, "JPEG_ERR_NOT_JPEG"},
        {{"time", dir + "/missing.jpg"}, 1, "cannot read"},
        // refused by the library: 3, with the code and the library's reason
        {{"decode", dir + "/notjpeg.jpg", "-o", out}, 3, "JPEG_ERR_NOT_JPEG: no start-of-image marker"},
        {{"decode", dir + "/sof3.jpg", "-o", out}, 3, "JPEG_ERR_UNSUPPORTED: lossless frame"},
        {{"decode", dir + "/truncated.jpg", "-o", out}, 3, "JPEG_ERR_DECODE_FAILED"},
        {{"decode", kBlocks, "-o", out, "--thumb"}, 3, "JPEG_ERR_BAD_PARAMETER: thumbnail not found"},
        {{"info", kBlocks, dir + "/sof3.jpg"}, 3, "refused: JPEG_ERR_UNSUPPORTED: lossless frame"},
        {{"time", dir + "/truncated.jpg"}, 3, "JPEG_ERR_DECODE_FAILED"},
        // a refused file's info still shows the frame the parse read
        {{"info", kData + "/blocks_arith.jpg"}, 0, "frame: sequential, arithmetic"},
        {{"decode", kData + "/blocks_arith.jpg", "-o", out}, 0, ""},
        // the layout by name
        {{"info", kData + "/blocks411.jpg"}, 0, "sampling 4:1:1 (luma 4\u00d71, chroma 1\u00d71), 24 bits per pixel"},
        // help: 0
        {{"--help"}, 0, "usage: veldrix COMMAND"},
        {{"info", "--help"}, 0, "usage: veldrix info"},
        {{"decode", "--help"}, 0, "usage: veldrix decode"},
        {{"time", "-h"}, 0, "usage: veldrix time"},
        // time decodes as decode does: a progressive file in full, --dc-preview its preview
        {{"time", kProg, "--min-ms", "0"}, 0, "progressive: in full, in a workspace"},
        {{"time", kProg, "--min-ms", "0", "--dc-preview"}, 0, "progressive: the DC preview"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args) shown += " " + a;
        RunResult r = runTool(c.args);
        EXPECT_EQ(r.status, c.status) << "veldrix" << shown << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos)
            << "veldrix" << shown << ": no '" << c.message << "' in\n"
            << r.output;
    }
}

// The command-line conventions users bring from other image tools: '-' for
// standard input and output, one line per error, --opt=value, --version.
TEST_F(ToolTest, CommandLineConventions) {
    const std::string out = dir + "/cli.png";
    const struct {
        std::vector<std::string> args;
        std::string stdinPath;
        int status;
        std::string message;
        int lines;  // lines of output, 0: any number
    } cases[] = {
        // unreadable input: one line, exit 1
        {{"decode", dir, "-o", out}, "", 1, "cannot read " + dir + ": it is a directory", 1},
        {{"info", dir}, "", 1, "it is a directory", 1},
        {{"time", dir}, "", 1, "it is a directory", 1},
        {{"decode", dir + "/missing.jpg", "-o", out}, "", 1, "No such file or directory", 1},
        {{"info", dir + "/missing.jpg"}, "", 1, "cannot read", 1},
        // '-' is standard input
        {{"info", "-"}, kBlocks, 0, "image: 100 x 60", 0},
        {{"decode", "-", "-o", out}, kBlocks, 0, "", 0},
        {{"decode", "-", "-o", out}, dir + "/notjpeg.jpg", 3, "standard input refused: JPEG_ERR_NOT_JPEG", 1},
        // argument errors: the problem and where the help is, nothing more
        {{"decode", kBlocks, "-o", out, "--bogus"}, "", 2, "unknown option --bogus\ntry `veldrix decode --help`", 2},
        {{"info", "--bogus"}, "", 2, "try `veldrix info --help`", 2},
        {{"time", kBlocks, "--min-ms"}, "", 2, "try `veldrix time --help`", 2},
        {{"frobnicate"}, "", 2, "unknown command frobnicate\ntry `veldrix --help`", 2},
        {{"decode", kBlocks, "-o", out, "--thumb=yes"}, "", 2, "--thumb takes no value", 2},
        {{"decode", kBlocks, "-o", out, "--scale=3"}, "", 2, "--scale takes 1, 2, 4 or 8", 2},
        // the output is always PNG: another extension is refused
        {{"decode", kBlocks, "-o", dir + "/x.jpg"}, "", 2, "the output is always PNG", 2},
        {{"decode", kBlocks, "-o", dir + "/x.JPEG"}, "", 2, "the output is always PNG", 2},
        {{"decode", kBlocks, "-o", dir + "/x.PNG"}, "", 0, "", 0},
        {{"decode", kBlocks, "-o", dir + "/no_extension"}, "", 0, "", 0},
        // --opt=value as well as --opt value
        {{"decode", kBlocks, "--output=" + out, "--scale=2", "--pixel=gray8", "--max-mcus=1"}, "", 0, "", 0},
        {{"time", kBlocks, "--min-ms=0"}, "", 0, "rgb565le", 0},
        {{"--version"}, "", 0, "veldrix 1.", 1},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args) shown += " " + a;
        if (!c.stdinPath.empty()) shown += " < " + c.stdinPath;
        RunResult r = runTool(c.args, c.stdinPath);
        EXPECT_EQ(r.status, c.status) << "veldrix" << shown << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos)
            << "veldrix" << shown << ": no '" << c.message << "' in\n"
            << r.output;
        if (c.lines) {
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), c.lines) << "veldrix" << shown << "\n"
                                                                                   << r.output;
        }
    }
}

// '-o -' writes the same PNG to standard output that a file would get.
TEST_F(ToolTest, PngToStandardOutput) {
    const std::string piped = dir + "/stdout.png";
    RunResult r = runTool({"decode", "-", "-o", "-", "--pixel", "rgb32"}, kBlocks, piped);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    PngImage fromPipe, fromFile = decode(kBlocks, "--pixel rgb32", "file");
    std::string error;
    ASSERT_TRUE(readPng(piped, &fromPipe, &error)) << error;
    EXPECT_EQ(fromPipe.width, 100);
    EXPECT_TRUE(fromPipe.pixels == fromFile.pixels);
}

// A refused file must not leave a PNG behind that looks like a result.
TEST_F(ToolTest, RefusedDecodeWritesNoPng) {
    std::string out = dir + "/refused.png";
    std::remove(out.c_str());
    EXPECT_EQ(runTool({"decode", dir + "/sof3.jpg", "-o", out}).status, 3);
    EXPECT_FALSE(std::ifstream(out).good());
}

// A decode that fails part way still shows what the display received before
// the failure, and says so.
TEST_F(ToolTest, FailedDecodeWritesTheStripsDeliveredBefore) {
    std::string out = dir + "/cut.png";
    std::remove(out.c_str());
    RunResult r = runTool({"decode", dir + "/cut.jpg", "-o", out, "--pixel", "rgb32"});
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("JPEG_ERR_DECODE_FAILED"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("strips delivered before the failure"), std::string::npos) << r.output;
    PngImage part;
    std::string error;
    ASSERT_TRUE(readPng(out, &part, &error)) << error;
    EXPECT_EQ(part.width, 640);
    EXPECT_GE(part.height, 16);
    EXPECT_LE(part.height, 480);
    // The top rows come from intact data and match a full decode.
    PngImage full = decode(kPhoto, "--pixel rgb32", "full_for_cut");
    EXPECT_TRUE(std::equal(part.pixels.begin(), part.pixels.begin() + 640 * 16 * 3, full.pixels.begin()));
}

// A stream of frames: the fixture three times with bytes between the
// frames (as in an AVI), the middle one cut in its data. Every frame that
// decodes is written as its own PNG, the same picture as the decode of the
// file alone, with every decode option; standard input works too.
TEST_F(ToolTest, FramesOfAStream) {
    std::vector<uint8_t> one = readBytes(kBlocks), stream;
    const std::string junk = "00dc\x10\x27\x00\x00";
    stream.insert(stream.end(), one.begin(), one.end());
    stream.insert(stream.end(), junk.begin(), junk.end());
    stream.insert(stream.end(), one.begin(), one.begin() + long(one.size() * 2 / 3));
    stream.insert(stream.end(), one.begin(), one.end());
    const std::string clip = dir + "/clip.mjpeg";
    writeBytes(clip, stream);
    for (const char *opts : {"", "--scale 2 --pixel rgb565be", "--crop 16,16,48,32 --pixel gray8"}) {
        SCOPED_TRACE(opts);
        const PngImage alone = decode(kBlocks, opts, "frame_alone");
        std::vector<std::string> args = {"frames", clip, "-o", dir + "/f%02d.png"};
        for (auto &a : split(opts)) args.push_back(a);
        for (int k : {0, 2}) std::remove((dir + "/f0" + std::to_string(k) + ".png").c_str());
        RunResult r = runTool(args);
        EXPECT_EQ(r.status, 3) << r.output;  // the cut frame fails
        EXPECT_NE(r.output.find("3 frames, 2 decoded, 1 refused or failed"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("frame 1 at byte"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("slowest frame"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("mean"), std::string::npos) << r.output;
        for (int k : {0, 2}) {
            PngImage img;
            std::string error;
            ASSERT_TRUE(readPng(dir + "/f0" + std::to_string(k) + ".png", &img, &error)) << error;
            EXPECT_EQ(img.width, alone.width);
            EXPECT_EQ(img.height, alone.height);
            EXPECT_TRUE(img.pixels == alone.pixels) << "frame " << k;
        }
    }
    RunResult r = runTool({"frames", "-"}, clip);
    EXPECT_NE(r.output.find("standard input: 3 frames, 2 decoded"), std::string::npos) << r.output;
    r = runTool({"info", clip});
    EXPECT_NE(r.output.find("frames: 3, the first at byte 0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("frames of 100 x 60, 4:2:0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Huffman tables: in every frame"), std::string::npos) << r.output;
    r = runTool({"frames", clip, "-o", dir + "/f.png"});
    EXPECT_EQ(r.status, 2) << r.output;
}

TEST_F(ToolTest, TimePrintsOneRowPerPixelType) {
    RunResult r = runTool({"time", kBlocks, "--min-ms", "0"});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char *row : {"rgb565le", "rgb565be", "rgb32", "gray8", "gray4", "gray2", "gray1"})
        EXPECT_NE(r.output.find(std::string("\n") + row + " "), std::string::npos) << row;
    EXPECT_EQ(r.output.find("failed"), std::string::npos) << r.output;
}

}  // namespace
