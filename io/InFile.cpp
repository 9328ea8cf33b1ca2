#include "InFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace {
constexpr size_t kBufferSize = 1 << 18;

// gzip input: each fill inflates kGzChunk bytes behind up to kGzHistory bytes
// kept from before, so short backward seeks (a parser going back to the start
// of the record it has just read ahead of) cost nothing.
constexpr size_t kGzHistory = 1 << 19;
constexpr size_t kGzChunk = 1 << 19;
constexpr size_t kGzInput = 1 << 18;
constexpr int64_t kGzPointStep = int64_t{1} << 24;

constexpr unsigned char kGzMagic0 = 0x1f;
constexpr unsigned char kGzMagic1 = 0x8b;

bool endsWithGz(const char* name) {
    size_t n = std::strlen(name);
    return n >= 3 && std::memcmp(name + n - 3, ".gz", 3) == 0;
}

// A name such as /dev/stdin or /dev/fd/3: under /dev/, its last part without
// an extension. (A file of a name like /dev/shm/run.ms2 has a name to go by.)
bool deviceName(const char* name) {
    if (std::strncmp(name, "/dev/", 5) != 0) return false;
    return std::strchr(std::strrchr(name, '/'), '.') == nullptr;
}

ssize_t readAt(int fd, void* dst, size_t n, int64_t offset) {
    for (;;) {
        ssize_t r = ::pread(fd, dst, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}
}  // namespace

// State of the gzip decoder. An access point is a copy of the inflate state
// taken in the middle of a member, with the offsets of input and output at that
// moment; inflating on from it with the input from that offset gives the same
// output as the first time.
struct InFile::Gz {
    struct Point {
        int64_t out = 0;
        int64_t in = 0;
        z_stream state{};
        ~Point() { inflateEnd(&state); }
    };

    z_stream strm{};
    bool live = false;
    int64_t inPos = 0;       // file offset of the next compressed byte to read
    bool memberEnd = false;  // a member has ended; more input starts another one
    bool ended = false;      // the data has ended cleanly
    std::vector<unsigned char> in = std::vector<unsigned char>(kGzInput);
    std::vector<std::unique_ptr<Point>> points;  // by increasing out
    std::string error;

    ~Gz() {
        if (live) inflateEnd(&strm);
    }
    bool restart() {
        if (live) inflateEnd(&strm);
        strm = z_stream{};
        live = inflateInit2(&strm, 15 + 16) == Z_OK;
        inPos = 0;
        memberEnd = ended = false;
        return live;
    }
    bool restore(const Point& p) {
        if (live) inflateEnd(&strm);
        strm = z_stream{};
        live = inflateCopy(&strm, const_cast<z_stream*>(&p.state)) == Z_OK;
        strm.next_in = in.data();
        strm.avail_in = 0;
        inPos = p.in;
        memberEnd = ended = false;
        return live;
    }
};

InFile::InFile() = default;

InFile::~InFile() {
    close();
}

bool InFile::open(const char* name) {
    close();
    if (name == nullptr) return false;
    // A FIFO without a writer does not hold the open up; its first read
    // waits for the writer instead (see readStream).
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = error;
        return false;
    }
    fileDesc = fd;
    // Pipes and other streams have no size; seek and progress then see 0.
    contentSize = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    diskSize = contentSize;
    regular = S_ISREG(st.st_mode);
    awaitWriter = S_ISFIFO(st.st_mode);
    bufStart = 0;
    pos = len = 0;
    readFailed = false;
    shrank = false;
    crLines = false;
    lastByte = EOF;
    // gzip by the name; a stream, or a device name without an extension
    // (standard input from a file), has no name to tell by, and is gzip when
    // its bytes begin with the magic.
    bool gzip = endsWithGz(name);
    bool unnamed = !gzip && (!regular || deviceName(name));
    if (unnamed && regular) {
        unsigned char magic[2] = {0, 0};
        gzip = readAt(fd, magic, 2, 0) == 2 && magic[0] == kGzMagic0 && magic[1] == kGzMagic1;
    } else if (unnamed) {
        // Looked at when the first bytes come: the open does not wait for them.
        sniffPending = true;
    }
    if (gzip) {
        if (!startGz()) {
            close();
            return false;
        }
    } else if (buf.size() != kBufferSize) {
        buf.resize(kBufferSize);
    }
    return true;
}

