#pragma once

#include <string>
#include <vector>

#include "OutputOptions.h"
#include "cPersistPep.h"

enum class FlagResult {
    Run,      // flags read; the stages may run
    Usage,    // asked for (no arguments, or -h alone): the usage text was written
    Help,     // --help: the usage text and the line of long options were written
    Version,  // --version: nothing was written (the caller writes the version)
    TooFew,   // too few arguments for a run: the usage text was written
    TooMany,  // more than the four file names after --: the usage text was written
    Invalid,  // "Invalid flag!" and the usage text were written
    BadValue  // a flag value in which no number can be read: one line was written
};

// What the flags set besides the matching settings and the store.
struct RunOptions {
    const char* reportFile = "";   // -o: the persistent-peptide report, or the empty name
    const char* statsFile = "";    // --stats: the statistics table, or the empty name
    const char* changesFile = "";  // --changes: the changes table, or the empty name
    bool quiet = false;            // --quiet: no progress display
    unsigned threads = 0;          // --threads: the thread budget; 0 keeps the default
    OutputOptions output;          // --mgf-style, --keep-charges, --mzml-compression
    bool strict = false;           // --strict: a warning ends the run instead
    // What the flags were read as where that may not be what was meant (a flag
    // spelt out, a value with text after its number), one line each, without
    // the "tarvex: warning: " before it; said once all flags are read.
    std::vector<std::string> warnings;
};

// Writes the usage text to standard output.
void usage();

// Writes the line that names the long options and the manual page (after the
// usage text of --help).
void longOptionsLine();

// True when --version stands among the flags (among all arguments when there
// are too few for a run).
bool asksForVersion(int argc, char* argv[]);

// Sets the matching settings to their defaults, then reads the flags before the
// four file arguments into them, into the store and into options (which starts
// from its defaults). Flags read before an invalid one keep their effect. Names
// in options point into argv. Long options (--name, --name=value or --name value)
// may stand anywhere among the flags; "--" ends them, and exactly the four file
// names must follow it. Nothing is said of options.warnings here.
FlagResult readFlags(int argc, char* argv[], cPersistPep& store, RunOptions& options);
// As above, keeping only the report name of -o (the empty name without -o).
FlagResult readFlags(int argc, char* argv[], cPersistPep& store, const char*& reportFile);
// As above, with the options dropped.
FlagResult readFlags(int argc, char* argv[], cPersistPep& store);

// The exit status of a run that ends while its flags are read: 0 for what was
// asked for (usage, --help, --version), 2 for a command line that cannot run.
int flagStatus(FlagResult r);

// The whole program; returns the process exit status: 2 for a command line that
// cannot run, 1 also when the report file of -o or the statistics file of
// --stats cannot be created or written.
int runTarvex(int argc, char* argv[]);
