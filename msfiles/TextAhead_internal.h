#pragma once
// The read-ahead's source for text spectrum files (see ReadAhead_internal.h):
// the file is cut into chunks of whole spectra (each cut lies right before an
// S line, which the parser always meets at a line start), and each chunk is
// read into memory and parsed with the parser the reader uses. Positions are
// file offsets.
//
// A chunk ends where an S line begins, and the parser ends a spectrum there
// whether the S line or the end of the data follows, so a chunk read as a file
// of its own gives the same spectra, each ending at the same offset, as the
// whole file read from the chunk's start. A chunk that cannot be read, and a
// spectrum of more peaks than the limit, end the read-ahead there.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "MSReader.h"
#include "ReadAhead_internal.h"

class InFile;

namespace lookahead {

// Reads one spectrum from `in`, which rests on its S line, keeping one peak
// more than peakLimit when it has more; false when the spectrum is not to be
// handed out as read (more peaks than the limit, a field out of range): the
// reader that takes it reads it itself and says why.
using TextParseFn = bool (*)(InFile& in, Spectrum& s, int64_t peakLimit);

// The spectra of the text file open as fd (closed with the source) from
// offset `from`, the start of an S line, to `size`; every one starts with the
// file type `kind`. Chunks are of opt.textChunk bytes, or as
// many more as a spectrum needs up to opt.textMaxChunk (a longer spectrum
// ends the read-ahead before it, for the caller to read line by line); of
// those, `depth` at a time are held.
std::unique_ptr<Source> textSource(int fd, int64_t from, int64_t size, MSSpectrumType kind,
                                   TextParseFn parse, const MSReadOptions& opt, size_t depth);

}  // namespace lookahead
