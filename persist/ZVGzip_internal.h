#pragma once
// Sequential gzip decoding for the ZV reader: a ZV file whose name ends in
// ".gz" is read through this (members one after another, as gzip writes them).

#include <sys/types.h>
#include <zlib.h>

#include <cstddef>
#include <memory>
#include <string>

namespace zv {

class GzipSource {
public:
    explicit GzipSource(int fd);
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;
    ~GzipSource();

    // Up to n decompressed bytes; 0 at the clean end of the data; -1 when the
    // data is damaged or cut short, or reading fails (see error()).
    ssize_t read(char* dst, size_t n);
    // Why read answered -1.
    const std::string& error() const { return error_; }

private:
    int fd_;
    z_stream strm_{};
    bool live_ = false;
    bool memberEnd_ = false;
    bool ended_ = false;
    bool any_ = false;  // some input was read
    std::unique_ptr<unsigned char[]> in_;
    std::string error_;
};

}  // namespace zv
