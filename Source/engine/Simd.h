#pragma once

// The engine's four-lane paths: SSE2 is part of every 64-bit x86 processor.
// Elsewhere TAVREL_SSE2 is 0 and each piece runs its scalar form, which gives
// the same numbers.
#if defined(__SSE2__) || defined(_M_X64)
#define TAVREL_SSE2 1
#include <emmintrin.h>
#else
#define TAVREL_SSE2 0
#endif
