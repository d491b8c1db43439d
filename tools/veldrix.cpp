// veldrix: preview and inspection tool for the VELDRIX decoder.
//
//   veldrix info FILE...            header facts and whether the library takes the file
//   veldrix decode FILE -o OUT.png  what a display would receive, as a PNG
//   veldrix time FILE               open+decode timings per scale and pixel type
//   veldrix frames CLIP [-o PATTERN] every frame of a motion JPEG stream, timed
//
// FILE may be - for standard input, OUT.png - for standard output.
//
// The tool is an ordinary caller of the library: it uses only the public
// header, the plain JPEG_* interface and the documented record fields, and
// reads strips as the tests do (tests/support/strips.h).
#include "VELDRIX.h"
#include "support/strips.h"
#include "veldrix_png.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

// Exit statuses, also listed in the help text.
enum {
    // The commands return these values and main passes them on unchanged, so they are part of the
    // command-line interface. kMainHelp repeats the numbers in words and has to change with them.
    EXIT_OK = 0,
    EXIT_IO = 1,  // unreadable input, unwritable output
    EXIT_USAGE = 2,  // bad command line
    EXIT_REFUSED = 3  // the library refused or failed to decode the file
};

const char *const kMainHelp = "usage: veldrix COMMAND [ARGS]\n"
                              "       veldrix --version\n"
                              "\n"
                              "commands:\n"
                              "  info FILE...             show header facts and whether the library takes each file\n"
                              "  decode FILE -o OUT.png   decode to a PNG of exactly what a display would receive\n"
                              "  time FILE                time open+decode at each scale and pixel type\n"
                              "  frames CLIP [-o PATTERN] decode every frame of a motion JPEG stream, timed\n"
                              "\n"
                              "A FILE of - reads standard input; -o - writes the PNG to standard output.\n"
                              "Options take their value as --opt value or --opt=value.\n"
                              "'veldrix COMMAND --help' describes each command.\n"
                              "exit status: 0 ok, 1 unreadable input or unwritable output, 2 bad arguments,\n"
                              "3 the library refused the file or failed to decode it\n";

const char *const kInfoHelp = "usage: veldrix info FILE...\n"
                              "\n"
                              "For each file: size, components and sampling, baseline or progressive,\n"
                              "restart interval, EXIF orientation and thumbnail, and whether the library\n"
                              "refuses it (error code and reason). Each file that opens is also decoded\n"
                              "once at 1/8 scale, which reads the whole scan, to catch damaged data.\n"
                              "A stream of frames (motion JPEG, an AVI) also gets how many frames it holds,\n"
                              "their sizes and layouts, and where their Huffman tables come from.\n"
                              "exit status: 0 if every file decodes, 1 if a file is unreadable, 3 if one is refused\n";

// Nothing generates this text: the options have to be kept in step with parseDecodeArgs by hand,
// and the pixel type names with strips::kPixelTypes.
const char *const kDecodeHelp =
    "usage: veldrix decode FILE -o OUT.png [options]\n"
    "\n"
    "Writes the strips handed to the draw callback, placed at their x and y and\n"
    "clipped to their iWidthUsed and iHeight, as a PNG; the PNG's size is the\n"
    "extent of the strips. RGB565 is widened to 8 bits by bit replication and\n"
    "dithered grey levels are spread over 0..255. Pixels no strip covered are\n"
    "reported on stderr (and shown magenta, or mid grey for grey output). When the\n"
    "decode fails part way, the strips delivered before the failure are written\n"
    "and the exit status is 3.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   PNG to write (required); - for standard output. The output is\n"
    "                      always PNG: a name with another extension (x.jpg) is refused\n"
    "  --scale N           1, 2, 4 or 8: output 1/N of the size (default 1)\n"
    "  --pixel TYPE        rgb565le (default), rgb565be, rgb32, gray8, gray4, gray2, gray1,\n"
    "                      bgr565le, bgr565be, rgb888\n"
    "  --crop X,Y,W,H      crop rectangle in image pixels (the library rounds it out to the\n"
    "                      MCUs that cover it)\n"
    "  --panel TYPE        show the pixels as a display set up for TYPE would (same bits per\n"
    "                      pixel as --pixel): what a wrong byte order or R/B order looks like\n"
    "  --auto-orient       turn the picture upright by its EXIF orientation\n"
    "  --rotate DEG        0, 90, 180 or 270: turn clockwise (after --auto-orient)\n"
    "  --orient N          1..8: the turn that shows a picture stored with EXIF\n"
    "                      orientation N upright (after --auto-orient; instead of --rotate)\n"
    "  --fit WxH           the largest scale at which the (turned) picture fits a W x H\n"
    "                      screen, centred in a PNG of that size; the EXIF thumbnail\n"
    "                      when it fits better (instead of --scale)\n"
    "  --thumb             decode the EXIF thumbnail instead of the main image\n"
    "  --luma-only         grey output from luma only (colour types become gray8)\n"
    "  --smooth            the closer picture (JPEG_OPT_SMOOTH): subsampled chroma interpolated,\n"
    "                      1/4 from nine coefficients a block, at a cost in speed\n"
    "  --double-buffer     alternate the two halves of the pixel buffer\n"
    "  --max-mcus N        at most N MCUs per strip (N >= 1)\n"
    "  --dc-preview        progressive files: only the preview from the first (DC) scan, with no\n"
    "                      workspace (by default they are decoded in full in a workspace)\n"
    "  --workspace BYTES   lend this many bytes for progressive and separate-scan files (default:\n"
    "                      what one pass needs); fewer decode in band passes, each reading the file again\n"
    "  -v, --verbose       list every strip on stderr\n";

#ifndef VELDRIX_VERSION
// Fallback for a build that does not define the macro. A definition has to be a string literal,
// because main prints it with %s.
#define VELDRIX_VERSION "unknown"
#endif

const char *const kFramesHelp =
    "usage: veldrix frames CLIP [-o PATTERN] [decode options]\n"
    "\n"
    "Plays a motion JPEG stream (concatenated frames, an AVI's video, a camera's\n"
    "frames) through one open, frame after frame with nextFrame, as a display loop\n"
    "would, and prints the frame count, the slowest frame and the mean time per\n"
    "frame (its nextFrame and its decode). With -o, each frame is written as a PNG\n"
    "named by PATTERN, whose one %d field (%05d and the like) takes the frame's\n"
    "number from 0. Every option of decode applies to every frame; - reads the\n"
    "stream from standard input. A frame refused or failing to decode is reported\n"
    "with its reason and the exit status is 3.\n";

const char *const kTimeHelp = "usage: veldrix time FILE [--min-ms MS] [--dc-preview]\n"
                              "\n"
                              "Times a fresh open plus a full decode (strips discarded) at scales 1, 1/2,\n"
                              "1/4 and 1/8 for each pixel type, and prints the best time of several runs in\n"
                              "microseconds. Each cell is repeated for at least MS milliseconds (default 100).\n"
                              "Progressive files decode in full in the workspace each scale needs, as decode\n"
                              "does; --dc-preview times the preview a decode without one gives.\n";

// Pixel types by their names in the tool (strips::kPixelTypes).
const char *pixelTypeName(int type) { return strips::validPixelType(type) ? strips::kPixelTypes[type].name : "?"; }

// Indexes the table without a range check, so type must be a valid JPEG_PIXEL_* value. The callers
// pass one that the option parser matched by name or that a loop over the table produced.
bool isDithered(int type) { return strips::kPixelTypes[type].dithered; }

// Turns the N of "1/N" into the library's option bit. A scale of 1 has no bit and gives 0, as does
// any value outside the list, so the result can be OR-ed into other options without a test.
int scaleOption(int scale) {
    switch (scale) {
    case 2: return JPEG_OPT_SCALE_HALF;
    case 4: return JPEG_OPT_SCALE_QUARTER;
    case 8: return JPEG_OPT_SCALE_EIGHTH;
    default: return 0;
    }
}

// Gives the constant's own name, so that a message can be matched with the header. A code without
// a case here is printed as "unknown error".
const char *errorName(int err) {
    switch (err) {
    case JPEG_ERR_NONE: return "JPEG_ERR_NONE";
    case JPEG_ERR_BAD_PARAMETER: return "JPEG_ERR_BAD_PARAMETER";
    case JPEG_ERR_DECODE_FAILED: return "JPEG_ERR_DECODE_FAILED";
    case JPEG_ERR_UNSUPPORTED: return "JPEG_ERR_UNSUPPORTED";
    case JPEG_ERR_NOT_JPEG: return "JPEG_ERR_NOT_JPEG";
    default: return "unknown error";
    }
}

// The library's own words for the last failure on a record.
const char *reasonText(JPEGIMAGE *j) { return JPEG_getReasonText(JPEG_getLastReason(j)); }

