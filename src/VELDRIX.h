/*
 * VELDRIX - a small JPEG decoder for machines with little memory.
 *
 * The whole decoder state lives in one fixed-size record (JPEGIMAGE) owned by
 * the caller; nothing is ever allocated. Pixels leave in strips of whole MCUs
 * through a draw callback, or go straight into a caller's framebuffer.
 *
 * This header compiles as C and as C++. The plain JPEG_* functions have C
 * linkage; the class VELDRIX exists only for C++ callers.
 */
#ifndef VELDRIX_H
#define VELDRIX_H

#include <stdint.h>
#include <string.h>
#include <stdio.h>

/* Option bits for decode() / decodeDither(). */
#define JPEG_OPT_SCALE_HALF     0x02
#define JPEG_OPT_SCALE_QUARTER  0x04
#define JPEG_OPT_SCALE_EIGHTH   0x08
#define JPEG_OPT_EXIF_THUMB     0x20
#define JPEG_OPT_LUMA_ONLY      0x40
#define JPEG_OPT_DOUBLE_BUFFER  0x80
#define JPEG_OPT_AUTO_ORIENT    0x100  /* turn the picture upright by its EXIF orientation */
#define JPEG_OPT_SMOOTH         0x200  /* the closer picture at a small cost: subsampled chroma
                                          interpolated, not repeated; 1/4 from nine coefficients */

/* Output pixel types (ucPixelType). */
enum {
    JPEG_PIXEL_RGB565_LE = 0,   /* 16 bpp, low byte first */
    JPEG_PIXEL_RGB565_BE,       /* 16 bpp, high byte first */
    JPEG_PIXEL_RGB32,           /* 32 bpp: bytes R, G, B, 0xFF */
    JPEG_PIXEL_GRAY8,           /* 8 bpp grey */
    JPEG_PIXEL_GRAY4_DITHER,    /* 4 bpp dithered grey, in the dither buffer */
    JPEG_PIXEL_GRAY2_DITHER,    /* 2 bpp dithered grey */
    JPEG_PIXEL_GRAY1_DITHER,    /* 1 bpp dithered grey */
    JPEG_PIXEL_BGR565_LE,       /* 16 bpp, blue in the top bits, low byte first (BGR-wired panels) */
    JPEG_PIXEL_BGR565_BE,       /* 16 bpp, blue in the top bits, high byte first */
    JPEG_PIXEL_RGB888,          /* 24 bpp: bytes R, G, B (18-bit panels that take 3 bytes a pixel) */
    JPEG_PIXEL_TYPE_COUNT       /* number of pixel types, not a type */
};

/* Error codes (iError, getLastError). */
enum {
    JPEG_ERR_NONE = 0,
    JPEG_ERR_BAD_PARAMETER,
    JPEG_ERR_DECODE_FAILED,
    JPEG_ERR_UNSUPPORTED,
    JPEG_ERR_NOT_JPEG
};

/* Why the last operation failed (getLastReason): one row per cause the
 * library detects, with the error code (getLastError) it always comes with
 * and its text (getReasonText). This list is the one table of reasons: the
 * enum below, JPEG_getReasonText, JPEG_getReasonError and the reasons table
 * of docs/usage.md are all made from it (tests/docs/reasons_table.cpp holds
 * the guide's table to it). Rows are grouped by error code; new rows go at
 * the end of their group, and the values are renumbered with them (callers
 * use the names, not the numbers). */
