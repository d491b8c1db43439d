/*
 * Converts between PNG files and tightly packed 8-bit pixel buffers through libpng. The public
 * functions open the stream and own it, then hand the raw FILE pointer to a helper that runs the
 * libpng session and destroys its structs on each return path. Writing goes through a table of row
 * pointers into the caller's pixels, so no pixel is copied first. Reading fills the image only
 * once the header has been parsed.
 */
#include "veldrix_png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE *f) const {
        if (f) fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// libpng reports errors through longjmp; keep every C++ object with a
// destructor outside the setjmp frames below.
bool writeRows(FILE *f, const PngImage &img, std::vector<png_bytep> &rows, std::string *error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A failed png struct also leaves info null, so this one test covers both allocations.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *error = "out of memory";
        return false;
    }
    // setjmp returns 0 at first and nonzero when a later libpng call fails, so it must come before
    // png_init_io and everything after it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = "libpng failed while writing";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, img.width, img.height, 8, img.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool readRows(FILE *f, PngImage *img, std::string *error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *error = "out of memory";
        return false;
    }
    // Rows are collected in a plain buffer owned by *img, set up before any
    // call that can jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *error = "not a readable PNG";
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    int colorType = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    // These transforms bring samples to 8 bits: a 4-bit grey 15 becomes 255, and 16-bit samples
    // keep their high byte.
    if (depth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    // Must follow the transforms and precede png_get_channels: an RGBA file then reports 3
    // channels, not 4.
    png_read_update_info(png, info);
    int channels = png_get_channels(png, info);
    img->width = int(w);
    img->height = int(h);
    img->channels = channels;
    img->pixels.assign(size_t(w) * h * channels, 0);
    // Rows are packed: at width 4 with 3 channels, row 2 starts at byte 24.
    for (png_uint_32 y = 0; y < h; y++) png_read_row(png, &img->pixels[size_t(y) * w * channels], nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool writePng(const std::string &path, const PngImage &img, std::string *error) {
    if (img.width <= 0 || img.height <= 0 || (img.channels != 1 && img.channels != 3)) {
        *error = "nothing to write (empty image)";
        return false;
    }
    // The pixels must hold width * height * channels bytes and outlive the write, since rows only
    // points into them.
    std::vector<png_bytep> rows(img.height);
    for (int y = 0; y < img.height; y++)
        rows[y] = const_cast<png_bytep>(&img.pixels[size_t(y) * img.width * img.channels]);
    if (path == "-") {
        if (!writeRows(stdout, img, rows, error)) return false;
        // stdout stays open, so flushing is what brings out a failed write of buffered bytes.
        if (fflush(stdout) != 0) {
            *error = "cannot write to standard output";
            return false;
        }
        return true;
    }
    FilePtr f(fopen(path.c_str(), "wb"));
    if (!f) {
        *error = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    if (!writeRows(f.get(), img, rows, error)) return false;
    // release() gives up ownership first, so the deleter cannot close the file twice, and a
    // failure at close is still reported.
    if (fclose(f.release()) != 0) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool readPng(const std::string &path, PngImage *img, std::string *error) {
    FilePtr f(fopen(path.c_str(), "rb"));
    if (!f) {
        *error = "cannot open " + path;
        return false;
    }
    // A failure after the header leaves *img already resized and perhaps partly filled.
    return readRows(f.get(), img, error);
}
