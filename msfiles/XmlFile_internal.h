#pragma once
// What the two XML readers share (RampFile.cpp for mzXML and mzData,
// MzmlFile.cpp for mzML): the open file's handle with the fields both keep,
// the table of the operations of the reader that opened it, the header of a
// scan, and the pure steps both take.
//
// A reader's own handle begins with the common one (it derives from RAMPFILE
// without virtual members); the table, chosen when the file is opened, is
// the only way to the rest, so that the operations of RampFile_internal.h
// reach either reader through one pointer.

#include <expat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "InFile.h"
#include "MSReader.h"  // ramp_fileoffset_t, RAMPFILE

// Outcome of a layer operation. The layer never prints; rampErrorText gives
// the reason of the last failure for the caller's one-line report.
enum class RampStatus {
    Ok,
    Damaged  // the scan (or index) could not be read; see rampErrorText
};

struct ScanHeaderStruct {
    int scanNum;                // -1 for an index entry the file lacks
    int msLevel;                // 0 when missing or for a lacking entry
    int peaksCount;             // number of m/z-intensity pairs
    double retentionTime;       // seconds; 0 when the file gives none
    double precursorMz;         // first precursor; 0 when none
    int precursorCharge;        // first precursor; 0 when none or ambiguous
    char activationMethod[32];  // text as written, "" when none
};

// The operations one reader does its own way, each as the function of
// RampFile_internal.h it stands for (clone: rampCloneFile, close:
// rampCloseFile, indexOffset: getIndexOffset) describes.
struct XmlReaderOps {
    RAMPFILE* (*clone)(const RAMPFILE* file);
    ramp_fileoffset_t (*indexOffset)(RAMPFILE* file);
    ramp_fileoffset_t* (*readIndex)(RAMPFILE* file, ramp_fileoffset_t indexOffset, int* lastScan);
    RampStatus (*readHeader)(RAMPFILE* file, ramp_fileoffset_t offset, ScanHeaderStruct* header);
    double* (*readPeaks)(RAMPFILE* file, ramp_fileoffset_t offset, int* count);
    void (*close)(RAMPFILE* file);
};

// An open XML input.
struct RAMPFILE {
    const XmlReaderOps* ops = nullptr;
    InFile in;  // owns the position
    std::string name;
    const char* encoding = nullptr;  // for expat on fragments: null means UTF-8
    unsigned long hashSalt = 0;      // ours, so that expat gathers no entropy per scan
    XML_Parser parser = nullptr;     // reset for every scan
    std::string error;               // reason of the last failure
    bool endsWell = false;           // the root element's end tag closes the file
    // Offset and number of every scan in file order, for a reader whose scans
    // are walked that way; empty for one walked by number.
    std::vector<std::pair<int64_t, int>> order;
};

// The header of an index entry the file lacks: scan number -1, MS level 0, no
// peaks, no precursor.
void clearScanHeader(ScanHeaderStruct& header);

// Decodes base64, skipping XML whitespace; false on any other character
// outside the alphabet, misplaced padding or a dangling final character.
bool decodeBase64(std::string_view text, std::string& out);

// Value of attribute name in the start tag tag ("<scan num=\"3\" ...>"), or
// false when the tag lacks it. Quotes of either kind; no entity decoding.
bool tagAttribute(std::string_view tag, std::string_view name, std::string_view& value);
