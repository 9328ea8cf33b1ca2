// The whole command line (ZV reading, finding, matching and both outputs) on a
// small fixed ZV file with a fuzzed data file. Byte 0 picks the data format
// (bits 0-2: ms2, binary by kind code, mzXML, mzData, mzML) and whether the data
// file is gzip-compressed (bit 3); byte 1 the Pos and Neg formats; the rest is
// the data file.
//
// Properties: the run terminates with status 0 or 1 and never with the refusal
// status; after a complete run (status 0) with readable outputs, the Pos and Neg
// files together hold exactly as many spectra as the data file delivers.

#include <cstring>

#include "Driver.h"
#include "fuzz_support.h"

namespace {

// Two peptides persisting over three scans each: precursors near m/z 500.77 (2+)
// and 667.36 (3+) within 10 to 11 minutes match them.
const char kZV[] =
    "S\t1\t10.0\trun.raw\n"
    "P\t999.5200\t2\t5000.0\t500.7673\t500.5-503.0\t0.0\tNone\t0.95\n"
    "P\t1999.0600\t3\t8000.0\t667.3605\t667.0-669.0\t0.0\tNone\t0.90\n"
    "S\t2\t10.5\trun.raw\n"
    "P\t999.5201\t2\t7000.0\t500.7673\t500.5-503.0\t0.0\tNone\t0.96\n"
    "P\t1999.0601\t3\t9000.0\t667.3605\t667.0-669.0\t0.0\tNone\t0.91\n"
    "S\t3\t11.0\trun.raw\n"
    "P\t999.5199\t2\t6000.0\t500.7673\t500.5-503.0\t0.0\tNone\t0.94\n"
    "P\t1999.0599\t3\t7000.0\t667.3605\t667.0-669.0\t0.0\tNone\t0.92\n";

std::string zvFile;

const char* kOutSuffix[4] = {".ms2", ".bms2", ".cms2", ".mgf"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    zvFile = fuzz::path("fixed.zv");
    fuzz::writeBytes(zvFile, reinterpret_cast<const uint8_t*>(kZV), sizeof kZV - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (zvFile.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    static const char* kData[8] = {".ms2",  ".bin", ".mzXML", ".mzData",
                                   ".mzML", ".ms2", ".bin",   ".mzXML"};
    bool gz = (data[0] & 8) != 0;
    std::string in =
        fuzz::path((std::string("data") + kData[data[0] & 7] + (gz ? ".gz" : "")).c_str());
    int posFmt = data[1] & 3;
    int negFmt = (data[1] >> 2) & 3;
    std::string pos = fuzz::path((std::string("pos") + kOutSuffix[posFmt]).c_str());
    std::string neg = fuzz::path((std::string("neg") + kOutSuffix[negFmt]).c_str());
    if (gz) {
        std::string packed;
        fuzz::gzipMember(data + 2, size - 2, 6, packed);
        fuzz::writeBytes(in, reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    } else {
        fuzz::writeBytes(in, data + 2, size - 2);
    }

    std::string args[5] = {"tarvex", zvFile, in, pos, neg};
    char* argv[6] = {args[0].data(), args[1].data(), args[2].data(),
                     args[3].data(), args[4].data(), nullptr};
    int status = runTarvex(5, argv);
    fuzz::check(status == 0 || status == 1, "run ends with an unexpected status");
    if (status != 0 || posFmt == 3 || negFmt == 3) return 0;

    MSReader r;
    r.setFilter(MS2);
    MSObject input;
    fuzz::readAll(r, in.c_str(), input, size + 1);
    MSReader rp, rn;
    MSObject p, n;
    fuzz::readAll(rp, pos.c_str(), p, size + 1);
    fuzz::readAll(rn, neg.c_str(), n, size + 1);
    fuzz::check(p.size() + n.size() == input.size(), "Pos and Neg do not hold every spectrum");
    return 0;
}