#define JPEG_REASON_TABLE(X) \
    X(NONE,                 JPEG_ERR_NONE,          "no error") \
    /* the caller's request */ \
    X(NO_SOURCE,            JPEG_ERR_BAD_PARAMETER, "no open file") \
    X(OPEN_FAILED,          JPEG_ERR_BAD_PARAMETER, "file cannot be opened") \
    X(NO_OUTPUT,            JPEG_ERR_BAD_PARAMETER, "no draw callback or framebuffer") \
    X(NO_PARAMS,            JPEG_ERR_BAD_PARAMETER, "no decode parameters") \
    X(PIXEL_TYPE,           JPEG_ERR_BAD_PARAMETER, "pixel type out of range") \
    X(ORIENTATION,          JPEG_ERR_BAD_PARAMETER, "orientation outside 0 to 8") \
    X(POSITION,             JPEG_ERR_BAD_PARAMETER, "output position too large") \
    X(PITCH,                JPEG_ERR_BAD_PARAMETER, "framebuffer pitch negative or narrower than the picture") \
    X(TURNED_DITHER,        JPEG_ERR_BAD_PARAMETER, "dithered pixel types cannot be turned") \
    X(DOUBLE_BUFFER_DITHER, JPEG_ERR_BAD_PARAMETER, "double buffering with a dither buffer") \
    X(DITHER_BUFFER,        JPEG_ERR_BAD_PARAMETER, "no dither buffer") \
    X(DITHER_WIDE,          JPEG_ERR_BAD_PARAMETER, "picture too wide for dithering") \
    X(DITHER_SMALL,         JPEG_ERR_BAD_PARAMETER, "dither buffer too small") \
    X(FRAMEBUFFER_SMALL,    JPEG_ERR_BAD_PARAMETER, "framebuffer too small") \
    X(WORKSPACE_SMALL,      JPEG_ERR_BAD_PARAMETER, "workspace too small") \
    X(NO_THUMB,             JPEG_ERR_BAD_PARAMETER, "thumbnail not found") \
    X(THUMB_CROP,           JPEG_ERR_BAD_PARAMETER, "crop not on the thumbnail's MCU grid for a framebuffer") \
    X(EMPTY_CROP,           JPEG_ERR_BAD_PARAMETER, "crop rectangle empty") \
    X(FRAME_RESIZED,        JPEG_ERR_BAD_PARAMETER, "frame size changed since the crop or framebuffer was set") \
    X(TOO_MANY_SCANS,       JPEG_ERR_BAD_PARAMETER, "too many scans for band passes") \
    X(MCU_TOO_LARGE,        JPEG_ERR_BAD_PARAMETER, "MCU too large for a turned or double-buffered strip") \
    /* the source and its data */ \
    X(READ_FAILED,          JPEG_ERR_DECODE_FAILED, "read from the source failed") \
    X(SEEK_FAILED,          JPEG_ERR_DECODE_FAILED, "seek in the source did not land") \
    X(TRUNCATED,            JPEG_ERR_DECODE_FAILED, "file ends inside the image data") \
    X(DATA_DAMAGED,         JPEG_ERR_DECODE_FAILED, "image data damaged") \
    X(MARKER_DAMAGED,       JPEG_ERR_DECODE_FAILED, "marker segment damaged") \
    X(FRAME_DAMAGED,        JPEG_ERR_DECODE_FAILED, "frame header damaged") \
    X(DQT_DAMAGED,          JPEG_ERR_DECODE_FAILED, "quantisation table damaged") \
    X(DHT_DAMAGED,          JPEG_ERR_DECODE_FAILED, "Huffman table damaged") \
    X(SCAN_HEADER,          JPEG_ERR_DECODE_FAILED, "scan header damaged") \
    X(MISSING_TABLE,        JPEG_ERR_DECODE_FAILED, "scan uses an undefined table") \
    X(NO_SCAN,              JPEG_ERR_DECODE_FAILED, "file ends before the first scan") \
    X(THUMB_FRAME,          JPEG_ERR_DECODE_FAILED, "thumbnail frame differs from the one found at the open") \
    X(FRAME_CHANGED,        JPEG_ERR_DECODE_FAILED, "frame differs from the one found at the open") \
    X(IMAGE_CUT,            JPEG_ERR_DECODE_FAILED, "image cut short by the start of another image") \
    X(QUANT_UNDEFINED,      JPEG_ERR_DECODE_FAILED, "quantisation table never defined") \
    /* the file's kind */ \
    X(HIERARCHICAL,         JPEG_ERR_UNSUPPORTED,   "hierarchical frame") \
    X(LOSSLESS,             JPEG_ERR_UNSUPPORTED,   "lossless frame") \
    X(PRECISION,            JPEG_ERR_UNSUPPORTED,   "12-bit samples") \
    X(PRECISION_OTHER,      JPEG_ERR_UNSUPPORTED,   "sample precision not 8 bits") \
    X(COMPONENTS,           JPEG_ERR_UNSUPPORTED,   "component count not 1 or 3") \
    X(COMPONENTS_2,         JPEG_ERR_UNSUPPORTED,   "2 components") \
    X(SAMPLING,             JPEG_ERR_UNSUPPORTED,   "sampling factors not supported") \
    X(SAMPLING_ZERO,        JPEG_ERR_UNSUPPORTED,   "sampling factor 0") \
    X(TABLE_IN_BASELINE,    JPEG_ERR_UNSUPPORTED,   "Huffman table 2 or 3 in a baseline scan") \
    X(TABLE_2_3,            JPEG_ERR_UNSUPPORTED,   "scan uses Huffman table 2 or 3") \
    X(HUFFMAN_SHAPE,        JPEG_ERR_UNSUPPORTED,   "Huffman table shape") \
    X(SEPARATE_SCANS,       JPEG_ERR_UNSUPPORTED,   "components in separate scans need a workspace") \
    X(PROGRESSIVE_SCAN,     JPEG_ERR_UNSUPPORTED,   "first progressive scan not a DC scan") \
    X(DNL_HEIGHT,           JPEG_ERR_UNSUPPORTED,   "image height given by a DNL marker") \
    X(LEFT_OUT,             JPEG_ERR_UNSUPPORTED,   "left out of this build") \
    X(JPEG_LS,              JPEG_ERR_UNSUPPORTED,   "JPEG-LS file") \
    /* not a JPEG stream */ \
    X(NO_SOI,               JPEG_ERR_NOT_JPEG,      "no start-of-image marker") \
    X(NO_FRAME,             JPEG_ERR_NOT_JPEG,      "no frame header before the end of the file") \
    X(NO_MORE_FRAMES,       JPEG_ERR_NOT_JPEG,      "no more frames in the source")

