#pragma once
// The output settings of a run, taken from long options by the driver and
// handed to the matcher (MatchOptions in matchMS2.h):
//   --mgf-style plain|search       MGF titles (default plain)
//   --keep-charges                 Pos spectra keep the data file's charge states too
//   --mzml-compression zlib|none   mzML peak arrays (default none)
//   --mzml-states spectra|precursors
//                                  mzML charge states as spectra of their own
//                                  (default) or as precursors of one spectrum
//   --wide window|lattice          what the wide precursor test asks (default window)

#include <span>
#include <string_view>

#include "MSReader.h"

// What the wide precursor test asks of a peptide whose m/z window (around its
// isotope distribution) holds the precursor: nothing more (Window), or that the
// precursor m/z also lies within the ppm tolerance of one of its isotope peaks
// inside the window, monoisotopic m/z + k * isotope spacing / charge, k >= 0
// (Lattice).
enum class WideTest { Window, Lattice };

struct OutputOptions {
    MgfStyle mgfStyle = MgfStyle::Plain;
    bool keepCharges = false;
    // Uncompressed: X!Tandem and OpenMS's adapter of it read no other, and
    // converters write none by default.
    bool mzmlCompress = false;
    WideTest wide = WideTest::Window;
    // A spectrum per charge state: search engines read the first precursor of
    // a spectrum only.
    MzmlStates mzmlStates = MzmlStates::Spectra;
};

// One long option of the output settings. `name` is spelled without the
// leading "--"; `values` names the values it takes as the help line shows them
// ("plain|search"), or is null for an option that takes none; `set` applies
// the value (empty for an option without one) and answers false, changing
// nothing, for a value the option does not take.
struct OutputOption {
    const char* name;
    const char* values;
    bool (*set)(OutputOptions& options, std::string_view value);

    bool takesValue() const { return values != nullptr; }
};

// Every output option, in the order the help line names them.
std::span<const OutputOption> outputOptions();

// The option called name (without "--"), or null.
const OutputOption* findOutputOption(std::string_view name);
