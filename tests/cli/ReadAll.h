#pragma once
// Every spectrum of a data file, read with our own reader until its end.

#include <filesystem>
#include <vector>

#include "MSReader.h"

inline std::vector<Spectrum> readAll(const std::filesystem::path& p) {
    std::vector<Spectrum> out;
    MSReader r;
    Spectrum s;
    r.readFile(p.c_str(), s, 0);
    while (s.getScanNumber() > 0) {
        out.push_back(s);
        r.readFile(nullptr, s, 0);
    }
    return out;
}
