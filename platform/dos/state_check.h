// A check of what a state machine of the layer holds, at each of its steps:
// compiled into the test build (and any build without NDEBUG), where a
// broken rule stops the run at once with what was broken; the shipped
// program is built without it, so it costs nothing there.
#pragma once

#if defined(DRAVELT_CHECK_STATES) || !defined(NDEBUG)
#include <cstdio>
#include <cstdlib>
#define DRAVELT_CHECK_STATE(condition, rule)                                                              \
  do {                                                                                                    \
    if (!(condition)) {                                                                                   \
      std::fprintf(stderr, "%s:%d: state check failed: %s (%s)\n", __FILE__, __LINE__, rule, #condition); \
      std::abort();                                                                                       \
    }                                                                                                     \
  } while (false)
#else
// Not evaluated (sizeof), so it costs nothing; the names it uses stay used.
#define DRAVELT_CHECK_STATE(condition, rule) \
  do {                                       \
    (void)sizeof(condition);                 \
    (void)sizeof(rule);                      \
  } while (false)
#endif
