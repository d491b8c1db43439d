// The reasons table of docs/usage.md, made from JPEG_REASON_TABLE in the
// library's header: `reasons_table --check FILE` fails when the guide's table
// differs from the header's, `--update FILE` rewrites it in place. The
// table sits between the two marker lines below.
#include "VELDRIX.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const char kBegin[] = "<!-- reasons table: made by tests/docs/reasons_table.cpp --update, begin -->";
const char kEnd[] = "<!-- reasons table: end -->";

const char *codeName(int code) {
    switch (code) {
    case JPEG_ERR_NONE: return "JPEG_ERR_NONE";
    case JPEG_ERR_BAD_PARAMETER: return "JPEG_ERR_BAD_PARAMETER";
    case JPEG_ERR_DECODE_FAILED: return "JPEG_ERR_DECODE_FAILED";
    case JPEG_ERR_UNSUPPORTED: return "JPEG_ERR_UNSUPPORTED";
    case JPEG_ERR_NOT_JPEG: return "JPEG_ERR_NOT_JPEG";
    default: return "?";
    }
}

std::string table() {
    std::ostringstream o;
    o << kBegin << "\n| reason | value | error code | text |\n|---|---|---|---|\n";
    int value = 0;
#define ROW(name, code, text)                                                                          \
    o << "| `JPEG_REASON_" #name "` | " << value++ << " | `" << codeName(code) << "` (" << (code) \
      << ") | " << text << " |\n";
    JPEG_REASON_TABLE(ROW)
#undef ROW
    o << kEnd << "\n";
    return o.str();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 || (std::string(argv[1]) != "--check" && std::string(argv[1]) != "--update")) {
        std::cerr << "usage: reasons_table --check|--update docs/usage.md\n";
        return 2;
    }
    // the table's own consistency: values in order, each with its code and text
    for (int r = 0; r < JPEG_REASON_COUNT; r++) {
        const int code = JPEG_getReasonError(r);
        if (code < JPEG_ERR_NONE || code > JPEG_ERR_NOT_JPEG || (code == JPEG_ERR_NONE) != (r == JPEG_REASON_NONE) ||
            !*JPEG_getReasonText(r) || (r && code < JPEG_getReasonError(r - 1))) {
            std::cerr << "reason " << r << ": code " << code << " out of its group\n";
            return 1;
        }
    }
    std::ifstream in(argv[2]);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string doc = buf.str();
    const size_t b = doc.find(kBegin), e = doc.find(kEnd);
    if (!in || b == std::string::npos || e == std::string::npos || e < b) {
        std::cerr << argv[2] << ": no reasons table markers\n";
        return 1;
    }
    const std::string now = doc.substr(b, e + sizeof kEnd - b), want = table();
    if (std::string(argv[1]) == "--check") {
        if (now == want) return 0;
        std::cerr << argv[2] << ": the reasons table differs from JPEG_REASON_TABLE; run reasons_table --update\n";
        return 1;
    }
    std::ofstream(argv[2]) << doc.substr(0, b) << want << doc.substr(e + sizeof kEnd);
    return 0;
}