// How the frame is coded, from its marker (the record's ucMode).
const char *codingText(int mode) {
    // The cases are start-of-frame marker bytes; those without a named constant are written as
    // numbers. The default takes whatever is left, 0 included, so infoOne calls this only once
    // ucMode is non-zero.
    switch (mode) {
    case JPEG_MODE_BASELINE: return "baseline";
    case JPEG_MODE_EXTENDED: return "extended sequential, 8-bit (decoded as baseline)";
    case JPEG_MODE_PROGRESSIVE: return "progressive (decoded in full in a workspace; without one, the DC preview at 1/8)";
    case 0xC3: return "lossless";
    case 0xC5:
    case 0xC6:
    case 0xC7: return "hierarchical";
    case 0xC9: return "sequential, arithmetic";
    case 0xCA: return "progressive, arithmetic (decoded in full in a workspace; without one, the DC preview at 1/8)";
    case 0xCB: return "lossless, arithmetic";
    case 0xF7: return "JPEG-LS";
    default: return "hierarchical, arithmetic";
    }
}

using strips::mcuSize;  // MCU size by subsampling code, 0 x 0 for codes the library does not decode

// What the stored picture needs to be shown upright, by EXIF orientation
// (the turn JPEG_OPT_AUTO_ORIENT applies).
const char *orientationText(int orientation) {
    // Orientation 0, a file without the tag, is handled by infoOne before the call and would be
    // reported here as not valid.
    switch (orientation) {
    case 1: return "upright as stored";
    case JPEG_ORIENT_MIRROR_H: return "mirror left-right";
    case JPEG_ORIENT_ROTATE_180: return "rotate 180\u00b0";
    case JPEG_ORIENT_MIRROR_V: return "mirror top-bottom";
    case JPEG_ORIENT_TRANSPOSE: return "mirror in the top-left to bottom-right diagonal";
    case JPEG_ORIENT_ROTATE_90: return "rotate 90\u00b0 clockwise";
    case JPEG_ORIENT_TRANSVERSE: return "mirror in the top-right to bottom-left diagonal";
    case JPEG_ORIENT_ROTATE_270: return "rotate 90\u00b0 anticlockwise";
    default: return "not a valid EXIF orientation";
    }
}

// The layout by name: the chroma's share of the luma (4:2:2, 4:1:1, ...) and
// every component's factors. Of a refused frame only the first component's
// factors are shown.
std::string factors(int hv) { return std::to_string(hv >> 4) + "\u00d7" + std::to_string(hv & 15); }
// Builds "name (factors)". The name comes from the ratio of luma to chroma factors and not from
// the factors themselves, so that unusual factors with a common ratio still get their familiar
// name. Pass opened as false for a refused frame: the text then uses ucSubSample alone and does
// not read the other components' records.
std::string samplingText(const JPEGIMAGE &j, bool opened = true) {
    const int comps = j.ucNumComponents, y = j.ucSubSample;
    if (comps == 1) return "grey";
    if (!opened || (comps != 3 && comps != 4)) return "first component " + std::to_string(y >> 4) + "x" + std::to_string(y & 15);
    // A sampling byte has the horizontal factor in its high four bits and the vertical one in its
    // low four. Component 0's comes from ucSubSample, because its component_index holds the colour
    // coding instead. With three components k merely repeats y and is not printed.
    const int cb = j.JPCI[1].component_index, cr = j.JPCI[2].component_index, k = comps == 4 ? j.JPCI[3].component_index : y;
    const char *name = nullptr;
    // A name needs equal chroma factors that divide the luma's without remainder, and the zero
    // tests keep the divisions defined. For luma 0x22 and chroma 0x11 the switch value is 2 << 4 |
    // 2 = 0x22, "4:2:0"; for luma 0x22 and chroma 0x12 it is 2 << 4 | 1 = 0x21, "4:2:2".
    if (cb == cr && (cb >> 4) && (cb & 15) && (y >> 4) % (cb >> 4) == 0 && (y & 15) % (cb & 15) == 0) {
        switch (((y >> 4) / (cb >> 4)) << 4 | (y & 15) / (cb & 15)) {
        case 0x11: name = "4:4:4"; break;
        case 0x21: name = "4:2:2"; break;
        case 0x12: name = "4:4:0"; break;
        case 0x22: name = "4:2:0"; break;
        case 0x41: name = "4:1:1"; break;
        case 0x42: name = "4:1:0"; break;
        }
    }
    const int coding = j.JPCI[0].component_index;
    // With four components that are not YCCK the planes are inks, so cb and cr hold the factors of
    // M and Y and the labels below change to match. The two short forms are used only where the
    // paired components share their factors.
    const bool inks = comps == 4 && coding != JPEG_CODING_YCCK;
    std::string parts;
    if (comps == 4 && k == y && cb == cr) parts = std::string(inks ? "C and K " : "luma and K ") + factors(y) + ", " + (inks ? "M and Y " : "chroma ") + factors(cb);
    else if (comps == 4) parts = std::string(inks ? "C " : "Y ") + factors(y) + (inks ? ", M " : ", Cb ") + factors(cb) + (inks ? ", Y " : ", Cr ") + factors(cr) + ", K " + factors(k);
    else if (cb == cr) parts = "luma " + factors(y) + ", chroma " + factors(cb);
    else parts = "luma " + factors(y) + ", Cb " + factors(cb) + ", Cr " + factors(cr);
    return std::string(name ? name : "unusual") + " (" + parts + ")";
}

// How the components are coded, for three and four of them.
const char *codingName(const JPEGIMAGE &j) {
    // Null means there is nothing worth a line: grey, or three components in the ordinary luma and
    // chroma coding. infoOne leaves its colour line out then.
    if (j.ucNumComponents < 3) return nullptr;
    switch (j.JPCI[0].component_index) {
    case JPEG_CODING_RGB: return "coded as R, G, B (no colour conversion)";
    case JPEG_CODING_CMYK: return "CMYK, ink amounts (no Adobe segment)";
    case JPEG_CODING_CMYK_INVERTED: return "CMYK, Adobe inverted";
    case JPEG_CODING_YCCK: return "YCCK (Y, Cb, Cr, K), Adobe inverted";
    default: return j.ucNumComponents == 4 ? "CMYK" : nullptr;
    }
}

std::string shownName(const std::string &path) { return path == "-" ? "standard input" : path; }

// Reads a whole file, or standard input for "-". A directory, a missing or
// unreadable file gives false and one line of explanation.
bool readFile(const std::string &path, std::vector<uint8_t> *data, std::string *error) {
    // On success data holds the whole input and error is untouched. On failure error is set, and
    // data may hold the part that was read. Standard input is read through the same loop but is
    // not closed.
    const bool fromStdin = path == "-";
    const std::string shown = shownName(path);
    FILE *f = stdin;
    if (!fromStdin) {
        struct stat st;
        // Opening a directory for reading can succeed and fail only at the first read, with a less
        // helpful message, so it is caught here. When stat itself fails the code goes on to fopen,
        // whose errno then explains why.
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            *error = "cannot read " + path + ": it is a directory";
            return false;
        }
        f = fopen(path.c_str(), "rb");
        if (!f) {
            *error = "cannot read " + path + ": " + strerror(errno);
            return false;
        }
    }
    data->clear();
    uint8_t buf[1 << 16];
    size_t n;
    bool tooLarge = false;
    while (!tooLarge && (n = fread(buf, 1, sizeof buf, f)) > 0) {
        data->insert(data->end(), buf, buf + n);
        // The library takes the file size as an int, so 0x7fffffff bytes is the most that can be
        // passed on. Testing after each 64 KiB block also ends the reading of an endless pipe soon
        // after the limit.
        tooLarge = data->size() > 0x7fffffff;
    }
    // Taken before fclose, which may overwrite errno. The read error is reported ahead of the size
    // limit.
    const int readErrno = ferror(f) ? errno : 0;
    if (!fromStdin) fclose(f);
    if (readErrno) {
        *error = "cannot read " + shown + ": " + strerror(readErrno);
        return false;
    }
    if (tooLarge) {
        *error = shown + " is too large";
        return false;
    }
    return true;
}

// The record is large and the library keeps no pointers into the tool's
// memory other than the ones handed over, so one heap record per decoder.
std::unique_ptr<JPEGIMAGE> newRecord() { return std::unique_ptr<JPEGIMAGE>(new JPEGIMAGE()); }

int discardDraw(JPEGDRAW *) { return 1; }

using strips::ditherBytes;  // dither buffer bytes for a width, subsampling and scale shift

// Goes through the option bits so that both mappings stay in one place: scale 4 becomes
// JPEG_OPT_SCALE_QUARTER and then shift 2.
int scaleShift(int scale) { return strips::scaleShift(scaleOption(scale)); }

// ---------------------------------------------------------------- canvas

struct Strip {
    // The position as the callback gave it, and the visible size: w is iWidthUsed and not iWidth,
    // so columns beyond the used width are already dropped.
    int x, y, w, h;
};

// Collects what the draw callback delivers, widened to 8 bits per channel.
struct Canvas {
    // Samples per output pixel, 3 for RGB and 1 for grey. It has to be set before the decode,
    // since take sizes its buffers from it and the colour cases of widen write three bytes for
    // each pixel.
    int channels = 3;
    // Bits per pixel of the first strip, 0 until one arrives. cmdFrames sets it back to 0 before
    // each frame.
    int bpp = 0;
    bool verbose = false;
    // Runs parallel to data: strips[i] describes the pixels in data[i]. Whoever clears or extends
    // one must do the same to the other.
    std::vector<Strip> strips;
    std::vector<std::vector<uint8_t>> data;  // per strip: w * h * channels
    std::string problem;  // first inconsistency seen in a strip