ssize_t InFile::readStream(void* dst, size_t n) {
    if (awaitWriter) {
        // Opened without waiting, a FIFO whose writer has not come yet reads
        // as ended. Until the first bytes come, or a writer closes it, poll
        // reports nothing; after that reads wait for data as usual, and end
        // when the writers have gone.
        struct pollfd p = {fileDesc, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        awaitWriter = false;
    }
    for (;;) {
        ssize_t r = ::read(fileDesc, dst, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

bool InFile::startGz() {
    gz = std::make_unique<Gz>();
    if (!gz->restart()) return false;
    contentSize = -1;
    if (buf.size() != kGzHistory + kGzChunk) buf.resize(kGzHistory + kGzChunk);
    return true;
}

bool InFile::startStream() {
    sniffPending = false;
    ssize_t r = 1;
    while (len < 2) {
        r = readStream(buf.data() + len, buf.size() - len);
        if (r <= 0) break;
        len += static_cast<size_t>(r);
    }
    if (r < 0) readFailed = true;
    if (len >= 2 && static_cast<unsigned char>(buf[0]) == kGzMagic0 &&
        static_cast<unsigned char>(buf[1]) == kGzMagic1) {
        // What was read is the start of the compressed data.
        std::string head(buf.data(), len);
        len = 0;
        if (!startGz()) {
            gz.reset();
            readFailed = true;
            return false;
        }
        std::memcpy(gz->in.data(), head.data(), head.size());
        gz->strm.next_in = gz->in.data();
        gz->strm.avail_in = static_cast<uInt>(head.size());
        gz->inPos = static_cast<int64_t>(head.size());
        return fillGz();
    }
    if (len == 0 || !takeIn(0)) return false;
    lastByte = static_cast<unsigned char>(buf[len - 1]);
    return true;
}

void InFile::openMemory(std::string data, int64_t base) {
    close();
    buf = std::move(data);
    contentSize = diskSize = base + static_cast<int64_t>(buf.size());
    bufStart = base;
    pos = 0;
    len = buf.size();
    readFailed = false;
}

std::string InFile::releaseMemory() {
    std::string bytes = std::move(buf);
    buf = std::string();
    close();
    return bytes;
}

void InFile::close() {
    if (fileDesc >= 0) ::close(fileDesc);
    fileDesc = -1;
    contentSize = 0;
    diskSize = 0;
    bufStart = 0;
    pos = len = 0;
    regular = false;
    sniffPending = crGuessed = mixedLineEnds = awaitWriter = endsPending = false;
    heldCr = 0;
    heldBytes.clear();
    gz.reset();
}

void InFile::swap(InFile& other) noexcept {
    std::swap(fileDesc, other.fileDesc);
    std::swap(contentSize, other.contentSize);
    std::swap(diskSize, other.diskSize);
    std::swap(bufStart, other.bufStart);
    std::swap(pos, other.pos);
    std::swap(len, other.len);
    std::swap(readFailed, other.readFailed);
    std::swap(shrank, other.shrank);
    std::swap(crLines, other.crLines);
    std::swap(crGuessed, other.crGuessed);
    std::swap(mixedLineEnds, other.mixedLineEnds);
    std::swap(lastByte, other.lastByte);
    std::swap(regular, other.regular);
    std::swap(sniffPending, other.sniffPending);
    std::swap(awaitWriter, other.awaitWriter);
    std::swap(endsPending, other.endsPending);
    std::swap(heldCr, other.heldCr);
    heldBytes.swap(other.heldBytes);
    buf.swap(other.buf);
    longLine.swap(other.longLine);
    gz.swap(other.gz);
}

bool InFile::openDuplicate(const InFile& other) {
    close();
    if (other.fileDesc < 0 || !other.regular || other.gz != nullptr) return false;
    fileDesc = other.duplicate();
    if (fileDesc < 0) return false;
    contentSize = other.contentSize;
    diskSize = other.diskSize;
    regular = true;
    readFailed = shrank = false;
    crLines = other.crLines;
    lastByte = EOF;
    if (buf.size() != kBufferSize) buf.resize(kBufferSize);
    return true;
}

int InFile::duplicate() const {
    return fileDesc >= 0 ? ::fcntl(fileDesc, F_DUPFD_CLOEXEC, 0) : -1;
}

const char* InFile::errorText() const {
    if (mixedLineEnds) return "a line feed follows lines ended by carriage returns alone";
    if (gz != nullptr && !gz->error.empty()) return gz->error.c_str();
    if (shrank) return "the file ended before the size it had when opened";
    return "read error";
}

void InFile::checkWholeAtEnd() {
    if (!regular || readFailed) return;
    // The end came before the size seen at opening, or the file is smaller
    // now: it was cut while being read.
    struct stat st;
    bool smaller = ::fstat(fileDesc, &st) == 0 && static_cast<int64_t>(st.st_size) < diskSize;
    if (bufStart + static_cast<int64_t>(len) < diskSize || smaller) {
        shrank = true;
        readFailed = true;
    }
}

bool InFile::endsWithoutLineEnd() {
    if (fileDesc < 0 || (diskSize == 0 && regular)) return false;
    int last = lastByte;
    if (regular && gz == nullptr) {
        unsigned char c = 0;
        if (readAt(fileDesc, &c, 1, diskSize - 1) != 1) return false;
        last = c;
    }
    if (last == EOF) return false;  // nothing was read
    return last != '\n' && !(crLines && last == '\r');
}

void InFile::readCrAsLineEnd() {
    if (fileDesc < 0 || bufStart != 0 || pos != 0) return;
    if (!regular) {
        // A stream cannot be looked through first: its first line end tells,
        // when it comes (see takeIn).
        endsPending = true;
        if (len == 0) {
            fill();
        } else if (takeIn(0)) {
            lastByte = static_cast<unsigned char>(buf[len - 1]);
        }
        return;
    }
    if (len == 0 && !fill()) return;
    if (std::memchr(buf.data(), '\n', len) != nullptr) return;
    // Only a file without any line feed is read this way.
    bool sawCr = std::memchr(buf.data(), '\r', len) != nullptr;
    if (gz == nullptr) {
        std::vector<char> chunk(1 << 16);
        for (int64_t at = static_cast<int64_t>(len); at < diskSize;) {
            ssize_t n = readAt(fileDesc, chunk.data(), chunk.size(), at);
            if (n <= 0) break;
            if (std::memchr(chunk.data(), '\n', static_cast<size_t>(n)) != nullptr) return;
            sawCr = sawCr || std::memchr(chunk.data(), '\r', static_cast<size_t>(n)) != nullptr;
            at += n;
        }
    } else {
        // Inflated to the end once, looking for a line feed, then from the start again.
        bool lineFeed = false;
        pos = len;
        while (!lineFeed && fill()) {
            lineFeed = std::memchr(buf.data() + pos, '\n', len - pos) != nullptr;
            sawCr = sawCr || std::memchr(buf.data() + pos, '\r', len - pos) != nullptr;
            pos = len;
        }
        seekGz(0);
        if (lineFeed) return;
    }
    if (!sawCr) return;
    crLines = true;
    std::replace(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len), '\r', '\n');
}

int64_t InFile::progressTell() const {
    if (gz == nullptr) return tell();
    // The compressed bytes inflated so far, scaled back from how far the
    // read-ahead got to what has been consumed.
    double in = static_cast<double>(gz->inPos - static_cast<int64_t>(gz->strm.avail_in));
    int64_t out = bufStart + static_cast<int64_t>(len);
    if (out <= 0 || (gz->ended && tell() == out)) return static_cast<int64_t>(in);
    return static_cast<int64_t>(in * static_cast<double>(tell()) / static_cast<double>(out));
}

int64_t InFile::size() {
    if (contentSize < 0 && gz != nullptr) {
        // Inflate to the end once; the access points laid on the way make the
        // way back cheap.
        int64_t at = tell();
        seekGz(INT64_MAX);
        if (contentSize < 0) contentSize = bufStart + static_cast<int64_t>(len);
        seekGz(at);
    }
    return contentSize;
}

bool InFile::crToLineFeeds(size_t from, size_t n) {
    if (!crLines) return true;
    if (crGuessed && std::memchr(buf.data() + from, '\n', n) != nullptr) {
        mixedLineEnds = true;
        readFailed = true;
        return false;
    }
    std::replace(buf.begin() + static_cast<std::ptrdiff_t>(from),
                 buf.begin() + static_cast<std::ptrdiff_t>(from + n), '\r', '\n');
    return true;
}

bool InFile::takeIn(size_t from) {
    if (endsPending) tellLineEnds(from);
    if (crToLineFeeds(from, len - from)) return true;
    len = from;
    return false;
}

void InFile::settleLineEnds(bool lineFeeds) {
    endsPending = false;
    if (!lineFeeds) crLines = crGuessed = true;
}

void InFile::tellLineEnds(size_t from) {
    const char* const b = buf.data() + from;
    const char* nl = static_cast<const char*>(std::memchr(b, '\n', len - from));
    const char* cr = static_cast<const char*>(
        std::memchr(b, '\r', static_cast<size_t>((nl != nullptr ? nl : buf.data() + len) - b)));
    if (cr == nullptr) {
        if (nl != nullptr) settleLineEnds(true);
        return;
    }
    // The byte after the run of carriage returns tells.
    size_t q = static_cast<size_t>(cr - buf.data());
    for (;;) {
        while (q < len && buf[q] == '\r') ++q;
        if (q < len) return settleLineEnds(buf[q] == '\n');
        if (len == buf.size()) break;
        size_t got = streamBytes(buf.data() + len, buf.size() - len);
        if (got == 0) return settleLineEnds(false);  // the run ends the data
        len += got;
    }
    // The run reaches the end of a full buffer: the rest of it is counted, and
    // the bytes after it kept, for the next fill.
    char side[64];
    for (;;) {
        size_t got = streamBytes(side, sizeof side);
        if (got == 0) return settleLineEnds(false);
        size_t k = 0;
        while (k < got && side[k] == '\r') ++k;
        heldCr += k;
        if (k < got) {
            heldBytes.assign(side + k, got - k);
            return settleLineEnds(side[k] == '\n');
        }
    }
}

size_t InFile::streamBytes(char* dst, size_t n) {
    if (gz != nullptr) return inflateInto(dst, n);
    ssize_t r = readStream(dst, n);
    if (r < 0) readFailed = true;
    return r > 0 ? static_cast<size_t>(r) : 0;
}

size_t InFile::putHeld(char* dst, size_t room) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(heldCr, room));
    std::memset(dst, '\r', k);
    heldCr -= k;
    if (heldCr == 0 && k < room && !heldBytes.empty()) {
        size_t m = std::min(room - k, heldBytes.size());
        std::memcpy(dst + k, heldBytes.data(), m);
        heldBytes.erase(0, m);
        k += m;
    }
    return k;
}

bool InFile::fill() {
    if (fileDesc < 0 || mixedLineEnds) return false;
    if (sniffPending && bufStart == 0 && len == 0) return startStream();
    if (gz != nullptr) return fillGz();
    bufStart += static_cast<int64_t>(len);
    pos = len = 0;
    // A regular file is read at offsets: its descriptor's own offset is
    // never used, so a duplicate of it can be read elsewhere meanwhile.
    ssize_t n = static_cast<ssize_t>(putHeld(buf.data(), buf.size()));
    if (n == 0)
        n = regular ? readAt(fileDesc, buf.data(), buf.size(), bufStart)
                    : readStream(buf.data(), buf.size());
    if (n > 0) {
        len = static_cast<size_t>(n);
        if (!takeIn(0)) return false;
        lastByte = static_cast<unsigned char>(buf[len - 1]);
        return true;
    }
    if (n == 0)
        checkWholeAtEnd();
    else
        readFailed = true;
    return false;
}

bool InFile::fillGz() {
    Gz& g = *gz;
    if ((g.ended && !holding()) || readFailed) return false;
    // Keep the tail of what was read as history in front of the new data.
    size_t keep = std::min(len, kGzHistory);
    if (keep < len) std::memmove(buf.data(), buf.data() + (len - keep), keep);
    bufStart += static_cast<int64_t>(len - keep);
    pos = len = keep;

    len += putHeld(buf.data() + len, buf.size() - len);
    if (!holding()) len += inflateInto(buf.data() + len, buf.size() - len);
    if (!takeIn(keep)) return false;
    const bool produced = len > keep;
    if (produced) lastByte = static_cast<unsigned char>(buf[len - 1]);
    int64_t out = bufStart + static_cast<int64_t>(len);
    if (holding()) return produced;
    if (g.ended && !readFailed) contentSize = out;
    if (!g.memberEnd && !g.ended && !readFailed &&
        out >= (g.points.empty() ? 0 : g.points.back()->out) + kGzPointStep) {
        auto p = std::make_unique<Gz::Point>();
        if (inflateCopy(&p->state, &g.strm) == Z_OK) {
            p->out = out;
            p->in = g.inPos - static_cast<int64_t>(g.strm.avail_in);
            g.points.push_back(std::move(p));
        }
    }
    return produced;
}

size_t InFile::inflateInto(char* dst, size_t n) {
    Gz& g = *gz;
    if (g.ended || readFailed) return 0;
    z_stream& s = g.strm;
    s.next_out = reinterpret_cast<Bytef*>(dst);
    s.avail_out = static_cast<uInt>(n);
    auto fail = [&](const std::string& why) {
        g.error = "damaged gzip data (" + why + ")";
        readFailed = true;
    };
    while (s.avail_out > 0 && !readFailed) {
        if (s.avail_in == 0) {
            // A pipe is read as it comes; it has no offsets to read at.
            ssize_t r = regular ? readAt(fileDesc, g.in.data(), g.in.size(), g.inPos)
                                : readStream(g.in.data(), g.in.size());
            if (r < 0) {
                g.error = "read error";
                readFailed = true;
                break;
            }
            if (r == 0) {
                if (g.memberEnd) {
                    g.ended = true;
                } else {
                    fail(g.inPos == 0 ? "empty file" : "cut short");
                }
                break;
            }
            g.inPos += r;
            s.next_in = g.in.data();
            s.avail_in = static_cast<uInt>(r);
        }
        if (g.memberEnd) {
            // Another member follows; anything else after a member is damage too.
            if (inflateReset(&s) != Z_OK) {
                fail("inflateReset");
                break;
            }
            g.memberEnd = false;
        }
        int rc = inflate(&s, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            g.memberEnd = true;
        } else if (rc == Z_BUF_ERROR && s.avail_in == 0) {
            continue;
        } else if (rc != Z_OK) {
            fail(s.msg != nullptr ? s.msg : "inflate error");
        }
    }
    return n - s.avail_out;
}

bool InFile::seekGz(int64_t offset) {
    if (offset < 0) return false;
    if (offset >= bufStart && offset <= bufStart + static_cast<int64_t>(len)) {
        pos = static_cast<size_t>(offset - bufStart);
        return true;
    }
    Gz& g = *gz;
    if (offset < bufStart) {
        const Gz::Point* best = nullptr;
        for (const auto& p : g.points) {
            if (p->out > offset) break;
            best = p.get();
        }
        if (!(best != nullptr ? g.restore(*best) : g.restart())) {
            g.error = "out of memory";
            readFailed = true;
            return false;
        }
        // Damage found farther on is found again when reading gets there.
        readFailed = mixedLineEnds;
        bufStart = best != nullptr ? best->out : 0;
        pos = len = 0;
        heldCr = 0;
        heldBytes.clear();
    }
    while (bufStart + static_cast<int64_t>(len) < offset) {
        pos = len;
        if (!fill()) {
            pos = len;
            return false;
        }
    }
    pos = static_cast<size_t>(offset - bufStart);
    return true;
}

bool InFile::seek(int64_t offset) {
    if (fileDesc < 0) return false;
    if (gz != nullptr) return seekGz(offset);
    if (offset < 0 || offset > contentSize) return false;
    if (offset >= bufStart && offset <= bufStart + static_cast<int64_t>(len)) {
        pos = static_cast<size_t>(offset - bufStart);
        return true;
    }
    // A regular file is read at offsets (see fill); anything else is moved.
    if (!regular && ::lseek(fileDesc, offset, SEEK_SET) < 0) {
        readFailed = true;
        return false;
    }
    bufStart = offset;
    pos = len = 0;
    heldCr = 0;
    heldBytes.clear();
    return true;
}

bool InFile::skip(int64_t n) {
    if (n < 0) return false;
    if (n <= static_cast<int64_t>(len - pos)) {
        pos += static_cast<size_t>(n);
        return true;
    }
    if (gz != nullptr) return n <= INT64_MAX - tell() && seekGz(tell() + n);
    if (contentSize > 0) {
        int64_t target = tell() + n;
        if (target > contentSize) {
            seek(contentSize);
            return false;
        }
        return seek(target);
    }
    // Unseekable stream: read through.
    while (n > 0) {
        if (pos == len && !fill()) return false;
        size_t step = std::min<size_t>(static_cast<size_t>(n), len - pos);
        pos += step;
        n -= static_cast<int64_t>(step);
    }
    return true;
}

std::string_view InFile::lookAhead(size_t n) {
    if (sniffPending && fileDesc >= 0 && pos == len) fill();
    if (fileDesc >= 0 && gz == nullptr && !regular && !mixedLineEnds) {
        // A stream gives what it has: read on behind the buffered bytes.
        if (pos > 0 && len - pos < n) {
            std::memmove(buf.data(), buf.data() + pos, len - pos);
            bufStart += static_cast<int64_t>(pos);
            len -= pos;
            pos = 0;
        }
        n = std::min(n, buf.size());
        while (len < n) {
            const size_t from = len;
            len += putHeld(buf.data() + len, buf.size() - len);
            if (len == from) {
                ssize_t r = readStream(buf.data() + len, buf.size() - len);
                if (r < 0) readFailed = true;
                if (r <= 0) break;
                len += static_cast<size_t>(r);
            }
            if (!takeIn(from)) break;
            lastByte = static_cast<unsigned char>(buf[len - 1]);
        }
    } else if (pos == len) {
        fill();
    }
    return {buf.data() + pos, std::min(n, len - pos)};
}

size_t InFile::read(void* dst, size_t n) {
    char* out = static_cast<char*>(dst);
    size_t done = 0;
    while (done < n) {
        if (pos == len) {
            // Large reads bypass the buffer.
            if (n - done >= buf.size() && fileDesc >= 0 && gz == nullptr && !sniffPending &&
                !crLines && !endsPending && !holding()) {
                bufStart += static_cast<int64_t>(len);
                pos = len = 0;
                ssize_t r = regular ? readAt(fileDesc, out + done, n - done, bufStart)
                                    : readStream(out + done, n - done);
                if (r < 0) readFailed = true;
                if (r == 0) checkWholeAtEnd();
                if (r <= 0) break;
                done += static_cast<size_t>(r);
                bufStart += r;
                continue;
            }
            if (!fill()) break;
        }
        size_t step = std::min(n - done, len - pos);
        std::memcpy(out + done, buf.data() + pos, step);
        pos += step;
        done += step;
    }
    return done;
}

bool InFile::readLine(std::string_view& line, size_t maxKeep) {
    if (pos == len && !fill()) return false;
    size_t whole = 0;
    return takeLine(line, maxKeep, whole);
}

bool InFile::readLine(std::string_view& line, size_t maxKeep, bool& cut) {
    if (pos == len && !fill()) return false;
    maxKeep = std::max<size_t>(maxKeep, 1);
    for (;;) {
        while (pos < len &&
               (buf[pos] == ' ' || (buf[pos] >= '\t' && buf[pos] <= '\r' && buf[pos] != '\n')))
            ++pos;
        if (pos < len) break;
        if (!fill()) {
            line = {};
            cut = false;
            return true;
        }
    }
    size_t whole = 0;
    takeLine(line, maxKeep, whole);
    cut = whole >= maxKeep;
    return true;
}

bool InFile::takeLine(std::string_view& line, size_t maxKeep, size_t& whole) {
    const char* start = buf.data() + pos;
    const void* nl = std::memchr(start, '\n', len - pos);
    if (nl != nullptr) {
        whole = static_cast<size_t>(static_cast<const char*>(nl) - start);
        line = std::string_view(start, std::min(whole, maxKeep));
        pos += whole + 1;
        return true;
    }
    // The line crosses the end of the buffer: gather what is kept of it, and
    // consume the rest.
    whole = len - pos;
    longLine.assign(start, std::min(whole, maxKeep));
    pos = len;
    while (fill()) {
        start = buf.data() + pos;
        size_t avail = len - pos;
        nl = std::memchr(start, '\n', avail);
        size_t n =
            nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - start) : avail;
        if (longLine.size() < maxKeep)
            longLine.append(start, std::min(n, maxKeep - longLine.size()));
        whole += n;
        if (nl != nullptr) {
            pos += n + 1;
            line = longLine;
            return true;
        }
        pos = len;
    }
    line = longLine;
    return true;
}

void InFile::skipLine() {
    for (;;) {
        if (pos == len && !fill()) return;
        const void* nl = std::memchr(buf.data() + pos, '\n', len - pos);
        if (nl != nullptr) {
            pos = static_cast<size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
            return;
        }
        pos = len;
    }
}