#define JPEG_REASON_ENUM_ROW(name, code, text) JPEG_REASON_##name,
enum {
    JPEG_REASON_TABLE(JPEG_REASON_ENUM_ROW)
    JPEG_REASON_COUNT               /* number of reasons, not a reason */
};
#undef JPEG_REASON_ENUM_ROW

/* Turns for JPEGDECODEPARAMS.iOrientation, numbered as the EXIF orientation
 * values: value N turns a picture stored with orientation N upright. With
 * JPEG_OPT_AUTO_ORIENT the file's own turn comes first, this one after it. */
enum {
    JPEG_ORIENT_NONE = 0,           /* as stored (EXIF 1 means the same) */
    JPEG_ORIENT_MIRROR_H = 2,       /* mirror left-right */
    JPEG_ORIENT_ROTATE_180 = 3,
    JPEG_ORIENT_MIRROR_V = 4,       /* mirror top-bottom */
    JPEG_ORIENT_TRANSPOSE = 5,      /* mirror in the top-left to bottom-right diagonal */
    JPEG_ORIENT_ROTATE_90 = 6,      /* rotate 90 degrees clockwise */
    JPEG_ORIENT_TRANSVERSE = 7,     /* mirror in the top-right to bottom-left diagonal */
    JPEG_ORIENT_ROTATE_270 = 8      /* rotate 90 degrees anticlockwise */
};

/* Source kinds (ucMemType). */
enum {
    JPEG_MEM_RAM = 0,
    JPEG_MEM_FLASH
};

/* Frame modes (ucMode): the second byte of the frame marker. */
#define JPEG_MODE_BASELINE     0xC0
#define JPEG_MODE_EXTENDED     0xC1   /* 8-bit extended sequential: decoded as baseline */
#define JPEG_MODE_PROGRESSIVE  0xC2

/* Subsampling codes (ucSubSample): H in the high nibble, V in the low one. */
#define JPEG_SUBSAMPLE_GRAY    0x00   /* one component, MCU 8x8 */
#define JPEG_SUBSAMPLE_444     0x11   /* MCU 8x8 */
#define JPEG_SUBSAMPLE_440     0x12   /* MCU 8 wide x 16 high */
#define JPEG_SUBSAMPLE_422     0x21   /* MCU 16 wide x 8 high */
#define JPEG_SUBSAMPLE_420     0x22   /* MCU 16x16 */

/* Record storage sizes. */
#define JPEG_FILE_BUF_SIZE     2048
#define JPEG_PIXEL_BUF_ELEMS   2048   /* usable uint16_t elements (4096 bytes) */
#define JPEG_MCU_BLOCKS        6

typedef uint64_t my_ulong;

