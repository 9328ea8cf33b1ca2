// Damaged mzXML, mzData and mzML files: broken indexes, counts the data cannot fill,
// odd numbers, truncation. Never a crash, more peaks than the data holds, or a
// scan that is not in the file.

#include <cstring>

#include "fuzz_support.h"
#include "robust_support.h"

using robust::base64;
using robust::mzxml;
using robust::readAll;
using robust::ReadOutcome;
using robust::sampleScans;
using robust::Scratch;
using robust::XmlScan;

namespace {

ReadOutcome readXml(const Scratch& sc, const std::string& content, const char* name = "in.mzXML") {
    std::string f = sc.path(name);
    robust::writeBytes(f, content);
    return readAll(sc, f);
}

}  // namespace

// An index that points past the end of the file, or scan offsets that miss their
// scans: the scans are still found (the files of several instruments carry such
// indexes), and each comes back with its own values.
TEST(MzXMLBadInput, BrokenIndex) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    const std::string good = mzxml(sampleScans());
    ReadOutcome want = readXml(sc, good);
    ASSERT_EQ(want.spectra.size(), 4u);
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"indexOffset past the end", mzxml(sampleScans(), 99999999)},
        {"indexOffset 0", mzxml(sampleScans(), 0)},
        {"indexOffset into a scan", mzxml(sampleScans(), 300)},
        {"offsets one byte late", mzxml(sampleScans(), -1, 1)},
        {"offsets past the end", mzxml(sampleScans(), -1, 1000000)},
    };
    for (const Case& c : cases) {
        ReadOutcome o = readXml(sc, c.file);
        EXPECT_LE(robust::lineCount(o.printed), 1) << c.name;
        ASSERT_EQ(o.spectra.size(), 4u) << c.name;
        for (size_t i = 0; i < 4; i++) {
            EXPECT_EQ(o.spectra[i].getScanNumber(), want.spectra[i].getScanNumber()) << c.name;
            EXPECT_EQ(fuzz::binaryDifference(o.spectra[i], want.spectra[i]), nullptr) << c.name;
        }
    }
}

// Scan numbers that repeat (1 2 3 3 3 6 ...) or are all equal, with the file's
// index, without one, and in mzData: every scan is read once, in file order,
// with the number the file gives it; a request by number takes the first.
TEST(XmlScanOrder, RepeatedScanNumbersLoseNothing) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    const std::vector<std::vector<int>> numberings = {
        {1, 2, 3, 3, 3, 6, 7, 8, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
        std::vector<int>(20, 5)};
    for (const std::vector<int>& nums : numberings) {
        std::vector<XmlScan> scans;
        for (size_t i = 0; i < nums.size(); i++) {
            float m = 100.0f + static_cast<float>(i);  // tells the scans apart
            scans.push_back(
                {nums[i], 2, "PT" + std::to_string(600 + i) + "S", "500.5", "1", {{m, 1.0f}}});
        }
        struct Form {
            const char* what;
            std::string file;
            const char* name;
        };
        std::string mzData =
            "<?xml version=\"1.0\"?>\n<mzData version=\"1.05\">\n <spectrumList>\n";
        for (size_t i = 0; i < nums.size(); i++) {
            double mz = 100.0 + static_cast<double>(i);
            float in = 1.0f;
            auto arr = [](const char* tag, int prec, const std::string& raw) {
                return std::string("<") + tag + "><data precision=\"" + std::to_string(prec) +
                       "\" endian=\"little\" length=\"1\">" + base64(raw) + "</data></" + tag + ">";
            };
            mzData += "  <spectrum id=\"" + std::to_string(nums[i]) +
                      "\"><spectrumDesc><spectrumSettings><spectrumInstrument msLevel=\"2\"/>"
                      "</spectrumSettings></spectrumDesc>" +
                      arr("mzArrayBinary", 64, std::string(reinterpret_cast<char*>(&mz), 8)) +
                      arr("intenArrayBinary", 32, std::string(reinterpret_cast<char*>(&in), 4)) +
                      "</spectrum>\n";
        }
        mzData += " </spectrumList>\n</mzData>\n";
        const Form forms[] = {{"mzXML with its index", mzxml(scans), "in.mzXML"},
                              {"mzXML indexed by one pass", mzxml(scans, 0), "in.mzXML"},
                              {"mzData", mzData, "in.mzData"}};
        for (const Form& f : forms) {
            std::string where = std::string(f.what) + (nums[0] == nums[1] ? ", all equal" : "");
            ReadOutcome o = readXml(sc, f.file, f.name);
            ASSERT_EQ(o.spectra.size(), nums.size()) << where << o.errors;
            for (size_t i = 0; i < nums.size(); i++) {
                EXPECT_EQ(o.spectra[i].getScanNumber(), nums[i]) << where << " " << i;
                ASSERT_EQ(o.spectra[i].size(), 1) << where << " " << i;
                EXPECT_EQ(o.spectra[i].at(0).mz, 100.0 + static_cast<double>(i))
                    << where << " " << i;
            }
            EXPECT_EQ(o.errors, "") << where;
            // By number: the first scan that carries it.
            MSReader r;
            r.setFilter(MS2);
            Spectrum s;
            std::string path = sc.path(f.name);
            ASSERT_TRUE(r.readFile(path.c_str(), s, nums[3])) << where;
            size_t first = 0;
            while (nums[first] != nums[3]) first++;
            ASSERT_EQ(s.size(), 1) << where;
            EXPECT_EQ(s.at(0).mz, 100.0 + static_cast<double>(first)) << where;
        }
    }
}

