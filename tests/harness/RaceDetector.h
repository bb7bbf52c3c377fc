#pragma once

// TUNELAY_RACE_DETECTOR is defined when this is built for ThreadSanitizer: gcc says so with a macro, clang
// with a feature.
#if defined(__SANITIZE_THREAD__)
#define TUNELAY_RACE_DETECTOR 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TUNELAY_RACE_DETECTOR 1
#endif
#endif
