// InFile's lines for records whose fields lie at the start of a line (readLine
// with `cut`), and the line ends readCrAsLineEnd chooses: by the whole content
// for a regular file, plain or gzip, and by its first line end for a stream,
// however its bytes come.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../GzipBytes.h"
#include "InFile.h"
#include "TestFiles.h"

namespace {

using Lines = std::vector<std::pair<std::string, bool>>;

// The text with its line ends shown, for the failure messages (long texts
// shortened).
std::string shown(const std::string& text) {
    std::string s;
    for (char c :
         text.size() > 80 ? text.substr(0, 40) + "..." + text.substr(text.size() - 40) : text) {
        if (c == '\r' || c == '\n') {
            s.push_back('\\');
            s.push_back(c == '\r' ? 'r' : 'n');
        } else {
            s.push_back(c);
        }
    }
    return s;
}

bool leadingBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The lines readLine with `cut` gives, the plain way: lines ended by carriage
// returns when the text has them and not one line feed, else by line feeds;
// each from its first byte that is not white space, kept to `capacity` bytes
// and cut when it has that many.
Lines referenceLines(const std::string& text, size_t capacity) {
    const bool cr = text.find('\r') != std::string::npos && text.find('\n') == std::string::npos;
    const char eol = cr ? '\r' : '\n';
    Lines lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(eol, at);
        if (end == std::string::npos) end = text.size();
        size_t b = at;
        while (b < end && leadingBlank(text[b]) && text[b] != eol) ++b;
        const size_t n = end - b;
        lines.emplace_back(text.substr(b, std::min(n, capacity)), n >= capacity);
        at = end + 1;
    }
    return lines;
}

// Whether the reference reading ends without a line end.
bool referenceOpenEnd(const std::string& text) {
    if (text.empty()) return false;
    const bool cr = text.find('\r') != std::string::npos && text.find('\n') == std::string::npos;
    return text.back() != (cr ? '\r' : '\n');
}

struct LinesRead {
    Lines lines;
    bool failed = false;
    bool mixed = false;
    bool openEnd = false;
};

LinesRead readCut(InFile& in, size_t capacity) {
    LinesRead r;
    std::string_view line;
    bool cut = false;
    while (in.readLine(line, capacity, cut)) r.lines.emplace_back(std::string(line), cut);
    r.failed = in.failed();
    r.mixed = in.lineEndsMixed();
    r.openEnd = in.endsWithoutLineEnd();
    return r;
}

