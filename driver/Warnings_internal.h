#pragma once
// The warnings of a run: what its command line or its inputs say that is read
// as it stands but is likely not what was meant (a flag spelt out, a value with
// text after its number, a ZV file of another run or in seconds). Each is one
// line on standard error, "tarvex: warning: <text>"; standard output and the
// exit status stay as they are. With --strict the first one ends the run
// instead, before anything is written under a final name, with the line
// "tarvex: <text> (--strict)" (said as a failure: on standard output, and on
// standard error when that is another file): status 2 for the flags, 1 for
// the inputs.

#include <cstddef>
#include <string>
#include <vector>

#include "Driver.h"
#include "cPersistPep.h"
#include "matchMS2.h"

namespace warn {

// ---- while the flags are read: notes kept in RunOptions::warnings ----

// A short flag typed longer than its two characters ("-threads 4", read as
// -t 4): shown is the value it took as read, or empty for a flag without one.
void noteSpelling(std::vector<std::string>& notes, const char* typed, const std::string& shown);

// A number value read by its number prefix with text left over ("20240105_run.zv"
// read as 20240105): end is where the number stopped in text.
void noteLeftover(std::vector<std::string>& notes, const char* typed, const char* text,
                  const char* end, double value);

// Once every flag is read: a mass range with its minimum above its maximum,
// a negative tolerance (-p, -r, -t, -c).
void noteSettings(std::vector<std::string>& notes, const cPersistPep& store);

// Says the notes of the flags as warnings; with --strict, the first as the
// failure instead, and false: the run ends before anything is read.
bool sayFlagNotes(const RunOptions& options);

// The text of a number as the flags' notes show it (the shortest that reads
// back to it).
std::string numberShown(double v);

// ---- the inputs ----

// The run's name in a file name: no folders (either slash), no compression
// suffix (.gz, .bz2, .xz, .zst) and then no format suffix, in lower case
// ("/data/BSA1.mzML.gz" and "C:\raw\bsa1.RAW" are both "bsa1").
std::string runName(const std::string& fileName);

// What the inputs of one run are checked for: the ZV file's S lines naming
// another run than the data file, its retention times not meeting those of the
// data file's MS/MS spectra or looking like seconds against them, and a run in
// which the ZV file held peptides and no spectrum went to Pos.
class InputChecks {
  public:
    // The names as the command line gives them.
    InputChecks(bool strict, const char* zvFile, const char* dataFile);

    // Takes what the checks need of the ZV file (its scans' time range, the runs
    // their S lines name, whether it held a peptide line): after it is read,
    // before the finder takes peptides out of its scans.
    void noteZV(const cPersistPep& store);
    // The same for persistent peptides read as they are (featureXML): their
    // elution windows give the times; they name no run.
    void noteFeatures(const cPersistPep& store);

    // Judges what matching saw (a complete read of the data file), before the
    // outputs are put under their final names. With --strict: the failure line
    // for the first warning, or empty. Otherwise the warnings are kept for
    // sayKept() and the answer is empty.
    std::string beforeCommit(const MatchCounts& counts);

    // Says the warnings beforeCommit kept, on standard error, once each.
    void sayKept();

    // The warnings found so far.
    size_t count() const { return found.size(); }

  private:
    bool strict;
    std::string zvName;
    std::string dataName;
    bool dataNamesRun;  // the data file's name is a run's (not a stream's)

    bool zvHasPeptide = false;
    float zvMinRTime;
    float zvMaxRTime;
    size_t scansNamed = 0;     // scans whose S line names a file
    size_t scansOtherRun = 0;  // of those, the ones naming another run
    std::string otherRun;      // the first such name, as the S line has it

    std::vector<std::string> found;
    size_t said = 0;
};

}  // namespace warn
