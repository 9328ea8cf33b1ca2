// mzXML, mzData and mzML layer: reads the input as an mzXML file name (its root
// element decides between the three) through the scan index to its end, with
// every MS level admitted, then writes what it read as ms2 and cms2 and reads
// both back.
//
// Properties: the walk terminates and allocates in proportion to the input;
// every delivered spectrum has a positive scan number; the written files read
// back to the same spectra (cms2 bit for bit).
//
// Requests by scan number are not fuzzed here: a scan whose index entry leads to
// another scan number ends the process by design.

#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = fuzz::path("in.mzXML");
    static const std::string text = fuzz::path("out.ms2");
    static const std::string packed = fuzz::path("out.cms2");
    fuzz::writeBytes(in, data, size);

    MSReader r;
    std::vector<MSSpectrumType> kinds = {MS1, MS2, MS3};
    r.setFilter(kinds);
    MSObject first;
    // A scan element takes more than 8 bytes of XML.
    fuzz::readAll(r, in.c_str(), first, size / 8 + 1);
    int pct = r.getPercent();
    fuzz::check(pct >= -1, "negative progress");

    MSReader w;
    w.writeFile(text.c_str(), ms2, first);
    MSReader rt;
    MSObject fromText;
    fuzz::readAll(rt, text.c_str(), fromText, first.size() + 1);
    fuzz::check(fromText.size() == first.size(), "ms2 copy reads back to another count");

    w.writeFile(packed.c_str(), cms2, first);
    MSReader rc;
    MSObject fromPacked;
    fuzz::readAll(rc, packed.c_str(), fromPacked, first.size() + 1);
    fuzz::check(fromPacked.size() == first.size(), "cms2 copy reads back to another count");
    for (int i = 0; i < first.size(); i++) {
        const char* diff = fuzz::binaryDifference(first.at(i), fromPacked.at(i));
        if (diff != nullptr) fuzz::fail(diff);
    }
    return 0;
}