typedef struct jpeg_file_tag {
    int32_t iPos;       /* current read position in the source */
    int32_t iSize;      /* total size of the source in bytes */
    uint8_t *pData;     /* memory and flash sources: start of the data */
    void *fHandle;      /* file or caller handle */
} JPEGFILE;

typedef struct jpeg_draw_tag {
    int x, y;           /* output position of the strip's top-left corner */
    int iWidth;         /* strip width in pixels, also the row stride */
    int iHeight;        /* rows in the strip */
    int iWidthUsed;     /* pixels of each row inside the image and crop */
    int iBpp;           /* 16, 24, 32, 8, 4, 2 or 1 */
    uint16_t *pPixels;
    void *pUser;
} JPEGDRAW;

typedef int32_t (JPEG_READ_CALLBACK)(JPEGFILE *pFile, uint8_t *pBuf, int32_t iLen);
typedef int32_t (JPEG_SEEK_CALLBACK)(JPEGFILE *pFile, int32_t iPosition);
typedef int (JPEG_DRAW_CALLBACK)(JPEGDRAW *pDraw);
typedef void *(JPEG_OPEN_CALLBACK)(const char *szFilename, int32_t *pFileSize);
typedef void (JPEG_CLOSE_CALLBACK)(void *pHandle);

/* How the components of a frame of three or four components are coded, as
 * the open found it: JPCI[0].component_index holds one of these (and the
 * other entries' component_index their sampling byte, H << 4 | V, the first
 * component's being ucSubSample). Inverted inks: 255 is no ink, as the
 * files with an Adobe segment store them. */
enum {
    JPEG_CODING_YCC = 0,        /* Y, Cb, Cr */
    JPEG_CODING_RGB,            /* R, G, B, no colour transform */
    JPEG_CODING_CMYK,           /* C, M, Y, K as ink amounts (no Adobe segment) */
    JPEG_CODING_CMYK_INVERTED,  /* C, M, Y, K inverted (Adobe transform 0) */
    JPEG_CODING_YCCK            /* Y, Cb, Cr, K: inverted C, M, Y by the colour transform (Adobe transform 2) */
};

typedef struct _jpegcompinfo {
    unsigned char component_needed;
    unsigned char component_id;
    unsigned char component_index;
    unsigned char quant_tbl_no;
    unsigned char dc_tbl_no;
    unsigned char ac_tbl_no;
} JPEGCOMPINFO;

typedef struct buffered_bits {
    unsigned char *pBuf;    /* byte of ucFileBuf that ulBits was loaded from */
    my_ulong ulBits;        /* the 8 bytes at pBuf, big-endian */
    uint32_t ulBitOff;      /* leading bits of ulBits already consumed */
} BUFFERED_BITS;

/* The description of one decode (JPEG_decodeEx, JPEG_getDecodePlan). Clear
 * it (memset to 0) and set what the decode needs: all zero is
 * decode(0, 0, 0). Every buffer named here carries its size in bytes; a size
 * of 0 trusts the buffer to be as large as the documented rule (and
 * JPEG_getDecodePlan) says, a size that is given and too small is refused
 * before anything is drawn, and nothing outside a sized buffer is written.
 * The pixel type, crop, strip limit and user pointer are the record's
 * settings (setPixelType, setCropArea, ...); no decode changes them. */
typedef struct jpeg_decode_params_tag {
    int x, y;                   /* output position of the picture's top-left corner */
    int iOptions;               /* JPEG_OPT_* bits */
    uint8_t *pDither;           /* dither buffer for the dithered pixel types (and grey strips) */
    void *pWorkspace;           /* memory lent for progressive and multi-scan files, or NULL */
    int32_t iWorkspaceSize;     /* its size in bytes */
    int iOrientation;           /* JPEG_ORIENT_*: applied after JPEG_OPT_AUTO_ORIENT's turn */
    int iPitch;                 /* framebuffer row stride in pixels; 0: the crop width (iCropCX,
                                   or iCropCY when the turn swaps width and height) */
    void *pFramebuffer;         /* decode into this buffer, no draw calls; NULL: the one
                                   setFramebuffer gave, if any */
    int32_t iFramebufferSize;   /* bytes of the framebuffer; 0: trusted */
    int32_t iDitherSize;        /* bytes of pDither; 0: trusted */
} JPEGDECODEPARAMS;

