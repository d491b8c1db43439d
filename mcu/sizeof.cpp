// Compiled, never linked: nm -S reads the record sizes on each target from
// the sizes of these arrays.
#include "VELDRIX.h"

char veldrix_sizeof_JPEGIMAGE[sizeof(JPEGIMAGE)];
char veldrix_sizeof_VELDRIX[sizeof(VELDRIX)];
char veldrix_sizeof_JPEGDRAW[sizeof(JPEGDRAW)];
