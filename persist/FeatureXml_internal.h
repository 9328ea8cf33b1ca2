#pragma once
// Pieces of the featureXML reader that tests and the fuzz target drive on
// their own: the features of a file as read, the rule for the base isotope
// peak, and the conversion of a feature into a persistent peptide.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Spectrum.h"
#include "cPersistPep.h"

class InFile;

namespace featurexml {

// 13C minus 12C: the spacing of isotope peaks times the charge.
inline constexpr double kIsotopeStep = 1.0033548;
// The averagine rule of thumb: the most abundant isotope moves one further
// per this many daltons of neutral mass.
inline constexpr double kAveragineStep = 1750.0;

// How a feature's base isotope peak was found.
enum class BaseFrom {
    centroid,   // masstrace_centroid_mz of the most intense trace
    hull,       // the middle of that trace's hull in m/z
    averagine,  // no per-trace intensities (or no m/z for the trace they name)
};

// One <feature> of the <featureList> as the file gives it (subordinate
// features are part of their feature and never reported on their own).
// Times are seconds, as in the file.
struct Feature {
    int64_t offset = 0;  // of its start tag, in the content's bytes
    double rt = 0.0;     // <position dim="0">
    double mz = 0.0;     // <position dim="1">: the monoisotopic m/z
    double intensity = 0.0;
    int charge = 0;        // 0 when the file gives none
    double quality = 0.0;  // <overallquality>, 0 when absent
    size_t hulls = 0;      // <convexhull> elements, one per mass trace
    size_t hullPoints = 0;
    // Over the points of all hulls; the position itself when there is none.
    double rtLow = 0.0;
    double rtHigh = 0.0;
    double mzLow = 0.0;
    double mzHigh = 0.0;
    double basePeak = 0.0;  // m/z of the base isotope peak
    BaseFrom baseFrom = BaseFrom::averagine;
    size_t baseTrace = 0;  // the trace of the base peak (the isotope, for averagine)
};

enum class Status {
    ok,
    stopped,        // the feature handler answered false
    readFailed,     // the file could not be read (or its gzip data is damaged)
    empty,          // no content at all
    malformed,      // not well-formed XML (expat's reason in the text)
    cut,            // the content ends before the document does
    notFeatureXml,  // the root element is not <featureMap>
    badValue,       // a number the reader needs does not read as one
    missingValue,   // a feature lacks a position or its intensity
    refused,        // an entity declaration, or markup too long to hold
};

struct Outcome {
    Status status = Status::ok;
    int64_t offset = 0;  // where it went wrong, in the content's bytes
    std::string what;    // why, without the file name; empty when ok
};

// What the file says besides its features.
struct MapInfo {
    std::string spectraData;   // first entry of the top-level UserParam spectra_data
    int64_t listedCount = -1;  // the featureList's count attribute, -1 when absent or bad
};

struct ReadOptions {
    // Bytes handed to expat at a time (the first block at least 1 KiB).
    size_t blockSize = size_t{1} << 20;
    // The longest stretch of content without a parse event (one start tag, a
    // comment, a text node's piece...) that the parser may hold; a longer one
    // is refused at the start of the first block in which nothing happened.
    size_t maxMarkup = size_t{64} << 20;
    // Hulls of one feature whose m/z ranges are kept for the base-peak rule
    // (all hulls count towards its ranges).
    size_t maxTraces = 1024;
};

// Reads the featureXML content of `in` from where it stands, calling onFeature
// for every feature in file order, whatever its charge. Prints nothing. The
// features are handed out as they end, so memory does not grow with the file.
using FeatureFn = std::function<bool(const Feature&)>;
Outcome readFeatures(InFile& in, const FeatureFn& onFeature, MapInfo* info = nullptr,
                     const ReadOptions& opt = {});
// The same over bytes in memory.
Outcome readFeatures(std::string_view content, const FeatureFn& onFeature, MapInfo* info = nullptr,
                     const ReadOptions& opt = {});

// The neutral monoisotopic mass of a monoisotopic m/z at charge z (z >= 1).
inline double neutralMass(double mz, int z) {
    return (mz - kProtonMass) * z;
}

// The base isotope peak by the averagine rule: isotope k = floor(M / 1750) of
// the neutral mass M, at m/z mz + k * 1.0033548 / z. `isotope` gets k.
double averagineBasePeak(double mz, int z, size_t* isotope = nullptr);

// The persistent peptide of a feature of charge 1 or more: masses from its
// m/z and charge, the elution window from its hulls in minutes, best
// retention time its position, every intensity its intensity, the quality
// as the correlation; scans 0, no trace, no modifications.
void toRealPep(const Feature& f, const PepText& fileName, realPep& out);

// The one line of a failed read: "Cannot read <name>: <what> at byte <offset>".
std::string failureLine(const char* fileName, const Outcome& o);

struct FeatureCounts {
    size_t total = 0;     // features of the list
    size_t skipped = 0;   // of charge 0 (or below): not used
    size_t negative = 0;  // of those, below 0
};

// cPersistPep::readFeatureXML's reading: the features of charge 1 or more, as
// persistent peptides, into `found` (replaced), in file order. False after
// printing "Problem reading file." (it cannot be opened) or the failure line.
bool readFeatureFile(const char* fileName, std::vector<realPep>& found, FeatureCounts& counts,
                     const ReadOptions& opt = {});

// The warning for skipped features, or empty when there are none.
std::string skippedLine(const char* fileName, const FeatureCounts& counts);

}  // namespace featurexml
