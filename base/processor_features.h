// What the processor offers the paths that choose wider steps at run time.
// Callable before main (a path's choice may be made while the program's
// globals are set up): the features are looked up first.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
// Whether the processor has AVX2 (32-byte vector steps).
inline bool ProcessorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif
