// Decode-speed benchmarks: VELDRIX against libjpeg-turbo (through its libjpeg
// API, fast settings) and stb_image, all decoding from memory.
//
// Every case covers what a caller pays for one picture: open + header parse +
// decode + close, against the peers' create / read_header / decompress /
// destroy and stbi_load_from_memory / free.
//
// Names: LIB/OUTPUT/IMAGE/SCALE, e.g. veldrix/rgb565/tulips/2 (half size).
// scripts/bench.sh turns the medians into ratio tables (bench/ratios.py).
//
// Flags besides Google Benchmark's:
//   --images=DIR  benchmark tulips.jpg, photo640_444.jpg, photo640_422.jpg,
//                 photo640_440.jpg, photo640_gray.jpg and photo1920.jpg from DIR (bench/make_images.sh writes them);
//                 without it only the embedded test image is used.
//   --check-only  compare our output of every case with a careful reference
//                 decode, print the PSNRs and exit (status 1 when a case is
//                 below its floor in bench/psnr_floors.txt or has none).
//   --write-floors=FILE  write each case's floor (0.3 dB under its PSNR) and exit.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>

#include "decoders.h"

#ifdef VELDRIX_BENCH_HAVE_STB
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb_image.h>
#endif

#ifndef VELDRIX_BENCH_LIBNAME
#define VELDRIX_BENCH_LIBNAME "veldrix"
#endif

using namespace vbench;

namespace {

void BM_Ours(benchmark::State &state, const Image *img, OurOutput out, int scale)
{
    std::vector<uint8_t> framebuffer;
    if (out == kRGB565Framebuffer)
        framebuffer.assign(FramebufferBytes(*img), 0);
    for (auto _ : state) {
        if (!DecodeOurs(*img, out, scale, framebuffer.data())) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    benchmark::DoNotOptimize(framebuffer.data());
    state.SetItemsProcessed(state.iterations() * (int64_t)img->width * img->height);
}

// What a turn costs: RGB565 turned by `orientation` (JPEG_ORIENT_*), in
// strips or into a framebuffer; orientation 0 is the plain decode.
void BM_OursTurned(benchmark::State &state, const Image *img, int orientation, bool toFramebuffer, int scale)
{
    std::vector<uint8_t> framebuffer(toFramebuffer ? FramebufferBytes(*img) : 0);
    for (auto _ : state) {
        VELDRIX &jpeg = Decoder();
        if (!jpeg.openRAM(const_cast<uint8_t *>(img->bytes.data()), (int)img->bytes.size(), DiscardStrip)) {
            state.SkipWithError("open failed");
            break;
        }
        if (toFramebuffer) jpeg.setFramebuffer(framebuffer.data());
        JPEGDECODEPARAMS p;
        memset(&p, 0, sizeof p);
        p.iOptions = ScaleOption(scale);
        p.iOrientation = orientation;
        const int ok = jpeg.decodeEx(&p);
        jpeg.close();
        if (!ok) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    benchmark::DoNotOptimize(framebuffer.data());
    state.SetItemsProcessed(state.iterations() * (int64_t)img->width * img->height);
}

#ifdef VELDRIX_BENCH_HAVE_LIBJPEG
void BM_LibJpeg(benchmark::State &state, const Image *img, LjOutput out, int scale)
{
    RowBuffer rows;
    for (auto _ : state) {
        if (!LjDecode(*img, out, scale, &rows, nullptr)) {
            state.SkipWithError("libjpeg-turbo decode failed");
            break;
        }
    }
    benchmark::DoNotOptimize(rows.bytes.data());
    state.SetItemsProcessed(state.iterations() * (int64_t)img->width * img->height);
}
#endif

#ifdef VELDRIX_BENCH_HAVE_STB
void BM_Stb(benchmark::State &state, const Image *img)
{
    for (auto _ : state) {
        int w, h, n;
        stbi_uc *p = stbi_load_from_memory(img->bytes.data(), (int)img->bytes.size(), &w, &h,
                                           &n, 4);
        if (!p) {
            state.SkipWithError("stb_image decode failed");
            break;
        }
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)img->width * img->height);
}
#endif

// A fast decode is worthless if it is wrong (a decoder that stops early looks
// very fast), so every case of ours is compared with a careful reference
// decode first; a case below its floor is reported as an error instead of a
// time. Each case has its own floor, a little under what it measures, in
// bench/psnr_floors.txt ("image output scale floor"; --write-floors=FILE
// writes them from a run, 0.3 dB under each case's PSNR). A case without a
// floor fails.
const double kFloorMargin = 0.3;
std::map<std::string, double> g_floors;

std::string FloorKey(const Image &img, OurOutput out, int scale)
{
    return img.name + " " + kOurOutputName[out] + " " + std::to_string(scale);
}

bool LoadFloors(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        char image[96], out[32];
        int scale;
        double floor;
        if (line[0] != '#' && sscanf(line, "%95s %31s %d %lf", image, out, &scale, &floor) == 4)
            g_floors[std::string(image) + " " + out + " " + std::to_string(scale)] = floor;
    }
    fclose(f);
    return true;
}

#ifdef VELDRIX_BENCH_HAVE_LIBJPEG
// Each scale x scale group of `full` averaged, rounded; partial groups at
// the right and bottom edges average what they hold.
void BoxAverage(const Canvas &full, int scale, Canvas *out)
{
    const int bpp = full.bytesPerPixel;
    out->Reset((full.width + scale - 1) / scale, (full.height + scale - 1) / scale, bpp);
    for (int y = 0; y < out->height; y++)
        for (int x = 0; x < out->width; x++)
            for (int c = 0; c < bpp; c++) {
                int sum = 0, n = 0;
                for (int j = y * scale; j < full.height && j < (y + 1) * scale; j++)
                    for (int i = x * scale; i < full.width && i < (x + 1) * scale; i++, n++)
                        sum += full.pixels[((size_t)j * full.width + i) * bpp + c];
                out->pixels[((size_t)y * out->width + x) * bpp + c] = (uint8_t)((2 * sum + n) / (2 * n));
            }
}
#endif

struct CheckResult {
    bool ran = false;  // false: no reference decoder in this build
    bool ok = true;
    double psnr = 0;
};

CheckResult CheckOurs(const Image &img, OurOutput out, int scale)
{
    CheckResult r;
    Canvas ours;
    if (!OursToCanvas(img, out, scale, &ours)) {
        r.ran = true;
        r.ok = false;
        r.psnr = -1;
        return r;
    }
#ifdef VELDRIX_BENCH_HAVE_LIBJPEG
    Canvas ref;
    RowBuffer rows;
    if (out == kRGB565Smooth && scale >= 4) {
        // JPEG_OPT_SMOOTH at 1/4 and 1/8 gives each pixel the mean of the
        // full-size samples under it, so it is held to that: the careful
        // full-size decode averaged over each group. libjpeg's own scaled
        // decode upsamples the chroma of 4:2:2 and 4:4:0 there, which puts
        // it 3..6 dB under that mean.
        Canvas full;
        if (!LjDecode(img, kLjReferenceRGB, 1, &rows, &full))
            return r;
        BoxAverage(full, scale, &ref);
    } else if (!LjDecode(img, out == kGray8 ? kLjReferenceGray : kLjReferenceRGB, scale, &rows, &ref)) {
        return r;
    }
    r.ran = true;
    r.psnr = Psnr(ours, ref);
    auto f = g_floors.find(FloorKey(img, out, scale));
    r.ok = f != g_floors.end() && r.psnr >= f->second;
#endif
    return r;
}

int ScaleIndex(int scale) { return scale == 1 ? 0 : scale == 2 ? 1 : scale == 4 ? 2 : 3; }

}  // namespace

