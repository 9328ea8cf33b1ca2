#pragma once
// Pieces of the ZV reader that tests drive without a file: the field
// conversions and the parsers of the two line kinds; and the reading settings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cPersistPep.h"

namespace zv {

// The bytes a ZV line keeps by default: real lines are a few hundred bytes;
// of a longer line only the fields that lie wholly within its first part are
// read.
constexpr size_t kDefaultLineCapacity = size_t{1} << 20;

inline bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whole-token conversions. A decimal is an optional sign, digits with an optional
// fraction and exponent (no hexadecimal, inf or nan); it must be finite, and one
// too small for its type reads as 0 with its sign. A float is rounded straight
// from the text. An integer is an optional sign and decimal digits within range.
bool toInt(std::string_view tok, int& out);
bool toDouble(std::string_view tok, double& out);
bool toFloat(std::string_view tok, float& out);
// "number-number", the hyphen right after the first number.
bool toRange(std::string_view tok, double& lo, double& hi);

// Splits text at runs of ASCII white space into at most `max` tokens; returns
// how many were found.
int splitFields(std::string_view text, std::string_view* out, int max);

// The fields of a scan line after its "S": scan number, retention time, file
// name (cut to 255 characters); extra fields are ignored. False when one is
// missing or does not convert; the scan is then partly written. With a cache,
// the text is shared with the equal texts handed out before.
bool parseScanFields(std::string_view rest, sScan& scan, PepTextCache* texts = nullptr);
// The fields of a peptide line after its first character, as parseScanFields.
// Also false for a charge below 1 or a mass not above 0. `tailCut` says that
// the text ends inside its last token: that token then serves as a text field
// but never as a number.
bool parsePepFields(std::string_view rest, sPep& pep, bool tailCut = false,
                    PepTextCache* texts = nullptr);

// How a ZV file is read. Its lines come from an InFile (InFile::readLine with
// `cut`, at `lineCapacity`), ended as InFile::readCrAsLineEnd tells. A plain
// regular file of at least `parallelFrom` bytes is cut into chunks of about
// `chunkSize` bytes that are parsed on the worker pool (small enough for a
// chunk and what it gives to stay in a core's cache: with one thread, larger
// ones are read slower than line by line); the scans come out the same as
// from reading it line by line, which is what smaller files, gzip input and
// anything that is not a regular file get.
struct ReadOptions {
    size_t lineCapacity = kDefaultLineCapacity;
    size_t chunkSize = size_t{1} << 19;
    uint64_t parallelFrom = uint64_t{8} << 20;
};

// cPersistPep::readZV with the reading set by `opt`: replaces `scans`, prints
// the same messages and answers the same. When contentBytes is given, it is set
// to the bytes of content read (inflated, for gzip; those of the last pass
// when the file was read twice).
bool readZVFile(const char* fileName, std::vector<sScan>& scans, const ReadOptions& opt = {},
                uint64_t* contentBytes = nullptr);

}  // namespace zv
