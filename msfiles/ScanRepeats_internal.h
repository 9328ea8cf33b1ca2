#pragma once
// How often the spectra of one output file repeat a scan number, counted in
// file order: the MGF titles and mzML ids of a file stay unique although its
// data file numbers two spectra alike.

#include <unordered_map>
#include <vector>

class ScanRepeats {
  public:
    // The number of spectra numbered scan that came before this one (0 the
    // first time), counting this one for the next call.
    int next(int scan);
    void clear();

  private:
    // The numbers that came as a new highest, rising: every number of a file
    // numbered in order, 4 bytes a spectrum, found again by bisection.
    std::vector<int> rising;
    // How often each other number came: later than a higher one, or again.
    std::unordered_map<int, int> others;
};
