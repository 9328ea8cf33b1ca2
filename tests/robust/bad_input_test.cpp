// Damaged binary, compressed and text spectrum files: each case states what the
// reader does with it, and none may crash, hang, allocate without bound or
// deliver a wrong value without saying so.

#include <climits>
#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "robust_support.h"

using robust::BinBuilder;
using robust::BinLayout;
using robust::readAll;
using robust::ReadOutcome;
using robust::Scratch;

namespace {

struct BinaryKind {
    const char* name;
    int kind;
    int version;
};

const BinaryKind kBinaryKinds[] = {
    {"bms2 v3", 3, 3}, {"cms2 v3", 4, 3}, {"bms1 v1", 1, 1}, {"cms1 v2", 2, 2}};

// The records as written, read through the reader from a complete file.
std::vector<Spectrum> reference(const Scratch& sc, BinBuilder& b) {
    std::string f = sc.path("reference.bin");
    robust::writeBytes(f, b.bytes());
    return readAll(sc, f).spectra;
}

void expectSameSpectra(std::vector<Spectrum>& want, std::vector<Spectrum>& got, size_t n,
                       const std::string& where) {
    for (size_t i = 0; i < n && i < got.size() && i < want.size(); i++) {
        const char* diff = fuzz::binaryDifference(want[i], got[i]);
        EXPECT_EQ(diff, nullptr) << where << ", spectrum " << i << ": " << (diff ? diff : "");
    }
}

// A damaged record ends reading with one line on standard output naming the file.
void expectDamage(const ReadOutcome& o, const std::string& file, const std::string& where) {
    EXPECT_EQ(o.end, ReadEnd::Damaged) << where;
    EXPECT_EQ(robust::linesContaining(o.printed, file), 1) << where << "; printed: " << o.printed;
    EXPECT_EQ(robust::lineCount(o.printed), 1) << where << "; printed: " << o.printed;
}

}  // namespace

// Cut inside the records: the complete records before the cut come back bit for
// bit; a cut at a record boundary is a clean end, any other cut (inside the file
// header, a fixed part, the states or the peaks) is reported once.
TEST(BinaryBadInput, TruncatedInsideRecords) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    for (const BinaryKind& k : kBinaryKinds) {
        BinBuilder b(k.kind, k.version);
        std::vector<size_t> ends;
        for (const auto& r : robust::sampleRecords()) ends.push_back(b.add(r).end);
        std::vector<Spectrum> want = reference(sc, b);
        ASSERT_EQ(want.size(), 3u) << k.name;

        std::string f = sc.path("cut.bin");
        // Every byte of the version 3 records, every third of the older ones (and
        // each boundary with its neighbours); inside the file header a few cuts.
        std::vector<size_t> cuts = {4, 6, 8, 9, 100, 1000, 2000, 2055, 2056, 2057};
        size_t step = k.version == 3 ? 1 : 3;
        for (size_t len = 2058; len < b.bytes().size(); len += step) cuts.push_back(len);
        for (size_t e : ends)
            for (size_t len : {e - 1, e, e + 1})
                if (len < b.bytes().size()) cuts.push_back(len);
        for (size_t len : cuts) {
            robust::writeBytes(f, b.bytes().substr(0, len));
            ReadOutcome o = readAll(sc, f);
            size_t complete = 0;
            for (size_t e : ends)
                if (e <= len) complete++;
            std::string where = std::string(k.name) + " cut at " + std::to_string(len);
            ASSERT_EQ(o.spectra.size(), complete) << where;
            expectSameSpectra(want, o.spectra, complete, where);
            bool boundary = len == 2056;
            for (size_t e : ends) boundary = boundary || e == len;
            if (boundary) {
                EXPECT_EQ(o.end, ReadEnd::CleanEnd) << where;
                EXPECT_EQ(o.printed, "") << where;
            } else {
                expectDamage(o, f, where);
            }
        }
    }
}

