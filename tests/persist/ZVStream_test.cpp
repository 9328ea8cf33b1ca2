// ZV content read as it comes (gzip files, pipes and FIFOs): the line end is
// the first one the content shows, which gives what the whole-file rule gives
// a plain file (carriage returns alone when there is not one line feed); a
// stream whose line feed comes only after lines ended by carriage returns is
// refused; a last line without its line end is warned about at the end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../GzipBytes.h"
#include "PersistTestUtil.h"
#include "StoreGen.h"
#include "ZVReader_internal.h"
#include "cPersistPep.h"

namespace {

using Lines = std::vector<std::pair<std::string, bool>>;

// The text with its line ends shown, for the failure messages.
std::string shown(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            s.push_back('\\');
            s.push_back(c == '\r' ? 'r' : 'n');
        } else {
            s.push_back(c);
        }
    }
    return s;
}

struct LinesRead {
    Lines lines;
    bool failed = false;
    bool mixed = false;
    bool ended = false;
};

LinesRead readLines(zv::LineReader& in) {
    LinesRead r;
    std::string_view line;
    bool cut = false;
    while (in.next(line, cut)) r.lines.emplace_back(std::string(line), cut);
    r.failed = in.failed();
    r.mixed = in.mixedLineEnds();
    r.ended = in.endedWithLineEnd();
    return r;
}

// The line end a plain regular file is read with.
zv::LineEnd wholeFileRule(const std::string& text) {
    bool cr = text.find('\r') != std::string::npos, lf = text.find('\n') != std::string::npos;
    return cr && !lf ? zv::LineEnd::cr : zv::LineEnd::lf;
}

enum class Feed {
    file,        // a regular file
    pipe,        // a stream that holds the whole text at once
    byteByByte,  // a stream that gives one byte at a time
};

// The text read by a LineReader that finds its line ends itself.
LinesRead firstSeen(const std::string& text, Feed feed, size_t capacity) {
    int fd = -1;
    int fds[2] = {-1, -1};
    std::atomic<bool> done{false};
    std::thread writer;
    if (feed == Feed::file) {
        fd = ::open(writeScratch("seen.txt", text).c_str(), O_RDONLY);
    } else {
        EXPECT_EQ(::pipe(fds), 0);
        fd = fds[0];
        if (feed == Feed::pipe) {
            EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(fds[1]);
        } else {
            // Each byte once the one before has been read.
            writer = std::thread([&] {
                for (char c : text) {
                    if (::write(fds[1], &c, 1) != 1) break;
                    int left = 1;
                    while (!done && ::ioctl(fds[1], FIONREAD, &left) == 0 && left > 0)
                        std::this_thread::yield();
                    if (done) break;
                }
                ::close(fds[1]);
            });
        }
    }
    zv::ByteSource source(fd);
    zv::LineReader in(source, capacity, zv::LineEnd::firstSeen);
    LinesRead r = readLines(in);
    done = true;
    if (writer.joinable()) writer.join();
    ::close(fd);
    return r;
}

std::string caseName(const std::string& text, size_t capacity) {
    std::string s("[");  // appended piecewise: GCC 12 warns on "literal" + temporary
    s += shown(text);
    s += "] capacity ";
    s += std::to_string(capacity);
    return s;
}

