#pragma once
// Process-wide signal dispositions, set once at start-up before any thread or file work.

// A write past the file-size limit (RLIMIT_FSIZE) would otherwise kill the process with SIGXFSZ in the
// middle of a run; ignored, the write fails with EFBIG and the run reports the file like any failed write.
void ignoreFileSizeLimitSignal();
