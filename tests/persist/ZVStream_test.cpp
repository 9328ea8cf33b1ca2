// ZV content read as it comes (gzip files, pipes and FIFOs): the line end is
// the first one the content shows (InFile::readCrAsLineEnd, tested with
// InFile), which gives what the whole-file rule gives a plain file (carriage
// returns alone when there is not one line feed); a stream whose line feed
// comes only after lines ended by carriage returns is refused; a last line
// without its line end is warned about at the end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../GzipBytes.h"
#include "PersistTestUtil.h"
#include "StoreGen.h"
#include "cPersistPep.h"

namespace {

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

// A first line end that is a run of carriage returns reaching past the
// reader's first full buffer (256 KiB plain, 1 MiB inflated): the byte after
// the run tells, however far it lies, and the FIFO, plain or gzip, reads as
// the regular file does.
TEST(ZVStream, ALongFirstRunOfCarriageReturns) {
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    const std::string text = zvText(300, 13);
    for (size_t run : {size_t{300000}, size_t{1200000}}) {
        const std::string cases[] = {
            "S 1 1 a" + std::string(run, '\r') + crOnly(text),  // carriage returns alone
            "S 1 1 a" + std::string(run, '\r') + "\n" + text,   // ... before a line feed
        };
        for (size_t k = 0; k < std::size(cases); ++k) {
            const Outcome want = readAs(writeScratch("run.zv", cases[k]));
            ASSERT_TRUE(want.ok) << k;
            EXPECT_EQ(want.scans.size(), 301u) << k;
            EXPECT_EQ(diffOutcomes(want, readThroughFifo(cases[k], "fifo.zv")), "") << run << k;
            EXPECT_EQ(diffOutcomes(want, readThroughFifo(gzipped(cases[k]), "fifo.zv.gz")), "")
                << run << " " << k;
        }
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