    // The library calls a plain function, so the canvas is found again through pUser. The record's
    // pUser must point to a live Canvas before a decode starts.
    static int draw(JPEGDRAW *d) { return static_cast<Canvas *>(d->pUser)->take(d); }

    // Checks one strip, widens its used pixels into a buffer of its own and appends it. The copy
    // means that assemble does not depend on pPixels after the callback has returned. Only the
    // first problem is kept, and cmdFrames does not clear it between frames, so there it stands
    // for the whole stream.
    int take(const JPEGDRAW *d) {
        if (verbose)
            fprintf(stderr, "strip x=%d y=%d iWidth=%d iHeight=%d iWidthUsed=%d iBpp=%d\n", d->x, d->y, d->iWidth,
                    d->iHeight, d->iWidthUsed, d->iBpp);
        if (bpp == 0) bpp = d->iBpp;
        if (d->iBpp != bpp && problem.empty()) problem = "strips changed bits per pixel during the decode";
        // Tested before any size is computed: a negative width or height would turn into a huge
        // size_t in the allocation below. The strip is left out of the picture, but the callback
        // returns the same value as for a good one.
        if (d->iWidthUsed > d->iWidth || d->iWidthUsed < 0 || d->iHeight < 0 || !d->pPixels) {
            if (problem.empty()) problem = "a strip had iWidthUsed > iWidth, a negative size or no pixels";
            return 1;
        }
        Strip s{d->x, d->y, d->iWidthUsed, d->iHeight};
        std::vector<uint8_t> px(size_t(s.w) * s.h * channels);
        const uint8_t *src = reinterpret_cast<const uint8_t *>(d->pPixels);
        for (int r = 0; r < s.h; r++) {
            uint8_t *out = &px[size_t(r) * s.w * channels];
            // Rows are iWidth pixels apart although only iWidthUsed of them are widened. Using s.w
            // as the stride would shear the picture whenever the two differ.
            for (int c = 0; c < s.w; c++) widen(src, d->iWidth, d->iBpp, r, c, out + c * channels);
        }
        strips.push_back(s);
        data.push_back(std::move(px));
        return 1;
    }

    // One pixel of a strip in the library's format, as 8-bit grey or RGB.
    void widen(const uint8_t *src, int stride, int bits, int r, int c, uint8_t *out) const {
        // src is the start of the strip and stride its full width in pixels, not bytes; each case
        // works out its own byte offset. The 16, 24 and 32 bit cases write three bytes to out, the
        // grey ones as many as channels says.
        switch (bits) {
        case 16: {
            const uint8_t *p = src + (size_t(r) * stride + c) * 2;
            // The flags say how the imagined display reads the bytes, which --panel can make
            // differ from how they were written. Pure red stored as F8 00 gives 0xF800 when read
            // big-endian; read little-endian it is 0x00F8, with fields 0, 7 and 24, and comes out
            // as the blue 0, 28, 198.
            unsigned v = bigEndian565 ? unsigned(p[0] << 8 | p[1]) : unsigned(p[1] << 8 | p[0]);
            unsigned r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
            if (bgr565) std::swap(r5, b5);
            // Repeating the top bits in the low ones makes the full range reachable: 31 becomes
            // 248 | 7 = 255, where a plain shift would stop at 248, and 0 stays 0.
            out[0] = uint8_t(r5 << 3 | r5 >> 2);
            out[1] = uint8_t(g6 << 2 | g6 >> 4);
            out[2] = uint8_t(b5 << 3 | b5 >> 2);
            break;
        }
        case 24:
        case 32: {
            // Both formats start with the three colour bytes, so only the distance between pixels
            // differs. The fourth byte of a 32-bit pixel is not read.
            const uint8_t *p = src + (size_t(r) * stride + c) * (bits / 8);
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            break;
        }
        case 8: put(out, src[size_t(r) * stride + c]); break;
        case 4:
        case 2:
        case 1: {
            // Packed rows start on a byte boundary, so the row length is rounded up: 10 pixels of
            // 2 bits take (20 + 7) / 8 = 3 bytes. The levels are then spread over the full range,
            // where level 2 of 0 to 3 becomes 2 * 255 / 3 = 170.
            const size_t rowBytes = (size_t(stride) * bits + 7) / 8;
            const unsigned level = strips::packedLevel(src + size_t(r) * rowBytes, bits, c);
            put(out, uint8_t(level * 255 / ((1u << bits) - 1)));
            break;
        }
        default: put(out, 0);
        }
    }

    // Writes the grey value to each channel of the output pixel, so a grey strip also fills an RGB
    // canvas.
    void put(uint8_t *out, uint8_t grey) const {
        for (int i = 0; i < channels; i++) out[i] = grey;
    }

    // Set from the panel type if one is given, otherwise from the type decoded to. It matters only
    // to 16-bit strips.
    bool bigEndian565 = false;
    bool bgr565 = false;      // blue in the top bits
    int boxW = 0, boxH = 0;   // --fit: the PNG is the screen, strips clipped to it

    // Places the strips; returns the number of pixels no strip covered and
    // the number covered more than once.
    PngImage assemble(long *uncovered, long *overlapped) const {
        // Works in two passes: the first finds the extent of the strips, the second copies them
        // and counts how often each pixel was hit. Both counters are set to 0 before the early
        // return for an empty extent, so callers can read them in any case.
        PngImage img;
        img.channels = channels;
        int minX = 0, minY = 0, maxX = 0, maxY = 0;
        bool first = true;
        for (const Strip &s : strips) {
            // An empty strip would stretch the extent to its position without covering anything,
            // so it is ignored. The first strip with pixels sets the extent, which would otherwise
            // start from the zeros above.
            if (s.w == 0 || s.h == 0) continue;
            if (first) {
                minX = s.x;
                minY = s.y;
                maxX = s.x + s.w;
                maxY = s.y + s.h;
                first = false;
            }
            minX = std::min(minX, s.x);
            minY = std::min(minY, s.y);
            maxX = std::max(maxX, s.x + s.w);
            maxY = std::max(maxY, s.y + s.h);
        }
        // Output starts at the origin the caller chose (0, 0); strips at
        // negative positions would be a library fault and still get shown.
        // With a screen (--fit) the PNG is the screen: strips are clipped to
        // it, as a display driver clips them, and only pixels inside the
        // picture count as undrawn.
        const int picX0 = minX, picY0 = minY, picX1 = maxX, picY1 = maxY;
        // The strips' own extent was saved just above, because the final loop needs it to tell a
        // gap in the picture from the empty screen around it.
        if (boxW) {
            minX = minY = 0;
            maxX = boxW;
            maxY = boxH;
        }
        // The origin stays part of the output. A single strip at x = 16 that is 16 wide gives a
        // PNG 32 wide, with its left half uncovered. A strip at x = -8 moves minX to -8, so its
        // first column lands in column 0.
        minX = std::min(minX, 0);
        minY = std::min(minY, 0);
        img.width = maxX - minX;
        img.height = maxY - minY;
        *uncovered = 0;
        *overlapped = 0;
        if (img.width <= 0 || img.height <= 0) return img;
        img.pixels.resize(size_t(img.width) * img.height * channels);
        std::vector<uint8_t> count(size_t(img.width) * img.height, 0);
        for (size_t i = 0; i < strips.size(); i++) {
            const Strip &s = strips[i];
            for (int r = 0; r < s.h; r++) {
                const int y = s.y + r - minY;
                // Takes effect with a screen, where a strip can reach past any edge. Without one
                // the extent was made to hold each strip, and these tests pass.
                if (y < 0 || y >= img.height) continue;
                for (int c = 0; c < s.w; c++) {
                    const int x = s.x + c - minX;
                    if (x < 0 || x >= img.width) continue;
                    // Strips are copied in order of arrival, so where two overlap the later one
                    // shows, as it would on a display.
                    memcpy(&img.pixels[(size_t(y) * img.width + x) * channels],
                           &data[i][(size_t(r) * s.w + c) * channels], size_t(channels));
                    uint8_t &n = count[size_t(y) * img.width + x];
                    // The counter stops at 255. If it wrapped, a pixel drawn 256 times would
                    // return to 0 and be taken for one that was not drawn.
                    if (n < 255) n++;
                }
            }
        }
        for (size_t i = 0; i < count.size(); i++) {
            const int x = int(i % size_t(img.width)) + minX, y = int(i / size_t(img.width)) + minY;
            // Black for the screen outside the picture, which is not counted as a gap. For a 300
            // pixel wide picture centred on a 320 pixel screen, that is columns 0 to 9 and 310 to
            // 319.
            if (count[i] == 0 && boxW && (x < picX0 || x >= picX1 || y < picY0 || y >= picY1)) {
                memset(&img.pixels[i * channels], 0, size_t(channels));  // the screen around the picture
            } else if (count[i] == 0) {
                (*uncovered)++;
                // A gap gets a colour that stands out, and is counted. Black would be easy to
                // mistake for picture content.
                uint8_t *p = &img.pixels[i * channels];
                if (channels == 3) {
                    p[0] = 255;
                    p[1] = 0;
                    p[2] = 255;
                } else {
                    p[0] = 128;
                }
            } else if (count[i] > 1) {
                (*overlapped)++;
            }
        }
        return img;
    }
};

