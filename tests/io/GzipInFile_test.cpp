// InFile over gzip data against the same bytes plain (lines, seeks both ways
// beyond the access points, members one after another), damage of every kind,
// streams and names under /dev/ told by their first bytes.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../GzipBytes.h"
#include "InFile.h"
#include "TestFiles.h"

namespace {

std::string tempPath(const std::string& name) {
    return testsupport::scratchPath(name);
}

void writeBytes(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The gzip form of content (one member), at a fast level.
// Level 1, as large test inputs compress fastest.
std::string gzipFast(const std::string& content) {
    return gzipped(content, 1);
}

std::string writeGz(const std::string& name, const std::string& content) {
    std::string path = tempPath(name);
    writeBytes(path, gzipFast(content));
    return path;
}

// Text of lines of varied lengths, some crossing every buffer size in play.
std::string lineText(size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < bytes) {
        size_t len = rng() % 7 == 0 ? rng() % 700000 : rng() % 120;
        char c = static_cast<char>('a' + rng() % 26);
        s.append(len, c);
        s += std::to_string(s.size());
        s += rng() % 5 == 0 ? "\r\n" : "\n";
    }
    return s;
}

TEST(GzipInFile, SameBytesLinesAndSeeksAsThePlainFile) {
    // Past two access points (every 16 MiB of output), so seeks go back to each.
    std::string content = lineText(size_t{36} << 20, 7);
    std::string plainPath = tempPath("plain.txt");
    writeBytes(plainPath, content);
    std::string gzPath = writeGz("data.txt.gz", content);

    InFile plain, gz;
    ASSERT_TRUE(plain.open(plainPath.c_str()));
    ASSERT_TRUE(gz.open(gzPath.c_str()));
    EXPECT_TRUE(gz.isGzip());
    EXPECT_FALSE(gz.sizeKnown());
    EXPECT_EQ(gz.progressSize(), static_cast<int64_t>(std::filesystem::file_size(gzPath)));
    EXPECT_EQ(gz.progressTell(), 0);

    // Every line, as the text reader takes them.
    std::string_view a, b;
    size_t lines = 0;
    int lastProgress = -1;
    bool moved = true;
    while (plain.readLine(a)) {
        ASSERT_TRUE(gz.readLine(b)) << lines;
        ASSERT_TRUE(a == b) << lines;
        ASSERT_EQ(plain.tell(), gz.tell());
        int p = static_cast<int>(100.0 * static_cast<double>(gz.progressTell()) /
                                 static_cast<double>(gz.progressSize()));
        moved = moved && p >= lastProgress;
        lastProgress = p;
        ++lines;
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(lastProgress, 100);
    EXPECT_FALSE(gz.readLine(b));
    EXPECT_TRUE(gz.sizeKnown());
    EXPECT_EQ(gz.size(), static_cast<int64_t>(content.size()));
    EXPECT_FALSE(gz.failed());

    // Seeks anywhere, backward and forward, then a read at each.
    std::mt19937 rng(3);
    std::vector<int64_t> targets = {0,
                                    static_cast<int64_t>(content.size()),
                                    (int64_t{16} << 20) - 1,
                                    int64_t{16} << 20,
                                    (int64_t{32} << 20) + 5,
                                    17};
    for (int i = 0; i < 40; ++i) targets.push_back(static_cast<int64_t>(rng() % content.size()));
    char x[300], y[300];
    for (int64_t t : targets) {
        ASSERT_TRUE(gz.seek(t)) << t;
        ASSERT_TRUE(plain.seek(t)) << t;
        size_t n = plain.read(x, sizeof x);
        ASSERT_EQ(gz.read(y, sizeof y), n) << t;
        ASSERT_TRUE(std::memcmp(x, y, n) == 0) << t;
        // A short step back stays in what was read.
        ASSERT_TRUE(gz.seek(t));
        ASSERT_EQ(gz.peek(), n > 0 ? static_cast<unsigned char>(x[0]) : EOF);
    }
    EXPECT_FALSE(gz.seek(static_cast<int64_t>(content.size()) + 1));
    ASSERT_TRUE(gz.seek(100));
    EXPECT_TRUE(gz.skip(1000));
    EXPECT_EQ(gz.tell(), 1100);
    EXPECT_FALSE(gz.skip(static_cast<int64_t>(content.size())));
    EXPECT_FALSE(gz.failed());
}

TEST(GzipInFile, SizeFoundOnDemandAndMembersInARow) {
    std::string one = lineText(300000, 1), two = lineText(200000, 2);
    std::string path = tempPath("two.txt.gz");
    writeBytes(path, gzipFast(one) + gzipFast(two));
    InFile f;
    ASSERT_TRUE(f.open(path.c_str()));
    char head[10];
    ASSERT_EQ(f.read(head, sizeof head), sizeof head);
    EXPECT_EQ(f.remaining(),
              static_cast<int64_t>(one.size() + two.size() - 10));  // inflates to the end and back
    EXPECT_EQ(f.tell(), 10);
    std::string all(one.size() + two.size(), '\0');
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.read(all.data(), all.size() + 5), all.size());
    EXPECT_TRUE(all == one + two);
    EXPECT_FALSE(f.failed());

    // An empty member is still a member; an empty file is not gzip data.
    writeBytes(path, gzipFast("") + gzipFast("x\n"));
    ASSERT_TRUE(f.open(path.c_str()));
    std::string_view line;
    ASSERT_TRUE(f.readLine(line));
    EXPECT_EQ(line, "x");
    EXPECT_FALSE(f.readLine(line));
    EXPECT_FALSE(f.failed());
}

TEST(GzipInFile, DamageEndsTheDataWhereItLies) {
    std::string content = lineText(2000000, 5);
    std::string gz = gzipFast(content);
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"cut short", gz.substr(0, gz.size() / 2), "cut short"},
        {"no trailer", gz.substr(0, gz.size() - 4), "cut short"},
        {"bad byte",
         gz.substr(0, gz.size() / 3) + std::string(1, static_cast<char>(gz[gz.size() / 3] ^ 0x55)) +
             gz.substr(gz.size() / 3 + 1),
         ""},
        {"bad crc", gz.substr(0, gz.size() - 8) + "\x01\x02\x03\x04" + gz.substr(gz.size() - 4),
         "check"},
        {"trailing junk", gz + "junk", "header"},
        {"not gzip", content.substr(0, 5000), "header"},
        {"empty", "", "empty file"},
    };
    for (const Case& c : cases) {
        std::string path = tempPath("bad.gz");
        writeBytes(path, c.bytes);
        InFile f;
        ASSERT_TRUE(f.open(path.c_str())) << c.what;
        std::string got;
        std::string_view line;
        while (f.readLine(line)) {
            got.append(line);
            got += '\n';
        }
        EXPECT_TRUE(f.failed()) << c.what;
        EXPECT_THAT(f.errorText(), ::testing::StartsWith("damaged gzip data (")) << c.what;
        EXPECT_THAT(f.errorText(), ::testing::HasSubstr(c.reason))
            << c.what << ": " << f.errorText();
        // What came before the damage is the data itself, except after a
        // changed byte: gzip finds that only by the check at the member's end.
        std::string what = c.what;
        if (what != "bad byte" && what != "not gzip") {
            EXPECT_LE(got.size(), content.size() + 1) << c.what;
            size_t whole = got.rfind('\n', got.size() >= 2 ? got.size() - 2 : 0);
            if (whole != std::string::npos) {
                EXPECT_TRUE(got.compare(0, whole, content, 0, whole) == 0) << c.what;
            }
        }
        if (what != "bad byte") {
            EXPECT_LE(f.size(), static_cast<int64_t>(content.size())) << c.what;
        }
    }
}

