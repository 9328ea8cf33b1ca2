#pragma once
// The output settings taken from long options, set by the driver and read by
// the matcher:
//   --mgf-style=plain|search   MGF titles (default plain)
//   --keep-charges             Pos spectra keep the data file's charge states too
//   --mzml-compression=zlib|none   mzML peak arrays (default zlib)

#include <string_view>

#include "MSReader.h"

extern MgfStyle mgfStyle;
extern bool bKeepCharges;
extern bool bMzmlCompress;

// Back to the defaults.
void resetOutputOptions();

// Whether name (without the leading "--") is one of these options; takesValue
// tells whether it needs a value.
bool isOutputOption(std::string_view name, bool& takesValue);

// Sets the option (name without the leading "--"); false, with nothing said,
// for a name that is none of these or a value it does not take.
bool setOutputOption(std::string_view name, std::string_view value);
