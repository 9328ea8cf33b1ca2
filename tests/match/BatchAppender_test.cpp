// The background appender: batches reach their files in the order handed over,
// byte for byte as appended directly, and a batch that cannot be written is
// said on the caller's thread, when it waits, and stops further batches.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "BatchAppender_internal.h"
#include "BudgetScope.h"
#include "MatchOutput_internal.h"
#include "Messages.h"
#include "TestFiles.h"

namespace {

std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void fill(MSObject& set, int first, int count) {
    for (int i = first; i < first + count; ++i) {
        Spectrum s;
        s.setScanNumber(i);
        s.setScanNumber(i, true);
        s.setFileType(MS2);
        s.setMZ(400.0 + i);
        for (int k = 0; k < 30; ++k) s.add(100.0 + k + i * 0.001, static_cast<float>(k + 1));
        set.add(std::move(s));
    }
}

using Files = testsupport::ScratchDir;

struct CoutCapture {
    std::ostringstream text;
    std::streambuf* old = std::cout.rdbuf(text.rdbuf());
    ~CoutCapture() { std::cout.rdbuf(old); }
};

}  // namespace

TEST(BatchAppender, BatchesArriveInOrderAsDirectAppendsWrite) {
    // Batches of 70 to 77 spectra of 30 peaks: with a bound of 2200 peaks the
    // larger ones are appended whole, in turn with those formatted in memory.
    for (size_t bound : {size_t{1} << 22, size_t{2200}}) {
        SCOPED_TRACE(bound);
        Files f;
        const char* names[] = {"a.ms2", "b.mgf", "c.cms2"};
        const MSFileFormat formats[] = {ms2, mgf, cms2};
        MSReader direct, writers[3];
        MSObject empty;
        for (int o = 0; o < 3; ++o) {
            for (const std::string& n :
                 {f.path(names[o]), f.path(std::string("direct_") + names[o])})
                ASSERT_TRUE(direct.writeFile(n.c_str(), formats[o], empty, nullptr));
        }
        {
            BatchAppender appender;
            appender.maxFormattedPeaks = bound;
            MSObject sets[2];
            std::string outs[3];
            for (int o = 0; o < 3; ++o) outs[o] = f.path(names[o]);
            for (int batch = 0; batch < 8; ++batch) {
                MSObject& set = sets[batch % 2];
                fill(set, batch * 100, 70 + batch);
                MSObject copy = set;
                const int o = batch % 3;
                ASSERT_TRUE(
                    direct.appendFile(f.path(std::string("direct_") + names[o]).c_str(), copy));
                ASSERT_TRUE(appender.append(writers[o], outs[o].c_str(), set));
            }
            EXPECT_TRUE(appender.wait());
            EXPECT_EQ(sets[0].size(), 0);  // emptied once appended
            EXPECT_EQ(sets[1].size(), 0);
            EXPECT_FALSE(appender.failed());
        }
        for (const char* n : names) {
            EXPECT_EQ(readFile(f.path(n)), readFile(f.path(std::string("direct_") + n))) << n;
            EXPECT_GT(readFile(f.path(n)).size(), 5000u) << n;
        }
    }
}

TEST(BatchAppender, FailureIsSaidWhenWaitedForAndStopsLaterBatches) {
    Files f;
    const std::string missing = f.path("no/such/folder/neg.ms2");
    const std::string good = f.path("pos.ms2");
    MSReader w;
    MSObject bad, later;
    fill(bad, 1, 80);
    fill(later, 100, 80);
    CoutCapture out;
    BatchAppender appender;
    ASSERT_TRUE(appender.append(w, missing.c_str(), bad));
    while (!appender.failed()) usleep(1000);
    EXPECT_EQ(out.text.str(), "");  // nothing said behind the caller's back
    EXPECT_FALSE(appender.append(w, good.c_str(), later));
    EXPECT_EQ(out.text.str(), "Cannot write to " + missing + "\n");
    EXPECT_EQ(later.size(), 80);  // not taken
    EXPECT_FALSE(std::filesystem::exists(good));
}

TEST(MessageSink, KeepsTheThreadsLinesUntilTakenAndNests) {
    CoutCapture out;
    {
        MessageSink outer;
        sayLine("one");
        {
            MessageSink inner;
            sayLine("two");
            EXPECT_EQ(inner.take(), "two\n");
        }
        sayLine("three");
        EXPECT_EQ(outer.take(), "one\nthree\n");
        EXPECT_EQ(outer.take(), "");
    }
    sayLine("four");
    EXPECT_EQ(out.text.str(), "four\n");
}

// The matcher's output hands its set over only once it holds more than 500
// spectra: the 501st is the first to reach the file, with the 500 before it.
TEST(MatchOutput, TheFirstBatchIsAppendedAtSpectrum501) {
    testsupport::BudgetScope budget(1);  // the appender appends at once
    Files f;
    matching::Output out;
    const std::string name = f.path("neg.ms2");
    out.name = name.c_str();
    MSObject head;
    ASSERT_TRUE(out.writer.writeFile(out.name, ms2, head, nullptr));
    const std::string header = readFile(name);
    MSObject spectra;
    fill(spectra, 1, 1003);
    {
        BatchAppender appender;
        for (int i = 0; i < 1003; ++i) {
            Spectrum s = spectra.at(i);
            ASSERT_TRUE(out.take(s, appender));
            const size_t taken = static_cast<size_t>(i) + 1;
            if (taken < 501) {
                ASSERT_EQ(readFile(name), header) << taken;
            } else if (taken == 501 || taken == 1002) {
                // Exactly the spectra taken so far: the header and then, in
                // order, each one's record.
                std::vector<Spectrum> got = testsupport::readSpectra(name);
                ASSERT_EQ(got.size(), taken);
                EXPECT_EQ(got.back().getScanNumber(), static_cast<int>(taken));
            }
        }
        EXPECT_TRUE(appender.wait());
    }
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(testsupport::readSpectra(name).size(), 1003u);
}
