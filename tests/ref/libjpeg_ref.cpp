// The reference decode through the system's libjpeg.
#include "ref_common.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace ref {

namespace {

// pub has to stay the first member: libjpeg passes back only cinfo->err, the address of pub, and
// OnError casts that to the whole struct.
struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
    // The text is saved before the jump because libjpeg expects error_exit not to return.
    ErrorMgr *e = reinterpret_cast<ErrorMgr *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
}

// As a result, a corrupt-data warning neither prints nor fails the decode; only error_exit does.
void OnMessage(j_common_ptr, int) {}  // keep warnings quiet

// C, M, Y, K samples as light: files with an Adobe segment store the inks
// inverted (255 is no ink), the others as amounts. Each channel is the
// product of the two lights over 255, rounded; grey takes the usual weights.
void InksToLight(const uint8_t *cmyk, int n, bool inverted, bool grey, uint8_t *out) {
    for (int i = 0; i < n; i++, cmyk += 4) {
        const int k = inverted ? cmyk[3] : 255 - cmyk[3];
        int rgb[3];
        for (int j = 0; j < 3; j++) {
            const int x = inverted ? cmyk[j] : 255 - cmyk[j];
            rgb[j] = (x * k + 127) / 255;
        }
        if (grey) {
            out[i] = static_cast<uint8_t>((19595 * rgb[0] + 38470 * rgb[1] + 7471 * rgb[2] + 32768) >> 16);
        } else {
            for (int j = 0; j < 3; j++) out[3 * i + j] = static_cast<uint8_t>(rgb[j]);
        }
    }
}

// Everything between setjmp and longjmp is plain C data, so the jump skips no
// destructor. Rows go into a buffer the caller sized from the header.
bool DecodeInto(jpeg_decompress_struct *cinfo, ErrorMgr *err, const std::vector<uint8_t> &jpeg,
                int denom, bool grey, Rgb *out, std::vector<uint8_t> *cmyk, bool accurate = false) {
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(cinfo, TRUE);
    cinfo->dct_method = accurate ? JDCT_ISLOW : JDCT_IFAST;
    cinfo->do_fancy_upsampling = accurate ? TRUE : FALSE;
    cinfo->scale_num = 1;
    cinfo->scale_denom = static_cast<unsigned>(denom);
    // Four components come out as C, M, Y, K (Y, Cb, Cr, K turned into
    // them), which InksToLight turns into the picture.
    const bool inks = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = inks ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(cinfo);
    out->width = static_cast<int>(cinfo->output_width);
    out->height = static_cast<int>(cinfo->output_height);
    const int channels = grey ? 1 : 3;
    out->px.assign(static_cast<size_t>(out->width) * out->height * channels, 0);
    cmyk->assign(inks ? static_cast<size_t>(out->width) * 4 : 0, 0);  // made by the caller: no destructor to skip
    while (cinfo->output_scanline < cinfo->output_height) {
        uint8_t *dst = out->px.data() + static_cast<size_t>(cinfo->output_scanline) * out->width * channels;
        JSAMPROW row = inks ? cmyk->data() : dst;
        jpeg_read_scanlines(cinfo, &row, 1);
        if (inks) InksToLight(cmyk->data(), out->width, cinfo->saw_Adobe_marker, grey, dst);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

bool CoefficientsInto(jpeg_decompress_struct *cinfo, ErrorMgr *err, const std::vector<uint8_t> &jpeg,
                      Coefficients *out) {
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(cinfo, TRUE);
    // Reads every scan without running the IDCT. The arrays belong to cinfo, so they are copied
    // out before jpeg_finish_decompress releases them.
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(cinfo);
    const jpeg_component_info *comp = &cinfo->comp_info[0];
    out->blocksWide = static_cast<int>(comp->width_in_blocks);
    out->blocksHigh = static_cast<int>(comp->height_in_blocks);
    for (int k = 0; k < 64; ++k) out->quant[k] = comp->quant_table->quantval[k];
    out->coef.assign(static_cast<size_t>(out->blocksWide) * out->blocksHigh * 64, 0);
    for (int by = 0; by < out->blocksHigh; ++by) {
        JBLOCKARRAY row = (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), arrays[0],
                                                            static_cast<JDIMENSION>(by), 1, FALSE);
        // With 5 blocks a row, coefficient 3 of block (2, 1) lands at (1 * 5 + 2) * 64 + 3 = 451.
        for (int bx = 0; bx < out->blocksWide; ++bx)
            for (int k = 0; k < 64; ++k)
                out->coef[(static_cast<size_t>(by) * out->blocksWide + bx) * 64 + k] = row[0][bx][k];
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// Runs body with a decompressor whose errors end in a message, not an exit.
template <class Body>
bool WithDecompressor(std::string *err, Body body) {
    jpeg_decompress_struct cinfo;
    ErrorMgr mgr;
    cinfo.err = jpeg_std_error(&mgr.pub);
    // Installed after jpeg_std_error, which fills in every handler, including an error_exit that
    // ends the process.
    mgr.pub.error_exit = OnError;
    mgr.pub.emit_message = OnMessage;
    mgr.message[0] = 0;
    bool ok = body(&cinfo, &mgr);
    // Reached after success and after a jump alike, so neither path leaks libjpeg's memory.
    jpeg_destroy_decompress(&cinfo);
    if (!ok && err) *err = mgr.message;
    return ok;
}

}  // namespace

bool ReferenceCoefficients(const std::vector<uint8_t> &jpeg, Coefficients *out, std::string *err) {
    return WithDecompressor(err, [&](jpeg_decompress_struct *cinfo, ErrorMgr *mgr) {
        return CoefficientsInto(cinfo, mgr, jpeg, out);
    });
}

bool ReferenceDecode(const std::vector<uint8_t> &jpeg, int denom, Rgb *out, std::string *err, bool grey) {
    std::vector<uint8_t> cmyk;
    return WithDecompressor(err, [&](jpeg_decompress_struct *cinfo, ErrorMgr *mgr) {
        return DecodeInto(cinfo, mgr, jpeg, denom, grey, out, &cmyk);
    });
}

bool AccurateDecode(const std::vector<uint8_t> &jpeg, int denom, Rgb *out, std::string *err) {
    std::vector<uint8_t> cmyk;
    return WithDecompressor(err, [&](jpeg_decompress_struct *cinfo, ErrorMgr *mgr) {
        return DecodeInto(cinfo, mgr, jpeg, denom, false, out, &cmyk, true);
    });
}

Rgb BoxAverage(const Rgb &full, int denom) {
    Rgb out;
    out.width = (full.width + denom - 1) / denom;
    out.height = (full.height + denom - 1) / denom;
    out.px.assign(static_cast<size_t>(out.width) * out.height * 3, 0);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const int y1 = std::min(full.height, (y + 1) * denom), x1 = std::min(full.width, (x + 1) * denom);
            const int n = (y1 - y * denom) * (x1 - x * denom);
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int yy = y * denom; yy < y1; ++yy)
                    for (int xx = x * denom; xx < x1; ++xx) sum += full.px[(static_cast<size_t>(yy) * full.width + xx) * 3 + c];
                out.px[(static_cast<size_t>(y) * out.width + x) * 3 + c] = static_cast<uint8_t>((sum + n / 2) / n);
            }
        }
    return out;
}

}  // namespace ref
