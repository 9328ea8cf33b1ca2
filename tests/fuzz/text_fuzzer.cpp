// Text spectrum reader, file order: reads the input as an .ms2 file to its end,
// writes what it read, reads that back and writes it again.
//
// Properties: the reader terminates and delivers at most one spectrum per S line;
// header lines stay terminated; a written file reads back to the same number of
// spectra with the same scan numbers; and once values have been through one
// write (so they carry the written decimals), writing what was read back gives
// the same bytes again. Read in file order with the read-ahead cutting tiny
// chunks, the input gives the same spectra, progress and end states as
// without it.

#include <cstring>
#include <vector>

#include "ThreadBudget.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    threads::setBudget(2);  // the read-ahead below on two threads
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

struct Read {
    bool ok;
    Spectrum s;
    int percent;
    ReadEnd end;
};

std::vector<Read> readInOrder(const std::string& file, size_t maxReads, size_t chunk,
                              int64_t aheadFrom) {
    MSReadOptions opt;
    opt.textChunk = chunk;
    opt.textAheadFrom = aheadFrom;
    std::vector<Read> reads;
    MSReader r;
    r.setReadOptions(opt);
    Spectrum s;
    for (size_t i = 0; i < maxReads; i++) {
        const bool ok = r.readFile(i == 0 ? file.c_str() : nullptr, s, 0);
        reads.push_back({ok, s, r.getPercent(), r.lastReadEnd()});
        if (!ok || r.lastReadEnd() != ReadEnd::None) break;
    }
    return reads;
}

void sameWithReadAhead(const std::string& file, size_t maxReads, size_t chunk) {
    std::vector<Read> a = readInOrder(file, maxReads, chunk, INT64_MAX);
    std::vector<Read> b = readInOrder(file, maxReads, chunk, 0);
    fuzz::check(a.size() == b.size(), "read-ahead changes the number of reads");
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        fuzz::check(a[i].ok == b[i].ok, "read-ahead changes a read's answer");
        fuzz::check(fuzz::binaryDifference(a[i].s, b[i].s) == nullptr,
                    "read-ahead changes a spectrum");
        fuzz::check(a[i].percent == b[i].percent, "read-ahead changes the progress");
        fuzz::check(a[i].end == b[i].end, "read-ahead changes the end state");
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
    sameWithReadAhead(in, lines + 2, 1 + size % 23);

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