// ---------------------------------------------------------------- args

bool parseInt(const char *s, long lo, long hi, int *out) {
    // Accepts a decimal number that fills the whole string and lies within lo to hi. A null or
    // empty string, trailing characters and overflow give false, and out is written only on
    // success, so a default placed there survives. lo and hi must fit an int, since the result is
    // narrowed to one.
    if (!s || !*s) return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    *out = int(v);
    return true;
}

bool parseCrop(const char *s, int v[4]) {
    std::string text(s);
    size_t start = 0;
    for (int i = 0; i < 4; i++) {
        size_t comma = text.find(',', start);
        // The first three numbers must be followed by a comma and the fourth must not. "1,2,3"
        // therefore fails at i = 2, and "1,2,3,4,5" at i = 3.
        if ((i < 3) != (comma != std::string::npos)) return false;
        std::string part = text.substr(start, i < 3 ? comma - start : std::string::npos);
        // X and Y may be negative, while W and H start at 1. Numbers before a bad one have already
        // been stored in v by then, so v is meaningful only when the result is true.
        if (!parseInt(part.c_str(), i < 2 ? -1000000 : 1, 1000000, &v[i])) return false;
        start = comma + 1;
    }
    return true;
}

// Looks through all the arguments before any are parsed, so asking for help works even beside a
// mistake. It also matches a --help meant as the value of another option.
bool wantsHelp(int argc, char **argv) {
    for (int i = 0; i < argc; i++)
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return true;
    return false;
}

// One line on what is wrong and where the help is, as other command-line
// tools do; command is empty for the top level.
int usageError(const char *command, const std::string &message) {
    // Returns the exit status, so a caller can report and leave in one statement. The second %s
    // adds the space after the command name and is empty at the top level, which gives "veldrix
    // --help".
    fprintf(stderr, "veldrix: %s\ntry `veldrix %s%s--help`\n", message.c_str(), command, *command ? " " : "");
    return EXIT_USAGE;
}

// An argument split for parsing: "--opt=value" gives name "--opt" and an
// inline value; anything else is its own name.
struct Arg {
    std::string name, value;
    bool hasValue = false;
    explicit Arg(const char *text) : name(text) {
        // Only the first = splits, so "--output=a=b.png" has the value "a=b.png". Short options
        // are not split: "-o=x.png" stays whole and is later refused as unknown. A file name
        // containing = is kept as it is.
        size_t eq = name.find('=');
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            hasValue = true;
        }
    }
};

// ---------------------------------------------------------------- info

int describeFrames(const std::vector<uint8_t> &file, int32_t *pFirst);

// Describes one file and returns its exit status. The data goes through the library up to three
// times: a walk over its frames, an open for the header facts, and an open with a full decode on a
// second record.
int infoOne(const std::string &path) {
    std::vector<uint8_t> file;
    std::string error;
    if (!readFile(path, &file, &error)) {
        // stdout may be buffered while stderr is not. Flushing first keeps the message after the
        // facts of the earlier files when both go to the same place.
        fflush(stdout);
        fprintf(stderr, "veldrix: %s\n", error.c_str());
        return EXIT_IO;
    }
    printf("%s\n", shownName(path).c_str());
    printf("  file size: %zu bytes\n", file.size());
    // A stream of frames is described as such; its first frame then as a file.
    int32_t first = 0;
    // True for several frames, or for one that does not start at byte 0. The bytes before the
    // first frame are then dropped, so the offsets printed further down count from that frame and
    // not from the start of the original file.
    if (describeFrames(file, &first) > 1 || first) {
        printf("  its first frame, at byte %d:\n", first);
        file.erase(file.begin(), file.begin() + first);
    }
    auto img = newRecord();
    JPEGIMAGE &j = *img;
    const bool opened = JPEG_openRAM(&j, file.data(), int(file.size()), discardDraw);
    const int openErr = JPEG_getLastError(&j);
    int comps = j.ucNumComponents;
    // A refused file still shows the frame facts the parse read.
    if (j.ucMode) {
        printf("  image: %d x %d\n", JPEG_getWidth(&j), JPEG_getHeight(&j));
        printf("  components: %d, sampling %s, %d bits per pixel (%d-bit samples)\n", comps,
               samplingText(j, opened).c_str(), JPEG_getBpp(&j),
               comps ? JPEG_getBpp(&j) / comps : 0);
        printf("  frame: %s\n", codingText(j.ucMode));
    }
    const int32_t workspaceBytes = JPEG_getWorkspaceSize(&j, 0, nullptr);
    // An unsupported file for which the library names a workspace size is not given up here: the
    // open alone cannot take it, but a decode with a workspace can. Any other failure to open ends
    // the report with the refusal.
    if (!opened && !(openErr == JPEG_ERR_UNSUPPORTED && workspaceBytes > 0)) {
        printf("  refused: %s: %s\n", errorName(openErr), reasonText(&j));
        JPEG_close(&j);
        return EXIT_REFUSED;
    }
    if (!opened) printf("  without a workspace: refused: %s: %s\n", errorName(openErr), reasonText(&j));
    if (workspaceBytes > 0) {
        printf("  workspace for one pass:");
        for (int shift = 0; shift < 4; shift++)
            printf(" %d bytes at 1/%d%s", JPEG_getWorkspaceSize(&j, scaleOption(1 << shift), nullptr), 1 << shift,
                   shift < 3 ? "," : "\n");
    }
    if (codingName(j)) printf("  colour: %s\n", codingName(j));
    if (j.iResInterval)
        printf("  restart interval: %d MCUs\n", j.iResInterval);
    else
        printf("  restart interval: none\n");
    if (JPEG_getOrientation(&j))
        printf("  EXIF orientation: %d: %s\n", JPEG_getOrientation(&j), orientationText(JPEG_getOrientation(&j)));
    else
        printf("  EXIF orientation: none\n");
    if (JPEG_hasThumb(&j))
        printf("  thumbnail: %d x %d pixels, a JPEG at byte %d of the file\n", JPEG_getThumbWidth(&j),
               JPEG_getThumbHeight(&j), j.iThumbData);
    else
        printf("  thumbnail: none\n");

    int status = EXIT_OK;
    // A full decode, as `decode` makes it.
    {
        int strips = 0;
        // Counts strips through pUser. A lambda that captures nothing converts to the plain
        // function pointer the library takes; one capturing the counter would not.
        auto countDraw = [](JPEGDRAW *d) -> int {
            ++*static_cast<int *>(d->pUser);
            return 1;
        };
        auto dec = newRecord();
        JPEG_openRAM(dec.get(), file.data(), int(file.size()), countDraw);
        dec->pUser = &strips;
        // as `decode` decodes it: full size, a progressive file in full in the workspace it needs
        std::vector<uint8_t> workspace(size_t(JPEG_getWorkspaceSize(dec.get(), 0, nullptr)));
        JPEGDECODEPARAMS params;
        // Zeroed parameters mean no options, so the decode runs at full size. The fields set below
        // are the only ones that differ from that.
        memset(&params, 0, sizeof params);
        params.pWorkspace = workspace.empty() ? nullptr : workspace.data();
        params.iWorkspaceSize = int32_t(workspace.size());
        if (JPEG_decodeEx(dec.get(), &params)) {
            printf("  decode check: ok (%d strip%s at full size%s)\n", strips, strips == 1 ? "" : "s",
                   workspace.empty() ? "" : ", in the workspace");
        } else {
            int err = JPEG_getLastError(dec.get());
            printf("  refused at decode: %s: %s\n", errorName(err), reasonText(dec.get()));
            status = EXIT_REFUSED;
        }
        JPEG_close(dec.get());
    }
    JPEG_close(&j);
    return status;
}

int cmdInfo(int argc, char **argv) {
    if (wantsHelp(argc, argv)) {
        fputs(kInfoHelp, stdout);
        return EXIT_OK;
    }
    if (argc == 0) return usageError("info", "info needs at least one file");
    int status = EXIT_OK;
    for (int i = 0; i < argc; i++) {
        // All names are checked before the first file is opened, so a mistyped option produces no
        // partial report. A lone "-" passes, as it stands for standard input.
        if (argv[i][0] == '-' && argv[i][1]) return usageError("info", std::string("unknown option ") + argv[i]);
    }
    for (int i = 0; i < argc; i++) {
        int s = infoOne(argv[i]);
        // An unreadable file outranks a refused one.
        if (s == EXIT_IO || status == EXIT_OK) status = s;
    }
    return status;
}

// ---------------------------------------------------------------- decode

struct DecodeArgs {
    std::string input, output;
    int scale = 1;
    int pixel = JPEG_PIXEL_RGB565_LE;
    bool crop = false;
    int cropRect[4] = {0, 0, 0, 0};
    bool thumb = false, lumaOnly = false, doubleBuffer = false, verbose = false, smooth = false;
    int maxMcus = 0;
    // scaleGiven tells an explicit --scale 1 from the default of 1, which --fit has to do in order
    // to refuse the combination.
    bool autoOrient = false, scaleGiven = false;
    int orientation = 0;        // JPEG_ORIENT_*, from --rotate or --orient
    int fitW = 0, fitH = 0;     // --fit box, 0: none
    int panel = -1;             // --panel type, -1: as --pixel
    bool dcPreview = false;
    int workspace = 0;          // bytes; 0: what one pass needs
};

