#pragma once
// mzML input for the reader layer of RampFile_internal.h: RampFile.cpp hands a
// file whose root element is <mzML> or <indexedmzML> to mzmlOpen, whose handle
// then takes every operation of the layer.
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

#include "XmlFile_internal.h"

class InFile;

// Null when the file cannot be opened or its head (up to <spectrumList>) is
// not mzML or not well formed. When opened is an open file (of fileName, read
// from any point), it is taken over and read again from its start instead of
// opening the file by name; opened is closed either way.
//
// The handle's operations are those of RampFile_internal.h, with these
// particulars:
//   - a clone reads through a duplicate of the file's descriptor (the file is
//     not opened by name again) and shares the scan index, which must stay as
//     it is;
//   - the index offset is the one <indexListOffset> states (which may be
//     wrong), or -1 when the file has none or is gzip-compressed;
//   - the scan index uses the file's own <indexList> when the offset points at
//     it, it lists as many spectra as <spectrumList count> declares, and each
//     entry points at a <spectrum> start tag with the entry's id; otherwise one
//     pass over the file finds the spectra. The scans are walked by number
//     (rampScanCount is 0);
//   - a retention time is converted from the unit its cvParam names (second,
//     minute, hour, millisecond); one without a known unit is damage;
//   - peak arrays: 32/64-bit float or integer, uncompressed, zlib, or
//     MS-Numpress linear, pic or slof (alone or followed by zlib).
RAMPFILE* mzmlOpen(const char* fileName, InFile* opened = nullptr);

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
