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

#ifndef VELDRIX_MINIMAL
#define VELDRIX_MINIMAL 0
#endif
#define VELDRIX_DEFAULT_FEATURE (!VELDRIX_MINIMAL)

/* Arithmetic-coded frames, sequential and progressive. */
#ifndef VELDRIX_WITH_ARITHMETIC
#define VELDRIX_WITH_ARITHMETIC VELDRIX_DEFAULT_FEATURE
#endif

/* Frames of a stream (motion JPEG): nextFrame and seekFrame. Left out, they
 * fail with the reason above; every source still opens at its first frame. */
#ifndef VELDRIX_WITH_FRAMES
#define VELDRIX_WITH_FRAMES VELDRIX_DEFAULT_FEATURE
#endif

#endif