// The extension of a file name ("" for none), lower case.
std::string extensionOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot counts only in the last path component and with something after it. "shots.d/frame"
    // and "frame." have no extension, "x.PNG" has "png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return "";
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = char(tolower((unsigned char)c));
    return ext;
}

// Shared by decode and frames; command picks the name in the messages, and only decode has to be
// given an output. The checks that involve several options come after the loop, so the order of
// options on the command line does not matter to them.
int parseDecodeArgs(int argc, char **argv, DecodeArgs *a, const char *command = "decode") {
    for (int i = 0; i < argc; i++) {
        const Arg parsed(argv[i]);
        const std::string &arg = parsed.name;
        bool tookValue = false;
        // Gives the option's value, either the part after = or the next argument, which it
        // consumes by advancing i. That argument is taken even when it starts with a dash, which
        // is what lets "-o -" and "--crop -8,0,64,64" work. Null means the command line ended.
        auto value = [&]() -> const char * {
            tookValue = true;
            if (parsed.hasValue) return parsed.value.c_str();
            return i + 1 < argc ? argv[++i] : nullptr;
        };
        if (arg == "-o" || arg == "--output") {
            const char *v = value();
            if (!v) return usageError(command, arg + " needs a file name");
            a->output = v;
        } else if (arg == "--scale") {
            const char *v = value();
            // A power of two has no bit in common with the number below it: 4 & 3 is 0 and passes,
            // while 6 & 5 is 4 and is refused.
            if (!v || !parseInt(v, 1, 8, &a->scale) || (a->scale & (a->scale - 1)))
                return usageError(command, "--scale takes 1, 2, 4 or 8");
            a->scaleGiven = true;
        } else if (arg == "--panel") {
            const char *v = value();
            for (int t = 0; t < strips::kPixelTypeCount; t++)
                if (v && !strcmp(v, strips::kPixelTypes[t].name)) a->panel = t;
            if (a->panel < 0) return usageError(command, std::string("unknown pixel type ") + (v ? v : "(none)"));
        } else if (arg == "--auto-orient") {
            a->autoOrient = true;
        } else if (arg == "--rotate") {
            const char *v = value();
            int deg = -1;
            if (!v || !parseInt(v, 0, 270, &deg) || deg % 90)
                return usageError(command, "--rotate takes 0, 90, 180 or 270");
            static const int kByQuarter[4] = {JPEG_ORIENT_NONE, JPEG_ORIENT_ROTATE_90, JPEG_ORIENT_ROTATE_180,
                                              JPEG_ORIENT_ROTATE_270};
            // Maps quarter turns to the library's orientation numbers, so 180 / 90 = 2 picks
            // JPEG_ORIENT_ROTATE_180. --orient writes the same field, so if both are given the
            // later one counts.
            a->orientation = kByQuarter[deg / 90];
        } else if (arg == "--orient") {
            const char *v = value();
            if (!v || !parseInt(v, 1, 8, &a->orientation)) return usageError(command, "--orient takes 1 to 8");
        } else if (arg == "--fit") {
            const char *v = value();
            char tail = 0;
            // The extra %c catches trailing text: "320x240" converts exactly two items, whereas
            // "320x240px" converts three and is refused.
            if (!v || sscanf(v, "%dx%d%c", &a->fitW, &a->fitH, &tail) != 2 || a->fitW < 1 || a->fitH < 1 ||
                a->fitW > 100000 || a->fitH > 100000)
                return usageError(command, "--fit takes WxH, for example 320x240");
        } else if (arg == "--pixel") {
            const char *v = value();
            bool found = false;
            for (int t = 0; t < strips::kPixelTypeCount; t++)
                if (v && !strcmp(v, strips::kPixelTypes[t].name)) {
                    a->pixel = t;
                    found = true;
                }
            if (!found) return usageError(command, std::string("unknown pixel type ") + (v ? v : "(none)"));
        } else if (arg == "--crop") {
            const char *v = value();
            if (!v || !parseCrop(v, a->cropRect))
                return usageError(command, "--crop takes X,Y,W,H with W and H at least 1");
            a->crop = true;
        } else if (arg == "--max-mcus") {
            const char *v = value();
            if (!v || !parseInt(v, 1, 1000000, &a->maxMcus))
                return usageError(command, "--max-mcus takes a whole number of at least 1");
        } else if (arg == "--dc-preview") {
            a->dcPreview = true;
        } else if (arg == "--workspace") {
            const char *v = value();
            if (!v || !parseInt(v, 1, 0x7FFFFFFF, &a->workspace))
                return usageError(command, "--workspace takes a number of bytes of at least 1");
        } else if (arg == "--thumb") {
            a->thumb = true;
        } else if (arg == "--luma-only") {
            a->lumaOnly = true;
        } else if (arg == "--smooth") {
            a->smooth = true;
        } else if (arg == "--double-buffer") {
            a->doubleBuffer = true;
        } else if (arg == "-v" || arg == "--verbose") {
            a->verbose = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError(command, "unknown option " + arg);
        } else if (a->input.empty()) {
            a->input = arg;
        } else {
            return usageError(command, std::string(command) + " takes one input file");
        }
        // tookValue is set only when the branch above asked for a value, so this refuses
        // "--thumb=1" instead of dropping the 1 unnoticed.
        if (parsed.hasValue && !tookValue) return usageError(command, arg + " takes no value");
    }
    if (a->input.empty()) return usageError(command, std::string(command) + " needs an input file");
    if (a->output.empty() && !strcmp(command, "decode")) return usageError(command, "decode needs -o OUT.png");
    // A panel type only changes how the same bytes are read, so both types need the same bits per
    // pixel. --luma-only is excluded because colour output then becomes 8-bit grey, whatever
    // --pixel says.
    if (a->panel >= 0 && (strips::kPixelTypes[a->panel].bpp != strips::kPixelTypes[a->pixel].bpp || a->lumaOnly))
        return usageError(command, "--panel takes a type with the bits per pixel of --pixel");
    if (a->fitW && (a->scaleGiven || a->thumb))
        return usageError(command, "--fit chooses the scale and the picture: it takes no --scale or --thumb");
    // The output is always PNG; a name that promises another format is refused
    // rather than written with a misleading extension.
    const std::string ext = extensionOf(a->output);
    if (a->output != "-" && !ext.empty() && ext != "png")
        return usageError(command, "-o " + a->output + ": the output is always PNG; give a name ending in .png, or -");
    return EXIT_OK;
}

