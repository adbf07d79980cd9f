#pragma once

#include <cstdint>

// A random integer in [lo, hi], both included (hi >= lo).
//
// Each call draws 31 bits, r in [0, 2^31), and returns lo + r mod (hi - lo + 1):
// a range wider than 2^31 values therefore only ever yields lo .. lo + 2^31 - 1.
// The bits come from the operating system's cryptographically secure source, so
// generated passwords cannot be predicted from the time they were made.
// Safe to call from several threads at once.
int64_t randomIntBetween(int64_t lo, int64_t hi);
