#pragma once
// Our random-access reader layer for mzXML (2.x, 3.x) and mzData (1.05)
// files, and for mzML files through MzmlFile_internal.h.
//
// A RAMPFILE (XmlFile_internal.h) is an open file plus one reusable expat
// parser and scratch buffers. The scan index maps scan numbers to the file
// offsets of their start tags; reading one scan parses only that element,
// from its offset to its end tag, so memory per read is bounded by the size
// of that scan. Opening decides by content which reader the file is for; the
// operations below then go to that reader through the file's table.
//
// Used by MSReader_ramp.cpp; tests call the pure helpers directly.

#include <cstdint>
#include <string_view>

#include "XmlFile_internal.h"

// Opens an mzXML file (one with an "<msRun" element) or an mzData file (an
// "<mzData" element); the two are told apart by content. Null when the file
// cannot be opened or is neither. An input already open on fileName at its
// start (opened) is taken over rather than the file opened again; it is left
// closed.
RAMPFILE* rampOpenFile(const char* fileName, InFile* opened = nullptr);

// Offset of the file's <index> element as its <indexOffset> states it (which
// may be wrong: 0, past the end, ...); -1 when the file states none (mzData
// never does).
ramp_fileoffset_t getIndexOffset(RAMPFILE* file);

// The scan index: an array, allocated with malloc and released by the caller
// with free, of lastScan + 1 offsets; entry n is the offset of scan n, or 0
// when the file has no scan n. The file's own index is used when the offset
// points at an <index> whose every entry points at a "<scan" start tag of the
// same num; otherwise the index is built by one pass over the file. Null (and
// *lastScan 0) when no index can be built, e.g. scan numbers too large for
// an index this file could justify, or a scan whose number is not a positive
// int (it could not be indexed, and leaving it out would lose it silently).
ramp_fileoffset_t* readIndex(RAMPFILE* file, ramp_fileoffset_t indexOffset, int* lastScan);

// After readIndex: the number of scans of the file in file order, every one
// once, those with a repeated number included (0 for a file read through
// the mzML layer, which is walked by number), and the offset of the i-th
// (from 1; 0 outside 1..count), with its number as its start tag gives it.
int rampScanCount(const RAMPFILE* file);
ramp_fileoffset_t rampScanOffset(const RAMPFILE* file, int i, int* number = nullptr);

// Fills header from the scan at offset. An offset below 1 gives scan number
// -1, MS level 0 and no peaks (and Ok).
RampStatus readHeader(RAMPFILE* file, ramp_fileoffset_t offset, ScanHeaderStruct* header);

// The peaks of the scan at offset: m/z and intensity alternating, one pair
// per peak in file order, then -1; allocated with malloc, released by the
// caller with free. Null (see rampErrorText) when the peak data is damaged or
// does not hold exactly the scan's peak count; *count receives that count.
double* readPeaks(RAMPFILE* file, ramp_fileoffset_t offset, int* count);

void rampCloseFile(RAMPFILE* file);

// A second handle on the file `file` reads (not a gzip one), for reading
// scans by offset on another thread while `file` is used; it shares the scan
// index of `file`, which must outlive it. Null when the file cannot be opened
// again. Released with rampCloseFile.
RAMPFILE* rampCloneFile(const RAMPFILE* file);
bool rampIsGzip(const RAMPFILE* file);
int64_t rampFileSize(RAMPFILE* file);

// False when the file does not end with its root element's end tag (it was
// cut short after its last complete scan).
bool rampFileEndsWell(const RAMPFILE* file);

// Reason of the last failure on this file.
const char* rampErrorText(const RAMPFILE* file);

// Pure steps, exposed for tests.

// Reads an xs:duration such as "PT1800.5S", "PT30M", "PT1H2M3.5S", "-PT1S" or
// "P1DT2H" (also a plain number of seconds) into seconds; false when the text
// is none of these.
bool parseDuration(std::string_view text, double& seconds);