/* What a decode with a JPEGDECODEPARAMS would do (JPEG_getDecodePlan),
 * found by the same checks, with nothing drawn. */
typedef struct jpeg_decode_plan_tag {
    int x, y;                   /* output position of the delivered picture (the decode's x, y) */
    int iWidth, iHeight;        /* the delivered picture, after crop, scale and turn */
    int iOptions;               /* the options in effect (JPEG_OPT_SCALE_EIGHTH added for a preview) */
    int bPreview;               /* 1: a progressive file delivers its DC preview (no workspace lent) */
    int32_t iWorkspaceSize;     /* workspace bytes for one pass at the requested scale; 0: none needed */
    int32_t iWorkspaceMinimum;  /* the least that band passes accept; 0: none needed */
    int32_t iDitherSize;        /* bytes of pDither the decode uses; 0: none */
    int32_t iFramebufferSize;   /* bytes a framebuffer for this decode needs, at iPitch */
    int iPitch;                 /* framebuffer row stride in pixels in effect */
    int iBpp;                   /* output bits per pixel: 32, 24, 16, 8, 4, 2 or 1 */
    int iPasses;                /* band passes through the workspace lent (1: one pass, each pass reading
                                   the file at most once); 0: none lent, or too small (a decode refuses it) */
} JPEGDECODEPLAN;

/* What JPEG_fitScale found for a box: the largest scale at which the turned
 * picture fits, and whether the EXIF thumbnail fits it better. The sizes are
 * those of decodes that lend the workspace named here. */
typedef struct jpeg_fit_tag {
    int iOptions;               /* JPEG_OPT_SCALE_* bits to decode with (0: full size) */
    int iWidth, iHeight;        /* the turned picture at that scale */
    int bFits;                  /* 0: even 1/8 is larger than the box */
    int bThumbBetter;           /* the thumbnail fits and is larger than that picture */
    int iThumbOptions;          /* scale bits for the thumbnail, when bThumbBetter */
    int iThumbWidth, iThumbHeight;
    int32_t iWorkspaceSize;     /* workspace the picture's decode needs for those sizes (0: none); a
                                   progressive file decoded without it delivers its DC preview */
    int32_t iThumbWorkspaceSize; /* the same for the thumbnail's decode */
} JPEGFIT;

/* The whole decoder state. Field order and types are part of the interface.
 * b11Bit: bits 0-6 hold the JPEG_REASON_* of the last failure; bit 7 is set
 * by the open when the frame goes through the converters' own paths: its
 * components are not Y, Cb, Cr (JPEG_CODING_* in JPCI[0].component_index),
 * or its sampling is none of the four common layouts. */
typedef struct jpeg_image_tag {
    int iWidth, iHeight;
    int iThumbWidth, iThumbHeight, iThumbData;
    int iXOffset, iYOffset;
    int iCropX, iCropY, iCropCX, iCropCY;
    uint8_t ucBpp, ucSubSample, ucHuffTableUsed;
    uint8_t ucMode, ucOrientation, ucHasThumb, b11Bit;
    uint8_t ucComponentsInScan;
    uint8_t cApproxBitsLow, cApproxBitsHigh;
    uint8_t iScanStart, iScanEnd;
    uint8_t ucFF, ucNumComponents;
    uint8_t ucACTable, ucDCTable, ucMemType, ucPixelType;
    uint16_t u16MCUFlags;
    int iEXIF;
    int iError;
    int iOptions;
    int iVLCOff;
    int iVLCSize;
    int iResInterval;
    int iResCount;
    int iMaxMCUs;
    JPEG_READ_CALLBACK *pfnRead;
    JPEG_SEEK_CALLBACK *pfnSeek;
    JPEG_DRAW_CALLBACK *pfnDraw;
    JPEG_OPEN_CALLBACK *pfnOpen;
    JPEG_CLOSE_CALLBACK *pfnClose;
    JPEGCOMPINFO JPCI[4];
    JPEGFILE JPEGFile;
    BUFFERED_BITS bb;
    void *pUser;
    uint8_t *pDitherBuffer;
    uint16_t *usPixels;
    uint16_t usUnalignedPixels[JPEG_PIXEL_BUF_ELEMS + 8];
    int16_t *sMCUs;
    int16_t sUnalignedMCUs[JPEG_MCU_BLOCKS * 64 + 8];
    void *pFramebuffer;
    int16_t sQuantTable[4 * 64];
    uint8_t ucFileBuf[JPEG_FILE_BUF_SIZE];
    uint8_t ucHuffDC[2 * 1024];
    uint16_t usHuffAC[2 * 2048];
} JPEGIMAGE;

