#pragma once
// One field-by-field comparison of two spectra for every test (and the fuzz
// targets): numbers compare bit for bit, but any NaN equals any other.

#include <string>

#include "Spectrum.h"

namespace testsupport {

// The first field in which a and b differ ("peaks[3].mz", ...), or "". MS
// level, activation and charge are stored by no format and are not compared;
// the file type is unless `withFileType` is false.
std::string firstDifference(Spectrum& a, Spectrum& b, bool withFileType = true);

}  // namespace testsupport
