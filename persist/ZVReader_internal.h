#pragma once
// Pieces of the ZV reader that tests drive without a file: the line reader over
// a POSIX descriptor (stored or gzip bytes), the field conversions and the
// parsers of the two line kinds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "InFile.h"
#include "cPersistPep.h"

namespace zv {

// The bytes of a ZV file: a plain regular file's descriptor read in turn, or
// an open InFile (gzip content inflated, a pipe or FIFO as it comes).
class ByteSource {
  public:
    // Reads fd, which stays the caller's, from where it stands, as stored.
    explicit ByteSource(int fd);
    // Reads in, which stays the caller's, from where it stands.
    explicit ByteSource(InFile& in);
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Up to n bytes; 0 at the end or on a failure.
    size_t read(char* dst, size_t n);
    bool failed() const;
    bool isGzip() const { return file != nullptr && file->isGzip(); }
    // Why reading failed: "read error", or what is wrong with the gzip data.
    std::string errorText() const;
    // Back to the start of a regular file, to be read again; false for a
    // stream, or when that fails.
    bool rewind();
    // The last byte read, or -1 before the first.
    int lastByte() const { return last; }
    // Bytes given out by read since the start (or the last rewind).
    uint64_t bytesGiven() const { return given; }

  private:
    int fileDesc = -1;
    InFile* file = nullptr;
    bool readFailed = false;  // of fileDesc
    int last = -1;
    uint64_t given = 0;
};

// Which byte ends a line.
enum class LineEnd {
    lf,  // '\n'; a '\r' before it stays in the line
    cr,  // '\r'; a '\n' anywhere fails the reading (mixedLineEnds)
    // The first line end the content shows. A '\n', or a run of '\r' right
    // before one, means lf. A run of '\r' before another byte or the end means
    // cr, and a '\n' after it fails the reading as with cr: content with a line
    // feed anywhere is to be read by lf, which a regular file then is, again.
    firstSeen,
};

// Reads a ByteSource in large blocks and hands out whole lines. Leading white
// space never counts against the buffer. A line whose text from its first
// non-blank character on is longer than the buffer comes back as its first
// `capacity` bytes of that text with `cut` set; the rest of it, up to its line
// end, is skipped. Real lines are a few hundred bytes; only the fields that lie
// wholly within the first part of a longer line are read.
class LineReader {
  public:
    static constexpr size_t kDefaultCapacity = size_t{1} << 20;

    LineReader(ByteSource& source, size_t capacity, LineEnd ends);
    // Over the stored bytes of a descriptor.
    explicit LineReader(int fd, size_t capacity = kDefaultCapacity, LineEnd ends = LineEnd::lf);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line end. The view stays valid until the next
    // call. False at the end of the input or after a failure.
    bool next(std::string_view& line, bool& cut);
    // True when reading stopped on a failure rather than at the end of the input.
    bool failed() const { return readFailed; }
    // The failure is a '\n' after lines ended by '\r' alone.
    bool mixedLineEnds() const { return mixedEnds; }
    // After the end: whether the input is empty or its last byte ends a line.
    bool endedWithLineEnd() const;

  private:
    bool fill();
    bool skipRestOfLine();
    const char* findEnd(size_t from, size_t& resume);
    bool decide(size_t from, size_t& resume);
    void chooseCr(bool lineFeedFollows);
    void stopMixed();
    // At the end of the input, with nothing held back.
    bool drained() const { return eof && carriedCr == 0 && carryByte < 0; }

    std::unique_ptr<ByteSource> ownSource;
    ByteSource* source;
    LineEnd mode;
    size_t bufCapacity;
    std::unique_ptr<char[]> buf;
    size_t begin = 0;    // first byte not yet handed out
    size_t end = 0;      // end of the bytes read
    size_t scanned = 0;  // bytes before this position hold no line end of the current line
    // Read past a full buffer, to go in at the next fill: carriage returns,
    // then one byte.
    size_t carriedCr = 0;
    int carryByte = -1;
    size_t pendingRun = 0;  // carriage returns known at the next place looked from
    bool eof = false;
    bool readFailed = false;
    bool mixedEnds = false;
    bool skipping = false;  // the current line was cut; its rest is still unread
};

inline bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whole-token conversions. A decimal is an optional sign, digits with an optional
// fraction and exponent (no hexadecimal, inf or nan); it must be finite, and one
// too small for its type reads as 0 with its sign. A float is rounded straight
// from the text. An integer is an optional sign and decimal digits within range.
bool toInt(std::string_view tok, int& out);
bool toDouble(std::string_view tok, double& out);
bool toFloat(std::string_view tok, float& out);
// "number-number", the hyphen right after the first number.
bool toRange(std::string_view tok, double& lo, double& hi);

// Splits text at runs of ASCII white space into at most `max` tokens; returns
// how many were found.
int splitFields(std::string_view text, std::string_view* out, int max);

// The fields of a scan line after its "S": scan number, retention time, file
// name (cut to 255 characters); extra fields are ignored. False when one is
// missing or does not convert; the scan is then partly written. With a cache,
// the text is shared with the equal texts handed out before.
bool parseScanFields(std::string_view rest, sScan& scan, PepTextCache* texts = nullptr);
// The fields of a peptide line after its first character, as parseScanFields.
// Also false for a charge below 1 or a mass not above 0. `tailCut` says that
// the text ends inside its last token: that token then serves as a text field
// but never as a number.
bool parsePepFields(std::string_view rest, sPep& pep, bool tailCut = false,
                    PepTextCache* texts = nullptr);

// How a ZV file is read. A plain regular file of at least `parallelFrom` bytes
// is cut into chunks of about `chunkSize` bytes parsed on the worker pool
// (when the thread budget is above 1); the
// scans come out the same as from reading line by line with a LineReader of
// `lineCapacity` bytes, which is what smaller files, gzip input and anything
// that is not a regular file get. A plain regular file with carriage returns
// and not one line feed has its lines ended by the carriage returns; gzip
// content and streams go by the first line end they show (LineEnd::firstSeen),
// and a regular gzip file found to have a line feed after lines ended by
// carriage returns alone is read again by line feeds.
struct ReadOptions {
    size_t lineCapacity = LineReader::kDefaultCapacity;
    size_t chunkSize = size_t{2} << 20;
    uint64_t parallelFrom = uint64_t{8} << 20;
};

// cPersistPep::readZV with the reading set by `opt`: replaces `scans`, prints
// the same messages and answers the same. When contentBytes is given, it is set
// to the bytes of content read (inflated, for gzip; those of the last pass
// when the file was read twice).
bool readZVFile(const char* fileName, std::vector<sScan>& scans, const ReadOptions& opt = {},
                uint64_t* contentBytes = nullptr);

}  // namespace zv
