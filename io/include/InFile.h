#pragma once
// A small buffered input file that owns the file position: peek, get, whole
// lines of any length, raw reads, seek and tell all go through one buffer, so
// the position the parser has consumed is always what tell() reports.
//
// A file whose name ends in ".gz" is read through zlib's gzip decoder (members
// one after another, as gzip itself writes them): every position, size and
// seek is then in decompressed bytes. Forward seeks inflate and discard;
// backward seeks within the last half MiB are free, farther ones restart from
// the nearest access point kept every 16 MiB of output (or from the start).
// The decompressed size is known once the end has been reached; size() finds
// it by inflating to the end when it is not known yet. A damaged or cut-short
// stream ends the data where the damage lies, with failed() set and the
// reason in errorText(). A pipe, FIFO or terminal, and a name under /dev/
// whose last part has no extension (/dev/stdin redirected from a file,
// /dev/fd/3), have no name to tell gzip by: they are read through the decoder
// when their first bytes are the gzip magic (1f 8b). A regular file under any
// other name is gzip by its name alone.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

class InFile {
  public:
    InFile();
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;
    ~InFile();

    // False when the file is missing, unreadable or a directory (errno then
    // says which, EISDIR for a directory). A FIFO is opened without waiting
    // for its writer; its first read waits for it.
    bool open(const char* name);
    void close();
    // Reads `data` as the bytes of a file from offset `base` on: tell() counts
    // from base, and the end of the data is the end of the file. isOpen() is
    // false; nothing can fail.
    void openMemory(std::string data, int64_t base);
    // Closes what openMemory opened and gives its bytes back, for a reader
    // that reuses their room.
    std::string releaseMemory();
    // Exchanges the open files (and all their state) of this and other: an
    // open file is handed on without opening it again.
    void swap(InFile& other) noexcept;
    bool isOpen() const { return fileDesc >= 0; }
    bool isGzip() const { return gz != nullptr; }
    // A regular file (not a pipe, FIFO or terminal): it can be read at offsets.
    bool isRegular() const { return regular; }
    // A new descriptor (close-on-exec) of the same open file, for reading it at
    // offsets (pread) elsewhere without opening it by name again; -1 if none.
    int duplicate() const;
    // Opens the file other has open, through a duplicate of its descriptor, at
    // its start: a regular file not read through gzip (false for anything else).
    // A regular file is read at offsets, so the two never move each other.
    bool openDuplicate(const InFile& other);

    // Size of the content (decompressed for a gzip file; see above).
    int64_t size();
    // False for a gzip file whose end has not been reached yet.
    bool sizeKnown() const { return contentSize >= 0; }
    // Bytes consumed so far (not how far the read-ahead got).
    int64_t tell() const { return bufStart + static_cast<int64_t>(pos); }
    // Moves to an absolute offset; false when it lies outside 0..size().
    bool seek(int64_t offset);
    // Skips n bytes forward; false when fewer than n are left.
    bool skip(int64_t n);
    // For a pipe, FIFO or terminal, whose size is not known, a number larger
    // than any count read from it can need.
    int64_t remaining() { return regular ? size() - tell() : INT64_MAX / 4; }

    // How far through the file on disk reading has got, and its size there:
    // for a gzip file the compressed bytes behind what has been consumed
    // (estimated within the last inflated chunk), else tell() and size().
    int64_t progressTell() const;
    int64_t progressSize() const { return diskSize; }

    // Next byte without consuming it, or EOF.
    int peek() {
        if (pos < len) return static_cast<unsigned char>(buf[pos]);
        return fill() ? static_cast<unsigned char>(buf[pos]) : EOF;
    }
    int get() {
        if (pos < len) return static_cast<unsigned char>(buf[pos++]);
        return fill() ? static_cast<unsigned char>(buf[pos++]) : EOF;
    }
    bool atEnd() { return peek() == EOF; }

    // Up to the next n bytes without consuming them (fewer at the end; from a
    // regular or gzip file at most what the buffer holds). For a pipe or FIFO
    // it reads on until it has n bytes or the stream ends.
    std::string_view lookAhead(size_t n);
    // Reads up to n bytes; returns how many were read (fewer only at the end or on error).
    size_t read(void* dst, size_t n);
    // The next line without its '\n' (a '\r' before it is kept), of any length:
    // the whole line is consumed, and the view holds at most its first maxKeep
    // bytes. The view stays valid until the next call on this file. False at the end.
    bool readLine(std::string_view& line, size_t maxKeep = SIZE_MAX);
    // The same for records whose fields lie at the start of their line: the
    // white space before its first other byte (' ', '\t', '\v', '\f', '\r') is
    // passed over, and of the text from there to the line end the view holds
    // at most its first maxKeep bytes (at least 1). `cut` says that the text
    // came to maxKeep bytes or more: it may go on past the view. A last line of
    // blanks alone comes back empty.
    bool readLine(std::string_view& line, size_t maxKeep, bool& cut);
    // Discards the rest of the current line, its '\n' included.
    void skipLine();
    // True when a read error (not the end of the file) happened, or the gzip
    // data is damaged.
    bool failed() const { return readFailed; }
    // Why reading failed ("read error", what is wrong with the gzip data,
    // that a regular file ended before the size it had when opened, or that a
    // stream read with carriage returns as line ends has a line feed further on).
    const char* errorText() const;
    // The failure is that last one: a line feed after lines ended by carriage
    // returns alone.
    bool lineEndsMixed() const { return mixedLineEnds; }

