#pragma once
// Process-wide signal dispositions and limits, set once at start-up before any thread or file work.

// A write past the file-size limit (RLIMIT_FSIZE) would otherwise kill the process with SIGXFSZ in the
// middle of a run; ignored, the write fails with EFBIG and the run reports the file like any failed write.
void ignoreFileSizeLimitSignal();

// The process holds passwords and keys in memory: a crash writes no core file, and other processes of the user
// cannot read its memory through ptrace or /proc (PR_SET_DUMPABLE 0, and a core-file limit of 0).
void disableCoreDumps();
