/*
 * Decompresses gzip data from a descriptor on demand, inflating blocks of input straight into the
 * caller's buffer. The zlib stream, its unused input and the end-of-member flag carry over between
 * read calls, so a member may span many of them. The first error is kept and makes later reads
 * answer -1.
 */
#include <unistd.h>

#include <cerrno>

#include "ZVGzip_internal.h"

namespace zv {

namespace {
constexpr size_t kInput = size_t{1} << 18;
}

GzipSource::GzipSource(int fd) : fd_(fd), in_(new unsigned char[kInput]) {
    // Adding 16 to the window bits accepts gzip framing only, not zlib or raw deflate data.
    live_ = inflateInit2(&strm_, 15 + 16) == Z_OK;
    if (!live_) error_ = "out of memory";
}

GzipSource::~GzipSource() {
    if (live_) inflateEnd(&strm_);
}

ssize_t GzipSource::read(char* dst, size_t n) {
    if (!error_.empty()) return -1;
    if (ended_ || n == 0) return 0;
    strm_.next_out = reinterpret_cast<Bytef*>(dst);
    // uInt is narrower than size_t: uncapped, a 4 GiB request would wrap to 0.
    strm_.avail_out = static_cast<uInt>(n > (size_t{1} << 30) ? (size_t{1} << 30) : n);
    uInt want = strm_.avail_out;
    // Goes on until a byte comes out, as 0 would mean the end; a header or an empty member yields
    // none.
    while (strm_.avail_out == want) {
        if (strm_.avail_in == 0) {
            ssize_t r = ::read(fd_, in_.get(), kInput);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                error_ = "read error";
                return -1;
            }
            if (r == 0) {
                if (memberEnd_) {
                    ended_ = true;
                    return 0;
                }
                error_ = any_ ? "damaged gzip data (cut short)" : "damaged gzip data (empty file)";
                return -1;
            }
            any_ = true;
            strm_.next_in = in_.get();
            strm_.avail_in = static_cast<uInt>(r);
        }
        if (memberEnd_) {
            // Another member follows; anything else after a member is damage too.
            inflateReset(&strm_);
            memberEnd_ = false;
        }
        // Z_BUF_ERROR with the input used up only asks for the next block.
        int rc = inflate(&strm_, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            memberEnd_ = true;
            if (strm_.avail_out != want) break;
        } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && strm_.avail_in == 0)) {
            error_ = std::string("damaged gzip data (") + (strm_.msg != nullptr ? strm_.msg : "inflate error") + ")";
            return -1;
        }
    }
    return static_cast<ssize_t>(want - strm_.avail_out);
}

}  // namespace zv