    // Whether the content's last byte is not a line end (false for an empty
    // file). For a gzip file or a stream it is known once the end has been read.
    bool endsWithoutLineEnd();
    // Just after opening a text file: when the file holds carriage returns and
    // no line feed at all, each carriage return is read as a line feed from
    // now on. A regular file whose first buffer has no line feed is searched
    // for one (a gzip file is inflated to its end once). A stream cannot be
    // searched first: its first line end tells. A line feed, or a run of
    // carriage returns right before one, means line feeds; a run of carriage
    // returns before another byte or the end of the data means carriage
    // returns, and a line feed met after that fails the stream (the data end
    // there, failed() is set, errorText() says why). So whatever the pieces
    // a stream comes in, it reads as the regular file of its bytes does, or
    // fails where that one would be read by line feeds.
    void readCrAsLineEnd();
    // Whether carriage returns are read as line feeds; for a stream, false
    // until its first line end has come.
    bool crLineEnds() const { return crLines; }

  private:
    struct Gz;
    bool fill();
    bool fillGz();
    // Sets up the gzip decoder for the file from its first byte.
    bool startGz();
    // The first read of a stream without a name to tell gzip by: takes its
    // first bytes, and goes on through the decoder when they are the magic.
    bool startStream();
    // In carriage-return mode, turns them into line feeds in buf[from, from+n);
    // false (the file failed) when a guessed mode meets a line feed there.
    bool crToLineFeeds(size_t from, size_t n);
    // The bytes buf[from, len) have just come in: they may tell a stream's line
    // ends, and are turned into line feeds in carriage-return mode. False,
    // with them dropped, when the file fails there.
    bool takeIn(size_t from);
    // Looks for a stream's first line end in buf[from, len) (see
    // readCrAsLineEnd); may read on past len for the byte after a run of
    // carriage returns.
    void tellLineEnds(size_t from);
    void settleLineEnds(bool lineFeeds);
    // The next bytes of a stream (inflated for gzip), bypassing the buffer; 0
    // at the end or on a failure.
    size_t streamBytes(char* dst, size_t n);
    // Puts the bytes held aside (see tellLineEnds) at dst; how many fit.
    size_t putHeld(char* dst, size_t room);
    bool holding() const { return heldCr > 0 || !heldBytes.empty(); }
    // Inflates into dst; how many bytes came out.
    size_t inflateInto(char* dst, size_t n);
    // The line from buf[pos] on, as readLine; `whole` is set to its length.
    bool takeLine(std::string_view& line, size_t maxKeep, size_t& whole);
    bool seekGz(int64_t offset);
    // At the end of a regular file: fails it when it ended before its size at
    // opening, or has shrunk since.
    void checkWholeAtEnd();
    // read(2) of a stream; the first read of a FIFO first waits for its writer.
    ssize_t readStream(void* dst, size_t n);

    int fileDesc = -1;
    int64_t contentSize = 0;  // -1 while a gzip file's size is not known
    int64_t diskSize = 0;     // bytes of the file on disk
    int64_t bufStart = 0;     // file offset of buf[0]
    size_t pos = 0;           // consumed bytes in buf
    size_t len = 0;           // valid bytes in buf
    bool readFailed = false;
    bool shrank = false;         // a regular file ended before its size at opening
    bool crLines = false;        // carriage returns are read as line feeds
    bool crGuessed = false;      // ... chosen for a stream from its first buffer alone
    bool mixedLineEnds = false;  // a line feed came after that choice: the file failed
    bool endsPending = false;    // a stream whose first line end has not come yet
    // Read past the end of a full buffer while telling the line ends, to go in
    // first at the next fill: carriage returns, then the bytes after them.
    uint64_t heldCr = 0;
    std::string heldBytes;
    bool sniffPending = false;  // a stream whose first bytes tell whether it is gzip
    int lastByte = EOF;         // last byte read into the buffer
    bool regular = false;       // a regular file: read at offsets (pread)
    bool awaitWriter = false;   // a FIFO not read yet: its writer may not have come
    std::string buf;
    std::string longLine;  // holds a line that crosses the buffer's end
    std::unique_ptr<Gz> gz;
};
