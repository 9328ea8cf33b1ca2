#pragma once
// The read-ahead's source for mzXML, mzData and mzML files (see
// ReadAhead_internal.h). The scan index gives every scan's offset, so the
// scans to come are cut into pieces of a few dozen on the reader's thread;
// each piece is read through a handle of its own on the same file (the
// layer's own readHeader and readPeaks, so every value is what the reader's
// own read would give), and the peaks of the scans that pass the filter are
// decoded. A piece holds a bounded number of peaks. Positions are the scans'
// places among the scans walked, from 1 (the reader's scan cursor).
//
// Anything a piece cannot read cleanly (damage, a cut file, a scan of more
// peaks than the limit, a piece of too many peaks, no handle) ends the
// read-ahead before that scan, for the reader to read on by itself.

#include <cstdint>
#include <memory>
#include <vector>

#include "MSReader.h"
#include "ReadAhead_internal.h"
#include "XmlFile_internal.h"

namespace lookahead {

// Whether a scan of this MS level passes the filter.
using PassFn = bool (*)(const std::vector<MSSpectrumType>& filter, int msLevel);
// The header values of a scan onto a fresh spectrum.
using FillFn = void (*)(const ScanHeaderStruct& header, Spectrum& s);

// The scans at places first, first + 1, ... whose offsets are `offsets` (in
// that order), read through handles cloned from f (which must outlive the
// source); those of them that pass `filter` are handed out. Pieces of
// opt.xmlPieceScans scans at most, spanning opt.xmlPieceBytes bytes at most
// beyond their first scan.
std::unique_ptr<Source> xmlSource(const RAMPFILE* f, int first, std::vector<int64_t> offsets,
                                  std::vector<MSSpectrumType> filter, PassFn passes, FillFn fill,
                                  const MSReadOptions& opt);

}  // namespace lookahead