#if defined(__cplusplus) && __cplusplus >= 201103L && defined(__LP64__)
static_assert(sizeof(JPEGIMAGE) == 17944, "JPEGIMAGE layout changed");
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The source stays in place and is never written. */
int JPEG_openRAM(JPEGIMAGE *pJPEG, const uint8_t *pData, int iDataSize, JPEG_DRAW_CALLBACK *pfnDraw);
int JPEG_openFLASH(JPEGIMAGE *pJPEG, const uint8_t *pData, int iDataSize, JPEG_DRAW_CALLBACK *pfnDraw);
int JPEG_openFile(JPEGIMAGE *pJPEG, const char *szFilename, JPEG_DRAW_CALLBACK *pfnDraw);
/* A named source through the caller's callbacks: pfnOpen returns its handle
 * and stores its size. */
int JPEG_open(JPEGIMAGE *pJPEG, const char *szFilename, JPEG_OPEN_CALLBACK *pfnOpen, JPEG_CLOSE_CALLBACK *pfnClose,
              JPEG_READ_CALLBACK *pfnRead, JPEG_SEEK_CALLBACK *pfnSeek, JPEG_DRAW_CALLBACK *pfnDraw);
/* A source the caller opened already: its handle and size. */
int JPEG_openHandle(JPEGIMAGE *pJPEG, void *fHandle, int iDataSize, JPEG_CLOSE_CALLBACK *pfnClose,
                    JPEG_READ_CALLBACK *pfnRead, JPEG_SEEK_CALLBACK *pfnSeek, JPEG_DRAW_CALLBACK *pfnDraw);
void JPEG_close(JPEGIMAGE *pJPEG);
int JPEG_decode(JPEGIMAGE *pJPEG, int x, int y, int iOptions);
int JPEG_decodeDither(JPEGIMAGE *pJPEG, uint8_t *pDither, int iOptions);
int JPEG_decodeEx(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams);
/* Runs every check JPEG_decodeEx runs with the same description and draws
 * nothing: 1, or 0 with the code and reason that decode would give. Fills
 * *pPlan; on a refusal for a buffer (none, or one too small) its sizes are
 * filled too. A thumbnail plan reads the thumbnail's header. */
int JPEG_getDecodePlan(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, JPEGDECODEPLAN *pPlan);
/* Workspace bytes JPEGDECODEPARAMS.pWorkspace needs for the open image at
 * the scale in iOptions (with JPEG_OPT_EXIF_THUMB: for its thumbnail): the
 * result for one pass, *pMinimum (when not NULL) the least that band passes
 * accept. 0: the image decodes without a workspace. The plan's answer; the
 * last error stays. */
int32_t JPEG_getWorkspaceSize(JPEGIMAGE *pJPEG, int iOptions, int32_t *pMinimum);
void JPEG_setCropArea(JPEGIMAGE *pJPEG, int x, int y, int w, int h);
void JPEG_getCropArea(JPEGIMAGE *pJPEG, int *x, int *y, int *w, int *h);
void JPEG_setPixelType(JPEGIMAGE *pJPEG, int iType);
void JPEG_setMaxOutputSize(JPEGIMAGE *pJPEG, int iMaxMCUs);
void JPEG_setFramebuffer(JPEGIMAGE *pJPEG, void *pFramebuffer);
void JPEG_setUserPointer(JPEGIMAGE *pJPEG, void *p);
int JPEG_getLastError(JPEGIMAGE *pJPEG);
int JPEG_getLastReason(JPEGIMAGE *pJPEG);
const char *JPEG_getReasonText(int iReason);
/* The error code a reason comes with (JPEG_REASON_TABLE); -1 for a value that is no reason. */
int JPEG_getReasonError(int iReason);
int JPEG_getWidth(JPEGIMAGE *pJPEG);
int JPEG_getHeight(JPEGIMAGE *pJPEG);
int JPEG_getOrientation(JPEGIMAGE *pJPEG);
int JPEG_getBpp(JPEGIMAGE *pJPEG);
int JPEG_getSubSample(JPEGIMAGE *pJPEG);
int JPEG_hasThumb(JPEGIMAGE *pJPEG);
int JPEG_getThumbWidth(JPEGIMAGE *pJPEG);
int JPEG_getThumbHeight(JPEGIMAGE *pJPEG);
/* The delivered size of a decode with these options and this turn and no
 * workspace (JPEG_getDecodePlan's iWidth, iHeight); 0 when it is refused. */
