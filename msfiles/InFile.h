#pragma once
// A small buffered input file that owns the file position: peek, get, whole
// lines of any length, raw reads, seek and tell all go through one buffer, so
// the position the parser has consumed is always what tell() reports.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

class InFile {
public:
    InFile() = default;
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;
    ~InFile();

    // False when the file is missing, unreadable or a directory.
    bool open(const char* name);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    int64_t size() const { return size_; }
    // Bytes consumed so far (not how far the read-ahead got).
    int64_t tell() const { return bufStart_ + static_cast<int64_t>(pos_); }
    // Moves to an absolute offset; false when it lies outside 0..size().
    bool seek(int64_t offset);
    // Skips n bytes forward; false when fewer than n are left.
    bool skip(int64_t n);
    int64_t remaining() const { return size_ - tell(); }

    // Next byte without consuming it, or EOF.
    int peek() {
        if (pos_ < len_) return static_cast<unsigned char>(buf_[pos_]);
        return fill() ? static_cast<unsigned char>(buf_[pos_]) : EOF;
    }
    int get() {
        if (pos_ < len_) return static_cast<unsigned char>(buf_[pos_++]);
        return fill() ? static_cast<unsigned char>(buf_[pos_++]) : EOF;
    }
    bool atEnd() { return peek() == EOF; }

    // Reads up to n bytes; returns how many were read (fewer only at the end or on error).
    size_t read(void* dst, size_t n);
    // The next line without its '\n' (a '\r' before it is kept), of any length:
    // the whole line is consumed, and the view holds at most its first maxKeep
    // bytes. The view stays valid until the next call on this file. False at the end.
    bool readLine(std::string_view& line, size_t maxKeep = SIZE_MAX);
    // Discards the rest of the current line, its '\n' included.
    void skipLine();
    // True when a read error (not the end of the file) happened.
    bool failed() const { return failed_; }

private:
    bool fill();

    int fd_ = -1;
    int64_t size_ = 0;
    int64_t bufStart_ = 0;  // file offset of buf_[0]
    size_t pos_ = 0;        // consumed bytes in buf_
    size_t len_ = 0;        // valid bytes in buf_
    bool failed_ = false;
    std::string buf_;
    std::string line_;  // holds a line that crosses the buffer's end
};
