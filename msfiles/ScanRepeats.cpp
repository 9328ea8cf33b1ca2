/*
 * Counts repeats of scan numbers, hashing only those that set no new highest.
 */
#include <algorithm>

#include "ScanRepeats_internal.h"

int ScanRepeats::next(int scan) {
    if (rising.empty() || scan > rising.back()) {
        rising.push_back(scan);
        return 0;
    }
    const int inRising = std::binary_search(rising.begin(), rising.end(), scan) ? 1 : 0;
    int& seen = others[scan];
    // After 5, 7, another 5 gives 1+0, the next 1+1.
    return inRising + seen++;
}

void ScanRepeats::clear() {
    rising.clear();
    others.clear();
}
