// Whether this test build runs at its real speed. The sanitizer and debug builds are many times
// slower, so a device fed in real time starves and what it plays says nothing about timing or pitch.
#pragma once

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool kRealTime = true;
#else
constexpr bool kRealTime = false;
#endif
