#pragma once
// What the two entries of the driver share: the classic run (Driver.cpp) and
// the run that finds its isotope distributions in the data file itself
// (Deconvolve.cpp).

#include <time.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Driver.h"
#include "WorkerPool.h"
#include "cPersistPep.h"
#include "matchMS2.h"

namespace driver {

// How many arguments after it a flag of the classic command takes as its
// value: 0 or 1 (a short flag with a value takes the next argument whatever it
// is; a long option written --name=value takes none). -1 for an argument that
// is no flag the classic command knows.
int flagValueCount(const char* arg);

// Gives the store's scans and rejected records back to the system in the
// background while the matcher runs: they are not needed for matching, and
// returning their pages (some 40 bytes a peptide line) takes a noticeable part
// of a run. Without pool threads they go at once.
class Release {
  public:
    explicit Release(cPersistPep& store)
        : scans(std::move(store.scans)), rejected(std::move(store.rejected)) {
        freeing = workers::background([this] {
            std::vector<sScan>().swap(scans);
            std::vector<realPep>().swap(rejected);
        });
    }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ~Release() { freeing.wait(); }

  private:
    std::vector<sScan> scans;
    std::vector<realPep> rejected;
    workers::Background freeing;  // last: it goes first, waiting for the release
};

// True when both names are the same text, or name one existing file, or one
// file to be made (the same folder and name once links and dots are resolved).
bool sameFile(const char* a, const char* b);

bool isCharDevice(const char* name);

// A data file that is a pipe, FIFO or terminal is read as a stream: fine for
// the text and binary formats in file order, not for the XML formats, which
// are reached through an index by offset. False after one line for those.
bool streamAcceptable(const char* dataFile);

// Whether a table's name (--stats, --changes) stands for standard output: "-".
bool isStandardOutput(const char* name);

// The statistics and changes tables of options (either may be absent): each
// must be none of the run's other files (the report, the file arguments, the
// other table), and its folder must take it. Standard output ("-") may take
// one of them, not both. False after one line.
bool tablesAcceptable(const RunOptions& options, std::initializer_list<const char*> files);

// The name a table is written to: the empty name and "-" as they are, else
// the staged temporary; null (after its line) when it cannot be staged.
const char* stageTable(const char* name);

// When the run started, for its statistics.
class RunClock {
  public:
    RunClock();
    // Seconds since construction, by the monotonic clock.
    double wallSeconds() const;
    // The process's processor time so far, user and system, of all threads.
    static double cpuSeconds();

  private:
    timespec start{};
};

// What the stages counted, for the statistics file.
struct RunCounts {
    FinderCounts found;
    MatchCounts matched;
    size_t warnings = 0;  // of the flags and of the inputs
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
};

// The file arguments of a run, as the statistics file names them ("" for
// none).
struct RunFiles {
    const char* zv;
    const char* data;
    const char* pos;
    const char* neg;
};

using Rows = std::vector<std::pair<std::string, std::string>>;

// The run's inputs and flags, then every figure of its statistics lines.
Rows statsRows(const RunFiles& files, const cPersistPep& store, const RunOptions& options,
               const RunCounts& counts);

// The rows after those of statsRows and of the entry's own, names not
// already among rows: the output options, --strict and the changes table,
// the data file's charge tally, the spectra changed and the run's times.
void addOutputRows(Rows& rows, const RunOptions& options, const RunCounts& counts);

// A number as the shortest text that reads back to it.
std::string numberText(double v);

// Writes the rows to the statistics file, staged like every output of the run
// (the Pos and Neg files are committed by now): the name gets a whole table or
// keeps whatever it held before; "-" writes it to standard output. False after
// one line when the table cannot be written; what was staged goes with the
// run's session.
bool writeStats(const char* name, const Rows& rows);

}  // namespace driver

// The run of `tarvex --deconvolve` (Deconvolve.cpp): whether the arguments ask
// for it (--deconvolve among the flags, before any "--"), and the whole run.
bool asksForDeconvolve(int argc, char* argv[]);
// clock: started when the process began its work.
int runDeconvolve(int argc, char* argv[], const driver::RunClock& clock);

// The lines of --help about that run, after the line of long options.
void deconvolveHelp();