// Counts and lengths that the bytes left cannot hold, negative or near 2^31,
// in the second of three records: the first record is delivered, then the damage
// is reported; nothing is allocated for the claimed size.
TEST(BinaryBadInput, ImpossibleCounts) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    const int32_t values[] = {-1, INT_MIN, INT_MAX, 0x40000000, 0x0FFFFFFF, 100000};
    struct Field {
        const char* name;
        size_t BinLayout::*at;
        size_t extra;  // bytes after the named offset (L2 follows L1)
        bool compressedOnly;
    };
    const Field fields[] = {{"nZ", &BinLayout::nZ, 0, false},
                            {"nEZ", &BinLayout::nEZ, 0, false},
                            {"nP", &BinLayout::nP, 0, false},
                            {"L1", &BinLayout::lengths, 0, true},
                            {"L2", &BinLayout::lengths, 4, true}};
    for (const BinaryKind& k : kBinaryKinds) {
        for (const Field& fld : fields) {
            if (fld.compressedOnly && k.kind != 2 && k.kind != 4) continue;
            if (fld.at == &BinLayout::nEZ && k.version < 3) continue;
            for (int32_t v : values) {
                BinBuilder b(k.kind, k.version);
                auto recs = robust::sampleRecords();
                std::vector<Spectrum> want;
                b.add(recs[0]);
                BinLayout second = b.add(recs[1]);
                b.add(recs[2]);
                want = reference(sc, b);
                BinBuilder::set32(b.bytes(), second.*fld.at + fld.extra, v);
                std::string f = sc.path("count.bin");
                robust::writeBytes(f, b.bytes());
                ReadOutcome o = readAll(sc, f);
                std::string where =
                    std::string(k.name) + " " + fld.name + " = " + std::to_string(v);
                ASSERT_EQ(o.spectra.size(), 1u) << where;
                expectSameSpectra(want, o.spectra, 1, where);
                expectDamage(o, f, where);
            }
        }
    }
}

// A compressed record whose peak count disagrees with what its streams inflate
// to, by one either way: the length after inflating must match exactly.
TEST(BinaryBadInput, PeakCountDisagreesWithStreams) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    for (int delta : {-1, 1}) {
        BinBuilder b(4, 3);
        auto recs = robust::sampleRecords();
        BinLayout first = b.add(recs[0]);
        b.add(recs[1]);
        BinBuilder::set32(b.bytes(), first.nP, static_cast<int32_t>(recs[0].peaks.size()) + delta);
        std::string f = sc.path("mismatch.cms2bin");
        robust::writeBytes(f, b.bytes());
        ReadOutcome o = readAll(sc, f);
        std::string where = "nP off by " + std::to_string(delta);
        EXPECT_EQ(o.spectra.size(), 0u) << where;
        expectDamage(o, f, where);
    }
}

// Every single-bit flip in the zlib streams of a compressed record: the damage is
// reported, or (a flip in bits the stream does not use) the values come back
// exactly. Flips elsewhere in the first record of both kinds never crash and end
// reading cleanly or with a report.
TEST(BinaryBadInput, BitFlips) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    for (int kind : {3, 4}) {
        BinBuilder b(kind, 3);
        auto recs = robust::sampleRecords();
        BinLayout first = b.add(recs[0]);
        b.add(recs[1]);
        std::vector<Spectrum> want = reference(sc, b);
        const std::string original = b.bytes();
        std::string f = sc.path("flip.bin");
        for (size_t at = first.start; at < first.end; at++) {
            bool inStreams = kind == 4 && at >= first.streams && at < first.end;
            // Every bit of the zlib streams; the lowest and highest bit of the other bytes.
            for (int bit = 0; bit < 8; bit += inStreams ? 1 : 7) {
                std::string bytes = original;
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
                robust::writeBytes(f, bytes);
                ReadOutcome o = readAll(sc, f);
                std::string where = "kind " + std::to_string(kind) + " byte " + std::to_string(at) +
                                    " bit " + std::to_string(bit);
                ASSERT_LE(o.spectra.size(), 2u) << where;
                // A scan number flipped to 0 or below ends the reading like the end of
                // the data does (the matcher's rule); nothing else may stop it quietly.
                bool stoppedAtScan = o.end == ReadEnd::None && o.spectra.size() < 2;
                ASSERT_TRUE(o.end == ReadEnd::CleanEnd || o.end == ReadEnd::Damaged ||
                            stoppedAtScan)
                    << where;
                if (o.end == ReadEnd::Damaged) {
                    EXPECT_EQ(robust::linesContaining(o.printed, f), 1) << where;
                }
                if (!inStreams) continue;
                if (o.end == ReadEnd::Damaged) {
                    EXPECT_EQ(o.spectra.size(), 0u) << where;
                } else {
                    ASSERT_EQ(o.spectra.size(), 2u) << where;
                    expectSameSpectra(want, o.spectra, 2, where);
                }
            }
        }
    }
}

