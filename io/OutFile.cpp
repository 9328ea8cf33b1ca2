#include "OutFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cstring>

#include "StagedOutputs.h"

namespace {
// A file's bytes go to it in pieces of this size that start and end on its
// multiples, so that the system keeps them in whole pages of this size.
constexpr size_t kBufferSize = 1 << 18;
// Room past the mark at which the buffer is handed to the file, so that a
// record reserved just before the mark need not cut a piece short.
constexpr size_t kSlack = 1 << 14;
constexpr size_t kMemoryStart = 1 << 16;
// Writes of at least this much to a regular file on ext4 have their disk
// blocks allocated first, in one call, rather than one by one as the data
// arrives. Elsewhere the call may cost more than it saves (a round trip on a
// network file system), or save nothing (file systems that map writes by
// extents already).
constexpr size_t kAllocateFrom = 1 << 16;
constexpr long kExt4Magic = 0xEF53;

bool allocatesAhead(int fd) {
#if defined(__linux__)
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == kExt4Magic;
#else
    (void)fd;
    return false;
#endif
}
}  // namespace

OutFile::~OutFile() {
    close();
}

bool OutFile::open(const char* name, bool append) {
    close();
    good = false;
    memory = false;
    if (name == nullptr) return false;
    f = staged::openFile(name, append ? "ab" : "wb");
    if (f == nullptr) return false;
    // The bytes are buffered here; the stream passes them on as they come.
    std::setvbuf(f, nullptr, _IONBF, 0);
    good = true;
    struct stat st;
    const bool regular = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    allocating = regular && allocatesAhead(::fileno(f));
    end = regular ? st.st_size : 0;
    // The buffer is made at the first write that needs it: an output given
    // only blocks larger than it (formatted elsewhere) never makes one.
    if (buf.size() > kBufferSize + kSlack) buf.resize(kBufferSize + kSlack);
    len = 0;
    mark = 0;
    return true;
}

bool OutFile::makeRoom() {
    if (f == nullptr) return false;
    if (buf.size() < kBufferSize + kSlack) buf.resize(kBufferSize + kSlack);
    mark = nextMark();
    return true;
}

size_t OutFile::nextMark() const {
    return kBufferSize - static_cast<size_t>(end % static_cast<off_t>(kBufferSize));
}

void OutFile::openMemory() {
    close();
    memory = true;
    good = true;
    if (buf.size() < kMemoryStart) buf.resize(kMemoryStart);
    len = 0;
    mark = buf.size();
}

void OutFile::grow(size_t n) {
    buf.resize(std::max(len + n, 2 * buf.size()));
    mark = buf.size();
}

void OutFile::spill() {
    if (memory) {
        grow(1);
    } else if (mark == 0) {
        makeRoom();
    } else {
        // More than a piece may wait past the mark after a large reservation.
        do handOver();
        while (len >= mark);
    }
}

void OutFile::handOver() {
    if (f == nullptr || !good) {
        len = 0;  // nothing reaches the file any more
        return;
    }
    const size_t k = std::min(len, mark);
    toFile(buf.data(), k);
    std::memmove(buf.data(), buf.data() + k, len - k);
    len -= k;
}

void OutFile::toFile(const void* data, size_t n) {
    if (f == nullptr || !good) return;
#if defined(__linux__)
    // Exactly the bytes about to be written: where that fails (a full disk,
    // a quota) the write itself goes on, or fails, as it would.
    if (allocating && n >= kAllocateFrom &&
        ::fallocate(::fileno(f), FALLOC_FL_KEEP_SIZE, end, static_cast<off_t>(n)) != 0)
        allocating = false;
#endif
    // In pieces that end on the file's multiples of the buffer's size, none
    // larger: for a larger write the system takes larger pages for the file's
    // cache, which it is not always quick to find.
    const char* p = static_cast<const char*>(data);
    for (size_t done = 0; done < n && good;) {
        const size_t piece = std::min(n - done, nextMark());
        if (std::fwrite(p + done, 1, piece, f) != piece) good = false;
        done += piece;
        end += static_cast<off_t>(piece);
    }
    if (mark != 0) mark = nextMark();
}

void OutFile::flush() {
    if (len == 0) return;
    toFile(buf.data(), len);
    len = 0;
}

bool OutFile::close() {
    if (f == nullptr) return good;
    flush();
    if (std::fflush(f) != 0) good = false;
    if (std::fclose(f) != 0) good = false;
    f = nullptr;
    return good;
}

void OutFile::write(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > room()) {
        if (memory) {
            grow(n);
            break;
        }
        if (n >= kBufferSize) {
            flush();
            toFile(p, n);
            return;
        }
        if (mark == 0) {
            if (!makeRoom()) return;  // not open
            continue;
        }
        const size_t k = room();
        std::memcpy(buf.data() + len, p, k);
        len += k;
        p += k;
        n -= k;
        handOver();
    }
    std::memcpy(buf.data() + len, p, n);
    len += n;
}

char* OutFile::reserve(size_t n) {
    if (len >= mark || n > buf.size() - len) {
        if (memory) {
            grow(n);
            return buf.data() + len;
        }
        if (mark == 0)
            makeRoom();
        else if (len >= mark)
            handOver();
        if (n > buf.size() - len) {
            flush();
            if (n > buf.size()) buf.resize(n);
        }
    }
    return buf.data() + len;
}
