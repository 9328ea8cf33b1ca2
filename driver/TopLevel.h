#pragma once
// The outermost frame of the program: whatever escapes a run (an allocation
// that failed, any other exception) ends it with one line on standard error
// and status 1, never with terminate().

using RunFn = int (*)(int argc, char* argv[]);

int runCatching(RunFn run, int argc, char* argv[]);
