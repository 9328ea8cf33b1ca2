#pragma once

#include "cPersistPep.h"

enum class FlagResult {
    Run,      // flags read; the stages may run
    Usage,    // too few arguments: the usage text was written
    Invalid   // "Invalid flag!" and the usage text were written
};

// Writes the usage text to standard output.
void usage();

// Sets the matching settings to their defaults, then reads the flags before the
// four file arguments into them and into the store. Flags read before an invalid
// one keep their effect. The name given with -o (the persistent-peptide report)
// goes to reportFile, which is the empty name when -o is not given; it points into
// argv.
FlagResult readFlags(int argc, char* argv[], cPersistPep& store, const char*& reportFile);
// As above, with the report name dropped.
FlagResult readFlags(int argc, char* argv[], cPersistPep& store);

// The whole program; returns the process exit status: 1 also when the report
// file of -o cannot be created or written.
int runTarvex(int argc, char* argv[]);