// Versions outside 1 to 3 read with the nearest layout.
TEST(BinaryBadInput, VersionsOutsideTheRange) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    struct Case {
        int32_t stated;
        int layout;
    };
    for (Case c : {Case{0, 1}, Case{-7, 1}, Case{INT_MIN, 1}, Case{4, 3}, Case{INT_MAX, 3}}) {
        BinBuilder b(3, c.layout);
        for (const auto& r : robust::sampleRecords()) b.add(r);
        std::vector<Spectrum> want = reference(sc, b);
        BinBuilder::set32(b.bytes(), 4, c.stated);
        std::string f = sc.path("version.bin");
        robust::writeBytes(f, b.bytes());
        ReadOutcome o = readAll(sc, f);
        std::string where = "version " + std::to_string(c.stated);
        ASSERT_EQ(o.spectra.size(), want.size()) << where;
        expectSameSpectra(want, o.spectra, want.size(), where);
        EXPECT_EQ(o.end, ReadEnd::CleanEnd) << where;
    }
}

// ---------------------------------------------------------------- text ----

namespace {

const char kText[] =
    "H\tCreationDate\tnow\n"
    "S\t1\t1\t500.7700\n"
    "I\tRTime\t10.2500\n"
    "Z\t2\t1000.5300\n"
    "100.0500 10.5\n"
    "200.1000 0.7\n"
    "S\t3\t3\t667.3600\n"
    "Z\t3\t2000.0700\n"
    "150.0000 99.9\n"
    "S\t7\t7\t400.0000\n"
    "400.2000 5.0\n";

ReadOutcome readText(const Scratch& sc, const std::string& content, const char* name = "in.ms2") {
    std::string f = sc.path(name);
    robust::writeBytes(f, content);
    return readAll(sc, f);
}

}  // namespace

// Cut at every byte: what comes back is a prefix of the whole file's spectra
// (the last one possibly with fewer peaks), never a spectrum that is not there.
TEST(TextBadInput, TruncatedAtEveryByte) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    std::string whole = kText;
    ReadOutcome full = readText(sc, whole);
    ASSERT_EQ(full.spectra.size(), 3u);
    for (size_t len = 0; len < whole.size(); len++) {
        std::string cut = whole.substr(0, len);
        ReadOutcome o = readText(sc, cut);
        size_t complete = 0;  // S lines with their line end
        for (size_t p = 0; (p = cut.find("\nS", p)) != std::string::npos; p++)
            if (cut.find('\n', p + 1) != std::string::npos) complete++;
        std::string where = "cut at " + std::to_string(len);
        ASSERT_GE(o.spectra.size(), complete) << where;
        ASSERT_LE(o.spectra.size(), complete + 1) << where;
        for (size_t i = 0; i < o.spectra.size(); i++) {
            if (i + 1 < complete) {
                EXPECT_EQ(fuzz::binaryDifference(full.spectra[i], o.spectra[i]), nullptr) << where;
            } else {
                EXPECT_LE(o.spectra[i].size(), full.spectra[i].size()) << where;
            }
        }
    }
}

// Line ends of a carriage return and a line feed read like line feeds.
TEST(TextBadInput, CrlfReadsLikeLf) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    std::string crlf;
    for (char c : std::string(kText)) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    ReadOutcome lf = readText(sc, kText, "lf.ms2");
    ReadOutcome cr = readText(sc, crlf, "crlf.ms2");
    ASSERT_EQ(lf.spectra.size(), cr.spectra.size());
    for (size_t i = 0; i < lf.spectra.size(); i++)
        EXPECT_EQ(fuzz::binaryDifference(lf.spectra[i], cr.spectra[i]), nullptr) << i;
    EXPECT_EQ(std::memcmp(&lf.header, &cr.header, sizeof lf.header), 0);
}

