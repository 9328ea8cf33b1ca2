// Text spectrum reader, by scan number: the first 8 bytes are two scan numbers
// (little-endian), the rest an .ms2 file. The first is asked right after opening,
// the second from where that search left the reader.
//
// Properties: the bisection terminates, and a spectrum it delivers carries the
// asked scan number (a miss answers false with first scan number 0).

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    static const std::string in = fuzz::path("scan.ms2");
    fuzz::writeBytes(in, data + 8, size - 8);
    int asked[2] = {fuzz::le32(data), fuzz::le32(data + 4)};

    MSReader r;
    Spectrum s;
    for (int i = 0; i < 2; i++) {
        bool found = r.readFile(i == 0 ? in.c_str() : nullptr, s, asked[i]);
        if (asked[i] == 0) continue;  // file order, covered by the other target
        if (found)
            fuzz::check(s.getScanNumber() == asked[i], "search delivers another scan number");
        else
            fuzz::check(s.getScanNumber() == 0, "failed search leaves a scan number");
    }
    fuzz::check(fuzz::headerTerminated(r.getHeader()), "header line without terminator");
    return 0;
}
