// Fuzz target: the open (marker, EXIF and Huffman table parse) alone.
//
// Input: a JPEG stream. It is opened from memory, again through the
// handle-form open whose read callback delivers short reads (the size follows
// from the input length), and a third time through a source whose seeks or
// reads misbehave; after each open the queries and the crop rectangle are
// checked.
#include "fuzz_common.h"

fuzz::Source *fuzz::g_openTarget = nullptr;

namespace {

using namespace fuzz;

int drawNever(JPEGDRAW *) {
    FUZZ_CHECK(!"no draw call during an open");
    return 0;
}

volatile uint32_t g_sink;

// What an open found; the same stream must give the same facts however the
// source delivers it (the EXIF reader seeks outside the window and back).
struct Facts {
    int ok, width, height, sub, orientation, hasThumb, thumbAt, thumbW, thumbH;
    bool operator==(const Facts &o) const { return memcmp(this, &o, sizeof *this) == 0; }
};

Facts checkOpened(JPEGIMAGE *rec, int ok, const uint8_t *data, int32_t size, uint32_t seed) {
    Facts f = {ok, rec->iWidth, rec->iHeight, rec->ucSubSample, JPEG_getOrientation(rec), JPEG_hasThumb(rec),
               rec->iThumbData, JPEG_getThumbWidth(rec), JPEG_getThumbHeight(rec)};
    // The orientation reads 0 unless it is one of the eight; a thumbnail is
    // a JPEG stream after a TIFF header (of this or an earlier EXIF segment),
    // with its frame's size; without one, nothing of it is reported.
    FUZZ_CHECK(f.orientation >= 0 && f.orientation <= 8);
    if (f.hasThumb) {
        FUZZ_CHECK(f.hasThumb == 1 && rec->iEXIF > 0 && f.thumbAt > 0 && f.thumbAt + 1 < size);
        FUZZ_CHECK(data[f.thumbAt] == 0xFF && data[f.thumbAt + 1] == 0xD8);
        FUZZ_CHECK(f.thumbW >= 0 && f.thumbW <= 65535 && f.thumbH >= 0 && f.thumbH <= 65535);
    } else {
        FUZZ_CHECK(f.thumbAt == 0 && f.thumbW == 0 && f.thumbH == 0);
    }
    const int err = JPEG_getLastError(rec);
    FUZZ_CHECK(ok == 0 || ok == 1);
    if (ok) FUZZ_CHECK(err == 0);
    else FUZZ_CHECK(err >= 1 && err <= 4);
    if (size < 2) FUZZ_CHECK(!ok && err == JPEG_ERR_NOT_JPEG);
    if (!ok) return f;

    FUZZ_CHECK(rec->ucMode == JPEG_MODE_BASELINE || rec->ucMode == JPEG_MODE_EXTENDED ||
               rec->ucMode == JPEG_MODE_PROGRESSIVE || rec->ucMode == 0xC9 || rec->ucMode == 0xCA);
    FUZZ_CHECK(rec->iMaxMCUs == 1000);
    FUZZ_CHECK(rec->ucPixelType == 0 && rec->pFramebuffer == nullptr);
    FUZZ_CHECK(rec->iVLCOff == 0 && rec->iVLCSize >= 0 && rec->iVLCSize <= JPEG_FILE_BUF_SIZE);
    FUZZ_CHECK(((uintptr_t)rec->usPixels & 15) == 0 && ((uintptr_t)rec->sMCUs & 15) == 0);
    FUZZ_CHECK((uint8_t *)rec->usPixels >= (uint8_t *)rec->usUnalignedPixels &&
               rec->usPixels + JPEG_PIXEL_BUF_ELEMS <= rec->usUnalignedPixels + JPEG_PIXEL_BUF_ELEMS + 8);
    for (int i = 0; i < 4; i++)
        FUZZ_CHECK(rec->JPCI[i].quant_tbl_no <= 3 && rec->JPCI[i].dc_tbl_no <= 3 &&
                   rec->JPCI[i].ac_tbl_no <= 3);
    if (rec->ucHasThumb) FUZZ_CHECK(rec->iEXIF > 0);

    int x, y, w, h;
    JPEG_getCropArea(rec, &x, &y, &w, &h);
    FUZZ_CHECK(x == 0 && y == 0 && w == rec->iWidth && h == rec->iHeight);

    // A crop rectangle from the seed, then its stored form.
    int mw, mh;
    mcuSize(rec, &mw, &mh);
    int qx = (int)(seed & 0x3FF) - 64, qy = (int)((seed >> 10) & 0x3FF) - 64;
    int qw = (int)((seed >> 20) & 0x3FF), qh = (int)((seed >> 4) & 0x3FF);
    JPEG_setCropArea(rec, qx, qy, qw, qh);
    JPEG_getCropArea(rec, &x, &y, &w, &h);
    if (mw) {
        FUZZ_CHECK(x >= 0 && x % mw == 0 && w >= 0 && x + w <= rec->iWidth);
        FUZZ_CHECK(y >= 0 && y % mh == 0 && h >= 0 && y + h <= rec->iHeight);
        FUZZ_CHECK(w % mw == 0 || x + w == rec->iWidth);
        FUZZ_CHECK(h % mh == 0 || y + h == rec->iHeight);
    }
    g_sink = g_sink + JPEG_getWidth(rec) + JPEG_getHeight(rec) + JPEG_getOrientation(rec) +
             JPEG_getBpp(rec) + JPEG_getSubSample(rec) + JPEG_hasThumb(rec) +
             JPEG_getThumbWidth(rec) + JPEG_getThumbHeight(rec);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t n) {
    if (n > (1u << 22)) return 0;
    const int32_t size = (int32_t)n;
    uint8_t *data = (uint8_t *)malloc(n ? n : 1);
    if (n) memcpy(data, in, n);
    uint32_t seed = 2166136261u;
    for (size_t i = 0; i < n && i < 64; i++) seed = (seed ^ in[i]) * 16777619u;

    JPEGIMAGE *rec = (JPEGIMAGE *)malloc(sizeof(JPEGIMAGE));
    const Facts inMemory = checkOpened(rec, JPEG_openRAM(rec, data, size, drawNever), data, size, seed);
    JPEG_close(rec);
    free(rec);

    static const int kChunks[4] = {1, 7, 100, 1000};
    Source src = {data, size, kChunks[n & 3], 0, 0, 0};
    VELDRIX *obj = (VELDRIX *)malloc(sizeof(VELDRIX));
    int ok = obj->open(&src, size, closeSource, readSource, seekSource, drawNever);
    const Facts throughCallbacks = checkOpened(recordOf(obj), ok, data, size, seed);
    FUZZ_CHECK(inMemory == throughCallbacks);
    obj->close();
    FUZZ_CHECK(src.closes == 1);

    // Once more through a source that misbehaves (seeks that do not land,
    // reads that fail): the open ends, with 0 and a reason, or parses as
    // usual when the stream needed no seek and no read past the middle.
    Source bad = {data, size, kChunks[(n >> 2) & 3], 0, 0, 0};
    bad.misbehave = 1 + (int)(seed % (MISBEHAVE_KINDS - 1));
    ok = obj->open(&bad, size, closeSource, readSource, seekSource, drawNever);
    if (ok) checkOpened(recordOf(obj), ok, data, size, seed);
    else FUZZ_CHECK(obj->getLastError() >= 1 && obj->getLastError() <= 4 && obj->getLastReason() != JPEG_REASON_NONE &&
                    JPEG_getReasonError(obj->getLastReason()) == obj->getLastError());
    obj->close();
    obj->close();
    FUZZ_CHECK(bad.closes == 1);
    free(obj);

    FUZZ_CHECK(n == 0 || memcmp(data, in, n) == 0);
    free(data);
    return 0;
}