TEST(ZVStream, TheFirstLineEndSeenDecides) {
    const std::string cases[] = {
        "",
        "abc",
        "a\rb\rc",
        "a\rb\rc\r",
        "a\r\nb\r\n",
        "a\r\r\nb\r\r\n",
        "\r\r\r",
        "\n\r",
        "   \r\r  S 1\r",
        "abcdefgh\r\rxy\r",  // a full buffer ends in the run of carriage returns
        "abcdefgh\r\r\nxy",  // ... and the line feed comes right after
        "abcdefg\r",         // ... and the input ends there
        "xxxxxxxxxxxxxxxxxxxxxxx\ry\r",
        "xxxxxxxxxxxxxxxxxxxxxxx\r\ny\r\n",
        std::string(30, ' ') + "\r\r" + std::string(30, ' ') + "x\r",
        "          \r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\ry\r",
    };
    for (const std::string& text : cases) {
        for (size_t capacity = 2; capacity <= 12; ++capacity) {
            const std::string what = caseName(text, capacity);
            int fd = ::open(writeScratch("rule.txt", text).c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            zv::LineReader fixed(fd, capacity, wholeFileRule(text));
            const LinesRead want = readLines(fixed);
            ::close(fd);
            for (Feed feed : {Feed::file, Feed::pipe, Feed::byteByByte}) {
                const LinesRead got = firstSeen(text, feed, capacity);
                EXPECT_EQ(got.lines, want.lines) << what << " feed " << static_cast<int>(feed);
                EXPECT_FALSE(got.failed) << what << " feed " << static_cast<int>(feed);
                EXPECT_EQ(got.ended, want.ended) << what << " feed " << static_cast<int>(feed);
            }
        }
    }
}

// A line feed after the first line end was a bare carriage return fails the
// reading, however the bytes come: such content is never split by the wrong
// line end (readZV reads a regular file again by its line feeds).
TEST(ZVStream, LineFeedAfterCarriageReturnsAlone) {
    const std::string cases[] = {
        "a\rb\nc\n",
        "S 1 1 a\rP 1 2 3\rS 2 2 b\n",
        "abcdefgh\r\rx\n",
        "abcdefgh\r\r\r" + std::string(40, 'y') + "\n",
    };
    for (const std::string& text : cases) {
        for (size_t capacity : {size_t{2}, size_t{8}, size_t{1} << 20}) {
            for (Feed feed : {Feed::file, Feed::pipe, Feed::byteByByte}) {
                const LinesRead r = firstSeen(text, feed, capacity);
                EXPECT_TRUE(r.failed) << caseName(text, capacity);
                EXPECT_TRUE(r.mixed) << caseName(text, capacity);
            }
        }
    }
}

std::string zvText(int scans, uint64_t seed) {
    std::string t;
    appendZVLines(t, scans * 5, 5, seed);
    return t;
}

std::string crOnly(std::string t) {
    std::replace(t.begin(), t.end(), '\n', '\r');
    return t;
}

struct Outcome {
    bool ok = false;
    std::string out, err;
    std::vector<sScan> scans;
};

// Reads the file; `name` in its messages is written as "NAME".
Outcome readAs(const std::string& path) {
    Outcome o;
    cPersistPep store;
    {
        CaptureStdout out;
        CaptureStderr err;
        o.ok = store.readZV(path.c_str());
        o.out = out.text();
        o.err = err.text();
    }
    for (std::string* s : {&o.out, &o.err})
        for (size_t at; (at = s->find(path)) != std::string::npos;)
            s->replace(at, path.size(), "NAME");
    o.scans = std::move(store.scans);
    return o;
}

std::string diffOutcomes(const Outcome& a, const Outcome& b) {
    if (a.ok != b.ok) return "answer";
    if (a.out != b.out) return "output [" + a.out + "] vs [" + b.out + "]";
    if (a.err != b.err) return "warnings [" + a.err + "] vs [" + b.err + "]";
    return diffScans(a.scans, b.scans);
}

const char kWarning[] = "NAME does not end with a line end; its last line may be cut short\n";

// gzip content reads as the same bytes stored plain: line feeds, CRLF,
// carriage returns alone, a bare carriage return before the first line feed,
// with and without a last line end (then with one warning, at the end).
TEST(ZVStream, GzipReadsLikeThePlainFile) {
    const std::string text = zvText(3000, 7);  // several MiB: many reads
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string cases[] = {
        text,
        text.substr(0, text.size() - 1),
        crOnly(text),
        crOnly(text).substr(0, text.size() - 1),
        crlf,
        "S 1 1 a\rP 1500 2 1 1 1-2 1 m 1\r" + text,
        crOnly(text) + "\n",
        "",
        "S 1 1 a",
    };
    size_t scansSeen = 0;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const std::string& bytes = cases[k];
        const Outcome want = readAs(writeScratch("run.zv", bytes));
        EXPECT_TRUE(want.ok) << k;
        EXPECT_EQ(want.err, bytes.empty() || bytes.back() == '\n' ||
                                    (bytes.back() == '\r' && bytes.find('\n') == std::string::npos)
                                ? ""
                                : kWarning)
            << k;
        const std::string one = gzipped(bytes);
        const std::string two =
            gzipped(bytes.substr(0, bytes.size() / 3)) + gzipped(bytes.substr(bytes.size() / 3));
        for (const std::string& gz : {one, two}) {
            if (bytes.empty()) continue;  // gzip of nothing is still a member
            EXPECT_EQ(diffOutcomes(want, readAs(writeScratch("run.zv.gz", gz))), "") << k;
        }
        scansSeen += want.scans.size();
    }
    EXPECT_GT(scansSeen, 10000u);
    // Damaged data: the failure line, and no warning on top.
    const std::string cut = gzipped(text.substr(0, text.size() - 5));
    const Outcome bad = readAs(writeScratch("cut.zv.gz", cut.substr(0, cut.size() / 2)));
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.out, "Cannot read NAME: damaged gzip data (cut short)\n");
    EXPECT_EQ(bad.err, "");
}

