// Progressive decoding through a lent workspace: the benchmark photograph's
// progressive version at every scale, in one pass and in bands, beside
// libjpeg-turbo decoding the same file at its fast settings, in one run.
//
// Names: LIB/prog/OUTPUT/SCALE[/WORKSPACE], WORKSPACE being "one-pass" or the
// number of MCU rows each band pass keeps.
//
// Flags besides Google Benchmark's:
//   --image=FILE  the progressive file (default: the photograph in the repository)

#include <benchmark/benchmark.h>

#include "decoders.h"

using namespace vbench;

namespace {

struct Workspace {
    std::vector<uint8_t> bytes;
    int32_t size = 0;
};

// Bytes for bands of `rows` MCU rows (0: one pass) at the scale.
int32_t WorkspaceFor(const Image &img, int scale, int rows)
{
    VELDRIX &jpeg = Decoder();
    jpeg.openRAM(const_cast<uint8_t *>(img.bytes.data()), (int)img.bytes.size(), DiscardStrip);
    int32_t least = 0;
    const int32_t one = jpeg.getWorkspaceSize(ScaleOption(scale), &least);
    jpeg.close();
    if (rows == 0)
        return one;
    // least holds one MCU row (and the scans' resume points): each further
    // row costs the coefficients kept for its blocks, six per 4:2:0 MCU
    const int mcuCols = (img.width + 15) / 16;
    const int kept = scale <= 2 ? 64 : scale == 4 ? 4 : 1;
    return least + (int32_t)((int64_t)mcuCols * 6 * kept * 2 * (rows - 1));
}

void BM_OursProgressive(benchmark::State &state, const Image *img, int pixelType, int scale, int rows)
{
    Workspace ws;
    ws.size = WorkspaceFor(*img, scale, rows);
    ws.bytes.assign((size_t)ws.size, 0);
    VELDRIX &jpeg = Decoder();
    for (auto _ : state) {
        jpeg.openRAM(const_cast<uint8_t *>(img->bytes.data()), (int)img->bytes.size(), DiscardStrip);
        jpeg.setPixelType(pixelType);
        JPEGDECODEPARAMS p;
        memset(&p, 0, sizeof p);
        p.iOptions = ScaleOption(scale);
        p.pWorkspace = ws.bytes.data();
        p.iWorkspaceSize = ws.size;
        const int ok = jpeg.decodeEx(&p);
        jpeg.close();
        if (!ok) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    state.counters["workspace_bytes"] = ws.size;
    state.SetItemsProcessed(state.iterations() * (int64_t)img->width * img->height);
}

#ifdef VELDRIX_BENCH_HAVE_LIBJPEG
void BM_LibJpegProgressive(benchmark::State &state, const Image *img, LjOutput out, int scale)
{
    RowBuffer rows;
    for (auto _ : state) {
        if (!LjDecode(*img, out, scale, &rows, nullptr)) {
            state.SkipWithError("libjpeg-turbo decode failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)img->width * img->height);
}
#endif

}  // namespace

int main(int argc, char **argv)
{
    std::string path = VELDRIX_BENCH_PROGRESSIVE_IMAGE;
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--image=", 8) == 0)
            path = argv[i] + 8;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    static Image img;
    if (!LoadImage(path, &img))
        return 1;

    for (int scale : kScales) {
        const std::string s = std::to_string(scale);
        benchmark::RegisterBenchmark(("veldrix/prog/rgb565/" + s + "/one-pass").c_str(), BM_OursProgressive,
                                     &img, (int)JPEG_PIXEL_RGB565_LE, scale, 0);
        for (int rows : {1, 4, 15, 29})
            benchmark::RegisterBenchmark(("veldrix/prog/rgb565/" + s + "/" + std::to_string(rows)).c_str(),
                                         BM_OursProgressive, &img, (int)JPEG_PIXEL_RGB565_LE, scale, rows);
        benchmark::RegisterBenchmark(("veldrix/prog/rgb32/" + s + "/one-pass").c_str(), BM_OursProgressive,
                                     &img, (int)JPEG_PIXEL_RGB32, scale, 0);
#ifdef VELDRIX_BENCH_HAVE_LIBJPEG
        benchmark::RegisterBenchmark(("libjpeg-turbo/prog/rgb565/" + s).c_str(), BM_LibJpegProgressive, &img,
                                     kLjRGB565, scale);
        benchmark::RegisterBenchmark(("libjpeg-turbo/prog/rgbx/" + s).c_str(), BM_LibJpegProgressive, &img,
                                     kLjRGBX, scale);
#endif
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