int main(int argc, char **argv)
{
    std::string imageDir;
    std::string writeFloors;
    bool checkOnly = false;
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--images=", 9) == 0)
            imageDir = argv[i] + 9;
        else if (strcmp(argv[i], "--check-only") == 0)
            checkOnly = true;
        else if (strncmp(argv[i], "--write-floors=", 15) == 0)
            writeFloors = argv[i] + 15, checkOnly = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;

    std::vector<std::string> files;
    if (imageDir.empty())
        files.push_back(VELDRIX_BENCH_DEFAULT_IMAGE);
    else
        for (const char *f : {"tulips.jpg", "photo640_444.jpg", "photo640_422.jpg", "photo640_440.jpg", "photo640_gray.jpg",
                                 "photo1920.jpg"})
            files.push_back(imageDir + "/" + f);
    std::vector<std::unique_ptr<Image>> images;
    for (const std::string &path : files) {
        std::unique_ptr<Image> img(new Image);
        if (!LoadImage(path, img.get()))
            return 2;
        images.push_back(std::move(img));
    }

    if (!LoadFloors(VELDRIX_BENCH_FLOORS) && writeFloors.empty()) {
        fprintf(stderr, "cannot read the PSNR floors %s\n", VELDRIX_BENCH_FLOORS);
        return 2;
    }
    // Output check, also recorded in the run's context.
    std::string floorLines;
    bool allOk = true;
    int passed = 0, failed = 0;
    std::vector<std::vector<CheckResult>> checks(images.size());
    for (size_t i = 0; i < images.size(); i++) {
        const Image &img = *images[i];
        std::string line;
        for (int o = 0; o < kOurOutputs; o++)
            for (int s : kScales) {
                CheckResult r = CheckOurs(img, (OurOutput)o, s);
                if (r.ran && r.psnr > 0) {
                    char f[160];
                    snprintf(f, sizeof f, "%s %.1f\n", FloorKey(img, (OurOutput)o, s).c_str(),
                             std::floor((r.psnr - kFloorMargin) * 10) / 10);
                    floorLines += f;
                }
                checks[i].push_back(r);
                allOk = allOk && r.ok;
                (r.ok ? passed : failed)++;
                if (!r.ran)
                    continue;
                char buf[64];
                snprintf(buf, sizeof(buf), "%s%s/%d %.1f%s", line.empty() ? "" : ", ",
                         kOurOutputName[o], s, r.psnr, r.ok ? "" : " FAIL");
                line += buf;
            }
        char head[128];
        snprintf(head, sizeof(head), "%dx%d sampling 0x%02x, %zu bytes; PSNR dB: ", img.width,
                 img.height, img.subsample, img.bytes.size());
        if (line.empty())
            line = "no reference decoder";
        benchmark::AddCustomContext("image " + img.name, head + line);
        if (checkOnly)
            printf("%s: %s%s\n", img.name.c_str(), head, line.c_str());
    }
    if (!writeFloors.empty()) {
        FILE *f = fopen(writeFloors.c_str(), "w");
        if (!f)
            return 2;
        fprintf(f, "# PSNR floors of the benchmark's output check (bench/bench.cpp), dB: image output scale floor.\n"
                   "# %.1f dB under each case's measured PSNR; written by veldrix_bench --write-floors=FILE\n"
                   "# (BUILD_DIR/bench/veldrix_bench --images=BUILD_DIR/images --write-floors=bench/psnr_floors.txt).\n",
                kFloorMargin);
        fputs(floorLines.c_str(), f);
        fclose(f);
        printf("%s written\n", writeFloors.c_str());
        return 0;
    }
    if (checkOnly) {
        printf("output check: %d passed, %d failed\n", passed, failed);
        return allOk ? 0 : 1;
    }

    benchmark::AddCustomContext("veldrix build", VELDRIX_BENCH_LIBNAME);
    for (size_t i = 0; i < images.size(); i++) {
        const Image *img = images[i].get();
        for (int s : kScales) {
            const std::string tail = "/" + img->name + "/" + std::to_string(s);
            for (int o = 0; o < kOurOutputs; o++) {
                std::string name = std::string(VELDRIX_BENCH_LIBNAME "/") + kOurOutputName[o] + tail;
                if (!checks[i][(size_t)o * 4 + ScaleIndex(s)].ok) {
                    // Still registered, so that the failure shows in the results.
                    benchmark::RegisterBenchmark(name.c_str(), [](benchmark::State &st) {
                        for (auto _ : st)
                            st.SkipWithError("output check failed");
                    });
                    continue;
                }
                benchmark::RegisterBenchmark(name.c_str(), BM_Ours, img, (OurOutput)o, s)
                    ->Unit(benchmark::kMicrosecond);
            }
            // turned output, beside the plain decode through the same call
            static const struct { const char *name; int orientation; bool fb; } kTurns[] = {
                {"rgb565_turn0", 0, false}, {"rgb565_rot90", JPEG_ORIENT_ROTATE_90, false},
                {"rgb565_rot180", JPEG_ORIENT_ROTATE_180, false}, {"rgb565_fb_rot90", JPEG_ORIENT_ROTATE_90, true},
            };
            for (const auto &t : kTurns)
                benchmark::RegisterBenchmark((std::string(VELDRIX_BENCH_LIBNAME "/") + t.name + tail).c_str(),
                                             BM_OursTurned, img, t.orientation, t.fb, s)
                    ->Unit(benchmark::kMicrosecond);
#ifdef VELDRIX_BENCH_HAVE_LIBJPEG
            for (int o = 0; o < kLjOutputs; o++)
                benchmark::RegisterBenchmark(("libjpeg-turbo/" + std::string(kLjOutputName[o]) + tail).c_str(),
                                             BM_LibJpeg, img, (LjOutput)o, s)
                    ->Unit(benchmark::kMicrosecond);
#endif
#ifdef VELDRIX_BENCH_HAVE_STB
            if (s == 1)
                benchmark::RegisterBenchmark(("stb_image/rgba" + tail).c_str(), BM_Stb, img)
                    ->Unit(benchmark::kMicrosecond);
#endif
        }
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;  // cases that failed the check were reported as errors
}
