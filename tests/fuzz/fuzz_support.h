#pragma once
// Shared plumbing of the fuzz targets: a private scratch folder per process,
// writing the input to a named file, and comparisons that stop the process
// (so libFuzzer or the replay runner reports the input) when a property fails.

#include <cstddef>
#include <cstdint>
#include <string>

#include "MSObject.h"
#include "MSReader.h"
#include "Spectrum.h"

namespace fuzz {

// Creates the scratch folder and sends standard output to /dev/null (the readers
// report damage there, which would drown the fuzzer's own output). Idempotent.
void init();

// Path of a file in the scratch folder.
std::string path(const char* name);

// Writes bytes to a file, replacing it. Aborts when the scratch folder is unusable.
void writeBytes(const std::string& file, const uint8_t* data, size_t size);
// Whole file as bytes (empty when missing).
std::string readBytes(const std::string& file);

// Prints "fuzz property failed: what" on standard error and aborts.
[[noreturn]] void fail(const char* what);
inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// Reads every spectrum of an open-by-name file in file order into m, the reader's
// header included. Stops at the first spectrum whose scan number is not positive,
// the way the matcher does, and aborts when a reader delivers more spectra than
// the file could hold (maxSpectra), which would mean it makes no progress.
int readAll(MSReader& r, const char* file, MSObject& m, size_t maxSpectra);

// Same with an explicit format (the by-format entry point).
int readAllAs(MSReader& r, const char* file, MSFileFormat fmt, MSObject& m, size_t maxSpectra);

// Every value a binary record stores, compared bit for bit (two NaNs count as equal).
// Returns the first differing field, or nullptr.
const char* binaryDifference(Spectrum& a, Spectrum& b);

// True when every double of the spectrum is a NaN or below 1e100 in magnitude,
// so that each of its text lines stays far below the reader's line length.
bool textTame(Spectrum& s);

// Every header line holds its terminator within its 128 characters.
bool headerTerminated(const MSHeader& h);

// Appends one gzip member holding [p, p + n), compressed at level, to out.
void gzipMember(const uint8_t* p, size_t n, int level, std::string& out);

// Little-endian 32-bit integer at p.
int32_t le32(const uint8_t* p);

}  // namespace fuzz
