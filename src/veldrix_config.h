/*
 * Build configuration of the library: which optional features a build keeps.
 *
 * Every switch is on by default and can be set from the compiler command line
 * (-DVELDRIX_WITH_ARITHMETIC=0) or by editing this file. VELDRIX_MINIMAL=1
 * turns every feature off at once; a switch given explicitly still wins.
 * A decode that needs a feature left out of the build fails before drawing
 * with JPEG_ERR_UNSUPPORTED and the reason "left out of this build".
 */
#ifndef VELDRIX_CONFIG_H
#define VELDRIX_CONFIG_H

/* A build that cannot pass -D flags (the Arduino IDE) puts its switches in
 * a veldrix_user_config.h beside this file. */
#if defined(__has_include)
#if __has_include("veldrix_user_config.h")
#include "veldrix_user_config.h"
#endif
#endif

#ifndef VELDRIX_MINIMAL
#define VELDRIX_MINIMAL 0
#endif
#define VELDRIX_DEFAULT_FEATURE (!VELDRIX_MINIMAL)

/* Progressive files in full, sequential files with separate scans and
 * Huffman tables 2 and 3, decoded through a lent workspace. Without it a
 * progressive file still gives its DC preview. */
#ifndef VELDRIX_WITH_WORKSPACE
#define VELDRIX_WITH_WORKSPACE VELDRIX_DEFAULT_FEATURE
#endif

/* Turned output (JPEG_OPT_AUTO_ORIENT's turn, JPEGDECODEPARAMS.iOrientation). */
#ifndef VELDRIX_WITH_TURNS
#define VELDRIX_WITH_TURNS VELDRIX_DEFAULT_FEATURE
#endif

/* The panel pixel types BGR565 (both byte orders) and RGB888. */
#ifndef VELDRIX_WITH_PANEL_TYPES
#define VELDRIX_WITH_PANEL_TYPES VELDRIX_DEFAULT_FEATURE
#endif

/* The dithered grey types, 4, 2 and 1 bits per pixel. */
#ifndef VELDRIX_WITH_DITHER
#define VELDRIX_WITH_DITHER VELDRIX_DEFAULT_FEATURE
#endif

/* RGB-coded frames (Adobe transform 0, or components named R, G, B). */
#ifndef VELDRIX_WITH_RGB_FILES
#define VELDRIX_WITH_RGB_FILES VELDRIX_DEFAULT_FEATURE
#endif

/* Frames without DHT segments (webcam and camera MJPEG frames) decoded with
 * the standard Huffman tables. */
#ifndef VELDRIX_WITH_STANDARD_TABLES
#define VELDRIX_WITH_STANDARD_TABLES VELDRIX_DEFAULT_FEATURE
#endif

/* The EXIF reader: orientation (JPEG_OPT_AUTO_ORIENT) and thumbnails
 * (JPEG_OPT_EXIF_THUMB). Without it getOrientation is 0 and hasThumb 0. */
#ifndef VELDRIX_WITH_EXIF
#define VELDRIX_WITH_EXIF VELDRIX_DEFAULT_FEATURE
#endif

/* The texts of getReasonText (the reason codes stay; without the texts it
 * returns an empty string). */
#ifndef VELDRIX_WITH_REASON_TEXTS
#define VELDRIX_WITH_REASON_TEXTS VELDRIX_DEFAULT_FEATURE
#endif

/* Speed for flash: the ARMv7E-M DSP kernels (Cortex-M4, M7), the copies of
 * the block decoder for 1/4 and 1/8, and the colour kernels of each layout
 * and scale (with RGB565 big-endian converted directly in -O2 builds; -Os
 * builds swap it from little-endian). Without them the
 * same bytes come from the scalar kernels, the one block decoder, and one
 * general colour loop (full-size 4:2:0 keeps its kernel; big-endian RGB565
 * is little-endian with its bytes swapped as a strip goes out). The IDCT's
 * column pass keeps its DSP form on the cores that have it: it is smaller
 * than the scalar one. */
#ifndef VELDRIX_WITH_DSP_KERNELS
#define VELDRIX_WITH_DSP_KERNELS VELDRIX_DEFAULT_FEATURE
#endif
/* Size builds (-Os) for the ARM cores with the DSP instructions (Cortex-M4,
 * M7) leave the block decoder's copies out unless asked for them: 1.9 KB of
 * flash for about 2 % more instructions at 1/1 and 1/2 and 16 to 22 % more
 * at 1/4 and 1/8. */
#ifndef VELDRIX_WITH_SCALE_COPIES
#if defined(__OPTIMIZE_SIZE__) && defined(__ARM_FEATURE_SIMD32)
#define VELDRIX_WITH_SCALE_COPIES 0
#else
#define VELDRIX_WITH_SCALE_COPIES VELDRIX_DEFAULT_FEATURE
#endif
#endif
#ifndef VELDRIX_WITH_COLOUR_KERNELS
#define VELDRIX_WITH_COLOUR_KERNELS VELDRIX_DEFAULT_FEATURE
#endif

/* Arithmetic-coded frames, sequential and progressive. */
#ifndef VELDRIX_WITH_ARITHMETIC
#define VELDRIX_WITH_ARITHMETIC VELDRIX_DEFAULT_FEATURE
#endif

/* Frames of a stream (motion JPEG): nextFrame and seekFrame. Left out, they
 * fail with the reason above; every source still opens at its first frame. */
#ifndef VELDRIX_WITH_FRAMES
#define VELDRIX_WITH_FRAMES VELDRIX_DEFAULT_FEATURE
#endif

/* Sampling layouts beyond the four common ones (4:1:1, 4:1:0, chroma 1x2
 * under luma 2x2, every component 1x2, ...), decoded by the general layout
 * path; the four common layouts and grey never need it. */
#ifndef VELDRIX_WITH_ANY_SAMPLING
#define VELDRIX_WITH_ANY_SAMPLING VELDRIX_DEFAULT_FEATURE
#endif

/* Four-component frames: CMYK and YCCK, through the general layout path. */
#ifndef VELDRIX_WITH_CMYK
#define VELDRIX_WITH_CMYK VELDRIX_DEFAULT_FEATURE
#endif

/* JPEG_OPT_SMOOTH: interpolated chroma and the nine-coefficient 1/4 output. */
#ifndef VELDRIX_WITH_SMOOTH
#define VELDRIX_WITH_SMOOTH VELDRIX_DEFAULT_FEATURE
#endif

#endif
