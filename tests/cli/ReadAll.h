#pragma once
// Every spectrum of a data file, read with our own reader until its end.

#include <filesystem>
#include <vector>

#include "TestFiles.h"

inline std::vector<Spectrum> readAll(const std::filesystem::path& p) {
    return testsupport::readSpectra(p.string());
}
