#pragma once
// mzML input for the reader layer of RampFile_internal.h: RampFile.cpp hands every
// operation on a file whose root element is <mzML> or <indexedmzML> to these.
//
// Scan numbers: a spectrum is numbered by the scan= field of its native id
// ("controllerType=0 controllerNumber=1 scan=17" is scan 17), else by its
// position among the file's spectra (the first is 1). When those numbers
// collide, or are too large for an index this file could justify, every
// spectrum is numbered by its position. The scan index maps those numbers to
// the offsets of the <spectrum> start tags.
//
// Used by RampFile.cpp; tests call the pure helpers directly.

#include <cstddef>
#include <string_view>
#include <vector>

#include "RampFile_internal.h"

class InFile;
struct MzmlFile;

// Null when the file cannot be opened or its head (up to <spectrumList>) is
// not mzML or not well formed. When opened is an open file (of fileName, read
// from any point), it is taken over and read again from its start instead of
// opening the file by name; opened is closed either way.
MzmlFile* mzmlOpen(const char* fileName, InFile* opened = nullptr);

// A second handle on the file f reads (not a gzip one), sharing f's scan
// index, which must outlive it and stay as it is; for reading spectra on
// another thread while f is used, through a duplicate of its descriptor (the
// file is not opened by name again). Null when that cannot be had.
MzmlFile* mzmlClone(const MzmlFile* f);
bool mzmlIsGzip(const MzmlFile* f);
int64_t mzmlFileSize(MzmlFile* f);

// The offset that <indexListOffset> states (which may be wrong), or -1 when the
// file has none or is gzip-compressed.
ramp_fileoffset_t mzmlIndexOffset(MzmlFile* f);

// The scan index as readIndex gives it (RampFile_internal.h). The file's own
// <indexList> is used when the offset points at it, it lists as many spectra
// as <spectrumList count> declares, and each entry points at a <spectrum>
// start tag with the entry's id; otherwise one pass over the file finds the
// spectra. Null (and *lastScan 0) on a read error.
ramp_fileoffset_t* mzmlReadIndex(MzmlFile* f, ramp_fileoffset_t indexOffset, int* lastScan);

// As readHeader and readPeaks. A retention time is converted from the unit its
// cvParam names (second, minute, hour, millisecond); one without a known unit
// is damage. Peak arrays: 32/64-bit float or integer, uncompressed, zlib, or
// MS-Numpress linear, pic or slof (alone or followed by zlib).
RampStatus mzmlReadHeader(MzmlFile* f, ramp_fileoffset_t offset, ScanHeaderStruct* h);
double* mzmlReadPeaks(MzmlFile* f, ramp_fileoffset_t offset, int* count);

void mzmlClose(MzmlFile* f);
bool mzmlEndsWell(const MzmlFile* f);
const char* mzmlErrorText(const MzmlFile* f);

// Pure steps, exposed for tests.

// The value of the scan= field of a native id, or -1 when it has none that is
// a positive int.
int mzmlScanNumber(std::string_view id);

// MS-Numpress decoders (big-endian fixed point; linear and pic half-byte
// integers). Each fills out with the values of data and answers false when the
// data is malformed or would give more than maxValues values.
bool decodeNumpressLinear(const unsigned char* data, size_t size, size_t maxValues,
                          std::vector<double>& out);
bool decodeNumpressPic(const unsigned char* data, size_t size, size_t maxValues,
                       std::vector<double>& out);
bool decodeNumpressSlof(const unsigned char* data, size_t size, size_t maxValues,
                        std::vector<double>& out);
