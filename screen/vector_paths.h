// Whether the screen's 16-byte vector paths are built: where the processor
// has SSE2, unless DRAVELT_NO_VECTOR_PATHS asks for the portable loops. The
// test build compiles the screen both ways (screen_tests and
// screen_portable_tests), so the loops another processor gets are run too.
#pragma once

#if defined(__SSE2__) && !defined(DRAVELT_NO_VECTOR_PATHS)
#define DRAVELT_VECTOR_PATHS 1
#include <emmintrin.h>
#else
#define DRAVELT_VECTOR_PATHS 0
#endif
