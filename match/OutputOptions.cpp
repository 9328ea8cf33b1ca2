/*
 * Maps option names and value texts to fields of OutputOptions through one constant table: a
 * caller finds a row by name, then runs its set function on the settings.
 */
#include "OutputOptions.h"

namespace {

// A new value must go into both the values text and its set function; nothing checks that they
// agree.
const OutputOption kOptions[] = {
    {"mgf-style", "plain|search",
     [](OutputOptions& o, std::string_view v) {
         // Tested before the assignment, so a refused text such as "Search" leaves the field as it
         // was.
         if (v != "plain" && v != "search") return false;
         o.mgfStyle = v == "search" ? MgfStyle::Search : MgfStyle::Plain;
         return true;
     }},
    {"keep-charges", nullptr,
     [](OutputOptions& o, std::string_view) {
         o.keepCharges = true;
         return true;
     }},
    {"mzml-compression", "zlib|none",
     [](OutputOptions& o, std::string_view v) {
         if (v != "zlib" && v != "none") return false;
         o.mzmlCompress = v == "zlib";
         return true;
     }},
    {"mzml-states", "spectra|precursors",
     [](OutputOptions& o, std::string_view v) {
         if (v != "spectra" && v != "precursors") return false;
         o.mzmlStates = v == "spectra" ? MzmlStates::Spectra : MzmlStates::Precursors;
         return true;
     }},
    {"wide", "window|lattice",
     [](OutputOptions& o, std::string_view v) {
         if (v != "window" && v != "lattice") return false;
         o.wide = v == "lattice" ? WideTest::Lattice : WideTest::Window;
         return true;
     }},
};

}  // namespace

std::span<const OutputOption> outputOptions() {
    // The table has static storage, so the span stays valid for the whole run.
    return kOptions;
}

const OutputOption* findOutputOption(std::string_view name) {
    // Compares whole texts, not pointers: "mzml" finds neither mzml row.
    for (const OutputOption& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}