// A scan start tag of 2 MB (a long attribute) in a file indexed by one pass is
// found like any other; one beyond the bound stops with the offset named.
TEST(XmlScanOrder, LongStartTagsAreIndexed) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    std::vector<XmlScan> scans = sampleScans();
    std::string file = mzxml(scans, 0);
    size_t at = file.find("<scan num=\"3\"");
    ASSERT_NE(at, std::string::npos);
    file.insert(at + 6, "filterLine=\"" + std::string(2 << 20, 'x') + "\" ");
    ReadOutcome o = readXml(sc, file);
    ASSERT_EQ(o.spectra.size(), 4u) << o.errors;
    EXPECT_EQ(o.spectra[2].getScanNumber(), 3);
    EXPECT_EQ(o.errors, "");
}

// Damaged scans: peak counts that the data cannot fill, odd numbers, a megabyte
// attribute, truncation every few bytes. Never more peaks than the data holds,
// never a scan that is not in the file, and scans left out are reported.
TEST(MzXMLBadInput, DamagedScans) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    struct Case {
        const char* name;
        std::string peaksCount;
        std::string rt;
        std::string prec;
    };
    const Case cases[] = {
        {"peaksCount -1", "-1", "PT630S", "500.0"},
        {"peaksCount 2^31", "2147483648", "PT630S", "500.0"},
        {"peaksCount 2^32 + 1", "4294967297", "PT630S", "500.0"},
        {"peaksCount a million", "1000000", "PT630S", "500.0"},
        {"retention time nan", "3", "PTnanS", "500.0"},
        {"retention time 1e999", "3", "PT1e999S", "-0"},
        {"precursor inf", "3", "PT630S", "inf"},
        {"megabyte precursor", "3", "PT630S", std::string(1 << 20, '5')},
    };
    for (const Case& c : cases) {
        auto scans = sampleScans();
        scans[1].peaksCount = c.peaksCount;
        scans[1].rt = c.rt;
        scans[1].prec = c.prec;
        ReadOutcome o = readXml(sc, mzxml(scans));
        EXPECT_LE(o.spectra.size(), 4u) << c.name;
        // Scans left out are reported, on one line.
        if (o.spectra.size() < 4) {
            EXPECT_EQ(robust::linesContaining(o.errors, "in.mzXML"), 1) << c.name << o.errors;
        }
        for (Spectrum& s : o.spectra) {
            int n = s.getScanNumber();
            EXPECT_TRUE(n >= 1 && n <= 4) << c.name;
            EXPECT_LE(static_cast<size_t>(s.size()), scans[n - 1].peaks.size()) << c.name;
        }
    }

    const std::string whole = mzxml(sampleScans());
    for (size_t len = 0; len < whole.size(); len += 7) {
        ReadOutcome o = readXml(sc, whole.substr(0, len));
        std::string where = "cut at " + std::to_string(len);
        EXPECT_LE(o.spectra.size(), 4u) << where;
        for (Spectrum& s : o.spectra) {
            int n = s.getScanNumber();
            ASSERT_TRUE(n >= 1 && n <= 4) << where;
            EXPECT_LE(static_cast<size_t>(s.size()), sampleScans()[n - 1].peaks.size()) << where;
        }
        if (o.spectra.size() < 4) {
            EXPECT_EQ(robust::linesContaining(o.errors, "in.mzXML"), 1)
                << where << ": " << o.errors;
        }
    }
}

// Scan numbers far beyond what the file can hold (an index by scan number would
// need gigabytes) or beyond int: no allocation for them, and what is left out is
// reported on one line.
TEST(MzXMLBadInput, ScanNumbersBeyondTheFile) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    for (const char* big :
         {"2000000000", "2147483647", "2147483648", "4294967297", "99999999999999999999", "-5"}) {
        auto scans = sampleScans();
        scans[1].num = 777777;
        std::string xml = mzxml(scans);
        for (size_t p = 0; (p = xml.find("\"777777\"", p)) != std::string::npos;)
            xml.replace(p + 1, 6, big);
        ReadOutcome o = readXml(sc, xml);
        EXPECT_LE(o.spectra.size(), 4u) << big;
        for (Spectrum& s : o.spectra) {
            int n = s.getScanNumber();
            EXPECT_TRUE(n == 1 || n == 3 || n == 4 || std::to_string(n) == big) << big << ": " << n;
        }
        if (o.spectra.size() < 4) {
            EXPECT_EQ(robust::linesContaining(o.errors, "in.mzXML"), 1) << big << ": " << o.errors;
        }
    }
}