std::string writeFile(const std::string& name, const std::string& bytes) {
    std::string path = testsupport::scratchPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

enum class Feed {
    file,        // a regular file
    gzipFile,    // the same, gzip
    pipe,        // a stream that comes in pieces as large as the pipe takes
    byteByByte,  // a stream that gives one byte at a time
    gzipPipe,    // a gzip stream
};

const char* feedName(Feed f) {
    switch (f) {
        case Feed::file:
            return "file";
        case Feed::gzipFile:
            return "gzip file";
        case Feed::pipe:
            return "pipe";
        case Feed::byteByByte:
            return "byte by byte";
        case Feed::gzipPipe:
            return "gzip pipe";
    }
    return "";
}

// The text read by an InFile told to look for carriage-return lines.
LinesRead readThrough(const std::string& text, Feed feed, size_t capacity) {
    InFile in;
    if (feed == Feed::file || feed == Feed::gzipFile) {
        const bool gz = feed == Feed::gzipFile;
        EXPECT_TRUE(in.open(
            writeFile(gz ? "lines.txt.gz" : "lines.txt", gz ? gzipped(text) : text).c_str()));
        in.readCrAsLineEnd();
        return readCut(in, capacity);
    }
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe(fds), 0);
    std::atomic<bool> done{false};
    const std::string bytes = feed == Feed::gzipPipe ? gzipped(text) : text;
    std::thread writer([&] {
        if (feed != Feed::byteByByte) {
            for (size_t at = 0; at < bytes.size();) {
                ssize_t n = ::write(fds[1], bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
        } else {
            // Each byte once the one before has been read.
            for (char c : bytes) {
                if (::write(fds[1], &c, 1) != 1) break;
                int left = 1;
                while (!done && ::ioctl(fds[1], FIONREAD, &left) == 0 && left > 0)
                    std::this_thread::yield();
                if (done) break;
            }
        }
        ::close(fds[1]);
    });
    EXPECT_TRUE(in.open(("/dev/fd/" + std::to_string(fds[0])).c_str()));
    in.readCrAsLineEnd();
    LinesRead r = readCut(in, capacity);
    done = true;
    in.close();
    ::close(fds[0]);
    writer.join();
    return r;
}

std::string caseName(const std::string& text, size_t capacity, Feed feed) {
    std::string s("[");  // appended piecewise: GCC 12 warns on "literal" + temporary
    s += shown(text);
    s += "] capacity ";
    s += std::to_string(capacity);
    s += ", ";
    s += feedName(feed);
    return s;
}

// Lines of every kind at a small capacity: cut where the text from its first
// non-blank byte comes to the capacity (a line of just that length too),
// leading blanks never counted, a carriage return before a line feed part of
// the line, a last line of blanks empty.
TEST(InFileCutLines, KeptFromTheFirstNonBlankAndCutAtTheCapacity) {
    const std::string texts[] = {
        "short\n" + std::string(40, 'a') + " tail\n" + std::string(50, ' ') + "x y\n\nlast",
        "0123456789abcde\n0123456789abcdef\n0123456789abcdefg\n",
        "\t\v\f\r 0123456789abcdef\r\nx\r\n",
        "a\n   ",
        "   ",
        "",
        "\n\n",
        std::string(300000, ' ') + "x\n" + std::string(600000, 'y') + "\nz",
        std::string(262143, 'p') + "\n" + std::string(262144, 'q') + "\n",
    };
    for (const std::string& text : texts) {
        for (size_t capacity : {size_t{1}, size_t{2}, size_t{16}, size_t{17}, size_t{1} << 20}) {
            const LinesRead got = readThrough(text, Feed::file, capacity);
            EXPECT_EQ(got.lines, referenceLines(text, capacity))
                << caseName(text, capacity, Feed::file);
            EXPECT_FALSE(got.failed);
        }
    }
    // The first text spelled out.
    const LinesRead got = readThrough(texts[0], Feed::file, 16);
    const Lines want = {{"short", false},
                        {std::string(16, 'a'), true},
                        {"x y", false},
                        {"", false},
                        {"last", false}};
    EXPECT_EQ(got.lines, want);
}

// A read error is not the end of the lines: nothing comes, and failed() says so.
TEST(InFileCutLines, ReadErrorIsNotTheEnd) {
    // Reading a process's memory at offset 0 fails: nothing is mapped there.
    InFile in;
    if (!in.open("/proc/self/mem")) GTEST_SKIP() << "/proc/self/mem cannot be opened";
    std::string_view line;
    bool cut = false;
    EXPECT_FALSE(in.readLine(line, 16, cut));
    EXPECT_TRUE(in.failed());
}

// Whichever way the bytes come, the lines are those of the regular file read
// by its whole content; runs of carriage returns at and across the end of a
// full buffer (256 KiB for a plain stream, 1 MiB for gzip) included.
TEST(InFileLineEnds, TheFirstLineEndOfAStreamTells) {
    const std::string small[] = {
        "",
        "abc",
        "a\rb\rc",
        "a\rb\rc\r",
        "a\r\nb\r\n",
        "a\r\r\nb\r\r\n",
        "\r\r\r",
        "\n\r",
        "   \r\r  S 1\r",
        "abcdefgh\r\rxy\r",
        "abcdefgh\r\r\nxy",
        "abcdefg\r",
        "xxxxxxxxxxxxxxxxxxxxxxx\ry\r",
        "xxxxxxxxxxxxxxxxxxxxxxx\r\ny\r\n",
        std::string(30, ' ') + "\r\r" + std::string(30, ' ') + "x\r",
        "          \r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\ry\r",
    };
    const std::string large[] = {
        std::string(10, 'x') + std::string(300000, '\r') + "y\rz",
        std::string(10, 'x') + std::string(300000, '\r') + "\ny\n",
        std::string(262140, 'x') + "\r\r\r\r" + "\ny\n",
        std::string(262140, 'x') + "\r\r\r\r" + "y\r",
        std::string(262144, 'x') + "\r\n",
        std::string(10, 'x') + std::string(1200000, '\r') + "y\r",
        std::string(10, 'x') + std::string(1200000, '\r') + "\n",
        std::string(1048570, 'x') + std::string(70, '\r') + "yz",
        std::string(300000, 'x') + "\r" + std::string(300000, 'y'),
    };
    for (const std::string& text : small) {
        for (size_t capacity = 2; capacity <= 12; ++capacity) {
            for (Feed feed :
                 {Feed::file, Feed::gzipFile, Feed::pipe, Feed::byteByByte, Feed::gzipPipe}) {
                if (text.empty() && (feed == Feed::gzipFile || feed == Feed::gzipPipe)) continue;
                const std::string what = caseName(text, capacity, feed);
                const LinesRead got = readThrough(text, feed, capacity);
                EXPECT_EQ(got.lines, referenceLines(text, capacity)) << what;
                EXPECT_FALSE(got.failed) << what;
                EXPECT_EQ(got.openEnd, referenceOpenEnd(text)) << what;
            }
        }
    }
    for (const std::string& text : large) {
        for (Feed feed : {Feed::file, Feed::gzipFile, Feed::pipe, Feed::gzipPipe}) {
            const std::string what = caseName(text, 100, feed);
            const LinesRead got = readThrough(text, feed, 100);
            EXPECT_TRUE(got.lines == referenceLines(text, 100)) << what;
            EXPECT_FALSE(got.failed) << what;
            EXPECT_EQ(got.openEnd, referenceOpenEnd(text)) << what;
        }
    }
}

// A line feed after the first line end was a bare carriage return fails a
// stream, however its bytes come: such content is never split by the wrong
// line end. The regular file of those bytes is read by its line feeds.
TEST(InFileLineEnds, LineFeedAfterCarriageReturnsAloneFailsAStream) {
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    const std::string cases[] = {
        "a\rb\nc\n",
        "S 1 1 a\rP 1 2 3\rS 2 2 b\n",
        "abcdefgh\r\rx\n",
        "abcdefgh\r\r\r" + std::string(40, 'y') + "\n",
        std::string(10, 'x') + std::string(300000, '\r') + "y\n",
        std::string(10, 'x') + std::string(1200000, '\r') + "y\n",
    };
    for (const std::string& text : cases) {
        for (size_t capacity : {size_t{2}, size_t{8}, size_t{1} << 20}) {
            for (Feed feed : {Feed::pipe, Feed::byteByByte, Feed::gzipPipe}) {
                if (feed == Feed::byteByByte && text.size() > 1000) continue;
                const std::string what = caseName(text, capacity, feed);
                const LinesRead r = readThrough(text, feed, capacity);
                EXPECT_TRUE(r.failed) << what;
                EXPECT_TRUE(r.mixed) << what;
            }
            for (Feed feed : {Feed::file, Feed::gzipFile}) {
                const std::string what = caseName(text, capacity, feed);
                const LinesRead r = readThrough(text, feed, capacity);
                EXPECT_FALSE(r.failed) << what;
                EXPECT_TRUE(r.lines == referenceLines(text, capacity)) << what;
            }
        }
    }
    std::signal(SIGPIPE, oldPipe);
}

}  // namespace