int cmdDecode(int argc, char **argv) {
    if (wantsHelp(argc, argv)) {
        fputs(kDecodeHelp, stdout);
        return EXIT_OK;
    }
    // From here the order is: open, settings on the record, choice of scale or thumbnail,
    // workspace, dither buffer, decode, PNG. Each size depends on the options settled before it,
    // so a new option has to be added to options before the workspace is measured.
    DecodeArgs a;
    int status = parseDecodeArgs(argc, argv, &a);
    if (status != EXIT_OK) return status;

    std::vector<uint8_t> file;
    std::string error;
    if (!readFile(a.input, &file, &error)) {
        fprintf(stderr, "veldrix: %s\n", error.c_str());
        return EXIT_IO;
    }
    auto img = newRecord();
    JPEGIMAGE &j = *img;
    // Progressive and separate-scan files decode in full in a workspace; the
    // open refuses those whose first scan needs one, and the decode takes them.
    const bool opened = JPEG_openRAM(&j, file.data(), int(file.size()), Canvas::draw);
    // Asked for at full size with no options, only to learn whether a workspace applies to this
    // file at all. The amount for the options chosen is worked out further down.
    const bool useWorkspace = !a.dcPreview && JPEG_getWorkspaceSize(&j, 0, nullptr) > 0;
    if (!opened && !(useWorkspace && JPEG_getLastError(&j) == JPEG_ERR_UNSUPPORTED)) {
        int err = JPEG_getLastError(&j);
        fprintf(stderr, "veldrix: %s refused: %s: %s\n", shownName(a.input).c_str(), errorName(err), reasonText(&j));
        return EXIT_REFUSED;
    }
    Canvas canvas;
    canvas.verbose = a.verbose;
    // The type of the delivered pixels, which --luma-only can change from colour to gray8. It
    // decides how many channels the canvas has, while the library is still given the type from
    // --pixel.
    int effectiveType = a.pixel;
    if (a.lumaOnly && strips::kPixelTypes[effectiveType].colour) effectiveType = JPEG_PIXEL_GRAY8;
    canvas.channels = strips::kPixelTypes[effectiveType].colour ? 3 : 1;
    const int shownType = a.panel >= 0 ? a.panel : effectiveType;
    canvas.bigEndian565 = shownType == JPEG_PIXEL_RGB565_BE || shownType == JPEG_PIXEL_BGR565_BE;
    canvas.bgr565 = shownType == JPEG_PIXEL_BGR565_LE || shownType == JPEG_PIXEL_BGR565_BE;
    j.pUser = &canvas;

    JPEG_setPixelType(&j, a.pixel);
    if (a.maxMcus) JPEG_setMaxOutputSize(&j, a.maxMcus);
    if (a.crop) JPEG_setCropArea(&j, a.cropRect[0], a.cropRect[1], a.cropRect[2], a.cropRect[3]);
    int options = scaleOption(a.scale);
    if (a.autoOrient) options |= JPEG_OPT_AUTO_ORIENT;
    int x = 0, y = 0;
    if (a.fitW) {
        // Centre the picture the fit helper chose in the screen; a picture
        // larger than the screen gets negative x, y and is clipped.
        JPEGFIT fit;
        JPEG_fitScale(&j, a.fitW, a.fitH, options, a.orientation, &fit);
        int w = fit.iWidth, h = fit.iHeight;
        // options held no scale bits before this, since --fit cannot be combined with --scale, so
        // the helper's choice can simply be added.
        options |= fit.iOptions;
        if (fit.bThumbBetter) {
            // The scale found for the main picture must not carry over to the thumbnail, so only
            // the auto-orient bit is kept. Setting a.thumb makes the code below add the thumbnail
            // option and size the workspace for it.
            options = (options & JPEG_OPT_AUTO_ORIENT) | fit.iThumbOptions;
            w = fit.iThumbWidth;
            h = fit.iThumbHeight;
            a.thumb = true;
        }
        // Half of the free space goes on either side. A 300 pixel wide picture on a 320 pixel
        // screen starts at 10; one of 400 starts at -40, and assemble drops the 40 columns beyond
        // each edge.
        x = (a.fitW - w) / 2;
        y = (a.fitH - h) / 2;
        canvas.boxW = a.fitW;
        canvas.boxH = a.fitH;
        if (a.verbose)
            fprintf(stderr, "fit %dx%d: %s at options 0x%x, %d x %d at %d,%d%s\n", a.fitW, a.fitH,
                    fit.bThumbBetter ? "thumbnail" : "picture", options, w, h, x, y,
                    fit.bFits || fit.bThumbBetter ? "" : " (larger than the screen even at 1/8)");
    }
    if (a.thumb) options |= JPEG_OPT_EXIF_THUMB;
    if (a.lumaOnly) options |= JPEG_OPT_LUMA_ONLY;
    if (a.smooth) options |= JPEG_OPT_SMOOTH;
    if (a.doubleBuffer) options |= JPEG_OPT_DOUBLE_BUFFER;
    // The workspace the decode of these options needs (the thumbnail's own,
    // with --thumb), unless the preview is asked for.
    int32_t leastWorkspace = 0;
    const int32_t oneWorkspace = a.dcPreview ? 0 : JPEG_getWorkspaceSize(&j, options, &leastWorkspace);
    // Refused before decoding, with both sizes named so that the user can choose. When the file
    // needs no workspace oneWorkspace is 0 and a --workspace value has no effect.
    if (a.workspace && oneWorkspace && a.workspace < leastWorkspace) {
        fprintf(stderr, "veldrix: --workspace %d is too small for %s: the least that works is %d bytes (%d for one pass)\n",
                a.workspace, shownName(a.input).c_str(), leastWorkspace, oneWorkspace);
        return EXIT_USAGE;
    }
    std::vector<uint8_t> workspace;
    // --workspace replaces the one-pass size in either direction. The vector stays empty when none
    // is needed, and params then carries a null pointer and size 0.
    if (oneWorkspace) workspace.resize(a.workspace ? size_t(a.workspace) : size_t(oneWorkspace));

    int ok;
    JPEGDECODEPARAMS params;
    memset(&params, 0, sizeof params);
    params.x = x;
    params.y = y;
    params.iOptions = options;
    params.iOrientation = a.orientation;
    params.pWorkspace = workspace.empty() ? nullptr : workspace.data();
    params.iWorkspaceSize = int32_t(workspace.size());
    // The dither buffer at the size the plan names, with guard bytes after
    // it that show a library writing past the size it was given.
    const size_t kGuard = 64;
    std::vector<uint8_t> dither;
    size_t ditherSize = 0;
    if (isDithered(a.pixel)) {
        JPEGDECODEPLAN plan;
        uint8_t probe = 0;
        params.pDither = &probe;  // the plan sizes a buffer it is told exists
        // Called after the options, orientation and workspace have been filled in, because the
        // plan is made from these same params. The probe byte only makes pDither non-null and is
        // replaced by the real buffer before the decode.
        JPEG_getDecodePlan(&j, &params, &plan);
        ditherSize = size_t(plan.iDitherSize);
        // The whole buffer, guard included, is filled with one value, and the decode is told only
        // ditherSize. After it the last 64 bytes must still hold that value.
        dither.assign(ditherSize + kGuard, 0xA5);
        params.pDither = dither.data();
        params.iDitherSize = plan.iDitherSize;
    }
    ok = JPEG_decodeEx(&j, &params);
    int err = JPEG_getLastError(&j);
    JPEG_close(&j);
    if (!ok) {
        fprintf(stderr, "veldrix: decoding %s failed: %s: %s\n", shownName(a.input).c_str(), errorName(err),
                reasonText(&j));
        // A display keeps the strips drawn before the failure: show those.
        if (canvas.strips.empty()) return EXIT_REFUSED;
    }
    if (isDithered(a.pixel) &&
        std::any_of(dither.begin() + ditherSize, dither.end(), [](uint8_t b) { return b != 0xA5; }))
        fprintf(stderr, "veldrix: warning: the library wrote past the %zu-byte dither buffer\n", ditherSize);
    if (!canvas.problem.empty()) fprintf(stderr, "veldrix: warning: %s\n", canvas.problem.c_str());

    long uncovered, overlapped;
    PngImage png = canvas.assemble(&uncovered, &overlapped);
    if (png.width <= 0 || png.height <= 0) {
        fprintf(stderr, "veldrix: %s: the decoder delivered no pixels\n", shownName(a.input).c_str());
        return EXIT_REFUSED;
    }
    // Gaps are expected after a failure; only a complete decode must cover its extent.
    if (uncovered && ok)
        fprintf(stderr, "veldrix: warning: %ld pixels of the %d x %d extent were not drawn\n", uncovered, png.width,
                png.height);
    if (overlapped) fprintf(stderr, "veldrix: warning: %ld pixels were drawn more than once\n", overlapped);
    if (!writePng(a.output, png, &error)) {
        fprintf(stderr, "veldrix: %s\n", error.c_str());
        return EXIT_IO;
    }
    if (!ok)
        fprintf(stderr, "veldrix: wrote the %zu strips delivered before the failure to %s\n", canvas.strips.size(),
                a.output.c_str());
    if (a.verbose)
        fprintf(stderr, "%s: %d x %d, %zu strips, %s\n", a.output.c_str(), png.width, png.height, canvas.strips.size(),
                pixelTypeName(effectiveType));
    return ok ? EXIT_OK : EXIT_REFUSED;
}

// ---------------------------------------------------------------- frames

// The frames of a stream as the library walks them: each frame's position,
// and the DQT and DHT segment bodies of its header (empty: none).
struct FrameFacts {
    // Byte position of the frame in the stream, counted from the start of the data handed to the
    // open.
    int32_t pos;
    int ok;  // the header parsed
    int width, height, components, subsample;
    // Raw segment bodies, joined in file order; tables is from DHT and quant from DQT. Comparing
    // them as strings tells whether two frames carry the same bytes, without parsing the tables.
    std::string tables, quant;
    std::string sampling;  // the layout by name (samplingText)
};
// The DHT and DQT bodies of the header of the frame at pos, read from the
// bytes: whether the frame carries its own tables, and whether they repeat
// the frame before.
void headerTables(const std::vector<uint8_t> &file, size_t pos, std::string *dht, std::string *dqt) {
    // Starts after the two bytes of the start marker and goes from segment to segment. The loop
    // condition makes sure that a marker and its length can be read, so a truncated header ends
    // the walk, and whatever was collected so far stands.
    size_t i = pos + 2;
    while (i + 4 <= file.size() && file[i] == 0xFF) {
        const int m = file[i + 1];
        // A marker may be preceded by extra FF bytes; stepping by one finds the byte that names
        // it.
        if (m == 0xFF) {
            i++;
            continue;
        }
        // The length is big-endian and counts its own two bytes but not the marker. For 01 A2 it
        // is 418: the body is 416 bytes and the next marker is 420 bytes on.
        const size_t n = size_t(file[i + 2] << 8 | file[i + 3]);
        // The scan marker ends the header, as entropy-coded data follows it. A second start
        // marker, an end marker, or a length too small or reaching past the file also stops the
        // walk before the body is copied.
        if (m == 0xDA || m == 0xD8 || m == 0xD9 || n < 2 || i + 2 + n > file.size()) break;
        if (m == 0xC4) dht->append(reinterpret_cast<const char *>(&file[i + 4]), n - 2);
        if (m == 0xDB) dqt->append(reinterpret_cast<const char *>(&file[i + 4]), n - 2);
        i += 2 + n;
    }
}

