/*
 * VELDRIX - a small JPEG decoder for machines with little memory.
 *
 * Everything lives in the caller's JPEGIMAGE record; nothing is allocated and
 * no global state is written. The file reads in the order a decode runs:
 * build profile, constant tables, sources and the compressed-data window,
 * marker parser, EXIF reader, Huffman lookup tables, entropy decoders (the
 * block decoders on the window, then the workspace path), dequantisation and
 * inverse DCT, colour kernels, output stage, decode driver, and the public
 * interface.
 */
#include "VELDRIX.h"
#include "veldrix_config.h"
#include "veldrix_simd.h"
#include <stddef.h>

/* ---------------------------------------------------------------------- */
/* Build profile: every VX_* switch of the library, derived once here     */
/* from the target's predefined macros, the build's own switches          */
/* (VELDRIX_NO_SIMD, VELDRIX_EMULATE_DSP, VELDRIX_BYTE_LOADS) and the     */
/* feature switches of veldrix_config.h. Below this block the code tests  */
/* the VX_* switches only, apart from __OPTIMIZE_SIZE__ where noted and   */
/* __GNUC__ for attributes. Owns no record field.                         */
/* ---------------------------------------------------------------------- */
/*
 * switch                 set (1) on                                  why
 * VX_SIMD                x86-64 (SSE2), aarch64 and armhf (NEON);    8-lane IDCT passes and colour kernels
 *   (veldrix_simd.h)     0 with VELDRIX_NO_SIMD or VELDRIX_EMULATE_DSP
 * VX_DSP                 little-endian ARM with the SIMD32 DSP       2-lane IDCT rows and RGB565 kernels
 *   (veldrix_simd.h)     instructions (Cortex-M4, M7; armhf), and    (taken where VX_SIMD is 0)
 *                        VELDRIX_EMULATE_DSP hosts (lanes in C);
 *                        0 with VELDRIX_WITH_DSP_KERNELS 0
 * VX_DSP_CORE            VX_DSP's cores, whatever the switch         the IDCT's lane column pass, smaller
 *   (veldrix_simd.h)                                                 than the scalar one
 * VX_BIG_ENDIAN          big-endian hosts (s390x)                    output bytes are defined in memory order
 * VX_CORE64              64-bit hosts (x86-64, aarch64, s390x),      the 64-bit window in the block decoder
 *                        not VELDRIX_EMULATE_DSP
 * VX_WORD_LOADS          64-bit hosts, i686, ARM with unaligned      word filter and word reads of the window;
 *                        loads (Cortex-M3, M4, M7, armhf); 0 on      elsewhere an unaligned load is a library
 *                        Cortex-M0+, RV32, Xtensa, BYTE_LOADS        call
 * VX_UNALIGNED_STORES    x86, ARM with unaligned access              two RGB565 pixels in one store
 * VX_DEQUANT_IN_DECODER  !VX_CORE64 && !VX_SIMD: the MCU cores,      no vector pass dequantises a whole block,
 *                        i686, emulated DSP                          so the 32-bit decoder multiplies in
 * VX_TABLE_CLAMP         VX_CORE64, or cores without a one-          three table loads beat six compares
 *                        instruction clamp (Cortex-M0+, RV32,
 *                        Xtensa, i686); 0 on 32-bit ARM with SSAT
 * VX_565_TABLES          all but the __OPTIMIZE_SIZE__ builds of     0 leaves the 6.5 KB of 565 tables out of
 *                        32-bit ARM with SSAT (Cortex-M3/M4/M7 -Os)  flash (every field computed)
 * VX_SCALE_COPIES        VELDRIX_WITH_SCALE_COPIES (all but the      block decoder copies for 1/4 and 1/8
 *                        minimal build)
 * VX_COMPACT_COLOUR      VELDRIX_WITH_COLOUR_KERNELS 0 (the          one general colour loop, RGB565 BE
 *                        minimal build)                              swapped from LE as strips go out
 * VX_CHROMA_TABLES       VX_TABLE_CLAMP cores without VX_CORE64,     RGB565 kernels (full-size 4:2:0; speed builds:
 *                        VX_SIMD, VX_DSP or VX_COMPACT_COLOUR        most layouts and scales) take a chroma sample's
 *                        (Cortex-M0+, RV32, Xtensa, i686)            565 table rows or terms from tables
 * VX_ARMV6M_ASM          ARMv6-M (little-endian) optimised GCC       those kernels' steps as instructions (a
 *                        builds but __OPTIMIZE_SIZE__ ones (M0+)     compiler overruns the 8 low registers)
 * VX_BE_SWAPPED          __OPTIMIZE_SIZE__ builds and                RGB565 BE converted as LE and swapped as
 *                        VX_COMPACT_COLOUR                           strips go out: one set of 565 kernels
 * VX_REDUCED_DSP         __OPTIMIZE_SIZE__ builds with VX_DSP and    one lane kernel at 1/4 and 1/8 instead
 *                        !VX_SIMD (Cortex-M4, M7 at -Os)             of the per-pixel calls of the general path
 * VX_GENERAL_LAYOUTS     VELDRIX_WITH_ANY_SAMPLING or _WITH_CMYK     the general layout path, beside the fast ones
 * VX_SIZE_KERNELS        __OPTIMIZE_SIZE__ builds                    fewer colour kernels (ColourKernels): no
 *                                                                    4:2:2 and 4:4:0 ones, RGB565 only at 4:4:4
 *                                                                    and 4:2:0 1/1, 1/2, RGB32 only at 4:2:0 1/1;
 *                                                                    no 4:4:4 shortcut at 1/4 and 1/8 in the
 *                                                                    general loop
 * VX_BLOCK_COPIES        all but __OPTIMIZE_SIZE__ builds            the 1/8, 1/4 and 1/1 copies
 *                                                                    of the block decoder inlined; size builds
 *                                                                    call the 1/4 and 1/8 copies out of line
 * VX_EXTEND_TABLE        Xtensa, and 32-bit ARM __OPTIMIZE_SIZE__    a magnitude's sign mask from kLowBits: one
 *                        builds                                      load beats forming it; elsewhere the
 *                                                                    table's base register costs the AC loop more
 * VX_WORD_CLEAR          RV32 (its C library's memset stores a       the Huffman lookups (10 KB, cleared for each
 *                        byte at a time)                             frame with tables of its own) cleared by words
 * VX_WHOLE_OUTLINE       VX_BLOCK_COPIES builds with VX_DSP and      the 1/1 and 1/4 copies out of line: inlined
 *                        !VX_SIMD (Cortex-M4, M7 at -O2)             they take each other's registers (M4: 3.5%
 *                                                                    more at 1/1, 2% at 1/8)
 *
 * Inlining: HOT_INLINE always (the per-symbol and per-pixel helpers); SIZE_INLINE and SIZE_FLATTEN
 * only in __OPTIMIZE_SIZE__ builds (a call there costs more than the body); BLOCK_INLINE on VX_CORE64
 * speed builds (decodeBlock taken into the MCU loop: the call and its spills cost more than the copies).
 *
 * __OPTIMIZE_SIZE__ also picks code outside this block in three places: ARITH_INLINE (hosts' speed
 * builds take the arithmetic decoder's decision into its callers), runScan (out of line in speed
 * builds) and ConvertMCUGeneral (speed builds convert the general layouts per pixel type).
 */

#if defined(__BYTE_ORDER__) && (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
#define VX_BIG_ENDIAN 1
#else
#define VX_BIG_ENDIAN 0
#endif
/* Cores with 64-bit registers keep the 64-bit window in the block decoder;
 * 32-bit cores (and Cortex-M, RISC-V, Xtensa above all) read the window
 * through 32-bit words, where every shift is one instruction. A build that
 * emulates an ARMv7E-M core (VELDRIX_EMULATE_DSP) takes the 32-bit form. */
#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(VELDRIX_EMULATE_DSP)
#define VX_CORE64 1
#else
#define VX_CORE64 0
#endif
/* Cores that load a word from any byte address in one instruction. Elsewhere
 * (Cortex-M0+, RISC-V, Xtensa) an unaligned memcpy or a byte swap is a
 * library call: the window filter works in aligned words and the 32-bit
 * reader takes bytes. VELDRIX_BYTE_LOADS forces those forms (tests use it). */
#if !defined(VELDRIX_BYTE_LOADS) && \
    (UINTPTR_MAX > 0xFFFFFFFFu || defined(__i386__) || defined(_M_IX86) || defined(__ARM_FEATURE_UNALIGNED))
#define VX_WORD_LOADS 1
#else
#define VX_WORD_LOADS 0
#endif
/* Cores that store a 32-bit word at any address: two RGB565 pixels go out
 * in one store. */
#if defined(__ARM_FEATURE_UNALIGNED) || defined(__i386__) || defined(__x86_64__) || defined(_M_X64)
#define VX_UNALIGNED_STORES 1
#else
#define VX_UNALIGNED_STORES 0
#endif
/* Where no vector pass dequantises a whole block at once, the 32-bit block
 * decoder multiplies each coefficient in as it stores it. */
#define VX_DEQUANT_IN_DECODER (!VX_CORE64 && !VX_SIMD)
/* VX_LEAN: size builds on the DSP cores (Cortex-M4, M7 at -Os), whose flash
 * the budgets count, leave out copies that only save instructions, each of
 * which gives the same bytes as the path that stays:
 * - the row-0 shortcut of that IDCT (idctFirstRowOnly; 0.35 % of a decode
 *   for 552 bytes), VX_FIRST_ROW_IDCT;
 * - the stacked 4:2:2 of motion JPEG as two 4:2:2 MCUs (convertStacked422,
 *   612 bytes; the general layouts' converter stays), VX_STACKED_422;
 * - the scalar rows pass's copy per form (VX_ROWS_PER_FORM: one loop that
 *   tests each row; 432 bytes where that pass is the rows pass, the build
 *   without the DSP kernels). */
#if defined(__OPTIMIZE_SIZE__) && VX_DSP_CORE
#define VX_LEAN 1
#else
#define VX_LEAN 0
#endif
#define VX_FIRST_ROW_IDCT (!VX_LEAN)
#define VX_STACKED_422 (!VX_LEAN)
#define VX_ROWS_PER_FORM (!VX_LEAN)
/* VX_ZIGZAG_FLAG_TABLE 0: size builds without the colour kernels (the
 * minimal build) form the 32-bit decoder's ulZigZagFlag entry from cZigZag2
 * (four instructions a coefficient; 256 bytes of table out). */
#if defined(__OPTIMIZE_SIZE__) && !VELDRIX_WITH_COLOUR_KERNELS
#define VX_ZIGZAG_FLAG_TABLE 0
#else
#define VX_ZIGZAG_FLAG_TABLE 1
#endif
/* The IDCT that dequantises as it goes (JPEGIDCT) for the blocks that come
 * undequantised: every block where the decoder does not multiply, else the
 * workspace's, the arithmetic decoder's and JPEG_OPT_SMOOTH's at 1/4 (a
 * first scan's blocks get the DC fill). */
#define VX_QUANT_IDCT \
    (!VX_DEQUANT_IN_DECODER || VELDRIX_WITH_WORKSPACE || VELDRIX_WITH_ARITHMETIC || VELDRIX_WITH_SMOOTH)
/* RGB565 of clamped R, G, B: three table loads beat six compares, unless a
 * clamp is one instruction. */
#if VX_CORE64 || !defined(__ARM_FEATURE_SAT)
#define VX_TABLE_CLAMP 1
#else
#define VX_TABLE_CLAMP 0
#endif
/* Size builds on cores with a one-instruction clamp compute every 565 field
 * and so leave the 6.5 KB of 565 tables out of flash. */
#if !VX_CORE64 && defined(__ARM_FEATURE_SAT) && defined(__OPTIMIZE_SIZE__)
#define VX_565_TABLES 0
#else
#define VX_565_TABLES 1
#endif
/* Size builds on ARMv7E-M convert 4:2:0 and 4:4:4 at 1/4 and 1/8 with one
 * lane kernel (convertReducedDSP) instead of the general paths' per-pixel
 * calls; speed builds keep theirs. */
#if VX_DSP && !VX_SIMD && defined(__OPTIMIZE_SIZE__)
#define VX_REDUCED_DSP 1
#else
#define VX_REDUCED_DSP 0
#endif
/* Size builds keep fewer colour kernels (ColourKernels). */
#if defined(__OPTIMIZE_SIZE__)
#define VX_SIZE_KERNELS 1
#else
#define VX_SIZE_KERNELS 0
#endif
/* Copies of the block decoder for 1/4 and 1/8 (VELDRIX_WITH_SCALE_COPIES);
 * without them the one decoder serves every scale, with the same bytes. */
#define VX_SCALE_COPIES VELDRIX_WITH_SCALE_COPIES
/* One general colour loop instead of the kernels of each layout and scale
 * (VELDRIX_WITH_COLOUR_KERNELS 0): RGB565 big-endian goes out as
 * little-endian with its bytes swapped in the output stage. */
#define VX_COMPACT_COLOUR (!VELDRIX_WITH_COLOUR_KERNELS)
/* The cores that clamp through the 565 tables and have neither lanes nor
 * 64-bit registers (Cortex-M0+, RV32, Xtensa, i686) convert to RGB565
 * through the chroma tables, loads in place of the multiplies of each
 * chroma sample: full-size 4:2:0 in every build; in speed builds also
 * 4:4:4, 4:2:2 and 4:4:0 at full size, 4:2:0 and 4:4:4 at half size, and
 * 4:2:0 and 4:4:4 at 1/4 (4:4:4 at 1/8 too). */
#if VX_TABLE_CLAMP && !VX_CORE64 && !VX_SIMD && !VX_DSP && !VX_COMPACT_COLOUR
#define VX_CHROMA_TABLES 1
#else
#define VX_CHROMA_TABLES 0
#endif
/* ARMv6-M (Cortex-M0+) speed builds write the chroma-table kernels' steps
 * as instructions: the compiler's allocation of them overruns the eight low
 * registers. Size and unoptimised builds take their C, and so do other
 * compilers than GCC (the syntax directives are GCC's assembler's). */
#if defined(__GNUC__) && !defined(__clang__) && defined(__OPTIMIZE__) && !defined(__OPTIMIZE_SIZE__) && \
    defined(__thumb__) && !defined(__thumb2__) && !VX_BIG_ENDIAN
#define VX_ARMV6M_ASM 1
#if defined(__ARM_ASM_SYNTAX_UNIFIED__)
#define VX_ASM_UNIFIED
#define VX_ASM_DIVIDED
#else  // the compiler's inline assembly is in divided syntax unless it is asked otherwise
#define VX_ASM_UNIFIED ".syntax unified\n\t"
#define VX_ASM_DIVIDED ".syntax divided\n\t"
#endif
#else
#define VX_ARMV6M_ASM 0
#endif
/* RGB565 big-endian converted as little-endian, its bytes swapped as a
 * strip goes out: size builds and the builds without the colour kernels
 * keep one set of RGB565 kernels. */
#if defined(__OPTIMIZE_SIZE__)
#define VX_BE_SWAPPED 1
#else
#define VX_BE_SWAPPED VX_COMPACT_COLOUR
#endif

/* The scalar IDCT passes are always compiled, so the tests can hold the
 * vector passes against them; a vector build itself does not call them. */
#if defined(__GNUC__)
#define SCALAR_REFERENCE __attribute__((unused))
#define HOT_INLINE inline __attribute__((always_inline, unused))
#else
#define SCALAR_REFERENCE
#define HOT_INLINE inline
#endif
/* HOT_INLINE: small helpers of the per-symbol and per-pixel loops, inlined
 * in size-optimised builds too (a call there costs more than the body).
 * SIZE_INLINE: inlined in size-optimised builds, where a call would cost
 * more than the body; speed builds keep their own choice, which the block
 * decoder's inlining is sensitive to. */
#if defined(__GNUC__) && defined(__OPTIMIZE_SIZE__)
#define SIZE_INLINE HOT_INLINE
#define SIZE_FLATTEN __attribute__((flatten))  // a kernel whose every helper is inlined
#else
#define SIZE_INLINE inline
#define SIZE_FLATTEN
#endif
/* BLOCK_INLINE: decodeBlock, taken into the MCU loop on hosts' speed builds.
 * VX_BLOCK_COPIES: speed builds take the 1/8, 1/4 and 1/1 copies of the
 * block decoder into decodeBlock; size builds call the 1/4
 * and 1/8 copies out of line. */
#if VX_CORE64 && !defined(__OPTIMIZE_SIZE__)
#define BLOCK_INLINE HOT_INLINE
#else
#define BLOCK_INLINE inline
#endif
#if !defined(__OPTIMIZE_SIZE__) && VX_SCALE_COPIES
#define VX_BLOCK_COPIES 1
#else
#define VX_BLOCK_COPIES 0
#endif
#define VX_WHOLE_OUTLINE (VX_BLOCK_COPIES && VX_DSP && !VX_SIMD)
/* VX_WHOLE_DIRECT: the copy for whole blocks reconstructs the blocks it
 * stored dequantised at once, without decodeBlock's tests of the other
 * sources (RV32IMC's registers do better without the second call site). */
#if VX_DEQUANT_IN_DECODER && VX_BLOCK_COPIES && !defined(__riscv)
#define VX_WHOLE_DIRECT 1
#else
#define VX_WHOLE_DIRECT 0
#endif
/* RV32's C library (picolibc) clears a byte at a time: about 4 instructions
 * a byte, 2 % of a 320 x 240 motion JPEG frame for the lookups' clear. */
#if defined(__riscv)
#define VX_WORD_CLEAR 1
#else
#define VX_WORD_CLEAR 0
#endif
#if defined(__XTENSA__) || (defined(__arm__) && defined(__OPTIMIZE_SIZE__))
#define VX_EXTEND_TABLE 1
#else
#define VX_EXTEND_TABLE 0
#endif
/* VX_GENERAL_LAYOUTS: the general layout path (its own section of the
 * converters and of the driver), built when either feature that needs it
 * is: VELDRIX_WITH_ANY_SAMPLING or VELDRIX_WITH_CMYK. */
#define VX_GENERAL_LAYOUTS (VELDRIX_WITH_ANY_SAMPLING || VELDRIX_WITH_CMYK)

/* Window geometry: the refill runs once the reader has passed REFILL_AT and
 * moves at most the last 512 bytes; KEEP_MAX is the most it will move. */
#define REFILL_AT 1536
#define KEEP_MAX 1983
/* A block never consumes more than 248 bytes (63 symbols of at most 31 bits
 * plus the DC), and the reader loads 8 bytes ahead, so a block that starts
 * at or below this offset stays inside ucFileBuf whatever the data. */
#define READER_LIMIT (JPEG_FILE_BUF_SIZE - 272)
#define WINDOW_MIN (REFILL_AT + 272)

static int JPEGParseInfo(JPEGIMAGE *pJPEG, int bThumbnail);
struct ExifReader;
static int GetTIFFInfo(ExifReader *ex, uint32_t uIFD, uint32_t *pThumb);
static int TIFFVALUE(const uint8_t *pEntry, int bBigEndian);
static int JPEGBuildHuffLookups(JPEGIMAGE *pJPEG);
static int DecodeJPEG(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, JPEGDECODEPLAN *pPlan);

/* ---------------------------------------------------------------------- */
/* Constant tables, shared read-only by every record.                       */
/* ---------------------------------------------------------------------- */
/* BEGIN GENERATED TABLES (tools/gen_tables.cpp) */
static const uint8_t cZigZag2[64] = {
     0,  1,  8, 16,  9,  2,  3, 10, 17, 24, 32, 25, 18, 11,  4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,  6,  7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};
static const uint8_t cZigZag[64] = {
     0,  1,  5,  6, 14, 15, 27, 28,  2,  4,  7, 13, 16, 26, 29, 42,
     3,  8, 12, 17, 25, 30, 41, 43,  9, 11, 18, 24, 31, 40, 44, 53,
    10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
    21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};
static const uint32_t ulZigZagFlag[64] = {
        256,   66049,  524552, 1048848,  590345,  132098,  198659,  656394,
    1114641, 1573144, 2097440, 1638937, 1180690,  722955,  266244,  335877,
     790540, 1247251, 1704986, 2163233, 2621736, 3146032, 2687529, 2229282,
    1771547, 1314836,  860173,  409606,  491527,  933902, 1384469, 1839132,
    2295843, 2753578, 3211825, 3670328, 3736121, 3277874, 2820139, 2363428,
    1908765, 1458198, 1015823, 1540119, 1982494, 2433061, 2887724, 3344435,
    3802170, 3868731, 3412020, 2957357, 2506790, 2064415, 2588711, 3031086,
    3481653, 3936316, 4005949, 3555382, 3113007, 3637303, 4079678, 4161599,
};
static const uint16_t usAANScale[64] = {
    16384, 22725, 21407, 19266, 16384, 12873,  8867,  4520,
    22725, 31521, 29692, 26722, 22725, 17855, 12299,  6270,
    21407, 29692, 27969, 25172, 21407, 16819, 11585,  5906,
    19266, 26722, 25172, 22654, 19266, 15137, 10426,  5315,
    16384, 22725, 21407, 19266, 16384, 12873,  8867,  4520,
    12873, 17855, 16819, 15137, 12873, 10114,  6967,  3552,
     8867, 12299, 11585, 10426,  8867,  6967,  4799,  2446,
     4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247,
};
static const uint8_t ucRangeTable[1024] = {
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143,
    144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
    160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175,
    176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191,
    192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
    208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223,
    224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239,
    240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,
     16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,
     32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
     48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,
     64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
     80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
     96,  97,  98,  99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
};
static const uint16_t usRangeTableR[768] = {
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
     2048,  2048,  2048,  2048,  2048,  2048,  2048,  2048,  4096,  4096,  4096,  4096,
     4096,  4096,  4096,  4096,  6144,  6144,  6144,  6144,  6144,  6144,  6144,  6144,
     8192,  8192,  8192,  8192,  8192,  8192,  8192,  8192, 10240, 10240, 10240, 10240,
    10240, 10240, 10240, 10240, 12288, 12288, 12288, 12288, 12288, 12288, 12288, 12288,
    14336, 14336, 14336, 14336, 14336, 14336, 14336, 14336, 16384, 16384, 16384, 16384,
    16384, 16384, 16384, 16384, 18432, 18432, 18432, 18432, 18432, 18432, 18432, 18432,
    20480, 20480, 20480, 20480, 20480, 20480, 20480, 20480, 22528, 22528, 22528, 22528,
    22528, 22528, 22528, 22528, 24576, 24576, 24576, 24576, 24576, 24576, 24576, 24576,
    26624, 26624, 26624, 26624, 26624, 26624, 26624, 26624, 28672, 28672, 28672, 28672,
    28672, 28672, 28672, 28672, 30720, 30720, 30720, 30720, 30720, 30720, 30720, 30720,
    32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 34816, 34816, 34816, 34816,
    34816, 34816, 34816, 34816, 36864, 36864, 36864, 36864, 36864, 36864, 36864, 36864,
    38912, 38912, 38912, 38912, 38912, 38912, 38912, 38912, 40960, 40960, 40960, 40960,
    40960, 40960, 40960, 40960, 43008, 43008, 43008, 43008, 43008, 43008, 43008, 43008,
    45056, 45056, 45056, 45056, 45056, 45056, 45056, 45056, 47104, 47104, 47104, 47104,
    47104, 47104, 47104, 47104, 49152, 49152, 49152, 49152, 49152, 49152, 49152, 49152,
    51200, 51200, 51200, 51200, 51200, 51200, 51200, 51200, 53248, 53248, 53248, 53248,
    53248, 53248, 53248, 53248, 55296, 55296, 55296, 55296, 55296, 55296, 55296, 55296,
    57344, 57344, 57344, 57344, 57344, 57344, 57344, 57344, 59392, 59392, 59392, 59392,
    59392, 59392, 59392, 59392, 61440, 61440, 61440, 61440, 61440, 61440, 61440, 61440,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
    63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488, 63488,
};
static const uint16_t usRangeTableG[768] = {
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,    32,    32,    32,    32,
       64,    64,    64,    64,    96,    96,    96,    96,   128,   128,   128,   128,
      160,   160,   160,   160,   192,   192,   192,   192,   224,   224,   224,   224,
      256,   256,   256,   256,   288,   288,   288,   288,   320,   320,   320,   320,
      352,   352,   352,   352,   384,   384,   384,   384,   416,   416,   416,   416,
      448,   448,   448,   448,   480,   480,   480,   480,   512,   512,   512,   512,
      544,   544,   544,   544,   576,   576,   576,   576,   608,   608,   608,   608,
      640,   640,   640,   640,   672,   672,   672,   672,   704,   704,   704,   704,
      736,   736,   736,   736,   768,   768,   768,   768,   800,   800,   800,   800,
      832,   832,   832,   832,   864,   864,   864,   864,   896,   896,   896,   896,
      928,   928,   928,   928,   960,   960,   960,   960,   992,   992,   992,   992,
     1024,  1024,  1024,  1024,  1056,  1056,  1056,  1056,  1088,  1088,  1088,  1088,
     1120,  1120,  1120,  1120,  1152,  1152,  1152,  1152,  1184,  1184,  1184,  1184,
     1216,  1216,  1216,  1216,  1248,  1248,  1248,  1248,  1280,  1280,  1280,  1280,
     1312,  1312,  1312,  1312,  1344,  1344,  1344,  1344,  1376,  1376,  1376,  1376,
     1408,  1408,  1408,  1408,  1440,  1440,  1440,  1440,  1472,  1472,  1472,  1472,
     1504,  1504,  1504,  1504,  1536,  1536,  1536,  1536,  1568,  1568,  1568,  1568,
     1600,  1600,  1600,  1600,  1632,  1632,  1632,  1632,  1664,  1664,  1664,  1664,
     1696,  1696,  1696,  1696,  1728,  1728,  1728,  1728,  1760,  1760,  1760,  1760,
     1792,  1792,  1792,  1792,  1824,  1824,  1824,  1824,  1856,  1856,  1856,  1856,
     1888,  1888,  1888,  1888,  1920,  1920,  1920,  1920,  1952,  1952,  1952,  1952,
     1984,  1984,  1984,  1984,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
     2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,  2016,
};
static const uint16_t usRangeTableB[768] = {
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
     0,  0,  0,  0,  0,  0,  0,  0,  1,  1,  1,  1,  1,  1,  1,  1,
     2,  2,  2,  2,  2,  2,  2,  2,  3,  3,  3,  3,  3,  3,  3,  3,
     4,  4,  4,  4,  4,  4,  4,  4,  5,  5,  5,  5,  5,  5,  5,  5,
     6,  6,  6,  6,  6,  6,  6,  6,  7,  7,  7,  7,  7,  7,  7,  7,
     8,  8,  8,  8,  8,  8,  8,  8,  9,  9,  9,  9,  9,  9,  9,  9,
    10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 11,
    12, 12, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13,
    14, 14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15,
    16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 17, 17, 17,
    18, 18, 18, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 19, 19, 19,
    20, 20, 20, 20, 20, 20, 20, 20, 21, 21, 21, 21, 21, 21, 21, 21,
    22, 22, 22, 22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 23, 23, 23,
    24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 25,
    26, 26, 26, 26, 26, 26, 26, 26, 27, 27, 27, 27, 27, 27, 27, 27,
    28, 28, 28, 28, 28, 28, 28, 28, 29, 29, 29, 29, 29, 29, 29, 29,
    30, 30, 30, 30, 30, 30, 30, 30, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
    31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31,
};
static const uint16_t usGrayTo565[256] = {
        0,     0,     0,     0,    32,    32,    32,    32,  2113,  2113,  2113,  2113,
     2145,  2145,  2145,  2145,  4226,  4226,  4226,  4226,  4258,  4258,  4258,  4258,
     6339,  6339,  6339,  6339,  6371,  6371,  6371,  6371,  8452,  8452,  8452,  8452,
     8484,  8484,  8484,  8484, 10565, 10565, 10565, 10565, 10597, 10597, 10597, 10597,
    12678, 12678, 12678, 12678, 12710, 12710, 12710, 12710, 14791, 14791, 14791, 14791,
    14823, 14823, 14823, 14823, 16904, 16904, 16904, 16904, 16936, 16936, 16936, 16936,
    19017, 19017, 19017, 19017, 19049, 19049, 19049, 19049, 21130, 21130, 21130, 21130,
    21162, 21162, 21162, 21162, 23243, 23243, 23243, 23243, 23275, 23275, 23275, 23275,
    25356, 25356, 25356, 25356, 25388, 25388, 25388, 25388, 27469, 27469, 27469, 27469,
    27501, 27501, 27501, 27501, 29582, 29582, 29582, 29582, 29614, 29614, 29614, 29614,
    31695, 31695, 31695, 31695, 31727, 31727, 31727, 31727, 33808, 33808, 33808, 33808,
    33840, 33840, 33840, 33840, 35921, 35921, 35921, 35921, 35953, 35953, 35953, 35953,
    38034, 38034, 38034, 38034, 38066, 38066, 38066, 38066, 40147, 40147, 40147, 40147,
    40179, 40179, 40179, 40179, 42260, 42260, 42260, 42260, 42292, 42292, 42292, 42292,
    44373, 44373, 44373, 44373, 44405, 44405, 44405, 44405, 46486, 46486, 46486, 46486,
    46518, 46518, 46518, 46518, 48599, 48599, 48599, 48599, 48631, 48631, 48631, 48631,
    50712, 50712, 50712, 50712, 50744, 50744, 50744, 50744, 52825, 52825, 52825, 52825,
    52857, 52857, 52857, 52857, 54938, 54938, 54938, 54938, 54970, 54970, 54970, 54970,
    57051, 57051, 57051, 57051, 57083, 57083, 57083, 57083, 59164, 59164, 59164, 59164,
    59196, 59196, 59196, 59196, 61277, 61277, 61277, 61277, 61309, 61309, 61309, 61309,
    63390, 63390, 63390, 63390, 63422, 63422, 63422, 63422, 65503, 65503, 65503, 65503,
    65535, 65535, 65535, 65535,
};
/* END GENERATED TABLES */

/* cZigZag (natural to stream order) is the inverse of cZigZag2; the decoder
 * reads only cZigZag2, the tests both. */
SCALAR_REFERENCE static inline int streamIndexOf(int n) { return cZigZag[n]; }

/* The sample range table's entry for x: clamp(v + 128) to 0..255, where v
 * is x's low ten bits taken as a signed value. Size builds on cores with a
 * one-instruction clamp (VX_565_TABLES 0) compute it and leave the table
 * out of flash. */
static HOT_INLINE uint32_t rangeByte(int x) {
#if VX_565_TABLES
    return ucRangeTable[x & 0x3FF];
#else
    const int v = ((x & 0x3FF) ^ 0x200) - 0x200 + 128;
    return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v);
#endif
}

/* Byte-order helpers: output bytes are defined in memory order, so the value
 * stored through a uint16_t/uint32_t pointer depends on the host. */
static inline uint16_t swap16(uint16_t v) { return (uint16_t)((v << 8) | (v >> 8)); }
static inline uint16_t toLE16(uint16_t v) { return VX_BIG_ENDIAN ? swap16(v) : v; }
static inline uint16_t toBE16(uint16_t v) { return VX_BIG_ENDIAN ? v : swap16(v); }
static inline int get16BE(const uint8_t *p) { return (p[0] << 8) | p[1]; }

/* The 8 bytes at p as one big-endian 64-bit word (one unaligned load). */
static inline my_ulong load64BE(const uint8_t *p) {
#if defined(__GNUC__)
    my_ulong v;
    memcpy(&v, p, 8);
#if VX_BIG_ENDIAN
    return v;
#else
    return __builtin_bswap64(v);
#endif
#else
    return ((my_ulong)p[0] << 56) | ((my_ulong)p[1] << 48) | ((my_ulong)p[2] << 40) |
           ((my_ulong)p[3] << 32) | ((my_ulong)p[4] << 24) | ((my_ulong)p[5] << 16) |
           ((my_ulong)p[6] << 8) | (my_ulong)p[7];
#endif
}

/* The scale rule: log2 of the reduction the options ask for (the half bit
 * wins over the quarter bit, which wins over the eighth bit). The block
 * decoder takes it inline: a call there costs a size build its registers. */
static HOT_INLINE int scaleShiftInline(int iOptions) {
    return (iOptions & JPEG_OPT_SCALE_HALF) ? 1 : (iOptions & JPEG_OPT_SCALE_QUARTER) ? 2
         : (iOptions & JPEG_OPT_SCALE_EIGHTH) ? 3 : 0;
}
static inline int scaleShift(int iOptions) { return scaleShiftInline(iOptions); }
static int smoothConversion(const JPEGIMAGE *pJPEG);
/* Whether JPEG_OPT_SMOOTH reconstructs this decode's blocks from every
 * coefficient (smoothBlock): at 1/4 and 1/8, the means of the groups of
 * samples under each output pixel, rounded. */
static inline int smoothBlocks(const JPEGIMAGE *pJPEG) {
    return VELDRIX_WITH_SMOOTH && (pJPEG->iOptions & JPEG_OPT_SMOOTH) && scaleShift(pJPEG->iOptions) >= 2;
}

static inline uint8_t *alignedPixels(JPEGIMAGE *pJPEG) {
    uintptr_t a = (uintptr_t)pJPEG->usUnalignedPixels;
    return (uint8_t *)pJPEG->usUnalignedPixels + ((16 - (a & 15)) & 15);
}
static inline int16_t *alignedMCUs(JPEGIMAGE *pJPEG) {
    uintptr_t a = (uintptr_t)pJPEG->sUnalignedMCUs;
    return (int16_t *)(void *)((uint8_t *)pJPEG->sUnalignedMCUs + ((16 - (a & 15)) & 15));
}

/* MCU geometry of a subsampling code: width and height in pixels and the
 * luma blocks per MCU; 0 blocks (and 0 x 0) for a code the decoder lacks. */
struct McuGeometry {
    int w, h, nLuma;
};
static inline McuGeometry mcuGeometry(int ucSubSample) {
    McuGeometry g = {0, 0, 0};
    switch (ucSubSample) {
    case JPEG_SUBSAMPLE_GRAY: case 0x01: case JPEG_SUBSAMPLE_444: g.w = 8; g.h = 8; g.nLuma = 1; break;
    case JPEG_SUBSAMPLE_440: g.w = 8; g.h = 16; g.nLuma = 2; break;
    case JPEG_SUBSAMPLE_422: g.w = 16; g.h = 8; g.nLuma = 2; break;
    case JPEG_SUBSAMPLE_420: g.w = 16; g.h = 16; g.nLuma = 4; break;
    default: break;
    }
    return g;
}

/* ---------------------------------------------------------------------- */
/* Sources: the built-in read, seek and close callbacks. They work on the   */
/* record's JPEGFILE (iPos, iSize, pData, fHandle).                         */
/* ---------------------------------------------------------------------- */

/* Variable-length copies. The minimal build copies byte by byte: the C
 * library's memcpy would be about 300 bytes of its flash on Cortex-M. The
 * loop is kept a loop (GCC would otherwise turn it back into a memcpy call). */
#if VX_COMPACT_COLOUR && defined(__OPTIMIZE_SIZE__)
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((noinline, optimize("no-tree-loop-distribute-patterns")))
#endif
static void copyBytes(void *pDst, const void *pSrc, size_t n) {
    uint8_t *d = (uint8_t *)pDst;
    const uint8_t *s = (const uint8_t *)pSrc;
    while (n--) *d++ = *s++;
}
#else
static inline void copyBytes(void *pDst, const void *pSrc, size_t n) { memcpy(pDst, pSrc, n); }
#endif

static int32_t readRAM(JPEGFILE *pFile, uint8_t *pBuf, int32_t iLen) {
    int32_t n = pFile->iSize - pFile->iPos;
    if (n > iLen) n = iLen;
    if (n < 1) return 0;
    copyBytes(pBuf, pFile->pData + pFile->iPos, (size_t)n);
    pFile->iPos += n;
    return n;
}

static int32_t readFLASH(JPEGFILE *pFile, uint8_t *pBuf, int32_t iLen) {
    return readRAM(pFile, pBuf, iLen);
}

static int32_t seekMem(JPEGFILE *pFile, int32_t iPosition) {
    int32_t p = iPosition;
    if (p > pFile->iSize - 1) p = pFile->iSize - 1;
    if (p < 0) p = 0;
    pFile->iPos = p;
    return p;
}

static int32_t readFile(JPEGFILE *pFile, uint8_t *pBuf, int32_t iLen) {
    int32_t n = pFile->iSize - pFile->iPos;
    if (n > iLen) n = iLen;
    if (n < 1) return 0;
    n = (int32_t)fread(pBuf, 1, (size_t)n, (FILE *)pFile->fHandle);
    pFile->iPos += n;
    return n;
}

static int32_t seekFile(JPEGFILE *pFile, int32_t iPosition) {
    int32_t p = iPosition;
    if (p > pFile->iSize - 1) p = pFile->iSize - 1;
    if (p < 0) p = 0;
    pFile->iPos = p;
    fseek((FILE *)pFile->fHandle, p, SEEK_SET);
    return p;
}

static void closeFile(void *pHandle) {
    if (pHandle) fclose((FILE *)pHandle);
}

/* Every read goes through here. A caller's callback may deliver less than
 * asked for (a network or card driver reading a sector at a time): it is
 * called again until the request is met or it reports the end, so the window
 * and the parser always see full reads. A negative count, or nothing while
 * the source still claims bytes (iPos < iSize), is a failed read: -1. */
static int readSource(JPEGIMAGE *pJPEG, uint8_t *pDst, int iLen) {
    int total = 0;
    while (total < iLen) {
        int n = pJPEG->pfnRead(&pJPEG->JPEGFile, pDst + total, iLen - total);
        if (n < 0 || (n == 0 && pJPEG->JPEGFile.iPos < pJPEG->JPEGFile.iSize)) return -1;
        if (n == 0) break;
        if (n > iLen - total) n = iLen - total;
        total += n;
    }
    return total;
}
/* Moves the source to iPos; 0 when the seek callback did not land there (a
 * stream that reopens from the start, say), which would make the parser
 * read the same bytes again. */
static int seekSource(JPEGIMAGE *pJPEG, int32_t iPos) {
    return pJPEG->pfnSeek(&pJPEG->JPEGFile, iPos) == iPos && pJPEG->JPEGFile.iPos == iPos;
}

/* ---------------------------------------------------------------------- */
/* Frame state: where the current frame lies in a stream of frames (motion  */
/* JPEG), what the window has seen of the data after its first scan header, */
/* and the code sets the Huffman lookups were built from. It lives in bytes */
/* 64..127 of DC lookup table 0, which no lookup reads (the direct part is  */
/* bytes 0..63, the long part 128..255), so the record keeps its size. An   */
/* open clears it (the frame at source position 0); the parses and builds   */
/* keep it. Whatever writes ucHuffDC or usHuffAC other than the lookup      */
/* build clears usCodes.                                                    */
/* ---------------------------------------------------------------------- */

struct FrameState {
    int32_t iStart;        // source position of the frame's SOI
    int32_t iResume;       // every byte from the first scan's data up to here is data or a restart marker (0: none known)
    int32_t iMarker;       // where the first other marker after it lies, once the window met one (0: not yet)
    uint16_t usCodes[4];   // codes of the lookups DC 0, DC 1, AC 0, AC 1 as last built (0: none)
    uint16_t usWidth, usHeight;  // the frame header last read of a frame of the stream (0: none)
    uint8_t ucSubSample;
    uint8_t ucChroma[3];   // the other components' sampling bytes (0: no such component)
    uint8_t bTrack;        // the window is filled from the frame's first scan: its fills keep iResume, iMarker
    uint8_t bResized;      // the frame's size differs from the one before it and a framebuffer is set
    uint16_t usHeld;       // ucFileBuf holds this many bytes of the source, the frame's SOI at usHeldAt
    uint16_t usHeldAt;     // among them, and the source stands just past them (the walk's last read):
                           // the parse goes on from there (0, 0: it reads from iStart)
};
#define FRAME_STATE_AT 64
static_assert(sizeof(FrameState) <= 64, "the frame state has bytes 64..127 of DC table 0");
static inline FrameState frameState(const JPEGIMAGE *pJPEG) {
    FrameState f;
    memcpy(&f, pJPEG->ucHuffDC + FRAME_STATE_AT, sizeof f);
    return f;
}
static inline void putFrameState(JPEGIMAGE *pJPEG, const FrameState &f) {
    memcpy(pJPEG->ucHuffDC + FRAME_STATE_AT, &f, sizeof f);
}
/* Marks every lookup stale (usCodes cleared in place, without a copy of
 * the frame state on the stack). */
static inline void clearLookupCodes(JPEGIMAGE *pJPEG) {
    memset(pJPEG->ucHuffDC + FRAME_STATE_AT + offsetof(FrameState, usCodes), 0, sizeof(((FrameState *)0)->usCodes));
}

/* ---------------------------------------------------------------------- */
/* Compressed-data window: ucFileBuf holds cleaned entropy-coded bytes      */
/* 0..iVLCSize-1; iVLCOff follows the bit reader; ucFF carries a 0xFF split  */
/* across two chunks (FF_PENDING) and the end of the image's data           */
/* (FF_ENDED). JPEGFilter removes byte stuffing and markers.                */
/* ---------------------------------------------------------------------- */

#define FF_PENDING 1   // the last chunk ended with a lone 0xFF
#define FF_ENDED 2     // the data ended at an end-of-image or start-of-image marker: nothing more is read
#define FF_CUT 4       // that marker was the start of another image: this one was cut short
#define NO_MARK 0x7FFFFFFF

#if VX_WORD_LOADS
/* Loads the 16 bytes at p into a and b; non-zero when one of them is 0xFF. */
static inline int hasFF16(const uint8_t *p, uint64_t &a, uint64_t &b) {
    memcpy(&a, p, 8);
    memcpy(&b, p + 8, 8);
    const uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    return (((~a - ones) & a & highs) | ((~b - ones) & b & highs)) != 0;
}
#else
/* Cores without unaligned loads filter by aligned words: there the 16-byte
 * loads and moves above are library calls that copy byte by byte. */
static inline uint32_t loadAligned32(const uint8_t *p) {
#if defined(__GNUC__)
    uint32_t v;
    memcpy(&v, __builtin_assume_aligned(p, 4), 4);
    return v;
#else
    return *(const uint32_t *)(const void *)p;
#endif
}
static inline void storeAligned32(uint8_t *p, uint32_t v) {
#if defined(__GNUC__)
    memcpy(__builtin_assume_aligned(p, 4), &v, 4);
#else
    *(uint32_t *)(void *)p = v;
#endif
}
#endif

/* A marker code c in the image data whose 0xFF is at chunk offset at (-1:
 * the last byte of the chunk before): notes the first one that is no
 * restart marker in *pMarkAt; 1 when it ends the data (EOI, or the SOI of
 * another image: this one was cut short). */
static inline int markerEndsData(int c, int at, int *pMarkAt) {
    if ((c & 0xF8) == 0xD0) return 0;
    if (*pMarkAt == NO_MARK) *pMarkAt = at;
    return c == 0xD8 || c == 0xD9;
}

/* With pMarkAt (the window's fills), the data of the image ends at its EOI
 * or at an SOI: the filter stops there and sets FF_ENDED; *pMarkAt (NO_MARK
 * on entry) gets the chunk offset of the first marker other than a restart,
 * fill bytes (0xFF 0xFF) being passed over to the marker they lead to. */
static int JPEGFilter(const uint8_t *pSrc, uint8_t *pDst, int iLen, uint8_t *pFF, int *pMarkAt = 0) {
    if (iLen <= 0 || (*pFF & FF_ENDED)) return 0;
    const uint8_t *s = pSrc, *const end = pSrc + iLen;
    uint8_t *d = pDst;
    if (*pFF & FF_PENDING) {
        *pFF = 0;
        if (*s == 0) {
            *d++ = 0xFF;  // the stuffed pair completes; otherwise a marker is dropped
            s++;
        } else if (!pMarkAt) {
            s++;
        } else if (*s != 0xFF) {  // (a fill byte: the 0xFF here leads on)
            if (markerEndsData(*s, -1, pMarkAt)) {
                *pFF = (uint8_t)(FF_ENDED | (*s == 0xD8 ? FF_CUT : 0));
                return 0;
            }
            s++;
        }
    }
    while (s < end) {
        const uint8_t *stop = end;
#if VX_WORD_LOADS
        if (end - s >= 16) {
            uint64_t a, b;
            if (!hasFF16(s, a, b)) {
                if (d != s) {  // stored from the loaded words: no call, and safe where d is just behind s
                    memcpy(d, &a, 8);
                    memcpy(d + 8, &b, 8);
                }
                d += 16;
                s += 16;
                continue;
            }
            stop = s + 16;  // this group holds a 0xFF: take it byte by byte
        }
#else
        if (end - s >= 4) {
            const unsigned mis = (unsigned)(uintptr_t)s & 3;
            if (!mis) {
                const uint32_t w = loadAligned32(s);
                if (!((~w - 0x01010101u) & w & 0x80808080u)) {  // no 0xFF among the four
                    if (!((uintptr_t)d & 3)) {
                        storeAligned32(d, w);
                    } else {
                        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3];
                    }
                    d += 4;
                    s += 4;
                    continue;
                }
            }
            stop = s + 4 - mis;  // up to the next word, byte by byte
        }
#endif
        while (s < stop) {
            uint8_t c = *s++;
            if (c != 0xFF) {
                *d++ = c;
            } else if (s == end) {
                *pFF = FF_PENDING;
            } else if (*s == 0) {
                *d++ = 0xFF;
                s++;  // the stuffed zero
            } else if (!pMarkAt) {
                s++;  // a marker's code byte
            } else if (*s != 0xFF) {
                if (markerEndsData(*s, (int)(s - 1 - pSrc), pMarkAt)) {
                    *pFF = (uint8_t)(FF_ENDED | (*s == 0xD8 ? FF_CUT : 0));
                    return (int)(d - pDst);
                }
                s++;
            }
        }
    }
    return (int)(d - pDst);
}

/* No more data for the window: the source is used up, or the image's data
 * ended at a marker. */
static inline int dataUsedUp(const JPEGIMAGE *pJPEG) {
    return pJPEG->JPEGFile.iPos >= pJPEG->JPEGFile.iSize || (pJPEG->ucFF & FF_ENDED);
}

/* What a fill of the n source bytes at iAt tells of the frame's data: while
 * the window follows the frame's first scan and has met no other marker,
 * how far it is plain data, or where that marker lies. */
static void noteFill(JPEGIMAGE *pJPEG, int32_t iAt, int n, int iMarkAt) {
    if (!VELDRIX_WITH_FRAMES) return;
    // the fields read and written in place, without a copy of the frame
    // state on the stack under the window's refill
    uint8_t *const fs = pJPEG->ucHuffDC + FRAME_STATE_AT;
    int32_t iMarker;
    memcpy(&iMarker, fs + offsetof(FrameState, iMarker), sizeof iMarker);
    if (!fs[offsetof(FrameState, bTrack)] || iMarker) return;
    const int32_t v = iMarkAt != NO_MARK ? iAt + iMarkAt : iAt + n - (pJPEG->ucFF & FF_PENDING);
    memcpy(fs + (iMarkAt != NO_MARK ? offsetof(FrameState, iMarker) : offsetof(FrameState, iResume)), &v, sizeof v);
}

/* Arithmetic-coded scans keep their bytes as they are in the file: their
 * decoder reads the stuffing and finds the markers itself. The copy ends as
 * the filter's does, after the EOI or SOI that ends the image's data (the
 * marker kept, so that the decoder meets it), with FF_ENDED, and notes the
 * first marker other than a restart in *pMarkAt; FF_PENDING says that the
 * last byte copied was a 0xFF. */
static inline int isArithmeticMode(int ucMode) { return VELDRIX_WITH_ARITHMETIC && (ucMode == 0xC9 || ucMode == 0xCA); }
/* Zero bytes an arithmetic decoder may read past its data's end (the end of
 * the source, or another image's SOI) before the data counts as cut short. */
#define ARITH_END_SLACK 4
static int windowCopyRaw(const uint8_t *pSrc, uint8_t *pDst, int iLen, uint8_t *pFF, int *pMarkAt) {
    if (iLen <= 0 || (*pFF & FF_ENDED)) return 0;
    int n = iLen, i = 0;
    if (*pFF & FF_PENDING) {  // the code byte of a marker whose 0xFF ended the last chunk
        *pFF = 0;
        if (pSrc[0] != 0 && pSrc[0] != 0xFF && markerEndsData(pSrc[0], -1, pMarkAt)) {
            *pFF = (uint8_t)(FF_ENDED | (pSrc[0] == 0xD8 ? FF_CUT : 0));
            n = 1;
        }
        i = 1;
    }
    while (n == iLen && i < iLen) {
        const uint8_t *f = (const uint8_t *)memchr(pSrc + i, 0xFF, (size_t)(iLen - i));
        if (!f) break;
        i = (int)(f - pSrc) + 1;
        if (i == iLen) {
            *pFF = FF_PENDING;
        } else if (pSrc[i] != 0 && pSrc[i] != 0xFF && markerEndsData(pSrc[i], i - 1, pMarkAt)) {
            *pFF = (uint8_t)(FF_ENDED | (pSrc[i] == 0xD8 ? FF_CUT : 0));
            n = i + 1;
        }
    }
    memmove(pDst, pSrc, (size_t)n);
    return n;
}
static int windowClean(JPEGIMAGE *pJPEG, const uint8_t *pSrc, uint8_t *pDst, int iLen, int *pMarkAt) {
    if (!isArithmeticMode(pJPEG->ucMode)) return JPEGFilter(pSrc, pDst, iLen, &pJPEG->ucFF, pMarkAt);
    return windowCopyRaw(pSrc, pDst, iLen, &pJPEG->ucFF, pMarkAt);
}

/* Reads and cleans source bytes behind the iVLCSize valid ones, the room
 * first, then again while cleaning (stuffed bytes, markers) has left fewer
 * than WINDOW_MIN, which a block starting below REFILL_AT may read: a window
 * left short would let the reader run into stale bytes while the source still
 * had data. Stops when the source or the image's data ends; -1 when a read
 * failed. */
static int JPEGTopUpWindow(JPEGIMAGE *pJPEG) {
    for (int i = 0; i < 16 && pJPEG->iVLCSize < WINDOW_MIN && !dataUsedUp(pJPEG); i++) {
        uint8_t *p = pJPEG->ucFileBuf + pJPEG->iVLCSize;
        const int room = JPEG_FILE_BUF_SIZE - pJPEG->iVLCSize;
        JPEGFILE &f = pJPEG->JPEGFile;
        const int32_t iAt = f.iPos;
        int iMarkAt = NO_MARK, n;
        if (pJPEG->pfnRead == readRAM || pJPEG->pfnRead == readFLASH) {
            // a memory source is cleaned straight from its bytes: what the read
            // callback would copy, without the copy
            n = f.iSize - f.iPos < room ? f.iSize - f.iPos : room;
            pJPEG->iVLCSize += windowClean(pJPEG, f.pData + f.iPos, p, n, &iMarkAt);
            f.iPos += n;
        } else {
            n = readSource(pJPEG, p, room);
            if (n < 0) return -1;
            pJPEG->iVLCSize += windowClean(pJPEG, p, p, n, &iMarkAt);
        }
        noteFill(pJPEG, iAt, n, iMarkAt);
    }
    return 0;
}
/* Keeps the window ahead of the reader. Runs after every MCU and, so that no
 * block starts short of data, before every block: once the reader has passed
 * REFILL_AT the unread rest moves to the front and the window is topped up.
 * A failed read leaves the window short; the driver then stops where the
 * reader passes the valid bytes (readerPastData). */
#if defined(__GNUC__)
__attribute__((noinline))  // rare (once per 1.5 KB): kept out of the block decoder's registers
#endif
static void JPEGRefill(JPEGIMAGE *pJPEG) {
    if (pJPEG->iVLCOff < REFILL_AT) return;
    int iAhead = pJPEG->iVLCSize - pJPEG->iVLCOff;
    if ((unsigned)iAhead > KEEP_MAX) return;  // negative: the reader ran past the data
    // Cores without unaligned loads keep the reader's byte offset mod 4, so
    // the move copies whole aligned words rather than byte by byte.
    const int keep = VX_WORD_LOADS ? 0 : pJPEG->iVLCOff & 3;
    copyBytes(pJPEG->ucFileBuf, pJPEG->ucFileBuf + pJPEG->iVLCOff - keep, (size_t)(iAhead + keep));
    pJPEG->iVLCOff = keep;
    pJPEG->iVLCSize = iAhead + keep;
    pJPEG->bb.pBuf = pJPEG->ucFileBuf + keep;
    if (!dataUsedUp(pJPEG)) {
        JPEGTopUpWindow(pJPEG);
        // ulBits may hold bytes loaded from past the old end of the data
        pJPEG->bb.ulBits = load64BE(pJPEG->bb.pBuf);
    }
}
/* True when the reader has used bits past the valid bytes of the window:
 * what it decoded there came from stale bytes. The driver asks before it
 * hands over a strip (or writes a framebuffer MCU) and at the end, which
 * costs the MCU loop nothing; a reader past the data stops anyway at
 * READER_LIMIT, so a huge frame with a short scan walks few blocks. */
static inline int readerPastData(const JPEGIMAGE *pJPEG) {
    return ((long)pJPEG->iVLCOff << 3) + (long)pJPEG->bb.ulBitOff > ((long)pJPEG->iVLCSize << 3);
}
/* True when the data is used up and a block starting at the reader (a
 * failed one leaves the reader at its start) can reach, with the reader's
 * look-ahead, past the last byte the source delivered: a code that failed
 * there may have been cut off. */
static inline int endOfData(const JPEGIMAGE *pJPEG) {
    return dataUsedUp(pJPEG) &&
           pJPEG->iVLCOff + (JPEG_FILE_BUF_SIZE - READER_LIMIT) > pJPEG->iVLCSize;
}

/* Bit reader at the start of the window, where the parser left the scan data. */
__attribute__((noinline)) static void JPEGSetupReader(JPEGIMAGE *pJPEG) {
    pJPEG->bb.pBuf = pJPEG->ucFileBuf;
    pJPEG->bb.ulBits = load64BE(pJPEG->ucFileBuf);
    pJPEG->bb.ulBitOff = 0;
    pJPEG->iVLCOff = 0;
}

/* ---------------------------------------------------------------------- */
/* Marker parser: reads the stream up to the first scan header into the     */
/* frame, table, scan and EXIF fields, keeps raw DHT data in the idle pixel  */
/* buffer, and leaves the first cleaned scan bytes at the start of the       */
/* window. While it runs, iVLCSize counts the valid bytes of ucFileBuf.      */
/* ---------------------------------------------------------------------- */

#define RAW_SLOT_SIZE 273

static int JPEGExifStep(JPEGIMAGE *pJPEG, int T, int iValid, int32_t iSourceEnd, int32_t iSegmentEnd);
/* Conditioning of an arithmetic-coded frame by table, from its DAC
 * segments: the DC bounds L and U, the AC threshold Kx. The arithmetic
 * decoder's section reads and uses it. */
struct ArithConditioning {
    uint8_t dcL[4], dcU[4], acK[4];
};
static void arithDefaultConditioning(ArithConditioning &s);
static int arithReadConditioning(ArithConditioning &s, const uint8_t *p, int n);
static void arithSetupWindow(JPEGIMAGE *pJPEG, const ArithConditioning &cond);

/* Records a failure: the coarse code and the reason, kept in the low bits
 * of b11Bit beside the own-path flag. */
#define REASON_MASK 0x7F
#define OWN_PATH_FLAG 0x80
static_assert(JPEG_REASON_COUNT <= REASON_MASK + 1, "every reason must fit the low bits of b11Bit");
static int failWith(JPEGIMAGE *pJPEG, int iCode, int iReason) {
    pJPEG->iError = iCode;
    pJPEG->b11Bit = (uint8_t)((pJPEG->b11Bit & OWN_PATH_FLAG) | (iReason & REASON_MASK));
    return 0;
}

/* The four layouts with fast paths: luma 1x1, 2x1, 1x2 or 2x2 over chroma
 * 1x1, the first component's byte then being the subsampling code. */
static inline int isCommonLayout(int luma, int cb, int cr) {
    return cb == 0x11 && cr == 0x11 &&
           (luma == JPEG_SUBSAMPLE_444 || luma == JPEG_SUBSAMPLE_422 || luma == JPEG_SUBSAMPLE_440 ||
            luma == JPEG_SUBSAMPLE_420);
}

/* How the components are coded, kept in JPCI[0].component_index (the other
 * components' component_index hold their sampling bytes, H << 4 | V). */
enum { CODING_YCC = JPEG_CODING_YCC, CODING_RGB = JPEG_CODING_RGB, CODING_CMYK = JPEG_CODING_CMYK,
       CODING_CMYK_INVERTED = JPEG_CODING_CMYK_INVERTED, CODING_YCCK = JPEG_CODING_YCCK };
static inline int codingOf(const JPEGIMAGE *pJPEG) {
    return pJPEG->ucNumComponents >= 3 ? (int)pJPEG->JPCI[0].component_index : (int)CODING_YCC;
}
/* The sampling byte of component i; a one-component frame is 0x11 whatever
 * its factors (one block an MCU). */
static inline int samplingOf(const JPEGIMAGE *pJPEG, int i) {
    if (pJPEG->ucNumComponents < 3) return 0x11;
    return i ? pJPEG->JPCI[i].component_index : pJPEG->ucSubSample;
}
/* A frame the general layout path decodes: four components, or three that
 * are not one of the four common layouts. */
static inline int isGeneralLayout(const JPEGIMAGE *pJPEG) {
    return pJPEG->ucNumComponents == 4 ||
           (pJPEG->ucNumComponents == 3 && !isCommonLayout(pJPEG->ucSubSample, samplingOf(pJPEG, 1), samplingOf(pJPEG, 2)));
}

/* Frames the converters take on their own paths (b11Bit's flag): components
 * other than Y, Cb, Cr, or a layout beyond the four common ones (R, G, B
 * files refused by builds without them, leftOut). */
static inline int isRGBCoded(const JPEGIMAGE *pJPEG) { return (pJPEG->b11Bit & OWN_PATH_FLAG) != 0; }

/* Sampling of every component of the frame: its factors, where its blocks
 * start in the MCU (components in frame order, each one's blocks row by
 * row) and the largest factors, which make the MCU. A one-component frame
 * is one block an MCU whatever its factors. */
struct Layout {
    int nComp, hMax, vMax, nBlocks;
    int h[4], v[4], first[4];
};
static Layout layoutOf(const JPEGIMAGE *pJPEG) {
    Layout L;
    memset(&L, 0, sizeof L);
    L.nComp = pJPEG->ucNumComponents == 4 ? 4 : pJPEG->ucNumComponents == 3 ? 3 : 1;
    for (int i = 0; i < L.nComp; i++) {
        const int hv = samplingOf(pJPEG, i);
        L.h[i] = (hv >> 4) ? hv >> 4 : 1;
        L.v[i] = (hv & 15) ? hv & 15 : 1;
        L.hMax = L.h[i] > L.hMax ? L.h[i] : L.hMax;
        L.vMax = L.v[i] > L.vMax ? L.v[i] : L.vMax;
        L.first[i] = L.nBlocks;
        L.nBlocks += L.h[i] * L.v[i];
    }
    return L;
}
/* The MCU of the frame: its subsampling code's, or a general layout's. */
static inline McuGeometry frameGeometry(const JPEGIMAGE *pJPEG) {
    // (builds without the general layouts refuse such frames at the open)
    if (!VX_GENERAL_LAYOUTS || !isGeneralLayout(pJPEG)) return mcuGeometry(pJPEG->ucSubSample);
    const Layout L = layoutOf(pJPEG);
    McuGeometry g = {8 * L.hMax, 8 * L.vMax, L.h[0] * L.v[0]};
    return g;
}
/* Progressive frames, Huffman-coded (SOF2) or arithmetic-coded (SOF10). */
static inline int isProgressiveMode(int ucMode) { return ucMode == JPEG_MODE_PROGRESSIVE || ucMode == 0xCA; }

/* Frame markers: SOF0-3, 5-7, 9-11, 13-15 (C4, C8 and CC are DHT, JPG, DAC),
 * and JPEG-LS's SOF55 (F7), read so that its refusal can say what it is. */
static inline int isFrameMarker(int marker) {
    return (marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC) ||
           marker == 0xFFF7;
}

/* Why a frame kind is not decoded; 0 for SOF0, SOF1 and SOF2, and for SOF9
 * and SOF10 (arithmetic coding) when the build has them. */
static int frameKindReason(int marker) {
    switch (marker & 0xFF) {
    case 0xC0: case 0xC1: case 0xC2: return JPEG_REASON_NONE;
    case 0xC9: case 0xCA: return VELDRIX_WITH_ARITHMETIC ? JPEG_REASON_NONE : JPEG_REASON_LEFT_OUT;
    case 0xC3: case 0xCB: return JPEG_REASON_LOSSLESS;  // SOF11: lossless, arithmetic-coded
    case 0xF7: return JPEG_REASON_JPEG_LS;
    default: return JPEG_REASON_HIERARCHICAL;  // SOF5-7, and SOF13-15 arithmetic-coded
    }
}

/* Why the sampling factors (H << 4 | V) of an n-component frame cannot be
 * decoded at all; 0 when the general layout path takes them: factors 1..4,
 * each dividing the largest of its direction, at most 10 blocks an MCU. */
static int generalSamplingReason(const uint8_t *hv, int n) {
    int hMax = 0, vMax = 0, blocks = 0;
    for (int i = 0; i < n; i++) {
        const int h = hv[i] >> 4, v = hv[i] & 15;
        if (!h || !v) return JPEG_REASON_SAMPLING_ZERO;
        if (h > 4 || v > 4) return JPEG_REASON_SAMPLING;
        hMax = h > hMax ? h : hMax;
        vMax = v > vMax ? v : vMax;
        blocks += h * v;
    }
    for (int i = 0; i < n; i++)
        if (hMax % (hv[i] >> 4) || vMax % (hv[i] & 15)) return JPEG_REASON_SAMPLING;
    return blocks > 10 ? JPEG_REASON_SAMPLING : JPEG_REASON_NONE;
}

/* Why the sampling factors of a three-component frame cannot be decoded;
 * 0 when they can: the four common layouts on their fast paths, any other
 * the general layout path takes (when the build has it). */
static int samplingReason(const uint8_t hv[3]) {
    const int r = generalSamplingReason(hv, 3);
    if (r || isCommonLayout(hv[0], hv[1], hv[2])) return r;
    return VELDRIX_WITH_ANY_SAMPLING ? JPEG_REASON_NONE : JPEG_REASON_LEFT_OUT;
}

/* Why a frame's facts, as stored, cannot be decoded; 0 when they can. */
static int frameReason(const JPEGIMAGE *pJPEG, int marker, int iPrecision, const uint8_t hv[4]) {
    int r = frameKindReason(marker);
    if (r) return r;
    if (iPrecision != 8) return iPrecision == 12 ? JPEG_REASON_PRECISION : JPEG_REASON_PRECISION_OTHER;
    switch (pJPEG->ucNumComponents) {
    case 1: return (hv[0] >> 4) && (hv[0] & 15) ? JPEG_REASON_NONE : JPEG_REASON_SAMPLING_ZERO;
    case 2: return JPEG_REASON_COMPONENTS_2;
    case 3: return samplingReason(hv);
    case 4:  // C, M, Y, K or Y, Cb, Cr, K
        if (generalSamplingReason(hv, 4)) return generalSamplingReason(hv, 4);
        return VELDRIX_WITH_CMYK ? JPEG_REASON_NONE : JPEG_REASON_LEFT_OUT;
    default: return JPEG_REASON_COMPONENTS;
    }
}

/* The colour transform of a three-component frame, decided as the common
 * reference decoder does: a JFIF segment means Y, Cb, Cr; else an Adobe
 * segment's transform 0 means R, G, B; else the ids 'R', 'G', 'B' do. A
 * four-component frame is C, M, Y, K, or Y, Cb, Cr, K under Adobe transform
 * 2; an Adobe segment means the inks are stored inverted (255 is none), as
 * the files that carry one are written. Without the segment the ids 'Y',
 * 'C', 'C', 'K' say Y, Cb, Cr, K (inverted as well); any others, C, M, Y, K. */
static int colourCoding(const JPEGIMAGE *pJPEG, int bJFIF, int iAdobeTransform) {
    const JPEGCOMPINFO *c = pJPEG->JPCI;
    if (pJPEG->ucNumComponents == 4) {
        if (iAdobeTransform >= 0) return iAdobeTransform == 2 ? CODING_YCCK : CODING_CMYK_INVERTED;
        return c[0].component_id == 'Y' && c[1].component_id == 'C' && c[2].component_id == 'C' && c[3].component_id == 'K'
                   ? CODING_YCCK : CODING_CMYK;
    }
    if (pJPEG->ucNumComponents != 3 || bJFIF) return CODING_YCC;
    if (iAdobeTransform >= 0) return iAdobeTransform == 0 ? CODING_RGB : CODING_YCC;
    return c[0].component_id == 'R' && c[1].component_id == 'G' && c[2].component_id == 'B' ? CODING_RGB : CODING_YCC;
}

/* A first scan without every component of the frame (a sequential file that
 * sends its components one scan at a time): a single pass cannot draw it. */
static int firstScanLacksComponents(const JPEGIMAGE *pJPEG) {
    return pJPEG->ucComponentsInScan < pJPEG->ucNumComponents;
}

/* The example Huffman tables of the JPEG standard (Annex K.3), as the body
 * of one DHT segment: luma DC, luma AC, chroma DC, chroma AC, each a
 * class/identifier byte, 16 counts and the symbols. A frame without DHT
 * segments is coded with them: motion JPEG from webcams and cameras
 * (APP0 "AVI1") leaves them out. */
static const uint8_t kStandardHuffman[416] = {
    0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x10, 0x00, 0x02,
    0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D, 0x01, 0x02,
    0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A,
    0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53,
    0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73,
    0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92,
    0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
    0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
    0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4,
    0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
    0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x11, 0x00, 0x02,
    0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77, 0x00, 0x01,
    0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62,
    0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A,
    0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A,
    0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3,
    0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
};

/* Copies the four standard tables into a raw table store whose slot s (DC
 * 0-3, AC 0-3) starts at base + s * stride: 16 counts, then the symbols. */
static void putStandardTables(uint8_t *base, size_t stride) {
    for (const uint8_t *p = kStandardHuffman; p < kStandardHuffman + sizeof kStandardHuffman;) {
        int n = 0;
        for (int k = 1; k <= 16; k++) n += p[k];
        memcpy(base + (size_t)((p[0] >> 4) * 4 + (p[0] & 3)) * stride, p + 1, (size_t)(16 + n));
        p += 17 + n;
    }
}
/* True when the n bytes at p hold an SOI followed by a marker: inside a
 * table, frame or scan header (whose bytes never hold one) it is the start
 * of another image, and this one was cut short there. */
static int holdsSOI(const uint8_t *p, int n) {
    for (const uint8_t *e = p + n - 2; p < e; p++) {
        p = (const uint8_t *)memchr(p, 0xFF, (size_t)(e - p));
        if (!p) return 0;
        if (p[1] == 0xD8 && p[2] == 0xFF) return 1;
    }
    return 0;
}

/* Slots the standard tables fill: DC 0 and 1, AC 0 and 1. */
#define STANDARD_TABLE_SLOTS 0x33

/* Whether an APPn segment's body starts with name and its terminating zero:
 * a byte loop in size builds, where the library call costs more flash than
 * it (speed builds compare the bytes inline). */
template <int N>
static inline int holdsName(const uint8_t *body, const char (&name)[N]) {
#if defined(__OPTIMIZE_SIZE__)
    for (int i = 0;; i++) {
        if (body[i] != (uint8_t)name[i]) return 0;
        if (!name[i]) return 1;
    }
#else
    return !memcmp(body, name, N);
#endif
}

static int JPEGParseInfo(JPEGIMAGE *pJPEG, int bThumbnail) {
    uint8_t *buf = pJPEG->ucFileBuf;
    pJPEG->usPixels = (uint16_t *)(void *)alignedPixels(pJPEG);
    pJPEG->sMCUs = alignedMCUs(pJPEG);
    // the main image's stream starts at its frame's SOI, where the source is,
    // or in the bytes the walk to the frame left in the buffer (usHeld)
    FrameState fs = frameState(pJPEG);
    int iBase = fs.iStart, iHeld = 0, iSOI = 0;  // iBase: the source position of buf[0]
    if (VELDRIX_WITH_FRAMES) {
        fs.bTrack = 0;  // the window follows neither this image's first scan yet, nor a thumbnail's
        if (!bThumbnail) {
            fs.iResume = fs.iMarker = 0;
            iHeld = fs.usHeld;
            iSOI = fs.usHeldAt;
            iBase -= iSOI;
        }
        fs.usHeld = fs.usHeldAt = 0;  // taken once
        putFrameState(pJPEG, fs);
    }
    if (bThumbnail) {
        // A new stream: none of the main image's tables, restart interval or
        // pending filter state carries over into it.
        if (pJPEG->iThumbData >= pJPEG->JPEGFile.iSize) return failWith(pJPEG, JPEG_ERR_NOT_JPEG, JPEG_REASON_NO_SOI);
        if (!seekSource(pJPEG, pJPEG->iThumbData)) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_SEEK_FAILED);
        iBase = pJPEG->iThumbData;
        pJPEG->ucHuffTableUsed = 0;
        pJPEG->iResInterval = 0;
        pJPEG->ucFF = 0;
    }
    int iValid = readSource(pJPEG, buf + iHeld, JPEG_FILE_BUF_SIZE - iHeld);
    if (iValid < 0) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_READ_FAILED);
    iValid += iHeld;
    // source position just past the buffered bytes, wide: segment lengths add up
    long long iSourceEnd = (long long)iBase + iValid;
    if (iValid < iSOI + 2 || buf[iSOI] != 0xFF || buf[iSOI + 1] != 0xD8)
        return failWith(pJPEG, JPEG_ERR_NOT_JPEG, JPEG_REASON_NO_SOI);

    int bFrame = 0, bJFIF = 0, iAdobeTransform = -1;
    unsigned uQuantDefined = 0;  // quantisation tables the segments so far defined
    ArithConditioning cond;  // kept for an arithmetic-coded frame
    arithDefaultConditioning(cond);
    // The header runs past the bytes at hand: when the source is used up the
    // file ends before the first scan (and is no JPEG picture if it had no
    // frame yet); otherwise the segment claims more than it holds.
    auto cut = [&](int iReason) {
        if (iSourceEnd < pJPEG->JPEGFile.iSize) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, iReason);
        return bFrame ? failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_NO_SCAN)
                      : failWith(pJPEG, JPEG_ERR_NOT_JPEG, JPEG_REASON_NO_FRAME);
    };
    int pos = iSOI + 2, marker = 0, L = 0;
    for (;;) {
        const long long iSourcePos = iSourceEnd - iValid + pos;
        if (iSourcePos >= pJPEG->JPEGFile.iSize) return cut(JPEG_REASON_MARKER_DAMAGED);
        if (pos >= 1024) {
            int keep = 0;
            if (pos < JPEG_FILE_BUF_SIZE) {
                if (pos > iValid) return cut(JPEG_REASON_MARKER_DAMAGED);
                keep = iValid - pos;
                static_assert(JPEG_FILE_BUF_SIZE <= 2 * 1024, "the kept bytes must not overlap their copy");
                copyBytes(buf, buf + pos, (size_t)keep);  // keep <= JPEG_FILE_BUF_SIZE - 1024 <= pos
            } else {
                if (!seekSource(pJPEG, (int32_t)iSourcePos))
                    return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_SEEK_FAILED);
                iSourceEnd = iSourcePos;
            }
            int n = readSource(pJPEG, buf + keep, JPEG_FILE_BUF_SIZE - keep);
            if (n < 0) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_READ_FAILED);
            iValid = keep + n;
            iSourceEnd += n;
            pos = 0;
        }
        if (pos + 4 > iValid) return cut(JPEG_REASON_MARKER_DAMAGED);
        marker = get16BE(buf + pos);
        L = get16BE(buf + pos + 2);
        if (marker < 0xFFC0 || marker == 0xFFFF) {  // fill byte or stray data
            pos++;
            continue;
        }
        if (marker == 0xFFD8 || marker == 0xFFD9)  // the image ends, or another begins, before its scan
            return bFrame ? failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_NO_SCAN)
                          : failWith(pJPEG, JPEG_ERR_NOT_JPEG, JPEG_REASON_NO_FRAME);
        const uint8_t *body = buf + pos + 4;
        int iBodyEnd = pos + 2 + L;  // one past the segment
        // (APPn and COM segments may carry a whole JPEG stream: an EXIF thumbnail)
        if ((marker < 0xFFE0 || marker > 0xFFEF) && marker != 0xFFFE &&
            holdsSOI(body, (iBodyEnd < iValid ? iBodyEnd : iValid) - (pos + 4)))
            return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_IMAGE_CUT);
        if (isFrameMarker(marker)) {
            // Every frame kind is read, so that a refused file still tells
            // its size, components, sampling, precision and coding.
            if (L < 8) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_FRAME_DAMAGED);
            if (pos + 10 > iValid) return cut(JPEG_REASON_FRAME_DAMAGED);
            int nf = body[5];
            pJPEG->ucMode = (uint8_t)(marker & 0xFF);
            pJPEG->iCropX = pJPEG->iCropY = 0;
            pJPEG->iHeight = pJPEG->iCropCY = get16BE(body + 1);
            pJPEG->iWidth = pJPEG->iCropCX = get16BE(body + 3);
            if (!pJPEG->iWidth) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_FRAME_DAMAGED);
            if (!pJPEG->iHeight)  // the number of lines comes in a DNL marker after the scan
                return failWith(pJPEG, JPEG_ERR_UNSUPPORTED, JPEG_REASON_DNL_HEIGHT);
            pJPEG->ucNumComponents = (uint8_t)nf;
            pJPEG->ucBpp = (uint8_t)(body[0] * nf);
            const int nKept = nf < 4 ? nf : 4;
            if (8 + 3 * nKept > L) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_FRAME_DAMAGED);
            if (pos + 10 + 3 * nKept > iValid) return cut(JPEG_REASON_FRAME_DAMAGED);
            uint8_t hv[4] = {0, 0, 0, 0};
            for (int i = 0; i < nKept; i++) {
                const uint8_t *c = body + 6 + 3 * i;
                if (c[2] > 3) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_FRAME_DAMAGED);
                pJPEG->JPCI[i].component_id = c[0];
                pJPEG->JPCI[i].component_index = c[1];  // its sampling byte (component 0's: below)
                pJPEG->JPCI[i].quant_tbl_no = c[2];
                hv[i] = c[1];
            }
            pJPEG->ucSubSample = nf == 1 ? JPEG_SUBSAMPLE_GRAY : hv[0];
            bFrame = 1;
            if (VELDRIX_WITH_FRAMES && !bThumbnail) {  // the size the next frame of a stream is held against
                FrameState f = frameState(pJPEG);
                f.usWidth = (uint16_t)pJPEG->iWidth;
                f.usHeight = (uint16_t)pJPEG->iHeight;
                f.ucSubSample = pJPEG->ucSubSample;
                for (int i = 1; i < 4; i++) f.ucChroma[i - 1] = i < nf ? hv[i] : 0;  // a general layout's MCU
                putFrameState(pJPEG, f);
            }
            int r = frameReason(pJPEG, marker, body[0], hv);
            if (r) return failWith(pJPEG, JPEG_ERR_UNSUPPORTED, r);
            pos = iBodyEnd;
            continue;
        }
        switch (marker) {
        case 0xFFC4: {
            int R = L - 2, q = pos + 4;
            uint8_t *store = (uint8_t *)pJPEG->usPixels;
            while (R >= 17) {
                if (q >= iValid) return cut(JPEG_REASON_DHT_DAMAGED);
                int b = buf[q++];
                // class 0 or 1, table 0 to 3, as the workspace walk reads them
                if (b & 0xEC) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_DHT_DAMAGED);
                const int slot = (b >> 4) * 4 + (b & 3);
                R--;
                pJPEG->ucHuffTableUsed |= (uint8_t)(1 << slot);
                if (q + 16 > iValid) return cut(JPEG_REASON_DHT_DAMAGED);
                uint8_t *dst = store + slot * RAW_SLOT_SIZE;
                int sum = 0;
                for (int k = 0; k < 16; k++) sum += (dst[k] = buf[q + k]);
                R -= 16;
                if (sum == 0 || sum > 256 || sum > R) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_DHT_DAMAGED);
                if (q + 16 + sum > iValid) return cut(JPEG_REASON_DHT_DAMAGED);
                copyBytes(dst + 16, buf + q + 16, (size_t)sum);
                q += 16 + sum;
                R -= sum;
            }
            break;
        }
        case 0xFFDB: {
            int R = L - 2, q = pos + 4;
            if (R < 0) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_DQT_DAMAGED);
            while (R > 0) {
                if (q >= iValid) return cut(JPEG_REASON_DQT_DAMAGED);
                int b = buf[q];
                if (b & 0x0C) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_DQT_DAMAGED);
                int16_t *t = pJPEG->sQuantTable + 64 * (b & 3);
                int need = (b < 0x10) ? 65 : 129;
                if (need > R) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_DQT_DAMAGED);
                if (q + need > iValid) return cut(JPEG_REASON_DQT_DAMAGED);
                for (int k = 0; k < 64; k++)
                    t[k] = (int16_t)((b < 0x10) ? buf[q + 1 + k] : get16BE(buf + q + 1 + 2 * k));
                uQuantDefined |= 1u << (b & 3);
                q += need;
                R -= need;
            }
            break;
        }
        case 0xFFCC:  // DAC: conditioning of an arithmetic-coded frame
            if (pos + 2 + L > iValid) return cut(JPEG_REASON_MARKER_DAMAGED);
            if ((L < 2 || !arithReadConditioning(cond, body, L - 2)) && !(bFrame && !isArithmeticMode(pJPEG->ucMode)))
                return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_MARKER_DAMAGED);
            break;
        case 0xFFDD:
            if (L == 4) {
                if (pos + 6 > iValid) return cut(JPEG_REASON_MARKER_DAMAGED);
                pJPEG->iResInterval = get16BE(body);
            }
            break;
        case 0xFFE0:  // JFIF: the components are Y, Cb, Cr
            if (L >= 16 && pos + 9 <= iValid && holdsName(body, "JFIF")) bJFIF = 1;
            break;
        case 0xFFE1:
            // the thumbnail's own EXIF would describe neither the photo nor itself
            if (VELDRIX_WITH_EXIF && !bThumbnail && pos + 11 <= iValid && body[0] == 0x45 && body[1] == 0x78 &&
                (buf[pos + 10] == 0x49 || buf[pos + 10] == 0x4D) &&
                !JPEGExifStep(pJPEG, pos + 10, iValid, iSourceEnd, iSourceEnd - iValid + iBodyEnd))
                return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_SEEK_FAILED);
            break;
        case 0xFFEE:  // Adobe: its transform byte says how the components are coded
            if (L >= 14 && pos + 16 <= iValid && holdsName(body, "Adobe")) iAdobeTransform = body[11];
            break;
        default:  // every other segment is skipped by its length
            break;
        }
        if (marker == 0xFFDA) break;
        pos = iBodyEnd;
    }

    // Scan header: Ns, Ns pairs (Cs, Td/Ta), Ss, Se, Ah/Al.
    for (int i = 0; i < 4; i++) pJPEG->JPCI[i].component_needed = 0;
    if (!bFrame) return failWith(pJPEG, JPEG_ERR_NOT_JPEG, JPEG_REASON_NO_FRAME);  // a scan of no frame
    if (pos + 5 > iValid) return cut(JPEG_REASON_SCAN_HEADER);
    const int nf = pJPEG->ucNumComponents;
    const int ns = buf[pos + 4];
    pJPEG->ucComponentsInScan = (uint8_t)ns;
    if (ns < 1 || ns > nf || L != 6 + 2 * ns) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_SCAN_HEADER);
    if (pos + 2 + L > iValid) return cut(JPEG_REASON_SCAN_HEADER);
    int q = pos + 5;
    for (int j = 0; j < ns; j++, q += 2) {
        int cs = buf[q], td = buf[q + 1] >> 4, ta = buf[q + 1] & 15;
        int i = 0;
        while (i < nf && pJPEG->JPCI[i].component_id != cs) i++;
        if (i == nf || pJPEG->JPCI[i].component_needed || ta > 3 || td > 3)
            return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_SCAN_HEADER);
        pJPEG->JPCI[i].dc_tbl_no = (unsigned char)td;
        pJPEG->JPCI[i].ac_tbl_no = (unsigned char)ta;
        pJPEG->JPCI[i].component_needed = 1;
    }
    pJPEG->iScanStart = buf[q];
    pJPEG->iScanEnd = buf[q + 1];
    pJPEG->cApproxBitsHigh = (uint8_t)(buf[q + 2] >> 4);
    pJPEG->cApproxBitsLow = (uint8_t)(buf[q + 2] & 15);
    const int iData = q + 3;
    if (VELDRIX_WITH_FRAMES && !bThumbnail) {  // from here on the window's fills tell how far the frame's data goes
        fs = frameState(pJPEG);
        fs.bTrack = 1;
        fs.iResume = (int32_t)(iSourceEnd - iValid + iData);
        putFrameState(pJPEG, fs);
    }
    {
        const int coding = colourCoding(pJPEG, bJFIF, iAdobeTransform);
        pJPEG->JPCI[0].component_index = (unsigned char)coding;
        pJPEG->b11Bit = (uint8_t)((pJPEG->b11Bit & REASON_MASK) |
                                  (coding != CODING_YCC || isGeneralLayout(pJPEG) ? OWN_PATH_FLAG : 0));
    }

    // No DHT before the scan (and a frame coded with Huffman tables, not
    // arithmetic, SOF9 and above): the standard tables are meant.
    if (!pJPEG->ucHuffTableUsed && !(pJPEG->ucMode & 0x08)) {
        if (!VELDRIX_WITH_STANDARD_TABLES) return failWith(pJPEG, JPEG_ERR_UNSUPPORTED, JPEG_REASON_LEFT_OUT);
        putStandardTables((uint8_t *)pJPEG->usPixels, RAW_SLOT_SIZE);
        pJPEG->ucHuffTableUsed = STANDARD_TABLE_SLOTS;
    }
    // an arithmetic-coded frame has no Huffman tables: ucHuffDC holds its decoder
    const int bArith = isArithmeticMode(pJPEG->ucMode);
    if (bArith) arithSetupWindow(pJPEG, cond);
    int iReason = bArith ? 0 : JPEGBuildHuffLookups(pJPEG);
    if (iReason)
        return failWith(pJPEG, JPEG_getReasonError(iReason), iReason);

    // The tables this scan codes with must be defined and among the two of
    // each class the lookups hold; tables 2 and 3 may be defined unused.
    const int bProgressive = pJPEG->ucMode == JPEG_MODE_PROGRESSIVE;
    const int bNeedDC = !bArith && pJPEG->iScanStart == 0 && !(bProgressive && pJPEG->cApproxBitsHigh);
    const int bNeedAC = !bArith && (!bProgressive || pJPEG->iScanEnd > 0);
    for (int i = 0; i < nf; i++) {
        const JPEGCOMPINFO &c = pJPEG->JPCI[i];
        if (!c.component_needed) continue;
        if ((bNeedDC && c.dc_tbl_no > 1) || (bNeedAC && c.ac_tbl_no > 1))
            return failWith(pJPEG, JPEG_ERR_UNSUPPORTED,
                            pJPEG->ucMode == JPEG_MODE_BASELINE ? JPEG_REASON_TABLE_IN_BASELINE : JPEG_REASON_TABLE_2_3);
        if ((bNeedDC && !(pJPEG->ucHuffTableUsed & (1 << c.dc_tbl_no))) ||
            (bNeedAC && !(pJPEG->ucHuffTableUsed & (0x10 << c.ac_tbl_no))))
            return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_MISSING_TABLE);
    }
    // a component's quantisation table is the one defined when its first scan begins
    for (int i = 0; i < nf; i++)
        if (pJPEG->JPCI[i].component_needed && !(uQuantDefined & (1u << (pJPEG->JPCI[i].quant_tbl_no & 3))))
            return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_QUANT_UNDEFINED);

    pJPEG->iVLCOff = 0;
    int iMarkAt = NO_MARK;
    pJPEG->iVLCSize = windowClean(pJPEG, buf + iData, buf, iValid - iData, &iMarkAt);
    noteFill(pJPEG, (int32_t)(iSourceEnd - iValid + iData), iValid - iData, iMarkAt);
    if (JPEGTopUpWindow(pJPEG)) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_READ_FAILED);
    // Refused only now, with the record ready for a decode that can take it.
    if (firstScanLacksComponents(pJPEG)) return failWith(pJPEG, JPEG_ERR_UNSUPPORTED, JPEG_REASON_SEPARATE_SCANS);
    return 1;
}

/* ---------------------------------------------------------------------- */
/* EXIF reader: orientation and thumbnail facts from the TIFF structure of   */
/* an EXIF APP1 segment (iEXIF, ucOrientation, iThumbWidth, iThumbHeight,    */
/* iThumbData, ucHasThumb). Every read is bounded by the segment and the     */
/* source; bytes outside the window come through a seek into scratch space  */
/* of the pixel buffer (above the raw DHT slots), and the source is put     */
/* back where the parser left it.                                           */
/* ---------------------------------------------------------------------- */

#define EXIF_SCRATCH_AT (8 * RAW_SLOT_SIZE)
#define EXIF_SCRATCH_SIZE (JPEG_PIXEL_BUF_ELEMS * 2 - EXIF_SCRATCH_AT)

struct ExifReader {
    JPEGIMAGE *pJPEG;
    int bBigEndian;
    int T;                  // buffer position of the TIFF header
    int iValid;             // valid bytes of ucFileBuf
    int32_t iSourceT;       // source position of the TIFF header
    int32_t iSourceEnd;     // source position of the parser's next read
    uint32_t uLen;          // TIFF bytes inside the segment and the source
    uint32_t uCacheOff, uCacheLen;  // the TIFF bytes held in scratch
    int bMoved;             // the source was sought away from iSourceEnd
};

static inline uint32_t tiff32(const uint8_t *p, int bBigEndian) {
    return bBigEndian ? ((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3])
                      : ((uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]);
}
static inline int tiff16(const uint8_t *p, int bBigEndian) {
    return bBigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

/* The n (at most EXIF_SCRATCH_SIZE) bytes at TIFF offset off, or NULL when
 * they are not all inside the segment or cannot be read. */
static const uint8_t *exifBytes(ExifReader *ex, uint32_t off, uint32_t n) {
    if (off > ex->uLen || n > ex->uLen - off) return NULL;
    JPEGIMAGE *pJPEG = ex->pJPEG;
    if (ex->T + (int32_t)(off + n) <= ex->iValid) return pJPEG->ucFileBuf + ex->T + off;  // a segment is under 64 KB
    uint8_t *scratch = (uint8_t *)pJPEG->usPixels + EXIF_SCRATCH_AT;
    if (off >= ex->uCacheOff && off + n <= ex->uCacheOff + ex->uCacheLen) return scratch + (off - ex->uCacheOff);
    uint32_t want = ex->uLen - off;
    if (want > (uint32_t)EXIF_SCRATCH_SIZE) want = EXIF_SCRATCH_SIZE;
    const int32_t at = ex->iSourceT + (int32_t)off;
    ex->bMoved = 1;
    ex->uCacheLen = 0;
    if (!seekSource(pJPEG, at)) return NULL;
    ex->uCacheOff = off;
    ex->uCacheLen = (uint32_t)readSource(pJPEG, scratch, (int)want);
    return n <= ex->uCacheLen ? scratch : NULL;
}

static int TIFFVALUE(const uint8_t *pEntry, int bBigEndian) {
    int iType = tiff16(pEntry + 2, bBigEndian);
    if (tiff32(pEntry + 4, bBigEndian) > 1) iType = 4;  // the field holds an offset
    switch (iType) {
    case 2: case 4: case 5: case 7: case 10:
        return (int)tiff32(pEntry + 8, bBigEndian);
    case 3:
        return tiff16(pEntry + 8, bBigEndian);
    case 6:
        return (int8_t)pEntry[8];
    default:
        return 0;
    }
}

/* Reads the recognised tags of the IFD at TIFF offset uIFD. IFD0 (pThumb
 * NULL) describes the photo: its orientation. IFD1 describes the thumbnail:
 * only its offset is taken, into *pThumb; its other tags (an orientation a
 * camera wrote for the thumbnail) say nothing about the photo. Returns the
 * entry count (0 for an empty IFD, which still links to the next), or -1
 * when the IFD is implausible or not wholly inside. */
static int GetTIFFInfo(ExifReader *ex, uint32_t uIFD, uint32_t *pThumb) {
    const uint8_t *p = exifBytes(ex, uIFD, 2);
    const int be = ex->bBigEndian;
    const int n = p ? tiff16(p, be) : -1;
    if (n < 0 || n > 256) return -1;
    for (int i = 0; i < n; i++) {
        const uint8_t *pEntry = exifBytes(ex, uIFD + 2 + 12u * (uint32_t)i, 12);
        if (!pEntry) return -1;
        const int tag = tiff16(pEntry, be);
        if (tag == 274 && !pThumb) {
            const int v = TIFFVALUE(pEntry, be);
            ex->pJPEG->ucOrientation = (uint8_t)(v >= 1 && v <= 8 ? v : 0);  // else unknown
        } else if (tag == 513 && pThumb) {
            *pThumb = (uint32_t)TIFFVALUE(pEntry, be);
        }
    }
    return n;
}

/* The frame of the JPEG stream at TIFF offset uAt, found inside the segment:
 * 1 with its size when the stream starts with SOI and a frame header comes
 * before any scan. */
static int exifThumbFrame(ExifReader *ex, uint32_t uAt, int *pWidth, int *pHeight) {
    const uint8_t *p = exifBytes(ex, uAt, 2);
    if (!p || p[0] != 0xFF || p[1] != 0xD8) return 0;
    for (uint32_t q = uAt + 2;;) {
        p = exifBytes(ex, q, 4);
        if (!p) return 0;
        const int marker = get16BE(p);
        if (marker < 0xFFC0 || marker == 0xFFFF) {  // fill byte or stray data, as the parser steps
            q++;
            continue;
        }
        if (marker == 0xFFDA || marker == 0xFFD9) return 0;
        if (marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC) {
            p = exifBytes(ex, q + 4, 5);
            if (!p) return 0;
            *pHeight = get16BE(p + 1);
            *pWidth = get16BE(p + 3);
            return 1;
        }
        q += 2 + (uint32_t)get16BE(p + 2);
    }
}

/* The IFDs of the TIFF structure: IFD0, then IFD1 and the thumbnail it names. */
static void exifWalk(ExifReader *ex) {
    JPEGIMAGE *pJPEG = ex->pJPEG;
    const uint8_t *p = exifBytes(ex, 4, 4);
    if (!p) return;
    const uint32_t o0 = tiff32(p, ex->bBigEndian);
    const int n0 = GetTIFFInfo(ex, o0, NULL);
    if (n0 < 0) return;
    p = exifBytes(ex, o0 + 2 + 12u * (uint32_t)n0, 4);  // o0 lies inside: no wrap
    const uint32_t o1 = p ? tiff32(p, ex->bBigEndian) : 0;
    uint32_t uThumb = 0;  // 0 would be the TIFF header itself: no thumbnail
    if (!o1 || GetTIFFInfo(ex, o1, &uThumb) <= 0 || !uThumb) return;
    int w = 0, h = 0;
    if (!exifThumbFrame(ex, uThumb, &w, &h)) return;
    pJPEG->ucHasThumb = 1;
    pJPEG->iThumbData = ex->iSourceT + (int32_t)uThumb;
    pJPEG->iThumbWidth = w;
    pJPEG->iThumbHeight = h;
}

/* T: buffer position of the TIFF header, iSegmentEnd: source position just
 * past the APP1 segment; the window holds iValid bytes up to iSourceEnd.
 * Returns 0 when the source cannot be put back there. */
static int JPEGExifStep(JPEGIMAGE *pJPEG, int T, int iValid, int32_t iSourceEnd, int32_t iSegmentEnd) {
    ExifReader ex;
    memset(&ex, 0, sizeof ex);
    ex.pJPEG = pJPEG;
    ex.T = T;
    ex.iValid = iValid;
    ex.iSourceEnd = iSourceEnd;
    ex.iSourceT = iSourceEnd - iValid + T;
    ex.bBigEndian = pJPEG->ucFileBuf[T] == 0x4D;
    int32_t end = iSegmentEnd < pJPEG->JPEGFile.iSize ? iSegmentEnd : pJPEG->JPEGFile.iSize;
    ex.uLen = end > ex.iSourceT ? (uint32_t)(end - ex.iSourceT) : 0;
    pJPEG->iEXIF = ex.iSourceT;
    exifWalk(&ex);
    // Back to where the parser reads on. Reading the byte before lands there
    // even at the very end, where a seek would be clamped.
    uint8_t last;
    return !ex.bMoved || (seekSource(pJPEG, iSourceEnd - 1) && readSource(pJPEG, &last, 1) == 1);
}

/* ---------------------------------------------------------------------- */
/* Huffman lookup tables: builds ucHuffDC and usHuffAC (tables 0 and 1) from */
/* the raw DHT data the parser stored, so that every code takes one table    */
/* access. Returns 0, or the JPEG_REASON_* of a table it cannot build.       */
/* ---------------------------------------------------------------------- */

/* A DC lookup table has 1024 bytes of ucHuffDC: the entries (bytes 0..255)
 * and the differences worked out ahead (256..511). The upper half is free:
 * the driver may put a skip table there (placeSkipTables). */
enum { DC_TABLE_DIFFS = 256, DC_TABLE_FREE = 512, DC_TABLE_BYTES = 1024 };

static int buildDCTable(JPEGIMAGE *pJPEG, int n) {
    const uint8_t *counts = (const uint8_t *)pJPEG->usPixels + n * RAW_SLOT_SIZE;
    const uint8_t *symbols = counts + 16;
    uint8_t *tbl = pJPEG->ucHuffDC + n * DC_TABLE_BYTES;
    const int bPrecompute = pJPEG->ucMode != JPEG_MODE_PROGRESSIVE;
    unsigned code = 0;
    for (int L = 1; L <= 16; L++) {
        int cnt = counts[L - 1];
        if (L >= 13 && cnt) return JPEG_REASON_HUFFMAN_SHAPE;
        if (code + cnt > (1u << L)) return JPEG_REASON_DHT_DAMAGED;  // more codes than the length allows
        for (int i = 0; i < cnt; i++, code++) {
            int v = *symbols++;
            int first, s;
            if (L >= 5 && (code >> (L - 5)) == 31) {
                first = 128 + ((code << (12 - L)) & 127);
                s = 12 - L;
            } else {
                if (L > 6) return JPEG_REASON_HUFFMAN_SHAPE;
                first = (int)(code << (6 - L));
                s = 6 - L;
            }
            int entry;
            if (v && L + v <= 6 && bPrecompute) {
                int span = 1 << (s - v);
                for (int e = 0; e < (1 << v); e++) {
                    int d = (e & (1 << (v - 1))) ? e : e - ((1 << v) - 1);
                    memset(tbl + DC_TABLE_DIFFS + first + e * span, (uint8_t)(int8_t)d, (size_t)span);
                }
                entry = ((L + v) << 4) | v;
            } else {
                memset(tbl + DC_TABLE_DIFFS + first, 0, (size_t)1 << s);
                entry = (L << 4) | v;
            }
            memset(tbl + first, (uint8_t)entry, (size_t)1 << s);
        }
        code <<= 1;
    }
    return 0;
}

static int buildACTable(JPEGIMAGE *pJPEG, int n) {
    const uint8_t *counts = (const uint8_t *)pJPEG->usPixels + (4 + n) * RAW_SLOT_SIZE;
    const uint8_t *symbols = counts + 16;
    uint16_t *tbl = pJPEG->usHuffAC + n * 2048;
    unsigned code = 0;
    for (int L = 1; L <= 16; L++) {
        int cnt = counts[L - 1];
        if (code + cnt > (1u << L)) return JPEG_REASON_DHT_DAMAGED;
        for (int i = 0; i < cnt; i++, code++) {
            uint16_t entry = (uint16_t)((L << 8) | *symbols++);
            int first, s;
            if (L >= 6 && (code >> (L - 6)) == 63) {
                first = 1024 + ((code << (16 - L)) & 1023);
                s = 16 - L;
            } else {
                if (L > 10) return JPEG_REASON_HUFFMAN_SHAPE;
                first = (int)(code << (10 - L));
                s = 10 - L;
            }
            for (uint16_t *p = tbl + first, *e = p + (1 << s); p < e; p++) *p = entry;
        }
        code <<= 1;
    }
    return 0;
}

/* Raw store slots of the four lookups: DC 0, DC 1, AC 0, AC 1. */
static const uint8_t kLookupSlot[4] = {0, 1, 4, 5};

/* The number of codes of each lookup's table in the raw store, 0 for a
 * table the stream did not define. */
static void rawCodeCounts(const JPEGIMAGE *pJPEG, uint16_t codes[4]) {
    for (int t = 0; t < 4; t++) {
        codes[t] = 0;
        if (!(pJPEG->ucHuffTableUsed & (1 << kLookupSlot[t]))) continue;
        const uint8_t *counts = (const uint8_t *)pJPEG->usPixels + kLookupSlot[t] * RAW_SLOT_SIZE;
        for (int k = 0; k < 16; k++) codes[t] = (uint16_t)(codes[t] + counts[k]);
    }
}

/* 1 when lookup t holds what its build from the raw store would write:
 * every code's entry at the first place the build puts it. The lookup was
 * built from cleared arrays from as many codes (the caller has checked
 * that), and an entry there names the code, its length and its symbol, so
 * the two code sets are the same and so are all their bytes. */
static int lookupHolds(const JPEGIMAGE *pJPEG, int t) {
    const uint8_t *counts = (const uint8_t *)pJPEG->usPixels + kLookupSlot[t] * RAW_SLOT_SIZE;
    const uint8_t *symbols = counts + 16;
    const int bDC = t < 2, n = t & 1;
    const int bPrecompute = pJPEG->ucMode != JPEG_MODE_PROGRESSIVE;
    unsigned code = 0;
    for (int L = 1; L <= 16; L++) {
        const int cnt = counts[L - 1];
        if (code + cnt > (1u << L)) return 0;
        for (int i = 0; i < cnt; i++, code++) {
            const int v = *symbols++;
            if (bDC) {
                int first;
                if (L >= 13) return 0;  // a shape the build refuses
                if (L >= 5 && (code >> (L - 5)) == 31) first = 128 + ((code << (12 - L)) & 127);
                else if (L <= 6) first = (int)(code << (6 - L));
                else return 0;
                const int entry = v && L + v <= 6 && bPrecompute ? ((L + v) << 4) | v : (L << 4) | v;
                if (pJPEG->ucHuffDC[n * DC_TABLE_BYTES + first] != (uint8_t)entry) return 0;
            } else {
                int first;
                if (L >= 6 && (code >> (L - 6)) == 63) first = 1024 + ((code << (16 - L)) & 1023);
                else if (L <= 10) first = (int)(code << (10 - L));
                else return 0;
                if (pJPEG->usHuffAC[n * 2048 + first] != (uint16_t)((L << 8) | v)) return 0;
            }
        }
        code <<= 1;
    }
    return 1;
}

/* Clears n bytes at p (p 4-aligned, n a multiple of 16): by words where
 * the C library clears a byte at a time (VX_WORD_CLEAR), the zero opaque
 * to the compiler, which would otherwise call memset again. */
static void clearLookup(uint8_t *p, size_t n) {
    if (!VX_WORD_CLEAR) {
        memset(p, 0, n);
        return;
    }
    uint32_t z = 0;
#if defined(__GNUC__)
    __asm__("" : "+r"(z));
    p = (uint8_t *)__builtin_assume_aligned(p, 4);
#endif
    for (size_t i = 0; i < n; i += 16) {
        memcpy(p + i, &z, 4);
        memcpy(p + i + 4, &z, 4);
        memcpy(p + i + 8, &z, 4);
        memcpy(p + i + 12, &z, 4);
    }
}

/* The lookups have room for tables 0 and 1 of each class; the parser has
 * refused a scan that codes with table 2 or 3, so those go unbuilt. A
 * stream whose tables are the ones the lookups were last built from (the
 * frames of a motion JPEG clip, which repeat their tables or leave them
 * out) keeps them: checking costs an access per code, a build one per
 * entry. */
static int JPEGBuildHuffLookups(JPEGIMAGE *pJPEG) {
    FrameState fs = frameState(pJPEG);
    uint16_t codes[4];
    rawCodeCounts(pJPEG, codes);
    int bSame = VELDRIX_WITH_FRAMES && (codes[0] | codes[1] | codes[2] | codes[3]);
    for (int t = 0; t < 4 && bSame; t++) bSame = codes[t] == fs.usCodes[t] && (!codes[t] || lookupHolds(pJPEG, t));
    if (bSame) return 0;
    // From cleared lookups: an entry no code of this stream covers must not
    // keep what an earlier stream (the main image, before a thumbnail) put
    // there. The frame state stays.
    static_assert(FRAME_STATE_AT % 16 == 0 && sizeof pJPEG->ucHuffDC % 16 == 0, "the lookups clear by words");
    clearLookup(pJPEG->ucHuffDC, FRAME_STATE_AT);
    clearLookup(pJPEG->ucHuffDC + 2 * FRAME_STATE_AT, sizeof pJPEG->ucHuffDC - 2 * FRAME_STATE_AT);
    clearLookup((uint8_t *)pJPEG->usHuffAC, sizeof pJPEG->usHuffAC);
    memset(fs.usCodes, 0, sizeof fs.usCodes);
    putFrameState(pJPEG, fs);
    for (int n = 0; n < 2; n++) {
        if (!(pJPEG->ucHuffTableUsed & (1 << n))) continue;
        int e = buildDCTable(pJPEG, n);
        if (e) return e;
    }
    for (int n = 0; n < 2; n++) {
        if (!(pJPEG->ucHuffTableUsed & (0x10 << n))) continue;
        int e = buildACTable(pJPEG, n);
        if (e) return e;
    }
    memcpy(fs.usCodes, codes, sizeof fs.usCodes);
    putFrameState(pJPEG, fs);
    return 0;
}

/* ---------------------------------------------------------------------- */
/* Entropy decoders: one 8x8 block per call from the bit reader bb (kept in  */
/* locals for the whole block), into slot sMCUs + offset in natural order,   */
/* with the non-zero summary u16MCUFlags. A negative offset decodes and      */
/* discards. Return 0, or -1 for data that is not a valid code.              */
/* ---------------------------------------------------------------------- */

/* u16MCUFlags, a block's non-zero AC coefficients at natural position t:
 * bit (t & 7) marks column t & 7, and bits 8..13 hold the OR of all t, so
 * bit 13 marks a coefficient in rows 4..7. Zero: only the DC term. */
enum {
    MCU_FLAGS_COLS_1_7 = 0x00FE,
    MCU_FLAGS_COLS_2_3 = 0x000C,
    MCU_FLAGS_COLS_4_7 = 0x00F0,
    MCU_FLAGS_ROWS_4_7 = 0x2000,
    MCU_FLAGS_ROWS_1_7 = 0x3800,  // the row bits of t: clear when every coefficient is in row 0
};

#define RELOAD()                       \
    do {                               \
        if (off >= 48) {               \
            pBuf += off >> 3;          \
            off &= 7;                  \
            bits = load64BE(pBuf);     \
        }                              \
    } while (0)

/* Moves the 8-byte window 4 bytes on; next, loaded ahead, becomes it. The
 * caller takes 32 from its bit offset. */
#define STEP_WINDOW()                  \
    do {                               \
        pBuf += 4;                     \
        bits = next;                   \
        next = load64BE(pBuf + 4);     \
    } while (0)

/* The next s (1..16) bits, sign-extended as a JPEG magnitude category. */
static inline int extendBits(my_ulong bits, uint32_t off, int s) {
    my_ulong w = bits << off;
    int r = (int)(w >> (64 - s));
    if (!(w >> 63)) r -= (1 << s) - 1;
    return r;
}

/* Looks up the DC symbol; returns the table entry (0: no such code) and its index. */
static inline int dcLookup(const uint8_t *tbl, my_ulong bits, uint32_t off, int *pIndex) {
    int x = (int)((bits >> (52 - off)) & 0xFFF);
    int i = x >= 0xF80 ? (0x80 | (x & 0x7F)) : (x >> 6);
    *pIndex = i;
    return tbl[i];
}
/* The AC entry for the next 16 bits m: codes that start with six 1-bits are
 * in the upper half; the direct entry's load can start at once. */
static HOT_INLINE unsigned acEntry(const uint16_t *tbl, unsigned m) {
    unsigned a = tbl[m >> 6];
    if ((m >> 10) == 63) a = tbl[1024 + (m & 1023)];
    return a;
}
static inline int acLookup(const uint16_t *tbl, my_ulong bits, uint32_t off) {
    return (int)acEntry(tbl, (unsigned)((bits >> (48 - off)) & 0xFFFF));
}

/* The reader must not be able to leave ucFileBuf during one block. */
static inline int readerInBounds(const JPEGIMAGE *pJPEG) {
    return (pJPEG->bb.pBuf - pJPEG->ucFileBuf) + (long)(pJPEG->bb.ulBitOff >> 3) <= READER_LIMIT;
}

/* Skip tables. At 1/4 and 1/8 most AC symbols are only stepped over, so
 * a table indexed by the next b (8..10) bits tells at once how far all the
 * whole symbols (code and magnitude bits) inside those bits go: bits 0-5 of
 * an entry are the bits they take, bits 6-13 the zigzag positions they
 * advance (at most 64), plus 128 when the last of them ends the block.
 * SKIP_ONE: no whole symbol fits; that one is decoded the usual way. The
 * driver builds them per decode in pixel-buffer space the strips leave free. */
struct SkipTable {
    const uint16_t *pEntries;
    unsigned uShift;  // window bits less b
};
#define SKIP_ONE (255u << 6)

/* What the block decoders take of a component, chosen once per decode: its
 * DC and AC lookups (null for a table number the lookups lack, whose blocks
 * are refused), its skip table at 1/4 and 1/8 (or null) and, for the 32-bit
 * decoder that dequantises, its quantisation table in natural order (or
 * null). */
struct BlockTables {
    const uint8_t *pDC;
    const uint16_t *pAC;
    const SkipTable *pSkip;
    const int16_t *pQuant;
};
static BlockTables blockTables(JPEGIMAGE *pJPEG, int iDC, int iAC, const SkipTable *pSkip = 0, const int16_t *pQuant = 0) {
    BlockTables tabs;
    tabs.pDC = iDC > 1 ? 0 : pJPEG->ucHuffDC + iDC * 1024;
    tabs.pAC = iAC > 1 ? 0 : pJPEG->usHuffAC + iAC * 2048;
    tabs.pSkip = pSkip;
    tabs.pQuant = pQuant;
    return tabs;
}

/* The entry for the n bits v, symbol by symbol (0: no whole symbol). */
static unsigned skipWalk(const uint16_t *ac, unsigned v, int n) {
    unsigned used = 0, adv = 0, eob = 0;
    for (;;) {
        const unsigned rest = (unsigned)n - used, ones = (1u << rest) - 1;
        if (rest < 6 && (v & ones) == ones) break;  // six ones may follow: only the long-code half knows
        unsigned m = (v << (16 - n + used)) & 0xFFFF;  // the bits left, zero-padded
        unsigned a = ac[m < 0xFC00 ? (m >> 6) : (m & 0x7FF)];
        unsigned len = (a >> 8) + (a & 15), run = (a & 0xFF) >> 4;
        if (a < 0x100 || used + len > (unsigned)n) break;  // no code (or one of no length)
        if (!(a & 0xFF)) {
            used += len;
            eob = 1;
            break;
        }
        if (adv + run + 1 > 64) break;
        used += len;
        adv += run + 1;
    }
    return used ? used | ((adv + (eob ? 128 : 0)) << 6) : 0;
}

/* out[v] = the entry for the n bits v, for every v (none where no whole
 * symbol fits): a first symbol of t bits followed by the entry for the n - t
 * bits after it, which is the sum of the two entries unless the runs together
 * pass 64 (then walked). Entries for fewer bits come from heap, which holds
 * the widths 0..n-1 at heap[2^w + v], 0 meaning none. */
static void fillSkipWidth(const uint16_t *ac, uint16_t *out, const uint16_t *heap, int n, uint16_t none) {
    for (unsigned v = 0; v < (1u << n);) {
        unsigned m = (v << (16 - n)) & 0xFFFF;
        unsigned a = ac[m < 0xFC00 ? (m >> 6) : (m & 0x7FF)];
        unsigned L = a >> 8, len = L + (a & 15);
        if (!L || L > (unsigned)n) {  // no code, or one longer than the bits: each v on its own
            out[v++] = none;
            continue;
        }
        unsigned span = 1u << (n - (len > (unsigned)n ? L : len));
        if (span > (1u << n) - v) span = (1u << n) - v;  // a lookup not built for this stream
        const unsigned six = (1u << n) - (n >= 6 ? 1u << (n - 6) : 0);  // from here on six ones lead
        if (v < six && v + span > six) span = six - v;  // (an all-ones short code: a bad table)
        if (len > (unsigned)n) {  // the magnitude does not fit
            for (unsigned i = 0; i < span; i++) out[v + i] = none;
        } else if (!(a & 0xFF)) {
            for (unsigned i = 0; i < span; i++) out[v + i] = (uint16_t)(len | (128u << 6));
        } else {
            const unsigned first = len | ((((a & 0xFF) >> 4) + 1) << 6);
            const uint16_t *rest = heap + (1u << (n - len));
            for (unsigned i = 0; i < span; i++) {
                unsigned e = first + rest[i];
                if (((e >> 6) & 127) > 64) e = skipWalk(ac, v + i, n);
                out[v + i] = (uint16_t)e;
            }
        }
        v += span;
    }
    if (n < 6) out[(1u << n) - 1] = none;  // all ones: six ones may follow
}

/* The b-bit table for AC lookup table ac into dst; scratch (2^b entries,
 * not overlapping dst) holds the narrower widths meanwhile. */
static void buildSkipTable(const uint16_t *ac, uint16_t *dst, int b, uint16_t *scratch) {
    scratch[1] = 0;  // width 0: nothing
    for (int n = 1; n < b; n++) fillSkipWidth(ac, scratch + (1u << n), scratch, n, 0);
    fillSkipWidth(ac, dst, scratch, b, (uint16_t)SKIP_ONE);
}

/* Where the block decoder puts a block and the last zigzag position it
 * keeps there. kKeep: that position when the caller knows it (0: 1/8 scale
 * or a discarded block; 4: a kept block at 1/4; 63: a kept block at 1/1 or
 * 1/2 on 64-bit cores, or with JPEG_OPT_SMOOTH at 1/4 and 1/8), so the options need no reading; -1: worked out from
 * iOptions. Clears what the block will not fill. */
template <int kKeep>
static inline int16_t *blockTarget(JPEGIMAGE *pJPEG, int iBlockOffset, int *pLimit) {
    int16_t *blk = 0;
    int iLimit = 0;
    if (kKeep == 0) {
        if (iBlockOffset >= 0) blk = pJPEG->sMCUs + iBlockOffset;
    } else if (kKeep == 4) {
        blk = pJPEG->sMCUs + iBlockOffset;
        blk[1] = blk[8] = blk[9] = 0;
        iLimit = 4;
    } else if (kKeep == 63 || iBlockOffset >= 0) {
        blk = pJPEG->sMCUs + iBlockOffset;
        const int s = kKeep == 63 ? 0 : scaleShiftInline(pJPEG->iOptions);
        if (s == 2) {
            blk[1] = blk[8] = blk[9] = 0;  // the 2x2 reconstruction reads elements 0, 1, 8, 9 only
            iLimit = 4;
        } else if (s == 3) {
            iLimit = 0;  // a 1/8 block is filled from its DC alone: no AC coefficient is kept
        } else {
#if VX_SIMD
            // eight stores written out: the compiler turns a 128-byte memset
            // into a string instruction that is slow to start for so few bytes
            const vx16 z = vx_set1(0);
            vx_store(blk, z); vx_store(blk + 8, z); vx_store(blk + 16, z); vx_store(blk + 24, z);
            vx_store(blk + 32, z); vx_store(blk + 40, z); vx_store(blk + 48, z); vx_store(blk + 56, z);
#elif VX_DSP_CORE && !defined(__OPTIMIZE_SIZE__)
            // the 32 word stores written out: the loop's count and branch cost
            // a third as much again
            uint32_t *w = (uint32_t *)(void *)blk;
            w[0] = w[1] = w[2] = w[3] = w[4] = w[5] = w[6] = w[7] = 0;
            w[8] = w[9] = w[10] = w[11] = w[12] = w[13] = w[14] = w[15] = 0;
            w[16] = w[17] = w[18] = w[19] = w[20] = w[21] = w[22] = w[23] = 0;
            w[24] = w[25] = w[26] = w[27] = w[28] = w[29] = w[30] = w[31] = 0;
#else
            // word stores: a call to memset costs more than the stores for 128 bytes
            uint32_t *w = (uint32_t *)(void *)blk;
            for (int i = 0; i < 32; i += 8) {
                w[i] = w[i + 1] = w[i + 2] = w[i + 3] = 0;
                w[i + 4] = w[i + 5] = w[i + 6] = w[i + 7] = 0;
            }
#endif
            iLimit = 63;
        }
    }

    *pLimit = iLimit;
    return blk;
}

/* The magnitude's sign extension subtracts its low-bit mask, 2^sz - 1. */
static const uint16_t kLowBits[16] = {0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};

#if VX_CORE64

/* The block decoder, kKeep as for blockTarget; tabs.pQuant is for the 32-bit form. */
template <int kKeep>
static inline int unpackBlock(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    const SkipTable *pSkip = kKeep == 63 ? 0 : tabs.pSkip;  // a block kept whole steps over nothing
    const uint8_t *dc = tabs.pDC;
    if (!readerInBounds(pJPEG) || !dc) return -1;
    uint8_t *pBuf = pJPEG->bb.pBuf;
    my_ulong bits = pJPEG->bb.ulBits;
    uint32_t off = pJPEG->bb.ulBitOff;
    RELOAD();
    int iLimit;
    int16_t *blk = blockTarget<kKeep>(pJPEG, iBlockOffset, &iLimit);

    int i;
    int e = dcLookup(dc, bits, off, &i);
    if (!e) return -1;
    off += (uint32_t)(e >> 4);
    int s = e & 15;
    if (s) {
        int d = (int8_t)dc[i + DC_TABLE_DIFFS];
        if (!d) {
            RELOAD();
            d = extendBits(bits, off, s);
            off += (uint32_t)s;
        }
        *pDCPred = (int)((unsigned)*pDCPred + (unsigned)d);
    }
    if (blk) blk[0] = (int16_t)*pDCPred;
    if (!tabs.pAC) return -1;

    uint32_t flags = 0;  // u16MCUFlags above a byte of no meaning
    if (pJPEG->iScanEnd != 0) {
        // Each symbol starts with fewer than 32 bits of the window used, so a
        // code of at most 16 bits and its magnitude of at most 15 always fit;
        // the window 32 bits on is loaded ahead, so moving on costs no wait.
        const uint16_t *ac = tabs.pAC;
        int k = 1;
        unsigned a = 1;
        my_ulong next = 0;
        if (k <= iLimit) {
            pBuf += off >> 3;
            off &= 7;
            bits = load64BE(pBuf);
            next = load64BE(pBuf + 4);
        }
        // The window is kept shifted to the next bit, so from one symbol's
        // lookup to the next there is one shift by its length and no add.
        my_ulong w = bits << off;
        while (k <= iLimit) {  // positions whose coefficients are kept
            if (off >= 32) {
                STEP_WINDOW();
                off -= 32;
                w = bits << off;
            }
            const unsigned top = (unsigned)(w >> 54);
            a = ac[top];  // codes that start with six 1-bits are in the upper half
            if (top >= 1008) a = ac[1024 + (unsigned)((w >> 48) & 1023)];
            const unsigned len = a >> 8, rs = a & 0xFF, sz = rs & 15, n = len + sz;
            off += n;
            if (!rs) {  // end of block, or no such code (a is 0)
                if (!a) return -1;
                goto done;
            }
            k += (int)(rs >> 4);
            if (sz) {
                const my_ulong m = w << len;
                // sign-extend without a branch: subtract 2^sz - 1 when the top bit is 0
                int v = (int)(m >> (64 - sz)) - (int)((0u - (uint32_t)(~m >> 63)) & kLowBits[sz]);
                if (k <= iLimit) {
                    const uint32_t zf = ulZigZagFlag[k];
                    blk[zf & 0xFF] = (int16_t)v;
                    flags |= zf;
                }
            }
            w <<= n;
            k++;
        }
        if (pSkip) {
            // One sum carries both the bit offset (low 6 bits) and the zigzag
            // position, so an entry is added in one step, and the window is
            // kept shifted to the next bit (by the entry's low 6 bits); the
            // window 32 bits on is loaded ahead, so moving on costs no wait.
            const uint16_t *sk = pSkip->pEntries;
            const unsigned sh = pSkip->uShift;
            pBuf += off >> 3;
            bits = load64BE(pBuf);
            next = load64BE(pBuf + 4);
            unsigned acc = (off & 7) | ((unsigned)k << 6);
            w = bits << (acc & 63);  // the next bit at the top
            while (acc < (64u << 6)) {
                if (acc & 32) {
                    STEP_WINDOW();
                    acc -= 32;
                    w = bits << (acc & 63);
                }
                const unsigned entry = sk[(unsigned)(w >> sh)];
                const unsigned na = acc + entry;
                if (na < (65u << 6)) {  // whole symbols, all inside the block
                    acc = na;
                    w <<= entry & 63;
                    continue;
                }
                if (na - (129u << 6) < (63u << 6)) {  // ... then the end of block, before position 64
                    off = na & 63;
                    goto done;
                }
                unsigned m = (unsigned)(w >> 48);
                a = ac[m < 0xFC00 ? (m >> 6) : (m & 0x7FF)];
                unsigned rs = a & 0xFF;
                const unsigned n = (a >> 8) + (a & 15);
                acc += n;
                w <<= n;
                if (!rs) break;  // end of block, or no such code (a is 0)
                acc += ((rs >> 4) + 1) << 6;
            }
            off = acc & 63;
        } else {  // the rest is only skipped: code and magnitude bits at once
            pBuf += off >> 3;
            off &= 7;
            bits = load64BE(pBuf);
            next = load64BE(pBuf + 4);
            w = bits << off;  // the next bit at the top
            while (k <= 63) {
                if (off >= 32) {
                    STEP_WINDOW();
                    off -= 32;
                    w = bits << off;
                }
                a = ac[(unsigned)(w >> 54)];  // the direct entry's load starts at once
                if ((w >> 58) == 63) a = ac[1024 + (unsigned)((w >> 48) & 1023)];
                unsigned rs = a & 0xFF;
                const unsigned n = (a >> 8) + (a & 15);
                off += n;
                w <<= n;
                if (!rs) break;  // end of block, or no such code (a is 0)
                k += (int)(rs >> 4) + 1;
            }
        }
        if (!a) return -1;
    done:
        RELOAD();
    }
    pJPEG->bb.pBuf = pBuf;
    pJPEG->bb.ulBits = bits;
    pJPEG->bb.ulBitOff = off;
    pJPEG->iVLCOff = (int)(pBuf - pJPEG->ucFileBuf);
    pJPEG->u16MCUFlags = (uint16_t)(flags >> 8);
    return 0;
}
#else
#if VX_DEQUANT_IN_DECODER && !VX_ZIGZAG_FLAG_TABLE
/* The multiplier of a block the 32-bit decoder keeps undequantised, read
 * through a position mask of 0 (the minimal build: 126 bytes of table out). */
static const int16_t sUnitQuant[1] = {1};
#define VX_UNIT_QUANT_ONE 1
#elif VX_DEQUANT_IN_DECODER
/* The multipliers of a block the 32-bit decoder keeps undequantised. */
#define VX_UNIT_QUANT_ONE 0
static const int16_t sUnitQuant[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
#else
static const int16_t *const sUnitQuant = 0;  // never read
#define VX_UNIT_QUANT_ONE 0
#endif
static HOT_INLINE uint32_t load32BE(const uint8_t *p) {
#if defined(__GNUC__) && !VX_BIG_ENDIAN && VX_WORD_LOADS
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
#else
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
#endif
}
#if VX_WORD_LOADS
/* The 32-bit core's reader: the byte the window starts at and the bits of
 * it already used, copied from bb for the block and back after it. */
struct WindowReader {
    const uint8_t *p;
    uint32_t off;
};
static HOT_INLINE WindowReader openReader(const JPEGIMAGE *pJPEG) {
    const WindowReader r = {pJPEG->bb.pBuf, pJPEG->bb.ulBitOff};
    return r;
}
/* The next bits, the first at the top; at least 25 of them are valid. */
static HOT_INLINE uint32_t peekBits(WindowReader &r) { return load32BE(r.p + (r.off >> 3)) << (r.off & 7); }
static HOT_INLINE void dropBits(WindowReader &r, unsigned n) { r.off += n; }
/* The bits after a code of len bits that look w began with (sz bits wanted). */
static HOT_INLINE uint32_t peekAfter(WindowReader &r, uint32_t w, unsigned len, unsigned sz) {
#if defined(__GNUC__)
    if (__builtin_expect(len + sz > 25, 0)) return peekBits(r);  // rare: kept a branch, not predicated loads
#else
    if (len + sz > 25) return peekBits(r);
#endif
    return w << len;
}
static HOT_INLINE void skipBits(WindowReader &r, unsigned len, unsigned sz) { r.off += len + sz; }
/* The first byte not wholly used and the bits of it that are. */
static HOT_INLINE const uint8_t *readerPosition(const WindowReader &r, uint32_t *pOff) {
    *pOff = r.off & 7;
    return r.p + (r.off >> 3);
}
#else
/* Cores without unaligned loads read through a bit accumulator topped up two
 * bytes at a time: a look is the register itself, and each byte of the
 * stream is loaded once instead of in every look that covers it. */
struct WindowReader {
    const uint8_t *p;  // the next byte to take in
    uint32_t bits;     // the next n bits, the first at the top, zeros below
    unsigned n;
};
static HOT_INLINE WindowReader openReader(const JPEGIMAGE *pJPEG) {
    const unsigned off = pJPEG->bb.ulBitOff;  // 0..8
    const WindowReader r = {pJPEG->bb.pBuf + 4, load32BE(pJPEG->bb.pBuf) << off, 32 - off};
    return r;
}
/* The next bits, the first at the top; at least 17 of them are valid. */
static HOT_INLINE uint32_t peekBits(WindowReader &r) {
    if (r.n <= 16) {
        r.bits |= (((uint32_t)r.p[0] << 8) | r.p[1]) << (16 - r.n);
        r.p += 2;
        r.n += 16;
    }
    return r.bits;
}
static HOT_INLINE void dropBits(WindowReader &r, unsigned n) {  // n <= 16, and at most r.n
    r.bits <<= n;
    r.n -= n;
}
static HOT_INLINE uint32_t peekAfter(WindowReader &r, uint32_t, unsigned, unsigned) { return peekBits(r); }
static HOT_INLINE void skipBits(WindowReader &r, unsigned len, unsigned sz) {  // a code and its magnitude
    dropBits(r, len);
    peekBits(r);
    dropBits(r, sz);
}
static HOT_INLINE const uint8_t *readerPosition(const WindowReader &r, uint32_t *pOff) {
    *pOff = (0u - r.n) & 7;
    return r.p - ((r.n + 7) >> 3);
}
#endif
/* The top s (1..16) bits of w, sign-extended as a JPEG magnitude category. */
static HOT_INLINE int extendTop(uint32_t w, unsigned s) {
    // subtract 2^s - 1 when the top bit is 0, without a branch
#if VX_EXTEND_TABLE
    return (int)(w >> (32 - s)) - (int)(kLowBits[s] & ~(uint32_t)((int32_t)w >> 31));
#else
    return (int)(w >> (32 - s)) - (int)((0u - (~w >> 31)) & ((1u << s) - 1));
#endif
}

/* The block decoder, kKeep as for blockTarget. Each symbol takes one fresh
 * look at the window; a magnitude that does not fit the bits left after its
 * code takes a second one. With tabs.pQuant (natural order) a block kept whole
 * is stored dequantised, as the first IDCT pass would make it. Always inlined
 * into its callers, as the compilers chose before it took the tables by
 * reference (called, RV32 -O2 takes 1% more instructions at 1/1 and 1/2). */
template <int kKeep>
static HOT_INLINE int unpackBlock(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    const SkipTable *pSkip = tabs.pSkip;
    const uint8_t *dc = tabs.pDC;
    if (!readerInBounds(pJPEG) || !dc) return -1;
    WindowReader br = openReader(pJPEG);
    int iLimit;
    int16_t *blk = blockTarget<kKeep>(pJPEG, iBlockOffset, &iLimit);
    // where the decoder dequantises a block kept whole, it always multiplies
    // (by ones for a block of the general copy kept otherwise): no test per
    // coefficient
    const bool bWide = kKeep == 63 || kKeep == -1;  // a copy that may keep every position
    const bool bMul = VX_DEQUANT_IN_DECODER && bWide;
    const int16_t *q = bMul ? (iLimit == 63 && tabs.pQuant ? tabs.pQuant : sUnitQuant) : 0;
#if VX_UNIT_QUANT_ONE  // other builds index q by t alone: a mask would cost an AND a coefficient
    const unsigned qMask = q == sUnitQuant ? 0u : 63u;
#define UNIT_QUANT_AT(t) ((t) & qMask)
#else
#define UNIT_QUANT_AT(t) (t)
#endif

    uint32_t w = peekBits(br);
    const unsigned x = w >> 20;
    const unsigned i = x >= 0xF80 ? (0x80 | (x & 0x7F)) : (x >> 6);
    const unsigned e = dc[i];
    if (!e) return -1;
    dropBits(br, e >> 4);
    const unsigned s = e & 15;
    if (s) {
        int d = (int8_t)dc[i + DC_TABLE_DIFFS];
        if (!d) {
            d = extendTop(peekBits(br), s);
            dropBits(br, s);
        }
        *pDCPred = (int)((unsigned)*pDCPred + (unsigned)d);
    }
    // the predictor of a damaged stream can be any int: multiplied modulo 2^32,
    // kept modulo 2^16 as the passes that dequantise keep it
    if (blk) blk[0] = (int16_t)(bMul ? (uint32_t)*pDCPred * (uint32_t)q[0] : (uint32_t)*pDCPred);
    if (!tabs.pAC) return -1;

    uint32_t flags = 0;  // the summary; in bWide copies the OR of ulZigZagFlag's entries (it from bit 8 up)
    if (pJPEG->iScanEnd != 0) {
        const uint16_t *ac = tabs.pAC;
        int k = 1;
        unsigned a = 1;
        while (k <= iLimit) {  // positions whose coefficients are kept
            w = peekBits(br);
            a = acEntry(ac, w >> 16);
            if (!bWide && !a) return -1;
            const unsigned len = a >> 8, rs = a & 0xFF;
            dropBits(br, len);
            if (!rs) {  // end of block, or (the whole copies test here) no such code: a is 0
                if (bWide && !a) return -1;
                goto done;
            }
            k += (int)(rs >> 4);
            const unsigned sz = rs & 15;
            if (sz) {
                w = peekAfter(br, w, len, sz);
                const int v = extendTop(w, sz);
                dropBits(br, sz);
                if (k <= iLimit && bWide) {
#if VX_ZIGZAG_FLAG_TABLE
                    const uint32_t zf = ulZigZagFlag[k];
                    const unsigned t = zf & 0xFF;
#else  // the table's entry formed: position t in bits 0..7 and 16..23, its column's bit from 8
                    const unsigned t = cZigZag2[k];
                    const uint32_t zf = t * 0x10001u | (0x100u << (t & 7));
#endif
                    blk[t] = (int16_t)(bMul ? v * q[UNIT_QUANT_AT(t)] : v);
                    flags |= zf;
                } else if (k <= iLimit) {  // the few positions of 1/4: as compact as it gets
                    const int t = cZigZag2[k];
                    blk[t] = (int16_t)v;
                    flags |= (1u << (t & 7)) | ((unsigned)t << 8);
                }
            }
            k++;
        }
        if (pSkip) {
            const uint16_t *sk = pSkip->pEntries;
            const unsigned sh = pSkip->uShift;
#if VX_WORD_LOADS
            // One sum carries both the bit offset (low 6 bits, past p) and the
            // zigzag position, so an entry is added in one step.
            br.p += br.off >> 3;
            unsigned acc = (br.off & 7) | ((unsigned)k << 6);
            while (acc < (64u << 6)) {
                if (acc & 32) {
                    br.p += 4;
                    acc -= 32;
                }
                w = load32BE(br.p + ((acc & 31) >> 3)) << (acc & 7);
                const unsigned entry = sk[w >> sh];
                const unsigned na = acc + entry;
                if (na < (65u << 6)) {  // whole symbols, all inside the block
                    acc = na;
                    continue;
                }
                if (na - (129u << 6) < (63u << 6)) {  // ... then the end of block, before position 64
                    br.off = na & 63;
                    goto done;
                }
                a = acEntry(ac, w >> 16);
                const unsigned rs = a & 0xFF;
                acc += (a >> 8) + (a & 15);
                if (!rs) break;  // end of block, or no such code (a is 0)
                acc += ((rs >> 4) + 1) << 6;
            }
            br.off = acc & 63;
#else
            // The zigzag position less 64 in bits 6 and up, so an entry (bits
            // used in its low 6 bits) is added in one step and the sign tells
            // whether the block goes on.
            int pos = (k - 64) * 64;
            while (pos < 0) {
                w = peekBits(br);
                const unsigned entry = sk[w >> sh], used = entry & 63;
                const int np = pos + (int)entry;
                if (np < 64) {  // whole symbols, all inside the block
                    dropBits(br, used);
                    pos = np - (int)used;
                    continue;
                }
                if ((unsigned)np - (65u << 6) < (63u << 6)) {  // ... then the end of block, before position 64
                    dropBits(br, used);
                    goto done;
                }
                a = acEntry(ac, w >> 16);
                const unsigned rs = a & 0xFF;
                skipBits(br, a >> 8, a & 15);
                if (!rs) break;  // end of block, or no such code (a is 0)
                pos += (int)((rs >> 4) + 1) << 6;
            }
#endif
        } else {  // the rest is only skipped: code and magnitude bits at once
            while (k <= 63) {
                a = acEntry(ac, peekBits(br) >> 16);
                const unsigned rs = a & 0xFF;
                skipBits(br, a >> 8, a & 15);
                if (!rs) break;  // end of block, or no such code (a is 0)
                k += (int)(rs >> 4) + 1;
            }
        }
        if (!a) return -1;
    }
done:
    uint32_t off;
    const uint8_t *at = readerPosition(br, &off);
    pJPEG->bb.pBuf = (uint8_t *)at;  // bb.ulBits is left alone: only the progressive decoder reads it
    pJPEG->bb.ulBitOff = off;
    pJPEG->iVLCOff = (int)(at - pJPEG->ucFileBuf);
    pJPEG->u16MCUFlags = (uint16_t)(bWide ? flags >> 8 : flags);
    return 0;
}
#endif

/* The general copy (speed builds take a copy for each kind of block instead;
 * the tests call it in every build). */
#if defined(__GNUC__)
__attribute__((unused))
#endif
static int JPEGUnpackMCU(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    return unpackBlock<-1>(pJPEG, iBlockOffset, pDCPred, tabs);
}
/* The block decoder for each kind of block from the window: the DC alone
 * (1/8), four coefficients (1/4) and every coefficient (1/1, 1/2). Speed
 * builds (VX_BLOCK_COPIES) take a copy of the decoder into the caller for
 * each (and discard blocks with the DC-only one); size builds keep the 1/4
 * and 1/8 copies out of line, so that the general one keeps its registers
 * (and discard blocks with the general one). */
#if VX_BLOCK_COPIES
static HOT_INLINE int unpackEighth(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    return unpackBlock<0>(pJPEG, iBlockOffset, pDCPred, tabs);
}
#if VX_WHOLE_OUTLINE
__attribute__((noinline)) static int unpackQuarter(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    return unpackBlock<4>(pJPEG, iBlockOffset, pDCPred, tabs);
}
#else
static HOT_INLINE int unpackQuarter(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    return unpackBlock<4>(pJPEG, iBlockOffset, pDCPred, tabs);
}
#endif
#if VX_WHOLE_OUTLINE
__attribute__((noinline)) static int unpackWhole(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    return unpackBlock<63>(pJPEG, iBlockOffset, pDCPred, tabs);
}
#else
static HOT_INLINE int unpackWhole(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    return unpackBlock<63>(pJPEG, iBlockOffset, pDCPred, tabs);  // a kept block at 1/1 or 1/2
}
#endif
#elif VX_SCALE_COPIES
__attribute__((noinline)) static int unpackEighth(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    return unpackBlock<0>(pJPEG, iBlockOffset, pDCPred, tabs);
}
__attribute__((noinline)) static int unpackQuarter(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    return unpackBlock<4>(pJPEG, iBlockOffset, pDCPred, tabs);
}
static HOT_INLINE int unpackWhole(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    return JPEGUnpackMCU(pJPEG, iBlockOffset, pDCPred, tabs);
}
#else  // without the copies the one block decoder serves every scale
static HOT_INLINE int unpackEighth(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    return JPEGUnpackMCU(pJPEG, iBlockOffset, pDCPred, tabs);
}
static HOT_INLINE int unpackQuarter(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    return JPEGUnpackMCU(pJPEG, iBlockOffset, pDCPred, tabs);
}
static HOT_INLINE int unpackWhole(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    return JPEGUnpackMCU(pJPEG, iBlockOffset, pDCPred, tabs);
}
#endif

/* Progressive scans without a workspace: only the first scan of a stream is
 * decoded, and the driver takes it only when it is the interleaved DC first
 * scan, so refinement scans never come here (they are refused). A first scan
 * whose band goes on past the DC keeps the reader in step through it. The
 * summary is never written: every block gets the DC fill. EOB runs end only
 * the current block. */
static int JPEGUnpackMCU_P(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, const BlockTables &tabs) {
    if (!readerInBounds(pJPEG) || pJPEG->cApproxBitsHigh) return -1;
    uint8_t *pBuf = pJPEG->bb.pBuf;
    my_ulong bits = pJPEG->bb.ulBits;
    uint32_t off = pJPEG->bb.ulBitOff;
    RELOAD();
    int16_t *blk = iBlockOffset >= 0 ? pJPEG->sMCUs + iBlockOffset : 0;
    const int Ss = pJPEG->iScanStart, Se = pJPEG->iScanEnd > 63 ? 63 : pJPEG->iScanEnd;
    const int p1 = 1 << pJPEG->cApproxBitsLow;
    int k = Ss;

    if (Ss == 0) {  // DC first scan
        if (!tabs.pDC) return -1;
        int i;
        int e = dcLookup(tabs.pDC, bits, off, &i);
        if (!e) return -1;
        off += (uint32_t)(e >> 4);
        int s = e & 15;
        if (s) {
            RELOAD();
            int d = extendBits(bits, off, s);
            off += (uint32_t)s;
            *pDCPred = (int)((unsigned)*pDCPred + (unsigned)(d * p1));
        }
        if (blk) blk[0] = (int16_t)*pDCPred;
        k = 1;  // a DC scan with Se >= 1 goes on with the AC band
    }
    if (k <= Se) {  // AC first scan
        if (!tabs.pAC) return -1;
        const uint16_t *ac = tabs.pAC;
        while (k <= Se) {
            RELOAD();
            int a = acLookup(ac, bits, off);
            if (!a) return -1;
            off += (uint32_t)(a >> 8);
            int rs = a & 0xFF, r = rs >> 4, s = rs & 15;
            if (rs == 0xF0) {
                k += 16;
                continue;
            }
            if (!s) {  // EOB or EOBn: its run bits are skipped
                RELOAD();
                off += (uint32_t)r;
                break;
            }
            k += r;
            RELOAD();
            int v = extendBits(bits, off, s);
            off += (uint32_t)s;
            if (blk && k <= 63) blk[k] = (int16_t)(v * p1);
            k++;
        }
    }
    pJPEG->u16MCUFlags = 0;  // every block of a first scan gets the DC fill
    pJPEG->bb.pBuf = pBuf;
    pJPEG->bb.ulBits = bits;
    pJPEG->bb.ulBitOff = off;
    pJPEG->iVLCOff = (int)(pBuf - pJPEG->ucFileBuf);
    return 0;
}

/* ---------------------------------------------------------------------- */
/* Arithmetic decoder: the adaptive binary decoder of arithmetic-coded     */
/* frames (SOF9 sequential, SOF10 progressive) and the statistics models   */
/* of their DC and AC coefficients. A frame whose scan holds every          */
/* component decodes through the MCU loop from the window, which then      */
/* holds the scan's bytes as they are in the file (stuffed zeros and        */
/* markers kept: the decoder reads zeros at a marker and finds restarts     */
/* itself). The decoder's registers, statistics and conditioning (DAC)     */
/* live in ucHuffDC, which an arithmetic frame does not use for Huffman     */
/* lookups. Scans run into a workspace keep their statistics in usHuffAC,  */
/* beside the scan tables (ScanTables).                                     */
/* ---------------------------------------------------------------------- */

/* Conditioning as no DAC segment sets it: L = 0, U = 1, Kx = 5. */
static void arithDefaultConditioning(ArithConditioning &s) {
    for (int t = 0; t < 4; t++) {
        s.dcL[t] = 0;
        s.dcU[t] = 1;
        s.acK[t] = 5;
    }
}
/* A DAC body of n bytes: pairs of class/table and value. Returns 0 for a
 * value out of range or a cut pair. */
static int arithReadConditioning(ArithConditioning &s, const uint8_t *p, int n) {
    if (n & 1) return 0;
    for (int i = 0; i < n; i += 2) {
        const int tc = p[i] >> 4, tb = p[i] & 15, v = p[i + 1];
        if (tb > 3 || tc > 1) return 0;
        if (tc == 0) {
            if ((v & 15) > (v >> 4)) return 0;  // L above U
            s.dcL[tb] = (uint8_t)(v & 15);
            s.dcU[tb] = (uint8_t)(v >> 4);
        } else {
            if (v < 1 || v > 63) return 0;
            s.acK[tb] = (uint8_t)v;
        }
    }
    return 1;
}

#if VELDRIX_WITH_ARITHMETIC
/* The probability estimation states: Qe in bits 16-31, the switch of the
 * MPS sense in bit 15, the next state after an LPS in bits 8-14 and after
 * an MPS in bits 0-6. State 113 is the fixed estimate of 1/2 that signs and
 * refinement bits are coded with; it never moves. */
static const uint32_t kArithStates[114] = {
    0x5A1D8101, 0x25860E02, 0x11141003, 0x080B1204, 0x03D81405, 0x01DA1706,
    0x00E51907, 0x006F1C08, 0x00361E09, 0x001A210A, 0x000D230B, 0x0006090C,
    0x00030A0D, 0x00010C0D, 0x5A7F8F0F, 0x3F252410, 0x2CF22611, 0x207C2712,
    0x17B92813, 0x11822A14, 0x0CEF2B15, 0x09A12D16, 0x072F2E17, 0x055C3018,
    0x04063119, 0x0303331A, 0x0240341B, 0x01B1361C, 0x0144381D, 0x00F5391E,
    0x00B73B1F, 0x008A3C20, 0x00683E21, 0x004E3F22, 0x003B2023, 0x002C2109,
    0x5AE1A525, 0x484C4026, 0x3A0D4127, 0x2EF14328, 0x261F4429, 0x1F33452A,
    0x19A8462B, 0x1518482C, 0x1177492D, 0x0E744A2E, 0x0BFB4B2F, 0x09F84D30,
    0x08614E31, 0x07064F32, 0x05CD3033, 0x04DE3234, 0x040F3235, 0x03633336,
    0x02D43437, 0x025C3538, 0x01F83639, 0x01A4373A, 0x0160383B, 0x0125393C,
    0x00F63A3D, 0x00CB3B3E, 0x00AB3D3F, 0x008F3D20, 0x5B12C141, 0x4D045042,
    0x412C5143, 0x37D85244, 0x2FE85345, 0x293C5446, 0x23795647, 0x1EDF5748,
    0x1AA95749, 0x174E484A, 0x1424484B, 0x119C4A4C, 0x0F6B4A4D, 0x0D514B4E,
    0x0BB64D4F, 0x0A404D30, 0x5832D051, 0x4D1C5852, 0x438E5953, 0x3BDD5A54,
    0x34EE5B55, 0x2EAE5C56, 0x299A5D57, 0x25165647, 0x5570D859, 0x4CA95F5A,
    0x44D9605B, 0x3E22615C, 0x3824635D, 0x32B4635E, 0x2E175D56, 0x56A8DF60,
    0x4F466561, 0x47E56662, 0x41CF6763, 0x3C3D6864, 0x375E635D, 0x52316966,
    0x4C0F6A67, 0x46396B68, 0x415E6763, 0x5627E96A, 0x50E76C6B, 0x4B856D67,
    0x55976E6D, 0x504F6F6B, 0x5A10EE6F, 0x5522706D, 0x59EBF06F, 0x5A1D7171,
};
#define ARITH_FIXED_STATE 113

/* Statistics bins, one byte each: the MPS sense in bit 7, the state below it.
 * A DC table's bins: five contexts of four (zero, sign, first magnitude bin
 * of a positive and of a negative difference) by the class of the previous
 * difference (0 zero, 4 and 8 small +/-, 12 and 16 large +/-), then the
 * magnitude categories X1..X15 from 20 and their bit bins M2..M15 fourteen
 * on. An AC table's: three per position k (end of block, zero, first
 * magnitude bin) from 3 (k - 1), then X2..X15 and M2..M15 for positions up to
 * the conditioning threshold Kx from 189, and for the positions after it
 * from 217. */
#define ARITH_DC_BINS 64
#define ARITH_AC_BINS 256
#define ARITH_DC_X1 20
#define ARITH_AC_LOW 189
#define ARITH_AC_HIGH 217
struct ArithStats {
    uint8_t dc[4][ARITH_DC_BINS];
    uint8_t ac[4][ARITH_AC_BINS];
    uint8_t fixed;          // the sign and refinement bin
    uint8_t dcContext[4];   // by scan component: the class of its last DC difference
    ArithConditioning cond;
};
/* Code register C (its top 16 bits compared with the interval A) and the
 * bits of the last byte C has not yet shifted up. */
struct ArithRegs {
    uint32_t c, a;
    int ct;
};

/* Every bin to state 0, MPS 0: the start of each scan and each restart interval. */
static void arithResetStats(ArithStats &s) {
    memset(s.dc, 0, sizeof s.dc);
    memset(s.ac, 0, sizeof s.ac);
    memset(s.dcContext, 0, sizeof s.dcContext);
    s.fixed = ARITH_FIXED_STATE;
}
/* One binary decision with the statistics bin st; in.byte() gives the next
 * byte of entropy-coded data (0 once a marker is reached). */
/* Hosts take the decision into its callers; elsewhere one copy per byte
 * source keeps the flash cost small. */
#if VX_CORE64 && !defined(__OPTIMIZE_SIZE__)
#define ARITH_INLINE HOT_INLINE
#elif defined(__GNUC__)
#define ARITH_INLINE __attribute__((noinline))
#else
#define ARITH_INLINE inline
#endif
/* The block decoders stay out of their callers, the MCU loop and the scan
 * walk, which keep the registers the Huffman paths were laid out with. */
#if defined(__GNUC__)
#define ARITH_OUTLINE __attribute__((noinline))
#else
#define ARITH_OUTLINE
#endif
template <class In>
static ARITH_INLINE int arithDecode(ArithRegs &r, uint8_t *st, In &in) {
    const unsigned sv = *st;
    const uint32_t e = kArithStates[sv & 0x7F];
    const uint32_t qe = e >> 16;
    const unsigned nMPS = (sv & 0x80) | (e & 0x7F);
    const unsigned nLPS = ((sv & 0x80) ^ ((e >> 8) & 0x80)) | ((e >> 8) & 0x7F);
    unsigned d = sv >> 7;
    r.a -= qe;
    if ((r.c >> 16) < r.a) {
        if (r.a >= 0x8000) return (int)d;  // MPS, no renormalisation
        if (r.a < qe) {  // the MPS interval is the smaller one: exchanged
            *st = (uint8_t)nLPS;
            d ^= 1;
        } else {
            *st = (uint8_t)nMPS;
        }
    } else {
        r.c -= r.a << 16;
        if (r.a < qe) {
            *st = (uint8_t)nMPS;
        } else {
            *st = (uint8_t)nLPS;
            d ^= 1;
        }
        r.a = qe;
    }
    do {
        if (r.ct == 0) {
            r.c += (uint32_t)in.byte() << 8;
            r.ct = 8;
        }
        r.a <<= 1;
        r.c <<= 1;
        r.ct--;
    } while (r.a < 0x8000);
    return (int)d;
}
template <class In>
static void arithInit(ArithRegs &r, In &in) {
    r.c = (uint32_t)in.byte() << 24;
    r.c |= (uint32_t)in.byte() << 16;
    r.a = 0x10000;
    r.ct = 0;
}

/* A DC difference of table tbl for scan component j (its context updated);
 * 0x10000 for damaged data. */
#if VX_LEAN  // one copy (208 bytes less; 32 more of stack, where the stack has room)
#define ARITH_DC_INLINE inline
#else  // inside the block decoders, so that no frame is added under them
#define ARITH_DC_INLINE HOT_INLINE
#endif
template <class In>
static ARITH_DC_INLINE int arithDCDiff(ArithRegs &r, ArithStats &s, int tbl, int j, In &in) {
    uint8_t *const base = s.dc[tbl];
    uint8_t *st = base + s.dcContext[j];
    if (!arithDecode(r, st, in)) {
        s.dcContext[j] = 0;
        return 0;
    }
    const int sign = arithDecode(r, st + 1, in);
    st += 2 + sign;
    int m = arithDecode(r, st, in);
    uint8_t *x = base + ARITH_DC_X1;
    if (m) {
        while (arithDecode(r, x, in)) {
            if ((m <<= 1) == 0x8000) return 0x10000;
            x++;
        }
    }
    // the top bit m of |v| - 1 gives the context of the next difference
    if (m < (int)((1u << s.cond.dcL[tbl]) >> 1)) s.dcContext[j] = 0;
    else if (m > (int)((1u << s.cond.dcU[tbl]) >> 1)) s.dcContext[j] = (uint8_t)(12 + 4 * sign);
    else s.dcContext[j] = (uint8_t)(4 + 4 * sign);
    int v = m;
    x += 14;
    while (m >>= 1)
        if (arithDecode(r, x, in)) v |= m;
    v += 1;
    return sign ? -v : v;
}

/* AC coefficients of positions Ss..Se (a sequential block from 1, or an AC
 * first scan); put(k, v) takes each non-zero one. -1 for damaged data. */
template <class In, class Put>
static inline int arithACFirst(ArithRegs &r, ArithStats &s, int tbl, int Ss, int Se, In &in, Put &put) {
    uint8_t *const base = s.ac[tbl];
    const int K = s.cond.acK[tbl];
    for (int k = Ss; k <= Se; k++) {
        uint8_t *st = base + 3 * (k - 1);
        if (arithDecode(r, st, in)) break;  // end of block
        while (!arithDecode(r, st + 1, in)) {
            st += 3;
            if (++k > Se) return -1;
        }
        const int sign = arithDecode(r, &s.fixed, in);
        st += 2;
        int m = arithDecode(r, st, in);  // |v| - 1 is not 0
        if (m && arithDecode(r, st, in)) {  // nor 1
            m = 2;
            st = base + (k <= K ? ARITH_AC_LOW : ARITH_AC_HIGH);
            while (arithDecode(r, st, in)) {
                if ((m <<= 1) == 0x8000) return -1;
                st++;
            }
        }
        int v = m;
        st += 14;
        while (m >>= 1)
            if (arithDecode(r, st, in)) v |= m;
        put(k, sign ? -(v + 1) : v + 1);
    }
    return 0;
}

/* ---- The MCU loop's decoder, reading the window ---------------------- */

enum { ARITH_RUNNING = 0, ARITH_START, ARITH_RESTART };
/* What ucHuffDC holds for it. */
struct ArithWindow {
    uint8_t regs[sizeof(ArithRegs)];  // copied in and out per block (ucHuffDC has byte alignment)
    uint8_t iPending;                 // ARITH_START or ARITH_RESTART: done before the next block
    uint8_t bMarker;                  // the reader stands at a marker (ARITH_AT_*): zero bytes follow
    uint8_t ucZeros;                  // zero bytes read at the end of the source or another image's SOI
    ArithStats stats;
};
/* It starts at byte 128 of ucHuffDC: the frame state keeps bytes 64..127. */
#define ARITH_WINDOW_AT (2 * FRAME_STATE_AT)
static_assert(ARITH_WINDOW_AT + sizeof(ArithWindow) <= sizeof(((JPEGIMAGE *)0)->ucHuffDC), "arithmetic state must fit ucHuffDC");
static inline ArithWindow &arithWindow(JPEGIMAGE *pJPEG) { return *(ArithWindow *)(void *)(pJPEG->ucHuffDC + ARITH_WINDOW_AT); }

/* Window byte ahead (0 or 1) of the reader, topping the window up when the
 * reader has reached its end; -1 when the source has no more. */
static int windowByte(JPEGIMAGE *pJPEG, int ahead) {
    if (pJPEG->iVLCOff + ahead >= pJPEG->iVLCSize) {
        if (pJPEG->iVLCOff >= REFILL_AT) JPEGRefill(pJPEG);
        else JPEGTopUpWindow(pJPEG);
        if (pJPEG->iVLCOff + ahead >= pJPEG->iVLCSize) return -1;
    }
    return pJPEG->ucFileBuf[pJPEG->iVLCOff + ahead];
}
static inline void windowAdvance(JPEGIMAGE *pJPEG, int n) {
    pJPEG->iVLCOff += n;
    pJPEG->bb.pBuf = pJPEG->ucFileBuf + pJPEG->iVLCOff;
}
/* Where the data stopped: at a marker of the image (its EOI, the next scan),
 * where zeros follow as long as the decoder asks, or where the data ran out
 * (the end of the source, or another image's SOI: the frame was cut short).
 * The decoder reads a byte or two ahead, and an encoder may leave out the
 * zero bytes its last decisions end with, so a few zero bytes there are the
 * data's own; more mean the decoder is still inside the picture, and a bit
 * offset beyond the window's valid bytes tells readerPastData. */
enum { ARITH_AT_DATA = 0, ARITH_AT_MARKER, ARITH_AT_END };
static void windowPastData(JPEGIMAGE *pJPEG) {
    ArithWindow &w = arithWindow(pJPEG);
    w.bMarker = ARITH_AT_END;
    if (++w.ucZeros > ARITH_END_SLACK)  // past every valid byte, as readerPastData sees it
        pJPEG->bb.ulBitOff = 8 * (uint32_t)(pJPEG->iVLCSize - pJPEG->iVLCOff + 1);
}

/* The next byte of entropy-coded data: a stuffed 0xFF 0x00 gives 0xFF, a
 * marker gives zeros from there on. Once per 8 bits: kept out of line. */
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static int windowNextByte(JPEGIMAGE *pJPEG) {
    ArithWindow &w = arithWindow(pJPEG);
    if (w.bMarker) {
        if (w.bMarker == ARITH_AT_END) windowPastData(pJPEG);
        return 0;
    }
    const int b = windowByte(pJPEG, 0);
    if (b != 0xFF) {
        if (b < 0) {
            windowPastData(pJPEG);
            return 0;
        }
        windowAdvance(pJPEG, 1);
        return b;
    }
    const int b2 = windowByte(pJPEG, 1);
    if (b2 == 0) {
        windowAdvance(pJPEG, 2);
        return 0xFF;
    }
    if (b2 < 0 || b2 == 0xD8) {
        windowPastData(pJPEG);
    } else {
        w.bMarker = ARITH_AT_MARKER;  // the reader stays at the marker
    }
    return 0;
}
#if defined(__OPTIMIZE_SIZE__)
/* Size builds read both byte sources through one type, so that the
 * arithmetic decoder's templates are built once: the window's record, or
 * (bit 0 set) a workspace scan's bit reader (ScanBytes below), in one word
 * as each source alone was. */
struct BitReader;
struct ArithBytes {
    uintptr_t src;
    inline int byte();
};
typedef ArithBytes WindowBytes;
static inline WindowBytes windowBytes(JPEGIMAGE *pJPEG) { return {(uintptr_t)pJPEG}; }
#else
struct WindowBytes {
    JPEGIMAGE *pJPEG;
    int byte() { return windowNextByte(pJPEG); }
};
static inline WindowBytes windowBytes(JPEGIMAGE *pJPEG) { return {pJPEG}; }
#endif

/* After a restart interval: past the rest of its data to its RSTn marker.
 * 0 when another marker (or the end of the data) comes first. */
static int windowSkipToRestart(JPEGIMAGE *pJPEG) {
    for (;;) {
        const int b = windowByte(pJPEG, 0);
        if (b < 0) {
            windowPastData(pJPEG);
            return 0;
        }
        if (b != 0xFF) {
            windowAdvance(pJPEG, 1);
            continue;
        }
        const int c = windowByte(pJPEG, 1);
        if (c < 0) {
            windowPastData(pJPEG);
            return 0;
        }
        if (c == 0 || c == 0xFF) {  // a stuffed 0xFF, or fill before a marker
            windowAdvance(pJPEG, c ? 1 : 2);
            continue;
        }
        if (c < 0xD0 || c > 0xD7) return 0;
        windowAdvance(pJPEG, 2);
        return 1;
    }
}

/* Set up by the parser, after the first scan header of an arithmetic-coded
 * frame, with the conditioning its DAC segments gave: the first block of a
 * decode starts the decoder. The Huffman lookups are gone, so the frame
 * state forgets the codes they were built from. */
static void arithSetupWindow(JPEGIMAGE *pJPEG, const ArithConditioning &cond) {
    ArithWindow &w = arithWindow(pJPEG);
    memset(&w, 0, sizeof w);
    w.stats.cond = cond;
    w.iPending = ARITH_START;
    clearLookupCodes(pJPEG);
}
/* The MCU loop's restart: the next block begins a new interval. */
static inline void arithRestartWindow(JPEGIMAGE *pJPEG) { arithWindow(pJPEG).iPending = ARITH_RESTART; }

/* Stores the AC coefficients of a block the MCU loop keeps, as the Huffman
 * block decoder does: natural order up to the scale's last position, and
 * the non-zero summary. */
struct SlotPut {
    int16_t *blk;
    int iLimit;
    unsigned flags;
    void operator()(int k, int v) {
        if (!blk || k > iLimit) return;
        const int t = cZigZag2[k];
        blk[t] = (int16_t)v;
        flags |= (1u << (t & 7)) | ((unsigned)t << 8);
    }
};

/* One block of the window's scan: the component comp's DC (shifted by Al,
 * as a progressive first scan gives it) and, unless the scan is DC only, its
 * AC coefficients. Same contract as JPEGUnpackMCU. */
ARITH_OUTLINE static int arithUnpackBlock(JPEGIMAGE *pJPEG, int iBlockOffset, int *pDCPred, int comp) {
    ArithWindow &w = arithWindow(pJPEG);
    WindowBytes in = windowBytes(pJPEG);
    ArithRegs r;
    if (w.iPending) {
        if (w.iPending == ARITH_RESTART && !windowSkipToRestart(pJPEG)) return -1;
        w.iPending = ARITH_RUNNING;
        w.bMarker = ARITH_AT_DATA;
        w.ucZeros = 0;
        arithResetStats(w.stats);
        arithInit(r, in);
    } else {
        memcpy(&r, w.regs, sizeof r);
    }
    const int d = arithDCDiff(r, w.stats, pJPEG->JPCI[comp & 3].dc_tbl_no & 3, comp & 3, in);
    if (d == 0x10000) return -1;
    *pDCPred = (int)((unsigned)*pDCPred + ((unsigned)d << pJPEG->cApproxBitsLow));
    // the slot as the Huffman block decoder leaves it (blockTarget, which
    // stays that decoder's alone so that it keeps it inline)
    SlotPut put;
    put.blk = iBlockOffset >= 0 ? pJPEG->sMCUs + iBlockOffset : 0;
    put.iLimit = 63;
    put.flags = 0;
    const int sc = scaleShift(pJPEG->iOptions);
    // (JPEG_OPT_SMOOTH at 1/8 with subsampled chroma keeps four, as 1/4 does)
    const int bSmooth = smoothBlocks(pJPEG);
    if (sc == 3 && !bSmooth) {
        put.iLimit = 0;  // filled from the DC alone
    } else if (sc >= 2 && put.blk && !bSmooth) {
        put.blk[1] = put.blk[8] = put.blk[9] = 0;  // the 2x2 reconstruction reads 0, 1, 8, 9
        put.iLimit = 4;
    } else if (put.blk) {
        memset(put.blk, 0, 64 * sizeof(int16_t));
    }
    if (put.blk) put.blk[0] = (int16_t)*pDCPred;
    if (pJPEG->iScanEnd && arithACFirst(r, w.stats, pJPEG->JPCI[comp & 3].ac_tbl_no & 3, 1, 63, in, put)) return -1;
    memcpy(w.regs, &r, sizeof r);
    pJPEG->u16MCUFlags = (uint16_t)put.flags;
    return 0;
}

/* ---- Scans into a workspace ------------------------------------------ */

/* Stores the coefficients of a workspace block: kept ones at their storage
 * index, every non-zero one in the block's non-zero bits. */
struct StorePut {
    int16_t *coef;
    uint64_t *nz;
    const int8_t *keep;
    int Al;
    void operator()(int k, int v) {
        if (nz) *nz |= 1ull << k;
        if (coef && keep[k] >= 0) coef[keep[k]] = (int16_t)(v * (1 << Al));
    }
};

/* One block of a scan (Ss, Se, Ah, Al) of component j with DC table td and
 * AC table ta. coef: its kept coefficients or null; nz: its non-zero bits
 * (null in a sequential file); pred: the component's DC predictor. Returns
 * 0, or -1 for damaged data. */
template <class In>
ARITH_OUTLINE static int arithScanBlock(ArithRegs &r, ArithStats &s, In &in, int Ss, int Se, int Ah, int Al, int td, int ta,
                          int j, int *pred, int16_t *coef, uint64_t *nz, const int8_t *keep) {
    int k = Ss;
    if (k == 0) {
        if (Ah) {  // DC refinement: one bit
            if (arithDecode(r, &s.fixed, in) && coef) coef[0] = (int16_t)(coef[0] | (1 << Al));
            return 0;
        }
        const int d = arithDCDiff(r, s, td, j, in);
        if (d == 0x10000) return -1;
        *pred = (int)((unsigned)*pred + (unsigned)d);
        if (coef) coef[0] = (int16_t)(*pred * (1 << Al));
        if (Se == 0) return 0;
        k = 1;  // a sequential scan goes on with the AC coefficients
    }
    if (Ah == 0) {
        StorePut put = {coef, nz, keep, Al};
        return arithACFirst(r, s, ta, k, Se, in, put);
    }
    // AC refinement: a correction bit for each coefficient already non-zero,
    // new coefficients of +-1 << Al among the zero ones; no end-of-block
    // decision before the last position the earlier scans made non-zero.
    uint64_t zero = 0;
    uint64_t &bits = nz ? *nz : zero;
    const uint64_t band = bits & ((~0ull >> (63 - Se)) & ~1ull);
    int kex = Se;
    while (kex > 0 && !((band >> kex) & 1)) kex--;
    const int p1 = 1 << Al;
    uint8_t *const base = s.ac[ta];
    for (; k <= Se; k++) {
        uint8_t *st = base + 3 * (k - 1);
        if (k > kex && arithDecode(r, st, in)) break;
        for (;;) {
            int16_t *c = coef && keep[k] >= 0 ? coef + keep[k] : 0;
            if ((bits >> k) & 1) {
                if (arithDecode(r, st + 2, in) && c) *c = (int16_t)(*c + (*c < 0 ? -p1 : p1));
                break;
            }
            if (arithDecode(r, st + 1, in)) {
                const int neg = arithDecode(r, &s.fixed, in);
                bits |= 1ull << k;
                if (c) *c = (int16_t)(neg ? -p1 : p1);
                break;
            }
            st += 3;
            if (++k > Se) return -1;
        }
    }
    return 0;
}
#else  // left out: the parser refuses arithmetic-coded frames
static void arithSetupWindow(JPEGIMAGE *, const ArithConditioning &) {}
static inline int arithUnpackBlock(JPEGIMAGE *, int, int *, int) { return -1; }
static inline void arithRestartWindow(JPEGIMAGE *) {}
#endif

/* ---------------------------------------------------------------------- */
/* Scans into a workspace: progressive files and sequential files whose   */
/* components arrive in separate scans. Phase 1 walks the stream from its */
/* start and runs every scan into coefficient storage in the caller's     */
/* workspace, for the MCU rows of one band; phase 2 is the driver's MCU   */
/* loop, which takes each block from that storage instead of the stream,  */
/* so every output feature works unchanged. In order: the workspace       */
/* layout (what a decode needs at each scale, in one pass or in bands,    */
/* and where the CoefStore puts it), the stream and bit reader of the     */
/* segment walk, the scan decoders, the scan procedures, the walk that    */
/* stores a band, and the stored-block fetch. While it runs it owns       */
/* ucFileBuf (raw stream bytes), usHuffAC (raw tables and the scan's      */
/* decoders), the workspace and the CoefStore the driver keeps on its     */
/* stack.                                                                 */
/* ---------------------------------------------------------------------- */

#define WS_ALIGN 16
#define WS_HUFF_BITS 9        // codes up to this long take one lookup
#define WS_MAX_SCANS 32       // scans band passes keep a resume point for
#define WS_FIRST_READ 512     // bytes read at a new source position, doubling up to the buffer's size

/* Where one scan stands at the end of a band pass, so that the next pass
 * goes on from there instead of decoding the scan again from its start:
 * the bit reader (the bits taken from the stream and the source offset of
 * the next byte), the DC predictors, the end-of-band run, the MCUs to the
 * next restart marker, and where the scan's data ends. Kept for every scan
 * in the workspace of a band-pass decode. */
struct ScanResume {
    my_ulong acc;             // bits taken from the stream, from the top
    int32_t iData;            // source offset of the next byte of the data
    int32_t iEnd;             // source offset after the marker that ends the data, -1: the source ends
    int32_t m;                // next MCU; once stopped, the MCUs decoded whole
    uint32_t eobrun;
    int16_t pred[4];          // modulo 2^16, all the stored coefficients keep of them
    uint16_t todo;            // MCUs to the next restart marker
    int16_t iPad, iMarker;
    int16_t endMarker;        // the marker at iEnd
    int8_t iBits;
    uint8_t state;            // SCAN_*
    uint8_t spare[6];         // 48 bytes whatever the alignment of 64-bit words
};
static_assert(sizeof(ScanResume) == 48, "a scan's resume point takes 48 bytes of the workspace");
enum { SCAN_RUNNING = 0, SCAN_DONE, SCAN_STOPPED, SCAN_STEPPED };

/* Workspace layout and the state of the current band. Blocks of every
 * component are kept on the MCU-padded grid; the non-zero bits (one per
 * zigzag position, 8 bytes a block) of a progressive file cover the whole
 * image, as a refinement scan needs them for every block it passes. */
struct CoefStore {
    uint8_t *pBase;
    int32_t iStreamStart;     // source position of the stream's SOI
    int nComp, H, V;          // components; the largest sampling factors (the MCU in blocks)
    int h[4], v[4];           // each component's sampling factors
    int first[4], bGeneral;   // a general layout: each component's first block in the MCU
    int mcuCols, mcuRows;
    int bw[4], bh[4];         // component grid in blocks (MCU-padded)
    int sw[4], sh[4];         // blocks a single-component scan covers
    int iKeep;                // coefficients kept per block: 64, 4 or 1
    int bProgressive, bBits, bSkipAC;
    int bandRows, bandStart, bandEnd;
    uint64_t *pBits[4];
    int16_t *pCoef[4];
    size_t iBitsBytes, iCoefBytes;
    int8_t keepIndex[64];     // storage index of each zigzag position, -1: not kept
    int iError, iReason;      // the first failure phase 1 met
    int bFatal;               // a failure that leaves nothing to draw
    int32_t iStreamEnd;       // source position the walk reads up to
    ScanResume *pScans;       // band passes: a resume point per scan, else null
    int nScans;               // resume points set up
    int iReach;               // MCU rows some scan's data reaches (every row: the frame's count)
    unsigned uStarted;        // components whose first scan has begun (their tables latched)
    unsigned uBlocks;         // blocks entropy-decoded, and
    int nPasses;              // band passes made: the work bound (VELDRIX_WORK_PROBE)
};

/* Bytes for coefficient rows and for the non-zero bits, by scale. */
struct WorkspaceNeed {
    int64_t iRow, iBits;
    int iRows;
};

static int needsWorkspace(const JPEGIMAGE *pJPEG) {
    return isProgressiveMode(pJPEG->ucMode) ||
           (pJPEG->ucComponentsInScan >= 1 && pJPEG->ucComponentsInScan < pJPEG->ucNumComponents);
}

static int keptCoefficients(int s, int iOptions) {
    return s < 2 || (VELDRIX_WITH_SMOOTH && (iOptions & JPEG_OPT_SMOOTH)) ? 64 : s == 2 ? 4 : 1;
}

static WorkspaceNeed workspaceNeedOf(int iWidth, int iHeight, const McuGeometry &geo, int blocks, int bProgressive, int s,
                                     int iOptions) {
    WorkspaceNeed n = {0, 0, 0};
    if (!geo.nLuma || iWidth <= 0 || iHeight <= 0) return n;
    const int64_t cols = (iWidth + geo.w - 1) / geo.w;
    const int rows = (iHeight + geo.h - 1) / geo.h;
    n.iRows = rows;
    n.iRow = cols * blocks * keptCoefficients(s, iOptions) * 2;
    // a refinement scan is read knowing which coefficients are non-zero; 1/8
    // (without JPEG_OPT_SMOOTH) needs the DC alone and steps over the AC scans
    if (bProgressive && keptCoefficients(s, iOptions) != 1) n.iBits = cols * blocks * rows * 8;
    return n;
}
static WorkspaceNeed workspaceNeedFor(int iWidth, int iHeight, int ucSubSample, int nComp, int bProgressive, int s,
                                      int iOptions) {
    const McuGeometry geo = mcuGeometry(ucSubSample);
    return workspaceNeedOf(iWidth, iHeight, geo, geo.nLuma + (nComp == 3 && ucSubSample ? 2 : 0), bProgressive, s,
                           iOptions);
}
static WorkspaceNeed workspaceNeed(const JPEGIMAGE *pJPEG, int s, int iOptions) {
    if (isGeneralLayout(pJPEG))
        return workspaceNeedOf(pJPEG->iWidth, pJPEG->iHeight, frameGeometry(pJPEG), layoutOf(pJPEG).nBlocks,
                               isProgressiveMode(pJPEG->ucMode), s, iOptions);
    return workspaceNeedFor(pJPEG->iWidth, pJPEG->iHeight, pJPEG->ucSubSample, pJPEG->ucNumComponents,
                            isProgressiveMode(pJPEG->ucMode), s, iOptions);
}

static int32_t clampSize(int64_t v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)v; }

/* Band passes keep a resume point for each scan, at the start of the workspace. */
#define WS_RESUME_BYTES ((int64_t)WS_MAX_SCANS * (int64_t)sizeof(ScanResume))

/* MCU rows a band holds in avail bytes: every row when one pass fits, else
 * what is left beside the resume points; 0 when not even one row fits. */
static int bandRowsFor(const WorkspaceNeed &need, int64_t avail) {
    if (!need.iRow || avail < need.iBits + need.iRow) return 0;
    if (avail >= need.iBits + need.iRow * need.iRows) return need.iRows;
    // avail is below 2^31 (a 32-bit size less its alignment), and so is
    // what is left for the rows: a 32-bit division gives the count
    const int64_t left = avail - need.iBits - WS_RESUME_BYTES;
    return left < need.iRow ? 0 : (int)((uint32_t)left / (uint32_t)need.iRow);
}
static inline int64_t alignedBytes(const void *pWorkspace, int32_t iSize) {
    const uintptr_t a = (uintptr_t)pWorkspace;
    const int lost = pWorkspace ? (int)((WS_ALIGN - (a & (WS_ALIGN - 1))) & (WS_ALIGN - 1)) : WS_ALIGN - 1;
    return (int64_t)iSize - lost;
}

/* Band passes a decode of the stream the record holds at scale s makes
 * through a workspace of iSize bytes at pWorkspace (NULL: at the least
 * favourable alignment): 1 when it holds the picture down to the crop's
 * bottom in one pass, 0 when the stream needs no workspace or this one is
 * too small. Each pass reads the file at most once. The plan's answer. */
static int workspacePasses(const JPEGIMAGE *pJPEG, int s, const void *pWorkspace, int32_t iSize) {
    if (!needsWorkspace(pJPEG)) return 0;
    const McuGeometry geo = frameGeometry(pJPEG);
    const int rows = geo.nLuma ? bandRowsFor(workspaceNeed(pJPEG, s, pJPEG->iOptions), alignedBytes(pWorkspace, iSize)) : 0;
    if (!rows) return 0;
    const int r0 = pJPEG->iCropY / geo.h, r1 = (pJPEG->iCropY + pJPEG->iCropCY + geo.h - 1) / geo.h;
    return r1 > r0 ? (r1 - r0 + rows - 1) / rows : 1;
}

/* Workspace bytes for the stream the record holds (the photo, or the
 * thumbnail a decode parsed) at scale s: one pass, and *pMinimum for band
 * passes; 0 when it decodes without one. The plan's answer. */
#if defined(__GNUC__)
__attribute__((noinline))  // a plan's: kept out of the driver
#endif
static int32_t workspaceSize(JPEGIMAGE *pJPEG, int s, int32_t *pMinimum) {
    int64_t one = 0, least = 0;
    if (needsWorkspace(pJPEG)) {
        WorkspaceNeed n = workspaceNeed(pJPEG, s, pJPEG->iOptions);
        one = n.iBits + n.iRow * n.iRows;
        least = n.iBits + n.iRow + WS_RESUME_BYTES;  // band passes keep the scans' resume points
        if (least > one) least = one;
    }
    if (one) {  // room to align the start
        one += WS_ALIGN - 1;
        least += WS_ALIGN - 1;
    }
    if (pMinimum) *pMinimum = clampSize(least);
    return clampSize(one);
}

/* A workspace decode keeps its CoefStore in DC lookup table 1, which none
 * of its blocks reads (they come from the workspace), rather than on the
 * stack. The lookups built before are then stale: the next parse rebuilds
 * them. */
static_assert(sizeof(CoefStore) <= DC_TABLE_BYTES, "the workspace decode's CoefStore fills DC lookup table 1");
static_assert(offsetof(JPEGIMAGE, ucHuffDC) % alignof(CoefStore) == 0 && alignof(JPEGIMAGE) >= alignof(CoefStore),
              "DC lookup table 1 holds a CoefStore");
static CoefStore *workspaceStore(JPEGIMAGE *pJPEG) {
    clearLookupCodes(pJPEG);
    return (CoefStore *)(void *)(pJPEG->ucHuffDC + DC_TABLE_BYTES);
}
static int setupCoefStore(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, int s, CoefStore *st);
/* A plan sets the store up only to check the workspace, on the stack: the
 * record's lookups stay as they are. */
__attribute__((noinline)) static int planWorkspace(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, int s) {
    CoefStore st;
    return setupCoefStore(pJPEG, pParams, s, &st);
}

/* Sets up the store for a decode at scale s in the lent workspace: one
 * pass when it holds the whole image, else bands of as many MCU rows as fit. */
static int setupCoefStore(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, int s, CoefStore *st) {
    memset(st, 0, sizeof *st);
    const McuGeometry geo = frameGeometry(pJPEG);
    const Layout lay = layoutOf(pJPEG);
    uintptr_t a = (uintptr_t)pParams->pWorkspace;
    const WorkspaceNeed need = workspaceNeed(pJPEG, s, pJPEG->iOptions);
    const int rows = bandRowsFor(need, alignedBytes(pParams->pWorkspace, pParams->iWorkspaceSize));
    if (!rows) return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_WORKSPACE_SMALL);
    st->bandRows = rows;
    st->pBase = (uint8_t *)pParams->pWorkspace + ((WS_ALIGN - (a & (WS_ALIGN - 1))) & (WS_ALIGN - 1));
    if (rows < need.iRows) {  // band passes: a resume point per scan first
        st->pScans = (ScanResume *)(void *)st->pBase;
        st->pBase += WS_RESUME_BYTES;
    }
    st->iStreamStart = (pJPEG->iOptions & JPEG_OPT_EXIF_THUMB) ? pJPEG->iThumbData : frameState(pJPEG).iStart;
    st->iStreamEnd = pJPEG->JPEGFile.iSize;
    st->iReach = need.iRows;
    st->nComp = lay.nComp;
    st->H = geo.w / 8;
    st->V = geo.h / 8;
    st->bGeneral = isGeneralLayout(pJPEG);
    for (int c = 0; c < st->nComp; c++) {
        st->h[c] = lay.h[c];
        st->v[c] = lay.v[c];
        st->first[c] = lay.first[c];
    }
    st->mcuCols = (pJPEG->iWidth + geo.w - 1) / geo.w;
    st->mcuRows = need.iRows;
    st->iKeep = keptCoefficients(s, pJPEG->iOptions);
    st->bProgressive = isProgressiveMode(pJPEG->ucMode);
    st->bBits = need.iBits != 0;
    st->bSkipAC = st->bProgressive && st->iKeep == 1;
    st->bandStart = st->bandEnd = -1;
    uint8_t *p = st->pBase;
    for (int c = 0; c < st->nComp; c++) {
        const int h = st->h[c], v = st->v[c];
        st->bw[c] = st->mcuCols * h;
        st->bh[c] = st->mcuRows * v;
        // a component's own extent: its share of the image, in whole blocks
        st->sw[c] = ((pJPEG->iWidth * h + st->H - 1) / st->H + 7) / 8;
        st->sh[c] = ((pJPEG->iHeight * v + st->V - 1) / st->V + 7) / 8;
        if (st->bBits) {
            st->pBits[c] = (uint64_t *)(void *)p;
            p += (size_t)st->bw[c] * st->bh[c] * 8;
        }
    }
    for (int c = 0; c < st->nComp; c++) {
        st->pCoef[c] = (int16_t *)(void *)p;
        p += (size_t)st->bw[c] * st->v[c] * st->bandRows * st->iKeep * 2;
    }
    st->iBitsBytes = (size_t)((uint8_t *)st->pCoef[0] - st->pBase);
    st->iCoefBytes = (size_t)(p - (uint8_t *)st->pCoef[0]);
    for (int k = 0; k < 64; k++) st->keepIndex[k] = -1;
    if (st->iKeep == 64) {
        for (int k = 0; k < 64; k++) st->keepIndex[k] = (int8_t)cZigZag2[k];  // natural order
    } else {
        st->keepIndex[0] = 0;
        if (st->iKeep == 4) {  // natural 0, 1, 8, 9: what the 2x2 reconstruction reads
            st->keepIndex[1] = 1;
            st->keepIndex[2] = 2;
            st->keepIndex[4] = 3;
        }
    }
    return 1;
}

static void prepareComponentTable(JPEGIMAGE *pJPEG, int c);

/* What a decode (not a plan) sets up in the store, the record and the
 * workspace before its first band pass: the thumbnail's stream ends with
 * its APP1 segment (whatever follows is the photo's); the non-zero bits
 * start clear; and each component reconstructs from its own slot of
 * sQuantTable, which holds the (prepared) table in force at its first scan:
 * for the components of the first scan, the tables the open read, for the
 * others the walk may latch a later one. */
__attribute__((noinline)) static void beginStore(JPEGIMAGE *pJPEG, CoefStore *st) {
    if (pJPEG->iOptions & JPEG_OPT_EXIF_THUMB) {
        uint8_t len[2];
        const int32_t at = pJPEG->iEXIF - 8;  // the segment's length field, before "Exif\0\0"
        if (at > 0 && seekSource(pJPEG, at) && readSource(pJPEG, len, 2) == 2) {
            const int32_t end = at + ((len[0] << 8) | len[1]);
            if (end > st->iStreamStart && end < st->iStreamEnd) st->iStreamEnd = end;
        }
    }
    memset(st->pBase, 0, st->iBitsBytes);  // the passes set them as they go
    int16_t *tables = pJPEG->sMCUs;  // idle until the MCU loop
    memcpy(tables, pJPEG->sQuantTable, 4 * 64 * sizeof(int16_t));
    for (int c = 0; c < st->nComp; c++) {
        memcpy(pJPEG->sQuantTable + 64 * c, tables + 64 * (pJPEG->JPCI[c].quant_tbl_no & 3), 64 * sizeof(int16_t));
        if (pJPEG->JPCI[c].component_needed) st->uStarted |= 1u << c;
    }
}

/* Raw stream bytes from the source, in ucFileBuf, for the segment walk. */
struct ScanIn {
    JPEGIMAGE *pJPEG;
    const uint8_t *p, *end;
    int32_t iBufAt;           // source offset of ucFileBuf[0] (from where reading began, when not set)
    int32_t iStreamEnd;       // reads stop here, 0: at the source's end
    int iChunk;               // bytes the next read asks for: small after a jump, 0: the buffer's
    int bEnd;                 // the source has nothing more
    int iMarker;              // a marker already read, 0: none, -1: end of source
};

/* The bit reader of one scan's entropy-coded data, a local of runScan so
 * that it stays in registers: 0xFF 0x00 gives 0xFF; any other marker stops
 * the data, and zero bits follow, counted in iPad, so that running past the
 * end of a scan's data shows as iBits < iPad. */
struct BitReader {
    my_ulong acc;             // the next iBits bits, from the top
    int iBits, iPad;
    int iMarker;              // the marker that stopped the data, 0: none yet, -1: end of source
    ScanIn *pIn;
};

static inline int32_t scanInOffset(const ScanIn &in) { return in.iBufAt + (int32_t)(in.p - in.pJPEG->ucFileBuf); }
static int scanInRefill(ScanIn &in) {
    if (in.bEnd) return 0;
    const int32_t at = in.iBufAt + (int32_t)(in.end - in.pJPEG->ucFileBuf);
    const int32_t left = in.iStreamEnd ? in.iStreamEnd - at : JPEG_FILE_BUF_SIZE;
    const int want = in.iChunk && in.iChunk < JPEG_FILE_BUF_SIZE ? in.iChunk : JPEG_FILE_BUF_SIZE;
    if (in.iChunk) in.iChunk = 2 * want;
    int n = left <= 0 ? 0 : readSource(in.pJPEG, in.pJPEG->ucFileBuf, left < want ? (int)left : want);
    if (n <= 0) {
        in.bEnd = 1;
        return 0;
    }
    in.iBufAt = at;
    in.p = in.pJPEG->ucFileBuf;
    in.end = in.p + n;
    return 1;
}
/* Goes on reading at source offset off, ahead of the bytes read: from the
 * buffer when it holds them, else after a seek, so that a pass reads no
 * byte twice; the first reads after a seek are short, as a band pass may
 * want only a few bytes of a scan's data there. 0 when the seek did not
 * land. */
static int scanInJump(ScanIn &in, int32_t off) {
    in.iMarker = 0;
    uint8_t *buf = in.pJPEG->ucFileBuf;
    if (off >= in.iBufAt && off <= in.iBufAt + (int32_t)(in.end - buf)) {
        in.p = buf + (off - in.iBufAt);
        return 1;
    }
    in.p = in.end = buf;
    in.iBufAt = off;
    in.iChunk = WS_FIRST_READ;
    if (off >= in.iStreamEnd) {
        in.bEnd = 1;
        return 1;
    }
    in.bEnd = 0;
    return seekSource(in.pJPEG, off);
}
static inline int scanInByte(ScanIn &in) {
    if (in.p == in.end && !scanInRefill(in)) return -1;
    return *in.p++;
}

static inline void fillBits(BitReader &br) {
    ScanIn &in = *br.pIn;
    while (br.iBits <= 56) {
        int b = 0;
        if (!br.iMarker) {
            b = scanInByte(in);
            if (b == 0xFF) {
                int c;
                do c = scanInByte(in); while (c == 0xFF);
                if (c == 0) b = 0xFF;
                else br.iMarker = c;
            }
            if (b < 0) br.iMarker = -1;
        }
        if (br.iMarker) {
            b = 0;
            br.iPad += 8;
        }
        br.acc |= (my_ulong)(uint8_t)b << (56 - br.iBits);
        br.iBits += 8;
    }
}
static inline unsigned getBits(BitReader &in, int n) {  // n 1..16
    if (in.iBits < n) fillBits(in);
    unsigned v = (unsigned)(in.acc >> (64 - n));
    in.acc <<= n;
    in.iBits -= n;
    return v;
}
static inline int getBit(BitReader &in) { return (int)getBits(in, 1); }
static inline int receiveExtend(BitReader &in, int s) {
    int v = (int)getBits(in, s);
    return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}
/* A big-endian 16-bit field of a segment; -1 at the end of the source. */
static int scanIn16(ScanIn &in) {
    int a = scanInByte(in), b = scanInByte(in);
    return a < 0 || b < 0 ? -1 : (a << 8) | b;
}
static inline void startBits(BitReader &br, ScanIn &in) {
    br.acc = 0;
    br.iBits = br.iPad = 0;
    br.iMarker = in.iMarker;
    br.pIn = &in;
}

/* The next marker of the stream (entropy-coded data is stepped over: every
 * 0xFF in it is stuffed), restart markers included when bRestarts; -1 at
 * the end of the source. */
static int nextMarker(ScanIn &in, int bRestarts) {
    for (;;) {
        if (in.iMarker) {
            int m = in.iMarker;
            in.iMarker = 0;
            if (m < 0 || bRestarts || m < 0xD0 || m > 0xD7) return m;
            continue;
        }
        if (in.p == in.end && !scanInRefill(in)) return -1;
        const uint8_t *f = (const uint8_t *)memchr(in.p, 0xFF, (size_t)(in.end - in.p));
        if (!f) {
            in.p = in.end;
            continue;
        }
        in.p = f + 1;
        int c;
        do c = scanInByte(in); while (c == 0xFF);
        if (c != 0) in.iMarker = c;
    }
}

/* Canonical Huffman decoder: one lookup for codes up to WS_HUFF_BITS long,
 * then a search by length. */
struct HuffDecoder {
    uint16_t fast[1 << WS_HUFF_BITS];  // (length << 8) | symbol; 0: a longer code
    int32_t maxcode[18];               // largest code of each length, -1: none
    int32_t valoff[17];                // symbol index minus the first code of each length
    uint8_t sym[256];
};
struct RawHuff {
    uint8_t counts[16];
    uint8_t sym[256];
};
/* usHuffAC while the scans run: the raw table of each of the eight slots
 * (DC 0-3, AC 0-3) and the decoders of the current scan. */
struct ScanTables {
    RawHuff raw[8];
    union {  // an arithmetic-coded scan's statistics instead of the decoders
        HuffDecoder dec[4];
#if VELDRIX_WITH_ARITHMETIC
        ArithStats arith;
#endif
    };
};
static_assert(sizeof(ScanTables) <= sizeof(((JPEGIMAGE *)0)->usHuffAC), "scan tables must fit usHuffAC");

static int buildHuffDecoder(const RawHuff &raw, HuffDecoder &d) {
    memset(d.fast, 0, sizeof d.fast);
    memcpy(d.sym, raw.sym, sizeof d.sym);
    int code = 0, k = 0;
    for (int L = 1; L <= 16; L++) {
        const int cnt = raw.counts[L - 1];
        d.valoff[L] = k - code;
        if (code + cnt > (1 << L)) return 0;  // more codes than the length has room for
        for (int i = 0; i < cnt; i++, code++, k++) {
            if (L <= WS_HUFF_BITS) {
                const int sh = WS_HUFF_BITS - L;
                for (int j = 0; j < (1 << sh); j++) d.fast[(code << sh) | j] = (uint16_t)((L << 8) | raw.sym[k]);
            }
        }
        d.maxcode[L] = cnt ? code - 1 : -1;
        code <<= 1;
    }
    d.maxcode[17] = 0x7FFFFFFF;
    return 1;
}

/* One symbol; -1 for a code the table does not have. */
static inline int huffDecode(BitReader &in, const HuffDecoder &d) {
    if (in.iBits < 16) fillBits(in);
    unsigned e = d.fast[(unsigned)(in.acc >> (64 - WS_HUFF_BITS))];
    if (e) {
        in.acc <<= e >> 8;
        in.iBits -= (int)(e >> 8);
        return (int)(e & 0xFF);
    }
    const unsigned w = (unsigned)(in.acc >> 48);
    for (int L = WS_HUFF_BITS + 1; L <= 16; L++) {
        const int code = (int)(w >> (16 - L));
        if (d.maxcode[L] >= 0 && code <= d.maxcode[L]) {
            in.acc <<= L;
            in.iBits -= L;
            return d.sym[d.valoff[L] + code];
        }
    }
    return -1;
}

/* One scan's parameters and running state. */
struct ScanState {
    int Ns, comp[4], Ss, Se, Ah, Al;
    uint8_t td[4], ta[4];     // table numbers, for arithmetic coding
    const HuffDecoder *dc[4], *ac[4];
    int pred[4];
    unsigned eobrun;
};

/* Non-zero bits: bit k of a block's 64-bit word marks zigzag position k. */
static inline uint64_t bandMask(int from, int to) {  // positions from..to, 0 <= from, to <= 63
    return from > to ? 0 : (~0ull << from) & (~0ull >> (63 - to));
}
static inline int lowestBit(uint64_t m) {
#if defined(__GNUC__)
    return __builtin_ctzll(m);
#else
    int n = 0;
    while (!(m & 1)) m >>= 1, n++;
    return n;
#endif
}
static inline int bitCount(uint64_t m) {  // without a library call on cores that lack the instruction
    m = m - ((m >> 1) & 0x5555555555555555ull);
    m = (m & 0x3333333333333333ull) + ((m >> 2) & 0x3333333333333333ull);
    m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (int)((m * 0x0101010101010101ull) >> 56);
}

/* The coefficient of zigzag position k, or null when the block does not keep it. */
static inline int16_t *keptCoef(int16_t *coef, const int8_t *keep, int k) {
    return coef && keep[k] >= 0 ? coef + keep[k] : 0;
}

/* Reads one correction bit for each non-zero position in mask, in order,
 * and refines the kept coefficients whose bit is 1. */
static inline void correctionBits(BitReader &in, uint64_t mask, int16_t *coef, const int8_t *keep, int p1) {
    while (mask) {
        int n = bitCount(mask);
        if (n > 16) n = 16;
        unsigned b = getBits(in, n);
        for (int i = n - 1; i >= 0; i--) {
            const int k = lowestBit(mask);
            mask &= mask - 1;
            int16_t *c;
            if (((b >> i) & 1) && (c = keptCoef(coef, keep, k)) != 0 && !(*c & p1))
                *c = (int16_t)(*c + (*c >= 0 ? p1 : -p1));
        }
    }
}

/* DC first scan (or the DC of a sequential scan), DC refinement. */
static inline int decodeDCFirst(BitReader &in, ScanState &sc, int j, int16_t *coef) {
    int s = huffDecode(in, *sc.dc[j]);
    if (s < 0 || s > 15) return -1;
    if (s) sc.pred[j] = (int)((unsigned)sc.pred[j] + (unsigned)receiveExtend(in, s));
    if (coef) coef[0] = (int16_t)((unsigned)sc.pred[j] << sc.Al);  // modulo 2^16, as the stored coefficients are
    return 0;
}
static inline void decodeDCRefine(BitReader &in, const ScanState &sc, int16_t *coef) {
    if (getBit(in) && coef) coef[0] = (int16_t)(coef[0] | (1 << sc.Al));
}

/* AC first scan (or the AC of a sequential scan) from position k. */
static inline int decodeACFirst(BitReader &in, ScanState &sc, const HuffDecoder &ac, int k, int16_t *coef,
                                uint64_t *nz, const int8_t *keep) {
    if (sc.eobrun) {
        sc.eobrun--;
        return 0;
    }
    for (; k <= sc.Se; k++) {
        int rs = huffDecode(in, ac);
        if (rs < 0) return -1;
        int r = rs >> 4, s = rs & 15;
        if (s) {
            k += r;
            int v = receiveExtend(in, s);
            if (k > 63) return -1;
            if (nz) *nz |= 1ull << k;
            if (int16_t *c = keptCoef(coef, keep, k)) *c = (int16_t)(v * (1 << sc.Al));
        } else if (r == 15) {
            k += 15;
        } else {
            if (r) sc.eobrun = (1u << r) + getBits(in, r) - 1;
            break;
        }
    }
    return 0;
}

/* AC refinement: new coefficients of +-1 << Al among the zero ones, and a
 * correction bit for every non-zero one passed, also after the end of band. */
static inline int decodeACRefine(BitReader &in, ScanState &sc, const HuffDecoder &ac, int16_t *coef, uint64_t *nz,
                                 const int8_t *keep) {
    const int p1 = 1 << sc.Al, Se = sc.Se;
    int k = sc.Ss;
    if (!sc.eobrun) {
        while (k <= Se) {
            int rs = huffDecode(in, ac);
            if (rs < 0) return -1;
            int r = rs >> 4, s = rs & 15, v = 0;
            if (s) {
                if (s != 1) return -1;
                v = getBit(in) ? p1 : -p1;
            } else if (r != 15) {
                sc.eobrun = 1u << r;
                if (r) sc.eobrun += getBits(in, r);
                break;
            }
            // the stop: the zero position after r zero ones; the non-zero ones passed get a correction bit
            uint64_t zeros = ~*nz & bandMask(k, Se);
            for (int i = 0; i < r && zeros; i++) zeros &= zeros - 1;
            const int stop = zeros ? lowestBit(zeros) : Se + 1;
            correctionBits(in, *nz & bandMask(k, stop - 1), coef, keep, p1);
            if (v && stop <= Se) {
                *nz |= 1ull << stop;
                if (int16_t *c = keptCoef(coef, keep, stop)) *c = (int16_t)v;
            }
            k = stop + 1;
        }
    }
    if (sc.eobrun) {  // the rest of the band: only correction bits
        correctionBits(in, *nz & bandMask(k, Se), coef, keep, p1);
        sc.eobrun--;
    }
    return 0;
}

/* Decodes one block of scan component j. coef: the block's kept
 * coefficients or null; nz: its non-zero bits (null in a sequential file,
 * which has no refinement). Returns 0, or -1 for data that is not a valid
 * code. */
static inline int decodeScanBlock(BitReader &in, ScanState &sc, int j, int16_t *coef, uint64_t *nz, const int8_t *keep) {
    int k = sc.Ss;
    if (k == 0) {
        if (sc.Ah) {
            decodeDCRefine(in, sc, coef);
            return 0;
        }
        if (decodeDCFirst(in, sc, j, coef)) return -1;
        if (sc.Se == 0) return 0;
        k = 1;  // a sequential scan goes on with the AC coefficients
    }
    if (sc.Ah == 0) return decodeACFirst(in, sc, *sc.ac[j], k, coef, nz, keep);
    return decodeACRefine(in, sc, *sc.ac[j], coef, nz, keep);
}

static void storeFail(CoefStore &st, int iCode, int iReason) {
    if (!st.iError) {
        st.iError = iCode;
        st.iReason = iReason;
    }
}
/* A failure that leaves nothing worth drawing: the decode ends with it. */
static void storeFatal(CoefStore &st, int iCode, int iReason) {
    st.iError = iCode;
    st.iReason = iReason;
    st.bFatal = 1;
    st.iReach = 0;
}

/* Block (bx, by) of component c: its kept coefficients when its MCU row is
 * in the band, its non-zero bits when they are kept. */
static inline void blockPlace(CoefStore &st, int c, int bx, int by, int16_t **pCoef, uint64_t **pNz) {
    const int v = st.v[c];
    const int r0 = st.bandStart * v;
    *pCoef = (by >= r0 && by < st.bandEnd * v)
                 ? st.pCoef[c] + ((size_t)(by - r0) * st.bw[c] + bx) * st.iKeep : 0;
    *pNz = st.bBits ? st.pBits[c] + (size_t)by * st.bw[c] + bx : 0;
}

#if VELDRIX_WITH_ARITHMETIC
/* An arithmetic-coded scan takes its bytes from the scan's bit reader, which
 * gives 0xFF for a stuffed pair and zeros from a marker on, as the
 * arithmetic decoder wants them. */
#if defined(__OPTIMIZE_SIZE__)
typedef ArithBytes ScanBytes;
inline int ArithBytes::byte() {
    return (src & 1) ? (int)getBits(*(BitReader *)(src - 1), 8) : windowNextByte((JPEGIMAGE *)src);
}
static_assert(alignof(BitReader) > 1, "bit 0 of a reader's address tells the two sources apart");
static inline ScanBytes scanBytes(BitReader *br) { return {(uintptr_t)br | 1}; }
#else
struct ScanBytes {
    BitReader *br;
    int byte() { return (int)getBits(*br, 8); }
};
static inline ScanBytes scanBytes(BitReader *br) { return {br}; }
#endif
/* At the start of the scan and after each restart marker. */
static void arithStartScan(ArithRegs &r, ArithStats &s, BitReader &br) {
    arithResetStats(s);
    ScanBytes in = scanBytes(&br);
    arithInit(r, in);
}
/* A DAC segment (its marker already read) into the conditioning. */
__attribute__((noinline)) static int readArithSegment(ScanIn &in, ArithConditioning &cond) {
    int L = scanIn16(in);
    if (L < 2) return 0;
    for (L -= 2; L > 0; L -= 2) {
        const int a = scanInByte(in), b = scanInByte(in);
        const uint8_t pair[2] = {(uint8_t)a, (uint8_t)b};
        if (a < 0 || b < 0 || L < 2 || !arithReadConditioning(cond, pair, 2)) return 0;
    }
    return 1;
}
#endif

/* MCU rows of the frame that scan MCU m starts (m MCUs decoded whole). */
static int rowsReached(const CoefStore &st, const ScanState &sc, int32_t m) {
    const int w = sc.Ns == 1 ? st.sw[sc.comp[0]] : st.mcuCols;
    const int v = sc.Ns == 1 ? st.v[sc.comp[0]] : 1;  // scan rows per MCU row of the frame
    const int32_t rows = (m + w - 1) / w;
    return (int)((rows + v - 1) / v);
}

/* Runs the entropy-coded data of one scan from where r stands up to the
 * band's end (or the scan's), and leaves r at the stop: SCAN_DONE after the
 * last MCU, SCAN_STOPPED when the data ended early or was damaged (the scan
 * is given up there; r.m then counts the MCUs decoded whole). Returns 0, or
 * the reason of the stop: the source ended inside the data, or the data is
 * damaged (it holds no valid code, or a marker ends it before the scan's
 * last MCU). An arithmetic-coded scan goes back to its start in each pass:
 * its statistics are more than a resume point keeps. */
#if defined(__GNUC__) && !defined(__OPTIMIZE_SIZE__)
__attribute__((noinline))  // once per scan: out of the driver in speed builds, as the inliner chose before
#endif
__attribute__((noinline)) static int runScan(ScanIn &in, CoefStore &st, ScanState &sc, ScanResume &r, int iRestart) {
    const int nMCUs = sc.Ns == 1 ? st.sw[sc.comp[0]] * st.sh[sc.comp[0]] : st.mcuCols * st.mcuRows;
    // the MCU at (mx, my): one block of a single-component scan, else an MCU of the frame
    const int wMCUs = sc.Ns == 1 ? st.sw[sc.comp[0]] : st.mcuCols;
    const int vRow = sc.Ns == 1 ? st.v[sc.comp[0]] : 1;  // MCUs of the scan per MCU row of the frame
    const int iLastRow = st.bandEnd * vRow;  // rows at and after it are not needed in this pass
    const int bArith = isArithmeticMode(in.pJPEG->ucMode);
    if (bArith) {  // from the start of the data, where the walk jumped
        r.m = 0;
        r.acc = 0;
        r.iBits = 0;
        r.iPad = r.iMarker = 0;
        r.eobrun = 0;
        r.todo = (uint16_t)iRestart;
        memset(r.pred, 0, sizeof r.pred);
    }
    BitReader br;
    br.acc = r.acc;
    br.iBits = r.iBits;
    br.iPad = r.iPad;
    br.iMarker = r.iMarker;
    br.pIn = &in;
    for (int j = 0; j < 4; j++) sc.pred[j] = r.pred[j];
    sc.eobrun = r.eobrun;
    int32_t m = r.m;
    int todo = r.todo, rc = 1;
    unsigned blocks = 0;
    int mx = (int)(m % wMCUs), my = (int)(m / wMCUs);
#if VELDRIX_WITH_ARITHMETIC
    ArithRegs ar = {0, 0, 0};
    ArithStats &as = ((ScanTables *)(void *)in.pJPEG->usHuffAC)->arith;
    if (bArith) arithStartScan(ar, as, br);
#endif
    auto block = [&](int j, int16_t *coef, uint64_t *nz) -> int {
#if VELDRIX_WITH_ARITHMETIC
        if (bArith) {
            ScanBytes bytes = scanBytes(&br);
            return arithScanBlock(ar, as, bytes, sc.Ss, sc.Se, sc.Ah, sc.Al, sc.td[j] & 3, sc.ta[j] & 3, j,
                                  &sc.pred[j], coef, nz, st.keepIndex);
        }
#endif
        return decodeScanBlock(br, sc, j, coef, nz, st.keepIndex);
    };
    for (; m < nMCUs && my < iLastRow; m++) {
        if (sc.Ns == 1) {
            int16_t *coef;
            uint64_t *nz;
            blockPlace(st, sc.comp[0], mx, my, &coef, &nz);
            if (block(0, coef, nz)) rc = 0;
            blocks++;
        } else {
            for (int j = 0; j < sc.Ns && rc; j++) {
                const int c = sc.comp[j], h = st.h[c], v = st.v[c];
                for (int y = 0; y < v; y++)
                    for (int x = 0; x < h; x++) {
                        int16_t *coef;
                        uint64_t *nz;
                        blockPlace(st, c, mx * h + x, my * v + y, &coef, &nz);
                        if (block(j, coef, nz)) rc = 0;
                        blocks++;
                    }
            }
        }
        // read into the zero bits after the data (the arithmetic decoder reads
        // ahead into them at a marker: for it only more than a few of them at
        // the end of the source or at another image's SOI count, as in the window)
        if (br.iBits < br.iPad &&
            (!bArith || ((br.iMarker < 0 || br.iMarker == 0xD8) && br.iPad - br.iBits > 8 * ARITH_END_SLACK)))
            rc = 0;
        if (!rc) break;
        if (++mx == wMCUs) {
            mx = 0;
            my++;
        }
        if (iRestart && --todo == 0 && m + 1 < nMCUs) {
            todo = iRestart;
            in.iMarker = br.iMarker;
            const int mk = nextMarker(in, 1);
            if (mk < 0xD0 || mk > 0xD7) {  // the data stops at another marker
                in.iMarker = mk;
                r.m = m + 1;
                r.state = SCAN_STOPPED;
                r.iMarker = (int16_t)mk;
                r.iData = scanInOffset(in);
                st.uBlocks += blocks;
                return mk < 0 ? JPEG_REASON_TRUNCATED : JPEG_REASON_DATA_DAMAGED;
            }
            startBits(br, in);
            sc.eobrun = 0;
            sc.pred[0] = sc.pred[1] = sc.pred[2] = sc.pred[3] = 0;
#if VELDRIX_WITH_ARITHMETIC
            if (bArith) arithStartScan(ar, as, br);
#endif
        }
    }
    in.iMarker = br.iMarker;
    r.acc = br.acc;
    r.iBits = (int8_t)br.iBits;
    r.iPad = (int16_t)br.iPad;
    r.iMarker = (int16_t)br.iMarker;
    if (!bArith) r.iData = scanInOffset(in);  // an arithmetic scan starts again where its data starts
    for (int j = 0; j < 4; j++) r.pred[j] = (int16_t)sc.pred[j];
    r.eobrun = sc.eobrun;
    r.m = m;
    r.todo = (uint16_t)todo;
    r.state = !rc ? SCAN_STOPPED : m == nMCUs ? SCAN_DONE : SCAN_RUNNING;
    st.uBlocks += blocks;
    if (bArith && r.state == SCAN_RUNNING) r.m = 0;
    return rc ? 0 : br.iMarker < 0 ? JPEG_REASON_TRUNCATED : JPEG_REASON_DATA_DAMAGED;
}

/* Reads a scan header (its marker already read), checks it and prepares
 * the decoders the scan names. Returns 1 to run the scan, 0 to step over
 * it, or a JPEG_REASON_* that ends the walk (as a negative number). */
__attribute__((noinline)) static int readScanHeader(ScanIn &in, CoefStore &st, ScanTables &tabs, unsigned uDefined, ScanState &sc) {
    uint8_t h[2 + 1 + 8 + 3];
    const int L = scanIn16(in);
    if (L < 0) return -JPEG_REASON_TRUNCATED;
    if (L < 6 || L > (int)sizeof h) return -JPEG_REASON_MARKER_DAMAGED;
    for (int i = 2; i < L; i++) {
        int b = scanInByte(in);
        if (b < 0) return -JPEG_REASON_TRUNCATED;
        h[i] = (uint8_t)b;
    }
    memset(&sc, 0, sizeof sc);
    sc.Ns = h[2];
    if (sc.Ns < 1 || sc.Ns > st.nComp || L != 6 + 2 * sc.Ns) return -JPEG_REASON_MARKER_DAMAGED;
    const uint8_t *t = h + 3 + 2 * sc.Ns;
    sc.Ss = t[0];
    sc.Se = t[1];
    sc.Ah = t[2] >> 4;
    sc.Al = t[2] & 15;
    if (st.bProgressive) {
        if (sc.Ss > sc.Se || sc.Se > 63 || (sc.Ss == 0) != (sc.Se == 0) || (sc.Ss && sc.Ns != 1) || sc.Al > 13)
            return -JPEG_REASON_MARKER_DAMAGED;
    } else if (sc.Ss != 0 || sc.Se != 63 || t[2]) {
        return -JPEG_REASON_MARKER_DAMAGED;
    }
    const JPEGIMAGE *pJPEG = in.pJPEG;
    int slotDec[8], nDec = 0;
    for (int i = 0; i < 8; i++) slotDec[i] = -1;
    unsigned uComps = 0;
    for (int j = 0; j < sc.Ns; j++) {
        const int id = h[3 + 2 * j], td = h[4 + 2 * j] >> 4, ta = h[4 + 2 * j] & 15;
        int c = 0;
        while (c < st.nComp && pJPEG->JPCI[c].component_id != id) c++;
        if (c == st.nComp || (uComps & (1u << c)) || td > 3 || ta > 3) return -JPEG_REASON_MARKER_DAMAGED;
        uComps |= 1u << c;
        sc.comp[j] = c;
        sc.td[j] = (uint8_t)td;
        sc.ta[j] = (uint8_t)ta;
        if (isArithmeticMode(pJPEG->ucMode)) continue;  // conditioning tables, no Huffman ones
        const int bDC = sc.Ss == 0 && sc.Ah == 0, bAC = sc.Se > 0;
        for (int kind = 0; kind < 2; kind++) {
            if (!(kind ? bAC : bDC)) continue;
            const int slot = kind ? 4 + ta : td;
            if (!(uDefined & (1u << slot))) return -JPEG_REASON_MISSING_TABLE;
            if (slotDec[slot] < 0) {
                if (nDec == 4) return -JPEG_REASON_HUFFMAN_SHAPE;
                // more codes than their lengths allow: damaged, as the lookups find it
                if (!buildHuffDecoder(tabs.raw[slot], tabs.dec[nDec])) return -JPEG_REASON_DHT_DAMAGED;
                slotDec[slot] = nDec++;
            }
            (kind ? sc.ac : sc.dc)[j] = &tabs.dec[slotDec[slot]];
        }
    }
    if (st.bSkipAC && sc.Ss > 0) return 0;  // 1/8 reconstructs from the DC alone
    return 1;
}

/* Reads a DHT segment (its marker already read) into the raw tables. */
__attribute__((noinline)) static int readHuffSegment(ScanIn &in, ScanTables &tabs, unsigned *pDefined) {
    int R = scanIn16(in) - 2;
    if (R < 0) return 0;
    while (R >= 17) {  // as the open reads them: fewer bytes than a table are stepped over
        int b = scanInByte(in);
        if (b < 0 || (b & 0xEC)) return 0;  // class 0/1, slot 0-3
        RawHuff &raw = tabs.raw[(b >> 4) * 4 + (b & 3)];
        int sum = 0;
        for (int k = 0; k < 16; k++) {
            int c = scanInByte(in);
            if (c < 0) return 0;
            sum += raw.counts[k] = (uint8_t)c;
        }
        R -= 17;
        if (sum == 0 || sum > 256 || sum > R) return 0;  // as the open reads them: no empty table
        for (int k = 0; k < sum; k++) {
            int c = scanInByte(in);
            if (c < 0) return 0;
            raw.sym[k] = (uint8_t)c;
        }
        R -= sum;
        *pDefined |= 1u << ((b >> 4) * 4 + (b & 3));
    }
    for (; R > 0; R--)
        if (scanInByte(in) < 0) return 0;
    return 1;
}

__attribute__((noinline)) static int skipSegment(ScanIn &in) {
    int L = scanIn16(in);
    if (L < 2) return 0;
    for (L -= 2; L > 0;) {
        if (in.p == in.end && !scanInRefill(in)) return 0;
        int n = (int)(in.end - in.p) < L ? (int)(in.end - in.p) : L;
        in.p += n;
        L -= n;
    }
    return 1;
}

/* The band walk's reader, scan, single-pass resume point and DQT table:
 * in DC lookup table 1 after the CoefStore, which nothing else of a
 * workspace decode uses (its blocks come from the workspace; the skip
 * tables are not built), rather than on the stack under the MCU loop. */
struct BandScratch {
    ScanIn in;
    ScanState sc;
    ScanResume one;
    int16_t quant[64];        // a DQT table as it is read
};
#define BAND_SCRATCH_END_OF_STORE (offsetof(JPEGIMAGE, ucHuffDC) + DC_TABLE_BYTES + sizeof(CoefStore))
enum { BAND_SCRATCH_AT = ((BAND_SCRATCH_END_OF_STORE + 15) & ~(size_t)15) - offsetof(JPEGIMAGE, ucHuffDC) };  // from ucHuffDC
#undef BAND_SCRATCH_END_OF_STORE
static_assert(BAND_SCRATCH_AT + sizeof(BandScratch) <= 2 * DC_TABLE_BYTES, "the band walk's scratch fits DC lookup table 1 after the CoefStore");
static_assert((offsetof(JPEGIMAGE, ucHuffDC) + BAND_SCRATCH_AT) % alignof(BandScratch) == 0 &&
                  alignof(JPEGIMAGE) >= alignof(BandScratch),
              "the band walk's scratch is aligned in the record");
static inline BandScratch &bandScratch(JPEGIMAGE *pJPEG) {
    return *(BandScratch *)(void *)(pJPEG->ucHuffDC + BAND_SCRATCH_AT);
}

/* Reads a DQT segment (its marker already read). A table defined after the
 * first scan serves the components whose first scan is still to come: each
 * component keeps, in its own slot of sQuantTable (prepared), the table in
 * force when its first scan begins. */
__attribute__((noinline)) static int readQuantSegment(ScanIn &in, CoefStore &st, unsigned *pDefined, int bAfterFirstScan) {
    JPEGIMAGE *pJPEG = in.pJPEG;
    int R = scanIn16(in) - 2;
    while (R > 0) {
        const int b = scanInByte(in);
        const int need = b < 0x10 ? 65 : 129;
        if (b < 0 || (b & 0x0C) || need > R) return 0;
        int16_t *const t = bandScratch(pJPEG).quant;
        for (int k = 0; k < 64; k++) {
            int v = scanInByte(in);
            if (v >= 0 && b >= 0x10) {
                const int lo = scanInByte(in);
                v = lo < 0 ? -1 : (v << 8) | lo;
            }
            if (v < 0) return 0;
            t[k] = (int16_t)v;
        }
        R -= need;
        *pDefined |= 1u << (b & 3);
        for (int c = 0; bAfterFirstScan && c < st.nComp; c++) {  // before it: the open's tables
            if ((st.uStarted & (1u << c)) || (pJPEG->JPCI[c].quant_tbl_no & 3) != (b & 3)) continue;
            memcpy(pJPEG->sQuantTable + 64 * c, t, 64 * sizeof(int16_t));
            prepareComponentTable(pJPEG, c);
        }
    }
    return R == 0;
}

/* A scan's first components latch their tables; one never defined ends the
 * decode before anything is drawn. */
static int latchQuantTables(CoefStore &st, const ScanState &sc, const JPEGIMAGE *pJPEG, unsigned uDefined) {
    for (int j = 0; j < sc.Ns; j++) {
        const int c = sc.comp[j];
        if (st.uStarted & (1u << c)) continue;
        if (!(uDefined & (1u << (pJPEG->JPCI[c].quant_tbl_no & 3)))) return 0;
        st.uStarted |= 1u << c;
    }
    return 1;
}

/* Phase 1 for MCU rows [r0, r1): back to the start of the stream, through
 * every scan. Damaged data ends the scan it is in; the walk goes on at the
 * next marker, so the same coefficients result in any band. In band passes
 * each scan goes on from where the pass before left it (pScans), and the
 * data of the scans is stepped over by a jump to where it ends: a pass
 * reads the segments between the scans, and of each scan the data of the
 * band. iReach is left at the MCU rows the data of some scan reaches. */
__attribute__((noinline)) static void storeBand(JPEGIMAGE *pJPEG, CoefStore &st, int r0, int r1) {
    st.bandStart = r0;
    st.bandEnd = r1;
    st.nPasses++;
    memset(st.pCoef[0], 0, st.iCoefBytes);
    // an arithmetic-coded file runs every scan again from its start (runScan):
    // the non-zero bits its refinement scans read start again with it
    if (isArithmeticMode(pJPEG->ucMode)) memset(st.pBase, 0, st.iBitsBytes);
    st.iReach = 0;
    ScanTables &tabs = *(ScanTables *)(void *)pJPEG->usHuffAC;
    clearLookupCodes(pJPEG);  // the scan tables take the place of the lookups
    BandScratch &bs = bandScratch(pJPEG);
    ScanIn &in = bs.in;
    memset(&in, 0, sizeof in);
    in.pJPEG = pJPEG;
    in.iBufAt = -1;
    in.iStreamEnd = st.iStreamEnd;
    in.p = in.end = pJPEG->ucFileBuf;
    if (!scanInJump(in, st.iStreamStart)) {
        storeFail(st, JPEG_ERR_DECODE_FAILED, JPEG_REASON_SEEK_FAILED);
        return;
    }
    if (scanInByte(in) != 0xFF || scanInByte(in) != 0xD8) {
        storeFail(st, JPEG_ERR_DECODE_FAILED, JPEG_REASON_READ_FAILED);
        return;
    }
    unsigned uDefined = 0, uQuant = 0;
    int iRestart = 0, nScan = 0;
#if VELDRIX_WITH_ARITHMETIC
    const int bArith = isArithmeticMode(pJPEG->ucMode);
    if (bArith) arithDefaultConditioning(tabs.arith.cond);
#endif
    for (;;) {
        int m = nextMarker(in, 0);
        if (m < 0) {
            storeFail(st, JPEG_ERR_DECODE_FAILED, JPEG_REASON_TRUNCATED);
            break;
        }
        if (m == 0xD9) break;  // end of image
        if (m == 0xD8) {  // another image begins: this one was cut short
            storeFail(st, JPEG_ERR_DECODE_FAILED, JPEG_REASON_IMAGE_CUT);
            break;
        }
        int ok = 1;
        if (m == 0xC4) {
            ok = readHuffSegment(in, tabs, &uDefined);
#if VELDRIX_WITH_ARITHMETIC
        } else if (m == 0xCC && bArith) {
            ok = readArithSegment(in, tabs.arith.cond);
#endif
        } else if (m == 0xDB) {
            ok = readQuantSegment(in, st, &uQuant, nScan > 0);
        } else if (m == 0xDD) {
            const int L = scanIn16(in), ri = scanIn16(in);
            ok = L == 4 && ri >= 0;
            if (ok) iRestart = ri;
        } else if (m == 0xDA) {
            ScanState &sc = bs.sc;
            if (!uDefined && VELDRIX_WITH_STANDARD_TABLES) {  // no DHT before the first scan: the standard tables
                putStandardTables((uint8_t *)(void *)tabs.raw, sizeof(RawHuff));
                uDefined = STANDARD_TABLE_SLOTS;
            }
            const int rc = readScanHeader(in, st, tabs, uDefined, sc);
            if (rc < 0) {
                storeFail(st, JPEG_getReasonError(-rc), -rc);
                if (rc == -JPEG_REASON_TRUNCATED) break;
                continue;  // the data is stepped over to the next marker
            }
            if (!latchQuantTables(st, sc, pJPEG, uQuant | (rc ? 0 : ~0u))) {
                storeFatal(st, JPEG_ERR_DECODE_FAILED, JPEG_REASON_QUANT_UNDEFINED);
                break;
            }
            ScanResume *r = &bs.one;
            if (st.pScans) {
                if (nScan == WS_MAX_SCANS) {
                    storeFatal(st, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_TOO_MANY_SCANS);
                    break;
                }
                r = st.pScans + nScan;
            }
            if (!st.pScans || nScan >= st.nScans) {  // the scan's first pass: from the start of its data
                memset(r, 0, sizeof *r);
                r->iData = scanInOffset(in);
                r->todo = (uint16_t)iRestart;
                r->state = rc ? SCAN_RUNNING : SCAN_STEPPED;
                if (st.pScans) st.nScans = nScan + 1;
            }
            nScan++;
            if (r->state == SCAN_RUNNING) {
                if (!scanInJump(in, r->iData)) {
                    storeFail(st, JPEG_ERR_DECODE_FAILED, JPEG_REASON_SEEK_FAILED);
                    break;
                }
                const int iStop = runScan(in, st, sc, *r, iRestart);
                if (iStop) storeFail(st, JPEG_ERR_DECODE_FAILED, iStop);
            }
            if (r->state != SCAN_STEPPED) {
                const int reach = r->state == SCAN_STOPPED ? rowsReached(st, sc, r->m) : st.mcuRows;
                if (reach > st.iReach) st.iReach = reach;
            }
            // on to the marker after the data: found once, then jumped to
            if (r->iEnd == 0) {
                const int mk = nextMarker(in, 0);
                r->iEnd = mk < 0 ? -1 : scanInOffset(in);
                r->endMarker = (int16_t)mk;
                in.iMarker = mk;
            } else if (r->iEnd < 0) {
                in.iMarker = -1;
            } else {
                if (!scanInJump(in, r->iEnd)) {
                    storeFail(st, JPEG_ERR_DECODE_FAILED, JPEG_REASON_SEEK_FAILED);
                    break;
                }
                in.iMarker = r->endMarker;
            }
        } else if ((m >= 0xC0 && m <= 0xFE && m != 0xD8 && (m < 0xD0 || m > 0xD7)) ) {
            ok = skipSegment(in);  // frame, application and comment segments
        }
        if (!ok) {
            // a table segment names its own kind, as the open does for the same segment
            storeFail(st, JPEG_ERR_DECODE_FAILED, m == 0xDB ? JPEG_REASON_DQT_DAMAGED
                                                  : m == 0xC4 ? JPEG_REASON_DHT_DAMAGED : JPEG_REASON_MARKER_DAMAGED);
            break;
        }
    }
    pJPEG->iVLCOff = 0;
}

/* The summary bits (u16MCUFlags) of a non-zero AC coefficient at natural position t. */
static inline unsigned nonZeroFlag(int t) { return (1u << (t & 7)) | ((unsigned)t << 8); }

/* Phase 2: block iOffset of the MCU at (col, row) into its slot, as the
 * block decoder would leave it: natural order, non-zero summary, and the DC
 * in *pDCPred for the one-value fill. */
static int storedBlockAt(JPEGIMAGE *pJPEG, const CoefStore &st, int comp, int iOffset, int bx, int by, int *pDCPred);
/* Where block iOffset of the MCU at (col, row) sits in the store: (bx, by),
 * by counted from the band's first row. */
static HOT_INLINE void storedBlockPlace(const CoefStore &st, int comp, int iOffset, int col, int row, int *pBx, int *pBy) {
    int bx = col, by = row - st.bandStart;
    if (st.bGeneral) {  // block k of a general layout's MCU sits at element 32k
        const int b = (iOffset >> 5) - st.first[comp], h = st.h[comp];
        bx = col * h + b % h;
        by = by * st.v[comp] + b / h;
    } else if (comp == 0) {
        const int b = iOffset >> 6;
        bx = col * st.H + b % st.H;
        by = by * st.V + b / st.H;
    }
    *pBx = bx;
    *pBy = by;
}
static int fetchStoredBlock(JPEGIMAGE *pJPEG, const CoefStore &st, int comp, int iOffset, int col, int row, int *pDCPred) {
    if (row >= st.iReach) return -1;  // no scan's data reaches the row: the decode ends before it
    if (iOffset < 0) return 0;
    int bx, by;
    storedBlockPlace(st, comp, iOffset, col, row, &bx, &by);
    return storedBlockAt(pJPEG, st, comp, iOffset, bx, by, pDCPred);
}
/* Block (bx, by) of component comp, by counted from the band's first row. */
static int storedBlockAt(JPEGIMAGE *pJPEG, const CoefStore &st, int comp, int iOffset, int bx, int by, int *pDCPred) {
    const int16_t *src = st.pCoef[comp] + ((size_t)by * st.bw[comp] + bx) * st.iKeep;
    int16_t *blk = pJPEG->sMCUs + iOffset;
    unsigned flags = 0;
    if (st.iKeep == 64) {
        memcpy(blk, src, 64 * sizeof(int16_t));
        if (st.bBits) {  // the non-zero bits name the few coefficients to look at
            for (uint64_t m = st.pBits[comp][(size_t)(by + st.bandStart * st.v[comp]) * st.bw[comp] + bx] & ~1ull; m; m &= m - 1)
                flags |= nonZeroFlag(cZigZag2[lowestBit(m)]);
        } else {
            for (int t = 1; t < 64; t++)
                if (src[t]) flags |= nonZeroFlag(t);
        }
    } else if (st.iKeep == 4) {
        static const uint8_t kAt[4] = {0, 1, 8, 9};
        for (int i = 0; i < 4; i++) {
            blk[kAt[i]] = src[i];
            if (i && src[i]) flags |= nonZeroFlag(kAt[i]);
        }
    } else {
        blk[0] = src[0];
    }
    *pDCPred = blk[0];
    pJPEG->u16MCUFlags = (uint16_t)flags;
    return 0;
}

/* ---------------------------------------------------------------------- */
/* Dequantisation and inverse DCT. The tables in sQuantTable are put into    */
/* natural order and scaled by the AAN factors once per decode; JPEGIDCT     */
/* turns one slot of coefficients into 8-bit samples in place.               */
/* ---------------------------------------------------------------------- */

/* At 1/4 an output pixel is the mean of a 4x4 group of the full-size block.
 * Four neighbouring cos((2x + 1) pi / 16) average m = 1 / (8 sin(pi / 16)),
 * so a group's mean of the term of coefficient (0, 1), D cos(..) / (4 sqrt 2),
 * is m D / (4 sqrt 2) = 0.113266 D, and of the term of (1, 1), D cos(..)
 * cos(..) / 4, it is m^2 D / 4 = 0.102633 D (D dequantised). The
 * 2x2 reconstruction adds c * entry / 32 with entry = q * E / 4096, so
 * E = 131072 * weight: 14846 for (0, 1) and (1, 0) (full size has the AAN
 * factor 22725), 13452 for (1, 1) (31521). Same four sums of four products. */
static const uint16_t usBoxQuarter[2] = {14846, 13452};

/* The tables of mask in place, from stream (zigzag) order to natural order
 * scaled by the AAN factors (at 1/4 with the 2x2 output's box weights;
 * with JPEG_OPT_SMOOTH at 1/4 and 1/8 not scaled, the DC's times four). */
static HOT_INLINE void prepareTables(JPEGIMAGE *pJPEG, unsigned mask) {
    const int bQuarter = scaleShift(pJPEG->iOptions) == 2;
    const int bSmooth = smoothBlocks(pJPEG);
    uint16_t *const nat = (uint16_t *)(void *)pJPEG->sMCUs;  // idle before the MCU loop and between its rows
    for (int t = 0; t < 4; t++) {
        if (!(mask & (1u << t))) continue;
        int16_t *q = pJPEG->sQuantTable + 64 * t;
        for (int k = 0; k < 64; k++) nat[cZigZag2[k]] = (uint16_t)q[k];  // cZigZag's inverse: one table in flash
        for (int n = 0; n < 64; n++) q[n] = (int16_t)(uint16_t)(((uint32_t)nat[n] * usAANScale[n]) >> 12);
        if (bSmooth) {  // smoothMeans applies its own weights to the quantisers
            for (int n = 1; n < 64; n++) q[n] = (int16_t)nat[n];
            continue;
        }
        if (bQuarter) {
            q[1] = (int16_t)(uint16_t)(((uint32_t)nat[1] * usBoxQuarter[0] + 2048) >> 12);
            q[8] = (int16_t)(uint16_t)(((uint32_t)nat[8] * usBoxQuarter[0] + 2048) >> 12);
            q[9] = (int16_t)(uint16_t)(((uint32_t)nat[9] * usBoxQuarter[1] + 2048) >> 12);
        }
    }
}
__attribute__((noinline)) static void JPEGPrepareQuantTables(JPEGIMAGE *pJPEG) {
    int nc = pJPEG->ucNumComponents > 4 ? 4 : pJPEG->ucNumComponents;
    unsigned mask = (1u << nc) - 1;
    for (int i = 0; i < nc; i++) mask |= 1u << (pJPEG->JPCI[i].quant_tbl_no & 3);  // every table in use
    prepareTables(pJPEG, mask);
}
/* Component c's slot, as the workspace walk latches a table read after the
 * first scan: prepared as JPEGPrepareQuantTables prepares each table. */
static void prepareComponentTable(JPEGIMAGE *pJPEG, int c) { prepareTables(pJPEG, 1u << c); }

static inline int16_t w16(int v) { return (int16_t)v; }
/* k, kept in a register: a multiply by it stays one instruction where the
 * compiler would spell it as shifts and adds (Cortex-M0+). */
static HOT_INLINE int inRegister(int k) {
#if defined(__GNUC__)
    __asm__("" : "+r"(k));
#endif
    return k;
}
static inline int p8(int x, int k) { return (x * k) >> 8; }
/* A sample from a sum that holds the 4096 offset (it rides on e0, which
 * every output holds once): (p + 4096) >> 5 of the low 16 bits, clamped,
 * with one unsigned compare where the sample is in range. */
static HOT_INLINE uint8_t clampBiased(int p) {  // inlined in size builds too: a call costs more
    int v = w16(p) >> 5;
    if ((unsigned)v > 255u) v = (~v >> 31) & 255;  // below 0: 0; above 255: 255
    return (uint8_t)v;
}
/* Eight samples of a row from the last butterfly: sample i is ev[i] + od[i]
 * and sample 7 - i is ev[i] - od[i], the 4096 offset in ev. Byte stores: on
 * the cores this pass serves they cost less than packing words. */
static HOT_INLINE void storeSamples8Scalar(uint8_t *out, const int *ev, const int *od) {
    out[0] = clampBiased(ev[0] + od[0]); out[7] = clampBiased(ev[0] - od[0]);
    out[1] = clampBiased(ev[1] + od[1]); out[6] = clampBiased(ev[1] - od[1]);
    out[2] = clampBiased(ev[2] + od[2]); out[5] = clampBiased(ev[2] - od[2]);
    out[3] = clampBiased(ev[3] + od[3]); out[4] = clampBiased(ev[3] - od[3]);
}

/* The second pass on one row at a time, in 32-bit arithmetic. */
/* kFlags: the summary's column bits that pick the form (MCU_FLAGS_COLS_4_7,
 * _2_3, column 1 alone, or none: flat rows), fixed per copy so that no row
 * tests them; ROWS_ANY_FORM: each row tests flagsIn (one copy for all). */
enum { ROWS_ANY_FORM = 0xFFFF };
template <int kRows, unsigned kFlags>  // kRows 8, or 1: the first row only
static inline void idctRowsScalarF(int16_t *blk, unsigned flagsIn = 0) {
    const unsigned flags = kFlags == ROWS_ANY_FORM ? flagsIn : kFlags;
    // the multipliers in registers: one multiply each, where a compiler
    // would spell some of them as shifts and adds
    const int k362 = inRegister(362), k473 = inRegister(473), k669 = inRegister(669), k277 = inRegister(277);
    const int kMinus669 = inRegister(-669);
    uint8_t *out = (uint8_t *)blk;
    for (int k = 0; k < kRows; k++) {
        const int16_t *e = blk + 8 * k;
        int e0 = e[0] + 4096, e1 = e[1];
        int ev[4], od[4];
        if (!(flags & MCU_FLAGS_COLS_1_7)) {  // only column 0 is non-zero: a flat row
            uint32_t v = clampBiased(e0) * 0x01010101u;
            uint32_t *w = (uint32_t *)(void *)(out + 8 * k);
            w[0] = w[1] = v;
            continue;
        }
        if (flags & MCU_FLAGS_COLS_4_7) {
            int e2 = e[2], e3 = e[3], e4 = e[4], e5 = e[5], e6 = e[6], e7 = e[7];
            int t10 = e0 + e4, t11 = e0 - e4, t13 = e2 + e6;
            int t12 = p8(e2 - e6, k362) - t13;
            int t0 = t10 + t13, t3 = t10 - t13, t1 = t11 + t12, t2 = t11 - t12;
            int z13 = e5 + e3, z10 = e5 - e3, z11 = e1 + e7, z12 = e1 - e7;
            int t7 = z11 + z13, u11 = p8(z11 - z13, k362), z5 = p8(z10 + z12, k473);
            int t6 = (z5 - t7) + p8(z10, kMinus669), t5 = u11 - t6, s4 = z5 - (t5 + p8(z12, k277));
            ev[0] = t0; ev[1] = t1; ev[2] = t2; ev[3] = t3;
            od[0] = t7; od[1] = t6; od[2] = t5; od[3] = s4;
        } else if (flags & MCU_FLAGS_COLS_2_3) {
            int e2 = e[2], e3 = e[3];
            int t12 = p8(e2, 106);
            int t0 = e0 + e2, t3 = e0 - e2, t1 = e0 + t12, t2 = e0 - t12;
            int t7 = e1 + e3, u11 = p8(e1 - e3, k362), z5 = p8(e1 - e3, k473);
            int t6 = (z5 - t7) + p8(e3, k669), t5 = u11 - t6, s4 = z5 - (t5 + p8(e1, k277));
            ev[0] = t0; ev[1] = t1; ev[2] = t2; ev[3] = t3;
            od[0] = t7; od[1] = t6; od[2] = t5; od[3] = s4;
        } else {
            int a = p8(e1, 217), b = p8(e1, 145), c = p8(e1, 51);
            ev[0] = ev[1] = ev[2] = ev[3] = e0;
            od[0] = e1; od[1] = a; od[2] = b; od[3] = c;
        }
        // row k's bytes overlay int16 row k/2, which has already been read
        storeSamples8Scalar(out + 8 * k, ev, od);
    }
}
SCALAR_REFERENCE static inline void idctRowsScalar(int16_t *blk, unsigned flags) {
    if (!VX_ROWS_PER_FORM) idctRowsScalarF<8, ROWS_ANY_FORM>(blk, flags);
    else if (flags & MCU_FLAGS_COLS_4_7) idctRowsScalarF<8, MCU_FLAGS_COLS_4_7>(blk);
    else if (flags & MCU_FLAGS_COLS_2_3) idctRowsScalarF<8, MCU_FLAGS_COLS_2_3>(blk);
    else if (flags & MCU_FLAGS_COLS_1_7) idctRowsScalarF<8, 2>(blk);  // column 1 and the DC
    else idctRowsScalarF<8, 0>(blk);
}

/* Rows k and k + 1 (16 bytes at out) from the last butterfly of both in
 * lanes: sample i of the two rows is ev[i] + od[i], sample 7 - i is
 * ev[i] - od[i], the 4096 offset in ev. Only the low 16 bits of a biased sum
 * count, and clamping one to 0..8191 is clamping the sum >> 5 to 0..255; a
 * clamped pair shifted left by 3 has the two samples in bytes 1 and 3. m13
 * is the mask 0xFF00FF00. Little-endian. Written out: a loop here keeps the
 * lanes in memory. */
struct RowPairLanes {
    vx2 ev[4], od[4];
};
static HOT_INLINE uint32_t bytePairs(vx2 s0, vx2 s1, uint32_t m13) {
    return vx2_add_bytes13((vx2_usat(s1, 13) << 3) & m13, vx2_usat(s0, 13) << 3);
}
static HOT_INLINE void storeRowPair(uint8_t *out, const RowPairLanes &l, uint32_t m13) {
    // bytes: samples 2j and 2j + 1 of row k, then of row k + 1
    const uint32_t w0 = bytePairs(vx2_add(l.ev[0], l.od[0]), vx2_add(l.ev[1], l.od[1]), m13);
    const uint32_t w3 = bytePairs(vx2_sub(l.ev[1], l.od[1]), vx2_sub(l.ev[0], l.od[0]), m13);
    const uint32_t w1 = bytePairs(vx2_add(l.ev[2], l.od[2]), vx2_add(l.ev[3], l.od[3]), m13);
    const uint32_t w2 = bytePairs(vx2_sub(l.ev[3], l.od[3]), vx2_sub(l.ev[2], l.od[2]), m13);
    const uint32_t r0 = vx2_join_lo(w0, w1), r1 = vx2_join_lo(w2, w3), r2 = vx2_join_hi(w0, w1), r3 = vx2_join_hi(w2, w3);
    memcpy(out, &r0, 4);
    memcpy(out + 4, &r1, 4);
    memcpy(out + 8, &r2, 4);
    memcpy(out + 12, &r3, 4);
}
static HOT_INLINE uint32_t coefWord(const int16_t *p) {
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}
static HOT_INLINE void putCoefWord(int16_t *p, uint32_t w) { memcpy(p, &w, 4); }

/* idctRowsScalar's arithmetic on two rows at once, lanes = rows k and
 * k + 1 (a coefficient word holds two columns of one row, so a column of
 * both rows is one pack away, and so is a pair of columns of one row). The
 * butterflies wrap in 16-bit lanes, as only the low 16 bits of the sums
 * count; a p8() of a sum or difference of coefficients is formed exactly per
 * row as a dual product of the row's own coefficient pairs, and a p8() of
 * one coefficient per lane. Values are formed in the order they are used, so
 * that few of them are live at once. Not inlined: in the block decoder it
 * would cost the reduced scales' paths registers. */
template <unsigned kCols>  // MCU_FLAGS_COLS_4_7, MCU_FLAGS_COLS_2_3 or neither: the columns that hold coefficients
static inline void idctRowPairsDSP(int16_t *blk) {
    const uint32_t m13 = vx_in_register(0xFF00FF00u);
    const vx2 k4096 = 0x10001000u;
    for (int i = 0; i < 4; i++) {
        // rows 2i and 2i + 1 (lanes 0 and 1); their bytes overlay row i, already read
        const int16_t *r = blk + 16 * i;
        RowPairLanes l;
        const uint32_t a0 = coefWord(r), b0 = coefWord(r + 8);
        const vx2 E0 = vx2_add(vx2_join_lo(a0, b0), k4096), E1 = vx2_join_hi(a0, b0);
        if (kCols == MCU_FLAGS_COLS_4_7) {
            const vx2 k362 = 362 * 0x10001u, k473 = 473 * 0x10001u, k277 = 277 * 0x10001u;
            const vx2 km669 = (uint16_t)-669 * 0x10001u;
            const uint32_t a1 = coefWord(r + 2), b1 = coefWord(r + 10), a2 = coefWord(r + 4), b2 = coefWord(r + 12);
            const uint32_t a3 = coefWord(r + 6), b3 = coefWord(r + 14);
            const vx2 E4 = vx2_join_lo(a2, b2), E2 = vx2_join_lo(a1, b1), E6 = vx2_join_lo(a3, b3);
            const vx2 t10 = vx2_add(E0, E4), t11 = vx2_sub(E0, E4), t13 = vx2_add(E2, E6);
            // p8(e2 - e6, 362)
            const vx2 t12 = vx2_sub(vx2_pack_sh8(vx2_dotdiff(vx2_join_lo(E2, E6), k362),
                                                 vx2_dotdiff(vx2_join_hi(E2, E6), k362)), t13);
            l.ev[0] = vx2_add(t10, t13); l.ev[3] = vx2_sub(t10, t13);
            l.ev[1] = vx2_add(t11, t12); l.ev[2] = vx2_sub(t11, t12);
            const vx2 E3 = vx2_join_hi(a1, b1), E5 = vx2_join_hi(a2, b2), E7 = vx2_join_hi(a3, b3);
            const vx2 t7 = vx2_add(vx2_add(E1, E7), vx2_add(E5, E3));
            // the pairs (e1, e7) and (e5, e3) of each row
            const vx2 p17 = vx2_join_lo(E1, E7), q17 = vx2_join_hi(E1, E7);
            const vx2 p53 = vx2_join_lo(E5, E3), q53 = vx2_join_hi(E5, E3);
            // p8(z10 + z12, 473), p8(z10, -669), p8(z11 - z13, 362), p8(z12, 277)
            const vx2 z5 = vx2_pack_sh8(vx2_dotdiff_add(p53, k473, vx2_dotdiff(p17, k473)),
                                        vx2_dotdiff_add(q53, k473, vx2_dotdiff(q17, k473)));
            const vx2 t6 = vx2_add(vx2_sub(z5, t7), vx2_pack_sh8(vx2_dotdiff(p53, km669), vx2_dotdiff(q53, km669)));
            const vx2 t5 = vx2_sub(vx2_pack_sh8(vx2_dot(p17, k362) - vx2_dot(p53, k362), vx2_dot(q17, k362) - vx2_dot(q53, k362)), t6);
            l.od[0] = t7; l.od[1] = t6; l.od[2] = t5;
            l.od[3] = vx2_sub(z5, vx2_add(t5, vx2_pack_sh8(vx2_dotdiff(p17, k277), vx2_dotdiff(q17, k277))));
        } else if (kCols == MCU_FLAGS_COLS_2_3) {
            const vx2 k362 = 362 * 0x10001u, k473 = 473 * 0x10001u;
            const uint32_t a1 = coefWord(r + 2), b1 = coefWord(r + 10);
            const vx2 E2 = vx2_join_lo(a1, b1), E3 = vx2_join_hi(a1, b1);
            const vx2 t12 = vx2_mulsh8(E2, 106);
            l.ev[0] = vx2_add(E0, E2); l.ev[3] = vx2_sub(E0, E2); l.ev[1] = vx2_add(E0, t12); l.ev[2] = vx2_sub(E0, t12);
            const vx2 p13 = vx2_join_lo(E1, E3), q13 = vx2_join_hi(E1, E3);  // (e1, e3) of each row
            // p8(e1 - e3, 473), p8(e3, 669), p8(e1 - e3, 362), p8(e1, 277)
            const vx2 t7 = vx2_add(E1, E3);
            const vx2 z5 = vx2_pack_sh8(vx2_dotdiff(p13, k473), vx2_dotdiff(q13, k473));
            const vx2 t6 = vx2_add(vx2_sub(z5, t7), vx2_mulsh8(E3, 669));
            const vx2 t5 = vx2_sub(vx2_pack_sh8(vx2_dotdiff(p13, k362), vx2_dotdiff(q13, k362)), t6);
            l.od[0] = t7; l.od[1] = t6; l.od[2] = t5; l.od[3] = vx2_sub(z5, vx2_add(t5, vx2_mulsh8(E1, 277)));
        } else {
            l.ev[0] = l.ev[1] = l.ev[2] = l.ev[3] = E0;
            l.od[0] = E1; l.od[1] = vx2_mulsh8(E1, 217); l.od[2] = vx2_mulsh8(E1, 145); l.od[3] = vx2_mulsh8(E1, 51);
        }
        storeRowPair((uint8_t *)(blk + 8 * i), l, m13);
    }
}
SCALAR_REFERENCE __attribute__((noinline)) static void idctRowsDSP(int16_t *blk, unsigned flags) {
    if (flags & MCU_FLAGS_COLS_4_7) idctRowPairsDSP<MCU_FLAGS_COLS_4_7>(blk);
    else if (flags & MCU_FLAGS_COLS_2_3) idctRowPairsDSP<MCU_FLAGS_COLS_2_3>(blk);
    else if (flags & MCU_FLAGS_COLS_1_7) idctRowPairsDSP<0>(blk);
    else idctRowsScalarF<8, 0>(blk);  // flat rows
}

/* Q15 multiply-high of 4x: floor(4x * k / 32768), 4x wrapped to 16 bits.
 * Only the low 16 bits of x count, so the sums and differences before it
 * need no wrapping of their own. */
static HOT_INLINE int mq15w(int x, int k) { return (w16(x * 4) * k) >> 15; }
/* The first pass, column by column. A column the summary marks empty holds
 * zeros and stays so; one with only its first coefficient is flat. The
 * butterflies run in 32 bits and are kept modulo 2^16 only where a product
 * reads them (mq15w) and in the stores, which is where the 16-bit values'
 * low bits decide anything: the bytes are those of 16-bit arithmetic. */
template <bool bFull, bool bDequant>
static inline void idctColumnsScalarT(int16_t *blk, const int16_t *q, unsigned flags) {
    const unsigned cols = flags | 1;  // column 0 holds the DC
    for (int j = 0; j < 8; j++) {
        if (!((cols >> j) & 1)) continue;
        int16_t *c = blk + j;
        // written out: a loop here keeps the coefficients in memory
#define VX_COLUMN_COEF(k) (bDequant ? (int)w16(c[8 * (k)] * (uint16_t)q[8 * (k) + j]) : (int)c[8 * (k)])
        const int r0 = VX_COLUMN_COEF(0), r1 = VX_COLUMN_COEF(1), r2 = VX_COLUMN_COEF(2), r3 = VX_COLUMN_COEF(3);
        const int r4 = bFull ? VX_COLUMN_COEF(4) : 0, r5 = bFull ? VX_COLUMN_COEF(5) : 0;
        const int r6 = bFull ? VX_COLUMN_COEF(6) : 0, r7 = bFull ? VX_COLUMN_COEF(7) : 0;
#undef VX_COLUMN_COEF
        if (!(r1 | r2 | r3 | r4 | r5 | r6 | r7)) {  // a flat column (dequantised zeros are zeros too)
            const int16_t v = (int16_t)r0;
            c[0] = v; c[8] = v; c[16] = v; c[24] = v; c[32] = v; c[40] = v; c[48] = v; c[56] = v;
            continue;
        }
        int t0, t1, t2, t3, t4, t5, t6, t7;
        if (bFull) {
            const int t10 = r0 + r4, t11 = r0 - r4, t13 = r2 + r6;
            const int t12 = mq15w(r2 - r6, 11586) - t13;
            t0 = t10 + t13; t3 = t10 - t13; t1 = t11 + t12; t2 = t11 - t12;
            const int z13 = r5 + r3, z10 = r5 - r3, z11 = r1 + r7, z12 = r1 - r7;
            t7 = z11 + z13;
            const int u11 = mq15w(z11 - z13, 11586), z5 = mq15w(z10 + z12, 15136);
            const int m = mq15w(z10, -10703);
            t6 = (z5 - t7) + (m + m);
            t5 = u11 - t6;
            t4 = (mq15w(z12, 8866) - z5) + t5;
        } else {
            const int t12 = mq15w(r2, 3394);
            t0 = r0 + r2; t3 = r0 - r2; t1 = r0 + t12; t2 = r0 - t12;
            t7 = r1 + r3;
            const int d = r1 - r3;
            const int u11 = mq15w(d, 11586), z5 = mq15w(d, 15136);
            const int m = mq15w(r3, 10703);
            t6 = (z5 - t7) + (m + m);
            t5 = u11 - t6;
            t4 = (mq15w(r1, 8866) - z5) + t5;
        }
        c[0] = w16(t0 + t7); c[8] = w16(t1 + t6); c[16] = w16(t2 + t5); c[24] = w16(t3 - t4);
        c[32] = w16(t3 + t4); c[40] = w16(t2 - t5); c[48] = w16(t1 - t6); c[56] = w16(t0 - t7);
    }
}
/* flags: the block's summary (u16MCUFlags); the passes trust it to mark
 * every column and row half that holds a non-zero coefficient. */
SCALAR_REFERENCE static inline void idctColumnsScalar(int16_t *blk, const int16_t *q, unsigned flags) {
    if (flags & MCU_FLAGS_ROWS_4_7) idctColumnsScalarT<true, true>(blk, q, flags);
    else idctColumnsScalarT<false, true>(blk, q, flags);
}

#if VX_SIMD
/* The first pass on all eight columns at once. */
static void idctColumnsSIMD(int16_t *blk, const int16_t *q, int bFull) {
    vx16 R0 = vx_mullo(vx_load(blk), vx_loadu(q)), R1 = vx_mullo(vx_load(blk + 8), vx_loadu(q + 8));
    vx16 R2 = vx_mullo(vx_load(blk + 16), vx_loadu(q + 16)), R3 = vx_mullo(vx_load(blk + 24), vx_loadu(q + 24));
#define MQ(x, k) vx_mulq15(vx_shl((x), 2), (k))
    vx16 t0, t1, t2, t3, t4, t5, t6, t7;
    if (bFull) {
        vx16 R4 = vx_mullo(vx_load(blk + 32), vx_loadu(q + 32)), R5 = vx_mullo(vx_load(blk + 40), vx_loadu(q + 40));
        vx16 R6 = vx_mullo(vx_load(blk + 48), vx_loadu(q + 48)), R7 = vx_mullo(vx_load(blk + 56), vx_loadu(q + 56));
        vx16 t10 = vx_add(R0, R4), t11 = vx_sub(R0, R4), t13 = vx_add(R2, R6);
        vx16 t12 = vx_sub(MQ(vx_sub(R2, R6), 11586), t13);
        t0 = vx_add(t10, t13); t3 = vx_sub(t10, t13); t1 = vx_add(t11, t12); t2 = vx_sub(t11, t12);
        vx16 z13 = vx_add(R5, R3), z10 = vx_sub(R5, R3), z11 = vx_add(R1, R7), z12 = vx_sub(R1, R7);
        t7 = vx_add(z11, z13);
        vx16 u11 = MQ(vx_sub(z11, z13), 11586), z5 = MQ(vx_add(z10, z12), 15136);
        vx16 m = MQ(z10, -10703);
        t6 = vx_add(vx_sub(z5, t7), vx_add(m, m));
        t5 = vx_sub(u11, t6);
        t4 = vx_add(vx_sub(MQ(z12, 8866), z5), t5);
    } else {
        vx16 t12 = MQ(R2, 3394);
        t0 = vx_add(R0, R2); t3 = vx_sub(R0, R2); t1 = vx_add(R0, t12); t2 = vx_sub(R0, t12);
        t7 = vx_add(R1, R3);
        vx16 d = vx_sub(R1, R3);
        vx16 u11 = MQ(d, 11586), z5 = MQ(d, 15136);
        vx16 m = MQ(R3, 10703);
        t6 = vx_add(vx_sub(z5, t7), vx_add(m, m));
        t5 = vx_sub(u11, t6);
        t4 = vx_add(vx_sub(MQ(R1, 8866), z5), t5);
    }
#undef MQ
    vx_store(blk, vx_add(t0, t7)); vx_store(blk + 8, vx_add(t1, t6));
    vx_store(blk + 16, vx_add(t2, t5)); vx_store(blk + 24, vx_sub(t3, t4));
    vx_store(blk + 32, vx_add(t3, t4)); vx_store(blk + 40, vx_sub(t2, t5));
    vx_store(blk + 48, vx_sub(t1, t6)); vx_store(blk + 56, vx_sub(t0, t7));
}
#endif

#if VX_SIMD
/* The second pass on all eight rows at once, lanes = rows. Each p8() is
 * formed exactly in 32 bits from the int16 inputs and then kept modulo 2^16:
 * everything after it is sums and differences, and the sample only looks at
 * the low 16 bits of p + 4096, so 16-bit wrapping lanes give the same bytes.
 * The 4096 rides on e0, which every output holds once. p8(x, k) of an int16
 * x with |k| < 128 is a Q15 high multiply by 128k; other k add whole x's. */
static void idctRowsSIMD(int16_t *blk, unsigned flags) {
    vx16 e[8], p[8];
    const vx16 k4096 = vx_set1(4096);
    if (flags & MCU_FLAGS_COLS_4_7) {
        vx_load_cols<8>(blk, e);
        vx16 e0 = vx_add(e[0], k4096);
        vx16 t10 = vx_add(e0, e[4]), t11 = vx_sub(e0, e[4]), t13 = vx_add(e[2], e[6]);
        vx16 t12 = vx_sub(vxw_shrn(vxp_dot(vx_pair(e[2], e[6]), 362, -362), 8), t13);
        vx16 t0 = vx_add(t10, t13), t3 = vx_sub(t10, t13), t1 = vx_add(t11, t12), t2 = vx_sub(t11, t12);
        vxp p17 = vx_pair(e[1], e[7]), p53 = vx_pair(e[5], e[3]);
        vx16 z13 = vx_add(e[5], e[3]), z11 = vx_add(e[1], e[7]);
        vx16 t7 = vx_add(z11, z13);
        // p8(z11 - z13, 362), p8(z10 + z12, 473), p8(z10, -669), p8(z12, 277)
        vx16 u11 = vxw_shrn(vxw_add(vxp_dot(p17, 362, 362), vxp_dot(p53, -362, -362)), 8);
        vx16 z5 = vxw_shrn(vxw_add(vxp_dot(p53, 473, -473), vxp_dot(p17, 473, -473)), 8);
        vx16 m = vxw_shrn(vxp_dot(p53, -669, 669), 8);
        vx16 n = vxw_shrn(vxp_dot(p17, 277, -277), 8);
        vx16 t6 = vx_add(vx_sub(z5, t7), m), t5 = vx_sub(u11, t6), s4 = vx_sub(z5, vx_add(t5, n));
        p[0] = vx_add(t0, t7); p[1] = vx_add(t1, t6); p[2] = vx_add(t2, t5); p[3] = vx_add(t3, s4);
        p[4] = vx_sub(t3, s4); p[5] = vx_sub(t2, t5); p[6] = vx_sub(t1, t6); p[7] = vx_sub(t0, t7);
    } else if (flags & MCU_FLAGS_COLS_2_3) {
        vx_load_cols<4>(blk, e);
        vx16 e0 = vx_add(e[0], k4096), e1 = e[1], e2 = e[2], e3 = e[3];
        vx16 t12 = vx_mulq15(e2, 106 * 128);
        vx16 t0 = vx_add(e0, e2), t3 = vx_sub(e0, e2), t1 = vx_add(e0, t12), t2 = vx_sub(e0, t12);
        vx16 t7 = vx_add(e1, e3);
        vxp p13 = vx_pair(e1, e3);
        vx16 u11 = vxw_shrn(vxp_dot(p13, 362, -362), 8), z5 = vxw_shrn(vxp_dot(p13, 473, -473), 8);
        // p8(e3, 669) = 3 e3 + p8(e3, -99); p8(e1, 277) = e1 + p8(e1, 21)
        vx16 m = vx_add(vx_add(vx_add(e3, e3), e3), vx_mulq15(e3, -99 * 128));
        vx16 n = vx_add(e1, vx_mulq15(e1, 21 * 128));
        vx16 t6 = vx_add(vx_sub(z5, t7), m), t5 = vx_sub(u11, t6), s4 = vx_sub(z5, vx_add(t5, n));
        p[0] = vx_add(t0, t7); p[1] = vx_add(t1, t6); p[2] = vx_add(t2, t5); p[3] = vx_add(t3, s4);
        p[4] = vx_sub(t3, s4); p[5] = vx_sub(t2, t5); p[6] = vx_sub(t1, t6); p[7] = vx_sub(t0, t7);
    } else {
        vx_load_cols<2>(blk, e);
        vx16 e0 = vx_add(e[0], k4096), e1 = e[1];
        // p8(e1, 217) = e1 + p8(e1, -39); p8(e1, 145) = e1 + p8(e1, -111)
        vx16 a = vx_add(e1, vx_mulq15(e1, -39 * 128));
        vx16 b = vx_add(e1, vx_mulq15(e1, -111 * 128));
        vx16 c = vx_mulq15(e1, 51 * 128);
        p[0] = vx_add(e0, e1); p[1] = vx_add(e0, a); p[2] = vx_add(e0, b); p[3] = vx_add(e0, c);
        p[4] = vx_sub(e0, c); p[5] = vx_sub(e0, b); p[6] = vx_sub(e0, a); p[7] = vx_sub(e0, e1);
    }
    // written out: a loop here keeps p[] in memory on some compilers
    p[0] = vx_sra(p[0], 5); p[1] = vx_sra(p[1], 5); p[2] = vx_sra(p[2], 5); p[3] = vx_sra(p[3], 5);
    p[4] = vx_sra(p[4], 5); p[5] = vx_sra(p[5], 5); p[6] = vx_sra(p[6], 5); p[7] = vx_sra(p[7], 5);
    vx_store_rows_u8((uint8_t *)blk, p);
}
#endif

/* The 1/4-scale reconstruction: a 2x2 output from four coefficients; only
 * bits 5..14 of the sums matter. The sums are in 1/32 of a level and the
 * shift rounds them down, so the DC term brings round: QUARTER_ROUND, the
 * half level that makes a 1/4 output round to nearest (the group means
 * otherwise come out half a level dark on average), or QUARTER_NONE, which
 * changes no bit that matters, at 1/8 (the DC fill as before, which
 * JPEG_OPT_SMOOTH's 1/8 output sits beside). */
#define QUARTER_ROUND 16u
#define QUARTER_NONE 32768u
static SIZE_INLINE void idct2x2(int16_t *blk, const int16_t *q, uint32_t round) {
    uint32_t a = (uint32_t)(blk[0] * (uint16_t)q[0]) + round, b = (uint32_t)(blk[8] * (uint16_t)q[8]);
    uint32_t d = (uint32_t)(blk[1] * (uint16_t)q[1]), e = (uint32_t)(blk[9] * (uint16_t)q[9]);
    uint32_t S = a + b, T = d + e, U = a - b, V = d - e;
    uint8_t *out = (uint8_t *)blk;
    out[0] = rangeByte((S + T) >> 5);
    out[1] = rangeByte((S - T) >> 5);
    out[2] = rangeByte((U + V) >> 5);
    out[3] = rangeByte((U - V) >> 5);
}

#if VELDRIX_WITH_SMOOTH
/* JPEG_OPT_SMOOTH's blocks at 1/4 and 1/8: the means of groups of the
 * full-size block from every coefficient, quads of samples along an axis
 * that the output covers with two (a mean over four samples), pairs along
 * one it covers with four (chroma subsampled on that axis: pixel k is the
 * mean of samples 2k and 2k + 1). The weight of coefficient u in group k
 * is c(u) / 2 times the mean of cos((2x + 1) u pi / 16) over the group,
 * c(0) = 1 / sqrt 2, 1 otherwise; for a pair that is
 * c(u) / 2 cos(u pi / 16) cos((2k + 1) u pi / 8), and coefficient 4 has
 * none, in a quad neither do 2, 4 and 6. Both passes weigh in 1/8192:
 * rows first (sums within 2^27 for coefficients of a real picture, kept in
 * 1/32), then columns, whose sums only bits 18..27 matter of (the level,
 * rounded, modulo 2^32 for any input). q holds the quantisers themselves
 * (the DC's times four), flags the block decoder's summary (u16MCUFlags). Out:
 * nv rows of nu samples, row by row. */
template <int N>
static inline void smoothAxis(const uint32_t *d, uint32_t *o) {
    if (N == 4) {  // pairs: weights (2896, 3711, 2676, 1303, 0, -871, -1108, -738) for pixel 0, ...
        const uint32_t e = 2896 * d[0], f = 2676 * d[2] - 1108 * d[6];
        const uint32_t o0 = 3711 * d[1] + 1303 * d[3] - 871 * d[5] - 738 * d[7];
        const uint32_t o1 = 1537 * d[1] - 3146 * d[3] + 2102 * d[5] - 306 * d[7];
        o[0] = e + f + o0;
        o[1] = e - f + o1;
        o[2] = e - f - o1;
        o[3] = e + f - o0;
    } else {  // quads: (2896, 2624, 0, -922, 0, 616, 0, -522) and the odd ones negated
        const uint32_t e = 2896 * d[0], od = 2624 * d[1] - 922 * d[3] + 616 * d[5] - 522 * d[7];
        o[0] = e + od;
        o[1] = e - od;
    }
}
/* Row v of smoothMeans' first pass into rows[.][v] (nothing for a row of
 * weight 0 along the columns). */
template <int NV, int NU>
static HOT_INLINE void smoothMeansRow(const int16_t *blk, const int16_t *q, int v, int nRows, uint32_t (*rows)[8]) {
    if (NV == 2 ? (v == 2 || v == 4 || v == 6) : v == 4) return;
    const int16_t *c = blk + 8 * v, *qr = q + 8 * v;  // (read before the output, which may overlap it, is written)
    uint32_t o[NU];
    for (int l = 0; l < NU; l++) o[l] = 0;
    if (v < nRows && (c[0] | c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7])) {
        uint32_t d[8];
        d[0] = (uint32_t)c[0] * (v ? (uint32_t)(uint16_t)qr[0] : (uint32_t)((uint16_t)q[0] >> 2));
        d[1] = (uint32_t)c[1] * (uint16_t)qr[1];
        d[3] = (uint32_t)c[3] * (uint16_t)qr[3];
        d[5] = (uint32_t)c[5] * (uint16_t)qr[5];
        d[7] = (uint32_t)c[7] * (uint16_t)qr[7];
        d[2] = NU == 4 ? (uint32_t)c[2] * (uint16_t)qr[2] : 0;
        d[6] = NU == 4 ? (uint32_t)c[6] * (uint16_t)qr[6] : 0;
        d[4] = 0;
        smoothAxis<NU>(d, o);
    }
    for (int l = 0; l < NU; l++) rows[l][v] = (uint32_t)((int32_t)o[l] >> 8);
}
template <int NV, int NU>
static void smoothMeans(const int16_t *blk, const int16_t *q, uint8_t *out, unsigned flags) {
    const int n = NV * NU;
    if (!(flags & (MCU_FLAGS_COLS_1_7 | MCU_FLAGS_ROWS_1_7))) {  // the DC alone: one value, as below
        const uint32_t r = (uint32_t)((int32_t)(2896 * ((uint32_t)blk[0] * ((uint16_t)q[0] >> 2))) >> 8);
        const uint8_t v = (uint8_t)rangeByte((int)((2896 * r + (1u << 17)) >> 18));
        for (int i = 0; i < n; i++) out[i] = v;
        return;
    }
    // rows past the last non-zero one (at most the OR of the rows, in flags)
    // add nothing, nor do coefficients whose weight is 0 along an axis (2, 4
    // and 6 in quads, 4 in pairs), which are not read; the rows written out
    // (smoothMeansRow's v a constant), so that d stays in registers
    const int nRows = (int)((flags & MCU_FLAGS_ROWS_1_7) >> 11) + 1;
    uint32_t rows[NU][8];  // by output column, then coefficient row
#if defined(__OPTIMIZE_SIZE__)  // size builds: one copy of the row (each written-out copy costs ~100 bytes)
    for (int v = 0; v < 8; v++) smoothMeansRow<NV, NU>(blk, q, v, nRows, rows);
#else
    smoothMeansRow<NV, NU>(blk, q, 0, nRows, rows);
    smoothMeansRow<NV, NU>(blk, q, 1, nRows, rows);
    smoothMeansRow<NV, NU>(blk, q, 2, nRows, rows);
    smoothMeansRow<NV, NU>(blk, q, 3, nRows, rows);
    smoothMeansRow<NV, NU>(blk, q, 4, nRows, rows);
    smoothMeansRow<NV, NU>(blk, q, 5, nRows, rows);
    smoothMeansRow<NV, NU>(blk, q, 6, nRows, rows);
    smoothMeansRow<NV, NU>(blk, q, 7, nRows, rows);
#endif
    uint8_t res[n];
    for (int l = 0; l < NU; l++) {
        uint32_t o[NV];
        smoothAxis<NV>(rows[l], o);
        for (int k = 0; k < NV; k++) res[k * NU + l] = (uint8_t)rangeByte((int)((o[k] + (1u << 17)) >> 18));
    }
    for (int i = 0; i < n; i++) out[i] = res[i];
}
/* One block of a JPEG_OPT_SMOOTH decode at 1/4 or 1/8 (slot offset o):
 * chroma of subsampled layouts in pairs along the subsampled axes. */
__attribute__((noinline)) static void smoothBlock(JPEGIMAGE *pJPEG, int o, const int16_t *q) {
    const int HF = pJPEG->ucSubSample >> 4, VF = pJPEG->ucSubSample & 15;
    int nv = 2, nu = 2;
    uint8_t *out = (uint8_t *)(pJPEG->sMCUs + o);
    if (scaleShift(pJPEG->iOptions) == 3) {  // 1/8: in bytes 4..7 (the caller's fill takes 0..3)
        out += 4;
        if (o < 64 * HF * VF || HF * VF == 1) {  // luma, and 4:4:4's chroma: the DC, rounded
            out[0] = out[1] = out[2] = out[3] =
                (uint8_t)rangeByte((int)(((uint32_t)pJPEG->sMCUs[o] * (uint16_t)q[0] + 16) >> 5));
            return;
        }
    } else if (o >= 64 * HF * VF && smoothConversion(pJPEG)) {
        nv = 2 * VF;
        nu = 2 * HF;
    }
    const unsigned flags = pJPEG->u16MCUFlags;
    if (nv == 2 && nu == 2) smoothMeans<2, 2>(pJPEG->sMCUs + o, q, out, flags);
    else if (nv == 4 && nu == 4) smoothMeans<4, 4>(pJPEG->sMCUs + o, q, out, flags);
    else if (nv == 2) smoothMeans<2, 4>(pJPEG->sMCUs + o, q, out, flags);
    else smoothMeans<4, 2>(pJPEG->sMCUs + o, q, out, flags);
}
#endif

/* The first pass (idctColumnsScalarT's arithmetic, dequantised input) on
 * two neighbouring columns per word of lanes. A lane whose column is empty
 * or flat comes out as the scalar pass leaves it, so pairs need no split. */
template <bool bFull>
SCALAR_REFERENCE static inline void idctColumnsDSP(int16_t *blk, unsigned flags) {
    const unsigned cols = flags | 1;  // column 0 holds the DC
    for (int j = 0; j < 8; j += 2) {
        if (!((cols >> j) & 3)) continue;
        // written out: loops here keep the lanes in memory
        int16_t *c = blk + j;
        const vx2 R[8] = {coefWord(c), coefWord(c + 8), coefWord(c + 16), coefWord(c + 24),
                          bFull ? coefWord(c + 32) : 0, bFull ? coefWord(c + 40) : 0,
                          bFull ? coefWord(c + 48) : 0, bFull ? coefWord(c + 56) : 0};
        if (!(R[1] | R[2] | R[3] | R[4] | R[5] | R[6] | R[7])) {
            putCoefWord(c + 8, R[0]); putCoefWord(c + 16, R[0]); putCoefWord(c + 24, R[0]); putCoefWord(c + 32, R[0]);
            putCoefWord(c + 40, R[0]); putCoefWord(c + 48, R[0]); putCoefWord(c + 56, R[0]);
            continue;
        }
        vx2 t0, t1, t2, t3, t4, t5, t6, t7;
        if (bFull) {
            const vx2 t10 = vx2_add(R[0], R[4]), t11 = vx2_sub(R[0], R[4]), t13 = vx2_add(R[2], R[6]);
            const vx2 t12 = vx2_sub(vx2_mulq15x4(vx2_sub(R[2], R[6]), 11586), t13);
            t0 = vx2_add(t10, t13); t3 = vx2_sub(t10, t13); t1 = vx2_add(t11, t12); t2 = vx2_sub(t11, t12);
            const vx2 z13 = vx2_add(R[5], R[3]), z10 = vx2_sub(R[5], R[3]), z11 = vx2_add(R[1], R[7]), z12 = vx2_sub(R[1], R[7]);
            t7 = vx2_add(z11, z13);
            const vx2 u11 = vx2_mulq15x4(vx2_sub(z11, z13), 11586), z5 = vx2_mulq15x4(vx2_add(z10, z12), 15136);
            const vx2 m = vx2_mulq15x4(z10, -10703);
            t6 = vx2_add(vx2_sub(z5, t7), vx2_add(m, m));
            t5 = vx2_sub(u11, t6);
            t4 = vx2_add(vx2_sub(vx2_mulq15x4(z12, 8866), z5), t5);
        } else {
            const vx2 t12 = vx2_mulq15x4(R[2], 3394);
            t0 = vx2_add(R[0], R[2]); t3 = vx2_sub(R[0], R[2]); t1 = vx2_add(R[0], t12); t2 = vx2_sub(R[0], t12);
            t7 = vx2_add(R[1], R[3]);
            const vx2 d = vx2_sub(R[1], R[3]);
            const vx2 u11 = vx2_mulq15x4(d, 11586), z5 = vx2_mulq15x4(d, 15136);
            const vx2 m = vx2_mulq15x4(R[3], 10703);
            t6 = vx2_add(vx2_sub(z5, t7), vx2_add(m, m));
            t5 = vx2_sub(u11, t6);
            t4 = vx2_add(vx2_sub(vx2_mulq15x4(R[1], 8866), z5), t5);
        }
        putCoefWord(c, vx2_add(t0, t7)); putCoefWord(c + 8, vx2_add(t1, t6));
        putCoefWord(c + 16, vx2_add(t2, t5)); putCoefWord(c + 24, vx2_sub(t3, t4));
        putCoefWord(c + 32, vx2_add(t3, t4)); putCoefWord(c + 40, vx2_sub(t2, t5));
        putCoefWord(c + 48, vx2_sub(t1, t6)); putCoefWord(c + 56, vx2_sub(t0, t7));
    }
}

/* The second pass where there are no vector passes. */
SCALAR_REFERENCE static inline void idctRowsNoVector(int16_t *blk, unsigned flags) {
#if VX_DSP
    idctRowsDSP(blk, flags);
#else
    idctRowsScalar(blk, flags);
#endif
}

#if VX_DEQUANT_IN_DECODER
#if VX_FIRST_ROW_IDCT
/* A block whose coefficients are all in row 0: the first pass would leave
 * each column flat, so all eight rows of samples are the first row's. Out
 * of line: in the callers' registers it costs the other paths more. */
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static void idctFirstRowOnly(int16_t *blk, unsigned flags) {
    idctRowsScalarF<1, ROWS_ANY_FORM>(blk, flags);
    uint32_t w[2];
    memcpy(w, blk, 8);
    uint32_t *o = (uint32_t *)(void *)blk;
    o[2] = o[4] = o[6] = o[8] = o[10] = o[12] = o[14] = w[0];
    o[3] = o[5] = o[7] = o[9] = o[11] = o[13] = o[15] = w[1];
}
#endif
/* Both passes on a block the block decoder stored dequantised. */
static void idctDequantised(int16_t *blk, unsigned flags) {
#if VX_FIRST_ROW_IDCT
    if (!(flags & MCU_FLAGS_ROWS_1_7)) return idctFirstRowOnly(blk, flags);
#endif
#if VX_DSP_CORE  // the lane pass is the smaller one too: builds without the DSP kernels keep it
    // (and only its whole form, which gives the same for empty rows 4 to 7)
    if (!VX_DSP || (flags & MCU_FLAGS_ROWS_4_7)) idctColumnsDSP<true>(blk, flags);
    else idctColumnsDSP<false>(blk, flags);
#else
    if (flags & MCU_FLAGS_ROWS_4_7) idctColumnsScalarT<true, false>(blk, 0, flags);
    else idctColumnsScalarT<false, false>(blk, 0, flags);
#endif
    idctRowsNoVector(blk, flags);
}
#else
static inline void idctDequantised(int16_t *, unsigned) {}  // never called
#endif

static void JPEGIDCT(JPEGIMAGE *pJPEG, int iBlockOffset, int iQTable) {
    int16_t *blk = pJPEG->sMCUs + iBlockOffset;
    const int16_t *q = pJPEG->sQuantTable + 64 * (iQTable & 3);
    if (scaleShift(pJPEG->iOptions) == 2) {
#if VELDRIX_WITH_SMOOTH
        if (pJPEG->iOptions & JPEG_OPT_SMOOTH) return;  // unpackSmooth reconstructed it
#endif
        idct2x2(blk, q, QUARTER_ROUND);
        return;
    }
    const unsigned flags = pJPEG->u16MCUFlags;
#if VX_SIMD
    idctColumnsSIMD(blk, q, flags & MCU_FLAGS_ROWS_4_7);
    idctRowsSIMD(blk, flags);
#elif VX_LEAN && VX_DEQUANT_IN_DECODER
    // the block dequantised in place as the column pass would read it (its
    // products kept modulo 2^16), then the passes of the dequantised blocks:
    // no scalar column pass of its own in these builds
    for (int k = 0; k < 64; k++) blk[k] = w16(blk[k] * (uint16_t)q[k]);
    idctDequantised(blk, flags);
#else
    idctColumnsScalar(blk, q, flags);
    idctRowsNoVector(blk, flags);
#endif
}

/* ---------------------------------------------------------------------- */
/* Colour kernels: one MCU's samples (sMCUs) into the strip at usPixels,  */
/* at column x of rows pitch pixels wide, at the scale in iOptions.       */
/* Colour types 0..2 by subsampling layout, grey types 3..6 as a byte     */
/* plane. Every converter stops at the row's end (pitch), so a caller's   */
/* framebuffer whose width is not a multiple of the MCU width is never    */
/* written past. Reads sMCUs, writes through usPixels; owns no field.     */
/* ---------------------------------------------------------------------- */

/* What every part of the decoder knows of a pixel type: bits and bytes per
 * delivered pixel, its kind, and the type the converters write for it (the
 * output stage turns RGB565 into BGR565 and RGB32 into RGB888 afterwards).
 * Indexed by ucPixelType; a type without its row fails to compile. */
enum { PIXEL_COLOUR, PIXEL_GREY, PIXEL_DITHER };
struct PixelTraits {
    uint8_t type, bpp, bytes, kind, convertAs;
};
static constexpr PixelTraits kPixelTraits[] = {
    {JPEG_PIXEL_RGB565_LE, 16, 2, PIXEL_COLOUR, JPEG_PIXEL_RGB565_LE},
    {JPEG_PIXEL_RGB565_BE, 16, 2, PIXEL_COLOUR, VX_BE_SWAPPED ? JPEG_PIXEL_RGB565_LE : JPEG_PIXEL_RGB565_BE},
    {JPEG_PIXEL_RGB32, 32, 4, PIXEL_COLOUR, JPEG_PIXEL_RGB32},
    {JPEG_PIXEL_GRAY8, 8, 1, PIXEL_GREY, JPEG_PIXEL_GRAY8},
    {JPEG_PIXEL_GRAY4_DITHER, 4, 1, PIXEL_DITHER, JPEG_PIXEL_GRAY8},  // bytes: the plane before packing
    {JPEG_PIXEL_GRAY2_DITHER, 2, 1, PIXEL_DITHER, JPEG_PIXEL_GRAY8},
    {JPEG_PIXEL_GRAY1_DITHER, 1, 1, PIXEL_DITHER, JPEG_PIXEL_GRAY8},
    {JPEG_PIXEL_BGR565_LE, 16, 2, PIXEL_COLOUR, JPEG_PIXEL_RGB565_LE},
    {JPEG_PIXEL_BGR565_BE, 16, 2, PIXEL_COLOUR, JPEG_PIXEL_RGB565_LE},
    {JPEG_PIXEL_RGB888, 24, 3, PIXEL_COLOUR, JPEG_PIXEL_RGB32},
};
#define PIXEL_TYPE_COUNT ((int)(sizeof kPixelTraits / sizeof kPixelTraits[0]))
static_assert(PIXEL_TYPE_COUNT == JPEG_PIXEL_TYPE_COUNT, "every pixel type needs its row in kPixelTraits");
/* Rows in enum order, each converted as a type that has converters. */
static constexpr bool traitRowsSound(int i) {
    return i == PIXEL_TYPE_COUNT ||
           (kPixelTraits[i].type == i &&
            (kPixelTraits[i].convertAs <= JPEG_PIXEL_RGB32 || kPixelTraits[i].convertAs == JPEG_PIXEL_GRAY8) &&
            traitRowsSound(i + 1));
}
static_assert(traitRowsSound(0), "kPixelTraits rows out of order or converted as a type without converters");
static inline const PixelTraits &pixelTraits(int pt) { return kPixelTraits[pt]; }
static inline int isColourType(int pt) { return kPixelTraits[pt].kind == PIXEL_COLOUR; }
static inline int isDitherType(int pt) { return VELDRIX_WITH_DITHER && kPixelTraits[pt].kind == PIXEL_DITHER; }
/* The panel types, which the output stage finishes from what the converters write. */
static inline int isPanelType(int pt) {
    return pt == JPEG_PIXEL_BGR565_LE || pt == JPEG_PIXEL_BGR565_BE || pt == JPEG_PIXEL_RGB888;
}
/* Bytes per pixel as the converters write it. */
static inline int convertedBytes(int pt) { return kPixelTraits[kPixelTraits[pt].convertAs].bytes; }

/* sMCUs holds one slot of 64 coefficients per block, in MCU order: the luma
 * blocks, then Cb, then Cr. Reconstruction leaves a block's samples as bytes
 * at the start of its slot, so samples of block b start at byte b * 128. */
enum { MCU_SLOT_COEFS = 64, MCU_SLOT_BYTES = 2 * MCU_SLOT_COEFS };

static HOT_INLINE int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

static HOT_INLINE int clampTo(int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; }

/* RGB32 pixel c of a row from R, G, B in 0..255: the bytes R, G, B, 0xFF
 * on every host, in one store that asks no alignment of a caller's
 * framebuffer. */
static inline void putRGBA(uint16_t *row, int c, uint32_t R, uint32_t G, uint32_t B) {
    const uint32_t w = VX_BIG_ENDIAN ? (R << 24) | (G << 16) | (B << 8) | 0xFFu : R | (G << 8) | (B << 16) | 0xFF000000u;
    memcpy((uint8_t *)row + 4 * c, &w, 4);
}
/* A colour value of the conversions (within -384..639) clamped to 0..255 by
 * the sample range table, which holds clamp(i + 128) at i & 0x3FF. */
static inline uint32_t clampByte(int v) { return rangeByte(v - 128); }
/* The same for 16 times the value, v >> 4 (the full-size 4:2:0 arithmetic). */
static HOT_INLINE uint32_t clampByte16(int v) { return rangeByte((int)((unsigned)(v - 2048) >> 4)); }

/* RGB565 of R, G, B clamped to 0..255, in host order. The 565 tables hold
 * the field of clamp(v) at index 256 + v for v in -256..511: every value the
 * conversions form from 8-bit samples lies in -227..482. */
static HOT_INLINE uint32_t rgb565(int R, int G, int B) {
#if VX_TABLE_CLAMP
    return (uint32_t)(usRangeTableR[256 + R] | usRangeTableG[256 + G] | usRangeTableB[256 + B]);
#else
    // clamp(v) >> 3 is clamp(v >> 3) to 0..31: one saturation of a shifted operand a field
    return ((uint32_t)clampTo(R >> 3, 31) << 11) | ((uint32_t)clampTo(G >> 2, 63) << 5) | (uint32_t)clampTo(B >> 3, 31);
#endif
}

/* Pixel c of a row, from the general formula's unclamped R, G, B. */
template <int PT>
static inline void putRGB(uint16_t *row, int c, int R, int G, int B) {
    if (PT == JPEG_PIXEL_RGB32) {
        putRGBA(row, c, clampByte(R), clampByte(G), clampByte(B));
    } else {
        uint16_t p = (uint16_t)(VX_565_TABLES ? usRangeTableR[256 + R] | usRangeTableG[256 + G] | usRangeTableB[256 + B]
                                              : rgb565(R, G, B));
        row[c] = PT == JPEG_PIXEL_RGB565_LE ? toLE16(p) : toBE16(p);
    }
}
template <int PT>
static inline void putGray(uint16_t *row, int c, int g) {
    if (PT == JPEG_PIXEL_RGB32) {
        putRGBA(row, c, (uint32_t)g, (uint32_t)g, (uint32_t)g);
    } else {
        const uint16_t p = VX_565_TABLES ? usGrayTo565[g] : (uint16_t)(((g & 0xF8) << 8) | ((g & 0xFC) << 3) | (g >> 3));
        row[c] = PT == JPEG_PIXEL_RGB565_LE ? toLE16(p) : toBE16(p);
    }
}
/* The same in pixel type PT, or with PT -1 in pixel type pt (RGB32 or
 * RGB565 little-endian). */
template <int PT>
static HOT_INLINE void putGrayAs(int pt, uint16_t *row, int c, int g) {
    if (PT >= 0) putGray<PT < 0 ? 0 : PT>(row, c, g);
    else if (pt == JPEG_PIXEL_RGB32) putGray<JPEG_PIXEL_RGB32>(row, c, g);
    else putGray<JPEG_PIXEL_RGB565_LE>(row, c, g);
}
/* Two neighbouring RGB565 pixels (host order) in the pixel type's byte
 * order: one 32-bit store where the core allows unaligned words. */
template <int PT>
static HOT_INLINE void store565x2(uint16_t *dst, uint32_t p0, uint32_t p1) {
    const uint16_t a = PT == JPEG_PIXEL_RGB565_LE ? toLE16((uint16_t)p0) : toBE16((uint16_t)p0);
    const uint16_t b = PT == JPEG_PIXEL_RGB565_LE ? toLE16((uint16_t)p1) : toBE16((uint16_t)p1);
#if VX_UNALIGNED_STORES
    const uint32_t w = VX_BIG_ENDIAN ? ((uint32_t)a << 16) | b : a | ((uint32_t)b << 16);
    memcpy(dst, &w, 4);
#else
    dst[0] = a;
    dst[1] = b;
#endif
}

/* The four samples under a half-size pixel, at p in rows of 8: their sum,
 * and their rounded average. */
static HOT_INLINE int sum2x2(const uint8_t *p) { return p[0] + p[1] + p[8] + p[9]; }
static HOT_INLINE int avg2x2(const uint8_t *p) { return (sum2x2(p) + 2) >> 2; }

/* Chroma contributions of the general formula, in units of 1/4096. */
struct Chroma {
    int r, g, b;
    Chroma() {}
    Chroma(int cb, int cr) { set(cb, cr); }
    // inlined where a kernel takes it per sample (a size build would call it)
    HOT_INLINE void set(int cb, int cr) {
        cb -= 128;
        cr -= 128;
        r = 5742 * cr;
        g = -1409 * cb - 2925 * cr;
        b = 7258 * cb;
    }
};
template <int PT>
static inline void putYCC(uint16_t *row, int c, int y12, const Chroma &k) {
    if (PT == JPEG_PIXEL_RGB32) {  // clampByte's offset of 128 taken once for all three
        const int y = y12 - (128 << 12);
        putRGBA(row, c, rangeByte((y + k.r) >> 12), rangeByte((y + k.g) >> 12), rangeByte((y + k.b) >> 12));
    } else if (VX_565_TABLES) {  // the 565 tables' offset of 256 taken once for all three
        const int y = y12 + (256 << 12);
        const uint16_t p = (uint16_t)(usRangeTableR[((y + k.r) >> 12) & 0x3FF] | usRangeTableG[((y + k.g) >> 12) & 0x3FF] |
                                      usRangeTableB[((y + k.b) >> 12) & 0x3FF]);
        row[c] = PT == JPEG_PIXEL_RGB565_LE ? toLE16(p) : toBE16(p);
    } else {
        putRGB<PT>(row, c, (y12 + k.r) >> 12, (y12 + k.g) >> 12, (y12 + k.b) >> 12);
    }
}

/* Pixels c and c + 1 of a row: RGB565 types pack both into one store. */
template <int PT>
static HOT_INLINE void putYCCPair(uint16_t *row, int c, int y0, const Chroma &k0, int y1, const Chroma &k1) {
    if (PT == JPEG_PIXEL_RGB32) {
        putYCC<PT>(row, c, y0, k0);
        putYCC<PT>(row, c + 1, y1, k1);
    } else {
        store565x2<PT>(row + c, rgb565((y0 + k0.r) >> 12, (y0 + k0.g) >> 12, (y0 + k0.b) >> 12),
                       rgb565((y1 + k1.r) >> 12, (y1 + k1.g) >> 12, (y1 + k1.b) >> 12));
    }
}

/* 4:2:0 at 1/4: chroma sample b covers the four pixels of luma block b. */
template <int PT>
SCALAR_REFERENCE static void convert420Quarter(const uint8_t *L, uint16_t *out, int pitch) {
    const uint8_t *Cb = L + 4 * MCU_SLOT_BYTES, *Cr = Cb + MCU_SLOT_BYTES;
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    for (int b = 0; b < 4; b++) {
        Chroma k(Cb[b], Cr[b]);
        const uint8_t *l = L + MCU_SLOT_BYTES * b;
        uint16_t *row = out + (2 * (b >> 1) * pitch + 2 * (b & 1)) * px;
        putYCC<PT>(row, 0, l[0] << 12, k);
        putYCC<PT>(row, 1, l[1] << 12, k);
        putYCC<PT>(row + pitch * px, 0, l[2] << 12, k);
        putYCC<PT>(row + pitch * px, 1, l[3] << 12, k);
    }
}

/* 4:2:0 at half size: 8x8 pixels, luma summed over 2x2, chroma one to one;
 * the general formula, two pixels a step (the scalar twin of the vector one). */
template <int PT>
SCALAR_REFERENCE static void convert420HalfScalar(const uint8_t *samples, uint16_t *out, int pitch) {
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    for (int r = 0; r < 8; r++) {
        const uint8_t *Cb = samples + 4 * MCU_SLOT_BYTES + 8 * r, *Cr = Cb + MCU_SLOT_BYTES;
        const uint8_t *lrow = samples + 2 * MCU_SLOT_BYTES * (r >> 2) + 16 * (r & 3);
        uint16_t *row = out + r * pitch * px;
        for (int c = 0; c < 8; c += 2) {
            const uint8_t *l = lrow + MCU_SLOT_BYTES * (c >> 2) + 2 * (c & 3);
            const int y0 = sum2x2(l) << 10, y1 = sum2x2(l + 2) << 10;
            const Chroma k0(Cb[c], Cr[c]), k1(Cb[c + 1], Cr[c + 1]);
            putYCCPair<PT>(row, c, y0, k0, y1, k1);
        }
    }
}

/* 4:4:4 at full size: 8x8 pixels from one luma block, then Cb and Cr; the
 * general formula, two pixels a step (the scalar twin of the lane kernels). */
template <int PT>
SCALAR_REFERENCE static void convert444FullScalar(const uint8_t *samples, uint16_t *out, int pitch) {
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    if (PT != JPEG_PIXEL_RGB32 && VX_TABLE_CLAMP) {
        // (4096 Y + k) >> 12 is Y + (k >> 12): each pixel's chroma gives three
        // offsets into the 565 tables, with the multiplies as multiplies
        const int kR = inRegister(5742), kGb = inRegister(-1409), kGr = inRegister(-2925), kB = inRegister(7258);
        const uint8_t *Y = samples;
        for (int r = 0; r < 8; r++, out += pitch) {
            for (int c = 0; c < 8; c += 2, Y += 2) {
                const int cb0 = Y[MCU_SLOT_BYTES] - 128, cr0 = Y[2 * MCU_SLOT_BYTES] - 128, y0 = 256 + Y[0];
                const int cb1 = Y[MCU_SLOT_BYTES + 1] - 128, cr1 = Y[2 * MCU_SLOT_BYTES + 1] - 128, y1 = 256 + Y[1];
                const uint32_t p0 = usRangeTableR[y0 + ((kR * cr0) >> 12)] |
                                    usRangeTableG[y0 + ((kGb * cb0 + kGr * cr0) >> 12)] |
                                    usRangeTableB[y0 + ((kB * cb0) >> 12)];
                const uint32_t p1 = usRangeTableR[y1 + ((kR * cr1) >> 12)] |
                                    usRangeTableG[y1 + ((kGb * cb1 + kGr * cr1) >> 12)] |
                                    usRangeTableB[y1 + ((kB * cb1) >> 12)];
                store565x2<PT>(out + c, p0, p1);
            }
        }
        return;
    }
    for (int i = 0; i < 64; i += 2) {
        const uint8_t *Y = samples + i, *Cb = Y + MCU_SLOT_BYTES, *Cr = Cb + MCU_SLOT_BYTES;
        uint16_t *row = out + (i >> 3) * pitch * px;
        const int c = i & 7, y0 = Y[0] << 12, y1 = Y[1] << 12;
        const Chroma k0(Cb[0], Cr[0]), k1(Cb[1], Cr[1]);
        putYCCPair<PT>(row, c, y0, k0, y1, k1);
    }
}

/* Chroma tables (VX_CHROMA_TABLES picks their kernels: the cores without
 * lane instructions that clamp through the 565 tables). For each chroma
 * byte c, the row of the red 565 table that c as Cr picks, the row of the
 * blue one that c as Cb picks, and the two parts of the green offset, whose
 * sum shifted picks the green row: a few loads in place of the multiplies,
 * shifts and biases of a chroma sample. The offsets are those of the
 * full-size arithmetic of each layout (4:2:0's 16-bit one, 4:4:4's general
 * one), so the bytes are the same. One entry is 16 bytes on 32-bit cores:
 * an index shifted by 4 reaches all four with immediate offsets. */
struct ChromaRows {
    const uint16_t *red;  // usRangeTableR + 256 + the red offset of c as Cr
    int32_t greenCr;      // the Cr part of the green offset
    const uint16_t *blue; // usRangeTableB + 256 + the blue offset of c as Cb
    int32_t greenCb;      // the Cb part
};
static constexpr int chromaRed(int c) { return ((c - 128) * 2871) >> 11; }  // both layouts: (5742 c') >> 12
static constexpr int chromaBlue420(int c) { return ((((c - 128) * 3629) >> 7) + 8) >> 4; }
static constexpr int chromaBlue444(int c) { return ((c - 128) * 7258) >> 12; }
#define CT4(F, i) F(i), F(i + 1), F(i + 2), F(i + 3)
#define CT16(F, i) CT4(F, i), CT4(F, i + 4), CT4(F, i + 8), CT4(F, i + 12)
#define CT64(F, i) CT16(F, i), CT16(F, i + 16), CT16(F, i + 32), CT16(F, i + 48)
#define CT256(F) CT64(F, 0), CT64(F, 64), CT64(F, 128), CT64(F, 192)
// 4:2:0: green row 256 + ((gCr + gCb + 8) >> 4), the 8 and 16 * 256 in the Cr part
#define CT_420(c)                                                                                            \
    {usRangeTableR + 256 + chromaRed(c), (((c - 128) * -1462) >> 7) + 8 + (256 << 4),                         \
     usRangeTableB + 256 + chromaBlue420(c), ((c - 128) * -704) >> 7}
static const ChromaRows kChroma420[256] = {CT256(CT_420)};
/* 4:4:4's rows and, after them, a copy of the green 565 table (entry i the
 * green field of clamp(i - 256)): the green offset's bias counts from the
 * start of the rows, so that the rows' address alone finds the green row
 * (on ARMv6-M that is one register fewer). green row 256 + ((gCr + gCb) >>
 * 12) - kGreenAfterRows, the bias in the Cb part. Speed builds only. */
struct Chroma444Tables {
    ChromaRows rows[256];
    uint16_t green[768];
};
static constexpr int kGreenAfterRows = (int)(256 * sizeof(ChromaRows) / sizeof(uint16_t));
static constexpr uint16_t green565(int i) { return (uint16_t)((i < 256 ? 0 : i > 511 ? 255 : i - 256) >> 2 << 5); }
#define CT_444(c)                                                                                            \
    {usRangeTableR + 256 + chromaRed(c), (c - 128) * -2925, usRangeTableB + 256 + chromaBlue444(c),           \
     (c - 128) * -1409 + ((256 + kGreenAfterRows) << 12)}
#define CT_GREEN(i) green565(i)
static const Chroma444Tables kChroma444 = {{CT256(CT_444)},
                                           {CT64(CT_GREEN, 0), CT64(CT_GREEN, 64), CT64(CT_GREEN, 128),
                                            CT64(CT_GREEN, 192), CT64(CT_GREEN, 256), CT64(CT_GREEN, 320),
                                            CT64(CT_GREEN, 384), CT64(CT_GREEN, 448), CT64(CT_GREEN, 512),
                                            CT64(CT_GREEN, 576), CT64(CT_GREEN, 640), CT64(CT_GREEN, 704)}};
#undef CT_420
#undef CT_444
#undef CT_GREEN

/* One RGB565 pixel from the three rows its chroma picked, indexed by its
 * luma. */
template <int PT>
static HOT_INLINE void put565(uint16_t *dst, const uint16_t *tR, const uint16_t *tG, const uint16_t *tB, unsigned y) {
    const uint32_t p = (uint32_t)(tR[y] | tG[y] | tB[y]);
    *dst = PT == JPEG_PIXEL_RGB565_LE ? toLE16((uint16_t)p) : toBE16((uint16_t)p);
}

#if VX_ARMV6M_ASM
/* The steps chromaRow420 and pairRow444 share. VX_CHROMA_ROWS: a chroma
 * sample's table entries (y for Cb, b for Cr) and its red and blue rows,
 * y left as the sum of the two green parts. VX_PIXEL: pixel L of the luma
 * row through the rows, then VX_BYTES and the store at OUT + O. */
#define VX_CHROMA_ROWS(K)                                                                                 \
    "mov %[a], %[c]\n\t"                                                                                  \
    "ldrb %[y], [%[a], #" #K "]\n\t"                                                                      \
    "movs %[b], #128 + " #K "\n\t"                                                                        \
    "ldrb %[b], [%[a], %[b]]\n\t"                                                                         \
    "mov %[a], %[t]\n\t"                                                                                  \
    "lsls %[y], %[y], #4\n\t"                                                                             \
    "adds %[y], %[y], %[a]\n\t"                                                                           \
    "lsls %[b], %[b], #4\n\t"                                                                             \
    "adds %[b], %[b], %[a]\n\t"                                                                           \
    "ldr %[tR], [%[b], #0]\n\t"                                                                           \
    "ldr %[b], [%[b], #4]\n\t"                                                                            \
    "ldr %[tB], [%[y], #8]\n\t"                                                                           \
    "ldr %[y], [%[y], #12]\n\t"                                                                           \
    "adds %[y], %[y], %[b]\n\t"
#define VX_PIXEL(L, OUT, O)                                                                               \
    "ldrb %[y], [%[l], #" #L "]\n\t"                                                                      \
    "lsls %[y], %[y], #1\n\t"                                                                             \
    "ldrh %[a], [%[tR], %[y]]\n\t"                                                                        \
    "ldrh %[b], [%[tG], %[y]]\n\t"                                                                        \
    "orrs %[a], %[b]\n\t"                                                                                 \
    "ldrh %[b], [%[tB], %[y]]\n\t"                                                                        \
    "orrs %[a], %[b]\n\t"                                                                                 \
    VX_BYTES                                                                                              \
    "mov %[b], %[" #OUT "]\n\t"                                                                           \
    "strh %[a], [%[b], #" #O "]\n\t"
#endif
/* 4:2:0 at full size through the chroma tables (RGB565 types; the bytes of
 * convert420FullScalar): a chroma sample's three rows, which the 2x2 luma
 * samples under it index. A row of eight chroma samples a step: C at
 * its first Cb sample (Cr one slot on), l at the first luma sample of the
 * left block under it, o at its first pixel. On ARMv6-M (whose eight low
 * registers a compiler's allocation of this step overruns) written as
 * instructions, big-endian RGB565 with a rev16 a pixel: the three rows,
 * the luma pointer and three temporaries take seven low registers (the
 * eighth may be the frame pointer), the rest sits in high ones
 * (VX_ARMV6M_ASM: speed builds only; size builds take the C below). */
template <int PT>
static HOT_INLINE void sample420(const uint8_t *C, const uint8_t *l, uint16_t *o0, uint16_t *o1, int k) {
    const ChromaRows &b = kChroma420[C[k]], &q = kChroma420[C[MCU_SLOT_BYTES + k]];
    const uint16_t *tR = q.red, *tB = b.blue, *tG = usRangeTableG + ((q.greenCr + b.greenCb) >> 4);
    l += MCU_SLOT_BYTES * (k >> 2) + 2 * (k & 3);
    put565<PT>(o0 + 2 * k, tR, tG, tB, l[0]);
    put565<PT>(o0 + 2 * k + 1, tR, tG, tB, l[1]);
    put565<PT>(o1 + 2 * k, tR, tG, tB, l[8]);
    put565<PT>(o1 + 2 * k + 1, tR, tG, tB, l[9]);
}
template <int PT>
static HOT_INLINE void chromaRow420(const uint8_t *C, const uint8_t *l, uint16_t *o, int pitch) {
#if VX_ARMV6M_ASM
    if (PT == JPEG_PIXEL_RGB565_LE || PT == JPEG_PIXEL_RGB565_BE) {
        const ChromaRows *T = kChroma420;
        const uint16_t *G = usRangeTableG;
        uint32_t y, a, b;
        const uint16_t *tR, *tG, *tB;
// sample K: rows from kChroma420[Cb] and kChroma420[Cr] (y, b: entry addresses), then its 2x2 pixels
#define VX_CHROMA(K)                                                                                      \
    VX_CHROMA_ROWS(K)                                                                                     \
    "asrs %[y], %[y], #4\n\t"                                                                             \
    "lsls %[y], %[y], #1\n\t"                                                                             \
    "mov %[a], %[g]\n\t"                                                                                  \
    "adds %[tG], %[y], %[a]\n\t"
#define VX_SAMPLE(K, L0, L1, L8, L9, O0, O1)                                                              \
    VX_CHROMA(K) VX_PIXEL(L0, o0, O0) VX_PIXEL(L1, o0, O1) VX_PIXEL(L8, o1, O0) VX_PIXEL(L9, o1, O1)
        // the row's eight samples: four over the left luma block, four (l moved on) over the right one
#define VX_ROW __asm__ volatile(VX_ASM_UNIFIED VX_SAMPLE(0, 0, 1, 8, 9, 0, 2) VX_SAMPLE(1, 2, 3, 10, 11, 4, 6)\
                             VX_SAMPLE(2, 4, 5, 12, 13, 8, 10) VX_SAMPLE(3, 6, 7, 14, 15, 12, 14)         \
                                 "adds %[l], #128\n\t" VX_SAMPLE(4, 0, 1, 8, 9, 16, 18)                   \
                                     VX_SAMPLE(5, 2, 3, 10, 11, 20, 22) VX_SAMPLE(6, 4, 5, 12, 13, 24, 26)\
                                         VX_SAMPLE(7, 6, 7, 14, 15, 28, 30) VX_ASM_DIVIDED                \
                         : [l] "+l"(l), [y] "=&l"(y), [a] "=&l"(a), [b] "=&l"(b), [tR] "=&l"(tR), [tG] "=&l"(tG),\
                           [tB] "=&l"(tB)                                                                 \
                         : [c] "h"(C), [t] "h"(T), [g] "h"(G), [o0] "h"(o), [o1] "h"(o + pitch)           \
                         : "cc", "memory")
#define VX_BYTES
        if (PT == JPEG_PIXEL_RGB565_LE) VX_ROW;
#undef VX_BYTES
#define VX_BYTES "rev16 %[a], %[a]\n\t"
        else VX_ROW;
#undef VX_BYTES
#undef VX_ROW
#undef VX_CHROMA
#undef VX_SAMPLE
        return;
    }
#endif
    uint16_t *o1 = o + pitch;
    if (VX_SIZE_KERNELS) {  // size builds: the four samples over each luma block written out
        for (int h = 0; h < 8; h += 4) {
            sample420<PT>(C + h, l, o + 2 * h, o1 + 2 * h, 0);
            sample420<PT>(C + h, l, o + 2 * h, o1 + 2 * h, 1);
            sample420<PT>(C + h, l, o + 2 * h, o1 + 2 * h, 2);
            sample420<PT>(C + h, l, o + 2 * h, o1 + 2 * h, 3);
            l += MCU_SLOT_BYTES;
        }
        return;
    }
    sample420<PT>(C, l, o, o1, 0);  // written out: a loop costs RV32 and Xtensa a tenth more
    sample420<PT>(C, l, o, o1, 1);
    sample420<PT>(C, l, o, o1, 2);
    sample420<PT>(C, l, o, o1, 3);
    sample420<PT>(C, l, o, o1, 4);
    sample420<PT>(C, l, o, o1, 5);
    sample420<PT>(C, l, o, o1, 6);
    sample420<PT>(C, l, o, o1, 7);
}
template <int PT>
SCALAR_REFERENCE __attribute__((noinline)) static void convert420FullTables(const uint8_t *samples, uint16_t *out,
                                                                           int pitch) {
    const uint8_t *C = samples + 4 * MCU_SLOT_BYTES;
    for (const uint8_t *L = samples; L < samples + 4 * MCU_SLOT_BYTES; L += 2 * MCU_SLOT_BYTES)  // upper, lower blocks
        for (const uint8_t *l = L; l < L + 64; l += 16, C += 8, out += 2 * pitch) chromaRow420<PT>(C, l, out, pitch);
}

/* The green row of kChroma444's rows q (Cr) and b (Cb), from the tables'
 * start as the bias counts (bytes within the one object), and a pixel of
 * luma y under them. */
static HOT_INLINE const uint16_t *green444(const ChromaRows &q, const ChromaRows &b) {
    return (const uint16_t *)(const void *)((const char *)&kChroma444 + 2 * ((q.greenCr + b.greenCb) >> 12));
}
template <int PT>
static HOT_INLINE void put444(uint16_t *dst, unsigned y, unsigned cb, unsigned cr) {
    const ChromaRows &b = kChroma444.rows[cb], &q = kChroma444.rows[cr];
    put565<PT>(dst, q.red, green444(q, b), b.blue, y);
}

/* 4:4:4 at full size through the chroma tables (RGB565 types): each pixel
 * three rows picked by its own chroma, which its luma indexes. A row of
 * eight a step, on ARMv6-M as instructions (as chromaRow420). */
template <int PT, int C>
static HOT_INLINE void pixel444(const uint8_t *Y, uint16_t *o) {
    put444<PT>(o + C, Y[C], Y[MCU_SLOT_BYTES + C], Y[2 * MCU_SLOT_BYTES + C]);
}
template <int PT>
static HOT_INLINE void row8x444(const uint8_t *Y, uint16_t *o) {
#if VX_ARMV6M_ASM
    if (PT == JPEG_PIXEL_RGB565_LE || PT == JPEG_PIXEL_RGB565_BE) {
        const ChromaRows *T = kChroma444.rows;
        uint32_t y, x, tR, tG, tB;
// pixel K: kChroma444.rows[Cb] and [Cr] (y, x: entry addresses), its three rows, its pixel
// (gathered in the red row's register, which it no longer needs)
#define VX_PIXEL444(K, O)                                                                                 \
    "movs %[x], #128 + " #K "\n\t"                                                                        \
    "ldrb %[y], [%[l], %[x]]\n\t"                                                                         \
    "adds %[x], #128\n\t"                                                                                 \
    "ldrb %[x], [%[l], %[x]]\n\t"                                                                         \
    "lsls %[y], %[y], #4\n\t"                                                                             \
    "adds %[y], %[y], %[t]\n\t"                                                                           \
    "lsls %[x], %[x], #4\n\t"                                                                             \
    "adds %[x], %[x], %[t]\n\t"                                                                           \
    "ldr %[tR], [%[x], #0]\n\t"                                                                           \
    "ldr %[x], [%[x], #4]\n\t"                                                                            \
    "ldr %[tB], [%[y], #8]\n\t"                                                                           \
    "ldr %[y], [%[y], #12]\n\t"                                                                           \
    "adds %[y], %[y], %[x]\n\t"                                                                           \
    "asrs %[y], %[y], #12\n\t"                                                                            \
    "lsls %[y], %[y], #1\n\t"                                                                             \
    "adds %[tG], %[y], %[t]\n\t"                                                                          \
    "ldrb %[y], [%[l], #" #K "]\n\t"                                                                      \
    "lsls %[y], %[y], #1\n\t"                                                                             \
    "ldrh %[tR], [%[tR], %[y]]\n\t"                                                                       \
    "ldrh %[tG], [%[tG], %[y]]\n\t"                                                                       \
    "orrs %[tR], %[tG]\n\t"                                                                               \
    "ldrh %[tB], [%[tB], %[y]]\n\t"                                                                       \
    "orrs %[tR], %[tB]\n\t"                                                                               \
    VX_BYTES                                                                                              \
    "mov %[x], %[o]\n\t"                                                                                  \
    "strh %[tR], [%[x], #" #O "]\n\t"
#define VX_ROW __asm__ volatile(VX_ASM_UNIFIED VX_PIXEL444(0, 0) VX_PIXEL444(1, 2) VX_PIXEL444(2, 4) VX_PIXEL444(3, 6)\
                             VX_PIXEL444(4, 8) VX_PIXEL444(5, 10) VX_PIXEL444(6, 12) VX_PIXEL444(7, 14) VX_ASM_DIVIDED\
                         : [y] "=&l"(y), [x] "=&l"(x), [tR] "=&l"(tR), [tG] "=&l"(tG), [tB] "=&l"(tB)     \
                         : [l] "l"(Y), [t] "l"(T), [o] "h"(o)                                             \
                         : "cc", "memory")
#define VX_BYTES
        if (PT == JPEG_PIXEL_RGB565_LE) VX_ROW;
#undef VX_BYTES
#define VX_BYTES "rev16 %[tR], %[tR]\n\t"
        else VX_ROW;
#undef VX_BYTES
#undef VX_ROW
#undef VX_PIXEL444
        return;
    }
#endif
    pixel444<PT, 0>(Y, o);  // written out: a loop costs RV32 and Xtensa a tenth more
    pixel444<PT, 1>(Y, o);
    pixel444<PT, 2>(Y, o);
    pixel444<PT, 3>(Y, o);
    pixel444<PT, 4>(Y, o);
    pixel444<PT, 5>(Y, o);
    pixel444<PT, 6>(Y, o);
    pixel444<PT, 7>(Y, o);
}
template <int PT>
SCALAR_REFERENCE static void convert444FullTables(const uint8_t *samples, uint16_t *out,
                                                                           int pitch) {
    for (const uint8_t *Y = samples; Y < samples + 64; Y += 8, out += pitch) row8x444<PT>(Y, out);
}

/* 4:2:2 and 4:4:0 at full size through kChroma444 (their arithmetic is the
 * general formula's, as 4:4:4's; RGB565 types, speed builds): a chroma
 * sample's three rows serve its two pixels, side by side (4:2:2, VERTICAL
 * 0) or one above the other (4:4:0). A row of eight chroma samples a step:
 * C at its Cb samples, l at the luma row under it (4:2:2: in the left
 * block), o0 and o1 at the output rows (4:2:2: o1 unused). On ARMv6-M as
 * instructions (as chromaRow420). */
template <int PT, int K, int VERTICAL>
static HOT_INLINE void pair444(const uint8_t *C, const uint8_t *l, uint16_t *o0, uint16_t *o1) {
    const ChromaRows &b = kChroma444.rows[C[K]], &q = kChroma444.rows[C[MCU_SLOT_BYTES + K]];
    const uint16_t *tR = q.red, *tB = b.blue, *tG = green444(q, b);
    if (VERTICAL) {
        put565<PT>(o0 + K, tR, tG, tB, l[K]);
        put565<PT>(o1 + K, tR, tG, tB, l[K + 8]);
    } else {
        const uint8_t *m = l + MCU_SLOT_BYTES * (K >> 2) + 2 * (K & 3);
        put565<PT>(o0 + 2 * K, tR, tG, tB, m[0]);
        put565<PT>(o0 + 2 * K + 1, tR, tG, tB, m[1]);
    }
}
template <int PT, int VERTICAL>
static HOT_INLINE void pairRow444(const uint8_t *C, const uint8_t *l, uint16_t *o0, uint16_t *o1) {
#if VX_ARMV6M_ASM
    if (PT == JPEG_PIXEL_RGB565_LE || PT == JPEG_PIXEL_RGB565_BE) {
        const ChromaRows *T = kChroma444.rows;
        uint32_t y, a, b, tR, tG, tB;
// sample K: rows from kChroma444.rows[Cb] and [Cr] (y, b: entry addresses; the green row from the
// rows' address in a), then pixel L of the luma row to OUT + O
#define VX_CHROMA(K)                                                                                      \
    VX_CHROMA_ROWS(K)                                                                                     \
    "asrs %[y], %[y], #12\n\t"                                                                            \
    "lsls %[y], %[y], #1\n\t"                                                                             \
    "adds %[tG], %[y], %[a]\n\t"
#define VX_SIDE(K, L, O) VX_CHROMA(K) VX_PIXEL(L, o0, O) VX_PIXEL(L + 1, o0, O + 2)
#define VX_ABOVE(K) VX_CHROMA(K) VX_PIXEL(K, o0, 2 * K) VX_PIXEL(K + 8, o1, 2 * K)
#define VX_ROW_ABOVE __asm__ volatile(VX_ASM_UNIFIED VX_ABOVE(0) VX_ABOVE(1) VX_ABOVE(2) VX_ABOVE(3) VX_ABOVE(4) VX_ABOVE(5)\
                                 VX_ABOVE(6) VX_ABOVE(7) VX_ASM_DIVIDED                                   \
                             : [l] "+l"(l), [y] "=&l"(y), [a] "=&l"(a), [b] "=&l"(b), [tR] "=&l"(tR),     \
                               [tG] "=&l"(tG), [tB] "=&l"(tB)                                             \
                             : [c] "h"(C), [t] "h"(T), [o0] "h"(o0), [o1] "h"(o1)                         \
                             : "cc", "memory")
#define VX_ROW_SIDE __asm__ volatile(VX_ASM_UNIFIED VX_SIDE(0, 0, 0) VX_SIDE(1, 2, 4) VX_SIDE(2, 4, 8) VX_SIDE(3, 6, 12)\
                                 "adds %[l], #128\n\t" VX_SIDE(4, 0, 16) VX_SIDE(5, 2, 20) VX_SIDE(6, 4, 24)\
                                     VX_SIDE(7, 6, 28) VX_ASM_DIVIDED                                     \
                             : [l] "+l"(l), [y] "=&l"(y), [a] "=&l"(a), [b] "=&l"(b), [tR] "=&l"(tR),     \
                               [tG] "=&l"(tG), [tB] "=&l"(tB)                                             \
                             : [c] "h"(C), [t] "h"(T), [o0] "h"(o0), [o1] "h"(o1)                         \
                             : "cc", "memory")
#define VX_BYTES
        if (PT == JPEG_PIXEL_RGB565_LE) {
            if (VERTICAL) VX_ROW_ABOVE;
            else VX_ROW_SIDE;
        }
#undef VX_BYTES
#define VX_BYTES "rev16 %[a], %[a]\n\t"
        else {
            if (VERTICAL) VX_ROW_ABOVE;
            else VX_ROW_SIDE;
        }
#undef VX_BYTES
#undef VX_ROW_ABOVE
#undef VX_ROW_SIDE
#undef VX_CHROMA
#undef VX_PIXEL
#undef VX_SIDE
#undef VX_CHROMA_ROWS
#undef VX_ABOVE
        return;
    }
#endif
    pair444<PT, 0, VERTICAL>(C, l, o0, o1);
    pair444<PT, 1, VERTICAL>(C, l, o0, o1);
    pair444<PT, 2, VERTICAL>(C, l, o0, o1);
    pair444<PT, 3, VERTICAL>(C, l, o0, o1);
    pair444<PT, 4, VERTICAL>(C, l, o0, o1);
    pair444<PT, 5, VERTICAL>(C, l, o0, o1);
    pair444<PT, 6, VERTICAL>(C, l, o0, o1);
    pair444<PT, 7, VERTICAL>(C, l, o0, o1);
}
/* 4:2:2 at full size (convert422FullScalar's bytes): 16x8 pixels. */
template <int PT>
SCALAR_REFERENCE __attribute__((noinline)) static void convert422FullTables(const uint8_t *samples, uint16_t *out,
                                                                           int pitch) {
    const uint8_t *C = samples + 2 * MCU_SLOT_BYTES;
    for (const uint8_t *l = samples; l < samples + 64; l += 8, C += 8, out += pitch)
        pairRow444<PT, 0>(C, l, out, out);
}
/* 4:4:0 at full size (convert440FullScalar's bytes): 8x16 pixels. */
template <int PT>
SCALAR_REFERENCE __attribute__((noinline)) static void convert440FullTables(const uint8_t *samples, uint16_t *out,
                                                                           int pitch) {
    const uint8_t *C = samples + 2 * MCU_SLOT_BYTES;
    for (const uint8_t *L = samples; L < samples + 2 * MCU_SLOT_BYTES; L += MCU_SLOT_BYTES)  // upper, lower blocks
        for (const uint8_t *l = L; l < L + 64; l += 16, C += 8, out += 2 * pitch)
            pairRow444<PT, 1>(C, l, out, out + pitch);
}

/* 4:2:0 at 1/4 (convert420Quarter's bytes, the general formula):
 * kChroma444's rows of chroma sample b serve the 2x2 pixels of luma block
 * b. RGB565 types, speed builds. */
template <int PT>
SCALAR_REFERENCE __attribute__((noinline)) static void convert420QuarterTables(const uint8_t *L, uint16_t *out,
                                                                              int pitch) {
    const uint8_t *Cb = L + 4 * MCU_SLOT_BYTES, *Cr = Cb + MCU_SLOT_BYTES;
    for (int b = 0; b < 4; b++) {
        const ChromaRows &cb = kChroma444.rows[Cb[b]], &cr = kChroma444.rows[Cr[b]];
        const uint16_t *tR = cr.red, *tB = cb.blue, *tG = green444(cr, cb);
        const uint8_t *l = L + MCU_SLOT_BYTES * b;
        uint16_t *o = out + 2 * (b >> 1) * pitch + 2 * (b & 1);
        put565<PT>(o, tR, tG, tB, l[0]);
        put565<PT>(o + 1, tR, tG, tB, l[1]);
        put565<PT>(o + pitch, tR, tG, tB, l[2]);
        put565<PT>(o + pitch + 1, tR, tG, tB, l[3]);
    }
}

/* Half size through chroma terms (RGB565 types, speed builds of the
 * VX_CHROMA_TABLES cores). A half-size pixel has the luma sum S of its 2x2
 * samples and Y12 = 1024 S, and floor((1024 S + k) / 4096) is
 * (S + floor(k / 1024)) >> 2 (as the lane kernels have it): per chroma
 * byte the red and blue terms floor(k / 1024) and the two exact parts of
 * green's k, with the 565 tables' bias of 256 as 1024 in them, so that a
 * channel is one add, one shift and one table load. */
struct HalfTerms {
    int32_t red, greenCr, blue, greenCb;
};
#define CT_HALF(c)                                                                                           \
    {(((c - 128) * 5742) >> 10) + 1024, (c - 128) * -2925, (((c - 128) * 7258) >> 10) + 1024,                 \
     (c - 128) * -1409 + (1024 << 10)}
static const HalfTerms kChromaHalf[256] = {CT256(CT_HALF)};
#undef CT_HALF
#undef CT4
#undef CT16
#undef CT64
#undef CT256
template <int PT>
static HOT_INLINE void putHalf565(uint16_t *dst, int S, const HalfTerms &b, const HalfTerms &q) {
    const uint32_t p = (uint32_t)(usRangeTableR[(S + q.red) >> 2] |
                                  usRangeTableG[(S + ((q.greenCr + b.greenCb) >> 10)) >> 2] |
                                  usRangeTableB[(S + b.blue) >> 2]);
    *dst = PT == JPEG_PIXEL_RGB565_LE ? toLE16((uint16_t)p) : toBE16((uint16_t)p);
}
#if VX_ARMV6M_ASM
/* The steps halfRow420 and halfRow444 share. VX_LUMA_SUM: S, the sum of
 * the four luma samples at l + A, B, C8 and C9. VX_HALF_PIXEL: the pixel
 * from S and e, f (the kChromaHalf entries of its Cb and Cr), its three
 * fields through the 565 tables, then VX_BYTES and the store at o + O. */
#define VX_LUMA_SUM(A, B, C8, C9)                                                                         \
    "ldrb %[S], [%[l], #" #A "]\n\t"                                                                      \
    "ldrb %[x], [%[l], #" #B "]\n\t"                                                                      \
    "adds %[S], %[S], %[x]\n\t"                                                                           \
    "ldrb %[x], [%[l], #" #C8 "]\n\t"                                                                     \
    "adds %[S], %[S], %[x]\n\t"                                                                           \
    "ldrb %[x], [%[l], #" #C9 "]\n\t"                                                                     \
    "adds %[S], %[S], %[x]\n\t"
#define VX_HALF_PIXEL(O)                                                                                  \
    "ldr %[g], [%[f], #4]\n\t"                                                                            \
    "ldr %[x], [%[e], #12]\n\t"                                                                           \
    "adds %[g], %[g], %[x]\n\t"                                                                           \
    "asrs %[g], %[g], #10\n\t"                                                                            \
    "adds %[g], %[g], %[S]\n\t"                                                                           \
    "asrs %[g], %[g], #2\n\t"                                                                             \
    "lsls %[g], %[g], #1\n\t"                                                                             \
    "mov %[x], %[G]\n\t"                                                                                  \
    "ldrh %[g], [%[x], %[g]]\n\t"                                                                         \
    "ldr %[x], [%[f], #0]\n\t"                                                                            \
    "adds %[x], %[x], %[S]\n\t"                                                                           \
    "asrs %[x], %[x], #2\n\t"                                                                             \
    "lsls %[x], %[x], #1\n\t"                                                                             \
    "mov %[f], %[R]\n\t"                                                                                  \
    "ldrh %[x], [%[f], %[x]]\n\t"                                                                         \
    "orrs %[g], %[x]\n\t"                                                                                 \
    "ldr %[x], [%[e], #8]\n\t"                                                                            \
    "adds %[x], %[x], %[S]\n\t"                                                                           \
    "asrs %[x], %[x], #2\n\t"                                                                             \
    "lsls %[x], %[x], #1\n\t"                                                                             \
    "mov %[f], %[B]\n\t"                                                                                  \
    "ldrh %[x], [%[f], %[x]]\n\t"                                                                         \
    "orrs %[g], %[x]\n\t"                                                                                 \
    VX_BYTES                                                                                              \
    "mov %[x], %[o]\n\t"                                                                                  \
    "strh %[g], [%[x], #" #O "]\n\t"
#endif
/* 4:2:0 at half size (convert420HalfScalar's bytes): 8x8 pixels, each its
 * own chroma sample. */
/* A row of eight (C at its chroma samples, l at the luma rows of the left
 * block under it); on ARMv6-M as instructions (as chromaRow420). */
template <int PT>
static HOT_INLINE void halfRow420(const uint8_t *C, const uint8_t *l, uint16_t *o) {
#if VX_ARMV6M_ASM
    if (PT == JPEG_PIXEL_RGB565_LE || PT == JPEG_PIXEL_RGB565_BE) {
        const HalfTerms *T = kChromaHalf;
        uint32_t S, x, e, f, g;
// pixel K: S the sum of the 2x2 luma at l + A; e, f: kChromaHalf[Cb], [Cr]; g the pixel
#define VX_HALF(A, B, C8, C9, K, O)                                                                       \
    VX_LUMA_SUM(A, B, C8, C9)                                                                             \
    "mov %[x], %[c]\n\t"                                                                                  \
    "ldrb %[e], [%[x], #" #K "]\n\t"                                                                      \
    "movs %[f], #128 + " #K "\n\t"                                                                        \
    "ldrb %[f], [%[x], %[f]]\n\t"                                                                         \
    "lsls %[e], %[e], #4\n\t"                                                                             \
    "adds %[e], %[e], %[t]\n\t"                                                                           \
    "lsls %[f], %[f], #4\n\t"                                                                             \
    "adds %[f], %[f], %[t]\n\t"                                                                           \
    VX_HALF_PIXEL(O)
#define VX_ROW __asm__ volatile(VX_ASM_UNIFIED VX_HALF(0, 1, 8, 9, 0, 0) VX_HALF(2, 3, 10, 11, 1, 2)      \
                             VX_HALF(4, 5, 12, 13, 2, 4) VX_HALF(6, 7, 14, 15, 3, 6) "adds %[l], #128\n\t"\
                                 VX_HALF(0, 1, 8, 9, 4, 8) VX_HALF(2, 3, 10, 11, 5, 10)                   \
                                     VX_HALF(4, 5, 12, 13, 6, 12) VX_HALF(6, 7, 14, 15, 7, 14) VX_ASM_DIVIDED\
                         : [l] "+l"(l), [S] "=&l"(S), [x] "=&l"(x), [e] "=&l"(e), [f] "=&l"(f), [g] "=&l"(g)\
                         : [t] "l"(T), [c] "h"(C), [o] "h"(o), [R] "h"(usRangeTableR), [G] "h"(usRangeTableG),\
                           [B] "h"(usRangeTableB)                                                         \
                         : "cc", "memory")
#define VX_BYTES
        if (PT == JPEG_PIXEL_RGB565_LE) VX_ROW;
#undef VX_BYTES
#define VX_BYTES "rev16 %[g], %[g]\n\t"
        else VX_ROW;
#undef VX_BYTES
#undef VX_ROW
#undef VX_HALF
        return;
    }
#endif
    for (int h = 0; h < 2; h++, C += 4, l += MCU_SLOT_BYTES, o += 4) {  // the four pixels over each luma block, written out
        putHalf565<PT>(o, l[0] + l[1] + l[8] + l[9], kChromaHalf[C[0]], kChromaHalf[C[MCU_SLOT_BYTES]]);
        putHalf565<PT>(o + 1, l[2] + l[3] + l[10] + l[11], kChromaHalf[C[1]], kChromaHalf[C[MCU_SLOT_BYTES + 1]]);
        putHalf565<PT>(o + 2, l[4] + l[5] + l[12] + l[13], kChromaHalf[C[2]], kChromaHalf[C[MCU_SLOT_BYTES + 2]]);
        putHalf565<PT>(o + 3, l[6] + l[7] + l[14] + l[15], kChromaHalf[C[3]], kChromaHalf[C[MCU_SLOT_BYTES + 3]]);
    }
}
template <int PT>
SCALAR_REFERENCE __attribute__((noinline)) static void convert420HalfTables(const uint8_t *samples, uint16_t *out,
                                                                           int pitch) {
    const uint8_t *C = samples + 4 * MCU_SLOT_BYTES;
    for (const uint8_t *L = samples; L < samples + 4 * MCU_SLOT_BYTES; L += 2 * MCU_SLOT_BYTES)  // upper, lower blocks
        for (const uint8_t *l = L; l < L + 64; l += 16, C += 8, out += pitch) halfRow420<PT>(C, l, out);
}
/* 4:4:4 at half size (convert444HalfScalar's bytes): 4x4 pixels, luma
 * summed and chroma averaged (rounded) over 2x2. */
/* A row of four (l at the two luma rows under it, Cb and Cr one and two
 * slots on); on ARMv6-M as instructions (as chromaRow420). */
template <int PT>
static HOT_INLINE void halfRow444(const uint8_t *l, uint16_t *o) {
#if VX_ARMV6M_ASM
    if (PT == JPEG_PIXEL_RGB565_LE || PT == JPEG_PIXEL_RGB565_BE) {
        const HalfTerms *T = kChromaHalf;
        uint32_t S, x, e, f, g;
// pixel at luma offset A: S the luma sum; e, f the Cb, Cr sums at l + 128 + A, l + 256 + A (x walks
// the offsets), averaged and made kChromaHalf entry addresses; g the pixel
#define VX_SUM(D, T2, A0)                                                                                 \
    "ldrb %[" #D "], [%[l], %[x]]\n\t"                                                                    \
    "adds %[x], #1\n\t"                                                                                   \
    "ldrb %[" #T2 "], [%[l], %[x]]\n\t"                                                                   \
    "adds %[" #D "], %[" #D "], %[" #T2 "]\n\t"                                                           \
    "adds %[x], #7\n\t"                                                                                   \
    "ldrb %[" #T2 "], [%[l], %[x]]\n\t"                                                                   \
    "adds %[" #D "], %[" #D "], %[" #T2 "]\n\t"                                                           \
    "adds %[x], #1\n\t"                                                                                   \
    "ldrb %[" #T2 "], [%[l], %[x]]\n\t"                                                                   \
    "adds %[" #D "], %[" #D "], %[" #T2 "]\n\t"                                                           \
    "adds %[" #D "], #2\n\t"                                                                              \
    "lsrs %[" #D "], %[" #D "], #2\n\t"                                                                   \
    "lsls %[" #D "], %[" #D "], #4\n\t"                                                                   \
    "adds %[" #D "], %[" #D "], %[t]\n\t"
#define VX_HALF444(A, B, C8, C9, O)                                                                       \
    VX_LUMA_SUM(A, B, C8, C9)                                                                             \
    "movs %[x], #128 + " #A "\n\t"                                                                        \
    VX_SUM(e, f, A)                                                                                       \
    "adds %[x], #119\n\t"                                                                                 \
    VX_SUM(f, g, A)                                                                                       \
    VX_HALF_PIXEL(O)
#define VX_ROW                                                                                            \
    __asm__ volatile(VX_ASM_UNIFIED VX_HALF444(0, 1, 8, 9, 0) VX_HALF444(2, 3, 10, 11, 2)                  \
                         VX_HALF444(4, 5, 12, 13, 4) VX_HALF444(6, 7, 14, 15, 6) VX_ASM_DIVIDED            \
                     : [S] "=&l"(S), [x] "=&l"(x), [e] "=&l"(e), [f] "=&l"(f), [g] "=&l"(g)                \
                     : [l] "l"(l), [t] "l"(T), [o] "h"(o), [R] "h"(usRangeTableR), [G] "h"(usRangeTableG),  \
                       [B] "h"(usRangeTableB)                                                              \
                     : "cc", "memory")
#define VX_BYTES
        if (PT == JPEG_PIXEL_RGB565_LE) VX_ROW;
#undef VX_BYTES
#define VX_BYTES "rev16 %[g], %[g]\n\t"
        else VX_ROW;
#undef VX_BYTES
#undef VX_ROW
#undef VX_HALF444
#undef VX_HALF_PIXEL
#undef VX_LUMA_SUM
#undef VX_SUM
        return;
    }
#endif
    for (int c = 0; c < 4; c++) {
        const uint8_t *m = l + 2 * c, *b = m + MCU_SLOT_BYTES, *q = b + MCU_SLOT_BYTES;
        putHalf565<PT>(o + c, m[0] + m[1] + m[8] + m[9], kChromaHalf[avg2x2(b)], kChromaHalf[avg2x2(q)]);
    }
}
template <int PT>
SCALAR_REFERENCE __attribute__((noinline)) static void convert444HalfTables(const uint8_t *samples, uint16_t *out,
                                                                           int pitch) {
    for (const uint8_t *l = samples; l < samples + 64; l += 16, out += pitch) halfRow444<PT>(l, out);
}

/* 4:2:2 at half size (convert422HalfScalar's bytes): 8x4 pixels, chroma
 * averaged (rounded) over the two rows under a pixel. */
template <int PT>
SCALAR_REFERENCE __attribute__((noinline)) static void convert422HalfTables(const uint8_t *samples, uint16_t *out,
                                                                           int pitch) {
    for (int r = 0; r < 4; r++, out += pitch)
        for (int h = 0; h < 2; h++) {  // the four pixels over the left, then the right luma block
            const uint8_t *l = samples + MCU_SLOT_BYTES * h + 16 * r;
            const uint8_t *b = samples + 2 * MCU_SLOT_BYTES + 16 * r + 4 * h, *q = b + MCU_SLOT_BYTES;
            uint16_t *o = out + 4 * h;
            for (int c = 0; c < 4; c++)
                putHalf565<PT>(o + c, l[2 * c] + l[2 * c + 1] + l[2 * c + 8] + l[2 * c + 9],
                               kChromaHalf[(b[c] + b[c + 8] + 1) >> 1], kChromaHalf[(q[c] + q[c + 8] + 1) >> 1]);
        }
}
/* 4:4:0 at half size (convert440HalfScalar's bytes): 4x8 pixels, chroma
 * averaged (rounded) over the two samples of a row under a pixel. */
template <int PT>
SCALAR_REFERENCE __attribute__((noinline)) static void convert440HalfTables(const uint8_t *samples, uint16_t *out,
                                                                           int pitch) {
    const uint8_t *b = samples + 2 * MCU_SLOT_BYTES;
    for (int r = 0; r < 8; r++, b += 8, out += pitch) {
        const uint8_t *l = samples + MCU_SLOT_BYTES * (r >> 2) + 16 * (r & 3), *q = b + MCU_SLOT_BYTES;
        for (int c = 0; c < 4; c++, l += 2)
            putHalf565<PT>(out + c, l[0] + l[1] + l[8] + l[9], kChromaHalf[(b[2 * c] + b[2 * c + 1] + 1) >> 1],
                           kChromaHalf[(q[2 * c] + q[2 * c + 1] + 1) >> 1]);
    }
}

/* 4:4:4 at half size: 4x4 pixels, luma and chroma each averaged over 2x2
 * as the general loop does, two pixels a step. */
template <int PT>
SCALAR_REFERENCE static void convert444HalfScalar(const uint8_t *samples, uint16_t *out, int pitch) {
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    for (int r = 0; r < 4; r++) {
        uint16_t *row = out + r * pitch * px;
        for (int c = 0; c < 4; c += 2) {
            const uint8_t *l = samples + 16 * r + 2 * c, *b = l + MCU_SLOT_BYTES, *q = b + MCU_SLOT_BYTES;
            const int y0 = sum2x2(l) << 10, y1 = sum2x2(l + 2) << 10;
            Chroma k0, k1;
            k0.set(avg2x2(b), avg2x2(q));
            k1.set(avg2x2(b + 2), avg2x2(q + 2));
            putYCCPair<PT>(row, c, y0, k0, y1, k1);
        }
    }
}

/* 4:2:2 at full size: 16x8 pixels, luma blocks side by side, each chroma
 * sample under two neighbouring pixels. */
template <int PT>
SCALAR_REFERENCE static void convert422FullScalar(const uint8_t *samples, uint16_t *out, int pitch) {
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    for (int r = 0; r < 8; r++) {
        const uint8_t *Cb = samples + 2 * MCU_SLOT_BYTES + 8 * r, *Cr = Cb + MCU_SLOT_BYTES;
        uint16_t *row = out + r * pitch * px;
        for (int c = 0; c < 16; c += 2) {
            const uint8_t *l = samples + MCU_SLOT_BYTES * (c >> 3) + 8 * r + (c & 7);
            const Chroma k(Cb[c >> 1], Cr[c >> 1]);
            putYCCPair<PT>(row, c, l[0] << 12, k, l[1] << 12, k);
        }
    }
}

/* 4:4:0 at full size: 8x16 pixels, luma blocks one above the other, each
 * chroma row under two pixel rows. */
template <int PT>
SCALAR_REFERENCE static void convert440FullScalar(const uint8_t *samples, uint16_t *out, int pitch) {
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    for (int r = 0; r < 16; r++) {
        const uint8_t *Cb = samples + 2 * MCU_SLOT_BYTES + 8 * (r >> 1), *Cr = Cb + MCU_SLOT_BYTES;
        const uint8_t *l = samples + MCU_SLOT_BYTES * (r >> 3) + 8 * (r & 7);
        uint16_t *row = out + r * pitch * px;
        for (int c = 0; c < 8; c += 2)
            putYCCPair<PT>(row, c, l[c] << 12, Chroma(Cb[c], Cr[c]), l[c + 1] << 12, Chroma(Cb[c + 1], Cr[c + 1]));
    }
}

/* 4:2:2 at half size: 8x4 pixels, luma summed over 2x2, chroma averaged
 * over the two rows under a pixel (rounded, as the general loop does). */
template <int PT>
SCALAR_REFERENCE static void convert422HalfScalar(const uint8_t *samples, uint16_t *out, int pitch) {
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    for (int r = 0; r < 4; r++) {
        const uint8_t *b = samples + 2 * MCU_SLOT_BYTES + 16 * r, *q = b + MCU_SLOT_BYTES;
        uint16_t *row = out + r * pitch * px;
        for (int c = 0; c < 8; c += 2) {
            const uint8_t *l = samples + MCU_SLOT_BYTES * (c >> 2) + 16 * r + 2 * (c & 3);
            const int y0 = sum2x2(l) << 10, y1 = sum2x2(l + 2) << 10;
            const Chroma k0((b[c] + b[c + 8] + 1) >> 1, (q[c] + q[c + 8] + 1) >> 1);
            const Chroma k1((b[c + 1] + b[c + 9] + 1) >> 1, (q[c + 1] + q[c + 9] + 1) >> 1);
            putYCCPair<PT>(row, c, y0, k0, y1, k1);
        }
    }
}

/* 4:4:0 at half size: 4x8 pixels, luma summed over 2x2, chroma averaged
 * over the two samples of a row under a pixel (rounded). */
template <int PT>
SCALAR_REFERENCE static void convert440HalfScalar(const uint8_t *samples, uint16_t *out, int pitch) {
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    for (int r = 0; r < 8; r++) {
        const uint8_t *b = samples + 2 * MCU_SLOT_BYTES + 8 * r, *q = b + MCU_SLOT_BYTES;
        const uint8_t *l = samples + MCU_SLOT_BYTES * (r >> 2) + 16 * (r & 3);
        uint16_t *row = out + r * pitch * px;
        for (int c = 0; c < 4; c += 2) {
            // sums written out: sum2x2 here costs RV32's -O2 converter 1.5% (register allocation)
            const int y0 = (l[2 * c] + l[2 * c + 1] + l[2 * c + 8] + l[2 * c + 9]) << 10;
            const int y1 = (l[2 * c + 2] + l[2 * c + 3] + l[2 * c + 10] + l[2 * c + 11]) << 10;
            const Chroma k0((b[2 * c] + b[2 * c + 1] + 1) >> 1, (q[2 * c] + q[2 * c + 1] + 1) >> 1);
            const Chroma k1((b[2 * c + 2] + b[2 * c + 3] + 1) >> 1, (q[2 * c + 2] + q[2 * c + 3] + 1) >> 1);
            putYCCPair<PT>(row, c, y0, k0, y1, k1);
        }
    }
}

/* Kernels on lane pairs (the DSP layer of veldrix_simd.h), RGB565 types
 * only. Full-size 4:2:0 (convert420FullScalar's arithmetic): lanes hold
 * luma bytes 0 and 2 (or 1 and 3) of a row of four, so both pairs take the
 * same two chroma samples. Each channel is y plus its chroma term, clamped
 * to 0..255; the 565 fields are then bit fields of the clamped value. */
static HOT_INLINE uint32_t load32(const uint8_t *p) {
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}
template <int PT>
static HOT_INLINE void store565w(uint16_t *dst, uint32_t w) {
    if (PT == JPEG_PIXEL_RGB565_BE) w = vx2_swap_bytes(w);  // one instruction on the DSP cores
    memcpy(dst, &w, 4);
}
/* The three chroma terms of the full-size 4:2:0 arithmetic for a pair of
 * samples (lanes hold cb - 128 and cr - 128), taken down from its 16 y +
 * term to y + term: with the term t, clamp((16 y + t) >> 4) is clamp(y +
 * (t >> 4)), so floor(t / 16) is the term. R's is (cr 2871 >> 7) >> 4, one
 * product; B's (cb 3629 >> 7) + 8 >> 4 is ((cb 3629 >> 10) + 1) >> 1, and
 * G's its two products' sum shifted. The 565 field masks ride along, in
 * registers for the shifted-operand ands. */
struct ChromaPair {
    vx2 dR, dG, dB;
};
struct Masks565 {
    vx2 r, g, b;
};
static HOT_INLINE ChromaPair chromaPair420(vx2 cb, vx2 cr) {
    ChromaPair c;
    c.dR = vx2_mulsh11(cr, 2871);
    c.dG = vx2_sra4(vx2_add(vx2_add(vx2_mulsh7(cr, -1462), vx2_mulsh7(cb, -704)), 0x00080008u));
    c.dB = vx2_hadd(vx2_mulsh10(cb, 3629), 0x00010001u);
    return c;
}
/* Lanes of y + term clamped to 0..255 and cut to their 565 fields. */
static HOT_INLINE vx2 pixels565(vx2 y, const ChromaPair &c, const Masks565 &m) {
    const vx2 R = vx2_usat(vx2_add(y, c.dR), 8), G = vx2_usat(vx2_add(y, c.dG), 8), B = vx2_usat(vx2_add(y, c.dB), 8);
    return ((R << 8) & m.r) | ((G << 3) & m.g) | ((B >> 3) & m.b);
}
/* Four pixels of a row from the four luma bytes in w. */
template <int PT>
static HOT_INLINE void row565x4(uint16_t *dst, uint32_t w, const ChromaPair &c, const Masks565 &m) {
    const vx2 p02 = pixels565(vx2_bytes02(w), c, m);
    const vx2 p13 = pixels565(vx2_bytes13(w), c, m);
    store565w<PT>(dst, vx2_join_lo(p02, p13));
    store565w<PT>(dst + 2, vx2_join_hi(p02, p13));
}
template <int PT>
SCALAR_REFERENCE static void convert420FullDSP(const uint8_t *samples, uint16_t *out, int pitch) {
    const Masks565 m = {vx_in_register(0xF800F800u), vx_in_register(0x07E007E0u), vx_in_register(0x001F001Fu)};
    for (int cy = 0; cy < 8; cy++) {
        const uint8_t *l = samples + 2 * MCU_SLOT_BYTES * (cy >> 2) + 16 * (cy & 3);
        uint16_t *dst = out + 2 * cy * pitch;
        for (int h = 0; h < 2; h++, l += MCU_SLOT_BYTES, dst += 8) {
            // chroma samples 4h .. 4h + 3 of row cy as the pairs (0, 1) and (2, 3)
            const uint8_t *cb = samples + 4 * MCU_SLOT_BYTES + 8 * cy + 4 * h;
            // (a byte with its top bit flipped, sign-extended, is the byte - 128)
            const uint32_t bw = load32(cb) ^ 0x80808080u, rw = load32(cb + MCU_SLOT_BYTES) ^ 0x80808080u;
            const vx2 b02 = vx2_sbytes02(bw), b13 = vx2_sbytes13(bw), r02 = vx2_sbytes02(rw), r13 = vx2_sbytes13(rw);
            const vx2 b23 = vx2_join_hi(b02, b13), r23 = vx2_join_hi(r02, r13);
            const ChromaPair c01 = chromaPair420(vx2_join_lo(b02, b13), vx2_join_lo(r02, r13));
            row565x4<PT>(dst, load32(l), c01, m);
            row565x4<PT>(dst + pitch, load32(l + 8), c01, m);
            const ChromaPair c23 = chromaPair420(b23, r23);
            row565x4<PT>(dst + 4, load32(l + 4), c23, m);
            row565x4<PT>(dst + pitch + 4, load32(l + 12), c23, m);
        }
    }
}

/* 4:2:0 at half size on lane pairs: a pair is two neighbouring pixels.
 * With X = 1024 S + C (S the 2x2 luma sum), floor(X / 4096) is
 * (S + floor(C / 1024)) >> 2, exact in 16-bit lanes (as in the vector
 * kernel), and clamping that to 0..255 is clamping S + floor(C / 1024) to
 * 0..1023. RGB565 types only. */
template <int PT>
SCALAR_REFERENCE static void convert420HalfDSP(const uint8_t *samples, uint16_t *out, int pitch) {
    const vx2 k128 = 0x00800080u;
    for (int r = 0; r < 8; r++) {
        const uint8_t *cb = samples + 4 * MCU_SLOT_BYTES + 8 * r;
        const uint8_t *l = samples + 2 * MCU_SLOT_BYTES * (r >> 2) + 16 * (r & 3);
        uint16_t *dst = out + r * pitch;
        for (int h = 0; h < 2; h++, cb += 4, l += MCU_SLOT_BYTES, dst += 4) {
            const uint32_t bw = load32(cb), rw = load32(cb + MCU_SLOT_BYTES);
            const vx2 b02 = vx2_sub(vx2_bytes02(bw), k128), b13 = vx2_sub(vx2_bytes13(bw), k128);
            const vx2 r02 = vx2_sub(vx2_bytes02(rw), k128), r13 = vx2_sub(vx2_bytes13(rw), k128);
            for (int n = 0; n < 2; n++) {  // pixels 2n, 2n + 1 of the four
                const vx2 vb = n ? vx2_join_hi(b02, b13) : vx2_join_lo(b02, b13);
                const vx2 vr = n ? vx2_join_hi(r02, r13) : vx2_join_lo(r02, r13);
                const vx2 S = vx2_add(vx2_pairsum(load32(l + 4 * n)), vx2_pairsum(load32(l + 4 * n + 8)));
                const vx2 R = vx2_usat(vx2_add(S, vx2_mulsh10(vr, 5742)), 10);
                const vx2 G = vx2_usat(vx2_add(S, vx2_dotsh10(vb, -1409, vr, -2925)), 10);
                const vx2 B = vx2_usat(vx2_add(S, vx2_mulsh10(vb, 7258)), 10);
                store565w<PT>(dst + 2 * n, ((R << 6) & 0xF800F800u) | ((G << 1) & 0x07E007E0u) | ((B >> 5) & 0x001F001Fu));
            }
        }
    }
}

/* 4:4:4 at full size, a pixel at a time on the multiply-accumulates: each
 * channel is 4096 y plus its chroma product (green: the pair's dual
 * product), exact in 32 bits, and one saturating shift takes it to its 565
 * field. Chroma lanes hold cb - 128 and cr - 128: a chroma byte with its
 * top bit flipped, sign-extended. Four pixels from the four samples at Y
 * (chroma one and two slots on); m is 0xFF000, the luma byte's place in
 * 4096 y, and k the constants of vx2_ycc565. */
struct Ycc565Constants {
    vx2 kRB, kG;
    uint32_t m;
};
static HOT_INLINE Ycc565Constants ycc565Constants() {
    const Ycc565Constants k = {vx_in_register(5742u | (7258u << 16)),
                               vx_in_register((uint16_t)-1409 | ((uint32_t)(uint16_t)-2925 << 16)),
                               vx_in_register(0xFF000u)};
    return k;
}
template <int PT>
static HOT_INLINE void quad444(const uint8_t *Y, uint16_t *out, const Ycc565Constants &k) {
    const uint32_t yw = load32(Y), bw = load32(Y + MCU_SLOT_BYTES), rw = load32(Y + 2 * MCU_SLOT_BYTES);
    const uint32_t c01 = vx2_join_lo(bw, rw) ^ 0x80808080u, c23 = vx2_join_hi(bw, rw) ^ 0x80808080u;  // cb cb cr cr
    const uint32_t p0 = vx2_ycc565((int)((yw << 12) & k.m), vx2_sbytes02(c01), k.kRB, k.kG);
    const uint32_t p1 = vx2_ycc565((int)((yw << 4) & k.m), vx2_sbytes13(c01), k.kRB, k.kG);
    store565w<PT>(out, p0 | (p1 << 16));
    const uint32_t p2 = vx2_ycc565((int)((yw >> 4) & k.m), vx2_sbytes02(c23), k.kRB, k.kG);
    const uint32_t p3 = vx2_ycc565((int)((yw >> 12) & k.m), vx2_sbytes13(c23), k.kRB, k.kG);
    store565w<PT>(out + 2, p2 | (p3 << 16));
}
template <int PT>
SCALAR_REFERENCE SIZE_FLATTEN static void convert444FullDSP(const uint8_t *samples, uint16_t *out, int pitch) {
    const Ycc565Constants k = ycc565Constants();
    for (const uint8_t *Y = samples; Y < samples + 64; Y += 8, out += pitch) {
        quad444<PT>(Y, out, k);
        quad444<PT>(Y + 4, out + 4, k);
    }
}

/* 4:2:2 at full size, a pixel at a time as in convert444FullDSP: chroma
 * sample j of a row (lanes cb - 128, cr - 128) serves pixels 2j and 2j + 1. */
template <int PT>
static HOT_INLINE void oct422(const uint8_t *Y, const uint8_t *Cb, uint16_t *out, const Ycc565Constants &k) {
    const uint32_t bw = load32(Cb), rw = load32(Cb + MCU_SLOT_BYTES);
    const uint32_t c01 = vx2_join_lo(bw, rw) ^ 0x80808080u, c23 = vx2_join_hi(bw, rw) ^ 0x80808080u;  // cb cb cr cr
    const vx2 c0 = vx2_sbytes02(c01), c1 = vx2_sbytes13(c01);
    uint32_t yw = load32(Y);
    store565w<PT>(out, vx2_ycc565((int)((yw << 12) & k.m), c0, k.kRB, k.kG) |
                           (vx2_ycc565((int)((yw << 4) & k.m), c0, k.kRB, k.kG) << 16));
    store565w<PT>(out + 2, vx2_ycc565((int)((yw >> 4) & k.m), c1, k.kRB, k.kG) |
                               (vx2_ycc565((int)((yw >> 12) & k.m), c1, k.kRB, k.kG) << 16));
    const vx2 c2 = vx2_sbytes02(c23), c3 = vx2_sbytes13(c23);
    yw = load32(Y + 4);
    store565w<PT>(out + 4, vx2_ycc565((int)((yw << 12) & k.m), c2, k.kRB, k.kG) |
                               (vx2_ycc565((int)((yw << 4) & k.m), c2, k.kRB, k.kG) << 16));
    store565w<PT>(out + 6, vx2_ycc565((int)((yw >> 4) & k.m), c3, k.kRB, k.kG) |
                               (vx2_ycc565((int)((yw >> 12) & k.m), c3, k.kRB, k.kG) << 16));
}
template <int PT>
SCALAR_REFERENCE static void convert422FullDSP(const uint8_t *samples, uint16_t *out, int pitch) {
    const Ycc565Constants k = ycc565Constants();
    const uint8_t *Cb = samples + 2 * MCU_SLOT_BYTES;
    for (int r = 0; r < 8; r++, out += pitch, samples += 8, Cb += 8) {
        oct422<PT>(samples, Cb, out, k);
        oct422<PT>(samples + MCU_SLOT_BYTES, Cb + 4, out + 8, k);
    }
}

/* 4:2:0 and 4:4:4 (HF 2 or 1) at 1/4 and 1/8 (s 2 or 3), a pixel at a time
 * on vx2_ycc565 as in convert444FullDSP: a 4:2:0 chroma sample covers the
 * 2x2 pixels of its luma block at 1/4 and all four at 1/8; a 4:4:4 pixel
 * has its own. The MCU must lie whole inside the row. RGB565 types only.
 * Size builds on ARMv7E-M take it instead of the per-pixel calls of the
 * general paths; speed builds keep theirs (inlined there, and the kernel
 * would shift their converters' register use). */
static HOT_INLINE vx2 chromaLanes(const uint8_t *Cb, int i) {
    return vx2_join_lo((vx2)(Cb[i] - 128), (vx2)(Cb[i + MCU_SLOT_BYTES] - 128));
}
template <int PT>
static HOT_INLINE void pair565(uint16_t *dst, int y0, vx2 c0, int y1, vx2 c1, const Ycc565Constants &k) {
    store565w<PT>(dst, vx2_ycc565(y0 << 12, c0, k.kRB, k.kG) | (vx2_ycc565(y1 << 12, c1, k.kRB, k.kG) << 16));
}
template <int PT, int HF>
SCALAR_REFERENCE static void convertReducedDSP(const uint8_t *L, uint16_t *out, int pitch, int s) {
    const Ycc565Constants k = ycc565Constants();
    const uint8_t *Cb = L + MCU_SLOT_BYTES * HF * HF;
    if (HF == 2 && s == 2) {
        for (int b = 0; b < 4; b++, L += MCU_SLOT_BYTES) {
            const vx2 c = chromaLanes(Cb, b);
            uint16_t *row = out + 2 * (b >> 1) * pitch + 2 * (b & 1);
            pair565<PT>(row, L[0], c, L[1], c, k);
            pair565<PT>(row + pitch, L[2], c, L[3], c, k);
        }
    } else if (HF == 2) {
        const vx2 c = chromaLanes(Cb, 0);
        pair565<PT>(out, L[0], c, L[MCU_SLOT_BYTES], c, k);
        pair565<PT>(out + pitch, L[2 * MCU_SLOT_BYTES], c, L[3 * MCU_SLOT_BYTES], c, k);
    } else if (s == 2) {
        pair565<PT>(out, L[0], chromaLanes(Cb, 0), L[1], chromaLanes(Cb, 1), k);
        pair565<PT>(out + pitch, L[2], chromaLanes(Cb, 2), L[3], chromaLanes(Cb, 3), k);
    } else {
        const uint16_t p = (uint16_t)vx2_ycc565(L[0] << 12, chromaLanes(Cb, 0), k.kRB, k.kG);
        out[0] = PT == JPEG_PIXEL_RGB565_LE ? toLE16(p) : toBE16(p);
    }
}

#if VX_SIMD
/* The general formula, exact in 16-bit lanes. With X = 1024 n + C,
 * floor(X / 4096) = (n + floor(C / 1024)) >> 2, and floor(C / 1024) of a
 * one-term C is a Q15 high multiply; green's two-term C is formed in 32 bits.
 * The results lie in -227..480, where the 565 tables are plain clamps. */
template <int PT>
static inline void storeRow8(uint16_t *dst, vx16 R, vx16 G, vx16 B) {
    R = vx_clamp255(R);
    G = vx_clamp255(G);
    B = vx_clamp255(B);
    if (PT == JPEG_PIXEL_RGB32) {
        vx_store_rgba(dst, R, G, B);
    } else {
        vx16 p = vx_or(vx_or(vx_shl(vx_srl(R, 3), 11), vx_shl(vx_srl(G, 2), 5)), vx_srl(B, 3));
        if (PT == JPEG_PIXEL_RGB565_BE) p = vx_or(vx_shl(p, 8), vx_srl(p, 8));
        vx_store_u16le(dst, p);
    }
}

/* The chroma terms floor(C / 2^N) of the general formula for lanes of
 * cb - 128 and cr - 128: N = 12 at full size; N = 10 at half size, where
 * (S + term) >> 2 with S the 2x2 luma sum is floor((1024 S + C) / 4096). */
struct ChromaTerms {
    vx16 r, g, b;
};
template <int N>
static inline ChromaTerms chromaTerms(vx16 cb, vx16 cr) {
    ChromaTerms t;
    t.r = vx_mulq15(vx_shl(cr, 15 - N), 5742);
    t.g = vxw_shrn(vxp_dot(vx_pair(cb, cr), -1409, -2925), N);
    t.b = vx_mulq15(vx_shl(cb, 15 - N), 7258);
    return t;
}
template <int PT>
static inline void fullRow8(uint16_t *dst, vx16 Y, const ChromaTerms &t) {
    storeRow8<PT>(dst, vx_add(Y, t.r), vx_add(Y, t.g), vx_add(Y, t.b));
}
template <int PT>
static inline void halfRow8(uint16_t *dst, vx16 S, const ChromaTerms &t) {
    storeRow8<PT>(dst, vx_sra(vx_add(S, t.r), 2), vx_sra(vx_add(S, t.g), 2), vx_sra(vx_add(S, t.b), 2));
}
/* Eight pixels made in one vector as two rows of four. */
template <int PT>
static inline void storeQuads(uint16_t *dst, int pitch, const uint16_t *px8) {
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    memcpy(dst, px8, 4 * px * sizeof(uint16_t));
    memcpy(dst + pitch * px, px8 + 4 * px, 4 * px * sizeof(uint16_t));
}

/* 4:2:0 at half size: 8x8 pixels, luma summed over 2x2, chroma one to one. */
template <int PT>
static void convert420HalfSIMD(const uint8_t *samples, uint16_t *out, int pitch) {
    const uint8_t *Cb = samples + 4 * MCU_SLOT_BYTES, *Cr = Cb + MCU_SLOT_BYTES;
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    const vx16 k128 = vx_set1(128);
    for (int r = 0; r < 8; r++) {
        const uint8_t *l = samples + 2 * MCU_SLOT_BYTES * (r >> 2) + 16 * (r & 3);
        vx16 S = vx_load_sum2x2(l, l + MCU_SLOT_BYTES);
        vx16 cb = vx_sub(vx_load8u(Cb + 8 * r), k128), cr = vx_sub(vx_load8u(Cr + 8 * r), k128);
        halfRow8<PT>(out + r * pitch * px, S, chromaTerms<10>(cb, cr));
    }
}

/* 4:2:0 at 1/4: 4x4 pixels; luma block b holds the 2x2 pixels under chroma
 * sample b. One vector takes blocks 2h and 2h + 1, block by block. */
template <int PT>
static void convert420QuarterSIMD(const uint8_t *samples, uint16_t *out, int pitch) {
    const uint8_t *Cb = samples + 4 * MCU_SLOT_BYTES, *Cr = Cb + MCU_SLOT_BYTES;
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    const size_t two = 2 * px * sizeof(uint16_t);  // bytes of two pixels
    const vx16 k128 = vx_set1(128);
    for (int h = 0; h < 2; h++) {
        vx16 Y = vx_load4u_2(samples + 2 * MCU_SLOT_BYTES * h, samples + 2 * MCU_SLOT_BYTES * h + MCU_SLOT_BYTES);
        vx16 vb = vx_sub(vx_load2u_x4(Cb + 2 * h), k128), vr = vx_sub(vx_load2u_x4(Cr + 2 * h), k128);
        vx16 R = vx_add(Y, vx_mulq15(vx_shl(vr, 3), 5742));
        vx16 G = vx_add(Y, vxw_shrn(vxp_dot(vx_pair(vb, vr), -1409, -2925), 12));
        vx16 B = vx_add(Y, vx_mulq15(vx_shl(vb, 3), 7258));
        uint16_t px8[16];
        storeRow8<PT>(px8, R, G, B);
        uint16_t *r0 = out + 2 * h * pitch * px, *r1 = r0 + pitch * px;
        memcpy(r0, px8, two);
        memcpy(r1, px8 + 2 * px, two);
        memcpy(r0 + 2 * px, px8 + 4 * px, two);
        memcpy(r1 + 2 * px, px8 + 6 * px, two);
    }
}

/* 4:4:4 at half size: 4x4 pixels, luma and chroma each summed over 2x2
 * (chroma rounded to its average), then convert420HalfSIMD's arithmetic. One
 * vector holds two output rows of four pixels. */
template <int PT>
static void convert444HalfSIMD(const uint8_t *samples, uint16_t *out, int pitch) {
    const uint8_t *Cb = samples + MCU_SLOT_BYTES, *Cr = Cb + MCU_SLOT_BYTES;
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    const vx16 k2 = vx_set1(2), k128 = vx_set1(128);
    for (int h = 0; h < 2; h++) {
        const int o = 32 * h;
        vx16 S = vx_load_sum2x2(samples + o, samples + o + 16);
        vx16 cb = vx_sub(vx_sra(vx_add(vx_load_sum2x2(Cb + o, Cb + o + 16), k2), 2), k128);
        vx16 cr = vx_sub(vx_sra(vx_add(vx_load_sum2x2(Cr + o, Cr + o + 16), k2), 2), k128);
        uint16_t px8[16];
        halfRow8<PT>(px8, S, chromaTerms<10>(cb, cr));
        storeQuads<PT>(out + 2 * h * pitch * px, pitch, px8);
    }
}

/* 4:4:4 at full size: 8x8 pixels from one luma block, Cb and Cr in the next two slots. */
template <int PT>
static void convert444FullSIMD(const uint8_t *samples, uint16_t *out, int pitch) {
    const uint8_t *Cb = samples + MCU_SLOT_BYTES, *Cr = Cb + MCU_SLOT_BYTES;
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    const vx16 k128 = vx_set1(128);
    for (int r = 0; r < 8; r++) {
        vx16 cb = vx_sub(vx_load8u(Cb + 8 * r), k128), cr = vx_sub(vx_load8u(Cr + 8 * r), k128);
        fullRow8<PT>(out + r * pitch * px, vx_load8u(samples + 8 * r), chromaTerms<12>(cb, cr));
    }
}

/* 4:2:2 at full size: each row's eight chroma samples doubled over the two
 * luma blocks. */
template <int PT>
static void convert422FullSIMD(const uint8_t *samples, uint16_t *out, int pitch) {
    const uint8_t *Cb = samples + 2 * MCU_SLOT_BYTES, *Cr = Cb + MCU_SLOT_BYTES;
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    const vx16 k128 = vx_set1(128);
    for (int r = 0; r < 8; r++)
        for (int h = 0; h < 2; h++) {
            vx16 cb = vx_sub(vx_load4u_dup(Cb + 8 * r + 4 * h), k128), cr = vx_sub(vx_load4u_dup(Cr + 8 * r + 4 * h), k128);
            fullRow8<PT>(out + (r * pitch + 8 * h) * px, vx_load8u(samples + MCU_SLOT_BYTES * h + 8 * r),
                         chromaTerms<12>(cb, cr));
        }
}

/* 4:4:0 at full size: one chroma row's terms for two pixel rows. */
template <int PT>
static void convert440FullSIMD(const uint8_t *samples, uint16_t *out, int pitch) {
    const uint8_t *Cb = samples + 2 * MCU_SLOT_BYTES, *Cr = Cb + MCU_SLOT_BYTES;
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    const vx16 k128 = vx_set1(128);
    for (int cy = 0; cy < 8; cy++) {
        vx16 cb = vx_sub(vx_load8u(Cb + 8 * cy), k128), cr = vx_sub(vx_load8u(Cr + 8 * cy), k128);
        const ChromaTerms t = chromaTerms<12>(cb, cr);
        const uint8_t *l = samples + MCU_SLOT_BYTES * (cy >> 2) + 16 * (cy & 3);
        fullRow8<PT>(out + 2 * cy * pitch * px, vx_load8u(l), t);
        fullRow8<PT>(out + (2 * cy + 1) * pitch * px, vx_load8u(l + 8), t);
    }
}

/* 4:2:2 at half size: 8x4 pixels, chroma the rounded average of two rows. */
template <int PT>
static void convert422HalfSIMD(const uint8_t *samples, uint16_t *out, int pitch) {
    const uint8_t *Cb = samples + 2 * MCU_SLOT_BYTES, *Cr = Cb + MCU_SLOT_BYTES;
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    const vx16 k1 = vx_set1(1), k128 = vx_set1(128);
    for (int r = 0; r < 4; r++) {
        vx16 S = vx_load_sum2x2(samples + 16 * r, samples + MCU_SLOT_BYTES + 16 * r);
        vx16 cb = vx_sub(vx_sra(vx_add(vx_add(vx_load8u(Cb + 16 * r), vx_load8u(Cb + 16 * r + 8)), k1), 1), k128);
        vx16 cr = vx_sub(vx_sra(vx_add(vx_add(vx_load8u(Cr + 16 * r), vx_load8u(Cr + 16 * r + 8)), k1), 1), k128);
        halfRow8<PT>(out + r * pitch * px, S, chromaTerms<10>(cb, cr));
    }
}

/* 4:4:0 at half size: 4x8 pixels, chroma the rounded average of two
 * neighbours; one vector holds two output rows of four. */
template <int PT>
static void convert440HalfSIMD(const uint8_t *samples, uint16_t *out, int pitch) {
    const uint8_t *Cb = samples + 2 * MCU_SLOT_BYTES, *Cr = Cb + MCU_SLOT_BYTES;
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    const vx16 k1 = vx_set1(1), k128 = vx_set1(128);
    for (int h = 0; h < 4; h++) {
        const uint8_t *l = samples + MCU_SLOT_BYTES * (h >> 1) + 32 * (h & 1);
        vx16 S = vx_load_sum2x2(l, l + 16);
        vx16 cb = vx_sub(vx_sra(vx_add(vx_load_pairsum(Cb + 16 * h), k1), 1), k128);
        vx16 cr = vx_sub(vx_sra(vx_add(vx_load_pairsum(Cr + 16 * h), k1), 1), k128);
        uint16_t px8[16];
        halfRow8<PT>(px8, S, chromaTerms<10>(cb, cr));
        storeQuads<PT>(out + 2 * h * pitch * px, pitch, px8);
    }
}

/* Grey images: the sample as all three colours; at half size the rounded
 * 2x2 average, two output rows of four per vector. */
template <int PT>
static void convertGrayFullSIMD(const uint8_t *samples, uint16_t *out, int pitch) {
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    for (int r = 0; r < 8; r++) {
        const vx16 g = vx_load8u(samples + 8 * r);
        storeRow8<PT>(out + r * pitch * px, g, g, g);
    }
}
template <int PT>
static void convertGrayHalfSIMD(const uint8_t *samples, uint16_t *out, int pitch) {
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    const vx16 k2 = vx_set1(2);
    for (int h = 0; h < 2; h++) {
        const vx16 g = vx_sra(vx_add(vx_load_sum2x2(samples + 32 * h, samples + 32 * h + 16), k2), 2);
        uint16_t px8[16];
        storeRow8<PT>(px8, g, g, g);
        storeQuads<PT>(out + 2 * h * pitch * px, pitch, px8);
    }
}
#endif

/* Pixel c of a row in pixel type PT, or with PT -1 in pixel type pt (never
 * RGB565 big-endian where VX_BE_SWAPPED converts it as little-endian). */
template <int PT>
static HOT_INLINE void putYCCAs(int pt, uint16_t *row, int c, int y12, const Chroma &k) {
    if (PT >= 0) putYCC<PT < 0 ? 0 : PT>(row, c, y12, k);
    else if (pt == JPEG_PIXEL_RGB32) putYCC<JPEG_PIXEL_RGB32>(row, c, y12, k);
    else if (!VX_BE_SWAPPED && pt == JPEG_PIXEL_RGB565_BE) putYCC<JPEG_PIXEL_RGB565_BE>(row, c, y12, k);
    else putYCC<JPEG_PIXEL_RGB565_LE>(row, c, y12, k);
}
/* The general loop: any layout (HF = 1 << hs, VF = 1 << vs) at any scale,
 * by the general formula. Speed builds take it into convertColour with its
 * layout fixed; size builds keep one copy, the layout and pixel type given
 * at run time (builds without the layout kernels, VX_COMPACT_COLOUR, call it
 * for all but full-size 4:2:0). */
template <int PT>
static HOT_INLINE void convertGeneralLoop(JPEGIMAGE *pJPEG, int x, int pitch, int hs, int vs, int pt) {
    const int HF = 1 << hs, VF = 1 << vs;
    const uint8_t *L = (const uint8_t *)pJPEG->sMCUs;
    const uint8_t *Cb = L + MCU_SLOT_BYTES * HF * VF, *Cr = Cb + MCU_SLOT_BYTES;
    const int s = scaleShift(pJPEG->iOptions);
    const int W = (8 * HF) >> s, H = (8 * VF) >> s;
    const int w = pitch - x < W ? pitch - x : W;
    if (w <= 0) return;
    const int px = (PT >= 0 ? PT : pt) == JPEG_PIXEL_RGB32 ? 2 : 1;
    uint16_t *out = pJPEG->usPixels + x * px;
    for (int r = 0; r < H; r++) {
        uint16_t *row = out + r * pitch * px;
        if (s == 0) {
            const uint8_t *lrow = L + MCU_SLOT_BYTES * ((r >> 3) * HF) + 8 * (r & 7);
            const int cofs = 8 * (r >> vs);
            for (int c = 0; c < w; c += HF) {
                Chroma k(Cb[cofs + (c >> hs)], Cr[cofs + (c >> hs)]);
                for (int h = 0; h < HF && c + h < w; h++) {
                    int cc = c + h;
                    putYCCAs<PT>(pt, row, cc, lrow[MCU_SLOT_BYTES * (cc >> 3) + (cc & 7)] << 12, k);
                }
            }
        } else if (s == 1) {
            const uint8_t *lrow = L + MCU_SLOT_BYTES * ((r >> 2) * HF) + 16 * (r & 3);
            for (int c = 0; c < w; c++) {
                const uint8_t *l = lrow + MCU_SLOT_BYTES * (c >> 2) + 2 * (c & 3);
                int y12 = sum2x2(l) << 10;
                // chroma under the 2x2 image pixels: 4 samples (4:4:4), 2, or 1 (4:2:0)
                int cr0 = (2 * r) >> vs, cc0 = (2 * c) >> hs, n = 4 >> (hs + vs);
                int sb = 0, sr = 0;
                for (int i = 0; i < 2 >> vs; i++)
                    for (int j = 0; j < 2 >> hs; j++) {
                        sb += Cb[8 * (cr0 + i) + cc0 + j];
                        sr += Cr[8 * (cr0 + i) + cc0 + j];
                    }
                Chroma k((sb + n / 2) >> (2 - hs - vs), (sr + n / 2) >> (2 - hs - vs));
                putYCCAs<PT>(pt, row, c, y12, k);
            }
        } else if (s == 2) {
            for (int c = 0; c < w; c += HF) {
                const int ci = 2 * (r >> vs) + (c >> hs);
                Chroma k(Cb[ci], Cr[ci]);
                for (int h = 0; h < HF && c + h < w; h++) {
                    int cc = c + h;
                    putYCCAs<PT>(pt, row, cc, L[MCU_SLOT_BYTES * ((r >> 1) * HF + (cc >> 1)) + 2 * (r & 1) + (cc & 1)] << 12, k);
                }
            }
        } else {
            Chroma k(Cb[0], Cr[0]);
            for (int c = 0; c < w; c++) putYCCAs<PT>(pt, row, c, L[MCU_SLOT_BYTES * (r * HF + c)] << 12, k);
        }
    }
}
#if defined(__OPTIMIZE_SIZE__) || VX_COMPACT_COLOUR
__attribute__((noinline)) static void convertGeneralAny(JPEGIMAGE *pJPEG, int x, int pitch, int hs, int vs, int pt) {
    convertGeneralLoop<-1>(pJPEG, x, pitch, hs, vs, pt);
}
#endif
template <int PT>
static HOT_INLINE void convertGeneral(JPEGIMAGE *pJPEG, int x, int pitch, int hs, int vs) {
#if defined(__OPTIMIZE_SIZE__)
    convertGeneralAny(pJPEG, x, pitch, hs, vs, PT);
#else
    convertGeneralLoop<PT>(pJPEG, x, pitch, hs, vs, PT);
#endif
}


#if VELDRIX_WITH_SMOOTH
/* JPEG_OPT_SMOOTH: chroma interpolated where it is coarser than the output
 * (4:2:2, 4:4:0 and 4:2:0 at 1/1, 1/2 and 1/4). Along an axis on which a
 * chroma sample covers two output pixels, the pixels get 3/4 of their own
 * sample and 1/4 of the next one on their side (the triangle filter of
 * interpolating upsampling); where it covers one output pixel, the pixel
 * is the mean of the two it covers at full size, 1/8 of each neighbour and
 * 6/8 of its own; where two samples fall in one pixel, their mean, as
 * without the option. Weights in 1/8 per axis, the product rounded from
 * 1/64; at the edges of the MCU the outermost sample stands for its
 * missing neighbour. One scalar kernel for every build. */
struct SmoothTaps {
    int k, wl, wc, wr;  // centre sample and the weights of samples k - 1, k, k + 1
};
static inline SmoothTaps smoothTaps(int o, int F, int s) {
    SmoothTaps t;
    if (F == 2 && s != 1) {  // a sample covers two pixels
        t.k = o >> 1;
        t.wl = (o & 1) ? 0 : 2;
        t.wc = 6;
        t.wr = (o & 1) ? 2 : 0;
    } else if (F == 2) {  // one pixel: the mean of its two full-size pixels
        t.k = o;
        t.wl = 1;
        t.wc = 6;
        t.wr = 1;
    } else if (s == 1) {  // two samples in one pixel
        t.k = 2 * o;
        t.wl = 0;
        t.wc = 4;
        t.wr = 4;
    } else {
        t.k = o;
        t.wl = t.wr = 0;
        t.wc = 8;
    }
    return t;
}
/* Row r of an MCU's smooth output (w pixels): the luma term (Y12 of the
 * general formula) and the interpolated chroma of each pixel. HF x VF luma
 * blocks, scale s; chroma comes out up to 256 (the 1/2 carried). */
__attribute__((noinline)) static void smoothRow(const JPEGIMAGE *pJPEG, int HF, int VF, int s, int r, int w, int *y12, int *cbOut, int *crOut) {
    const uint8_t *L = (const uint8_t *)pJPEG->sMCUs;
    const uint8_t *Cb = L + MCU_SLOT_BYTES * HF * VF, *Cr = Cb + MCU_SLOT_BYTES;
    if (s == 3) {  // each block holds its means in bytes 4..7 (smoothBlock): luma and 4:4:4's
        // chroma their DC four times, subsampled chroma the means of quads of samples
        Cb += 4;
        Cr += 4;
        for (int c = 0; c < w; c++) {
            const int i0 = VF == 2 ? r : 0, j0 = HF == 2 ? c : 0, ni = 3 - VF, nj = 3 - HF;
            int sb = 0, sr = 0;
            for (int i = i0; i < i0 + ni; i++)
                for (int j = j0; j < j0 + nj; j++) {
                    sb += Cb[2 * i + j];
                    sr += Cr[2 * i + j];
                }
            const int m = ni * nj;  // 1 or 2 (rounded) samples: their mean, rounded
            cbOut[c] = (2 * sb + m) / (2 * m);
            crOut[c] = (2 * sr + m) / (2 * m);
            y12[c] = (L[MCU_SLOT_BYTES * (r * HF + c) + 4] << 12) + 2048;
        }
        return;
    }
    if (s == 2) {  // each chroma block holds the means under each output pixel (smoothBlock)
        const uint8_t *cbRow = Cb + r * 2 * HF, *crRow = Cr + r * 2 * HF;
        for (int c = 0; c < w; c++) {
            cbOut[c] = cbRow[c];  // samples rounded
            crOut[c] = crRow[c];
            y12[c] = (L[MCU_SLOT_BYTES * ((r >> 1) * HF + (c >> 1)) + 2 * (r & 1) + (c & 1)] << 12) + 2048;
        }
        return;
    }
    const int n = 8, stride = n;  // chroma samples per axis and per row
    const SmoothTaps tv = smoothTaps(r, VF, s);
    const int up = tv.k > 0 ? tv.k - 1 : 0, down = tv.k < n - 1 ? tv.k + 1 : n - 1;
    int vb[8], vr[8];  // the row's vertical sums, in 1/8
    for (int j = 0; j < n; j++) {
        vb[j] = tv.wl * Cb[up * stride + j] + tv.wc * Cb[tv.k * stride + j] + tv.wr * Cb[down * stride + j];
        vr[j] = tv.wl * Cr[up * stride + j] + tv.wc * Cr[tv.k * stride + j] + tv.wr * Cr[down * stride + j];
    }
#if !defined(__OPTIMIZE_SIZE__)  // size builds take the general form for every scale
    if (s == 1) {  // half size, written out too: the same values as below
        const uint8_t *lrow = L + MCU_SLOT_BYTES * ((r >> 2) * HF) + 16 * (r & 3);
        for (int c = 0; c < w; c++) y12[c] = (sum2x2(lrow + MCU_SLOT_BYTES * (c >> 2) + 2 * (c & 3)) << 10) + 4096;
        if (HF == 2) {  // pixel c: 1/8 of samples c - 1 and c + 1, 6/8 of c
            for (int c = 0; c < w; c++) {
                const int l = c ? c - 1 : 0, rr = c < 7 ? c + 1 : 7;
                cbOut[c] = (vb[l] + 6 * vb[c] + vb[rr] + 64) >> 6;
                crOut[c] = (vr[l] + 6 * vr[c] + vr[rr] + 64) >> 6;
            }
        } else {  // pixel c: the mean of samples 2c and 2c + 1
            for (int c = 0; c < w; c++) {
                cbOut[c] = (4 * vb[2 * c] + 4 * vb[2 * c + 1] + 64) >> 6;
                crOut[c] = (4 * vr[2 * c] + 4 * vr[2 * c + 1] + 64) >> 6;
            }
        }
        return;
    }
    if (s == 0) {  // full size, the common case, written out: the same values as below
        const uint8_t *lrow = L + MCU_SLOT_BYTES * ((r >> 3) * HF) + 8 * (r & 7);
        for (int c = 0; c < w; c++) y12[c] = (lrow[MCU_SLOT_BYTES * (c >> 3) + (c & 7)] << 12) + 4096;
        if (HF == 2) {  // pixel 2j: 2/8 of sample j - 1 and 6/8 of j; pixel 2j + 1: 6/8 of j and 2/8 of j + 1
            for (int j = 0; 2 * j < w; j++) {
                const int l = j ? j - 1 : 0, rr = j < 7 ? j + 1 : 7;
                cbOut[2 * j] = (2 * vb[l] + 6 * vb[j] + 64) >> 6;
                crOut[2 * j] = (2 * vr[l] + 6 * vr[j] + 64) >> 6;
                if (2 * j + 1 < w) {
                    cbOut[2 * j + 1] = (6 * vb[j] + 2 * vb[rr] + 64) >> 6;
                    crOut[2 * j + 1] = (6 * vr[j] + 2 * vr[rr] + 64) >> 6;
                }
            }
        } else {
            for (int c = 0; c < w; c++) {
                cbOut[c] = (8 * vb[c] + 64) >> 6;
                crOut[c] = (8 * vr[c] + 64) >> 6;
            }
        }
        return;
    }
#endif
    for (int c = 0; c < w; c++) {
        const SmoothTaps th = smoothTaps(c, HF, s);
        const int left = th.k > 0 ? th.k - 1 : 0, right = th.k < n - 1 ? th.k + 1 : n - 1;
        // rounded from 1/64, plus the 1/2 that the samples' truncation lost
        cbOut[c] = (th.wl * vb[left] + th.wc * vb[th.k] + th.wr * vb[right] + 64) >> 6;
        crOut[c] = (th.wl * vr[left] + th.wc * vr[th.k] + th.wr * vr[right] + 64) >> 6;
        int y;
        if (s == 0) {
            y = L[MCU_SLOT_BYTES * ((r >> 3) * HF + (c >> 3)) + 8 * (r & 7) + (c & 7)] << 12;
        } else if (s == 1) {
            y = sum2x2(L + MCU_SLOT_BYTES * ((r >> 2) * HF + (c >> 2)) + 16 * (r & 3) + 2 * (c & 3)) << 10;
        } else {
            y = L[MCU_SLOT_BYTES * ((r >> 1) * HF + (c >> 1)) + 2 * (r & 1) + (c & 1)] << 12;
        }
        y12[c] = y + 4096;  // rounded, plus the 1/2 the transform's truncation lost
    }
}
template <int PT>
__attribute__((noinline)) static void packSmoothRow(uint16_t *row, int w, const int *y12, const int *cb, const int *cr) {
    for (int c = 0; c < w; c++) putYCC<PT>(row, c, y12[c], Chroma(cb[c], cr[c]));
}
#define PACK_SMOOTH_ROW(PT) packSmoothRow<PT>(out + r * pitch * px, w, y12, cb, cr)
#endif

/* Full-size 4:2:0 with its own 16-bit arithmetic: red truncated, green and
 * blue rounded. 16x16 pixels from the four luma blocks, then Cb and Cr.
 * The scalar twin walks luma block by block, two rows per chroma row. */
template <int PT>
static HOT_INLINE void convert420FullAs(const uint8_t *samples, uint16_t *out, int pitch, int pt) {
    // PT -1: the pixel type pt (RGB565 little-endian or RGB32) at run time
    const int b32 = (PT >= 0 ? PT : pt) == JPEG_PIXEL_RGB32;
    const int px = b32 ? 2 : 1;
    constexpr int P565 = PT < 0 ? (int)JPEG_PIXEL_RGB565_LE : PT;
    for (int b = 0; b < 4; b++) {
        const uint8_t *Cb = samples + 4 * MCU_SLOT_BYTES + 32 * (b >> 1) + 4 * (b & 1), *Cr = Cb + MCU_SLOT_BYTES;
        for (int cy = 0; cy < 4; cy++) {
            const uint8_t *l = samples + MCU_SLOT_BYTES * b + 16 * cy;
            uint16_t *row = out + ((8 * (b >> 1) + 2 * cy) * pitch + 8 * (b & 1)) * px;
            for (int cx = 0; cx < 4; cx++, l += 2) {  // one chroma sample covers 2x2 luma samples
                int cb = Cb[8 * cy + cx] - 128, cr = Cr[8 * cy + cx] - 128;
                int dR = (cr * 2871) >> 7;
                int dG = ((cr * -1462) >> 7) + ((cb * -704) >> 7) + 8;
                int dB = ((cb * 3629) >> 7) + 8;
                if (b32 && PT < 0 && !VX_TABLE_CLAMP) {  // clamp(16 l + d) >> 4 is clamp(l + (d >> 4)), one saturation
                    const int cR = dR >> 4, cG = dG >> 4, cB = dB >> 4;
                    for (int i = 0; i < 2; i++) {
                        uint16_t *dst = row + i * pitch * px;
                        const int y0 = l[8 * i], y1 = l[8 * i + 1];
                        putRGBA(dst, 2 * cx, clampTo(y0 + cR, 255), clampTo(y0 + cG, 255), clampTo(y0 + cB, 255));
                        putRGBA(dst, 2 * cx + 1, clampTo(y1 + cR, 255), clampTo(y1 + cG, 255), clampTo(y1 + cB, 255));
                    }
                    continue;
                }
                if (b32) {
                    for (int i = 0; i < 2; i++) {
                        uint16_t *dst = row + i * pitch * px;
                        int y0 = l[8 * i] << 4, y1 = l[8 * i + 1] << 4;
                        putRGBA(dst, 2 * cx, clampByte16(y0 + dR), clampByte16(y0 + dG), clampByte16(y0 + dB));
                        putRGBA(dst, 2 * cx + 1, clampByte16(y1 + dR), clampByte16(y1 + dG), clampByte16(y1 + dB));
                    }
                    continue;
                }
                // (16 l + d) >> 4 is l + (d >> 4): the chroma sample's three offsets
                // (within -180..178) go onto each luma sample; on cores that clamp
                // through the 565 tables they pick a row of each table, which the
                // four luma samples index
                const int cR = dR >> 4, cG = dG >> 4, cB = dB >> 4;
                if (VX_TABLE_CLAMP) {
                    const uint16_t *tR = usRangeTableR + 256 + cR, *tG = usRangeTableG + 256 + cG,
                                   *tB = usRangeTableB + 256 + cB;
                    for (int i = 0; i < 2; i++) {
                        const unsigned y0 = l[8 * i], y1 = l[8 * i + 1];
                        store565x2<P565>(row + i * pitch + 2 * cx, tR[y0] | tG[y0] | tB[y0], tR[y1] | tG[y1] | tB[y1]);
                    }
                    continue;
                }
                for (int i = 0; i < 2; i++) {
                    const int y0 = l[8 * i], y1 = l[8 * i + 1];
                    store565x2<P565>(row + i * pitch + 2 * cx, rgb565(y0 + cR, y0 + cG, y0 + cB),
                                   rgb565(y1 + cR, y1 + cG, y1 + cB));
                }
            }
        }
    }
}

template <int PT>
SCALAR_REFERENCE static void convert420FullScalar(const uint8_t *samples, uint16_t *out, int pitch) {
    convert420FullAs<PT>(samples, out, pitch, PT);
}

#if VX_SIMD
template <int PT>
static void convert420FullSIMD(const uint8_t *samples, uint16_t *out, int pitch) {
    const uint8_t *L = samples, *Cb = samples + 4 * MCU_SLOT_BYTES, *Cr = Cb + MCU_SLOT_BYTES;
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    const vx16 k128 = vx_set1(128), k8 = vx_set1(8);
    for (int cr = 0; cr < 8; cr++) {
        for (int h = 0; h < 2; h++) {
            vx16 vb = vx_shl(vx_sub(vx_load4u_dup(Cb + 8 * cr + 4 * h), k128), 8);
            vx16 vr = vx_shl(vx_sub(vx_load4u_dup(Cr + 8 * cr + 4 * h), k128), 8);
            vx16 dR = vx_mulq15(vr, 2871);
            vx16 dG = vx_add(vx_add(vx_mulq15(vr, -1462), vx_mulq15(vb, -704)), k8);
            vx16 dB = vx_add(vx_mulq15(vb, 3629), k8);
            for (int i = 0; i < 2; i++) {
                int lr = 2 * cr + i;
                vx16 y = vx_shl(vx_load8u(L + MCU_SLOT_BYTES * (2 * (lr >> 3) + h) + 8 * (lr & 7)), 4);
                vx16 R = vx_clamp255(vx_sra(vx_add(y, dR), 4));
                vx16 G = vx_clamp255(vx_sra(vx_add(y, dG), 4));
                vx16 B = vx_clamp255(vx_sra(vx_add(y, dB), 4));
                uint16_t *dst = out + (lr * pitch + 8 * h) * px;
                if (PT == JPEG_PIXEL_RGB32) {
                    vx_store_rgba(dst, R, G, B);
                } else {
                    vx16 p = vx_or(vx_or(vx_shl(vx_srl(R, 3), 11), vx_shl(vx_srl(G, 2), 5)), vx_srl(B, 3));
                    if (PT == JPEG_PIXEL_RGB565_BE) p = vx_or(vx_shl(p, 8), vx_srl(p, 8));
                    vx_store_u16le(dst, p);
                }
            }
        }
    }
}
#endif

/* The cases of a switch on a kernel ID that call the kernel on L, out and
 * pitch; written into each caller as a switch on a constant, so that every
 * call is a direct one from the start and the compilers treat it as a call
 * written out (a wrapper function between them costs the M4F -O2 build 0.6%
 * at half size). */
#define SCALAR_KERNEL_CASES(PT)                                               \
    case K444_FULL_SCALAR: convert444FullScalar<PT>(L, out, pitch); break;    \
    case K444_HALF_SCALAR: convert444HalfScalar<PT>(L, out, pitch); break;    \
    case K422_FULL_SCALAR: convert422FullScalar<PT>(L, out, pitch); break;    \
    case K422_HALF_SCALAR: convert422HalfScalar<PT>(L, out, pitch); break;    \
    case K440_FULL_SCALAR: convert440FullScalar<PT>(L, out, pitch); break;    \
    case K440_HALF_SCALAR: convert440HalfScalar<PT>(L, out, pitch); break;    \
    case K420_FULL_SCALAR: convert420FullScalar<PT>(L, out, pitch); break;    \
    case K420_HALF_SCALAR: convert420HalfScalar<PT>(L, out, pitch); break;    \
    case K420_QUARTER_SCALAR: convert420Quarter<PT>(L, out, pitch); break;    \
    case K420_QUARTER_TABLES: convert420QuarterTables<PT>(L, out, pitch); break; \
    case K422_HALF_TABLES: convert422HalfTables<PT>(L, out, pitch); break;    \
    case K440_HALF_TABLES: convert440HalfTables<PT>(L, out, pitch); break;    \
    case K420_EIGHTH_SCALAR: convert420Eighth<PT>(L, out, pitch); break;      \
    case K444_FULL_DSP: convert444FullDSP<PT>(L, out, pitch); break;          \
    case K444_FULL_TABLES: convert444FullTables<PT>(L, out, pitch); break;    \
    case K420_FULL_TABLES: convert420FullTables<PT>(L, out, pitch); break;    \
    case K444_HALF_TABLES: convert444HalfTables<PT>(L, out, pitch); break;    \
    case K420_HALF_TABLES: convert420HalfTables<PT>(L, out, pitch); break;    \
    case K422_FULL_TABLES: convert422FullTables<PT>(L, out, pitch); break;    \
    case K440_FULL_TABLES: convert440FullTables<PT>(L, out, pitch); break;    \
    case K444_QUARTER_DSP: convertReducedDSP<PT, 1>(L, out, pitch, 2); break; \
    case K444_EIGHTH_DSP: convertReducedDSP<PT, 1>(L, out, pitch, 3); break;  \
    case K422_FULL_DSP: convert422FullDSP<PT>(L, out, pitch); break;          \
    case K420_FULL_DSP: convert420FullDSP<PT>(L, out, pitch); break;          \
    case K420_HALF_DSP: convert420HalfDSP<PT>(L, out, pitch); break;          \
    case K420_QUARTER_DSP: convertReducedDSP<PT, 2>(L, out, pitch, 2); break; \
    case K420_EIGHTH_DSP: convertReducedDSP<PT, 2>(L, out, pitch, 3); break;
#if VX_SIMD
#define SIMD_KERNEL_CASES(PT)                                                \
    case KGREY_FULL_SIMD: convertGrayFullSIMD<PT>(L, out, pitch); break;     \
    case KGREY_HALF_SIMD: convertGrayHalfSIMD<PT>(L, out, pitch); break;     \
    case K444_FULL_SIMD: convert444FullSIMD<PT>(L, out, pitch); break;       \
    case K444_HALF_SIMD: convert444HalfSIMD<PT>(L, out, pitch); break;       \
    case K422_FULL_SIMD: convert422FullSIMD<PT>(L, out, pitch); break;       \
    case K422_HALF_SIMD: convert422HalfSIMD<PT>(L, out, pitch); break;       \
    case K440_FULL_SIMD: convert440FullSIMD<PT>(L, out, pitch); break;       \
    case K440_HALF_SIMD: convert440HalfSIMD<PT>(L, out, pitch); break;       \
    case K420_FULL_SIMD: convert420FullSIMD<PT>(L, out, pitch); break;       \
    case K420_HALF_SIMD: convert420HalfSIMD<PT>(L, out, pitch); break;       \
    case K420_QUARTER_SIMD: convert420QuarterSIMD<PT>(L, out, pitch); break;
#else
#define SIMD_KERNEL_CASES(PT)
#endif
#define RUN_COLOUR_KERNEL(PT, ID) \
    switch (ID) {                  \
        SCALAR_KERNEL_CASES(PT)    \
        SIMD_KERNEL_CASES(PT)      \
    default: break;                \
    }

/* 4:2:0 at 1/8: one chroma sample for all four pixels. */
template <int PT>
static HOT_INLINE void convert420Eighth(const uint8_t *L, uint16_t *out, int pitch) {
    const uint8_t *Cb = L + 4 * MCU_SLOT_BYTES, *Cr = Cb + MCU_SLOT_BYTES;
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;
    Chroma k(Cb[0], Cr[0]);
    putYCC<PT>(out, 0, L[0] << 12, k);
    putYCC<PT>(out, 1, L[MCU_SLOT_BYTES] << 12, k);
    putYCC<PT>(out + pitch * px, 0, L[2 * MCU_SLOT_BYTES] << 12, k);
    putYCC<PT>(out + pitch * px, 1, L[3 * MCU_SLOT_BYTES] << 12, k);
}

/* The colour kernels: each converts an MCU that lies whole inside the row,
 * from its samples in sMCUs into rows pitch pixels apart. */
enum ColourKernelId {
    KERNEL_NONE,  // the general loop (convertGeneral, convertGrayScalar), which gives the same bytes
    K444_FULL_SCALAR, K444_HALF_SCALAR, K422_FULL_SCALAR, K422_HALF_SCALAR, K440_FULL_SCALAR,
    K440_HALF_SCALAR, K420_FULL_SCALAR, K420_HALF_SCALAR, K420_QUARTER_SCALAR, K420_EIGHTH_SCALAR,
    // on lane pairs, RGB565 types only
    K444_FULL_DSP, K422_FULL_DSP, K444_QUARTER_DSP, K444_EIGHTH_DSP, K420_FULL_DSP, K420_HALF_DSP, K420_QUARTER_DSP,
    K420_EIGHTH_DSP,
    // through the chroma tables, RGB565 types only
    K444_FULL_TABLES, K420_FULL_TABLES, K444_HALF_TABLES, K420_HALF_TABLES, K422_FULL_TABLES, K440_FULL_TABLES,
    K420_QUARTER_TABLES, K422_HALF_TABLES, K440_HALF_TABLES,
    // vector builds only
    KGREY_FULL_SIMD, KGREY_HALF_SIMD, K444_FULL_SIMD, K444_HALF_SIMD, K422_FULL_SIMD, K422_HALF_SIMD,
    K440_FULL_SIMD, K440_HALF_SIMD, K420_FULL_SIMD, K420_HALF_SIMD, K420_QUARTER_SIMD
};
/* The colour kernels of this build by layout and scale (1/1, 1/2, 1/4,
 * 1/8): the one place a kernel is chosen. A kernel serves an MCU whole
 * inside the row (4:2:0 at full size only in a row of whole MCUs, through
 * convert420Fast); KERNEL_NONE leaves the MCU to the general loop. The
 * decode loop's per-MCU call (JPEGConvertMCU) and the converter hosts
 * choose once per decode (mcuConverter) both end here, in convertColour,
 * convertGrayImage and convert420Fast. Size builds (VX_SIZE_KERNELS) keep
 * fewer kernels, and for RGB32 fewer still. */
enum { LAYOUT_GREY, LAYOUT_444, LAYOUT_422, LAYOUT_440, LAYOUT_420, LAYOUT_COUNT };
template <int PT>
struct ColourKernels {
    static constexpr bool k565 = PT != JPEG_PIXEL_RGB32;
    static constexpr bool kSpeed = !VX_SIZE_KERNELS;
    static constexpr bool kReduced = VX_REDUCED_DSP && k565;
    static constexpr bool kTables = VX_CHROMA_TABLES && k565;
    static constexpr bool kTables444 = kTables && kSpeed;  // size builds leave the 4 KB table out
    static constexpr bool kTablesHalf = kTables && kSpeed;  // and the half-size one
    static constexpr uint8_t id[LAYOUT_COUNT][4] = {
#if VX_SIMD
        {KGREY_FULL_SIMD, KGREY_HALF_SIMD, KERNEL_NONE, KERNEL_NONE},
        {K444_FULL_SIMD, K444_HALF_SIMD, KERNEL_NONE, KERNEL_NONE},
        {K422_FULL_SIMD, K422_HALF_SIMD, KERNEL_NONE, KERNEL_NONE},
        {K440_FULL_SIMD, K440_HALF_SIMD, KERNEL_NONE, KERNEL_NONE},
        {K420_FULL_SIMD, K420_HALF_SIMD, K420_QUARTER_SIMD, K420_EIGHTH_SCALAR},
#else
        {KERNEL_NONE, KERNEL_NONE, KERNEL_NONE, KERNEL_NONE},
        {k565 ? (VX_DSP ? K444_FULL_DSP : kTables444 ? K444_FULL_TABLES : K444_FULL_SCALAR)
              : kSpeed ? K444_FULL_SCALAR : KERNEL_NONE,
         kTablesHalf ? K444_HALF_TABLES : k565 || kSpeed ? K444_HALF_SCALAR : KERNEL_NONE,
         kReduced ? K444_QUARTER_DSP : KERNEL_NONE,
         kReduced ? K444_EIGHTH_DSP : KERNEL_NONE},
        {VX_DSP && k565 && kSpeed ? K422_FULL_DSP : kTables444 ? K422_FULL_TABLES : kSpeed ? K422_FULL_SCALAR : KERNEL_NONE,
         kTablesHalf ? K422_HALF_TABLES : kSpeed ? K422_HALF_SCALAR : KERNEL_NONE, KERNEL_NONE, KERNEL_NONE},
        {kTables444 ? K440_FULL_TABLES : kSpeed ? K440_FULL_SCALAR : KERNEL_NONE,
         kTablesHalf ? K440_HALF_TABLES : kSpeed ? K440_HALF_SCALAR : KERNEL_NONE, KERNEL_NONE, KERNEL_NONE},
        {VX_DSP && k565 ? K420_FULL_DSP : kTables ? K420_FULL_TABLES : K420_FULL_SCALAR,
         k565 ? (VX_DSP ? K420_HALF_DSP : kTablesHalf ? K420_HALF_TABLES : K420_HALF_SCALAR)
              : kSpeed ? K420_HALF_SCALAR : KERNEL_NONE,
         kReduced ? K420_QUARTER_DSP
         : kTables444 ? K420_QUARTER_TABLES
         : k565 || kSpeed ? K420_QUARTER_SCALAR
                          : KERNEL_NONE,
         kReduced ? K420_EIGHTH_DSP : k565 || kSpeed ? K420_EIGHTH_SCALAR : KERNEL_NONE},
#endif
    };
};
template <int PT>
constexpr uint8_t ColourKernels<PT>::id[LAYOUT_COUNT][4];

/* Runs the kernel of layout LAYOUT at scale S, when there is one. */
template <int PT, int LAYOUT, int S>
static HOT_INLINE bool runKernelAt(const uint8_t *L, uint16_t *out, int pitch) {
    if (ColourKernels<PT>::id[LAYOUT][S] == KERNEL_NONE) return false;
    RUN_COLOUR_KERNEL(PT, (ColourKernels<PT>::id[LAYOUT][S]))
    return true;
}

/* Colour MCU with HF x VF luma blocks (1x1, 2x1, 1x2, 2x2) and one Cb and
 * one Cr block; chroma samples are repeated over the pixels they cover. */
template <int PT, int HF, int VF>
static void convertColour(JPEGIMAGE *pJPEG, int x, int pitch) {
    const uint8_t *L = (const uint8_t *)pJPEG->sMCUs;
    const uint8_t *Cb = L + MCU_SLOT_BYTES * HF * VF, *Cr = Cb + MCU_SLOT_BYTES;
    const int s = scaleShift(pJPEG->iOptions);
    const int W = (8 * HF) >> s;
    const int w = pitch - x < W ? pitch - x : W;
    if (w <= 0) return;
    const int px = PT == JPEG_PIXEL_RGB32 ? 2 : 1;  // uint16_t elements per pixel
    uint16_t *out = pJPEG->usPixels + x * px;
    // The kernel of this build (ColourKernels) for an MCU whole inside the
    // row (4:2:0 at full size takes its kernel through convert420Fast), else
    // the general loop. The tests come in the order the compilers allocate
    // the kernels best in: a lane kernel at full size, the reduced scales,
    // the 4:4:4 shortcut of the general loop, then full and half size.
    constexpr int LAYOUT = HF == 1 ? (VF == 1 ? LAYOUT_444 : LAYOUT_440) : (VF == 1 ? LAYOUT_422 : LAYOUT_420);
    constexpr bool k444 = HF == 1 && VF == 1, k420 = HF == 2 && VF == 2;
    constexpr uint8_t k0 = ColourKernels<PT>::id[LAYOUT][0], k1 = ColourKernels<PT>::id[LAYOUT][1];
    constexpr uint8_t k2 = ColourKernels<PT>::id[LAYOUT][2], k3 = ColourKernels<PT>::id[LAYOUT][3];
    constexpr bool bLaneFirst = k444 && k0 == K444_FULL_DSP;
    if (bLaneFirst && s == 0 && w == 8) { RUN_COLOUR_KERNEL(PT, k0) return; }
    if (k420 && k2 != KERNEL_NONE && s == 2 && w == 4) { RUN_COLOUR_KERNEL(PT, k2) return; }
    if (k420 && k3 != KERNEL_NONE && s == 3 && w == 2) { RUN_COLOUR_KERNEL(PT, k3) return; }
    if (k444 && k2 != KERNEL_NONE && s >= 2 && w == W) {
        if (s == 2) { RUN_COLOUR_KERNEL(PT, k2) return; }
        RUN_COLOUR_KERNEL(PT, k3)
        return;
    }
    if (!VX_SIZE_KERNELS && k444 && s >= 2) {  // 4:4:4 at 1/4 and 1/8, the general loop's shortcut: each pixel its own chroma
        if (ColourKernels<PT>::kTables444) {  // through the chroma rows
            for (int r = 0; r < W; r++)
                for (int c = 0; c < w; c++) put444<PT>(out + r * pitch + c, L[2 * r + c], Cb[2 * r + c], Cr[2 * r + c]);
            return;
        }
        for (int r = 0; r < W; r++)  // W is H here
            for (int c = 0; c < w; c++)
                putYCC<PT>(out + r * pitch * px, c, L[2 * r + c] << 12, Chroma(Cb[2 * r + c], Cr[2 * r + c]));
        return;
    }
    if (w == 8 && k420 && k1 != KERNEL_NONE && s == 1) { RUN_COLOUR_KERNEL(PT, k1) return; }
    if (!bLaneFirst && w == 8 && k444 && k0 != KERNEL_NONE && s == 0) { RUN_COLOUR_KERNEL(PT, k0) return; }
    if (w == 4 && k444 && k1 != KERNEL_NONE && s == 1) { RUN_COLOUR_KERNEL(PT, k1) return; }
    if (w == W && HF + VF == 3 && k0 != KERNEL_NONE && s <= 1) {  // 4:2:2 and 4:4:0, full and half size
        if (s) {
            RUN_COLOUR_KERNEL(PT, k1)
        } else {
            RUN_COLOUR_KERNEL(PT, k0)
        }
        return;
    }
    convertGeneral<PT>(pJPEG, x, pitch, HF >> 1, VF >> 1);
}

/* Needs a whole 16x16 rectangle inside the row. */
template <int PT>
static void convert420Fast(JPEGIMAGE *pJPEG, int x, int pitch) {
    const uint8_t *L = (const uint8_t *)pJPEG->sMCUs;
    uint16_t *out = pJPEG->usPixels + x * (PT == JPEG_PIXEL_RGB32 ? 2 : 1);
    RUN_COLOUR_KERNEL(PT, (ColourKernels<PT>::id[LAYOUT_420][0]))
}
/* Full-size 4:4:4 with the MCU whole inside the row: the chroma-table
 * kernel straight away where the build has it (the one convertColour would
 * pick), else convertColour. */
template <int PT>
static void convert444Fast(JPEGIMAGE *pJPEG, int x, int pitch) {
    if (ColourKernels<PT>::id[LAYOUT_444][0] == K444_FULL_TABLES)
        convert444FullTables<PT>((const uint8_t *)pJPEG->sMCUs, pJPEG->usPixels + x, pitch);
    else
        convertColour<PT, 1, 1>(pJPEG, x, pitch);
}

/* Grey image MCU, w of its 8 >> s columns (the scalar twin of the vector
 * kernels at full and half size). */
template <int PT>
SCALAR_REFERENCE static void convertGrayScalar(const uint8_t *S, uint16_t *out, int pitch, int s, int w, int pt = PT) {
    const int W = 8 >> s;
    const int px = (PT >= 0 ? PT : pt) == JPEG_PIXEL_RGB32 ? 2 : 1;
    for (int r = 0; r < W; r++) {
        uint16_t *row = out + r * pitch * px;
        for (int c = 0; c < w; c++) {
            int g;
            if (s == 0) g = S[8 * r + c];
            else if (s == 1) g = (S[16 * r + 2 * c] + S[16 * r + 2 * c + 1] + S[16 * r + 2 * c + 8] + S[16 * r + 2 * c + 9] + 2) >> 2;
            else if (s == 2) g = S[2 * r + c];
            else g = S[0];
            putGrayAs<PT>(pt, row, c, g);
        }
    }
}

/* PT -1: the pixel type pt at run time, without the kernels. */
template <int PT>
static HOT_INLINE void convertGrayImageAs(JPEGIMAGE *pJPEG, int x, int pitch, int pt) {
    const uint8_t *S = (const uint8_t *)pJPEG->sMCUs;
    const int s = scaleShift(pJPEG->iOptions);
    const int W = 8 >> s;
    const int w = pitch - x < W ? pitch - x : W;
    if (w <= 0) return;
    uint16_t *out = pJPEG->usPixels + x * ((PT >= 0 ? PT : pt) == JPEG_PIXEL_RGB32 ? 2 : 1);
    constexpr int K = PT < 0 ? 0 : PT;
    if (PT >= 0 && w == W && s == 0 && runKernelAt<K, LAYOUT_GREY, 0>(S, out, pitch)) return;
    if (PT >= 0 && w == W && s == 1 && runKernelAt<K, LAYOUT_GREY, 1>(S, out, pitch)) return;
    convertGrayScalar<PT>(S, out, pitch, s, w, pt);
}
template <int PT>
static void convertGrayImage(JPEGIMAGE *pJPEG, int x, int pitch) {
    convertGrayImageAs<PT>(pJPEG, x, pitch, PT);
}

#if VX_SIMD
/* Grey bytes of an HF x VF MCU at half size: the rounded 2x2 averages (the
 * general loop's), a row of eight per vector, or two rows of four. */
template <int HF, int VF>
static void lumaHalfSIMD(const uint8_t *L, uint8_t *out, int pitch) {
    const vx16 k2 = vx_set1(2);
    for (int r = 0; r < 4 * VF; r += 3 - HF) {
        const uint8_t *l = L + MCU_SLOT_BYTES * ((r >> 2) * HF) + 16 * (r & 3);
        uint8_t g[8];
        vx_store_u8x8(g, vx_sra(vx_add(vx_load_sum2x2(l, HF == 2 ? l + MCU_SLOT_BYTES : l + 16), k2), 2));
        memcpy(out + r * pitch, g, 4 * HF);
        if (HF == 1) memcpy(out + (r + 1) * pitch, g + 4, 4);
    }
}
#endif

/* Grey bytes of any layout (HF = 1 << hs, VF = 1 << vs) at any scale. */
static HOT_INLINE void convertLumaLoop(JPEGIMAGE *pJPEG, int x, int pitch, int hs, int vs) {
    const int HF = 1 << hs, VF = 1 << vs;
    const uint8_t *L = (const uint8_t *)pJPEG->sMCUs;
    const int s = scaleShift(pJPEG->iOptions);
    const int W = (8 * HF) >> s, H = (8 * VF) >> s;
    const int w = pitch - x < W ? pitch - x : W;
    if (w <= 0) return;
    // In framebuffer mode the grey bytes always go to the framebuffer.
    uint8_t *base = (pJPEG->pDitherBuffer && !pJPEG->pFramebuffer) ? pJPEG->pDitherBuffer : (uint8_t *)pJPEG->usPixels;
    uint8_t *out = base + x;
    for (int r = 0; r < H; r++) {
        uint8_t *row = out + r * pitch;
        if (s == 0) {
            const uint8_t *l = L + MCU_SLOT_BYTES * ((r >> 3) * HF) + 8 * (r & 7);
            if (w == W) {
                memcpy(row, l, 8);
                if (HF == 2) memcpy(row + 8, l + MCU_SLOT_BYTES, 8);
            } else {
                for (int c = 0; c < w; c++) row[c] = l[MCU_SLOT_BYTES * (c >> 3) + (c & 7)];
            }
        } else if (s == 1) {
            const uint8_t *lrow = L + MCU_SLOT_BYTES * ((r >> 2) * HF) + 16 * (r & 3);
            for (int c = 0; c < w; c++) {
                const uint8_t *l = lrow + MCU_SLOT_BYTES * (c >> 2) + 2 * (c & 3);
                row[c] = (uint8_t)avg2x2(l);
            }
        } else if (s == 2) {
            for (int c = 0; c < w; c++) row[c] = L[MCU_SLOT_BYTES * ((r >> 1) * HF + (c >> 1)) + 2 * (r & 1) + (c & 1)];
        } else {
            for (int c = 0; c < w; c++) row[c] = L[MCU_SLOT_BYTES * (r * HF + c)];
        }
    }
}

template <int HF, int VF>
static void convertLuma(JPEGIMAGE *pJPEG, int x, int pitch) {
#if VX_SIMD
    const int s = scaleShift(pJPEG->iOptions), W = (8 * HF) >> s;
    if (s == 1 && pitch - x >= W) {
        uint8_t *base = (pJPEG->pDitherBuffer && !pJPEG->pFramebuffer) ? pJPEG->pDitherBuffer : (uint8_t *)pJPEG->usPixels;
        return lumaHalfSIMD<HF, VF>((const uint8_t *)pJPEG->sMCUs, base + x, pitch);
    }
#endif
    convertLumaLoop(pJPEG, x, pitch, HF >> 1, VF >> 1);
}

static void ConvertMCULuma(JPEGIMAGE *pJPEG, int x, int pitch) {
    const int ss = pJPEG->ucSubSample;
#if VX_COMPACT_COLOUR || (defined(__OPTIMIZE_SIZE__) && !VX_SIMD)
    // one copy of the loop, the layout at run time (size builds: a copy per
    // layout costs more flash than its speed is worth there)
    if (ss <= JPEG_SUBSAMPLE_444) return convertLumaLoop(pJPEG, x, pitch, 0, 0);
    return convertLumaLoop(pJPEG, x, pitch, (ss >> 4) - 1, (ss & 15) - 1);
#endif
    if (ss <= JPEG_SUBSAMPLE_444) convertLuma<1, 1>(pJPEG, x, pitch);
    else if (ss == JPEG_SUBSAMPLE_422) convertLuma<2, 1>(pJPEG, x, pitch);
    else if (ss == JPEG_SUBSAMPLE_440) convertLuma<1, 2>(pJPEG, x, pitch);
    else if (ss == JPEG_SUBSAMPLE_420) convertLuma<2, 2>(pJPEG, x, pitch);
}

/* The colour converters exist for the three types a row of kPixelTraits can
 * name as convertAs; the switch has no default, so a new converted type
 * without its converter is a compile error. */
#if defined(__GNUC__)
#pragma GCC diagnostic error "-Wswitch"
#endif
enum ConvertedColour { CONVERT_RGB565_LE = JPEG_PIXEL_RGB565_LE, CONVERT_RGB565_BE = JPEG_PIXEL_RGB565_BE,
                       CONVERT_RGB32 = JPEG_PIXEL_RGB32 };
#define DISPATCH_PT(CALL)                                                    \
    switch ((ConvertedColour)pixelTraits(pJPEG->ucPixelType).convertAs) {  \
    case CONVERT_RGB565_LE: CALL(JPEG_PIXEL_RGB565_LE); break;               \
    case CONVERT_RGB565_BE: CALL(VX_BE_SWAPPED ? JPEG_PIXEL_RGB565_LE : JPEG_PIXEL_RGB565_BE); break; \
    case CONVERT_RGB32: CALL(JPEG_PIXEL_RGB32); break;                       \
    }
#define GRAY_IMAGE(PT) convertGrayImage<PT>(pJPEG, x, pitch)
#define COLOUR_1X1(PT) convertColour<PT, 1, 1>(pJPEG, x, pitch)
#define COLOUR_2X1(PT) convertColour<PT, 2, 1>(pJPEG, x, pitch)
#define COLOUR_1X2(PT) convertColour<PT, 1, 2>(pJPEG, x, pitch)
#define COLOUR_2X2(PT) convertColour<PT, 2, 2>(pJPEG, x, pitch)
#define FAST_420(PT) convert420Fast<PT>(pJPEG, x, pitch)
#define FAST_444(PT) convert444Fast<PT>(pJPEG, x, pitch)

static void ConvertMCUGrayImage(JPEGIMAGE *pJPEG, int x, int pitch) {
#if defined(__OPTIMIZE_SIZE__) && !VX_SIMD  // one copy, the type at run time (no kernels there)
    return convertGrayImageAs<-1>(pJPEG, x, pitch, pixelTraits(pJPEG->ucPixelType).convertAs);
#endif
    DISPATCH_PT(GRAY_IMAGE)
}
static void ConvertMCU1x1(JPEGIMAGE *pJPEG, int x, int pitch) {
    if (VX_CHROMA_TABLES && !VX_SIZE_KERNELS && scaleShift(pJPEG->iOptions) == 0 && x + 8 <= pitch) {
        DISPATCH_PT(FAST_444)  // the chroma-table kernel without convertColour's tests
    } else {
        DISPATCH_PT(COLOUR_1X1)
    }
}
static void ConvertMCU2x1(JPEGIMAGE *pJPEG, int x, int pitch) { DISPATCH_PT(COLOUR_2X1) }
static void ConvertMCU1x2(JPEGIMAGE *pJPEG, int x, int pitch) { DISPATCH_PT(COLOUR_1X2) }
/* 4:2:0 at full size: the 16-bit arithmetic needs a whole 16x16 rectangle inside the row. */
static inline int fast420Fits(int x, int pitch) { return (pitch & 15) == 0 && x + 8 <= pitch; }
static void ConvertMCU2x2(JPEGIMAGE *pJPEG, int x, int pitch) {
    if (scaleShift(pJPEG->iOptions) == 0 && fast420Fits(x, pitch)) {
        DISPATCH_PT(FAST_420)
    } else {
        DISPATCH_PT(COLOUR_2X2)
    }
}

#if VELDRIX_WITH_SMOOTH
/* Whether JPEG_OPT_SMOOTH converts this decode's MCUs: colour output of
 * subsampled Y, Cb, Cr at 1/1, 1/2 and 1/4 (at 1/8 an MCU has one chroma
 * sample, and grey output reads no chroma). */
static int smoothConversion(const JPEGIMAGE *pJPEG) {
    const int ss = pJPEG->ucSubSample;
    return (pJPEG->iOptions & JPEG_OPT_SMOOTH) && isColourType(pJPEG->ucPixelType) && !isRGBCoded(pJPEG) &&
           pJPEG->ucNumComponents == 3 && !isGeneralLayout(pJPEG) &&
           (ss == JPEG_SUBSAMPLE_422 || ss == JPEG_SUBSAMPLE_440 || ss == JPEG_SUBSAMPLE_420 ||
            (ss == JPEG_SUBSAMPLE_444 && scaleShift(pJPEG->iOptions) >= 2));
}
static_assert(offsetof(JPEGIMAGE, sMCUs) % alignof(int) == 0 && alignof(JPEGIMAGE) >= alignof(int) &&
                  MCU_SLOT_BYTES >= 64 + 16 * sizeof(int) && JPEG_MCU_BLOCKS >= 3,
              "a smooth row's values fit the upper halves of the first three slots of sMCUs");
__attribute__((noinline)) static void ConvertMCUSmooth(JPEGIMAGE *pJPEG, int x, int pitch) {
    const int HF = pJPEG->ucSubSample >> 4, VF = pJPEG->ucSubSample & 15;  // 2x1, 1x2 or 2x2 here
    const int s = scaleShift(pJPEG->iOptions);
    const int W = (8 * HF) >> s, H = (8 * VF) >> s;
    const int w = pitch - x < W ? pitch - x : W;
    if (w <= 0) return;
    const int px = pixelTraits(pJPEG->ucPixelType).convertAs == JPEG_PIXEL_RGB32 ? 2 : 1;  // uint16_t elements per pixel
    uint16_t *out = pJPEG->usPixels + x * px;
    // a row's values in the upper halves of the first three slots of sMCUs
    // rather than on the stack: a block's samples (or means) take the first
    // 64 bytes of its slot, and its next coefficients are cleared before
    // they are decoded
    uint8_t *const slots = (uint8_t *)pJPEG->sMCUs;
    int *const y12 = (int *)(void *)(slots + 64);
    int *const cb = (int *)(void *)(slots + MCU_SLOT_BYTES + 64);
    int *const cr = (int *)(void *)(slots + 2 * MCU_SLOT_BYTES + 64);
    for (int r = 0; r < H; r++) {
        smoothRow(pJPEG, HF, VF, s, r, w, y12, cb, cr);
        DISPATCH_PT(PACK_SMOOTH_ROW)
    }
}
#else
static int smoothConversion(const JPEGIMAGE *) { return 0; }
static inline void ConvertMCUSmooth(JPEGIMAGE *, int, int) {}
#endif

/* RGB-coded frames (b11Bit's flag): the three components are red, green and
 * blue, so only the packing into the pixel type remains. Component 0 has HF x
 * VF blocks and is read where luma is, components 1 and 2 one block each,
 * read where Cb and Cr are; grey types get the usual luma weights. */
static HOT_INLINE int firstSample(const uint8_t *L, int HF, int r, int c, int s) {
    switch (s) {
    case 0: return L[128 * ((r >> 3) * HF + (c >> 3)) + 8 * (r & 7) + (c & 7)];
    case 1: {
        const uint8_t *l = L + 128 * ((r >> 2) * HF + (c >> 2)) + 16 * (r & 3) + 2 * (c & 3);
        return avg2x2(l);
    }
    case 2: return L[128 * ((r >> 1) * HF + (c >> 1)) + 2 * (r & 1) + (c & 1)];
    default: return L[128 * (r * HF + c)];
    }
}
/* hs, vs: log2 of the luma factors (0 or 1). */
#if defined(__OPTIMIZE_SIZE__)  // called per component: one copy
__attribute__((noinline)) static int coveringSample(const uint8_t *C, int hs, int vs, int r, int c, int s) {
#else
static HOT_INLINE int coveringSample(const uint8_t *C, int hs, int vs, int r, int c, int s) {
#endif
    switch (s) {
    case 0: return C[8 * (r >> vs) + (c >> hs)];
    case 1: {  // the samples under the 2x2 image pixels
        const int r0 = (2 * r) >> vs, c0 = (2 * c) >> hs, ns = 2 - hs - vs;  // 1 << ns samples
        int sum = 0;
        for (int i = 0; i < 2 >> vs; i++)
            for (int j = 0; j < 2 >> hs; j++) sum += C[8 * (r0 + i) + c0 + j];
        return (sum + ((1 << ns) >> 1)) >> ns;
    }
    case 2: return C[2 * (r >> vs) + (c >> hs)];
    default: return C[0];
    }
}
template <int PT>
static void packRowRGB(uint16_t *row, const uint8_t *R, const uint8_t *G, const uint8_t *B, int w) {
    for (int c = 0; c < w; c++) putRGB<PT>(row, c, R[c], G[c], B[c]);
}
#define PACK_ROW_RGB(PT) packRowRGB<PT>((uint16_t *)(void *)(out + (size_t)r * pitch * bytes), R, G, B, w)

/* hs, vs: log2 of component 0's factors; size builds keep one copy for
 * every layout, speed builds one per layout. */
static HOT_INLINE void convertRGBCodedLoop(JPEGIMAGE *pJPEG, int x, int pitch, int hs, int vs) {
    const int HF = 1 << hs, VF = 1 << vs;
    const uint8_t *L = (const uint8_t *)pJPEG->sMCUs;
    const uint8_t *C1 = L + 128 * HF * VF, *C2 = C1 + 128;
    const int s = scaleShift(pJPEG->iOptions);
    const int W = (8 * HF) >> s, H = (8 * VF) >> s;
    const int w = pitch - x < W ? pitch - x : W;
    if (w <= 0) return;
    const int bColour = isColourType(pJPEG->ucPixelType);
    const int bytes = bColour ? convertedBytes(pJPEG->ucPixelType) : 1;
    // grey bytes go where the luma converter puts them
    uint8_t *base = (!bColour && pJPEG->pDitherBuffer && !pJPEG->pFramebuffer) ? pJPEG->pDitherBuffer
                                                                              : (uint8_t *)pJPEG->usPixels;
    uint8_t *out = base + (size_t)x * bytes;
    uint8_t R[16], G[16], B[16];
    for (int r = 0; r < H; r++) {
        for (int c = 0; c < w; c++) {
            R[c] = (uint8_t)firstSample(L, HF, r, c, s);
            G[c] = (uint8_t)coveringSample(C1, hs, vs, r, c, s);
            B[c] = (uint8_t)coveringSample(C2, hs, vs, r, c, s);
        }
        if (bColour) {
            DISPATCH_PT(PACK_ROW_RGB)
        } else {  // 0.299, 0.587, 0.114 in units of 1/65536, rounded
            uint8_t *row = out + (size_t)r * pitch;
            for (int c = 0; c < w; c++) row[c] = (uint8_t)((19595 * R[c] + 38470 * G[c] + 7471 * B[c] + 32768) >> 16);
        }
    }
}
#if defined(__OPTIMIZE_SIZE__)
__attribute__((noinline)) static void convertRGBCodedAny(JPEGIMAGE *pJPEG, int x, int pitch, int hs, int vs) {
    convertRGBCodedLoop(pJPEG, x, pitch, hs, vs);
}
#endif
template <int HS, int VS>
static void convertRGBCoded(JPEGIMAGE *pJPEG, int x, int pitch) {
#if defined(__OPTIMIZE_SIZE__)
    convertRGBCodedAny(pJPEG, x, pitch, HS, VS);
#else
    convertRGBCodedLoop(pJPEG, x, pitch, HS, VS);
#endif
}

#if VX_GENERAL_LAYOUTS
/* ---------------------------------------------------------------------- */
/* General layouts: any sampling of up to ten blocks an MCU, in three or     */
/* four components (Y, Cb, Cr; R, G, B; C, M, Y, K; Y, Cb, Cr, K). The       */
/* decode loop reconstructs every block as soon as it is decoded, so block k */
/* of the MCU (layoutOf's order) leaves its samples at byte 64k of sMCUs,    */
/* beside the one coefficient block being decoded: ten blocks of samples and */
/* one of coefficients fill the record's six coefficient slots exactly.      */
/* These converters replicate each component's samples over the pixels they */
/* cover; at 1/2 each pixel takes the mean of what lies under its 2 x 2      */
/* image pixels, as the common converters do.                                */
/* ---------------------------------------------------------------------- */

enum { GENERAL_SLOT_COEFS = 32, GENERAL_SLOT_BYTES = 2 * GENERAL_SLOT_COEFS };
static_assert(10 * GENERAL_SLOT_BYTES + 2 * 64 <= 2 * JPEG_MCU_BLOCKS * 64, "ten sample blocks and a coefficient block fit sMCUs");

/* p * k / 255, rounded, for p and k in 0..255. */
static inline int mul255(int p, int k) {
    const int t = p * k + 128;
    return (t + (t >> 8)) >> 8;
}

/* Where each component's samples lie under the pixels of one MCU at a
 * scale: for output column c the byte offsets in the component's block row
 * of the samples under it, two at 1/2 (the same sample twice where one
 * covers both), one otherwise; rows are found per row (rowLine). */
struct GeneralTaps {
    int nComp, W, H, bHalf, bsShift;
    int fy[4], h[4], first[4];
    uint8_t col[4][32];       // [i][p], and at 1/2 (16 pixels at most) the second taps at [i][16 + p]
};
enum { GENERAL_TAP2 = 16 };  // where the second taps of a line start
/* Offsets of the samples under the n output pixels of a line: pixel p takes
 * sample (taps p + j) / f, stepped without division; 1 << bsShift samples a
 * block holds in each direction (8, 2 or 1), blocks 64 bytes apart. */
static void tapColumns(uint8_t *dst, int n, int taps, int j, int f, int bsShift) {
    int q = j / f, rem = j % f;
    const int mask = (1 << bsShift) - 1;
    for (int p = 0; p < n; p++) {
        dst[p] = (uint8_t)((q >> bsShift) * GENERAL_SLOT_BYTES + (q & mask));
        for (rem += taps; rem >= f; rem -= f) q++;
    }
}
static void generalTaps(const Layout &L, int s, int w, GeneralTaps &t) {
    t.nComp = L.nComp;
    t.W = (8 * L.hMax) >> s;
    t.H = (8 * L.vMax) >> s;
    t.bHalf = s == 1;
    t.bsShift = s <= 1 ? 3 : s == 2 ? 1 : 0;
    const int taps = t.bHalf ? 2 : 1;
    for (int i = 0; i < L.nComp; i++) {
        t.fy[i] = L.vMax / L.v[i];
        t.h[i] = L.h[i];
        t.first[i] = L.first[i];
        for (int j = 0; j < taps; j++) tapColumns(t.col[i] + GENERAL_TAP2 * j, w, taps, j, L.hMax / L.h[i], t.bsShift);
    }
}
/* Byte offset of component i's samples under output row r (the second of
 * the two at 1/2 when j is 1). */
static HOT_INLINE int rowLine(const GeneralTaps &t, int i, int j, int r) {
    const int sy = ((t.bHalf ? 2 * r : r) + j) / t.fy[i];
    return GENERAL_SLOT_BYTES * (t.first[i] + (sy >> t.bsShift) * t.h[i]) + ((sy & ((1 << t.bsShift) - 1)) << t.bsShift);
}
/* Four times the sample of component i under pixel (r, c): the sum of the
 * four at 1/2. */
static HOT_INLINE int sample4(const uint8_t *S, const GeneralTaps &t, int i, int r, int c) {
    const uint8_t *r0 = S + rowLine(t, i, 0, r);
    if (t.bHalf) {
        const uint8_t *r1 = S + rowLine(t, i, 1, r);
        const int c0 = t.col[i][c], c1 = t.col[i][GENERAL_TAP2 + c];
        return r0[c0] + r0[c1] + r1[c0] + r1[c1];
    }
    return 4 * r0[t.col[i][c]];
}
static HOT_INLINE int mean4(int v4) { return (v4 + 2) >> 2; }

/* R, G, B (0..255) from four times each component's sample (a, b, d, and
 * e for K) for the codings other than Y, Cb, Cr. Inks stored inverted (255
 * is no ink) multiply straight into the light; Y, Cb, Cr, K codes 255 minus
 * those stored C, M, Y by the usual transform. */
template <int CODING>
static HOT_INLINE void inksToRGB(int a, int b, int d, int e, int *pR, int *pG, int *pB) {
    if (CODING == CODING_RGB) {
        *pR = mean4(a);
        *pG = mean4(b);
        *pB = mean4(d);
        return;
    }
    int k = mean4(e), x, y, z;
    if (CODING == CODING_YCCK) {
        const Chroma ch(mean4(b), mean4(d));
        const int y12 = 1024 * a;
        x = 255 - clamp255((y12 + ch.r) >> 12);  // the transform codes 255 minus each stored ink
        y = 255 - clamp255((y12 + ch.g) >> 12);
        z = 255 - clamp255((y12 + ch.b) >> 12);
    } else {
        x = mean4(a);
        y = mean4(b);
        z = mean4(d);
        if (CODING == CODING_CMYK) {  // inks as amounts: 255 is full ink
            x = 255 - x;
            y = 255 - y;
            z = 255 - z;
            k = 255 - k;
        }
    }
    *pR = mul255(x, k);
    *pG = mul255(y, k);
    *pB = mul255(z, k);
}
/* R, G, B of pixel (r, c), whatever the coding other than Y, Cb, Cr. */
static void generalRGB(const uint8_t *S, const GeneralTaps &t, int coding, int r, int c, int *pR, int *pG, int *pB) {
    const int a = sample4(S, t, 0, r, c), b = sample4(S, t, 1, r, c), d = sample4(S, t, 2, r, c);
    const int e = t.nComp == 4 ? sample4(S, t, 3, r, c) : 0;
    switch (coding) {
    case CODING_RGB: inksToRGB<CODING_RGB>(a, b, d, e, pR, pG, pB); break;
    case CODING_YCCK: inksToRGB<CODING_YCCK>(a, b, d, e, pR, pG, pB); break;
    case CODING_CMYK: inksToRGB<CODING_CMYK>(a, b, d, e, pR, pG, pB); break;
    default: inksToRGB<CODING_CMYK_INVERTED>(a, b, d, e, pR, pG, pB); break;
    }
}

/* Four samples under each pixel of a row, as sample4, with the row's lines
 * taken once: component i's lines l0[i], l1[i]. */
template <bool HALF>
static HOT_INLINE int rowSample4(const uint8_t *const *l0, const uint8_t *const *l1, const GeneralTaps &t, int i, int c) {
    const int a = t.col[i][c];
    if (!HALF) return 4 * l0[i][a];
    const int b = t.col[i][GENERAL_TAP2 + c];
    return l0[i][a] + l0[i][b] + l1[i][a] + l1[i][b];
}

/* R, G, B of four samples of each component for a coding other than Y,
 * Cb, Cr, chosen at run time. */
static HOT_INLINE void inksToRGBAny(int coding, int a, int b, int d, int e, int *pR, int *pG, int *pB) {
    switch (coding) {
    case CODING_RGB: inksToRGB<CODING_RGB>(a, b, d, e, pR, pG, pB); break;
    case CODING_YCCK: inksToRGB<CODING_YCCK>(a, b, d, e, pR, pG, pB); break;
    case CODING_CMYK: inksToRGB<CODING_CMYK>(a, b, d, e, pR, pG, pB); break;
    default: inksToRGB<CODING_CMYK_INVERTED>(a, b, d, e, pR, pG, pB); break;
    }
}

/* The rows of an MCU: each row's sample lines taken once, then per pixel
 * the column offsets (two of each at 1/2). Y, Cb, Cr has rows of its own;
 * the other codings share one, choosing the coding per pixel. */
template <int PT, bool YCC, bool HALF>
static void generalRows(const uint8_t *S, uint8_t *out, int pitch, const GeneralTaps &t, int w, int coding) {
    for (int r = 0; r < t.H; r++) {
        uint16_t *row = (uint16_t *)(void *)(out + (size_t)r * pitch * convertedBytes(PT));
        const uint8_t *l0[4], *l1[4];
        for (int i = 0; i < t.nComp; i++) {
            l0[i] = S + rowLine(t, i, 0, r);
            l1[i] = S + rowLine(t, i, HALF, r);
        }
        for (int c = 0; c < w; c++) {
            const int a = rowSample4<HALF>(l0, l1, t, 0, c), b = rowSample4<HALF>(l0, l1, t, 1, c);
            const int d = rowSample4<HALF>(l0, l1, t, 2, c);
            if (YCC) {
                putYCC<PT>(row, c, 1024 * a, Chroma(mean4(b), mean4(d)));
            } else {
                const int e = t.nComp == 4 ? rowSample4<HALF>(l0, l1, t, 3, c) : 0;
                int R, G, B;
                inksToRGBAny(coding, a, b, d, e, &R, &G, &B);
                putRGB<PT>(row, c, R, G, B);
            }
        }
    }
}

#if !defined(__OPTIMIZE_SIZE__)
template <int PT>
static void convertGeneralColour(JPEGIMAGE *pJPEG, int x, int pitch, const GeneralTaps &t, int w) {
    const uint8_t *S = (const uint8_t *)pJPEG->sMCUs;
    uint8_t *out = (uint8_t *)pJPEG->usPixels + (size_t)x * convertedBytes(PT);
    const int coding = codingOf(pJPEG);
    if (coding == CODING_YCC) {
        if (t.bHalf) generalRows<PT, true, true>(S, out, pitch, t, w, coding);
        else generalRows<PT, true, false>(S, out, pitch, t, w, coding);
    } else {
        if (t.bHalf) generalRows<PT, false, true>(S, out, pitch, t, w, coding);
        else generalRows<PT, false, false>(S, out, pitch, t, w, coding);
    }
}
#else
/* Size builds: one loop for every coding, scale and pixel type. */
static void putRGBAny(uint16_t *row, int c, int pt, int R, int G, int B) {
    switch ((ConvertedColour)pt) {
    case CONVERT_RGB565_LE: putRGB<JPEG_PIXEL_RGB565_LE>(row, c, R, G, B); break;
    case CONVERT_RGB565_BE: putRGB<VX_BE_SWAPPED ? JPEG_PIXEL_RGB565_LE : JPEG_PIXEL_RGB565_BE>(row, c, R, G, B); break;
    case CONVERT_RGB32: putRGB<JPEG_PIXEL_RGB32>(row, c, R, G, B); break;
    }
}
static void convertGeneralAny(JPEGIMAGE *pJPEG, int x, int pitch, const GeneralTaps &t, int w) {
    const uint8_t *S = (const uint8_t *)pJPEG->sMCUs;
    const int pt = pixelTraits(pJPEG->ucPixelType).convertAs, bytes = convertedBytes(pt);
    const int coding = codingOf(pJPEG);
    uint8_t *out = (uint8_t *)pJPEG->usPixels + (size_t)x * bytes;
    for (int r = 0; r < t.H; r++) {
        uint16_t *row = (uint16_t *)(void *)(out + (size_t)r * pitch * bytes);
        const uint8_t *l0[4], *l1[4];
        for (int i = 0; i < t.nComp; i++) {
            l0[i] = S + rowLine(t, i, 0, r);
            l1[i] = S + rowLine(t, i, t.bHalf, r);
        }
        for (int c = 0; c < w; c++) {
            int v[4];
            for (int i = 0; i < t.nComp; i++)
                v[i] = t.bHalf ? rowSample4<true>(l0, l1, t, i, c) : rowSample4<false>(l0, l1, t, i, c);
            const int a = v[0], b = v[1], d = v[2];
            int R, G, B;
            if (coding == CODING_YCC) {
                const Chroma k(mean4(b), mean4(d));
                R = (1024 * a + k.r) >> 12;  // putRGB clamps
                G = (1024 * a + k.g) >> 12;
                B = (1024 * a + k.b) >> 12;
            } else {
                inksToRGBAny(coding, a, b, d, t.nComp == 4 ? v[3] : 0, &R, &G, &B);
            }
            putRGBAny(row, c, pt, R, G, B);
        }
    }
}
#endif

static void convertGeneralGrey(JPEGIMAGE *pJPEG, int x, int pitch, const GeneralTaps &t, int w) {
    const uint8_t *S = (const uint8_t *)pJPEG->sMCUs;
    const int coding = codingOf(pJPEG);
    // grey bytes go where the luma converter puts them
    uint8_t *base = (pJPEG->pDitherBuffer && !pJPEG->pFramebuffer) ? pJPEG->pDitherBuffer : (uint8_t *)pJPEG->usPixels;
    for (int r = 0; r < t.H; r++) {
        uint8_t *row = base + x + (size_t)r * pitch;
        for (int c = 0; c < w; c++) {
            if (coding == CODING_YCC) {
                row[c] = (uint8_t)mean4(sample4(S, t, 0, r, c));
            } else {  // 0.299, 0.587, 0.114 in units of 1/65536, rounded
                int R, G, B;
                generalRGB(S, t, coding, r, c, &R, &G, &B);
                row[c] = (uint8_t)((19595 * R + 38470 * G + 7471 * B + 32768) >> 16);
            }
        }
    }
}

#if !defined(__OPTIMIZE_SIZE__)
#define GENERAL_COLOUR(PT) convertGeneralColour<PT>(pJPEG, x, pitch, t, w)
#endif
/* Any layout, any coding, by the taps: the general converter. */
static void convertAnyLayout(JPEGIMAGE *pJPEG, int x, int pitch) {
    GeneralTaps t;
    const Layout L = layoutOf(pJPEG);
    const int s = scaleShift(pJPEG->iOptions), W = (8 * L.hMax) >> s;
    const int w = pitch - x < W ? pitch - x : W;
    if (w <= 0) return;
    generalTaps(L, s, w, t);
    if (isColourType(pJPEG->ucPixelType)) {
#if !defined(__OPTIMIZE_SIZE__)
        DISPATCH_PT(GENERAL_COLOUR)
#else
        convertGeneralAny(pJPEG, x, pitch, t, w);
#endif
    } else {
        convertGeneralGrey(pJPEG, x, pitch, t, w);
    }
}

/* Luma 2x2 over chroma 1x2 in Y, Cb, Cr, the 4:2:2 that motion JPEG
 * encoders write: two 4:2:2 MCUs stacked, blocks Y0 Y1 Y2 Y3 Cb0 Cb1 Cr0
 * Cr1, the top half Y0 Y1 Cb0 Cr0 and the bottom Y2 Y3 Cb1 Cr1. Builds with
 * the colour kernels convert each half by the 4:2:2 converters, which give
 * the general converter's bytes (the same formula and the same means). */
static inline int isStacked422(const JPEGIMAGE *pJPEG) {
    return pJPEG->ucNumComponents == 3 && pJPEG->ucSubSample == 0x22 && pJPEG->JPCI[1].component_index == 0x12 &&
           pJPEG->JPCI[2].component_index == 0x12 && pJPEG->JPCI[0].component_index == CODING_YCC;
}
/* Exchanges the first n bytes (a multiple of 4) of two sample blocks. */
static HOT_INLINE void swapSamples(uint8_t *a, uint8_t *b, int n) {
    for (int i = 0; i < n; i += 4) {
        const uint32_t u = load32(a + i), v = load32(b + i);
        memcpy(a + i, &v, 4);
        memcpy(b + i, &u, 4);
    }
}
/* Block k's samples sit at byte 64k. With Y1 and Y2 exchanged, the top half
 * is a 4:2:2 MCU's slots (128 bytes apart) at sMCUs and the bottom half one
 * at sMCUs + 64 bytes: each half converts in place, the bottom one 8 >> s
 * rows down. Grey output takes the four luma blocks where a 4:2:0 MCU
 * keeps them. sMCUs and usPixels are put back before the return. Out of
 * line, so that the common layouts' converter keeps its registers. */
#if VX_STACKED_422
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static void convertStacked422(JPEGIMAGE *pJPEG, int x, int pitch) {
    uint8_t *S = (uint8_t *)pJPEG->sMCUs;
    const int s = scaleShift(pJPEG->iOptions), n = s <= 1 ? 64 : 4;  // a block's sample bytes (64, 4 or 1) in whole words
    if (!isColourType(pJPEG->ucPixelType)) {
        memcpy(S + 3 * MCU_SLOT_BYTES, S + 3 * GENERAL_SLOT_BYTES, n);
        memcpy(S + 2 * MCU_SLOT_BYTES, S + 2 * GENERAL_SLOT_BYTES, n);
        memcpy(S + MCU_SLOT_BYTES, S + GENERAL_SLOT_BYTES, n);
#if VX_SIMD
        convertLuma<2, 2>(pJPEG, x, pitch);
#else  // what convertLuma<2, 2> runs there, inlined here, so that the common dispatch keeps its own
        convertLumaLoop(pJPEG, x, pitch, 1, 1);
#endif
        return;
    }
    swapSamples(S + GENERAL_SLOT_BYTES, S + 2 * GENERAL_SLOT_BYTES, n);
    DISPATCH_PT(COLOUR_2X1)
    uint16_t *const pixels = pJPEG->usPixels;
    pJPEG->sMCUs += GENERAL_SLOT_COEFS;
    pJPEG->usPixels += (size_t)(8 >> s) * (size_t)pitch * (size_t)(convertedBytes(pJPEG->ucPixelType) / 2);
    DISPATCH_PT(COLOUR_2X1)
    pJPEG->sMCUs -= GENERAL_SLOT_COEFS;
    pJPEG->usPixels = pixels;
}
#endif

/* A general layout's MCU: the stacked 4:2:2 by its halves (colour output
 * needs the layout kernels), everything else by the taps. The one place the
 * general layouts' converter is chosen; out of line, as it was before the
 * split, so that the callers' dispatch keeps its registers. */
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static void ConvertMCUGeneral(JPEGIMAGE *pJPEG, int x, int pitch) {
#if VX_STACKED_422
    if (isStacked422(pJPEG) && (!VX_COMPACT_COLOUR || !isColourType(pJPEG->ucPixelType)))
        return convertStacked422(pJPEG, x, pitch);
#endif
    convertAnyLayout(pJPEG, x, pitch);
}
#else
static void ConvertMCUGeneral(JPEGIMAGE *, int, int) {}  // such frames are refused at the open
#endif

static void ConvertMCURGBCoded(JPEGIMAGE *pJPEG, int x, int pitch) {
    if (isGeneralLayout(pJPEG)) {
        ConvertMCUGeneral(pJPEG, x, pitch);
        return;
    }
    if (!VELDRIX_WITH_RGB_FILES) return;  // RGB-coded frames of the common layouts are refused (leftOut)
    switch (pJPEG->ucSubSample) {
    case JPEG_SUBSAMPLE_444: convertRGBCoded<0, 0>(pJPEG, x, pitch); break;
    case JPEG_SUBSAMPLE_422: convertRGBCoded<1, 0>(pJPEG, x, pitch); break;
    case JPEG_SUBSAMPLE_440: convertRGBCoded<0, 1>(pJPEG, x, pitch); break;
    case JPEG_SUBSAMPLE_420: convertRGBCoded<1, 1>(pJPEG, x, pitch); break;
    default: break;
    }
}

#if VX_COMPACT_COLOUR
/* Builds without the colour kernels: the grey-image kernels and the full-
 * size 4:2:0 ones (their arithmetic is not the general formula's), the
 * general loop for every other layout and scale. */
static void convertCompact(JPEGIMAGE *pJPEG, int x, int pitch) {
    const int ss = pJPEG->ucSubSample, pt = pixelTraits(pJPEG->ucPixelType).convertAs;
    if (isGeneralLayout(pJPEG))
        ConvertMCUGeneral(pJPEG, x, pitch);
    else if (isRGBCoded(pJPEG))
        ConvertMCURGBCoded(pJPEG, x, pitch);
    else if (!isColourType(pJPEG->ucPixelType))
        ConvertMCULuma(pJPEG, x, pitch);
    else if (ss == JPEG_SUBSAMPLE_GRAY)
        convertGrayImageAs<-1>(pJPEG, x, pitch, pt);
    else if (ss == JPEG_SUBSAMPLE_420 && scaleShift(pJPEG->iOptions) == 0 && fast420Fits(x, pitch))
        // the 4:2:0 kernel's own arithmetic, one copy for both types
        convert420FullAs<-1>((const uint8_t *)pJPEG->sMCUs, pJPEG->usPixels + x * (pt == JPEG_PIXEL_RGB32 ? 2 : 1), pitch,
                             pt);
    else
        convertGeneralAny(pJPEG, x, pitch, (ss >> 4) - 1, (ss & 15) - 1, pt);
}
#endif

/* One MCU into the pixels, dispatched by the record's pixel type, layout
 * and colour coding: the decode loop's converter on 32-bit cores, and on
 * hosts the reference the tests hold mcuConverter's choice against. */
SCALAR_REFERENCE static void JPEGConvertMCU(JPEGIMAGE *pJPEG, int x, int pitch) {
#if VX_COMPACT_COLOUR
    return convertCompact(pJPEG, x, pitch);
#endif
    if (isRGBCoded(pJPEG)) {
        ConvertMCURGBCoded(pJPEG, x, pitch);
        return;
    }
    if (!isColourType(pJPEG->ucPixelType)) {
        ConvertMCULuma(pJPEG, x, pitch);
        return;
    }
    switch (pJPEG->ucSubSample) {
    case JPEG_SUBSAMPLE_GRAY: ConvertMCUGrayImage(pJPEG, x, pitch); break;
    case JPEG_SUBSAMPLE_444: ConvertMCU1x1(pJPEG, x, pitch); break;
    case JPEG_SUBSAMPLE_422: ConvertMCU2x1(pJPEG, x, pitch); break;
    case JPEG_SUBSAMPLE_440: ConvertMCU1x2(pJPEG, x, pitch); break;
    case JPEG_SUBSAMPLE_420: ConvertMCU2x2(pJPEG, x, pitch); break;
    default: break;
    }
}

#if VX_CORE64
/* The same choice made once per decode, for the decode loop to call
 * through: the pixel type, layout, scale and colour coding hold for a whole
 * decode. Hosts take it (no dispatch per MCU, and each converter its own
 * function); 32-bit cores keep JPEGConvertMCU, whose kernels their
 * compilers allocate better inside the one function. */
typedef void (*MCUConverter)(JPEGIMAGE *pJPEG, int x, int pitch);
template <int PT>
static void convert420Full(JPEGIMAGE *pJPEG, int x, int pitch) {
    if (fast420Fits(x, pitch)) convert420Fast<PT>(pJPEG, x, pitch);
    else convertColour<PT, 2, 2>(pJPEG, x, pitch);
}
template <int PT>
static MCUConverter colourConverter(int ucSubSample, int s) {
    switch (ucSubSample) {
    case JPEG_SUBSAMPLE_GRAY: return convertGrayImage<PT>;
    case JPEG_SUBSAMPLE_444: return convertColour<PT, 1, 1>;
    case JPEG_SUBSAMPLE_422: return convertColour<PT, 2, 1>;
    case JPEG_SUBSAMPLE_440: return convertColour<PT, 1, 2>;
    case JPEG_SUBSAMPLE_420: return s ? convertColour<PT, 2, 2> : convert420Full<PT>;
    default: return 0;
    }
}
static void convertNothing(JPEGIMAGE *, int, int) {}
static MCUConverter mcuConverter(const JPEGIMAGE *pJPEG) {
#if VX_COMPACT_COLOUR
    return convertCompact;
#endif
    MCUConverter f = 0;
    if (smoothConversion(pJPEG)) {
        f = ConvertMCUSmooth;
    } else if (isRGBCoded(pJPEG)) {
        f = isGeneralLayout(pJPEG) ? ConvertMCUGeneral : ConvertMCURGBCoded;
    } else if (!isColourType(pJPEG->ucPixelType)) {
        f = ConvertMCULuma;
    } else {
        const int ss = pJPEG->ucSubSample, s = scaleShift(pJPEG->iOptions);
        switch ((ConvertedColour)pixelTraits(pJPEG->ucPixelType).convertAs) {
        case CONVERT_RGB565_LE: f = colourConverter<JPEG_PIXEL_RGB565_LE>(ss, s); break;
        case CONVERT_RGB565_BE: f = colourConverter<VX_BE_SWAPPED ? JPEG_PIXEL_RGB565_LE : JPEG_PIXEL_RGB565_BE>(ss, s); break;
        case CONVERT_RGB32: f = colourConverter<JPEG_PIXEL_RGB32>(ss, s); break;
        }
    }
    return f ? f : convertNothing;
}
#endif

/* ---------------------------------------------------------------------- */
/* Output stage: where converted MCUs go, whatever decoded them: the      */
/* turns of the picture, the delivered rectangle, the strips assembled in */
/* the pixel buffer or the MCUs placed in the framebuffer, the pixel      */
/* types the converters do not write directly finished in place, grey     */
/* strips dithered to 4, 2 or 1 bits, and the draw callback. Owns         */
/* usPixels (strip and staging positions), pDitherBuffer's contents and   */
/* the JPEGDRAW it hands out while a decode runs.                         */
/* ---------------------------------------------------------------------- */

/* Turns as three bits, applied in this order: swap x and y, mirror x, mirror
 * y (both of the turned picture). Indexed by JPEG_ORIENT_* / EXIF value. */
enum { TURN_MIRROR_X = 1, TURN_MIRROR_Y = 2, TURN_SWAP = 4 };
static const uint8_t kTurnOfOrientation[9] = {0, 0, 1, 3, 2, 4, 5, 7, 6};

/* Turn a, then turn b: a swap in b moves a's mirroring to the other axis. */
static inline int composeTurns(int a, int b) {
    int m = a & 3;
    if (b & TURN_SWAP) m = ((m & 1) << 1) | (m >> 1);
    return ((a ^ b) & TURN_SWAP) | (m ^ (b & 3));
}

/* The turn a decode applies: the file's orientation under
 * JPEG_OPT_AUTO_ORIENT, then the explicit one; -1 for an unknown value. */
static int turnOf(const JPEGIMAGE *pJPEG, int iOptions, int iOrientation) {
    if (iOrientation < 0 || iOrientation > 8) return -1;
    int t = 0;
    if ((iOptions & JPEG_OPT_AUTO_ORIENT) && pJPEG->ucOrientation <= 8) t = kTurnOfOrientation[pJPEG->ucOrientation];
    return composeTurns(t, kTurnOfOrientation[iOrientation]);
}

/* The delivered, unturned picture at scale s in output pixels: the crop
 * rectangle's first column and row and its size. The crop starts on an MCU
 * boundary, so its start scales exactly; its end rounds up. */
struct OutputRect {
    int x0, y0, w, h;
};
static OutputRect deliveredRect(const JPEGIMAGE *pJPEG, int s) {
    OutputRect r;
    const int m = (1 << s) - 1;
    r.x0 = pJPEG->iCropX >> s;
    r.y0 = pJPEG->iCropY >> s;
    r.w = ((pJPEG->iCropX + pJPEG->iCropCX + m) >> s) - r.x0;
    r.h = ((pJPEG->iCropY + pJPEG->iCropCY + m) >> s) - r.y0;
    if (pJPEG->iCropCX <= 0) r.w = 0;
    if (pJPEG->iCropCY <= 0) r.h = 0;
    return r;
}

/* Where a w x h rectangle at (u, v) of a W x H picture lands once turned:
 * its corner (x, y) and size, and, for a destination whose rows are `stride`
 * pixels apart starting at that corner, the offset of the source's first
 * pixel and the steps to the next pixel of a source row and to the next row. */
struct TurnedRect {
    int x, y, w, h;
    long first, stepX, stepY;
};
static TurnedRect turnRect(int turn, int u, int v, int w, int h, int W, int H, int stride) {
    TurnedRect t;
    const int sw = turn & TURN_SWAP, mx = turn & TURN_MIRROR_X, my = turn & TURN_MIRROR_Y;
    t.w = sw ? h : w;
    t.h = sw ? w : h;
    const int tu = sw ? v : u, tv = sw ? u : v;
    t.x = mx ? (sw ? H : W) - (tu + t.w) : tu;
    t.y = my ? (sw ? W : H) - (tv + t.h) : tv;
    const long dx = mx ? -1 : 1, dy = my ? -(long)stride : stride;
    t.first = (my ? (long)(t.h - 1) * stride : 0) + (mx ? t.w - 1 : 0);
    t.stepX = sw ? dy : dx;
    t.stepY = sw ? dx : dy;
    return t;
}

template <int B>
static void copyPixelsTurned(const uint8_t *src, long srcStride, int w, int h, uint8_t *dst, const TurnedRect &t) {
    for (int r = 0; r < h; r++) {
        const uint8_t *s = src + r * srcStride;
        uint8_t *d = dst + (t.first + r * t.stepY) * B;
        for (int c = 0; c < w; c++, s += B, d += t.stepX * B) memcpy(d, s, B);
    }
}
/* Copies the w x h source rectangle (rows srcStride bytes apart, B bytes a
 * pixel) to dst, the corner of its turned place. */
static void copyTurned(const uint8_t *src, long srcStride, int w, int h, int B, uint8_t *dst, const TurnedRect &t) {
    if (!VELDRIX_WITH_TURNS || t.stepX == 1) {  // rows stay rows
        for (int r = 0; r < h; r++) copyBytes(dst + (t.first + r * t.stepY) * B, src + r * srcStride, (size_t)w * B);
        return;
    }
    switch (B) {
    case 1: copyPixelsTurned<1>(src, srcStride, w, h, dst, t); break;
    case 2: copyPixelsTurned<2>(src, srcStride, w, h, dst, t); break;
    case 3: copyPixelsTurned<3>(src, srcStride, w, h, dst, t); break;
    default: copyPixelsTurned<4>(src, srcStride, w, h, dst, t); break;
    }
}

/* The converters write RGB565 (low byte first) for BGR565 and RGB32 for
 * RGB888, and builds without the colour kernels RGB565 low byte first for
 * big-endian too; this turns n converted pixels at p into the delivered
 * type in place. Packing moves bytes forward only, so it never overtakes
 * its input. */
static inline int needsFinish(int pt) {
    return (VELDRIX_WITH_PANEL_TYPES && isPanelType(pt)) || (VX_BE_SWAPPED && pt == JPEG_PIXEL_RGB565_BE);
}
static void finishPixels(int pt, uint8_t *p, long n) {
    if (VX_BE_SWAPPED && pt == JPEG_PIXEL_RGB565_BE) {
        long i = 0;
#if VX_UNALIGNED_STORES
        for (; i + 2 <= n; i += 2, p += 4) {  // two pixels a word
            uint32_t v;
            memcpy(&v, p, 4);
            v = vx2_swap_bytes(v);
            memcpy(p, &v, 4);
        }
#endif
        for (; i < n; i++, p += 2) {
            const uint8_t lo = p[0];
            p[0] = p[1];
            p[1] = lo;
        }
    } else if (VELDRIX_WITH_PANEL_TYPES && pt == JPEG_PIXEL_RGB888) {
        long i = 0;
        for (; i + 4 <= n; i += 4) {  // four pixels read before any is written
            uint8_t q[16];
            memcpy(q, p + 4 * i, 16);
            uint8_t *d = p + 3 * i;
            memcpy(d, q, 3);
            memcpy(d + 3, q + 4, 3);
            memcpy(d + 6, q + 8, 3);
            memcpy(d + 9, q + 12, 3);
        }
        for (; i < n; i++) {
            p[3 * i] = p[4 * i];
            p[3 * i + 1] = p[4 * i + 1];
            p[3 * i + 2] = p[4 * i + 2];
        }
    } else if (VELDRIX_WITH_PANEL_TYPES && (pt == JPEG_PIXEL_BGR565_LE || pt == JPEG_PIXEL_BGR565_BE)) {
        const int bBE = pt == JPEG_PIXEL_BGR565_BE;
        for (long i = 0; i < n; i++, p += 2) {  // word by word, so that compilers vectorise it
            uint16_t v;
            memcpy(&v, p, 2);
            v = toLE16(v);  // the RGB565 value the converter stored low byte first
            v = (uint16_t)((v >> 11) | (v & 0x07E0) | (v << 11));
            v = bBE ? toBE16(v) : toLE16(v);
            memcpy(p, &v, 2);
        }
    }
}

/* Error diffusion of the grey strip in pDitherBuffer to 4, 2 or 1 bits per
 * pixel, packed in place; the error row lives in the idle pixel buffer. The
 * output levels k of n = 2^bpp - 1 stand for k * 255 / n, so level n is
 * white; each pixel writes the level nearest to its sample plus the error it
 * receives, and hands on the signed difference between the two with the
 * Floyd-Steinberg weights 7/16 (right), 3/16, 5/16, 1/16 (below left, below,
 * below right), the four shares summing to the whole error, so the strip
 * keeps its mean tone. Error cell E[c + 1] (signed bytes, at most 9/16 of
 * 127 in size) holds what column c of the next row receives; what leaves a
 * row at either edge (the right share of its last pixel, the lower left
 * share of its first) collects in E[0] and goes to the first pixel of the
 * next row, which otherwise, fed from above alone, stays dark. The error
 * row stays from one strip to the next. The last, partial group of a row is
 * written too, padded with zero bits. */
__attribute__((noinline)) static void JPEGDitherStrip(JPEGIMAGE *pJPEG, int iStripWidth, int iRows) {
    int bpp;
    switch (pJPEG->ucPixelType) {
    case JPEG_PIXEL_GRAY4_DITHER: bpp = 4; break;
    case JPEG_PIXEL_GRAY2_DITHER: bpp = 2; break;
    case JPEG_PIXEL_GRAY1_DITHER: bpp = 1; break;
    default: return;
    }
    const int ppb = 8 / bpp, n = (1 << bpp) - 1, step = 255 / n;
    const int S = (iStripWidth + ppb - 1) / ppb;
    int8_t *E = (int8_t *)(void *)pJPEG->usPixels;
    uint8_t *buf = pJPEG->pDitherBuffer;
    for (int r = 0; r < iRows; r++) {
        const uint8_t *in = buf + r * iStripWidth;
        uint8_t *out = buf + r * S;
        int carry = E[0] + E[1], acc = 0;
        E[0] = E[1] = 0;
        for (int x = 0; x < iStripWidth; x++) {
            int v = in[x] + carry;
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            const int k = ((v * n + 128) * 257) >> 16;  // (v * n + 127) / 255: the nearest level
            acc = ((acc << bpp) & 0xFF) | k;
            if (x % ppb == ppb - 1) {
                *out++ = (uint8_t)acc;
                acc = 0;
            }
            const int err = v - k * step;
            const int e1 = err >> 4, e3 = (3 * err) >> 4, e5 = (5 * err) >> 4;
            carry = (err - e1 - e3 - e5) + E[x + 2];
            E[x + 2] = (int8_t)e1;
            E[x + 1] = (int8_t)(E[x + 1] + e5);
            E[x] = (int8_t)(E[x] + e3);
        }
        E[0] = (int8_t)(E[0] + carry);  // at most 57 + 8 + 24 in size
        int rest = iStripWidth % ppb;
        if (rest) *out = (uint8_t)(acc << (bpp * (ppb - rest)));
    }
}

/* What the output stage found for the buffers: the widest strip (whole MCU
 * rows, grey before they are dithered in place), the room for the dither
 * error row, and the framebuffer rectangle (the delivered picture, turned)
 * at its pitch: nothing outside that rectangle is written. */
struct OutputCheck {
    int iStripWidth, iStripRows, iBatchWidth, iErrorRoom;
    int w, h, iPitch, iBytes;
};

/* Output stage: the one place converted MCUs go, whatever decoded them. It
 * assembles strips in the pixel buffer (or places MCUs in the framebuffer),
 * finishes the types the converters do not write directly, turns the
 * picture and calls the draw callback. A turned strip is copied, transposed
 * or reversed, into the part of the pixel buffer after the strip, which is
 * why turned strips hold half as many MCUs. The decode path calls begin()
 * once, startRow() per MCU row and putMCU() per MCU inside the crop, with
 * the MCU's samples in sMCUs. */
struct OutputStage {
    JPEGIMAGE *pJPEG;
    int pt, s, cx, cy, turn, convBytes, outBytes, bFinish;
    int c0, c1;                 // the crop's MCU columns, c1 exclusive
    OutputRect rect;            // the delivered picture before the turn
    int batch, dbOffset, dbCur, turnOffset;  // strip MCUs; buffer offsets in elements
    uint8_t *fb;
    int fbPitch, bFbDirect;     // framebuffer row stride; MCUs converted straight into it
    uint16_t *pixBase;
    int v, pitch, col, stripX;  // row of the MCU row in the picture; strip width, column, start
    int bCheckReader;           // the MCUs come from the window: none decoded past its data goes out
    int bSmooth;                // JPEG_OPT_SMOOTH's converter (smoothConversion)
#if VX_CORE64
    MCUConverter convert;       // the converter for the decode (mcuConverter)
#endif
    JPEGDRAW jd;

    /* Returns 0 (with the failure recorded) for a request it cannot serve. */
    __attribute__((noinline)) int begin(JPEGIMAGE *p, int scale, const McuGeometry &geo, int cols, int iTurn, int iPitch) {
        pJPEG = p;
        pt = p->ucPixelType;
        s = scale;
        cx = geo.w >> s;
        cy = geo.h >> s;
        turn = iTurn;
        convBytes = convertedBytes(pt);
        outBytes = pixelTraits(pt).bytes;
        bFinish = needsFinish(pt);
        c0 = p->iCropX / geo.w;
        c1 = (p->iCropX + p->iCropCX + geo.w - 1) / geo.w;
        if (c1 > cols) c1 = cols;
        rect = deliveredRect(p, s);
        pixBase = (uint16_t *)(void *)alignedPixels(p);
        fb = (uint8_t *)p->pFramebuffer;
        if (turn && isDitherType(pt))  // error diffusion runs along stored rows
            return failWith(p, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_TURNED_DITHER);
        const int bSwap = turn & TURN_SWAP;
        fbPitch = iPitch ? iPitch : bSwap ? p->iCropCY : p->iCropCX;
        if (iPitch < 0 || (fb && fbPitch < (bSwap ? rect.h : rect.w)))
            return failWith(p, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_PITCH);
        bFbDirect = !turn && !bFinish && fbPitch == p->iCropCX;

        // Strip size: as many MCUs as the pixel buffer holds; a turned strip
        // needs room for its copy as well.
        const int mcuBytes = cx * cy * convBytes;
        batch = 4096 / mcuBytes;
        if (batch > cols) batch = cols;
        dbOffset = 0;
        if ((p->iOptions & JPEG_OPT_DOUBLE_BUFFER) && !fb) {
            // strips that go to the one dither buffer cannot alternate halves
            if (isDitherType(pt) || (pt == JPEG_PIXEL_GRAY8 && p->pDitherBuffer))
                return failWith(p, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_DOUBLE_BUFFER_DITHER);
            batch >>= 1;
            dbOffset = 1024;
        }
        // an MCU of a general layout can fill the buffer (32 x 32 at 4 bytes)
        if (mcuBytes * (turn && !fb ? 2 : 1) > (dbOffset ? 2048 : 4096))
            return failWith(p, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_MCU_TOO_LARGE);
        if (batch > p->iMaxMCUs) batch = p->iMaxMCUs;  // each strip still within its half
        if (turn && batch > (dbOffset ? 2048 : 4096) / (2 * mcuBytes)) batch = (dbOffset ? 2048 : 4096) / (2 * mcuBytes);
        if (isDitherType(pt)) batch = cols;
        const int Wp = (p->iWidth + (1 << s) - 1) >> s, Hp = (p->iHeight + (1 << s) - 1) >> s;
        // strip positions up to the picture's far edge, turned or not, fit an int
        const int kIntMax = (int)(~0u >> 1), ext = (Wp > Hp ? Wp : Hp) + 16;
        if (p->iXOffset > kIntMax - ext || p->iYOffset > kIntMax - ext)
            return failWith(p, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_POSITION);
        if (rect.w != Wp && batch * cx > rect.w) batch = rect.w / cx;
        if (batch < 1) batch = 1;
        turnOffset = ((batch * mcuBytes + 15) & ~15) / 2;
        dbCur = 0;
        memset(&jd, 0, sizeof jd);
        jd.iBpp = pixelTraits(pt).bpp;
        bCheckReader = 1;
        bSmooth = smoothConversion(p);
#if VX_CORE64
        convert = mcuConverter(p);
#endif
        return 1;
    }

    /* Bytes at the start of the pixel buffer the strips (or the framebuffer
     * staging) can reach. */
    int bytesUsed() const {
        if (fb) return cx * cy * 4;
        if (isDitherType(pt)) return dbOffset * 2 + batch * cx + 2;
        return dbOffset * 2 + (turn ? 2 * turnOffset * 2 : batch * cx * cy * convBytes);
    }

    OutputCheck check() const {
        const int n = c1 - c0 < batch ? c1 - c0 : batch, bSwap = turn & TURN_SWAP;
        OutputCheck o = {n * cx, cy, batch * cx, dbOffset ? 2048 : 4096, bSwap ? rect.h : rect.w, bSwap ? rect.w : rect.h,
                         fbPitch, outBytes};
        return o;
    }

    /* The MCU row whose top is output row y of the image. */
    void startRow(int y) {
        v = y - rect.y0;
        col = 0;
        stripX = 0;
        const int n = c1 - c0 < batch ? c1 - c0 : batch;
        pitch = n * cx;
        if (fb) {
            pitch = fbPitch;
            if (bFbDirect && v >= 0 && v < rect.h)
                pJPEG->usPixels = (uint16_t *)(void *)(fb + (size_t)v * (size_t)fbPitch * outBytes);
        }
    }

    HOT_INLINE void convertMCU(int x, int iPitch) {
#if VX_CORE64
        convert(pJPEG, x, iPitch);
#else
        if (VELDRIX_WITH_SMOOTH && bSmooth) ConvertMCUSmooth(pJPEG, x, iPitch);
        else JPEGConvertMCU(pJPEG, x, iPitch);
#endif
    }

    /* MCU column c of the current row, converted from sMCUs. Returns the
     * draw callback's verdict (1 when nothing was drawn). */
    int putMCU(int c) {
        if (fb) {
            const int rowsLeft = rect.h - v;
            if (rowsLeft <= 0) return 1;
            if (bCheckReader && readerPastData(pJPEG)) return 0;  // no stale bytes into the caller's memory
            if (bFbDirect && rowsLeft >= cy && col + cx <= rect.w) convertMCU(col, fbPitch);
            else if (col < rect.w) stageIntoFramebuffer(rowsLeft < cy ? rowsLeft : cy);
            col += cx;
            return 1;
        }
        pJPEG->usPixels = pixBase + dbCur;
        convertMCU(col, pitch);
        col += cx;
        if (col != pitch && c != c1 - 1) return 1;
        return drawStrip(c);
    }

    /* Framebuffer MCUs that are turned, finished, clipped or placed with a
     * pitch of the caller's: converted into the pixel buffer, then copied.
     * The stand-in pitch keeps the full-size 4:2:0 choice of arithmetic that
     * a direct conversion with rows iCropCX wide would make. */
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    void stageIntoFramebuffer(int rows) {
        // what the copy needs kept in jd, idle in framebuffer mode, so that
        // the conversion runs from a minimal frame
        jd.pPixels = pJPEG->usPixels;
        jd.iHeight = rows;
        jd.iWidth = cx;
        const int w0 = pJPEG->iCropCX;
        if (isColourType(pt) && pJPEG->ucSubSample == JPEG_SUBSAMPLE_420 && s == 0 && !fast420Fits(col, w0))
            jd.iWidth = 24;
        pJPEG->usPixels = pixBase;
        convertMCU(0, jd.iWidth);
        pJPEG->usPixels = jd.pPixels;
        copyStaged(jd.iHeight, jd.iWidth);
    }

    /* The staged MCU (bp pixels a row) into the framebuffer. Out of line,
     * so that its locals are not stacked under the conversion. */
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    void copyStaged(int rows, int bp) {
        uint8_t *src = (uint8_t *)pixBase;
        const int w = rect.w - col < cx ? rect.w - col : cx;
        if ((VELDRIX_WITH_PANEL_TYPES || VX_BE_SWAPPED) && bFinish)
            for (int r = 0; r < rows; r++) finishPixels(pt, src + (size_t)r * bp * convBytes, w);
        const TurnedRect t = turnRect(turn, col, v, w, rows, rect.w, rect.h, fbPitch);
        copyTurned(src, (long)bp * convBytes, w, rows, outBytes, fb + ((size_t)t.y * fbPitch + t.x) * outBytes, t);
    }

    /* A turned strip: src's used x h pixels copied into the buffer after
     * the strip, turned, and jd set to draw them. Out of line, so that its
     * locals stay out of the MCU loop's frame. */
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    void turnStrip(const uint8_t *src, int used, int h) {
        uint8_t *dst = (uint8_t *)(pixBase + dbCur + turnOffset);
        const int tw = (turn & TURN_SWAP) ? h : used;
        const TurnedRect t = turnRect(turn, stripX, v, used, h, rect.w, rect.h, tw);
        copyTurned(src, (long)pitch * outBytes, used, h, outBytes, dst, t);
        jd.x = pJPEG->iXOffset + t.x;
        jd.y = pJPEG->iYOffset + t.y;
        jd.iWidth = jd.iWidthUsed = t.w;
        jd.iHeight = t.h;
        jd.pPixels = (uint16_t *)(void *)dst;
    }

    HOT_INLINE int drawStrip(int c) {
        if (bCheckReader && readerPastData(pJPEG)) return 0;  // the strip holds MCUs decoded from stale bytes
        jd.iWidth = jd.iWidthUsed = pitch;
        if (isDitherType(pt)) JPEGDitherStrip(pJPEG, pitch, cy);
        const int used = rect.w - stripX < pitch ? rect.w - stripX : pitch;
        const int Hp = (pJPEG->iHeight + (1 << s) - 1) >> s;
        const int y = v + rect.y0;
        const int h = y + cy > Hp ? Hp - y : cy;  // rows inside the image
        uint8_t *src = (isDitherType(pt) || (pt == JPEG_PIXEL_GRAY8 && pJPEG->pDitherBuffer))
                           ? pJPEG->pDitherBuffer : (uint8_t *)pJPEG->usPixels;
        if ((VELDRIX_WITH_PANEL_TYPES || VX_BE_SWAPPED) && bFinish) finishPixels(pt, src, (long)pitch * h);
        if (!VELDRIX_WITH_TURNS || !turn) {
            jd.x = pJPEG->iXOffset + stripX;
            jd.y = pJPEG->iYOffset + v;
            jd.iWidthUsed = used;
            jd.iHeight = h;
            jd.pPixels = (uint16_t *)(void *)src;
        } else {
            turnStrip(src, used, h);
        }
        jd.pUser = pJPEG->pUser;
        const int bContinue = pJPEG->pfnDraw(&jd);
        stripX += pitch;
        const int m = c1 - 1 - c;  // MCUs of the crop still to come in this row
        pitch = (m < batch ? m : batch) * cx;
        col = 0;
        dbCur ^= dbOffset;
        return bContinue;
    }
};

/* ---------------------------------------------------------------------- */
/* Decode driver: resolves options and scale, sizes the strips, walks the    */
/* MCUs (decode, reconstruct, convert, draw), keeps restart intervals and    */
/* refills the window. Owns usPixels and iResCount while it runs; the      */
/* block decoders get each component's table numbers from it.               */
/* ---------------------------------------------------------------------- */

/* Where a decode's blocks come from, chosen once per decode (blockSource);
 * 0, the window at 1/1 or 1/2, is what a cleared DecodeCtx names. */
enum BlockSource { BLOCKS_WHOLE, BLOCKS_FOUR, BLOCKS_DC, BLOCKS_FIRST_SCAN, BLOCKS_SMOOTH, BLOCKS_STORED, BLOCKS_ARITH };

struct DecodeCtx {
    int q0[4], qt[4];
    int bDCOnly;
    uint32_t uSmallFill;          // not 0: 2x2 samples a block (1/4, 1/8), and what idct2x2 adds to them,
                                  // QUARTER_ROUND at 1/4, QUARTER_NONE at 1/8 (0: 1/1, 1/2, smooth 1/4)
    int bProgressive;             // 1: the DC preview's block decoder; 2: JPEG_OPT_SMOOTH's at 1/4 and 1/8
    int source;                   // BlockSource
    const CoefStore *pStore;      // blocks come from the workspace, not the stream
    int bArith;                   // an arithmetic-coded frame from the window (bProgressive is set too)
    int iRow, iCol;               // the MCU the loop is at, for pStore
    SkipTable skip[2];            // by AC table number
    BlockTables tab[4];           // by component: what the block decoders take
};

static int blockSource(const DecodeCtx &ctx) {
    if (ctx.bProgressive == 2) return BLOCKS_SMOOTH;  // JPEG_OPT_SMOOTH at 1/4 and 1/8, from wherever
    if (ctx.pStore) return BLOCKS_STORED;
    if (ctx.bArith) return BLOCKS_ARITH;
    if (ctx.bProgressive) return BLOCKS_FIRST_SCAN;  // without a workspace: the first scan's DC
    return ctx.bDCOnly ? BLOCKS_DC : ctx.uSmallFill ? BLOCKS_FOUR : BLOCKS_WHOLE;
}

#if VELDRIX_WITH_SMOOTH
/* JPEG_OPT_SMOOTH at 1/4 and 1/8 (BLOCKS_SMOOTH): a block from wherever the
 * decode takes its blocks (the window, the workspace or the arithmetic
 * decoder), with every coefficient and not dequantised, reconstructed here
 * by smoothBlock, flat ones too (it rounds their DC), and flagged so that
 * the caller leaves it as it is (JPEGIDCT returns at once). Out of line: a
 * rare path, kept out of the default decoders' registers. */
/* (Its coefficients: out of line, so that their frame is not under smoothBlock's.) */
__attribute__((noinline)) static int unpackSmoothCoefs(JPEGIMAGE *pJPEG, const DecodeCtx &ctx, int iPlace, int *pPred) {
    const int comp = iPlace & 3, iOffset = (iPlace - comp) / 4;  // iPlace: 4 iOffset + comp (four arguments in registers)
    int rc;
    if (VELDRIX_WITH_WORKSPACE && ctx.pStore) {
        // the store keeps every coefficient with the option: the block as it is
        // stored (a copy of fetchStoredBlock's, which stays the default's alone)
        const CoefStore &st = *ctx.pStore;  // (unpackSmooth: a row the scans reach, a block kept)
        int bx, by;
        storedBlockPlace(st, comp, iOffset, ctx.iCol, ctx.iRow, &bx, &by);
        memcpy(pJPEG->sMCUs + iOffset, st.pCoef[comp] + ((size_t)by * st.bw[comp] + bx) * 64, 64 * sizeof(int16_t));
        *pPred = pJPEG->sMCUs[iOffset];
        pJPEG->u16MCUFlags = MCU_FLAGS_COLS_1_7 | MCU_FLAGS_ROWS_1_7;  // any coefficient may be non-zero
        rc = 0;
    } else if (ctx.bArith) {
        rc = arithUnpackBlock(pJPEG, iOffset, pPred, comp);
    } else if (iOffset < 0) {  // outside the crop
        return unpackBlock<0>(pJPEG, iOffset, pPred, ctx.tab[comp]);
    } else if (scaleShift(pJPEG->iOptions) == 3 && (comp == 0 || pJPEG->ucSubSample == JPEG_SUBSAMPLE_444)) {
        rc = unpackBlock<0>(pJPEG, iOffset, pPred, ctx.tab[comp]);  // 1/8 reads the DC alone of these
    } else {
        BlockTables raw = ctx.tab[comp];
        raw.pQuant = 0;
        rc = unpackBlock<63>(pJPEG, iOffset, pPred, raw);
    }
    return rc;
}
__attribute__((noinline)) static int unpackSmooth(JPEGIMAGE *pJPEG, const DecodeCtx &ctx, int iPlace, int *pPred) {
    const int comp = iPlace & 3, iOffset = (iPlace - comp) / 4;
    const int bStored = VELDRIX_WITH_WORKSPACE && ctx.pStore;
    if (bStored && ctx.iRow >= ctx.pStore->iReach) return -1;  // no scan's data reaches the row: the decode ends before it
    if (iOffset < 0 && (bStored || !ctx.bArith)) return bStored ? 0 : unpackSmoothCoefs(pJPEG, ctx, iPlace, pPred);
    const int rc = unpackSmoothCoefs(pJPEG, ctx, iPlace, pPred);
    if (iOffset >= 0) smoothBlock(pJPEG, iOffset, pJPEG->sQuantTable + 64 * ctx.qt[comp]);
    // 1/4: flagged, so that the caller leaves the block as it is (JPEGIDCT
    // returns at once); 1/8: not, so that it fills bytes 0..3 from the DC as
    // without the option (grey output reads them), beside smoothBlock's 4..7
    pJPEG->u16MCUFlags = scaleShift(pJPEG->iOptions) == 2;
    return rc;
}
#else
static inline int unpackSmooth(JPEGIMAGE *, const DecodeCtx &, int, int *) { return -1; }
#endif

/* Decodes one block and, unless it is discarded, reconstructs it. Hosts
 * take it into the MCU loop: the call and its spills cost more there than
 * the copies' code. */
static BLOCK_INLINE int decodeBlock(JPEGIMAGE *pJPEG, const DecodeCtx &ctx, int comp, int iOffset, int *pPred) {
    if (pJPEG->iVLCOff >= REFILL_AT) JPEGRefill(pJPEG);
    const BlockTables &tabs = ctx.tab[comp];
    int rc;
    if (ctx.source <= BLOCKS_FOUR) {  // the window at 1/1, 1/2 or 1/4
        if (VX_BLOCK_COPIES && iOffset < 0)  // a discarded block
            rc = unpackEighth(pJPEG, iOffset, pPred, tabs);
        else if (ctx.source == BLOCKS_FOUR && iOffset >= 0)
            rc = unpackQuarter(pJPEG, iOffset, pPred, tabs);
        else {
            rc = unpackWhole(pJPEG, iOffset, pPred, tabs);
            // with the copies, only the whole blocks kept come here: where
            // the decoder stored them dequantised, reconstructed without the
            // tests below, which hold for every block of the decode
            if (VX_WHOLE_DIRECT) {
                int16_t *blk = pJPEG->sMCUs + iOffset;
                if (pJPEG->u16MCUFlags) idctDequantised(blk, pJPEG->u16MCUFlags);
                else memset(blk, (uint8_t)rangeByte((int)(((uint32_t)*pPred * (uint32_t)ctx.q0[comp]) >> 5)), 64);
                return rc;
            }
        }
    } else if (ctx.source == BLOCKS_DC) {  // 1/8 from the window: the DC's sample
        rc = unpackEighth(pJPEG, iOffset, pPred, tabs);
        if (iOffset >= 0) {
            uint8_t *dst = (uint8_t *)(pJPEG->sMCUs + iOffset);
            dst[0] = dst[1] = dst[2] = dst[3] = (uint8_t)rangeByte((int)(((uint32_t)*pPred * (uint32_t)ctx.q0[comp]) >> 5));
        }
        return rc;
    } else if (ctx.source == BLOCKS_FIRST_SCAN)
        rc = JPEGUnpackMCU_P(pJPEG, iOffset, pPred, tabs);
    else if (ctx.source == BLOCKS_ARITH)
        rc = arithUnpackBlock(pJPEG, iOffset, pPred, comp);
    else if (VELDRIX_WITH_SMOOTH && ctx.source == BLOCKS_SMOOTH)
        rc = unpackSmooth(pJPEG, ctx, 4 * iOffset + comp, pPred);
    else
        rc = VELDRIX_WITH_WORKSPACE ? fetchStoredBlock(pJPEG, *ctx.pStore, comp, iOffset, ctx.iCol, ctx.iRow, pPred) : -1;
    if (iOffset >= 0) {
        if (!ctx.bDCOnly && pJPEG->u16MCUFlags) {
            if (ctx.uSmallFill)  // 1/4: what JPEGIDCT does there, without the call
                idct2x2(pJPEG->sMCUs + iOffset, pJPEG->sQuantTable + 64 * ctx.qt[comp], ctx.uSmallFill);
            else if (VX_DEQUANT_IN_DECODER && !VX_WHOLE_DIRECT && !ctx.pStore && !ctx.bProgressive)
                idctDequantised(pJPEG->sMCUs + iOffset, pJPEG->u16MCUFlags);
            else if (VX_QUANT_IDCT)
                JPEGIDCT(pJPEG, iOffset, ctx.qt[comp]);
        } else {
            uint8_t *dst = (uint8_t *)(pJPEG->sMCUs + iOffset);
            if (ctx.uSmallFill) {  // rounded as idct2x2 rounds (a multiply-add)
                dst[0] = dst[1] = dst[2] = dst[3] =
                    (uint8_t)rangeByte((int)(((uint32_t)*pPred * (uint32_t)ctx.q0[comp] + ctx.uSmallFill) >> 5));
            } else {
                memset(dst, (uint8_t)rangeByte((int)(((uint32_t)*pPred * (uint32_t)ctx.q0[comp]) >> 5)), 64);
            }
        }
    }
    return rc;
}

/* Skip tables go at the top of the pixel buffer, above the iUsed bytes the
 * strips (or, in framebuffer mode, one clipped MCU) can reach: the luma
 * table first, each as large as the room allows, none below 8 bits. A table
 * that finds no room there (wide strips) takes 8 bits in the free half of a
 * DC lookup table. The bottom of the buffer, not yet written, is the
 * builder's scratch. ctx comes cleared. Returns the lowest byte offset the
 * tables take in the pixel buffer (4096: none). */
static int placeSkipTables(JPEGIMAGE *pJPEG, DecodeCtx &ctx, uint16_t *pixBase, int s, int bChroma, int iUsed) {
    int top = 4096, spare = 0;
    // full and half size keep (nearly) every coefficient; builds without the
    // reduced-scale copies skip no coefficients by table either, nor do the
    // progressive and arithmetic decoders, nor JPEG_OPT_SMOOTH at 1/4
    if (s < 2 || ctx.bProgressive == 1 || (ctx.bProgressive == 2 && s == 2) || !VX_SCALE_COPIES) return top;
    for (int c = 0; c < (bChroma ? 3 : 1); c++) {
        const int t = pJPEG->JPCI[c].ac_tbl_no;
        if (t > 1) continue;
        if (!ctx.skip[t].pEntries) {
            int b = 10;
            while (b >= 8 && top - (2 << b) < (iUsed > (2 << b) ? iUsed : (2 << b))) b--;
            uint16_t *dst;
            if (b >= 8) {
                top -= 2 << b;
                dst = pixBase + top / 2;
            } else {  // two AC tables, two DC tables: a free half is always left
                b = 8;
                dst = (uint16_t *)(void *)(pJPEG->ucHuffDC + DC_TABLE_BYTES * spare++ + DC_TABLE_FREE);
            }
            buildSkipTable(pJPEG->usHuffAC + t * 2048, dst, b, pixBase);
            ctx.skip[t].pEntries = dst;
            ctx.skip[t].uShift = (unsigned)((VX_CORE64 ? 64 : 32) - b);
        }
        ctx.tab[c].pSkip = &ctx.skip[t];
    }
    return top;
}

#if VX_GENERAL_LAYOUTS
/* The blocks of one MCU of a general layout, for the decode loop: block k
 * decoded into the coefficient slot at byte 64k and reconstructed there at
 * once by decodeBlock (its samples stay at 64k, the next block's
 * coefficients overwrite the rest), or discarded (F = -8); from the stream
 * or the workspace alike. Components after the first are discarded for grey
 * output of Y, Cb, Cr. Out of line, so that the loop keeps its registers. */
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static int decodeGeneralMCU(JPEGIMAGE *pJPEG, const DecodeCtx &ctx, int F, int bAll, int *pred) {
    int err = 0;
    // each component's blocks, by its sampling byte (layoutOf's order and
    // counts, without the rest of the layout)
    for (int i = 0, k = 0; i < pJPEG->ucNumComponents; i++) {
        const int hv = samplingOf(pJPEG, i), n = ((hv >> 4) ? hv >> 4 : 1) * ((hv & 15) ? hv & 15 : 1);
        const int keep = i == 0 || bAll ? F : -8;
        for (int b = 0; b < n; b++, k++) err |= decodeBlock(pJPEG, ctx, i, keep | (GENERAL_SLOT_COEFS * k), &pred[i]);
    }
    return err;
}
#else
static int decodeGeneralMCU(JPEGIMAGE *, const DecodeCtx &, int, int, int *) { return 0; }
#endif

static int openRefused(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams);
static void setCrop(JPEGIMAGE *pJPEG, int x, int y, int w, int h);

/* Component i's sampling byte (i > 0; 0: the frame has no such component). */
static inline uint8_t chromaSampling(const JPEGIMAGE *pJPEG, int i) {
    return i < pJPEG->ucNumComponents ? (uint8_t)pJPEG->JPCI[i].component_index : 0;
}
/* A decode uses up the window and rescales the quantisation tables in place,
 * so a decode after another parses the stream again from the start of its
 * frame, as the open did, and keeps what the caller set since (settings,
 * crop, output):
 * the record is then the one a fresh open and the same settings give, the
 * last decode's error gone with it. pCrop (x, y, width, height), when given,
 * is the crop to keep: the caller's own, after a thumbnail decode rounded
 * the stored one to the thumbnail's MCUs. */
static int JPEGParseAgain(JPEGIMAGE *pJPEG, const int *pCrop) {
    struct Kept {  // what the open installed and the caller set
        JPEG_READ_CALLBACK *pfnRead;
        JPEG_SEEK_CALLBACK *pfnSeek;
        JPEG_DRAW_CALLBACK *pfnDraw;
        JPEG_OPEN_CALLBACK *pfnOpen;
        JPEG_CLOSE_CALLBACK *pfnClose;
        JPEGFILE file;
        void *pUser, *pFramebuffer;
        uint8_t *pDitherBuffer;
        int iMaxMCUs, iXOffset, iYOffset, iOptions;
        int iWidth, iHeight, iCropX, iCropY, iCropCX, iCropCY;  // the frame the crop was set on
        uint8_t ucMemType, ucPixelType, ucSubSample;
        uint8_t ucChroma[3];  // and the other components' sampling bytes: a general layout's MCU
    } k = {pJPEG->pfnRead, pJPEG->pfnSeek, pJPEG->pfnDraw, pJPEG->pfnOpen, pJPEG->pfnClose, pJPEG->JPEGFile,
           pJPEG->pUser, pJPEG->pFramebuffer, pJPEG->pDitherBuffer, pJPEG->iMaxMCUs, pJPEG->iXOffset,
           pJPEG->iYOffset, pJPEG->iOptions, pJPEG->iWidth, pJPEG->iHeight, pJPEG->iCropX, pJPEG->iCropY, pJPEG->iCropCX,
           pJPEG->iCropCY, pJPEG->ucMemType, pJPEG->ucPixelType, pJPEG->ucSubSample,
           {chromaSampling(pJPEG, 1), chromaSampling(pJPEG, 2), chromaSampling(pJPEG, 3)}};
    // cleared as by the open, all but the pixel and coefficient buffers,
    // which the parse and the decode write before they read them, and the
    // Huffman lookups with the frame state in them: the parse builds the
    // lookups afresh, or keeps them when they are built from its code sets;
    // and the bytes of the frame the walk to it read last, when the source
    // still stands past them (the parse goes on from there, as if it had
    // read them itself)
    FrameState fs = frameState(pJPEG);
    if (fs.usHeld && pJPEG->JPEGFile.iPos != fs.iStart - fs.usHeldAt + fs.usHeld) {
        fs.usHeld = fs.usHeldAt = 0;
        putFrameState(pJPEG, fs);
    }
    uint8_t *const rec = (uint8_t *)pJPEG;
    memset(rec, 0, (size_t)((uint8_t *)&pJPEG->usPixels - rec));
    memset(&pJPEG->pFramebuffer, 0, (size_t)(pJPEG->ucFileBuf - (uint8_t *)&pJPEG->pFramebuffer));
    memset(pJPEG->ucFileBuf + fs.usHeld, 0, (size_t)(JPEG_FILE_BUF_SIZE - fs.usHeld));
    pJPEG->pfnRead = k.pfnRead;
    pJPEG->pfnSeek = k.pfnSeek;
    pJPEG->pfnDraw = k.pfnDraw;
    pJPEG->pfnOpen = k.pfnOpen;
    pJPEG->pfnClose = k.pfnClose;
    pJPEG->JPEGFile = k.file;
    pJPEG->ucMemType = k.ucMemType;
    // a parse that fails leaves the record as the same failed open would
    const int ok = fs.usHeld || seekSource(pJPEG, fs.iStart)
                       ? JPEGParseInfo(pJPEG, 0)
                       : failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_SEEK_FAILED);
    pJPEG->ucPixelType = k.ucPixelType;
    pJPEG->iMaxMCUs = k.iMaxMCUs;
    pJPEG->pUser = k.pUser;
    pJPEG->pFramebuffer = k.pFramebuffer;
    pJPEG->pDitherBuffer = k.pDitherBuffer;
    pJPEG->iXOffset = k.iXOffset;
    pJPEG->iYOffset = k.iYOffset;
    pJPEG->iOptions = k.iOptions;
    if (!ok) return 0;
    if (pCrop) {
        pJPEG->iCropX = pCrop[0];
        pJPEG->iCropY = pCrop[1];
        pJPEG->iCropCX = pCrop[2];
        pJPEG->iCropCY = pCrop[3];
        return 1;
    }
    // The source changed under the record: the crop, and the buffers the
    // caller sized, were for another frame.
    if (pJPEG->iWidth != k.iWidth || pJPEG->iHeight != k.iHeight || pJPEG->ucSubSample != k.ucSubSample ||
        chromaSampling(pJPEG, 1) != k.ucChroma[0] || chromaSampling(pJPEG, 2) != k.ucChroma[1] ||
        chromaSampling(pJPEG, 3) != k.ucChroma[2])
        return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_FRAME_CHANGED);
    pJPEG->iCropX = k.iCropX;
    pJPEG->iCropY = k.iCropY;
    pJPEG->iCropCX = k.iCropCX;
    pJPEG->iCropCY = k.iCropCY;
    return 1;
}

/* Parses the EXIF thumbnail into the record, in place of the photo. Its
 * frame must be the one the open reported (the caller sized buffers from
 * it). The crop, given in image pixels, is rounded out again to the
 * thumbnail's MCUs; a framebuffer needs the rectangle the caller was told. */
static int parseThumbnail(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams) {
    if (!pJPEG->ucHasThumb) return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_NO_THUMB);
    const int x = pJPEG->iCropX, y = pJPEG->iCropY, w = pJPEG->iCropCX, h = pJPEG->iCropCY;
    const int bCrop = x || y || w != pJPEG->iWidth || h != pJPEG->iHeight;
    if (!JPEGParseInfo(pJPEG, 1) && openRefused(pJPEG, pParams)) return 0;  // a lent workspace may take it
    if (pJPEG->iWidth != pJPEG->iThumbWidth || pJPEG->iHeight != pJPEG->iThumbHeight)
        return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_THUMB_FRAME);
    if (bCrop) {
        setCrop(pJPEG, x, y, w, h);
        if (pJPEG->pFramebuffer &&
            (pJPEG->iCropX != x || pJPEG->iCropY != y || pJPEG->iCropCX != w || pJPEG->iCropCY != h))
            return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_THUMB_CROP);
    }
    return 1;
}

/* The open refused the file, or an earlier decode failed on it: no decode
 * until a new open, and the failure's code and reason stand. A progressive
 * or separate-scan file refused only for what its first scan asks of the
 * decoder without a workspace (separate scans, a first scan the preview
 * cannot use, Huffman tables 2 and 3 or a table shape the lookups cannot
 * hold) decodes through a lent workspace, which reads every scan itself. */
static int openRefused(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams) {
    const int r = pJPEG->b11Bit & REASON_MASK;
    if (VELDRIX_WITH_WORKSPACE && pJPEG->iError == JPEG_ERR_UNSUPPORTED && pParams->pWorkspace && needsWorkspace(pJPEG) &&
        (r == JPEG_REASON_SEPARATE_SCANS || r == JPEG_REASON_PROGRESSIVE_SCAN || r == JPEG_REASON_TABLE_2_3 ||
         r == JPEG_REASON_HUFFMAN_SHAPE)) {
        pJPEG->iError = JPEG_ERR_NONE;
        return 0;
    }
    return pJPEG->iError == JPEG_ERR_UNSUPPORTED || pJPEG->iError == JPEG_ERR_NOT_JPEG ||
           pJPEG->iError == JPEG_ERR_DECODE_FAILED;
}

/* True when the source's last two bytes are an end-of-image marker: a file
 * that is complete, so codes that fail at its end are damaged, not cut off.
 * Asked only once a decode has failed; the source is read again for it. */
static int sourceEndsWithEOI(JPEGIMAGE *pJPEG) {
    const int32_t iSize = pJPEG->JPEGFile.iSize;
    if (iSize < 4) return 0;
    uint8_t b[2] = {0, 0};
    if (pJPEG->pfnRead == readRAM || pJPEG->pfnRead == readFLASH) {
        if (!pJPEG->JPEGFile.pData) return 0;
        memcpy(b, pJPEG->JPEGFile.pData + iSize - 2, 2);
    } else if (!seekSource(pJPEG, iSize - 2) || readSource(pJPEG, b, 2) != 2) {
        return 0;
    }
    return b[0] == 0xFF && b[1] == 0xD9;
}

/* A request that needs a feature this build left out (veldrix_config.h).
 * Without the EXIF reader the file's orientation is unknown, so
 * JPEG_OPT_AUTO_ORIENT is refused rather than ignored. */
static int leftOut(const JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, int turn) {
    const int pt = pJPEG->ucPixelType, opt = pJPEG->iOptions;
    return (!VELDRIX_WITH_TURNS && turn) || (!VELDRIX_WITH_DITHER && kPixelTraits[pt].kind == PIXEL_DITHER) ||
           (!VELDRIX_WITH_PANEL_TYPES && isPanelType(pt)) ||
           (!VELDRIX_WITH_RGB_FILES && (pJPEG->b11Bit & OWN_PATH_FLAG) && codingOf(pJPEG) == CODING_RGB) ||
           (!VELDRIX_WITH_EXIF && (opt & (JPEG_OPT_EXIF_THUMB | JPEG_OPT_AUTO_ORIENT))) ||
           (!VELDRIX_WITH_WORKSPACE && pParams->pWorkspace && needsWorkspace(pJPEG)) ||
           (!VELDRIX_WITH_SMOOTH && (opt & JPEG_OPT_SMOOTH));
}

/* The output's buffers, each against its size, once the strips are sized;
 * the sizes go into the plan before any check, so a refused plan still
 * tells them. Kept out of line, away from the MCU loop's registers. */
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static int checkOutput(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, OutputCheck o, JPEGDECODEPLAN *pPlan) {
    const int bFb = pJPEG->pFramebuffer != NULL, pt = pJPEG->ucPixelType;
    const int bUses = !bFb && (isDitherType(pt) || (pt == JPEG_PIXEL_GRAY8 && pJPEG->pDitherBuffer));
    const int64_t iDitherNeed = bUses ? (int64_t)o.iStripWidth * o.iStripRows : 0;
    const int64_t iFbNeed = o.w > 0 && o.h > 0 ? ((int64_t)(o.h - 1) * o.iPitch + o.w) * o.iBytes : 0;
    if (pPlan) {
        pPlan->iDitherSize = clampSize(iDitherNeed);
        pPlan->iFramebufferSize = clampSize(iFbNeed);
        pPlan->iPitch = o.iPitch;
    }
    if (!bFb && !pJPEG->pfnDraw)  // strips are due but there is nowhere to send them
        return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_NO_OUTPUT);
    // whole MCU rows go to the caller's buffer; the error row must fit the pixel buffer
    const int bDither = !bFb && isDitherType(pt);
    if (bDither && !pJPEG->pDitherBuffer) return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_DITHER_BUFFER);
    if (bDither && o.iBatchWidth + 2 > o.iErrorRoom)
        return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_DITHER_WIDE);
    if (iDitherNeed && pParams->iDitherSize && iDitherNeed > pParams->iDitherSize)
        return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_DITHER_SMALL);
    if (bFb && pParams->iFramebufferSize && iFbNeed > pParams->iFramebufferSize)
        return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_FRAMEBUFFER_SMALL);
    return 1;
}

/* The plan's picture: the delivered rectangle after crop, scale and turn. */
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static void planPicture(const JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, int turn, int s, int pt,
                        int bPreview, JPEGDECODEPLAN *pPlan) {
    const OutputRect r = deliveredRect(pJPEG, s);
    pPlan->x = pParams->x;
    pPlan->y = pParams->y;
    pPlan->iWidth = (turn & TURN_SWAP) ? r.h : r.w;
    pPlan->iHeight = (turn & TURN_SWAP) ? r.w : r.h;
    pPlan->iOptions = pJPEG->iOptions;
    pPlan->bPreview = bPreview;
    pPlan->iBpp = pixelTraits(pt).bpp;
}

/* With pPlan, the decode's every check and no more: it fills the plan and
 * returns before anything is drawn, leaving the window and tables as parsed. */
/* The first part of a decode: the stream parsed again where an earlier
 * decode used it, every refusal that needs no geometry, the thumbnail's
 * parse and the turn. Out of line, so that the parser's frames are not
 * stacked under the MCU loop's. Returns 0 for a refusal, else PREPARED
 * with the turn in the low bits and PREPARED_WORKSPACE when the decode reads
 * its scans through the workspace (nothing of the caller's frame is written
 * through a pointer, so that none of it need be in memory). */
enum { PREPARED = 0x100, PREPARED_WORKSPACE = 0x10, PREPARED_TURN = 0x0F };
__attribute__((noinline)) static int prepareDecode(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams,
                                                   JPEGDECODEPLAN *pPlan) {
    // a request refused earlier is no state of the record (an open's refusals have other codes)
    if (pJPEG->iError == JPEG_ERR_BAD_PARAMETER) pJPEG->iError = JPEG_ERR_NONE;
    if (pJPEG->bb.pBuf) {  // an earlier decode used the window: the stream is parsed again, as an open does
        if (!pJPEG->pfnRead) return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_NO_SOURCE);
        JPEGParseAgain(pJPEG, NULL);  // a failure is refused below, as after the same failed open
    }
    if (openRefused(pJPEG, pParams)) return 0;
    if (!pJPEG->pfnRead)  // never opened, the source could not be opened, or closed
        return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_NO_SOURCE);
    // A frame maybe larger than the one an unsized framebuffer was set for.
    // A plan goes on: it gives the sizes the caller needs to set it again.
    if (VELDRIX_WITH_FRAMES && !pPlan && pJPEG->pFramebuffer && !pParams->iFramebufferSize &&
        frameState(pJPEG).bResized)
        return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_FRAME_RESIZED);
    // Step 1: options. The turn comes from the main image's orientation,
    // which a thumbnail shares.
    const int turn = turnOf(pJPEG, pJPEG->iOptions, pParams->iOrientation);
    if (turn < 0) return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_ORIENTATION);
    if (leftOut(pJPEG, pParams, turn)) return failWith(pJPEG, JPEG_ERR_UNSUPPORTED, JPEG_REASON_LEFT_OUT);
    if ((pJPEG->iOptions & JPEG_OPT_EXIF_THUMB) && !pJPEG->ucHasThumb)
        return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_NO_THUMB);
    pJPEG->bb.pBuf = pJPEG->ucFileBuf;  // from here on this decode changes the record
    if (VELDRIX_WITH_EXIF && (pJPEG->iOptions & JPEG_OPT_EXIF_THUMB) && !parseThumbnail(pJPEG, pParams)) return 0;
    const int bWorkspace = VELDRIX_WITH_WORKSPACE && pParams->pWorkspace && needsWorkspace(pJPEG);
    if (pPlan && VELDRIX_WITH_WORKSPACE) {
        pPlan->iWorkspaceSize = workspaceSize(pJPEG, scaleShift(pJPEG->iOptions), &pPlan->iWorkspaceMinimum);
        pPlan->iPasses = bWorkspace ? workspacePasses(pJPEG, scaleShift(pJPEG->iOptions), pParams->pWorkspace,
                                                      pParams->iWorkspaceSize) : 0;
    }
    // without one, only a first scan that is the interleaved DC scan of every component gives a preview
    if (!bWorkspace && needsWorkspace(pJPEG)) {
        if (!isProgressiveMode(pJPEG->ucMode))
            return failWith(pJPEG, JPEG_ERR_UNSUPPORTED, JPEG_REASON_SEPARATE_SCANS);
        if (pJPEG->ucComponentsInScan != pJPEG->ucNumComponents || pJPEG->iScanStart || pJPEG->cApproxBitsHigh)
            return failWith(pJPEG, JPEG_ERR_UNSUPPORTED, JPEG_REASON_PROGRESSIVE_SCAN);
    }
    // (the preview is the first scan's DC: JPEG_OPT_SMOOTH leaves it as it is)
    if (isProgressiveMode(pJPEG->ucMode) && !bWorkspace)
        pJPEG->iOptions = (pJPEG->iOptions | JPEG_OPT_SCALE_EIGHTH) & ~JPEG_OPT_SMOOTH;
    return PREPARED | turn | (bWorkspace ? PREPARED_WORKSPACE : 0);
}

/* The MCU loop's state: what steps 2 to 4 set up and the loop keeps. The
 * loop runs with it in its own frame, as locals addressed from the stack
 * pointer. A workspace decode keeps it between its bands in DC lookup table
 * 0 after the frame state, which none of its blocks reads (they come from
 * the workspace; workspaceStore marks the lookups stale), and copies it in
 * and out of the loop for each band: the band walk is driven beside the
 * loop, not under it, and starts from a shallow stack. The copy holds no
 * pointer into itself: a workspace decode places no skip tables
 * (DecodeCtx::tab[].pSkip stays null). */
struct MCULoop {
    OutputStage out;
    DecodeCtx ctx;
    CoefStore *store;             // a workspace decode's, else null
    int pred[4];
    int bContinue, iErr;
    int16_t rows, cols, r0, cbOff, crOff;  // MCU rows and columns; the chroma blocks' slots (after the luma ones)
    int16_t rFrom, rTo;           // a workspace decode's rows for the loop to run
    uint8_t bChroma, bColour, bGeneral, bAll;
};
#define MCU_LOOP_AT (2 * FRAME_STATE_AT)
static_assert(MCU_LOOP_AT + sizeof(MCULoop) <= DC_TABLE_BYTES, "a workspace decode's loop state fits DC lookup table 0");
static_assert((offsetof(JPEGIMAGE, ucHuffDC) + MCU_LOOP_AT) % alignof(MCULoop) == 0 && alignof(JPEGIMAGE) >= alignof(MCULoop),
              "DC lookup table 0 holds the loop state aligned");

/* Steps 2 to 4 of a decode into L: preparation, geometry, strips, output
 * format and, for a workspace decode, the store. Returns -1 when the MCU
 * loop is to run, else what the decode returns (a failure, a plan). */
__attribute__((noinline)) static int beginMCUs(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams,
                                               JPEGDECODEPLAN *pPlan, int turn, int bWorkspace, MCULoop &L) {
    const int opt = pJPEG->iOptions;
    const int s = scaleShift(opt);
    DecodeCtx &ctx = L.ctx;
    OutputStage &out = L.out;
    memset(&ctx, 0, sizeof ctx);
    // JPEG_OPT_SMOOTH at 1/4 and 1/8 keeps every coefficient: its own copy
    // of the block decoder (bProgressive 2), then JPEGIDCT's smoothBlock
    ctx.bArith = isArithmeticMode(pJPEG->ucMode) && !bWorkspace;
    const int bSmooth = smoothBlocks(pJPEG);
    // (with the option, 1/8's own output follows the fill's)
    ctx.uSmallFill = s == 3 ? QUARTER_NONE : s == 2 && !bSmooth ? QUARTER_ROUND : 0;
    ctx.bProgressive = bSmooth ? 2 : (isProgressiveMode(pJPEG->ucMode) || ctx.bArith) && !bWorkspace ? 1 : 0;
    if ((opt & JPEG_OPT_LUMA_ONLY) && isColourType(pJPEG->ucPixelType)) pJPEG->ucPixelType = JPEG_PIXEL_GRAY8;
    const int pt = pJPEG->ucPixelType;
    ctx.bDCOnly = s == 3 && !bSmooth;

    // Step 2: preparation and geometry.
    if (!pPlan) JPEGPrepareQuantTables(pJPEG);  // a plan leaves the tables as parsed
    JPEGSetupReader(pJPEG);
    for (int i = 0; i < 4; i++) {
        ctx.qt[i] = pJPEG->JPCI[i].quant_tbl_no & 3;
        ctx.q0[i] = (uint16_t)pJPEG->sQuantTable[64 * ctx.qt[i]];
        ctx.tab[i] = blockTables(pJPEG, pJPEG->JPCI[i].dc_tbl_no, pJPEG->JPCI[i].ac_tbl_no, 0,
                                 VX_DEQUANT_IN_DECODER ? pJPEG->sQuantTable + 64 * ctx.qt[i] : 0);
    }
    const McuGeometry geo = frameGeometry(pJPEG);
    if (!geo.nLuma) return failWith(pJPEG, JPEG_ERR_UNSUPPORTED, JPEG_REASON_SAMPLING);
    const int mw = geo.w, mh = geo.h;
    const int cols = (pJPEG->iWidth + mw - 1) / mw;  // a frame is at most 65535 x 65535
    const int rows = (pJPEG->iCropY + pJPEG->iCropCY + mh - 1) / mh;
    L.cols = (int16_t)cols;
    L.rows = (int16_t)rows;
    if (cols <= 0 || rows <= 0 || pJPEG->iCropCX <= 0 || pJPEG->iCropCY <= 0)  // nothing to draw is no success
        return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_EMPTY_CROP);
    if (pPlan) planPicture(pJPEG, pParams, turn, s, pt, isProgressiveMode(pJPEG->ucMode) && !bWorkspace, pPlan);  // a preview: the first scan alone
    const int bChroma = pJPEG->ucSubSample != JPEG_SUBSAMPLE_GRAY && pJPEG->ucNumComponents >= 3;
    L.bChroma = (uint8_t)bChroma;
    L.bColour = (uint8_t)(isColourType(pt) || isRGBCoded(pJPEG));  // grey from R, G, B needs all three
    L.cbOff = (int16_t)(MCU_SLOT_COEFS * geo.nLuma);
    L.crOff = (int16_t)(L.cbOff + MCU_SLOT_COEFS);

    // Steps 3 and 4: strip size and output format.
    if (!out.begin(pJPEG, s, geo, cols, turn, pParams->iPitch)) return 0;
    uint16_t *const pixBase = (uint16_t *)(void *)alignedPixels(pJPEG);
    const int bDither = !out.fb && isDitherType(pt);
    if (!checkOutput(pJPEG, pParams, out.check(), pPlan)) return 0;
    // a workspace decode takes its blocks from the workspace: no skip tables
    const int iTables = bWorkspace ? 4096 : placeSkipTables(pJPEG, ctx, pixBase, s, bChroma, out.bytesUsed());
    if (bDither) memset(pixBase, 0, (size_t)iTables);
    if (bWorkspace && pPlan) return planWorkspace(pJPEG, pParams, s);
    CoefStore *const store = L.store = bWorkspace ? workspaceStore(pJPEG) : 0;
    if (bWorkspace) {
        if (!setupCoefStore(pJPEG, pParams, s, store)) return 0;
        beginStore(pJPEG, store);
        ctx.pStore = store;
        out.bCheckReader = 0;  // the loop reads the workspace, not the window
        pJPEG->iResInterval = 0;  // restarts are phase 1's business
    }
    if (pPlan) return 1;
    ctx.source = blockSource(ctx);
    L.r0 = (int16_t)(pJPEG->iCropY / mh);
    // a general layout decodes its blocks out of line; components other than
    // luma are needed for colour output or when they are not Cb and Cr
    L.bGeneral = (uint8_t)isGeneralLayout(pJPEG);
    L.bAll = (uint8_t)(L.bColour || codingOf(pJPEG) != CODING_YCC);
    return -1;
}

/* What a decode returns once its MCU loop has ended. */
__attribute__((noinline)) static int endMCUs(JPEGIMAGE *pJPEG, const MCULoop &L) {
    const int iErr = L.iErr;
    const CoefStore *const store = L.store;
    if (VELDRIX_WITH_WORKSPACE && store) {  // the scans were read into the workspace; the loop read no window
#ifdef VELDRIX_WORK_PROBE
        VELDRIX_WORK_PROBE(*store);  // a test build's look at the passes and the blocks decoded
#endif
        // the loop stopped at a row no scan's data reaches (iReach): the walk's failure, or
        // a complete file without the data
        if (iErr) return failWith(pJPEG, store->iError ? store->iError : JPEG_ERR_DECODE_FAILED,
                                  store->iError ? store->iReason : JPEG_REASON_DATA_DAMAGED);
        if (store->iError) return failWith(pJPEG, store->iError, store->iReason);
        return 1;
    }
    if (!iErr && !readerPastData(pJPEG)) return 1;
    // the data ran out (a truncated file, a failed read), or it is damaged
    int iReason = JPEG_REASON_DATA_DAMAGED;
    if (readerPastData(pJPEG) || endOfData(pJPEG))
        iReason = !dataUsedUp(pJPEG)                                 ? JPEG_REASON_READ_FAILED
                  : (pJPEG->ucFF & FF_CUT)                             ? JPEG_REASON_IMAGE_CUT
                  : (pJPEG->ucFF & FF_ENDED) || sourceEndsWithEOI(pJPEG) ? JPEG_REASON_DATA_DAMAGED
                                                                        : JPEG_REASON_TRUNCATED;
    return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, iReason);
}

/* The loop's start: predictors, restart count, nothing failed yet. */
static void startMCUs(JPEGIMAGE *pJPEG, MCULoop &L) {
    L.pred[0] = L.pred[1] = L.pred[2] = L.pred[3] = 0;
    pJPEG->iResCount = pJPEG->iResInterval;
    L.bContinue = 1;
    L.iErr = 0;
}

/* Step 5, the MCU loop. pKept null: a whole decode without a workspace, or
 * a plan (steps 2 to 4 first, into this frame); returns what the decode
 * returns. Else the MCU rows [rFrom, rTo) of a workspace decode, whose loop
 * state pKept holds; returns 0. The loop ends early when the draw callback
 * asks to stop or an MCU fails (bContinue, iErr). */
__attribute__((noinline)) static int mcuLoop(JPEGIMAGE *pJPEG, MCULoop *pKept, const JPEGDECODEPARAMS *pParams,
                                             JPEGDECODEPLAN *pPlan, int turn) {
    MCULoop L;
    int rFrom = 0, rTo;
    if (!pKept) {
        const int rc = beginMCUs(pJPEG, pParams, pPlan, turn, 0, L);
        if (rc >= 0) return rc;
        startMCUs(pJPEG, L);
        rTo = L.rows;
    } else {
        memcpy(&L, pKept, sizeof L);
        rFrom = L.rFrom;
        rTo = L.rTo;
    }
    DecodeCtx &ctx = L.ctx;
    OutputStage &out = L.out;
    const int cols = L.cols, r0 = L.r0, cbOff = L.cbOff;  // cbOff: after the luma blocks
    const int bChroma = L.bChroma, bGeneral = L.bGeneral, bAll = L.bAll;
    // the chroma blocks' slots, or discarded (F | -8 is -8 whatever F)
    const int cbAt = L.bColour ? cbOff : -8, crAt = L.bColour ? L.crOff : -8;
    int *const pred = L.pred;
    int bContinue = 1, iErr = 0;
    for (int r = rFrom; r < rTo && bContinue && !iErr; r++) {
        out.startRow(r * out.cy);
        ctx.iRow = r;
        const int cFirst = r < r0 ? cols : out.c0, cEnd = out.c1;  // the MCUs of the row inside the crop
        for (int c = 0; c < cols; c++) {
            ctx.iCol = c;
            const int bSkip = c < cFirst || c >= cEnd;
            const int F = bSkip ? -8 : 0;
            int iMCUErr = 0;
            if (VX_GENERAL_LAYOUTS && bGeneral) {
                iMCUErr = decodeGeneralMCU(pJPEG, ctx, F, bAll, pred);
            } else {
                for (int o = 0; o < cbOff; o += MCU_SLOT_COEFS) iMCUErr |= decodeBlock(pJPEG, ctx, 0, F | o, &pred[0]);
                if (bChroma) {
                    iMCUErr |= decodeBlock(pJPEG, ctx, 1, F | cbAt, &pred[1]);
                    iMCUErr |= decodeBlock(pJPEG, ctx, 2, F | crAt, &pred[2]);
                }
            }
            if (!bSkip && !iMCUErr) bContinue = out.putMCU(c);  // a damaged MCU is never shown
            if (pJPEG->iResInterval && --pJPEG->iResCount == 0) {
                pJPEG->iResCount = pJPEG->iResInterval;
                pred[0] = pred[1] = pred[2] = pred[3] = 0;
                if (isArithmeticMode(pJPEG->ucMode))
                    arithRestartWindow(pJPEG);  // its decoder finds the marker
                else
                    pJPEG->bb.ulBitOff = (pJPEG->bb.ulBitOff + 7) & ~7u;
            }
            if (pJPEG->iVLCOff >= REFILL_AT) JPEGRefill(pJPEG);
            iErr |= iMCUErr;
            if (!bContinue || iErr) break;
        }
    }
    L.bContinue = bContinue;
    L.iErr = iErr;
    if (!pKept) return endMCUs(pJPEG, L);
    memcpy(pKept, &L, sizeof L);
    return 0;
}

/* A workspace decode (not a plan): steps 2 to 4 into the loop state in the
 * record, then each band pass and the loop over the rows it stored. */
__attribute__((noinline)) static int runBands(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, int turn) {
    clearLookupCodes(pJPEG);  // the loop state overwrites DC lookup table 0
    MCULoop &L = *(MCULoop *)(void *)(pJPEG->ucHuffDC + MCU_LOOP_AT);
    const int rc = beginMCUs(pJPEG, pParams, NULL, turn, 1, L);
    if (rc >= 0) return rc;
    CoefStore *const store = L.store;
    const int rows = L.rows;
    // The first band pass before the loop: it walks the whole file and
    // latches each component's quantisation table, which the loop then
    // takes; a file the walk refuses draws nothing.
    storeBand(pJPEG, *store, L.r0, L.r0 + store->bandRows < rows ? L.r0 + store->bandRows : rows);
    if (store->bFatal) return failWith(pJPEG, store->iError, store->iReason);
    for (int i = 0; i < 4; i++) {
        L.ctx.qt[i] = i;  // each component's own slot (beginStore)
        L.ctx.q0[i] = (uint16_t)pJPEG->sQuantTable[64 * i];
    }
    startMCUs(pJPEG, L);
    // each band's rows once its pass has stored them; the rows above the
    // crop go with the first band
    for (int r = 0; r < rows && L.bContinue && !L.iErr;) {
        if (r >= store->bandEnd && r >= L.r0)
            storeBand(pJPEG, *store, r, r + store->bandRows < rows ? r + store->bandRows : rows);
        int rEnd = store->bandEnd < rows ? store->bandEnd : rows;
        if (rEnd <= r) rEnd = r + 1;
        L.rFrom = (int16_t)r;
        L.rTo = (int16_t)rEnd;
        mcuLoop(pJPEG, &L, NULL, NULL, 0);
        r = rEnd;
    }
    return endMCUs(pJPEG, L);
}

/* The plan of a workspace decode: its checks, with the loop state on the
 * stack, so that the record's lookups stay as they are. */
__attribute__((noinline)) static int planBands(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, JPEGDECODEPLAN *pPlan,
                                               int turn) {
    MCULoop L;
    return beginMCUs(pJPEG, pParams, pPlan, turn, 1, L);
}

/* The rest of a decode: geometry, output, the MCU loop. */
static int runMCUs(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, JPEGDECODEPLAN *pPlan, int turn,
                   int bWorkspace) {
    if (VELDRIX_WITH_WORKSPACE && bWorkspace)
        return pPlan ? planBands(pJPEG, pParams, pPlan, turn) : runBands(pJPEG, pParams, turn);
    return mcuLoop(pJPEG, NULL, pParams, pPlan, turn);
}

static int DecodeJPEG(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, JPEGDECODEPLAN *pPlan) {
    const int v = prepareDecode(pJPEG, pParams, pPlan);
    return v && runMCUs(pJPEG, pParams, pPlan, v & PREPARED_TURN, (v & PREPARED_WORKSPACE) != 0);
}

/* ---------------------------------------------------------------------- */
/* Frames of a stream: motion JPEG as concatenated frames, the video chunks */
/* of an AVI, a camera's frames. The walk goes from the current frame       */
/* (FrameState) past its data and over whatever lies between frames (chunk  */
/* headers, padding, an index) to the next SOI that starts a frame header;  */
/* that frame is parsed as an open would, with the caller's settings kept.  */
/* It reads the source through a ScanIn in ucFileBuf, which the parse then  */
/* fills anew.                                                              */
/* ---------------------------------------------------------------------- */

#if VELDRIX_WITH_FRAMES
/* Source position of the next byte the ScanIn hands out. */
static inline int32_t scanInPos(const ScanIn &in) {
    return in.pJPEG->JPEGFile.iPos - (int32_t)(in.end - in.p);
}

/* After an SOI marker: 1 when a marker segment of a frame header follows
 * (fill bytes allowed), which an SOI of stray bytes seldom has. A marker
 * that could itself start an image is left for the walk to look at. */
static int startsFrameHeader(ScanIn &in) {
    if (scanInByte(in) != 0xFF) return 0;
    int c;
    do c = scanInByte(in); while (c == 0xFF);
    if (c >= 0xC0 && c <= 0xFE && (c < 0xD0 || c > 0xD9)) return 1;
    if (c > 0) in.iMarker = c;
    return 0;
}

/* Steps over a marker segment of the frame (its marker read): 1, or 0 for
 * a length too short to be one (the frame is damaged), -1 at the end of the
 * source. A table, frame or scan header with an SOI in it (APPn and COM
 * segments may carry a whole JPEG stream: an EXIF thumbnail) is a header cut
 * short by the next frame: the walk goes on at that SOI. */
static int stepOverSegment(ScanIn &in, int m) {
    int L = scanIn16(in), prev = -1;
    if (L < 0) return -1;
    if (L < 2) return 0;
    if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
        for (L -= 2; L > 0;) {
            if (in.p == in.end && !scanInRefill(in)) return -1;
            const int n = (int)(in.end - in.p) < L ? (int)(in.end - in.p) : L;
            in.p += n;
            L -= n;
        }
        return 1;
    }
    for (L -= 2; L > 0; L--) {
        const int b = scanInByte(in);
        if (b < 0) return -1;
        if (prev == 0xFF && b == 0xD8) {
            in.iMarker = b;
            return 1;
        }
        prev = b;
    }
    return 1;
}

/* The source position of the SOI that starts the next frame header at or
 * after iFrom; when bInFrame, iFrom lies in the current frame (bFromData:
 * in its entropy-coded data) and the walk first goes past its segments and
 * data to its end. -1: the source ends first; -2: a read or seek failed.
 * The walk's last read stays in ucFileBuf: *pHeld bytes, the SOI at
 * *pAt among them (0, 0 when it began before them). */
static int32_t findFrame(JPEGIMAGE *pJPEG, int32_t iFrom, int bInFrame, int *pHeld, int *pAt) {
    *pHeld = *pAt = 0;
    if (iFrom >= pJPEG->JPEGFile.iSize) return -1;
    if (!seekSource(pJPEG, iFrom)) return -2;
    ScanIn in;
    memset(&in, 0, sizeof in);
    in.pJPEG = pJPEG;
    int bBetween = !bInFrame;  // past the frame's end: only an SOI counts
    for (;;) {
        const int m = nextMarker(in, 0);
        if (m < 0) return pJPEG->JPEGFile.iPos < pJPEG->JPEGFile.iSize ? -2 : -1;
        if (m == 0xD8) {  // another image; if it was inside this one, this one was cut short
            const int32_t at = scanInPos(in) - 2;
            if (startsFrameHeader(in)) {
                const int32_t bufAt = pJPEG->JPEGFile.iPos - (int32_t)(in.end - pJPEG->ucFileBuf);
                if (at >= bufAt) {
                    *pHeld = (int)(in.end - pJPEG->ucFileBuf);
                    *pAt = (int)(at - bufAt);
                }
                return at;
            }
            bBetween = 1;
        } else if (m == 0xD9) {
            bBetween = 1;
        } else if (!bBetween && m >= 0xC0 && m <= 0xFE) {
            // a segment of the frame (its header, or tables and scans after its first scan)
            const int rc = stepOverSegment(in, m);
            if (rc < 0) return pJPEG->JPEGFile.iPos < pJPEG->JPEGFile.iSize ? -2 : -1;
            if (rc == 0) bBetween = 1;  // a damaged frame: on to the next SOI
        }
    }
}

/* Makes the frame whose SOI is at iStart the current one: the record as an
 * open of it leaves it, the caller's settings kept (JPEGParseAgain). A
 * frame of the size and sampling of the one before keeps the crop; another
 * gets its whole picture, and with a framebuffer set (sized for the frame
 * before) its decode is refused until the caller sets the crop or the
 * framebuffer again. */
static int openFrameAt(JPEGIMAGE *pJPEG, int32_t iStart, int iHeld, int iHeldAt) {
    const int crop[4] = {pJPEG->iCropX, pJPEG->iCropY, pJPEG->iCropCX, pJPEG->iCropCY};
    FrameState fs = frameState(pJPEG);
    const int w = fs.usWidth, h = fs.usHeight, ss = fs.ucSubSample;  // the frame before (0: none yet)
    uint8_t chroma[3];
    memcpy(chroma, fs.ucChroma, sizeof chroma);
    fs.iStart = iStart;
    fs.iResume = fs.iMarker = 0;
    fs.usHeld = (uint16_t)iHeld;
    fs.usHeldAt = (uint16_t)iHeldAt;
    const int bResized = fs.bResized;
    fs.bResized = 0;
    putFrameState(pJPEG, fs);
    if (!JPEGParseAgain(pJPEG, crop)) {
        // Refused: the crop stays the caller's, with the size it was set
        // for, for the frames after it.
        pJPEG->iCropX = crop[0];
        pJPEG->iCropY = crop[1];
        pJPEG->iCropCX = crop[2];
        pJPEG->iCropCY = crop[3];
        fs = frameState(pJPEG);
        fs.usWidth = (uint16_t)w;
        fs.usHeight = (uint16_t)h;
        fs.ucSubSample = (uint8_t)ss;
        memcpy(fs.ucChroma, chroma, sizeof chroma);
        fs.bResized = (uint8_t)bResized;
        putFrameState(pJPEG, fs);
        return 0;
    }
    fs = frameState(pJPEG);
    if (pJPEG->iWidth != w || pJPEG->iHeight != h || pJPEG->ucSubSample != ss ||
        memcmp(fs.ucChroma, chroma, sizeof chroma)) {
        pJPEG->iCropX = pJPEG->iCropY = 0;
        pJPEG->iCropCX = pJPEG->iWidth;
        pJPEG->iCropCY = pJPEG->iHeight;
        fs = frameState(pJPEG);
        fs.bResized = pJPEG->pFramebuffer && w;
        putFrameState(pJPEG, fs);
    } else if (bResized) {  // still sized unlike the frame the caller last sized for
        fs = frameState(pJPEG);
        fs.bResized = 1;
        putFrameState(pJPEG, fs);
    }
    return 1;
}

/* The frame found from iFrom made current; the failures of the walk. */
static int gotoFrame(JPEGIMAGE *pJPEG, int32_t iFrom, int bInFrame) {
    if (!pJPEG->pfnRead) return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_NO_SOURCE);
    int held, heldAt;
    const int32_t at = findFrame(pJPEG, iFrom, bInFrame, &held, &heldAt);
    if (at == -1) return failWith(pJPEG, JPEG_ERR_NOT_JPEG, JPEG_REASON_NO_MORE_FRAMES);
    if (at < 0) return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_READ_FAILED);
    return openFrameAt(pJPEG, at, held, heldAt);
}

/* The next frame: the walk starts where the window met the first marker
 * after the frame's first scan data (its EOI, once it was decoded to the
 * end), else as far as the window found plain data, else at the frame's
 * first segment; so a decoded frame is not read again. */
static int nextFrame(JPEGIMAGE *pJPEG) {
    const FrameState fs = frameState(pJPEG);
    const int32_t from = fs.iMarker ? fs.iMarker : fs.iResume ? fs.iResume : fs.iStart + 2;
    return gotoFrame(pJPEG, from, 1);
}
#else
static int nextFrame(JPEGIMAGE *pJPEG) { return failWith(pJPEG, JPEG_ERR_UNSUPPORTED, JPEG_REASON_LEFT_OUT); }
static int gotoFrame(JPEGIMAGE *pJPEG, int32_t, int) { return failWith(pJPEG, JPEG_ERR_UNSUPPORTED, JPEG_REASON_LEFT_OUT); }
#endif

/* ---------------------------------------------------------------------- */
/* Public interface: the plain JPEG_* functions and the VELDRIX class, two   */
/* doors onto the same record. Opens clear the record, install the source    */
/* callbacks and run the marker parser.                                      */
/* ---------------------------------------------------------------------- */

static void openReset(JPEGIMAGE *pJPEG, JPEG_DRAW_CALLBACK *pfnDraw) {
    memset(pJPEG, 0, sizeof(JPEGIMAGE));
    pJPEG->pfnDraw = pfnDraw;
    pJPEG->iMaxMCUs = 1000;
}

static int openMemory(JPEGIMAGE *pJPEG, const uint8_t *pData, int iDataSize, JPEG_DRAW_CALLBACK *pfnDraw,
                      JPEG_READ_CALLBACK *pfnRead, uint8_t ucMemType) {
    openReset(pJPEG, pfnDraw);
    pJPEG->pfnRead = pfnRead;
    pJPEG->pfnSeek = seekMem;
    pJPEG->ucMemType = ucMemType;
    pJPEG->JPEGFile.pData = (uint8_t *)pData;  // read only, never written
    pJPEG->JPEGFile.iSize = iDataSize;
    return JPEGParseInfo(pJPEG, 0);
}

static int openCallbacks(JPEGIMAGE *pJPEG, void *fHandle, int iDataSize, JPEG_CLOSE_CALLBACK *pfnClose,
                         JPEG_READ_CALLBACK *pfnRead, JPEG_SEEK_CALLBACK *pfnSeek, JPEG_DRAW_CALLBACK *pfnDraw) {
    openReset(pJPEG, pfnDraw);
    pJPEG->pfnRead = pfnRead;
    pJPEG->pfnSeek = pfnSeek;
    pJPEG->pfnClose = pfnClose;
    pJPEG->JPEGFile.fHandle = fHandle;
    pJPEG->JPEGFile.iSize = iDataSize;
    if (!pfnRead || !pfnSeek) {
        pJPEG->pfnRead = NULL;
        return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_OPEN_FAILED);
    }
    return JPEGParseInfo(pJPEG, 0);
}

extern "C" {

int JPEG_openRAM(JPEGIMAGE *pJPEG, const uint8_t *pData, int iDataSize, JPEG_DRAW_CALLBACK *pfnDraw) {
    return openMemory(pJPEG, pData, iDataSize, pfnDraw, readRAM, JPEG_MEM_RAM);
}
int JPEG_openFLASH(JPEGIMAGE *pJPEG, const uint8_t *pData, int iDataSize, JPEG_DRAW_CALLBACK *pfnDraw) {
    return openMemory(pJPEG, pData, iDataSize, pfnDraw, readFLASH, JPEG_MEM_FLASH);
}

int JPEG_open(JPEGIMAGE *pJPEG, const char *szFilename, JPEG_OPEN_CALLBACK *pfnOpen, JPEG_CLOSE_CALLBACK *pfnClose,
              JPEG_READ_CALLBACK *pfnRead, JPEG_SEEK_CALLBACK *pfnSeek, JPEG_DRAW_CALLBACK *pfnDraw) {
    openReset(pJPEG, pfnDraw);
    pJPEG->pfnOpen = pfnOpen;
    pJPEG->pfnClose = pfnClose;
    pJPEG->pfnRead = pfnRead;
    pJPEG->pfnSeek = pfnSeek;
    pJPEG->JPEGFile.fHandle = pfnOpen ? pfnOpen(szFilename, &pJPEG->JPEGFile.iSize) : NULL;
    if (!pJPEG->JPEGFile.fHandle || !pfnRead || !pfnSeek) {
        pJPEG->pfnRead = NULL;  // close releases a handle that was opened
        return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_OPEN_FAILED);
    }
    return JPEGParseInfo(pJPEG, 0);
}

int JPEG_openHandle(JPEGIMAGE *pJPEG, void *fHandle, int iDataSize, JPEG_CLOSE_CALLBACK *pfnClose,
                    JPEG_READ_CALLBACK *pfnRead, JPEG_SEEK_CALLBACK *pfnSeek, JPEG_DRAW_CALLBACK *pfnDraw) {
    return openCallbacks(pJPEG, fHandle, iDataSize, pfnClose, pfnRead, pfnSeek, pfnDraw);
}

int JPEG_openFile(JPEGIMAGE *pJPEG, const char *szFilename, JPEG_DRAW_CALLBACK *pfnDraw) {
    openReset(pJPEG, pfnDraw);
    pJPEG->pfnRead = readFile;
    pJPEG->pfnSeek = seekFile;
    pJPEG->pfnClose = closeFile;
    FILE *f = szFilename ? fopen(szFilename, "rb") : NULL;  // the decoder never writes its source
    if (!f) {
        pJPEG->pfnRead = NULL;
        return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_OPEN_FAILED);
    }
    pJPEG->JPEGFile.fHandle = f;
    long iSize = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (iSize < 0 || iSize > (long)(~0u >> 1) || fseek(f, 0, SEEK_SET) != 0) {
        pJPEG->pfnRead = NULL;  // close releases the stream
        return failWith(pJPEG, JPEG_ERR_DECODE_FAILED, JPEG_REASON_READ_FAILED);
    }
    pJPEG->JPEGFile.iSize = (int32_t)iSize;
    return JPEGParseInfo(pJPEG, 0);
}

/* Safe to call twice, or after a failed open: the handle is released once
 * and the record keeps no source. */
void JPEG_close(JPEGIMAGE *pJPEG) {
    if (pJPEG->pfnClose && pJPEG->JPEGFile.fHandle) pJPEG->pfnClose(pJPEG->JPEGFile.fHandle);
    pJPEG->pfnClose = NULL;
    pJPEG->JPEGFile.fHandle = NULL;
    pJPEG->pfnRead = NULL;
}

/* A decode leaves the caller's settings as they were: the record's copies
 * of this decode's parameters go back, the pixel type that
 * JPEG_OPT_LUMA_ONLY changes for one decode too, and after a thumbnail
 * decode the photo's stream is parsed into the record again with the
 * caller's crop (the decode's result and error stand). */
/* A decode or plan as pParams describes it. bPlace: its position, options
 * and dither buffer come from pParams; else the caller (JPEG_decode,
 * JPEG_decodeDither) has put them in the record over kNoParams and puts
 * back its own, so that it needs no description on the stack under the
 * decode. */
static int decodeWith(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, JPEGDECODEPLAN *pPlan, int bPlace) {
    const int iX = pJPEG->iXOffset, iY = pJPEG->iYOffset, iOptions = pJPEG->iOptions;
    uint8_t *const pDither = pJPEG->pDitherBuffer;
    void *const pFramebuffer = pJPEG->pFramebuffer;
    const uint8_t ucPixelType = pJPEG->ucPixelType;
    const int crop[4] = {pJPEG->iCropX, pJPEG->iCropY, pJPEG->iCropCX, pJPEG->iCropCY};
    if (bPlace) {
        pJPEG->iXOffset = pParams->x;
        pJPEG->iYOffset = pParams->y;
        pJPEG->iOptions = pParams->iOptions;
        pJPEG->pDitherBuffer = pParams->pDither;
    }
    const int iDecodeOptions = pJPEG->iOptions;
    if (pParams->pFramebuffer) pJPEG->pFramebuffer = pParams->pFramebuffer;
    const int rc = DecodeJPEG(pJPEG, pParams, pPlan);
    if ((iDecodeOptions & JPEG_OPT_EXIF_THUMB) && pJPEG->bb.pBuf && pJPEG->pfnRead) {
        const int iError = pJPEG->iError, iReason = pJPEG->b11Bit & REASON_MASK;
        JPEGParseAgain(pJPEG, crop);
        pJPEG->bb.pBuf = pJPEG->ucFileBuf;  // the next decode parses again, which clears this error
        pJPEG->iError = iError;
        pJPEG->b11Bit = (uint8_t)((pJPEG->b11Bit & OWN_PATH_FLAG) | iReason);
    } else if (pPlan) {
        pJPEG->bb.pBuf = NULL;  // the plan left the window and tables as the parse did
    }
    pJPEG->iXOffset = iX;
    pJPEG->iYOffset = iY;
    pJPEG->iOptions = iOptions;
    pJPEG->pDitherBuffer = pDither;
    pJPEG->pFramebuffer = pFramebuffer;
    pJPEG->ucPixelType = ucPixelType;
    return rc;
}
static int runDecode(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, JPEGDECODEPLAN *pPlan) {
    if (pPlan) memset(pPlan, 0, sizeof *pPlan);
    if (!pParams) return failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_NO_PARAMS);
    return decodeWith(pJPEG, pParams, pPlan, 1);
}

/* What JPEG_decode and JPEG_decodeDither describe: nothing lent, nothing
 * turned; their position, options and dither buffer go in the record. */
static const JPEGDECODEPARAMS kNoParams = {};  // every field zero, whatever fields the description gains
static int decodePlaced(JPEGIMAGE *pJPEG, int x, int y, int iOptions, uint8_t *pDither) {
    const int iX = pJPEG->iXOffset, iY = pJPEG->iYOffset, iOwnOptions = pJPEG->iOptions;
    uint8_t *const pOwnDither = pJPEG->pDitherBuffer;
    pJPEG->iXOffset = x;
    pJPEG->iYOffset = y;
    pJPEG->iOptions = iOptions;
    pJPEG->pDitherBuffer = pDither;
    const int rc = decodeWith(pJPEG, &kNoParams, NULL, 0);
    pJPEG->iXOffset = iX;
    pJPEG->iYOffset = iY;
    pJPEG->iOptions = iOwnOptions;
    pJPEG->pDitherBuffer = pOwnDither;
    return rc;
}

int JPEG_decodeEx(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams) { return runDecode(pJPEG, pParams, NULL); }

int JPEG_getDecodePlan(JPEGIMAGE *pJPEG, const JPEGDECODEPARAMS *pParams, JPEGDECODEPLAN *pPlan) {
    JPEGDECODEPLAN scratch;
    return runDecode(pJPEG, pParams, pPlan ? pPlan : &scratch);
}

/* A plan asked on the caller's behalf (the size queries): the last error
 * and reason stay. bWorkspace: as if the workspace the plan names were
 * lent (the record stands in for it; a plan writes no workspace). */
static int planQuietly(JPEGIMAGE *pJPEG, int iOptions, int iOrientation, int bWorkspace, JPEGDECODEPLAN *pPlan) {
    JPEGDECODEPARAMS p;
    memset(&p, 0, sizeof p);
    p.iOptions = iOptions;
    p.iOrientation = iOrientation;
    if (bWorkspace && VELDRIX_WITH_WORKSPACE) {
        p.pWorkspace = pJPEG;
        p.iWorkspaceSize = 0x7FFFFFFF;
    }
    const int iError = pJPEG->iError, b11Bit = pJPEG->b11Bit;
    const int rc = runDecode(pJPEG, &p, pPlan);
    pJPEG->iError = iError;
    pJPEG->b11Bit = (uint8_t)((pJPEG->b11Bit & OWN_PATH_FLAG) | (b11Bit & REASON_MASK));
    return rc;
}

int32_t JPEG_getWorkspaceSize(JPEGIMAGE *pJPEG, int iOptions, int32_t *pMinimum) {
    JPEGDECODEPLAN plan;
    if (VELDRIX_WITH_WORKSPACE) planQuietly(pJPEG, iOptions, 0, 1, &plan);
    else memset(&plan, 0, sizeof plan);  // none can be lent
    if (pMinimum) *pMinimum = plan.iWorkspaceMinimum;
    return plan.iWorkspaceSize;
}

int JPEG_decode(JPEGIMAGE *pJPEG, int x, int y, int iOptions) { return decodePlaced(pJPEG, x, y, iOptions, NULL); }

/* Keeps the output position of the last decode, as it always has. */
int JPEG_decodeDither(JPEGIMAGE *pJPEG, uint8_t *pDither, int iOptions) {
    return decodePlaced(pJPEG, pJPEG->iXOffset, pJPEG->iYOffset, iOptions, pDither);
}

/* One axis of the crop rectangle; returns the stored size, writes the start.
 * A start outside the image moves back by one MCU width from its edge; the
 * stored rectangle is the MCU-aligned cover of the request, cut at the
 * image's edge. */
static int cropAxis(int pos, int size, int iImage, int iMCU, int *pStart) {
    if (iMCU < 1) iMCU = 1;  // a sampling the decoder lacks: nothing is decoded anyway
    int p = pos < 0 ? 0 : pos;
    if (p >= iImage) p = iImage - iMCU;
    if (p < 0) p = 0;  // image smaller than one MCU
    *pStart = p / iMCU * iMCU;
    if (size <= 0) return 0;
    if (size > iImage) size = iImage;  // all there is; keeps the sums below in an int
    long end = (long)p + size;
    end = (end + iMCU - 1) / iMCU * iMCU;
    if (end > iImage) end = iImage;  // the part inside the image
    return end > *pStart ? (int)(end - *pStart) : 0;
}

}  // extern "C": the two below are the library's own

static void setCrop(JPEGIMAGE *pJPEG, int x, int y, int w, int h) {
    const McuGeometry geo = frameGeometry(pJPEG);
    pJPEG->iCropCX = cropAxis(x, w, pJPEG->iWidth, geo.w, &pJPEG->iCropX);
    pJPEG->iCropCY = cropAxis(y, h, pJPEG->iHeight, geo.h, &pJPEG->iCropY);
}

/* The caller has sized its output for the frame again. */
static void frameSizeSeen(JPEGIMAGE *pJPEG) {
    FrameState fs = frameState(pJPEG);
    if (!VELDRIX_WITH_FRAMES || !fs.bResized) return;
    fs.bResized = 0;
    putFrameState(pJPEG, fs);
}

extern "C" {

void JPEG_setCropArea(JPEGIMAGE *pJPEG, int x, int y, int w, int h) {
    setCrop(pJPEG, x, y, w, h);
    frameSizeSeen(pJPEG);
}

void JPEG_getCropArea(JPEGIMAGE *pJPEG, int *x, int *y, int *w, int *h) {
    *x = pJPEG->iCropX;
    *y = pJPEG->iCropY;
    *w = pJPEG->iCropCX;
    *h = pJPEG->iCropCY;
}

void JPEG_setPixelType(JPEGIMAGE *pJPEG, int iType) {
    if (iType >= 0 && iType < PIXEL_TYPE_COUNT)
        pJPEG->ucPixelType = (uint8_t)iType;
    else if (pJPEG->iError == JPEG_ERR_NONE || pJPEG->iError == JPEG_ERR_BAD_PARAMETER)
        failWith(pJPEG, JPEG_ERR_BAD_PARAMETER, JPEG_REASON_PIXEL_TYPE);  // a refused open's code stands
}

void JPEG_setMaxOutputSize(JPEGIMAGE *pJPEG, int iMaxMCUs) { pJPEG->iMaxMCUs = iMaxMCUs > 1 ? iMaxMCUs : 1; }
void JPEG_setFramebuffer(JPEGIMAGE *pJPEG, void *pFramebuffer) {
    pJPEG->pFramebuffer = pFramebuffer;
    frameSizeSeen(pJPEG);
}
void JPEG_setUserPointer(JPEGIMAGE *pJPEG, void *p) { pJPEG->pUser = p; }
int JPEG_getLastError(JPEGIMAGE *pJPEG) { return pJPEG->iError; }
int JPEG_nextFrame(JPEGIMAGE *pJPEG) { return nextFrame(pJPEG); }
int JPEG_seekFrame(JPEGIMAGE *pJPEG, int32_t iPosition) { return gotoFrame(pJPEG, iPosition < 0 ? 0 : iPosition, 0); }
int32_t JPEG_getFramePosition(JPEGIMAGE *pJPEG) { return frameState(pJPEG).iStart; }
int JPEG_getLastReason(JPEGIMAGE *pJPEG) { return pJPEG->iError ? (int)(pJPEG->b11Bit & REASON_MASK) : (int)JPEG_REASON_NONE; }

/* The texts and codes of JPEG_REASON_TABLE, in its order. */
#define REASON_TEXT_ROW(name, code, text) text,
static const char *const kReasonText[JPEG_REASON_COUNT] = {JPEG_REASON_TABLE(REASON_TEXT_ROW)};
#undef REASON_TEXT_ROW
#define REASON_CODE_ROW(name, code, text) (uint8_t)(code),
static const uint8_t kReasonError[JPEG_REASON_COUNT] = {JPEG_REASON_TABLE(REASON_CODE_ROW)};
#undef REASON_CODE_ROW
const char *JPEG_getReasonText(int iReason) {
    if (!VELDRIX_WITH_REASON_TEXTS) return "";
    return iReason >= 0 && iReason < JPEG_REASON_COUNT ? kReasonText[iReason] : "unknown reason";
}
int JPEG_getReasonError(int iReason) {
    return iReason >= 0 && iReason < JPEG_REASON_COUNT ? kReasonError[iReason] : -1;
}
int JPEG_getWidth(JPEGIMAGE *pJPEG) { return pJPEG->iWidth; }
int JPEG_getHeight(JPEGIMAGE *pJPEG) { return pJPEG->iHeight; }
int JPEG_getOrientation(JPEGIMAGE *pJPEG) { return pJPEG->ucOrientation; }
int JPEG_getBpp(JPEGIMAGE *pJPEG) { return pJPEG->ucBpp; }
int JPEG_getSubSample(JPEGIMAGE *pJPEG) { return pJPEG->ucSubSample; }
int JPEG_hasThumb(JPEGIMAGE *pJPEG) { return pJPEG->ucHasThumb; }
int JPEG_getThumbWidth(JPEGIMAGE *pJPEG) { return pJPEG->iThumbWidth; }
int JPEG_getThumbHeight(JPEGIMAGE *pJPEG) { return pJPEG->iThumbHeight; }

/* The picture a decode with these options and this turn (and no workspace)
 * delivers: the plan's rectangle. */
int JPEG_getOrientedWidth(JPEGIMAGE *pJPEG, int iOptions, int iOrientation) {
    JPEGDECODEPLAN plan;
    planQuietly(pJPEG, iOptions, iOrientation, 0, &plan);
    return plan.iWidth;
}
int JPEG_getOrientedHeight(JPEGIMAGE *pJPEG, int iOptions, int iOrientation) {
    JPEGDECODEPLAN plan;
    planQuietly(pJPEG, iOptions, iOrientation, 0, &plan);
    return plan.iHeight;
}

/* The largest scale (first of 1, 1/2, 1/4, 1/8) at which the picture of
 * iOptions, decoded with the workspace its plan asks for, fits the box; sets
 * *pScale, the size and that workspace; 0 when none does (then the 1/8
 * figures). */
static int fitOne(JPEGIMAGE *pJPEG, int iBoxW, int iBoxH, int iOptions, int iOrientation, int *pScaleBits, int *pW,
                  int *pH, int32_t *pWorkspace) {
    static const int kScaleBits[4] = {0, JPEG_OPT_SCALE_HALF, JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_EIGHTH};
    const int base = iOptions & ~(JPEG_OPT_SCALE_HALF | JPEG_OPT_SCALE_QUARTER | JPEG_OPT_SCALE_EIGHTH);
    for (int s = 0; s < 4; s++) {
        JPEGDECODEPLAN plan;
        *pScaleBits = kScaleBits[s];
        planQuietly(pJPEG, base | kScaleBits[s], iOrientation, 1, &plan);
        *pW = plan.iWidth;
        *pH = plan.iHeight;
        *pWorkspace = plan.iWorkspaceSize;
        if (*pW > 0 && *pW <= iBoxW && *pH <= iBoxH) return 1;
    }
    return 0;
}

int JPEG_fitScale(JPEGIMAGE *pJPEG, int iBoxWidth, int iBoxHeight, int iOptions, int iOrientation, JPEGFIT *pFit) {
    if (!pFit) return 0;
    memset(pFit, 0, sizeof *pFit);
    iOptions &= ~JPEG_OPT_EXIF_THUMB;
    pFit->bFits = fitOne(pJPEG, iBoxWidth, iBoxHeight, iOptions, iOrientation, &pFit->iOptions, &pFit->iWidth,
                         &pFit->iHeight, &pFit->iWorkspaceSize);
    if (pJPEG->ucHasThumb && pJPEG->iThumbWidth > 0 && pJPEG->iThumbHeight > 0) {
        int bits, w, h;
        int32_t ws;
        if (fitOne(pJPEG, iBoxWidth, iBoxHeight, iOptions | JPEG_OPT_EXIF_THUMB, iOrientation, &bits, &w, &h, &ws) &&
            (!pFit->bFits || (long)w * h > (long)pFit->iWidth * pFit->iHeight)) {
            pFit->bThumbBetter = 1;
            pFit->iThumbOptions = bits | JPEG_OPT_EXIF_THUMB;
            pFit->iThumbWidth = w;
            pFit->iThumbHeight = h;
            pFit->iThumbWorkspaceSize = ws;
        }
    }
    return pFit->bFits || pFit->bThumbBetter;
}

} /* extern "C" */

int VELDRIX::openRAM(const uint8_t *pData, int iDataSize, JPEG_DRAW_CALLBACK *pfnDraw) {
    return JPEG_openRAM(&_jpeg, pData, iDataSize, pfnDraw);
}
int VELDRIX::openFLASH(const uint8_t *pData, int iDataSize, JPEG_DRAW_CALLBACK *pfnDraw) {
    return openMemory(&_jpeg, pData, iDataSize, pfnDraw, readFLASH, JPEG_MEM_FLASH);
}
int VELDRIX::open(const char *szFilename, JPEG_DRAW_CALLBACK *pfnDraw) {
    return JPEG_openFile(&_jpeg, szFilename, pfnDraw);
}
int VELDRIX::open(const char *szFilename, JPEG_OPEN_CALLBACK *pfnOpen, JPEG_CLOSE_CALLBACK *pfnClose,
                  JPEG_READ_CALLBACK *pfnRead, JPEG_SEEK_CALLBACK *pfnSeek, JPEG_DRAW_CALLBACK *pfnDraw) {
    return JPEG_open(&_jpeg, szFilename, pfnOpen, pfnClose, pfnRead, pfnSeek, pfnDraw);
}
int VELDRIX::open(void *fHandle, int iDataSize, JPEG_CLOSE_CALLBACK *pfnClose, JPEG_READ_CALLBACK *pfnRead,
                  JPEG_SEEK_CALLBACK *pfnSeek, JPEG_DRAW_CALLBACK *pfnDraw) {
    return JPEG_openHandle(&_jpeg, fHandle, iDataSize, pfnClose, pfnRead, pfnSeek, pfnDraw);
}
void VELDRIX::close() { JPEG_close(&_jpeg); }
int VELDRIX::decode(int x, int y, int iOptions) { return JPEG_decode(&_jpeg, x, y, iOptions); }
int VELDRIX::decodeDither(uint8_t *pDither, int iOptions) { return JPEG_decodeDither(&_jpeg, pDither, iOptions); }
int VELDRIX::decodeEx(const JPEGDECODEPARAMS *pParams) { return JPEG_decodeEx(&_jpeg, pParams); }
int VELDRIX::getDecodePlan(const JPEGDECODEPARAMS *pParams, JPEGDECODEPLAN *pPlan) {
    return JPEG_getDecodePlan(&_jpeg, pParams, pPlan);
}
int32_t VELDRIX::getWorkspaceSize(int iOptions, int32_t *pMinimum) {
    return JPEG_getWorkspaceSize(&_jpeg, iOptions, pMinimum);
}
int VELDRIX::decodeDither(int x, int y, uint8_t *pDither, int iOptions) {
    _jpeg.iXOffset = x;
    _jpeg.iYOffset = y;
    return JPEG_decodeDither(&_jpeg, pDither, iOptions);
}
void VELDRIX::setCropArea(int x, int y, int w, int h) { JPEG_setCropArea(&_jpeg, x, y, w, h); }
void VELDRIX::getCropArea(int *x, int *y, int *w, int *h) { JPEG_getCropArea(&_jpeg, x, y, w, h); }
void VELDRIX::setPixelType(int iType) { JPEG_setPixelType(&_jpeg, iType); }
int VELDRIX::getPixelType() { return _jpeg.ucPixelType; }
void VELDRIX::setMaxOutputSize(int iMaxMCUs) { JPEG_setMaxOutputSize(&_jpeg, iMaxMCUs); }
void VELDRIX::setFramebuffer(void *pFramebuffer) {
    _jpeg.pFramebuffer = pFramebuffer;
    frameSizeSeen(&_jpeg);
}
void VELDRIX::setUserPointer(void *p) { _jpeg.pUser = p; }
int VELDRIX::getLastError() { return JPEG_getLastError(&_jpeg); }
int VELDRIX::getLastReason() { return JPEG_getLastReason(&_jpeg); }
const char *VELDRIX::getLastReasonText() { return JPEG_getReasonText(JPEG_getLastReason(&_jpeg)); }
int VELDRIX::getWidth() { return JPEG_getWidth(&_jpeg); }
int VELDRIX::getHeight() { return JPEG_getHeight(&_jpeg); }
int VELDRIX::getOrientation() { return JPEG_getOrientation(&_jpeg); }
int VELDRIX::getBpp() { return JPEG_getBpp(&_jpeg); }
int VELDRIX::getSubSample() { return JPEG_getSubSample(&_jpeg); }
int VELDRIX::hasThumb() { return JPEG_hasThumb(&_jpeg); }
int VELDRIX::getThumbWidth() { return JPEG_getThumbWidth(&_jpeg); }
int VELDRIX::getThumbHeight() { return JPEG_getThumbHeight(&_jpeg); }
int VELDRIX::getOrientedWidth(int iOptions, int iOrientation) { return JPEG_getOrientedWidth(&_jpeg, iOptions, iOrientation); }
int VELDRIX::getOrientedHeight(int iOptions, int iOrientation) { return JPEG_getOrientedHeight(&_jpeg, iOptions, iOrientation); }
int VELDRIX::fitScale(int iBoxWidth, int iBoxHeight, int iOptions, int iOrientation, JPEGFIT *pFit) {
    return JPEG_fitScale(&_jpeg, iBoxWidth, iBoxHeight, iOptions, iOrientation, pFit);
}
int VELDRIX::getJPEGType() { return isProgressiveMode(_jpeg.ucMode) ? 1 : 0; }
int VELDRIX::nextFrame() { return JPEG_nextFrame(&_jpeg); }
int VELDRIX::seekFrame(int32_t iPosition) { return JPEG_seekFrame(&_jpeg, iPosition); }
int32_t VELDRIX::getFramePosition() { return JPEG_getFramePosition(&_jpeg); }
