// Binary and compressed reader, file order: reads the input (recognised by its
// kind code) to its end, writes what it read in the same format both as one
// whole-file write and as a header followed by an append, and reads it back.
//
// Properties: the reader terminates without reading more records than the bytes
// allow; the two ways of writing give the same bytes; reading the written file
// gives every stored value back bit for bit.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Other kind codes are refused before any record is read.
    if (size < 4 || fuzz::le32(data) < 1 || fuzz::le32(data) > 4) return 0;
    static const std::string in = fuzz::path("in.bin");
    static const std::string whole = fuzz::path("whole.bin");
    static const std::string appended = fuzz::path("appended.bin");
    fuzz::writeBytes(in, data, size);

    MSReader r;
    MSObject first;
    // A record takes at least 28 bytes (the version 1 fixed part).
    fuzz::readAll(r, in.c_str(), first, size / 28 + 1);
    MSFileFormat fmt = r.getCurrentFormat();
    fuzz::check(fmt == bms1 || fmt == bms2 || fmt == cms1 || fmt == cms2,
                "binary file recognised as another format");

    MSReader w;
    w.writeFile(whole.c_str(), fmt, first);
    MSObject headerOnly;
    headerOnly.setHeader(first.getHeader());
    w.writeFile(appended.c_str(), fmt, headerOnly);
    w.appendFile(appended.c_str(), first);
    fuzz::check(fuzz::readBytes(whole) == fuzz::readBytes(appended),
                "header plus append differs from a whole-file write");

    MSReader r2;
    MSObject second;
    fuzz::readAll(r2, whole.c_str(), second, first.size() + 1);
    fuzz::check(r2.getCurrentFormat() == fmt, "written file recognised as another format");
    fuzz::check(second.size() == first.size(), "written file reads back to another count");
    for (int i = 0; i < first.size(); i++) {
        const char* diff = fuzz::binaryDifference(first.at(i), second.at(i));
        if (diff != nullptr) fuzz::fail(diff);
    }
    return 0;
}
