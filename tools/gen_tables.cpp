// Generates the decoder's constant tables from their rules.
//
//   gen_tables                 print the table block
//   gen_tables --check FILE    exit 0 when FILE holds exactly that block
//
// The block sits in src/VELDRIX.cpp between the BEGIN/END GENERATED TABLES
// comment lines; the check keeps the committed tables equal to the rules.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

static const char *kBegin = "/* BEGIN GENERATED TABLES (tools/gen_tables.cpp) */";
static const char *kEnd = "/* END GENERATED TABLES */";

// guard: a preprocessor condition for a table that only some builds use
static void emit(std::ostringstream &out, const char *decl, const std::vector<unsigned> &v,
                 int perLine, int width, const char *guard = nullptr) {
    if (guard) out << "#if " << guard << "\n";
    out << "static const " << decl << "[" << v.size() << "] = {\n";
    for (size_t i = 0; i < v.size(); i++) {
        if (i % perLine == 0) out << "   ";
        char buf[32];
        snprintf(buf, sizeof buf, " %*u,", width, v[i]);
        out << buf;
        if (i % perLine == static_cast<size_t>(perLine - 1) || i + 1 == v.size()) out << "\n";
    }
    out << "};\n";
    if (guard) out << "#endif\n";
}

static std::string makeBlock() {
    // Zigzag order: walk the anti-diagonals of the 8x8 block, alternating direction.
    std::vector<unsigned> zz2(64), zz(64);
    int k = 0;
    for (int d = 0; d < 15; d++) {
        for (int i = 0; i <= d; i++) {
            int v = (d & 1) ? i : d - i;  // row
            int u = d - v;                // column
            if (v > 7 || u > 7) continue;
            zz2[k++] = static_cast<unsigned>(8 * v + u);
        }
    }
    for (int n = 0; n < 64; n++) zz[zz2[n]] = static_cast<unsigned>(n);
    // The block decoders' store: the natural position t in the low
    // byte, the block summary's bits for t (column t & 7, and t) above it.
    std::vector<unsigned> zzFlag(64);
    for (int n = 0; n < 64; n++) {
        const unsigned t = zz2[n];
        zzFlag[n] = t | ((1u << (t & 7)) | (t << 8)) << 8;
    }

    std::vector<unsigned> range(1024), r565(768), g565(768), b565(768), gray565(256), aan(64);
    for (int i = 0; i < 1024; i++) {
        int s = i < 512 ? i : i - 1024;
        int c = s + 128;
        range[i] = static_cast<unsigned>(c < 0 ? 0 : c > 255 ? 255 : c);
    }
    // the 565 tables run in order of the value, from -256 at index 0
    for (int i = 0; i < 768; i++) {
        int v = i - 256;
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        r565[i] = static_cast<unsigned>((v >> 3) << 11);
        g565[i] = static_cast<unsigned>((v >> 2) << 5);
        b565[i] = static_cast<unsigned>(v >> 3);
    }
    for (int g = 0; g < 256; g++)
        gray565[g] = static_cast<unsigned>(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3));
    const double pi = 3.14159265358979323846;
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double av = v ? std::sqrt(2.0) * std::cos(v * pi / 16) : 1.0;
            double au = u ? std::sqrt(2.0) * std::cos(u * pi / 16) : 1.0;
            aan[8 * v + u] = static_cast<unsigned>(std::lround(16384.0 * av * au));
        }

    std::ostringstream out;
    out << kBegin << "\n";
    emit(out, "uint8_t cZigZag2", zz2, 16, 2);
    emit(out, "uint8_t cZigZag", zz, 16, 2);
    emit(out, "uint32_t ulZigZagFlag", zzFlag, 8, 7);
    emit(out, "uint16_t usAANScale", aan, 8, 5);
    emit(out, "uint8_t ucRangeTable", range, 16, 3);
    emit(out, "uint16_t usRangeTableR", r565, 12, 5);
    emit(out, "uint16_t usRangeTableG", g565, 12, 5);
    emit(out, "uint16_t usRangeTableB", b565, 16, 2);
    emit(out, "uint16_t usGrayTo565", gray565, 12, 5);
    out << kEnd << "\n";
    return out.str();
}

int main(int argc, char **argv) {
    std::string block = makeBlock();
    if (argc == 3 && std::string(argv[1]) == "--check") {
        std::ifstream in(argv[2]);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        size_t b = text.find(kBegin);
        size_t e = text.find(kEnd);
        if (b == std::string::npos || e == std::string::npos) {
            fprintf(stderr, "%s: generated table block not found\n", argv[2]);
            return 1;
        }
        std::string committed = text.substr(b, e - b + strlen(kEnd) + 1);
        if (committed != block) {
            fprintf(stderr, "%s: tables differ from their rules; regenerate with gen_tables\n", argv[2]);
            return 1;
        }
        return 0;
    }
    fputs(block.c_str(), stdout);
    return 0;
}
