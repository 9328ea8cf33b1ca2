/*
 * Holds the output settings and parses their options: isOutputOption tells whether a value
 * follows, setOutputOption checks and stores it.
 */
#include "OutputOptions.h"

MgfStyle mgfStyle = MgfStyle::Plain;
bool bKeepCharges = false;
bool bMzmlCompress = true;

void resetOutputOptions() {
    mgfStyle = MgfStyle::Plain;
    bKeepCharges = false;
    bMzmlCompress = true;
}

bool isOutputOption(std::string_view name, bool& takesValue) {
    takesValue = name == "mgf-style" || name == "mzml-compression";
    return takesValue || name == "keep-charges";
}

bool setOutputOption(std::string_view name, std::string_view value) {
    // Any value given is ignored: this option only switches on.
    if (name == "keep-charges") {
        bKeepCharges = true;
        return true;
    }
    // A value such as "fancy" fails here and reaches the final false, leaving the setting
    // unchanged.
    if (name == "mgf-style" && (value == "plain" || value == "search")) {
        mgfStyle = value == "search" ? MgfStyle::Search : MgfStyle::Plain;
        return true;
    }
    if (name == "mzml-compression" && (value == "zlib" || value == "none")) {
        bMzmlCompress = value == "zlib";
        return true;
    }
    return false;
}