namespace {

// A pipe whose write end a thread fills with bytes (the first `firstPart` of
// them alone, then a pause), and whose read end is open as /dev/fd/N.
class FedPipe {
  public:
    explicit FedPipe(std::string bytes, size_t firstPart = 0) : data(std::move(bytes)) {
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        feeder = std::thread([this, firstPart] {
            for (size_t at = 0; at < data.size();) {
                size_t part = at == 0 && firstPart > 0 ? firstPart : data.size() - at;
                ssize_t n = ::write(fds[1], data.data() + at, part);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
                if (at == firstPart) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ::close(fds[1]);
        });
    }
    ~FedPipe() {
        if (feeder.joinable()) feeder.join();
        if (fds[0] >= 0) ::close(fds[0]);
    }
    FedPipe(const FedPipe&) = delete;
    FedPipe& operator=(const FedPipe&) = delete;
    std::string name() const { return "/dev/fd/" + std::to_string(fds[0]); }

  private:
    std::string data;
    int fds[2] = {-1, -1};
    std::thread feeder;
};

std::string readWhole(InFile& f) {
    std::string got;
    char chunk[65536];
    for (size_t n; (n = f.read(chunk, sizeof chunk)) > 0;) got.append(chunk, n);
    return got;
}

}  // namespace

// Without a .gz name, a pipe or a name under /dev/ is read through gzip when
// its first bytes are the magic, even when the first byte comes alone; any
// other bytes, a lone first magic byte among them, are read as they are. A
// regular file under another name is gzip by its name only.
TEST(GzipInFile, StreamsAndDevNamesAreGzipByTheirFirstBytes) {
    const std::string content = lineText(3000000, 11);
    const std::string gz = gzipFast(content);
    struct Case {
        const char* what;
        std::string bytes;
        size_t firstPart;
        bool gzip;
    };
    const Case cases[] = {
        {"gzip", gz, 0, true},
        {"gzip, its first byte alone", gz, 1, true},
        {"plain", content, 0, false},
        {"the first magic byte alone", "\x1f" + content, 1, false},
        {"the first magic byte, nothing else", "\x1f", 0, false},
        {"nothing", "", 0, false},
    };
    for (const Case& c : cases) {
        const std::string want = c.gzip ? content : c.bytes;
        {
            FedPipe pipe(c.bytes, c.firstPart);
            InFile f;
            ASSERT_TRUE(f.open(pipe.name().c_str())) << c.what;
            EXPECT_EQ(readWhole(f), want) << c.what;
            EXPECT_EQ(f.isGzip(), c.gzip) << c.what;
            EXPECT_FALSE(f.failed()) << c.what;
        }
        // A regular file as /dev/fd/N (standard input redirected from it), and
        // under a name of its own.
        std::string path = tempPath("data.txt");
        writeBytes(path, c.bytes);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        InFile dev, named;
        ASSERT_TRUE(dev.open(("/dev/fd/" + std::to_string(fd)).c_str())) << c.what;
        ::close(fd);
        EXPECT_EQ(dev.isGzip(), c.gzip) << c.what;
        EXPECT_EQ(readWhole(dev), want) << c.what;
        ASSERT_TRUE(named.open(path.c_str()));
        EXPECT_FALSE(named.isGzip()) << c.what;
        EXPECT_EQ(readWhole(named), c.bytes) << c.what;
        std::remove(path.c_str());
    }
    // A file of a name with an extension under /dev/ (shared memory) goes by
    // its name as well.
    if (::access("/dev/shm", W_OK) == 0) {
        std::string shm = "/dev/shm/tarvex-test-" + std::to_string(::getpid()) + ".txt";
        writeBytes(shm, gz);
        InFile f;
        ASSERT_TRUE(f.open(shm.c_str()));
        EXPECT_FALSE(f.isGzip());
        EXPECT_TRUE(readWhole(f) == gz);
        std::remove(shm.c_str());
    }
}

// Carriage returns as line ends are chosen for a file without any line feed,
// alike for the plain file and its gzip copy, whatever the size of the first
// buffer. A stream, which cannot be searched first, takes them when its first
// bytes have no line feed, and fails where a line feed comes after that.
TEST(GzipInFile, CarriageReturnLinesChosenAlikePlainAndGzip) {
    const std::string crOnly = [] {
        std::string s = lineText(3000000, 13);
        s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
        std::replace(s.begin(), s.end(), '\n', '\r');
        return s;
    }();
    const std::string mixed = crOnly + "and then\na line feed\n";
    const std::string lineFeeds = "a line feed first\n" + crOnly;
    for (const std::string* content : {&crOnly, &mixed, &lineFeeds}) {
        const bool crMode = content->find('\n') == std::string::npos;
        std::string asRead = *content;
        if (crMode) std::replace(asRead.begin(), asRead.end(), '\r', '\n');
        std::string plainPath = tempPath("cr.txt");
        writeBytes(plainPath, *content);
        std::string gzPath = writeGz("cr.txt.gz", *content);
        for (const std::string& path : {plainPath, gzPath}) {
            InFile f;
            ASSERT_TRUE(f.open(path.c_str()));
            f.readCrAsLineEnd();
            EXPECT_EQ(f.crLineEnds(), crMode) << path;
            EXPECT_TRUE(readWhole(f) == asRead) << path;
            EXPECT_FALSE(f.failed()) << path;
        }
        std::remove(plainPath.c_str());
        std::remove(gzPath.c_str());
        for (bool packed : {false, true}) {
            FedPipe pipe(packed ? gzipFast(*content) : *content);
            InFile f;
            ASSERT_TRUE(f.open(pipe.name().c_str()));
            f.readCrAsLineEnd();
            const bool later = content == &mixed;
            EXPECT_EQ(f.crLineEnds(), crMode || later) << packed;
            std::string got = readWhole(f);
            EXPECT_EQ(f.failed(), later) << packed;
            if (later) {
                EXPECT_THAT(f.errorText(), ::testing::StartsWith("a line feed follows lines"));
                // What was read before is the carriage-return lines, as lines.
                std::string lines = crOnly;
                std::replace(lines.begin(), lines.end(), '\r', '\n');
                ASSERT_LE(got.size(), lines.size()) << packed;
                EXPECT_TRUE(got == lines.substr(0, got.size())) << packed;
            } else {
                EXPECT_TRUE(got == asRead) << packed;
            }
        }
    }
}

// A search goes back after the damage was met: the data before the damage
// reads again, whole, from within the kept history and from the start; a
// restart from the start clears the failure until reading meets the damage
// once more.
TEST(GzipInFile, BackwardSeeksAfterTheDamageReadAgain) {
    const std::string content = lineText(3000000, 9);
    const std::string gz = gzipFast(content);
    const std::string path = tempPath("cut.gz");
    writeBytes(path, gz.substr(0, gz.size() * 2 / 3));
    InFile f;
    ASSERT_TRUE(f.open(path.c_str()));
    std::string first(content.size(), '\0');
    const size_t got = f.read(first.data(), first.size());
    ASSERT_TRUE(f.failed());
    ASSERT_GT(got, size_t{2000000});  // beyond the kept history
    ASSERT_LT(got, content.size());
    for (int64_t back : {static_cast<int64_t>(got) - 1000, int64_t{10}, int64_t{0}}) {
        SCOPED_TRACE(back);
        ASSERT_TRUE(f.seek(back));
        std::string again(1000, '\0');
        ASSERT_EQ(f.read(again.data(), again.size()), again.size());
        EXPECT_EQ(again, content.substr(static_cast<size_t>(back), again.size()));
        if (back < 100) {
            EXPECT_FALSE(f.failed());
        }
    }
    std::string rest(content.size(), '\0');
    EXPECT_EQ(f.read(rest.data(), rest.size()), got - 1000);
    EXPECT_TRUE(f.failed());
    std::remove(path.c_str());
}

}  // namespace