// Walks the frames of a stream through one open (from its first frame) and
// describes them: count, sizes, layouts, tables. Returns the number of frames.
int describeFrames(const std::vector<uint8_t> &file, int32_t *pFirst) {
    auto rec = newRecord();
    JPEGIMAGE &j = *rec;
    int ok = JPEG_openRAM(&j, const_cast<uint8_t *>(file.data()), int(file.size()), discardDraw);
    if (!ok && JPEG_getLastReason(&j) == JPEG_REASON_NO_SOI) ok = JPEG_nextFrame(&j);  // an AVI: frames further in
    std::vector<FrameFacts> frames;
    for (;;) {
        // Only "no more frames" ends the stream. A frame that fails for another reason is recorded
        // with ok = 0 and the walk goes on to the next, so one damaged header does not hide the
        // rest.
        if (!ok && JPEG_getLastReason(&j) == JPEG_REASON_NO_MORE_FRAMES) break;
        FrameFacts f{JPEG_getFramePosition(&j), ok, JPEG_getWidth(&j), JPEG_getHeight(&j), j.ucNumComponents,
                     JPEG_getSubSample(&j), "", "", samplingText(j, ok)};
        headerTables(file, size_t(f.pos), &f.tables, &f.quant);
        frames.push_back(f);
        // Bounds memory and time on a stream with an enormous number of frames; the counts then
        // cover only the frames read so far.
        if (frames.size() > 1000000) break;
        ok = JPEG_nextFrame(&j);
    }
    JPEG_close(&j);
    *pFirst = frames.empty() ? 0 : frames[0].pos;
    // An ordinary file, one frame at byte 0, prints nothing here, and infoOne describes it alone.
    // A single frame further in is still reported, together with its position.
    if (frames.size() < 2 && *pFirst == 0) return int(frames.size());
    printf("  frames: %zu, the first at byte %d\n", frames.size(), frames[0].pos);
    // sizes and layouts, each with the number of frames that have it
    std::vector<std::pair<std::string, int>> kinds;
    int refused = 0, own = 0, repeatTables = 0, repeatQuant = 0;
    for (size_t k = 0; k < frames.size(); k++) {
        const FrameFacts &f = frames[k];
        if (!f.ok) refused++;
        char buf[160];
        snprintf(buf, sizeof buf, "%d x %d, %s", f.width, f.height,
                 f.sampling.c_str());
        // Frames are grouped by the printed text itself, so two that read the same are one kind.
        // The kinds stay in order of first appearance.
        auto it = std::find_if(kinds.begin(), kinds.end(), [&](const std::pair<std::string, int> &p) { return p.first == buf; });
        if (it == kinds.end()) kinds.push_back({buf, 1});
        else it->second++;
        // own counts the frames that bring Huffman tables. A repeat also needs a frame before it,
        // hence the test of k and the n - 1 in the totals below.
        if (!f.tables.empty()) own++;
        if (k && !f.tables.empty() && f.tables == frames[k - 1].tables) repeatTables++;
        if (k && f.quant == frames[k - 1].quant) repeatQuant++;
    }
    for (auto &kind : kinds) printf("  frames of %s: %d\n", kind.first.c_str(), kind.second);
    if (refused) printf("  frames refused at their header: %d\n", refused);
    const int n = int(frames.size());
    if (own == n)
        printf("  Huffman tables: in every frame");
    else if (own == 0)
        printf("  Huffman tables: none in the frames (the standard tables)");
    else
        printf("  Huffman tables: in %d of the frames, the standard tables in the others", own);
    if (own) printf("; %d of %d frames repeat those of the frame before", repeatTables, n - 1);
    printf("; %d of %d repeat its quantisation tables\n", repeatQuant, n - 1);
    return n;
}

// A PNG name from a pattern with one %d-style field; "" when the pattern has
// none, more than one, or another conversion.
std::string frameName(const std::string &pattern, int k) {
    // Copies the pattern and replaces its one field by k: "a%03d.png" with 7 gives "a007.png", and
    // "%%" gives a plain percent sign. An empty result marks a bad pattern, which cmdFrames checks
    // once with frame 0 before it reads the clip.
    std::string out;
    int fields = 0;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            i++;
            continue;
        }
        size_t e = i + 1;
        while (e < pattern.size() && (isdigit((unsigned char)pattern[e]) || pattern[e] == '0')) e++;
        // Refuses a percent sign at the end, a conversion other than d, more than three digits
        // before the d, and a second field.
        if (e >= pattern.size() || pattern[e] != 'd' || e - i > 4 || ++fields > 1) return "";
        char buf[32];
        // The format is rebuilt from the digits alone, so snprintf sees exactly one integer
        // conversion whatever else the pattern contains.
        snprintf(buf, sizeof buf, ("%" + pattern.substr(i + 1, e - i - 1) + "d").c_str(), k);
        out += buf;
        i = e;
    }
    return fields == 1 ? out : "";
}

int cmdFrames(int argc, char **argv) {
    if (wantsHelp(argc, argv)) {
        fputs(kFramesHelp, stdout);
        return EXIT_OK;
    }
    DecodeArgs a;
    int status = parseDecodeArgs(argc, argv, &a, "frames");
    if (status != EXIT_OK) return status;
    if (a.thumb || a.fitW) return usageError("frames", "frames takes no --thumb or --fit");
    if (!a.output.empty() && frameName(a.output, 0).empty())
        return usageError("frames", "-o takes a pattern with one %d field, for example frame%04d.png");
    std::vector<uint8_t> file;
    std::string error;
    if (!readFile(a.input, &file, &error)) {
        fprintf(stderr, "veldrix: %s\n", error.c_str());
        return EXIT_IO;
    }
    auto img = newRecord();
    JPEGIMAGE &j = *img;
    Canvas canvas;
    canvas.verbose = a.verbose;
    int effectiveType = a.pixel;
    if (a.lumaOnly && strips::kPixelTypes[effectiveType].colour) effectiveType = JPEG_PIXEL_GRAY8;
    canvas.channels = strips::kPixelTypes[effectiveType].colour ? 3 : 1;
    const int shownType = a.panel >= 0 ? a.panel : effectiveType;
    canvas.bigEndian565 = shownType == JPEG_PIXEL_RGB565_BE || shownType == JPEG_PIXEL_BGR565_BE;
    canvas.bgr565 = shownType == JPEG_PIXEL_BGR565_LE || shownType == JPEG_PIXEL_BGR565_BE;

    using Clock = std::chrono::steady_clock;
    // The clock starts before the open, so the first frame's time includes opening the stream and
    // making the settings. For later frames it is restarted just before nextFrame.
    auto t0 = Clock::now();
    int ok = JPEG_openRAM(&j, file.data(), int(file.size()), Canvas::draw);
    if (!ok && JPEG_getLastReason(&j) == JPEG_REASON_NO_SOI) ok = JPEG_nextFrame(&j);  // an AVI: frames further in
    // the settings, once: they stay for every frame
    j.pUser = &canvas;
    JPEG_setPixelType(&j, a.pixel);
    if (a.maxMcus) JPEG_setMaxOutputSize(&j, a.maxMcus);
    if (a.crop) JPEG_setCropArea(&j, a.cropRect[0], a.cropRect[1], a.cropRect[2], a.cropRect[3]);
    int options = scaleOption(a.scale);
    if (a.autoOrient) options |= JPEG_OPT_AUTO_ORIENT;
    if (a.lumaOnly) options |= JPEG_OPT_LUMA_ONLY;
    if (a.doubleBuffer) options |= JPEG_OPT_DOUBLE_BUFFER;
    std::vector<uint8_t> dither, workspace;
    // seen counts the frames met, frames those handed to the decoder, failed the ones among them
    // that did not decode, and bad those plus the frames refused at their header. Hence frames -
    // failed is the number decoded, and the mean is taken over frames.
    int seen = 0, frames = 0, failed = 0, bad = 0, slowest = -1;
    double total = 0, worst = 0;
    for (int k = 0;; k++) {
        if (!ok && JPEG_getLastReason(&j) == JPEG_REASON_NO_MORE_FRAMES) break;
        const int32_t pos = JPEG_getFramePosition(&j);
        seen++;
        // As in cmdDecode, an unsupported frame is still tried if a workspace can help and the
        // preview was not asked for. A refused frame is reported and skipped, and the loop moves
        // on.
        if (!ok && !(JPEG_getLastError(&j) == JPEG_ERR_UNSUPPORTED && !a.dcPreview &&
                     JPEG_getWorkspaceSize(&j, options, nullptr) > 0)) {
            fprintf(stderr, "veldrix: frame %d at byte %d refused: %s: %s\n", k, pos, errorName(JPEG_getLastError(&j)),
                    reasonText(&j));
            bad++;
        } else {
            // The canvas is used again for each frame, so the last frame's strips must go first;
            // otherwise they would be assembled into this picture. The pixel format flags and
            // channels stay.
            canvas.strips.clear();
            canvas.data.clear();
            canvas.bpp = 0;
            // Measured anew for each frame, since frames of one stream may differ in size and
            // coding. Resizing keeps the memory already held, so equal frames do not allocate
            // again.
            workspace.resize(a.dcPreview ? 0 : size_t(JPEG_getWorkspaceSize(&j, options, nullptr)));
            if (isDithered(a.pixel)) {
                int shift = scaleShift(a.scale);
                // Without a workspace a progressive frame comes out as the 1/8 preview even at
                // scale 1, so the dither buffer is sized for shift 3.
                if ((j.ucMode == JPEG_MODE_PROGRESSIVE || j.ucMode == 0xCA) && workspace.empty() && shift == 0) shift = 3;
                // MCU columns times the scaled MCU size: a 320 pixel wide frame with 16 x 16 MCUs
                // at shift 1 needs 20 * 8 * 8 = 1280 bytes.
                dither.assign(ditherBytes(&j, shift), 0);
            }
            JPEGDECODEPARAMS params;
            memset(&params, 0, sizeof params);
            params.iOptions = options;
            params.pDither = dither.empty() ? nullptr : dither.data();
            params.iOrientation = a.orientation;
            params.pWorkspace = workspace.empty() ? nullptr : workspace.data();
            params.iWorkspaceSize = int32_t(workspace.size());
            const int decoded = JPEG_decodeEx(&j, &params);
            // Read straight after the decode, so assembling and writing the PNG below are not part
            // of the frame's time.
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            frames++;
            total += us;
            if (us > worst) worst = us, slowest = k;
            if (!decoded) {
                fprintf(stderr, "veldrix: frame %d at byte %d: decode failed: %s: %s\n", k, pos,
                        errorName(JPEG_getLastError(&j)), reasonText(&j));
                bad++;
                failed++;
            }
            if (a.verbose) fprintf(stderr, "frame %d at byte %d: %d x %d, %.0f us\n", k, pos, JPEG_getWidth(&j),
                                   JPEG_getHeight(&j), us);
            // A frame that failed part way is still written if it delivered strips. Files are
            // numbered by k, the position in the stream, so a refused frame leaves a gap and does
            // not shift the later numbers.
            if (!a.output.empty() && !canvas.strips.empty()) {
                long uncovered, overlapped;
                const PngImage png = canvas.assemble(&uncovered, &overlapped);
                if (!writePng(frameName(a.output, k), png, &error)) {
                    fprintf(stderr, "veldrix: %s\n", error.c_str());
                    JPEG_close(&j);
                    return EXIT_IO;
                }
            }
        }
        t0 = Clock::now();
        ok = JPEG_nextFrame(&j);
    }
    JPEG_close(&j);
    printf("%s: %d frame%s, %d decoded", shownName(a.input).c_str(), seen, seen == 1 ? "" : "s", frames - failed);
    if (bad) printf(", %d refused or failed", bad);
    if (frames)
        printf("; slowest frame %d: %.0f us; mean %.0f us per frame\n", slowest, worst, total / frames);
    else
        printf("\n");
    if (!canvas.problem.empty()) fprintf(stderr, "veldrix: warning: %s\n", canvas.problem.c_str());
    // A stream in which no frame reached the decoder counts as refused too, even if nothing was
    // reported as bad.
    return bad || !frames ? EXIT_REFUSED : EXIT_OK;
}

