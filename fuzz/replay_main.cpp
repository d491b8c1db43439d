// Plain replayer for the fuzz targets: feeds every file named on the command
// line (directories are walked, in sorted order) to LLVMFuzzerTestOneInput.
// Lets a g++ sanitizer build, or the tests, rerun a corpus or crash files
// without libFuzzer. A failing check aborts, so the exit status tells.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; i++) {
        fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            for (auto &e : fs::recursive_directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path());
        } else if (fs::is_regular_file(p)) {
            files.push_back(p);
        } else {
            fprintf(stderr, "replay: no such file or directory: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    for (auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        static uint8_t empty;
        LLVMFuzzerTestOneInput(buf.empty() ? &empty : buf.data(), buf.size());
    }
    printf("replayed %zu inputs\n", files.size());
    return 0;
}
