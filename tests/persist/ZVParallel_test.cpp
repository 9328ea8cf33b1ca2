// The ZV reader cut into chunks for worker threads against the same file read
// line by line: the scans, the answer and the output must agree exactly for
// any chunk size, whatever the file holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BudgetScope.h"
#include "ZVReader_internal.h"
#include "cPersistPep.h"
#include "persist/PersistTestUtil.h"
#include "persist/StoreGen.h"

namespace {

struct Read {
    bool ok = false;
    std::string out;
    std::string err;
    std::vector<sScan> scans;
};

// Reads with the given options on a budget of `threads` threads.
Read readWith(const std::string& path, const zv::ReadOptions& opt, unsigned threads = 3) {
    testsupport::BudgetScope budget(threads);
    Read r;
    CaptureStdout out;
    CaptureStderr err;
    r.ok = zv::readZVFile(path.c_str(), r.scans, opt);
    r.out = out.text();
    r.err = err.text();
    return r;
}

// Empty when both reads agree.
std::string diffReads(const Read& a, const Read& b) {
    if (a.ok != b.ok) return "answer";
    if (a.out != b.out) return "output [" + a.out + "] vs [" + b.out + "]";
    if (a.err != b.err) return "warnings [" + a.err + "] vs [" + b.err + "]";
    return diffScans(a.scans, b.scans);
}

zv::ReadOptions lineByLine(size_t capacity) {
    zv::ReadOptions o;
    o.lineCapacity = capacity;
    o.parallelFrom = UINT64_MAX;
    return o;
}

std::string crOnly(std::string t) {
    std::replace(t.begin(), t.end(), '\n', '\r');
    return t;
}

zv::ReadOptions inChunks(size_t chunk, size_t capacity) {
    zv::ReadOptions o;
    o.lineCapacity = capacity;
    o.chunkSize = chunk;
    o.parallelFrom = 0;
    return o;
}

// Reads the text both ways at each chunk size; the first disagreement, or empty.
std::string compareAt(const std::string& text, const std::vector<size_t>& chunks, size_t capacity,
                      Read* sequential = nullptr) {
    std::string path = writeScratch("in.zv", text);
    Read want = readWith(path, lineByLine(capacity));
    for (size_t chunk : chunks) {
        std::string d = diffReads(want, readWith(path, inChunks(chunk, capacity)));
        if (!d.empty()) return "chunk " + std::to_string(chunk) + ": " + d;
    }
    if (sequential != nullptr) *sequential = std::move(want);
    return "";
}

const char* const kOddLines[] = {
    "",
    "   ",
    "\t\r",
    "S x 2 bad.raw",              // a scan line that drops its block
    "S 3",                        // one without its file name
    "  \tS 41 7.5 indented.raw",  // a scan line after blanks
    "S42 1.25 glued.raw\r",       // glued first field, CRLF
    "s 1500 2 1 1 1-2 1 m 1",     // lower-case s: a peptide line
    "P 1500 0 1 1 1-2 1 m 1",     // charge 0
    "P 1500 2 1 1 1-2 1 m",       // a field short
    "P abc 2 1 1 1-2 1 m 1",
    "X 1600.5 3 100 534.5 534-537 1 Oxidation(M) 0.5\r",
    "  P 1700 2 1 1 1-2 1 m 0.75",
    "Sx",
    "S",
    "\xff\xfe garbage \x01",
};

// A generated run with odd lines dropped in between, some lines made CRLF and
// some long enough to be cut at the line capacity used.
std::string damaged(uint64_t seed, int lines, int perScan, size_t longLine) {
    std::string clean;
    appendZVLines(clean, lines, perScan, seed);
    Rng rng(seed * 31 + 7);
    std::string text;
    if (rng.chance(0.5)) text += "P 1400 2 1 1 1-2 1 before 0.5\nP 1401 2 1 1 1-2 1 first 0.5\n";
    size_t pos = 0;
    while (pos < clean.size()) {
        size_t nl = clean.find('\n', pos);
        std::string line = clean.substr(pos, nl - pos);
        pos = nl + 1;
        const int roll = rng.below(100);
        if (roll < 6) {
            text += kOddLines[rng.below(static_cast<int>(std::size(kOddLines)))];
            text += '\n';
        } else if (roll < 8) {
            // A long token at the end or inside, or long leading blanks.
            switch (rng.below(3)) {
                case 0:
                    line.append(1, ' ').append(longLine, 'z');
                    break;
                case 1:
                    line.insert(line.size() < 2 ? 0 : 2, longLine, '7');
                    break;
                default:
                    line.insert(0, longLine, ' ');
                    break;
            }
        }
        if (rng.chance(0.05)) line += '\r';
        text += line;
        text += '\n';
    }
    if (rng.chance(0.5) && !text.empty()) text.pop_back();  // no final line end
    return text;
}

TEST(ZVParallel, SmallCasesAtEveryChunkSize) {
    const char* const cases[] = {
        "",
        "\n",
        "S 1 1 a",
        "S 1 1 a\n",
        "P 1500 2 1 1 1-2 1 m 1\n",
        "P 1500 2 1 1 1-2 1 m 1\nS 1 1 a\nP 1501 2 1 1 1-2 1 m 1\n",
        "S 1 1 a\nP 1500 2 1 1 1-2 1 m 1\nS x 2 a\nP 1501 2 1 1 1-2 1 m 1\n"
        "P 1502 2 1 1 1-2 1 m 1\nS 3 3 a\nP 1503 2 1 1 1-2 1 m 1",
        "S 1 x a\nP 1500 2 1 1 1-2 1 m 1\nS 2 2 b\n",
        "S 1 1 a\nS 2 2.0.0 b\nP 1500 2 1 1 1-2 1 m 1\n",
        "\n  \r\n\t S17 10.25\t\tsample_01.raw   \n"
        "   P1500.7512 2 12345.6 751.3829 750.88-753.39 0.42 none 0.9731\n\n\n"
        "X 2001.0\t\t3 100 668.0 667.5-670.0 1 Oxidation(M) 0.5\f\n"
        "P 999.5 1 7.5e3 1000.50727 1000.25-1003.75 2 - 1e-2",
        "S 1 1 a\r\nP 1500 2 1 1 1-2 1 m 1\r\n S 2 2 b\r\n  P 1501 2 1 1 1-2 1 m 1\r\n",
        "S 5 1 averyveryveryverylongname.raw\nS 6 2 b\nP 1500 2 1 1 1-2 1 m 1\n",
        "S 1 1 a\nP 1500 2 1 1 1-2 1 m 1\nSS 2 2 b\nP 1501 2 1 1 1-2 1 m 1\n",
    };
    std::vector<size_t> chunks;
    for (size_t c = 1; c <= 64; ++c) chunks.push_back(c);
    for (size_t c : {80, 128, 256}) chunks.push_back(c);
    for (const char* text : cases) {
        for (size_t capacity : {size_t{2}, size_t{9}, size_t{24}, zv::kDefaultLineCapacity})
            EXPECT_EQ(compareAt(text, chunks, capacity), "")
                << "[" << text << "] capacity " << capacity;
    }
}

// A generated run: its lines, peptide lines a scan, the length of its long
// lines, and the line capacity it is read with.
struct Shape {
    int lines, perScan;
    size_t longLine, capacity;
};

// Generated runs, damaged, at chunk sizes from a few lines to many scans, with
// scans short enough that many chunks cannot end at a scan line and long
// enough that a chunk holds none; line capacities that cut the long lines.
TEST(ZVParallel, DamagedRunsReadTheSame) {
    const Shape shapes[] = {
        {3000, 40, 300, zv::kDefaultLineCapacity},
        {3000, 7, 200, 120},
        {2000, 300, 500, 256},
        {2000, 1, 100, 64},
        {1500, 1500, 3000, 1000},
    };
    const std::vector<size_t> chunks = {61, 500, 1777, 8192, 65536, size_t{1} << 20};
    uint64_t seed = 1;
    size_t scansSeen = 0;
    for (const Shape& s : shapes) {
        for (int rep = 0; rep < 4; ++rep, ++seed) {
            Read seq;
            EXPECT_EQ(
                compareAt(damaged(seed, s.lines, s.perScan, s.longLine), chunks, s.capacity, &seq),
                "")
                << "seed " << seed << " per scan " << s.perScan << " capacity " << s.capacity;
            scansSeen += seq.scans.size();
        }
    }
    EXPECT_GT(scansSeen, 5000u);  // the files are mostly sound
}

// Lines past the default line capacity, read with that capacity and
// chunks smaller and larger than such a line.
TEST(ZVParallel, LinesLongerThanTheBuffer) {
    const size_t big = zv::kDefaultLineCapacity + 1000;
    std::string text = "S 1 1 " + std::string(big, 'f') + "\n";
    text += "P 1500 2 1 1 1-2 1 m 0.5 " + std::string(big, 'x') + "\n";
    text += "P 1501 2 1 1 1-2 1 " + std::string(big, 'm') + " 0.5\n";
    text += std::string(big, ' ') + "P 1502 2 1 1 1-2 1 m 0.5\n";
    text += "S 2 2 " + std::string(zv::kDefaultLineCapacity - 106, 'g') + " " +
            std::string(big, 'h') + "\n";
    text += "S 3 " + std::string(big, '1') + " c\n";
    text += "P 1503 2 1 1 1-2 1 m 0.5\n";
    text += "S 4 " + std::string(zv::kDefaultLineCapacity - 4, '1') + "\n";  // cut at its end
    text += "S 5 5 e\nP 1504 2 1 1 1-2 1 m 0.5";
    Read seq;
    EXPECT_EQ(compareAt(text, {4096, 300000, size_t{1} << 20, size_t{4} << 20},
                        zv::kDefaultLineCapacity, &seq),
              "");
    EXPECT_EQ(seq.scans.size(), 3u);
}

// The same lines ended by carriage returns alone (and no line feed in the
// file) read to exactly the scans of the file with line feeds, line by line
// at any capacity and in chunks of any size.
TEST(ZVParallel, CarriageReturnsAloneReadLikeLineFeeds) {
    const Shape shapes[] = {
        {3000, 40, 300, zv::kDefaultLineCapacity},
        {3000, 7, 200, 120},
        {2000, 1, 100, 9},
    };
    const std::vector<size_t> chunks = {1, 61, 1777, 65536};
    std::vector<std::string> texts = {"S 1 1 a\n\n  \nP 1500 2 1 1 1-2 1 m 1\n", "S 1 1 a",
                                      "\n\n\n", "P 1500 2 1 1 1-2 1 m 1\nS 2 2 b\nS 3 3 c"};
    uint64_t seed = 500;
    for (const Shape& s : shapes)
        for (int rep = 0; rep < 2; ++rep)
            texts.push_back(damaged(seed++, s.lines, s.perScan, s.longLine));
    size_t scansSeen = 0;
    for (size_t t = 0; t < texts.size(); ++t) {
        std::string lf = texts[t];
        lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
        std::string cr = lf;
        std::replace(cr.begin(), cr.end(), '\n', '\r');
        const std::string path = scratchPath("ends.zv");
        for (size_t capacity : {size_t{9}, size_t{120}, zv::kDefaultLineCapacity}) {
            writeScratch("ends.zv", lf);
            const Read want = readWith(path, lineByLine(capacity));
            writeScratch("ends.zv", cr);
            EXPECT_EQ(diffReads(want, readWith(path, lineByLine(capacity))), "")
                << "text " << t << " capacity " << capacity;
            for (size_t chunk : chunks)
                EXPECT_EQ(diffReads(want, readWith(path, inChunks(chunk, capacity))), "")
                    << "text " << t << " capacity " << capacity << " chunk " << chunk;
            scansSeen += want.scans.size();
        }
    }
    EXPECT_GT(scansSeen, 1000u);
}

// A small file sent down the chunked path through ReadOptions, at budgets 1,
// 2 and 8, against the same file read line by line: blocks far longer than a
// chunk, so that most chunks start inside a block and hand their first
// peptides to the block before; a line longer than four chunks, which sends
// the whole file line by line; the same lines ended by carriage returns
// alone; no last line end.
TEST(ZVParallel, ChunkedAtEveryBudget) {
    std::string blocks;
    appendZVLines(blocks, 600, 60, 21);  // 10 scans of 60 peptides, some 5 KB each
    std::string overlong = blocks;
    // A peptide line with a long last field it does without.
    overlong.insert(overlong.find("\nP", overlong.size() / 2), " " + std::string(5000, 'z'));
    const std::string texts[] = {blocks, overlong, crOnly(blocks), crOnly(overlong),
                                 blocks.substr(0, blocks.size() - 1)};
    for (size_t t = 0; t < std::size(texts); ++t) {
        const std::string path = writeScratch("budgets.zv", texts[t]);
        const Read want = readWith(path, lineByLine(300), 1);
        ASSERT_TRUE(want.ok) << t;
        ASSERT_EQ(want.scans.size(), 10u) << t;
        for (const sScan& scan : want.scans) EXPECT_EQ(scan.peps.size(), 60u) << t;
        for (unsigned budget : {1u, 2u, 8u}) {
            for (size_t chunk : {size_t{1000}, size_t{4096}, size_t{20000}}) {
                EXPECT_EQ(diffReads(want, readWith(path, inChunks(chunk, 300), budget)), "")
                    << "text " << t << " budget " << budget << " chunk " << chunk;
            }
        }
    }
}

TEST(ZVParallel, DefaultChunksOnALargerRun) {
    std::string text;
    appendZVLines(text, 60000, 1200, 99);
    std::string path = writeScratch("run.zv", text);
    Read want = readWith(path, lineByLine(zv::kDefaultLineCapacity));
    zv::ReadOptions opt;
    opt.parallelFrom = 0;
    EXPECT_EQ(diffReads(want, readWith(path, opt, 4)), "");
    opt.chunkSize = 100000;
    EXPECT_EQ(diffReads(want, readWith(path, opt, 4)), "");
    EXPECT_EQ(diffReads(want, readWith(path, opt, 2)), "");
    size_t peps = 0;
    for (const sScan& s : want.scans) peps += s.peps.size();
    EXPECT_EQ(peps, 60000u);
}

// The texts of a file whose lines repeat one token, or whose tokens are all
// distinct (far more than the reader keeps at hand), some of them only past
// the 255th character: every line keeps its own token, cut to 255, whichever
// way the file is read.
TEST(ZVParallel, ManyDistinctAndAllEqualTokens) {
    enum Kind { kAllEqual, kDistinct, kDistinctPastTheCut };
    for (Kind kind : {kAllEqual, kDistinct, kDistinctPastTheCut}) {
        std::string text;
        std::vector<std::string> names, mods;
        for (int k = 0; k < 3000; ++k) {
            std::string name, mod;
            switch (kind) {
                case kAllEqual:
                    name = "run.raw";
                    mod = "Oxidation(M)";
                    break;
                case kDistinct:
                    name = "file_" + std::to_string(k % 700) + ".raw";
                    mod = "m" + std::to_string(k) + std::string(static_cast<size_t>(k % 300), 'x');
                    break;
                case kDistinctPastTheCut:
                    name = std::string(255, 'f') + std::to_string(k);
                    mod = std::string(254 + k % 3, 'M') + std::to_string(k);
                    break;
            }
            if (k % 10 == 0) {
                text += "S " + std::to_string(k) + " 1.5 " + name + "\n";
                names.push_back(name.substr(0, 255));
            }
            text += "P 1500 2 1 1 1-2 1 " + mod + " 0.5\n";
            mods.push_back(mod.substr(0, 255));
        }
        std::string path = writeScratch("tokens.zv", text);
        for (const zv::ReadOptions& opt :
             {lineByLine(zv::kDefaultLineCapacity), inChunks(4096, zv::kDefaultLineCapacity)}) {
            Read r = readWith(path, opt);
            ASSERT_EQ(r.scans.size(), names.size()) << kind;
            size_t line = 0;
            for (size_t k = 0; k < r.scans.size(); ++k) {
                ASSERT_EQ(r.scans[k].fileName.view(), names[k]) << kind << " scan " << k;
                for (const sPep& p : r.scans[k].peps) {
                    ASSERT_LT(line, mods.size());
                    ASSERT_EQ(p.mods.view(), mods[line]) << kind << " line " << line;
                    ++line;
                }
            }
            EXPECT_EQ(line, mods.size()) << kind;
        }
    }
}

TEST(ZVParallel, FilesThatCannotBeRead) {
    for (std::string name : {scratchPath("missing.zv"), ::testing::TempDir()}) {
        Read r = readWith(name, inChunks(16, zv::kDefaultLineCapacity));
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.out, "Problem reading file.\n") << name;
        EXPECT_TRUE(r.scans.empty()) << name;
    }
}

}  // namespace
