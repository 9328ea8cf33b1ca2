// Binary and compressed reader, by scan number: the first 8 bytes are two scan
// numbers (little-endian), the rest a binary spectrum file. The first is asked
// right after opening, the second without reopening.
//
// Properties: the walk over the records terminates, and a spectrum it delivers
// carries the asked scan number and the values that reading in file order gives
// for the first record of that number.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12 || fuzz::le32(data + 8) < 1 || fuzz::le32(data + 8) > 4) return 0;
    static const std::string in = fuzz::path("scan.bin");
    fuzz::writeBytes(in, data + 8, size - 8);
    int asked[2] = {fuzz::le32(data), fuzz::le32(data + 4)};

    MSReader all;
    MSObject inOrder;
    fuzz::readAll(all, in.c_str(), inOrder, size / 28 + 1);

    MSReader r;
    Spectrum s;
    for (int i = 0; i < 2; i++) {
        bool found = r.readFile(i == 0 ? in.c_str() : nullptr, s, asked[i]);
        if (asked[i] == 0 || !found) continue;
        fuzz::check(s.getScanNumber() == asked[i], "search delivers another scan number");
        for (int j = 0; j < inOrder.size(); j++) {
            if (inOrder.at(j).getScanNumber() != asked[i]) continue;
            const char* diff = fuzz::binaryDifference(inOrder.at(j), s);
            if (diff != nullptr) fuzz::fail(diff);
            break;
        }
    }
    return 0;
}