// Writes the bytes into a FIFO, opened once by the reader, while it reads.
Outcome readThroughFifo(const std::string& bytes, const std::string& name) {
    const std::string fifo = scratchPath(name);
    ::unlink(fifo.c_str());
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = ::write(fd, bytes.data() + at, std::min<size_t>(bytes.size() - at, 50000));
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    Outcome o = readAs(fifo);
    writer.join();
    ::unlink(fifo.c_str());
    return o;
}

// A FIFO, plain or gzip, reads to what the regular file gives; one whose line
// feed comes after lines ended by carriage returns alone is refused naming it.
TEST(ZVStream, FifoReadsLikeTheRegularFile) {
    // The reader stops early on the refused ones; the writer must not die of it.
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    const std::string text = zvText(2000, 11);
    const std::string cases[] = {text, text.substr(0, text.size() - 1), crOnly(text),
                                 crOnly(text).substr(0, text.size() - 1)};
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Outcome want = readAs(writeScratch("run.zv", cases[k]));
        ASSERT_TRUE(want.ok) << k;
        EXPECT_EQ(diffOutcomes(want, readThroughFifo(cases[k], "fifo.zv")), "") << k;
        EXPECT_EQ(diffOutcomes(want, readThroughFifo(gzipped(cases[k]), "fifo.zv.gz")), "") << k;
        // Without a .gz name, gzip by its first bytes.
        EXPECT_EQ(diffOutcomes(want, readThroughFifo(gzipped(cases[k]), "fifo")), "") << k;
    }
    const std::string mixed = crOnly(text.substr(0, 2000)) + text;
    for (const std::string& name : {std::string("fifo.zv"), std::string("fifo.zv.gz")}) {
        const Outcome o = readThroughFifo(name == "fifo.zv" ? mixed : gzipped(mixed), name);
        EXPECT_FALSE(o.ok) << name;
        EXPECT_EQ(o.out,
                  "Cannot read NAME: a line feed follows lines ended by carriage returns "
                  "alone\n")
            << name;
        EXPECT_TRUE(o.scans.empty()) << name;
    }
    std::signal(SIGPIPE, oldPipe);
}

// A stream, or a regular file under a device name without an extension, has
// no name to tell gzip by: it is gzip when its first two bytes are the magic,
// and read as it is otherwise, so it reads as the regular file of the fitting
// name does (a lone first byte of the magic, the magic then no valid data,
// two members, nothing at all).
TEST(ZVStream, StreamsAndDeviceNamesAreGzipByTheirFirstBytes) {
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    const std::string text = zvText(500, 3);
    const std::string cases[] = {
        gzipped(text),
        gzipped(text.substr(0, 999)) + gzipped(text.substr(999)),
        "\x1f",
        "\x1f\x8b",
        "\x1f\x8b not gzip data\n",
        "",
        text,
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const std::string& bytes = cases[k];
        const bool magic = bytes.size() >= 2 && bytes.compare(0, 2, "\x1f\x8b") == 0;
        const Outcome want = readAs(writeScratch(magic ? "run.zv.gz" : "run.zv", bytes));
        EXPECT_EQ(diffOutcomes(want, readThroughFifo(bytes, "fifo")), "") << k;
        const std::string file = writeScratch("packed", bytes);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(diffOutcomes(want, readAs("/dev/fd/" + std::to_string(fd))), "") << k;
        ::close(fd);
    }
    std::signal(SIGPIPE, oldPipe);
}

}  // namespace
