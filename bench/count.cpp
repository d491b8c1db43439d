// One decode for instruction counting under callgrind (scripts/callgrind.sh).
//
//   veldrix_count LIB OUTPUT IMAGE.jpg SCALE
//     LIB     veldrix | libjpeg-turbo
//     OUTPUT  veldrix: rgb565 rgb565_fb rgb32 gray8; libjpeg-turbo: rgb565 rgbx gray
//     SCALE   1 2 4 8
//
// The case runs once to warm up (symbol binding, first-touch page faults),
// then once inside veldrix_count_measured(), which is all that
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=veldrix_count_measured
// counts. Exit status 0 when both decodes succeed.
#include <stdlib.h>

#include "decoders.h"

using namespace vbench;

namespace {

struct Case {
    const Image *img;
    bool ours;
    int output;
    int scale;
    std::vector<uint8_t> framebuffer;
#ifdef VELDRIX_BENCH_HAVE_LIBJPEG
    RowBuffer rows;
#endif
};

bool Run(Case &c)
{
    if (c.ours)
        return DecodeOurs(*c.img, (OurOutput)c.output, c.scale, c.framebuffer.data());
#ifdef VELDRIX_BENCH_HAVE_LIBJPEG
    return LjDecode(*c.img, (LjOutput)c.output, c.scale, &c.rows, nullptr);
#else
    return false;
#endif
}

int Find(const char *name, const char *const *names, int n)
{
    for (int i = 0; i < n; i++)
        if (strcmp(name, names[i]) == 0)
            return i;
    return -1;
}

}  // namespace

extern "C" __attribute__((noinline)) int veldrix_count_measured(Case *c)
{
    return Run(*c) ? 1 : 0;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s veldrix|libjpeg-turbo OUTPUT IMAGE.jpg SCALE\n", argv[0]);
        return 2;
    }
    Image img;
    if (!LoadImage(argv[3], &img))
        return 2;
    Case c;
    c.img = &img;
    c.ours = strcmp(argv[1], "veldrix") == 0;
    c.scale = atoi(argv[4]);
    if (c.scale != 1 && c.scale != 2 && c.scale != 4 && c.scale != 8) {
        fprintf(stderr, "bad scale %s\n", argv[4]);
        return 2;
    }
    if (c.ours) {
        c.output = Find(argv[2], kOurOutputName, kOurOutputs);
        if (c.output == kRGB565Framebuffer)
            c.framebuffer.assign(FramebufferBytes(img), 0);
    } else if (strcmp(argv[1], "libjpeg-turbo") == 0) {
#ifdef VELDRIX_BENCH_HAVE_LIBJPEG
        c.output = Find(argv[2], kLjOutputName, kLjOutputs);
#else
        fprintf(stderr, "built without libjpeg-turbo\n");
        return 2;
#endif
    } else {
        fprintf(stderr, "unknown decoder %s\n", argv[1]);
        return 2;
    }
    if (c.output < 0) {
        fprintf(stderr, "unknown output %s for %s\n", argv[2], argv[1]);
        return 2;
    }
    if (!Run(c) || !veldrix_count_measured(&c)) {
        fprintf(stderr, "decode failed\n");
        return 1;
    }
    return 0;
}