// Numbers read as the C library's strtod reads them, the tricky tokens included.
TEST(TextBadInput, NumbersReadLikeStrtod) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    const char* tokens[] = {"nan",  "inf",  "-inf", "1e999", "-1e999",  "1e-999",
                            "-0",   "+1",   ".5",   "1.",    "1e5",     "0x10",
                            "1.5e", "7abc", "",     "NaN",   "Infinity"};
    for (const char* t : tokens) {
        std::string content = std::string("S\t1\t1\t500\nI\tConvA\t") + t + "\n100.0 " + t + "\n";
        ReadOutcome o = readText(sc, content);
        ASSERT_EQ(o.spectra.size(), 1u) << t;
        Spectrum& s = o.spectra[0];
        double want = std::strtod(t, nullptr);
        double conv = s.getConversionA();
        EXPECT_TRUE((std::isnan(want) && std::isnan(conv)) ||
                    std::memcmp(&want, &conv, sizeof want) == 0)
            << "ConvA from \"" << t << "\": " << conv << ", strtod gives " << want;
        ASSERT_EQ(s.size(), 1) << t;
        float inten = s[0].intensity;
        float wantF = static_cast<float>(want);
        EXPECT_TRUE((std::isnan(wantF) && std::isnan(inten)) || inten == wantF ||
                    inten == std::strtof(t, nullptr))
            << "intensity from \"" << t << "\": " << inten;
    }
    // A peak line starts with a digit, so only such tokens give an m/z.
    for (const char* t : {"1e999", "0x10", "1.", "1e5", "0.0", "00012.5"}) {
        ReadOutcome o = readText(sc, std::string("S\t1\t1\t500\n") + t + " 1.0\n");
        ASSERT_EQ(o.spectra.size(), 1u) << t;
        ASSERT_EQ(o.spectra[0].size(), 1) << t;
        EXPECT_EQ(o.spectra[0][0].mz, std::strtod(t, nullptr)) << t;
    }
}

// Lines of a megabyte, NUL bytes and stray kinds: whatever the damaged line
// gives, the spectrum after it comes back whole and the header stays in bounds.
TEST(TextBadInput, LongLinesAndNulBytes) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    const std::string mb(1 << 20, 'x');
    const std::string digits(1 << 20, '7');
    const std::string after = "S\t9\t9\t900.0000\nZ\t2\t1799.0000\n900.5000 42.0\n";
    struct Case {
        const char* name;
        std::string before;
    };
    const Case cases[] = {
        {"megabyte header line", "H\t" + mb + "\n"},
        {"megabyte peak line", "S\t1\t1\t500.0\n" + digits + " 1.0\n"},
        {"megabyte of blanks in an S line", "S\t1" + std::string(1 << 20, ' ') + "1\t500.0\n"},
        {"megabyte I line", "S\t1\t1\t500.0\nI\tRTime\t" + digits + "\n"},
        {"megabyte ignored line", "S\t1\t1\t500.0\n" + mb + "\n"},
        {"NUL bytes in lines", std::string("S\t1\t1\t500.0\n100.0\0 5.0\n\0\0\0\nZ\t\0\n", 28)},
        {"a lone NUL line", std::string("\0\n", 2)},
        {"no line end before S", "S\t1\t1\t500.0\n100.0 5.0"},
    };
    for (const Case& c : cases) {
        std::string content = c.before;
        if (!content.empty() && content.back() != '\n') content += "\n";
        ReadOutcome o = readText(sc, content + after);
        ASSERT_FALSE(o.spectra.empty()) << c.name;
        Spectrum& last = o.spectra.back();
        EXPECT_EQ(last.getScanNumber(), 9) << c.name;
        EXPECT_EQ(last.getMZ(), 900.0) << c.name;
        ASSERT_EQ(last.size(), 1) << c.name;
        EXPECT_EQ(last[0].mz, 900.5) << c.name;
        ASSERT_EQ(last.sizeZ(), 1) << c.name;
        EXPECT_EQ(last.atZ(0).z, 2) << c.name;
        EXPECT_TRUE(fuzz::headerTerminated(o.header)) << c.name;
    }
}

// ------------------------------------------------ faults found by fuzzing ----

// An H line whose tag runs to the end of the line (here NUL bytes, which are not
// separators) has no text: storing it copied from a view without data, which the
// undefined-behaviour sanitizer reports. Corpus: text_crash_header_without_text.ms2.
TEST(FuzzRegressions, TextHeaderLineWithoutTextCopiesNothing) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    ReadOutcome o =
        readText(sc, std::string("H\0\0\0\0\0\0\0\nH\nS\t4\t4\t400.0\n400.5 1.0\n", 30));
    ASSERT_EQ(o.spectra.size(), 1u);
    EXPECT_EQ(o.spectra[0].getScanNumber(), 4);
    EXPECT_TRUE(fuzz::headerTerminated(o.header));
}