// ---------------------------------------------------------------- time

int cmdTime(int argc, char **argv) {
    if (wantsHelp(argc, argv)) {
        fputs(kTimeHelp, stdout);
        return EXIT_OK;
    }
    std::string input;
    int minMs = 100;
    bool dcPreview = false;
    for (int i = 0; i < argc; i++) {
        const Arg parsed(argv[i]);
        const std::string &arg = parsed.name;
        if (arg == "--dc-preview") {
            dcPreview = true;
        } else if (arg == "--min-ms") {
            const char *v = parsed.hasValue ? parsed.value.c_str() : i + 1 < argc ? argv[++i] : nullptr;
            // parseInt returns false for a null pointer, so a missing value ends in the same
            // message as a bad one. 0 is allowed and leaves just the minimum number of runs.
            if (!parseInt(v, 0, 600000, &minMs))
                return usageError("time", "--min-ms takes a whole number of milliseconds");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("time", "unknown option " + arg);
        } else if (input.empty()) {
            input = arg;
        } else {
            return usageError("time", "time takes one input file");
        }
    }
    if (input.empty()) return usageError("time", "time needs an input file");

    std::vector<uint8_t> file;
    std::string error;
    if (!readFile(input, &file, &error)) {
        fprintf(stderr, "veldrix: %s\n", error.c_str());
        return EXIT_IO;
    }
    // This first open only decides whether the file can be timed and supplies the heading. The
    // record is closed after that and opened afresh for each measurement.
    auto img = newRecord();
    // as decode: a file whose first scan needs the workspace is refused by the open alone
    if (!JPEG_openRAM(img.get(), file.data(), int(file.size()), discardDraw) &&
        !(!dcPreview && JPEG_getLastError(img.get()) == JPEG_ERR_UNSUPPORTED &&
          JPEG_getWorkspaceSize(img.get(), 0, nullptr) > 0)) {
        int err = JPEG_getLastError(img.get());
        fprintf(stderr, "veldrix: %s refused: %s: %s\n", shownName(input).c_str(), errorName(err),
                reasonText(img.get()));
        return EXIT_REFUSED;
    }
    const bool progressive = img->ucMode == JPEG_MODE_PROGRESSIVE || img->ucMode == 0xCA;
    const int32_t fullWorkspace = dcPreview ? 0 : JPEG_getWorkspaceSize(img.get(), 0, nullptr);
    printf("%s: %d x %d%s; best open+decode time in microseconds\n", shownName(input).c_str(),
           JPEG_getWidth(img.get()), JPEG_getHeight(img.get()),
           !progressive        ? ""
           : dcPreview || !fullWorkspace ? ", progressive: the DC preview (1/1 decodes at 1/8)"
                                         : ", progressive: in full, in a workspace");
    JPEG_close(img.get());
    const int scales[] = {1, 2, 4, 8};
    printf("%-10s", "pixel");
    // The temporary string lives until the end of the printf statement, so its c_str() is still
    // valid when it is printed.
    for (int s : scales) printf(" %10s", s == 1 ? "1/1" : ("1/" + std::to_string(s)).c_str());
    printf("\n");
    using Clock = std::chrono::steady_clock;
    for (int type = 0; type < strips::kPixelTypeCount; type++) {
        printf("%-10s", strips::kPixelTypes[type].name);
        for (int s : scales) {
            // the buffers this decode's plan names, made before the timing
            JPEG_openRAM(img.get(), file.data(), int(file.size()), discardDraw);
            JPEG_setPixelType(img.get(), type);
            JPEGDECODEPARAMS params;
            memset(&params, 0, sizeof params);
            params.iOptions = scaleOption(s);
            std::vector<uint8_t> workspace(dcPreview ? 0 : size_t(JPEG_getWorkspaceSize(img.get(), params.iOptions, nullptr)));
            params.pWorkspace = workspace.empty() ? nullptr : workspace.data();
            params.iWorkspaceSize = int32_t(workspace.size());
            uint8_t probe = 0;
            // Any non-null pointer does for the plan, which is asked only for the size. The real
            // buffer takes its place below, before the first decode.
            params.pDither = isDithered(type) ? &probe : nullptr;
            JPEGDECODEPLAN plan;
            JPEG_getDecodePlan(img.get(), &params, &plan);
            JPEG_close(img.get());
            // The extra byte keeps the vector from being empty, so data() gives a usable pointer
            // even if the plan names 0 bytes. iDitherSize still passes on the plan's own figure.
            std::vector<uint8_t> dither(size_t(plan.iDitherSize) + 1);
            if (isDithered(type)) {
                params.pDither = dither.data();
                params.iDitherSize = plan.iDitherSize;
            }
            double best = 1e300;
            int runs = 0;
            auto start = Clock::now();
            bool failed = false;
            // Runs at least three times and until minMs has passed, and keeps the fastest run,
            // since interruptions by other work only ever add time. The closing of the record
            // falls outside the measured span.
            do {
                auto t0 = Clock::now();
                JPEG_openRAM(img.get(), file.data(), int(file.size()), discardDraw);
                JPEG_setPixelType(img.get(), type);
                int ok = JPEG_decodeEx(img.get(), &params);
                auto t1 = Clock::now();
                JPEG_close(img.get());
                if (!ok) {
                    // One failure ends the cell and prints "failed" in place of a time. The rest
                    // of the table is still measured.
                    failed = true;
                    break;
                }
                best = std::min(best, std::chrono::duration<double, std::micro>(t1 - t0).count());
                runs++;
            } while (runs < 3 || Clock::now() - start < std::chrono::milliseconds(minMs));
            if (failed)
                printf(" %10s", "failed");
            else
                printf(" %10.0f", best);
        }
        printf("\n");
        // A row can take a while, so it is pushed out when complete; through a pipe the table
        // would otherwise appear only at the end.
        fflush(stdout);
    }
    return EXIT_OK;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usageError("", "no command given");
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        fputs(kMainHelp, stdout);
        return EXIT_OK;
    }
    if (cmd == "--version") {
        printf("veldrix %s\n", VELDRIX_VERSION);
        return EXIT_OK;
    }
    // The commands get the arguments after their own name, so index 0 is their first argument and
    // "veldrix decode --help" is answered by the command itself.
    if (cmd == "info") return cmdInfo(argc - 2, argv + 2);
    if (cmd == "decode") return cmdDecode(argc - 2, argv + 2);
    if (cmd == "time") return cmdTime(argc - 2, argv + 2);
    if (cmd == "frames") return cmdFrames(argc - 2, argv + 2);
    return usageError("", "unknown command " + cmd);
}