int JPEG_getOrientedWidth(JPEGIMAGE *pJPEG, int iOptions, int iOrientation);
int JPEG_getOrientedHeight(JPEGIMAGE *pJPEG, int iOptions, int iOrientation);
int JPEG_fitScale(JPEGIMAGE *pJPEG, int iBoxWidth, int iBoxHeight, int iOptions, int iOrientation, JPEGFIT *pFit);
/* Frames of one source (motion JPEG: concatenated frames, an AVI's video
 * chunks, a camera's stream). nextFrame moves to the frame after the
 * current one, over whatever lies between frames, and parses it as an open
 * would, the settings (pixel type, crop, framebuffer, user pointer, strip
 * limit) kept: 1 with the frame's facts; 0 with JPEG_REASON_NO_MORE_FRAMES
 * at the end of the source, or with the reason the frame found is refused
 * for (the next call goes past it). seekFrame makes the first frame at or
 * after a source position current (0: the first frame). getFramePosition:
 * the source position of the current frame's SOI. */
int JPEG_nextFrame(JPEGIMAGE *pJPEG);
int JPEG_seekFrame(JPEGIMAGE *pJPEG, int32_t iPosition);
int32_t JPEG_getFramePosition(JPEGIMAGE *pJPEG);

#ifdef __cplusplus
}

class VELDRIX {
public:
    int openRAM(const uint8_t *pData, int iDataSize, JPEG_DRAW_CALLBACK *pfnDraw);
    int openFLASH(const uint8_t *pData, int iDataSize, JPEG_DRAW_CALLBACK *pfnDraw);
    int open(const char *szFilename, JPEG_DRAW_CALLBACK *pfnDraw);
    int open(const char *szFilename, JPEG_OPEN_CALLBACK *pfnOpen, JPEG_CLOSE_CALLBACK *pfnClose,
             JPEG_READ_CALLBACK *pfnRead, JPEG_SEEK_CALLBACK *pfnSeek, JPEG_DRAW_CALLBACK *pfnDraw);
    int open(void *fHandle, int iDataSize, JPEG_CLOSE_CALLBACK *pfnClose,
             JPEG_READ_CALLBACK *pfnRead, JPEG_SEEK_CALLBACK *pfnSeek, JPEG_DRAW_CALLBACK *pfnDraw);
    void close();
    int decode(int x, int y, int iOptions);
    int decodeDither(uint8_t *pDither, int iOptions);
    int decodeDither(int x, int y, uint8_t *pDither, int iOptions);
    int decodeEx(const JPEGDECODEPARAMS *pParams);
    int getDecodePlan(const JPEGDECODEPARAMS *pParams, JPEGDECODEPLAN *pPlan);
    int32_t getWorkspaceSize(int iOptions, int32_t *pMinimum = 0);
    void setCropArea(int x, int y, int w, int h);
    void getCropArea(int *x, int *y, int *w, int *h);
    void setPixelType(int iType);
    int getPixelType();
    void setMaxOutputSize(int iMaxMCUs);
    void setFramebuffer(void *pFramebuffer);
    void setUserPointer(void *p);
    int getLastError();
    int getLastReason();
    const char *getLastReasonText();
    int getWidth();
    int getHeight();
    int getOrientation();
    int getBpp();
    int getSubSample();
    int hasThumb();
    int getThumbWidth();
    int getThumbHeight();
    int getOrientedWidth(int iOptions, int iOrientation);
    int getOrientedHeight(int iOptions, int iOrientation);
    int fitScale(int iBoxWidth, int iBoxHeight, int iOptions, int iOrientation, JPEGFIT *pFit);
    int getJPEGType();
    int nextFrame();
    int seekFrame(int32_t iPosition);
    int32_t getFramePosition();

private:
    JPEGIMAGE _jpeg;
};
#endif /* __cplusplus */

#endif /* VELDRIX_H */
