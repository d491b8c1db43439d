// Decodes each JPEG file named on the command line at the four scales in
// pixel types 0..3, through a workspace, and prints one line per case:
// "file/sS/tT HASH" (the delivered strips, hashed as the golden cases are),
// "file/sS/tT left-out" for a refusal with JPEG_REASON_LEFT_OUT, or
// "file/sS/tT refused REASON". scripts/config_test.sh runs it built with each
// feature switch off and compares the lines with the default build's.
#include "VELDRIX.h"
#include "../support/strips.h"

#include <cstdio>
#include <cstring>
#include <vector>

static strips::Hash g_hash;
static int Draw(JPEGDRAW *d) {
    g_hash.strip(d);
    return 1;
}

int main(int argc, char **argv) {
    static VELDRIX dec;
    static std::vector<uint8_t> workspace(64u << 20);
    const int scales[] = {0, JPEG_OPT_SCALE_HALF, JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_EIGHTH};
    for (int i = 1; i < argc; i++) {
        FILE *f = std::fopen(argv[i], "rb");
        if (!f) {
            std::printf("%s unreadable\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> data;
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
        std::fclose(f);
        const char *name = std::strrchr(argv[i], '/') ? std::strrchr(argv[i], '/') + 1 : argv[i];
        for (int s = 0; s < 4; s++)
            for (int t = 0; t < 4; t++) {
                g_hash = strips::Hash();
                int ok = dec.openRAM(data.data(), int(data.size()), Draw);
                if (ok) {
                    dec.setPixelType(t);
                    JPEGDECODEPARAMS p;
                    std::memset(&p, 0, sizeof p);
                    p.iOptions = scales[s];
                    p.pWorkspace = workspace.data();
                    p.iWorkspaceSize = int32_t(workspace.size());
                    ok = dec.decodeEx(&p);
                }
                const int reason = dec.getLastReason();
                dec.close();
                std::printf("%s/s%d/t%d ", name, 1 << s, t);
                if (ok)
                    std::printf("%016llx\n", (unsigned long long)g_hash.h);
                else if (reason == JPEG_REASON_LEFT_OUT)
                    std::printf("left-out\n");
                else
                    std::printf("refused %d\n", reason);
            }
    }
    return 0;
}
