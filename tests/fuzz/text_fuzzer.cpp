// Text spectrum reader, file order: reads the input as an .ms2 file to its end,
// writes what it read, reads that back and writes it again.
//
// Properties: the reader terminates and delivers at most one spectrum per S line;
// header lines stay terminated; a written file reads back to the same number of
// spectra with the same scan numbers; and once values have been through one
// write (so they carry the written decimals), writing what was read back gives
// the same bytes again.

#include <cstring>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

namespace {

void sameListing(MSObject& a, MSObject& b, const char* what) {
    fuzz::check(a.size() == b.size(), what);
    for (int i = 0; i < a.size(); i++) {
        fuzz::check(a.at(i).getScanNumber(false) == b.at(i).getScanNumber(false), what);
        fuzz::check(a.at(i).getScanNumber(true) == b.at(i).getScanNumber(true), what);
    }
}

bool allTame(MSObject& m) {
    for (int i = 0; i < m.size(); i++)
        if (!fuzz::textTame(m.at(i))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = fuzz::path("in.ms2");
    static const std::string out1 = fuzz::path("out1.ms2");
    static const std::string out2 = fuzz::path("out2.ms2");
    static const std::string out3 = fuzz::path("out3.ms2");
    fuzz::writeBytes(in, data, size);

    size_t lines = 1;
    for (size_t i = 0; i < size; i++)
        if (data[i] == 'S') lines++;

    MSReader r;
    MSObject first;
    fuzz::readAll(r, in.c_str(), first, lines);
    fuzz::check(fuzz::headerTerminated(r.getHeader()), "header line without terminator");

    MSReader w;
    w.writeFile(out1.c_str(), ms2, first);
    MSReader r2;
    MSObject second;
    fuzz::readAll(r2, out1.c_str(), second, first.size() + 1);
    sameListing(first, second, "written file reads back to other spectra");

    w.writeFile(out2.c_str(), ms2, second);
    MSReader r3;
    MSObject third;
    fuzz::readAll(r3, out2.c_str(), third, second.size() + 1);
    sameListing(second, third, "written file reads back to other spectra (second round)");
    if (allTame(third)) {
        w.writeFile(out3.c_str(), ms2, third);
        fuzz::check(fuzz::readBytes(out2) == fuzz::readBytes(out3),
                    "writing what was read back changes the text");
    }
    return 0;
}
