// Reading a text file in file order with the read-ahead against reading it
// without: every read of many generated and odd files must answer the same,
// field by field, with the same progress and end state after each read.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BudgetScope.h"
#include "MSReader.h"
#include "SpectrumFileTest.h"

namespace {

using sftest::TempPath;

// Read-ahead options for the readers of one scope, and the thread budget
// (0: the default) meanwhile.
struct AheadSetting {
    AheadSetting(size_t chunk, unsigned threads, int64_t from = 0,
                 const MSReadOptions& base = MSReadOptions())
        : options(base), budgetScope(threads) {
        options.textChunk = chunk;
        options.textAheadFrom = from;
    }
    MSReadOptions options;
    testsupport::BudgetScope budgetScope;
};

AheadSetting sequential(const MSReadOptions& base = MSReadOptions()) {
    return AheadSetting(size_t{4} << 20, 0, INT64_MAX, base);
}

// One read: what it answered, and the state after it.
struct Step {
    bool ok;
    Spectrum s;
    int percent;
    ReadEnd end;
};

// What a reader does on a file: reads in file order (with searches by scan
// number where `searches` has a non-zero entry at that read), then one read
// past the end, then the header; what it printed, and how many pieces it read
// ahead.
struct Trace {
    std::vector<Step> steps;
    std::string header;
    std::string messages;
    uint64_t pieces = 0;
};

Trace readTrace(const std::string& path, const MSReadOptions& opt,
                const std::vector<int>& searches = {}) {
    Trace t;
    MSReader r;
    r.setReadOptions(opt);
    r.setFilter(MS2);  // as the matching does; text files are read whole
    Spectrum s;
    s.setScanID(7);  // not set by the parser: both ways keep it
    s.setRawFilter("kept");
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < 100000; i++) {
        const int scan = i < searches.size() ? searches[i] : 0;
        const bool ok = r.readFile(i == 0 ? path.c_str() : nullptr, s, scan);
        t.steps.push_back({ok, s, r.getPercent(), r.lastReadEnd()});
        if (scan == 0 && (!ok || r.lastReadEnd() != ReadEnd::None)) break;
    }
    const bool ok = r.readFile(nullptr, s, 0);
    t.steps.push_back({ok, s, r.getPercent(), r.lastReadEnd()});
    t.messages = testing::internal::GetCapturedStdout();
    for (const auto& h : r.getHeader().header) t.header += std::string(h) + "|";
    t.pieces = r.piecesReadAhead();
    return t;
}

void expectSameTrace(Trace& a, Trace& b, const std::string& what) {
    ASSERT_EQ(a.steps.size(), b.steps.size()) << what;
    for (size_t i = 0; i < a.steps.size(); i++) {
        Step& x = a.steps[i];
        Step& y = b.steps[i];
        ASSERT_EQ(x.ok, y.ok) << what << " read " << i;
        ASSERT_EQ(sftest::firstDifference(x.s, y.s), "") << what << " read " << i;
        ASSERT_EQ(x.s.getScanID(), y.s.getScanID()) << what << " read " << i;
        char fx[257], fy[257];
        x.s.getRawFilter(fx, sizeof fx);
        y.s.getRawFilter(fy, sizeof fy);
        ASSERT_STREQ(fx, fy) << what << " read " << i;
        ASSERT_EQ(x.percent, y.percent) << what << " read " << i;
        ASSERT_EQ(x.end, y.end) << what << " read " << i;
    }
    EXPECT_EQ(a.header, b.header) << what;
    EXPECT_EQ(a.messages, b.messages) << what;
}

