// mzXML, mzData and mzML layer: reads the input as an mzXML file name (its root
// element decides between the three) through the scan index to its end, with
// every MS level admitted, then writes what it read as ms2 and cms2 and reads
// both back.
//
// Properties: the walk terminates and allocates in proportion to the input;
// every delivered spectrum has a positive scan number; the written files read
// back to the same spectra (cms2 bit for bit). Read in file order with the
// read-ahead cutting pieces of a few scans on two threads, the input gives the
// same spectra, progress and end states as without it.
//
// Requests by scan number are not fuzzed here: a scan whose index entry leads to
// another scan number ends the process by design.

#include <vector>

#include "ThreadBudget.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    threads::setBudget(2);  // the read-ahead below on two threads
    return 0;
}

namespace {

struct Read {
    bool ok;
    Spectrum s;
    int percent;
    ReadEnd end;
};

std::vector<Read> readInOrder(const std::string& file, size_t maxReads, int pieceScans,
                              int64_t aheadFrom) {
    MSReadOptions opt;
    opt.xmlPieceScans = pieceScans;
    opt.xmlPiecePeaks = pieceScans * 7;
    opt.xmlAheadFrom = aheadFrom;
    std::vector<Read> reads;
    MSReader r;
    r.setReadOptions(opt);
    std::vector<MSSpectrumType> kinds = {MS1, MS2, MS3};
    r.setFilter(kinds);
    Spectrum s;
    for (size_t i = 0; i < maxReads; i++) {
        const bool ok = r.readFile(i == 0 ? file.c_str() : nullptr, s, 0);
        reads.push_back({ok, s, r.getPercent(), r.lastReadEnd()});
        if (!ok || r.lastReadEnd() != ReadEnd::None) break;
    }
    return reads;
}

void sameWithReadAhead(const std::string& file, size_t maxReads, int pieceScans) {
    std::vector<Read> a = readInOrder(file, maxReads, pieceScans, INT64_MAX);
    std::vector<Read> b = readInOrder(file, maxReads, pieceScans, 0);
    fuzz::check(a.size() == b.size(), "read-ahead changes the number of reads");
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        fuzz::check(a[i].ok == b[i].ok, "read-ahead changes a read's answer");
        fuzz::check(fuzz::binaryDifference(a[i].s, b[i].s) == nullptr,
                    "read-ahead changes a spectrum");
        fuzz::check(a[i].percent == b[i].percent, "read-ahead changes the progress");
        fuzz::check(a[i].end == b[i].end, "read-ahead changes the end state");
    }
}

}  // namespace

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
    sameWithReadAhead(in, size / 8 + 2, 1 + static_cast<int>(size % 5));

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
