// Writes the hostile inputs of hostile_inputs.h (and cut or flagged copies of
// inputs.h files), behind the 8 settings bytes of fuzz_decode, to
// DIR/decode/, and the raw streams fuzz_header wants to DIR/header/.
// Run by tests/robust/make_hostile.sh; the tests build the same bytes.
#include "hostile_inputs.h"
#include "inputs.h"

#include "../../fuzz/fuzz_common.h"

#include <cstdio>
#include <string>

namespace {

std::string g_dir;

void write(const char *sub, const char *name, const jb::Bytes &settings, const jb::Bytes &data) {
    std::string path = g_dir + "/" + sub + "/" + name + ".bin";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    fwrite(settings.data(), 1, settings.size(), f);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}
// fuzz_decode settings: source, type and flags, crop/scale/limit, crop x, y, w, h, stop and offset.
jb::Bytes cfg(uint8_t c0 = 0, uint8_t c1 = 0, uint8_t c2 = 0, uint8_t c3 = 0, uint8_t c5 = 0, uint8_t c6 = 0,
              uint8_t c7 = 0) {
    return {c0, c1, c2, c3, 0, c5, c6, c7};
}
jb::Bytes input(const uint8_t *p, size_t n) { return jb::Bytes(p, p + n); }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    g_dir = argv[1];
    using namespace robust_inputs;
    const jb::Bytes s420 = input(s420_160_rst1row, sizeof s420_160_rst1row);
    const jb::Bytes s444 = input(s444_100x75_rst7, sizeof s444_100x75_rst7);
    const uint8_t kAgain = 0x3F, kHandle = 3, kScale8 = 0x08, kCrop = 0x01;  // kAgain: in [7]

    // A first scan that codes nothing in a 65535 x 65535 frame; the frame
    // with a short baseline and DC-first scan.
    write("decode", "first_scan_ss1_se0", cfg(0, 0, kScale8), hostile::progressiveFirstScan(1, 0, 0));
    write("decode", "first_scan_dc_refinement", cfg(), hostile::progressiveFirstScan(0, 0, 0x10));
    write("decode", "huge_frame_short_scan", cfg(), hostile::hugeFrameShortScan(false));
    write("decode", "huge_frame_short_scan_crop", cfg(0, 0, kCrop, 200, 4, 4), hostile::hugeFrameShortScan(false));
    write("decode", "huge_frame_short_dc_scan", cfg(0, 0x40, kScale8), hostile::hugeFrameShortScan(true));
    // Scan data cut in the middle, from memory and through short reads.
    write("decode", "truncated_scan", cfg(), hostile::prefix(s420, s420.size() / 2));
    write("decode", "truncated_scan_short_reads", cfg(kHandle | (2 << 3), 3), hostile::prefix(s444, s444.size() - 40));
    // A second decode (cropped at 1/2; from a file), two closes and a decode after them.
    write("decode", "second_decode", cfg(0, 0, kCrop | 0x02, 20, 12, 8, kAgain), s420);
    write("decode", "second_decode_file", cfg(5, 2, 0, 0, 0, 0, kAgain), s444);
    // Sources that misbehave: seeks that do not land, reads that fail.
    const jb::Bytes comments = hostile::withComments(3, 5000);
    write("decode", "seek_to_start", cfg(kHandle, 0, 0, fuzz::SEEK_TO_START, 0, 0, kAgain), comments);
    write("decode", "seek_stays", cfg(4, 0, 0, fuzz::SEEK_STAYS, 0, 0, kAgain), comments);
    write("decode", "seek_short_second_decode", cfg(kHandle, 0, 0, fuzz::SEEK_SHORT, 0, 0, kAgain), s444);
    write("decode", "read_fails_mid_scan", cfg(kHandle, 0, 0, fuzz::READ_FAILS, 0, 0, kAgain), s420);
    write("decode", "read_stops_mid_scan", cfg(kHandle, 3, 0, fuzz::READ_STOPS, 0, 0, kAgain), s420);
    write("header", "three_comment_segments", {}, comments);
    // Caller values at the ends of the int range: crop INT_MAX x INT_MAX, and
    // an output position INT_MAX - 64.
    write("decode", "crop_int_max", cfg(0, 0, kCrop, 16, 255, 255), s444);
    write("decode", "position_int_max", cfg(0, 0, 0, 0, 0, 0, 0xC0), s444);
    // Double buffering under a strip limit of 1, and into a dither buffer.
    write("decode", "double_buffer_strip_limit", cfg(0, 0x10, 2 << 5), s420);
    write("decode", "double_buffer_dither", cfg(0, 0x10 | 0x80 | JPEG_PIXEL_GRAY4_DITHER), s420);
    // Frame height 0 (a DNL height), width 0.
    write("decode", "frame_height_zero", cfg(), hostile::zeroFrameSize(false));
    write("decode", "frame_width_zero", cfg(), hostile::zeroFrameSize(true));
    return 0;
}
