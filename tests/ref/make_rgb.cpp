// Writes a JPEG whose three components code R, G and B (no colour transform),
// or one with the colour markers a writer might get wrong, through libjpeg.
//
// Usage: make_rgb IN.ppm OUT.jpg [options]
//   --ids123       component ids 1, 2, 3 instead of 'R', 'G', 'B'
//   --no-adobe     no Adobe segment (the ids alone say RGB)
//   --jfif         a JFIF segment as well (which says Y, Cb, Cr)
//   --ycc          code Y, Cb, Cr, but keep the ids 'R', 'G', 'B' and the
//                  Adobe segment (its transform is then 1)
//   --progressive  the standard progressive script
//   --sample HxV   the first component sampled H x V, the others 1 x 1
//   --cmyk         four components C, M, Y, K (Adobe transform 0, the inks
//                  stored inverted as such files are; with --no-adobe as
//                  amounts); --sample then applies to C and K
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

bool readPpm(const char *path, int *w, int *h, std::vector<unsigned char> *px) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    int maxval = 0;
    bool ok = fscanf(f, "P6 %d %d %d", w, h, &maxval) == 3 && maxval == 255 && fgetc(f) != EOF;
    if (ok) {
        px->resize(static_cast<size_t>(*w) * *h * 3);
        ok = fread(px->data(), 1, px->size(), f) == px->size();
    }
    fclose(f);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: make_rgb IN.ppm OUT.jpg [--ids123] [--no-adobe] [--jfif] [--ycc] [--progressive] [--sample HxV] [--cmyk]\n");
        return 2;
    }
    bool ids123 = false, adobe = true, jfif = false, ycc = false, progressive = false, cmyk = false;
    int h0 = 1, v0 = 1;
    for (int i = 3; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--ids123") ids123 = true;
        else if (a == "--no-adobe") adobe = false;
        else if (a == "--jfif") jfif = true;
        else if (a == "--ycc") ycc = true;
        else if (a == "--progressive") progressive = true;
        else if (a == "--cmyk") cmyk = true;
        else if (a == "--sample" && i + 1 < argc && sscanf(argv[i + 1], "%dx%d", &h0, &v0) == 2) i++;
        else {
            fprintf(stderr, "make_rgb: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    int w, h;
    std::vector<unsigned char> px;
    if (!readPpm(argv[1], &w, &h, &px)) {
        fprintf(stderr, "make_rgb: cannot read %s\n", argv[1]);
        return 1;
    }
    if (cmyk) {  // black is the brightest channel's shortfall; inverted, so 255 is no ink
        std::vector<unsigned char> inks(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < static_cast<size_t>(w) * h; i++) {
            const unsigned char *p = &px[3 * i];
            const int k = p[0] > p[1] ? (p[0] > p[2] ? p[0] : p[2]) : (p[1] > p[2] ? p[1] : p[2]);
            for (int j = 0; j < 3; j++) inks[4 * i + j] = static_cast<unsigned char>(k ? (p[j] * 255 + k / 2) / k : 0);
            inks[4 * i + 3] = static_cast<unsigned char>(k);
            if (!adobe)
                for (int j = 0; j < 4; j++) inks[4 * i + j] = static_cast<unsigned char>(255 - inks[4 * i + j]);
        }
        px.swap(inks);
    }
    const int nc = cmyk ? 4 : 3;
    FILE *out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "make_rgb: cannot write %s\n", argv[2]);
        return 1;
    }
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = nc;
    c.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    // RGB: no transform, ids 'R', 'G', 'B', Adobe; CMYK: ids 'C', 'M', 'Y', 'K'
    jpeg_set_colorspace(&c, cmyk ? JCS_CMYK : ycc ? JCS_YCbCr : JCS_RGB);
    for (int i = 0; i < nc; i++) {
        const bool first = i == 0 || (cmyk && i == 3);
        c.comp_info[i].h_samp_factor = first ? h0 : 1;
        c.comp_info[i].v_samp_factor = first ? v0 : 1;
        if (!cmyk) c.comp_info[i].component_id = ids123 ? i + 1 : "RGB"[i];
    }
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
    c.write_JFIF_header = jfif ? TRUE : FALSE;
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = px.data() + static_cast<size_t>(c.next_scanline) * w * nc;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(out);
    return 0;
}
