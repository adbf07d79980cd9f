#pragma once
// Process-wide signal dispositions and limits, set once at start-up before any thread or file work.

#include <functional>

// A write past the file-size limit (RLIMIT_FSIZE) would otherwise kill the process with SIGXFSZ in the
// middle of a run; ignored, the write fails with EFBIG and the run reports the file like any failed write.
void ignoreFileSizeLimitSignal();

// The process holds passwords and keys in memory: a crash writes no core file, and other processes of the user
// cannot read its memory through ptrace or /proc (PR_SET_DUMPABLE 0, and a core-file limit of 0).
void disableCoreDumps();

// SIGTERM, SIGHUP and SIGINT (logging out, shutting down, Ctrl+C in a terminal) end the process in order
// rather than at once: `beforeExit` is called with the signal on the main thread, from its event loop, and
// once it has returned the process ends by that signal, as it would have at once, without asking anything.
// A signal that was ignored when this is called stays ignored (nohup, a background job). A second signal
// while `beforeExit` runs ends the process at once. Call once, on the main thread, once the application
// object exists.
void endInOrderOnTerminationSignals(std::function<void(int signal)> beforeExit);