// A text file with every kind of line, odd ones included.
std::string generate(unsigned seed, int spectra) {
    std::mt19937 rng(seed);
    // Yields 0 to n-1, so pick(3) == 0 holds about one time in three; n must not be 0.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* eol = pick(3) == 0 ? "\r\n" : "\n";
    std::ostringstream o;
    for (int i = pick(4); i > 0; i--)
        o << "H\tKey" << i << "\tvalue" << std::string(pick(3) == 0 ? 300 : 3, 'h') << eol;
    for (int k = 0; k < spectra; k++) {
        // Scan numbers normally rise from 10. About one in twenty is 0, 1 or 2 instead, which
        // breaks the order and brings in the number 0.
        const int scan = pick(20) == 0 ? pick(3) : 10 + k;
        o << "S\t" << scan << "\t" << scan + pick(2);
        if (pick(4) != 0) o << "\t" << 400 + pick(1000) << "." << pick(10000);
        if (pick(10) == 0) o << "\t" << std::string(300, 's');
        o << eol;
        if (pick(3) == 0) o << "I\tRTime\t" << pick(100) << "." << pick(1000) << eol;
        if (pick(4) == 0) o << "I\tEZ\t2\t" << 800 + pick(100) << ".5\t1.25\t" << pick(9999) << eol;
        if (pick(6) == 0) o << "I\tTIC\t1e" << pick(9) << eol;
        // The 70000-character line is longer than the largest chunk used in compareBothWays, 5000.
        if (pick(8) == 0) o << "I\tLong\t" << std::string(pick(2) == 0 ? 300 : 70000, 'i') << eol;
        if (pick(8) == 0) o << "H\tlate header line" << eol;
        for (int z = pick(3); z > 0; z--)
            o << "Z\t" << z + 1 << "\t" << 900 + pick(900) << ".25" << eol;
        if (pick(10) == 0) o << eol;
        if (pick(12) == 0) o << "x other line" << eol;
        for (int p = pick(30); p > 0; p--) {
            if (pick(10) == 0) o << (pick(2) == 0 ? "  " : "\t \n ");
            o << 100 + pick(1900) << "." << pick(100000);
            if (pick(10) != 0) o << (pick(2) == 0 ? " " : "\t") << pick(100000) << "." << pick(10);
            if (pick(15) == 0) o << eol << "   ";  // blanks before the next line
            o << eol;
            if (pick(30) == 0) o << "Z\t2\t1000.5" << eol;
        }
    }
    std::string text = o.str();
    if (pick(3) == 0) {
        // The last line without its line end.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    }
    return text;
}

// The file read without the read-ahead and with it at several chunk sizes and
// budgets (one thread among them: the pool then reads each chunk where it is
// handed over); the pieces read ahead in all.
uint64_t compareBothWays(const std::string& text, const std::string& what,
                         const std::vector<int>& searches = {}, const char* ext = ".ms2",
                         const MSReadOptions& base = MSReadOptions()) {
    TempPath path(ext);
    sftest::writeAll(path.str(), text);
    Trace seq;
    {
        auto set = sequential(base);
        seq = readTrace(path.str(), set.options, searches);
    }
    uint64_t pieces = 0;
    for (size_t chunk : {size_t{1}, size_t{17}, size_t{300}, size_t{5000}}) {
        for (unsigned threads : {1u, 2u, 3u}) {
            AheadSetting set(chunk, threads, 0, base);
            Trace par = readTrace(path.str(), set.options, searches);
            expectSameTrace(
                seq, par,
                what + " chunk " + std::to_string(chunk) + " threads " + std::to_string(threads));
            pieces += par.pieces;
        }
    }
    return pieces;
}

TEST(TextAhead, GeneratedFilesReadTheSameBothWays) {
    uint64_t pieces = 0;
    for (unsigned seed = 1; seed <= 40; seed++)
        pieces += compareBothWays(generate(seed, 1 + static_cast<int>(seed % 7) * 9),
                                  "seed " + std::to_string(seed));
    EXPECT_GT(pieces, 0u);  // the read-ahead did read
}

TEST(TextAhead, OddFilesReadTheSameBothWays) {
    const struct {
        const char* what;
        const char* text;
    } cases[] = {
        {"empty", ""},
        {"header only", "H\tA\tb\nH\tC\td\n"},
        {"one spectrum", "S\t1\t1\t500.5\n100 1\n"},
        {"no final newline", "S\t1\t1\n100 1\nS\t2\t2\n200 2"},
        {"no final newline after S", "S\t1\t1\n100 1\nS\t2\t2"},
        {"first numbered 0", "S\t0\t0\n100 1\nS\t5\t5\n200 2\nS\t6\t6\n300 3\n"},
        {"numbered 0 later", "S\t1\t1\n100 1\nS\t0\t0\n200 2\nS\t6\t6\n300 3\n"},
        {"CRLF", "H\tA\tb\r\nS\t1\t1\t2.5\r\nZ\t2\t3.5\r\n100 1\r\n\r\nS\t2\t2\r\n200 2\r\n"},
        {"blank lines", "\n\nS\t1\t1\n\n100 1\n\n\nS\t2\t2\n\n200 2\n\n"},
        {"peaks with leading blanks", "S\t1\t1\n  100 1\n 101 2\n\t102 3\n   S\t2\t2\n200 2\n"},
        {"S after blanks", "S\t1\t1\n100 1\n \nS\t2\t2\n200 2\n   \n  S\t3\t3\n300 3\n"},
        {"missing scan numbers", "S\nS\t\t\n100 1\nS\t4\n200 2\n"},
        {"junk before the first S", "x\ny\n100 1\nS\t1\t1\n100 1\n"},
        {"lines after the data", "S\t1\t1\n100 1\nq\nq\n"},
    };
    for (const auto& c : cases) compareBothWays(c.text, c.what);
    compareBothWays(generate(7, 40), "ms1", {}, ".ms1");
    compareBothWays(generate(8, 40), "zs", {}, ".zs");
}

TEST(TextAhead, ManyHeaderLinesBothWays) {
    std::string text;
    for (int i = 0; i < 20; i++) text += "H\tline " + std::to_string(i) + "\n";
    text += "S\t1\t1\n100 1\nS\t2\t2\n200 2\n";
    compareBothWays(text, "17 header lines");
}

TEST(TextAhead, SearchAfterReadsInOrderBothWays) {
    std::string text = generate(99, 60);
    // Scan numbers 10.. in order, with a few odd ones; search for some, then go on.
    compareBothWays(text, "search at 3", {0, 0, 0, 30, 0, 0});
    std::vector<int> late(25, 0);
    // Scan 15 belongs to the sixth spectrum of the sequence from 10, so after twenty reads this
    // search has to go back.
    late[20] = 15;
    late[22] = 1000;  // not in the file
    compareBothWays(text, "search at 20", late);
}

// Reads by number naming the file (which opens it again) while reading ahead
// and after, each followed by reads in order: the same as without it.
TEST(TextAhead, ReadsByNumberWithTheNameMidWay) {
    TempPath path(".ms2");
    sftest::writeAll(path.str(), generate(12, 120));
    // (by name, scan number) of each read; 0 reads in order.
    const std::vector<std::pair<bool, int>> reads = {
        {true, 0},  {false, 0}, {false, 0},  {true, 70}, {false, 0}, {false, 0},
        {true, 15}, {false, 0}, {false, 99}, {false, 0}, {true, 0},  {false, 0}};
    auto run = [&](const MSReadOptions& opt) {
        MSReader r;
        r.setReadOptions(opt);
        Spectrum s;
        std::vector<Step> got;
        for (const auto& [byName, scan] : reads) {
            const bool ok = r.readFile(byName ? path.c_str() : nullptr, s, scan);
            got.push_back({ok, s, r.getPercent(), r.lastReadEnd()});
        }
        if (opt.textAheadFrom == 0) {
            EXPECT_GT(r.piecesReadAhead(), 0u);
        }
        return got;
    };
    std::vector<Step> seq;
    {
        auto set = sequential();
        seq = run(set.options);
    }
    for (unsigned threads : {1u, 3u}) {
        AheadSetting set(64, threads);
        std::vector<Step> par = run(set.options);
        ASSERT_EQ(par.size(), seq.size());
        for (size_t i = 0; i < seq.size(); i++) {
            EXPECT_EQ(par[i].ok, seq[i].ok) << "read " << i << " threads " << threads;
            EXPECT_EQ(sftest::firstDifference(par[i].s, seq[i].s), "") << "read " << i;
            EXPECT_EQ(par[i].percent, seq[i].percent) << "read " << i;
            EXPECT_EQ(par[i].end, seq[i].end) << "read " << i;
        }
    }
}

TEST(TextAhead, ClosingAndDestroyingMidWay) {
    AheadSetting set(64, 3);
    TempPath a(".ms2"), b(".ms1");
    sftest::writeAll(a.str(), generate(5, 200));
    sftest::writeAll(b.str(), generate(6, 200));
    Trace wholeB;
    {
        auto seq = sequential();
        wholeB = readTrace(b.str(), seq.options);
    }
    {
        MSReader r;
        r.setReadOptions(set.options);
        Spectrum s;
        ASSERT_TRUE(r.readFile(a.c_str(), s, 0));
        ASSERT_TRUE(r.readFile(nullptr, s, 0));
        r.closeFile();
        EXPECT_FALSE(r.readFile(nullptr, s, 0));
        EXPECT_EQ(r.lastReadEnd(), ReadEnd::NotOpen);
        // Another file mid-way reads as from a fresh reader.
        ASSERT_TRUE(r.readFile(a.c_str(), s, 0));
        ASSERT_TRUE(r.readFile(nullptr, s, 0));
        ASSERT_TRUE(r.readFile(b.c_str(), MSFileFormat::ms1, s, 0));
        ASSERT_EQ(sftest::firstDifference(s, wholeB.steps[0].s), "");
        for (size_t i = 1; i + 1 < wholeB.steps.size(); i++) {
            ASSERT_EQ(r.readFile(nullptr, s, 0), wholeB.steps[i].ok);
            ASSERT_EQ(sftest::firstDifference(s, wholeB.steps[i].s), "") << i;
            ASSERT_EQ(r.getPercent(), wholeB.steps[i].percent) << i;
        }
    }
    {
        MSReader r;  // destroyed while reading ahead
        r.setReadOptions(set.options);
        Spectrum s;
        ASSERT_TRUE(r.readFile(a.c_str(), s, 0));
        ASSERT_TRUE(r.readFile(nullptr, s, 0));
    }
}

TEST(TextAhead, SpectrumTooLongToReadAheadIsReadByTheCaller) {
    std::string text = "S\t1\t1\n100 1\nS\t2\t2\n200 2\nS\t3\t3\n";
    for (int p = 0; p < 400; p++)
        text += std::to_string(300 + p) + ".5 " + std::to_string(p) + "\n";
    text += "S\t4\t4\n400 4\nS\t5\t5\n500 5\n";
    TempPath path(".ms2");
    sftest::writeAll(path.str(), text);
    Trace seq;
    {
        auto set = sequential();
        seq = readTrace(path.str(), set.options);
    }
    ASSERT_EQ(seq.steps.size(), 7u);  // five spectra, the end, one read past it
    for (unsigned threads : {1u, 2u, 3u}) {
        AheadSetting set(16, threads);
        set.options.textMaxChunk = 256;  // spectrum 3 is about 4 KB
        Trace par = readTrace(path.str(), set.options);
        expectSameTrace(seq, par, "bounded chunks, threads " + std::to_string(threads));
        EXPECT_GT(par.pieces, 0u);
    }
}

// A spectrum of more peaks than the limit stops the reading with its one line,
// read ahead or not (the read-ahead leaves it to the reader); one at the limit
// is read whole.
TEST(TextAhead, PeakLimitBothWays) {
    std::string text;
    for (int k = 1; k <= 40; k++) {
        text += "S\t" + std::to_string(k) + "\t" + std::to_string(k) + "\t500.5\n";
        const int peaks = k == 10 ? 20 : k == 25 ? 21 : 5 + k % 7;
        for (int p = 0; p < peaks; p++)
            text += std::to_string(100 + p) + ".5 " + std::to_string(p) + "\n";
    }
    MSReadOptions limit;
    limit.peakLimit = 20;
    TempPath path(".ms2");
    sftest::writeAll(path.str(), text);
    auto set = sequential(limit);
    Trace seq = readTrace(path.str(), set.options);
    ASSERT_EQ(seq.steps.size(), 26u);  // 24 spectra, the stop, one read past it
    EXPECT_EQ(seq.steps[9].s.size(), 20);
    EXPECT_EQ(seq.steps[24].end, ReadEnd::Damaged);
    EXPECT_EQ(seq.messages, "Cannot read " + path.str() + ": scan 25 has more than 20 peaks\n");
    EXPECT_GT(compareBothWays(text, "peak limit", {}, ".ms2", limit), 0u);
}

TEST(TextAhead, SmallFilesAreReadWithoutThreads) {
    TempPath path(".ms2");
    sftest::writeAll(path.str(), generate(3, 50));
    AheadSetting set(64, 2, int64_t{1} << 30);
    EXPECT_EQ(readTrace(path.str(), set.options).pieces, 0u);
}

}  // namespace
