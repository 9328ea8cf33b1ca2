// Spectrum files named .gz: every spectrum file of the corpus read from a .gz
// copy gives exactly what the plain file gives, and a damaged copy stops with
// one line naming the file. (InFile over gzip itself: tests/io/GzipInFile_test.cpp.)

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../GzipBytes.h"
#include "MSReader.h"
#include "RampFixtures.h"

namespace {

std::string tempPath(const std::string& name) {
    return testsupport::scratchPath(name);
}

void writeBytes(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

using fx::slurp;

// The gzip form of content (one member), at a fast level.
// Level 1, as large test inputs compress fastest.
std::string gzipFast(const std::string& content) {
    return gzipped(content, 1);
}

using fx::corpusDir;

struct Read {
    std::vector<Spectrum> spectra;
    ReadEnd end;
    std::string out, err;
    MSHeader header;
};

Read readAll(const std::string& path, MSFileFormat* format = nullptr) {
    Read r;
    MSReader reader;
    std::vector<MSSpectrumType> all = {MS1, MS2, MS3};
    reader.setFilter(all);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Spectrum s;
    if (format != nullptr)
        reader.readFile(path.c_str(), *format, s);
    else
        reader.readFile(path.c_str(), s);
    int lastPercent = reader.getPercent();
    bool moves = true;
    while (s.getScanNumber() > 0) {
        r.spectra.push_back(s);
        reader.readFile(nullptr, s);
        moves = moves && reader.getPercent() >= lastPercent;
        lastPercent = reader.getPercent();
    }
    r.err = ::testing::internal::GetCapturedStderr();
    r.out = ::testing::internal::GetCapturedStdout();
    r.end = reader.lastReadEnd();
    r.header = reader.getHeader();
    EXPECT_TRUE(moves) << path;
    if (r.end == ReadEnd::CleanEnd && !r.spectra.empty()) {
        EXPECT_EQ(lastPercent, 100) << path;
    }
    return r;
}

// Every field a reader fills, as text, so that a difference names itself.
std::string describe(Spectrum& s) {
    std::ostringstream o;
    o.precision(17);
    o << s.getScanNumber() << ' ' << s.getScanNumber(true) << ' ' << s.getMsLevel() << ' '
      << s.getRTime() << ' ' << s.getMZ() << ' ' << s.getFileType() << ' '
      << s.getActivationMethod() << ' ' << s.getBPI() << ' ' << s.getBPM() << ' ' << s.getTIC()
      << ' ' << s.getIonInjectionTime() << ' ' << s.getConversionA() << ' ' << s.getConversionB()
      << " z";
    for (int i = 0; i < s.sizeZ(); ++i) o << ' ' << s.atZ(i).z << '/' << s.atZ(i).mh;
    o << " ez";
    for (int i = 0; i < s.sizeEZ(); ++i)
        o << ' ' << s.atEZ(i).z << '/' << s.atEZ(i).mh << '/' << s.atEZ(i).peakRTime << "/"
          << s.atEZ(i).peakArea;
    o << " p" << s.size() << ' ';
    // The peaks bit for bit (printing them all would dwarf the reading).
    std::string text = o.str();
    for (const Peak_T& p : s.getPeaks()) {
        text.append(reinterpret_cast<const char*>(&p.mz), sizeof p.mz);
        text.append(reinterpret_cast<const char*>(&p.intensity), sizeof p.intensity);
    }
    return text;
}

void expectSameRead(Read& plain, Read& gz, const std::string& name) {
    ASSERT_EQ(plain.spectra.size(), gz.spectra.size()) << name;
    for (size_t i = 0; i < plain.spectra.size(); ++i)
        ASSERT_TRUE(describe(plain.spectra[i]) == describe(gz.spectra[i]))
            << name << " spectrum " << i;
    EXPECT_EQ(plain.end, gz.end) << name;
    for (int i = 0; i < 16; ++i) EXPECT_STREQ(plain.header.header[i], gz.header.header[i]) << name;
}

TEST(GzipSpectra, EveryCorpusFileReadsTheSameFromAGzCopy) {
    std::string dir = corpusDir();
    if (dir.empty()) GTEST_SKIP() << "corpus not present";
    int files = 0;
    std::vector<std::string> binaries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string path = e.path().string();
        std::string name = e.path().filename().string();
        MSFileFormat format = unknown;
        for (auto [suffix, f] :
             {std::pair{".ms1", ms1}, std::pair{".ms2", ms2}, std::pair{".mzXML", mzXML},
              std::pair{".mzData", mzData}, std::pair{".mzData.xml", mzData},
              std::pair{".mzML", mzML}, std::pair{".mzml", mzML}})
            if (path.ends_with(suffix)) format = f;
        if (format == unknown) continue;
        SCOPED_TRACE(name);
        std::string gzPath = tempPath(name + ".gz");
        writeBytes(gzPath, gzipFast(slurp(path)));
        // A name that does not give the format is read with it.
        MSFileFormat* given = path.ends_with(".xml") ? &format : nullptr;
        Read plain = readAll(path, given);
        Read gz = readAll(gzPath, given);
        expectSameRead(plain, gz, name);
        // Messages name the file they are about.
        auto named = [&](std::string text) {
            for (size_t at; (at = text.find(gzPath)) != std::string::npos;)
                text.replace(at, gzPath.size(), path);
            return text;
        };
        EXPECT_EQ(plain.out, named(gz.out));
        EXPECT_EQ(plain.err, named(gz.err));
        ++files;
        if (format == ms2 && !plain.spectra.empty() && plain.end == ReadEnd::CleanEnd)
            binaries.push_back(path);
    }
    EXPECT_GE(files, 40);

    // The binary kinds, written from real spectra: the kind code is read from
    // the decompressed content whatever the name says.
    for (const std::string& path : binaries) {
        Read text = readAll(path);
        MSObject m;
        for (Spectrum& s : text.spectra) m.add(s);
        for (MSFileFormat kind : {bms2, cms2}) {
            std::string out = tempPath("binary.data");
            MSReader w;
            ASSERT_TRUE(w.writeFile(out.c_str(), kind, m));
            std::string gzPath = out + ".gz";
            writeBytes(gzPath, gzipFast(slurp(out)));
            MSReader check;
            EXPECT_EQ(check.checkFileFormat(gzPath.c_str()), kind);
            Read plain = readAll(out);
            Read gz = readAll(gzPath);
            expectSameRead(plain, gz, path);
            ASSERT_EQ(gz.spectra.size(), text.spectra.size());

            // By scan number too: the binary walk, and the text bisection.
            MSReader a, b;
            Spectrum sa, sb;
            int scan = text.spectra[text.spectra.size() / 2].getScanNumber();
            EXPECT_EQ(a.readFile(gzPath.c_str(), sa, scan), b.readFile(out.c_str(), sb, scan));
            EXPECT_TRUE(describe(sa) == describe(sb));
        }
        std::string textGz = tempPath("text.ms2.gz");
        writeBytes(textGz, gzipFast(slurp(path)));
        MSReader a, b;
        Spectrum sa, sb;
        for (size_t i = 0; i < text.spectra.size(); i += 3) {
            int scan = text.spectra[i].getScanNumber();
            EXPECT_EQ(a.readFile(textGz.c_str(), sa, scan), b.readFile(path.c_str(), sb, scan))
                << scan;
            EXPECT_TRUE(describe(sa) == describe(sb)) << scan;
        }
    }
    EXPECT_GE(binaries.size(), 5u);
}

TEST(GzipSpectra, DamagedCopiesStopWithOneLineNamingTheFile) {
    std::string dir = corpusDir();
    if (dir.empty()) GTEST_SKIP() << "corpus not present";
    for (const char* rel : {"/msdapl/test-spec-03.ms2",
                            "/pnnl-faims/QC_TD_Lumos01_Misc_21Oct20_Aragorn_18-12-13_5_-50.mzXML",
                            "/mzdata-rs/small.mzML", "/openms/FileConverter_1_input.mzData"}) {
        std::string path = dir + rel;
        std::string name = std::filesystem::path(path).filename().string();
        SCOPED_TRACE(name);
        std::string gz = gzipFast(slurp(path));
        std::string gzPath = tempPath(name + ".gz");
        writeBytes(gzPath, gz.substr(0, gz.size() * 2 / 3));
        Read r = readAll(gzPath);
        // Said once on standard output (and copied to standard error) or, by
        // the XML readers, on standard error alone.
        std::string said = r.out.empty() ? r.err : r.out;
        EXPECT_NE(r.end, ReadEnd::CleanEnd);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        if (!r.out.empty() && !r.err.empty()) {
            EXPECT_EQ(r.out, r.err);
        }
        EXPECT_THAT(said, ::testing::HasSubstr(gzPath));
        EXPECT_THAT(said, ::testing::HasSubstr("damaged gzip data (cut short)"));
    }
}

}  // namespace
