#pragma once
// A buffered output file that remembers whether any write failed, so that a
// full disk or a vanished folder is reported once, at close(). Opened in
// memory instead, it only grows its buffer, for records formatted apart from
// the file they go to.

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

class OutFile {
  public:
    OutFile() = default;
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    ~OutFile();

    // Creates or empties the file, or with append opens it at its end (created when missing).
    bool open(const char* name, bool append);
    // Starts an empty output in memory (any file open is closed first); the
    // buffer of an earlier use is kept for its room.
    void openMemory();
    // What was written since openMemory().
    std::string_view contents() const { return {buf.data(), len}; }
    // Flushes and closes; false when opening, any write or the close failed.
    bool close();
    bool ok() const { return good; }
    // Marks the output as failed when a writer could not produce all its bytes.
    void fail() { good = false; }
    bool isOpen() const { return f != nullptr; }

    void write(const void* data, size_t n);
    void write(std::string_view s) { write(s.data(), s.size()); }
    void put(char c) {
        if (len >= mark) {
            spill();
            if (len >= mark) return;  // not open
        }
        buf[len++] = c;
    }
    // Room for n bytes at the end of the buffer; commit() says how many were used.
    char* reserve(size_t n);
    void commit(size_t n) { len += n; }

  private:
    void flush();
    // Hands n bytes to the file, and takes the mark afresh from where it ends.
    void toFile(const void* data, size_t n);
    // Makes room for one more byte: hands the buffer to the file up to the
    // mark, or grows in memory.
    void spill();
    // Writes the buffer up to the mark and keeps what lies past it.
    void handOver();
    // In memory: room for n more bytes.
    void grow(size_t n);
    // An open file's buffer, made at its first use, and its mark; false when
    // no file is open.
    bool makeRoom();
    // How far the file's next multiple of the piece size lies past its end.
    size_t nextMark() const;
    size_t room() const { return mark > len ? mark - len : 0; }

    FILE* f = nullptr;
    bool good = false;
    bool memory = false;
    bool allocating = false;  // large writes have their blocks allocated first
    off_t end = 0;            // where the next byte handed to the file goes
    std::string buf;
    size_t len = 0;
    // Where the buffer is handed on: for a file, as many bytes as bring it to
    // its next multiple of the piece size (0 before the buffer is made); in
    // memory, the buffer's size.
    size_t mark = 0;
};
