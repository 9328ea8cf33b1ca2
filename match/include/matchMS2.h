#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>

#include "MSReader.h"
#include "OutputOptions.h"
#include "cPersistPep.h"

// Output format of a file name by its last dot-separated piece (15 when unknown).
MSFileFormat getFileFormat(const char* fileName);

// The numbers of the statistics lines printed at the end of a run, and the
// retention times the spectra came with.
struct MatchCounts {
    int unmatched = 0;     // spectra without a match: the Neg set
    int single = 0;        // spectra with one match
    int multiple = 0;      // spectra with more than one
    int doublesTotal = 0;  // the matches of the spectra with more than one
    int tally[10] = {};    // spectra by the charge of each match, 1 to 9; [0] the unmatched
    // The least and the greatest retention time of the spectra counted, in
    // minutes as they were matched (seconds of mzXML, mzData and mzML divided
    // by 60); NaN times are left out. +inf and -inf when there are none.
    float minRTime = std::numeric_limits<float>::infinity();
    float maxRTime = -std::numeric_limits<float>::infinity();
    // The charge states the spectra came with: [z] the states of charge z, 1
    // to 9; [0] the spectra without any state of charge 1 to 9.
    int inputTally[10] = {};
    // Pos spectra whose states differ from those they came with (as sets of
    // charge and M+H to 4 decimals).
    int changed = 0;
};

// How a run writes and shows what it finds, beyond the matching settings
// (MatchSettings.h).
struct MatchOptions {
    OutputOptions output;
    bool showProgress = true;  // the percentages after "Matching MS/MS..."
    // When set: called once the whole data file has been read and the outputs
    // are complete, before they are put under their final names, with the
    // run's counts. A text in answer ends the run there with status 1: the
    // progress line is ended, the text is said as a failure line, and no
    // output is committed. The empty text lets the run go on. Not called when
    // reading stopped early or failed.
    std::function<std::string(const MatchCounts&)> beforeCommit;
    // A set is appended once it holds more than 500 spectra or more than this
    // many peaks, so that a run of very large spectra holds few of them at once
    // (appends add records one after another: the files' bytes are the same).
    size_t batchPeaks = size_t{1} << 20;
    // When set: the name to write the changes table to, one row per spectrum
    // (a staged temporary, committed with the Pos and Neg files), or "-" for
    // standard output, where it follows the statistics lines.
    const char* changesFile = nullptr;
};

// Matches the MS/MS spectra of dataFile against the store's persistent peptides
// and writes the Pos and Neg files. Returns the process exit status: 0 after a
// complete run, -2 when an output format is refused, 1 when the data file cannot
// be read or an output cannot be written or the data ended early.
int matchMS2(cPersistPep& store, const char* dataFile, const char* posFile, const char* negFile);
// As above, with options; counts gets the numbers of the statistics lines once
// they are printed, and stays as it was when they are not.
int matchMS2(cPersistPep& store, const char* dataFile, const char* posFile, const char* negFile,
             const MatchOptions& options, MatchCounts& counts);