// A truncated or damaged mzData file: no crash, only scans that are there.
TEST(MzDataBadInput, TruncatedAndDamaged) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    auto arr = [](const std::string& tag, int prec, const std::string& len,
                  const std::string& raw) {
        return "<" + tag + "><data precision=\"" + std::to_string(prec) +
               "\" endian=\"little\" length=\"" + len + "\">" + base64(raw) + "</data></" + tag +
               ">\n";
    };
    auto spectrum = [&](int id, int level, const std::string& len) {
        double m[2] = {100.0 + id, 200.0 + id};
        float in[2] = {1.0f, 2.0f};
        std::string s = "  <spectrum id=\"" + std::to_string(id) +
                        "\">\n   <spectrumDesc>\n"
                        "    <spectrumSettings><spectrumInstrument msLevel=\"" +
                        std::to_string(level) + "\"/></spectrumSettings>\n";
        if (level > 1)
            s += "    <precursorList count=\"1\"><precursor msLevel=\"1\" spectrumRef=\"1\">"
                 "<ionSelection><cvParam cvLabel=\"psi\" accession=\"PSI:1000040\" "
                 "name=\"MassToChargeRatio\" value=\"500.5\"/></ionSelection></precursor>"
                 "</precursorList>\n";
        s += "   </spectrumDesc>\n" +
             arr("mzArrayBinary", 64, len, std::string(reinterpret_cast<char*>(m), 16)) +
             arr("intenArrayBinary", 32, len, std::string(reinterpret_cast<char*>(in), 8)) +
             "  </spectrum>\n";
        return s;
    };
    auto file = [&](const std::string& len) {
        return "<?xml version=\"1.0\"?>\n<mzData version=\"1.05\">\n <spectrumList count=\"2\">\n" +
               spectrum(1, 1, "2") + spectrum(2, 2, len) + " </spectrumList>\n</mzData>\n";
    };
    for (const char* len : {"2", "-1", "2147483648", "1000000", "x"}) {
        ReadOutcome o = readXml(sc, file(len), "in.mzData");
        EXPECT_LE(o.spectra.size(), 2u) << len;
        for (Spectrum& s : o.spectra) EXPECT_LE(s.size(), 2) << len;
        if (std::string(len) == "2") {
            EXPECT_EQ(o.spectra.size(), 2u);
        }
    }
    const std::string whole = file("2");
    for (size_t len = 0; len < whole.size(); len += 5) {
        ReadOutcome o = readXml(sc, whole.substr(0, len), "in.mzData");
        EXPECT_LE(o.spectra.size(), 2u) << len;
        for (Spectrum& s : o.spectra) EXPECT_LE(s.size(), 2) << len;
        if (o.spectra.size() < 2) {
            EXPECT_EQ(robust::linesContaining(o.errors, "in.mzData"), 1) << len << ": " << o.errors;
        }
    }
}

// mzML: an index past the end still finds the spectra; array lengths the data
// cannot fill and truncation never give more peaks than the data holds, and
// spectra left out are reported on one line.
TEST(MzMLBadInput, BrokenIndexCountsAndTruncation) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    ReadOutcome whole = readXml(sc, robust::mzml("2"), "in.mzML");
    ASSERT_EQ(whole.spectra.size(), 3u) << whole.errors;
    ReadOutcome far = readXml(sc, robust::mzml("2", 99999999), "in.mzML");
    ASSERT_EQ(far.spectra.size(), 3u) << far.errors;
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(fuzz::binaryDifference(far.spectra[i], whole.spectra[i]), nullptr) << i;

    for (const char* len : {"-1", "3", "2147483648", "1000000", "x"}) {
        ReadOutcome o = readXml(sc, robust::mzml(len), "in.mzML");
        EXPECT_LE(o.spectra.size(), 3u) << len;
        for (Spectrum& s : o.spectra) EXPECT_LE(s.size(), 2) << len;
        if (o.spectra.size() < 3) {
            EXPECT_EQ(robust::linesContaining(o.errors, "in.mzML"), 1) << len << ": " << o.errors;
        }
    }
    const std::string full = robust::mzml("2");
    for (size_t cut = 0; cut < full.size(); cut += 9) {
        ReadOutcome o = readXml(sc, full.substr(0, cut), "in.mzML");
        EXPECT_LE(o.spectra.size(), 3u) << cut;
        for (Spectrum& s : o.spectra) {
            EXPECT_TRUE(s.getScanNumber() >= 1 && s.getScanNumber() <= 3) << cut;
            EXPECT_LE(s.size(), 2) << cut;
        }
        if (o.spectra.size() < 3) {
            EXPECT_EQ(robust::linesContaining(o.errors, "in.mzML"), 1) << cut << ": " << o.errors;
        }
    }
}
