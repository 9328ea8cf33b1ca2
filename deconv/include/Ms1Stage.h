#pragma once
// The MS1 stage of a run without a ZV file: the isotope distributions of every
// MS1 scan of a data file, in the store's scans as a ZV file would give them.
//
// The scans are read one by one, in file order (an mzML, mzXML or mzData file
// through its MS1 spectra, or a file of MS1 scans alone: ms1, bms1, cms1),
// gathered into jobs of a few scans that are deconvolved on the worker pool,
// and taken back in file order; at most workers::aheadDepth jobs are held at
// once, so memory is what the store keeps plus the jobs in flight. Each thread
// deconvolves with a workspace of its own. The scans, and the ZV text written
// for them, are the same for every thread budget and every job size.
//
// Each MS1 scan gives one sScan: its scan number, its retention time in
// minutes (the XML formats' seconds over 60, as the matcher takes them), the
// file name given, and one sPep per distribution found (modifications
// "none"), in the finder's order. Only distributions that a ZV file can carry
// are kept: finite fields, a charge of 1 or more and a mass above 0 (what the
// ZV reader keeps of a peptide line). So a ZV file written from the scans
// reads back into the same scans, value for value.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Deconvolver.h"
#include "cPersistPep.h"

class OutFile;

namespace deconv {

struct Ms1StageOptions {
    DeconvSettings settings;
    // Peaks a job gathers before it is handed over; a job takes at least one
    // scan whatever its size (tests lower it to make many jobs of a small file).
    std::size_t peaksPerJob = std::size_t{1} << 14;
};

// What the stage read and found.
struct Ms1Counts {
    std::size_t scans = 0;         // MS1 scans read
    std::size_t profileScans = 0;  // of them, those that looked like profile samples
    std::size_t envelopes = 0;     // distributions kept, over all scans
};

enum class Ms1Result {
    Read,     // every MS1 scan was read and at least one distribution found
    NoScans,  // the file holds no MS1 scan (or is of a format without any)
    Nothing,  // MS1 scans, but not one distribution in any of them
    Failed    // the file could not be opened or read to its end
};

// Reads the MS1 scans of fileName into scans (appended), each with the
// distributions found in it, named fileToken. With zvOut (an open file) the
// scans also go there as ZV text, S line and P lines per scan, as they are
// appended (whether it took them all, its close tells). A file that cannot be
// opened or read, or that stops at damaged data, gives Failed after one line; NoScans and Nothing
// say nothing (the caller knows what they mean to its run). Scans that looked like profile samples
// are centroided first, and one warning on standard error says how many there were (the formats do
// not say it in a way the reader keeps).
Ms1Result readMs1Scans(const char* fileName, std::string_view fileToken,
                       const Ms1StageOptions& options, std::vector<sScan>& scans, OutFile* zvOut,
                       Ms1Counts& counts);

// The file name token of a data file's scans: its name without folders, each
// blank (which would split a ZV field) turned into '_', cut to the 255
// characters a ZV text field keeps.
std::string zvFileToken(std::string_view dataFile);

// Whether a ZV peptide line could carry the distribution and read back as it is.
bool fitsZvLine(const IsotopeEnvelope& e);

// The ZV lines, with their line ends, appended to out. Every number is the
// shortest text that reads back to the same value (a float as a float), so
// that the ZV reader gives back exactly the values written.
//   S <scan> <minutes> <file>
//   P <mass> <charge> <intensity> <base peak> <low>-<high> <fit> <mods> <correlation>
void appendZvScanLine(std::string& out, int scanNum, float minutes, std::string_view fileToken);
void appendZvPeptideLine(std::string& out, const IsotopeEnvelope& e);

}  // namespace deconv
