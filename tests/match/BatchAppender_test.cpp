// The background appender: batches reach their files in the order handed over,
// byte for byte as appended directly, and a batch that cannot be written is
// said on the caller's thread, once, and stops the batches behind it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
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
        s.setRTime(static_cast<float>(i) / 7.0f);
        s.addZState(2, 799.0 + i);
        if (i % 3 == 0) s.addZState(3, 1198.5 + i);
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

// Holds a thread up until opened.
class Gate {
  public:
    void pass() {
        std::unique_lock<std::mutex> lk(mu);
        opened.wait(lk, [&] { return isOpen; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lk(mu);
            isOpen = true;
        }
        opened.notify_all();
    }

  private:
    std::mutex mu;
    std::condition_variable opened;
    bool isOpen = false;
};

struct Output {
    const char* name;
    const char* suffix;
    MSFileFormat mff;
    void (*set)(MSReader&);
};

const Output kOutputs[] = {
    {"ms2", ".ms2", ms2, [](MSReader&) {}},
    {"bms2", ".bms2", bms2, [](MSReader&) {}},
    {"cms2", ".cms2", cms2, [](MSReader&) {}},
    {"mgf", ".mgf", mgf, [](MSReader&) {}},
    {"mgf search", ".mgf", mgf,
     [](MSReader& w) {
         w.setMgfStyle(MgfStyle::Search);
         w.setRunName("run7");
     }},
    {"mgf high-res", ".mgf", mgf, [](MSReader& w) { w.setHighResMGF(true); }},
    {"mgf search high-res", ".mgf", mgf,
     [](MSReader& w) {
         w.setMgfStyle(MgfStyle::Search);
         w.setHighResMGF(true);
     }},
    {"mzML", ".mzML", mzML, [](MSReader&) {}},
    {"mzML spectra", ".mzML", mzML, [](MSReader& w) { w.setMzmlStates(MzmlStates::Spectra); }},
    {"mzML uncompressed", ".mzML", mzML, [](MSReader& w) { w.setMzmlCompression(false); }},
};

}  // namespace

// Two outputs of one format, fed batches of 70 to 77 spectra of 30 peaks in
// an irregular turn: with a limit of 2200 peaks the larger batches go in two
// pieces, with 500 in five or so; with a depth of 2 the pieces wait for room.
TEST(BatchAppender, BatchesArriveInOrderAsDirectAppendsWrite) {
    struct Way {
        unsigned budget;
        size_t maxPeaks;
        size_t depth;
    } ways[] = {
        {1, AppendOptions{}.maxFormattedPeaks, 0},
        {2, AppendOptions{}.maxFormattedPeaks, 0},
        {8, AppendOptions{}.maxFormattedPeaks, 0},
        {1, 2200, 0},
        {2, 2200, 0},
        {8, 500, 0},
        {2, 500, 2},
        {8, 2200, 2},
    };
    for (const Output& o : kOutputs) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(o.name) + ", budget " + std::to_string(way.budget) +
                         ", limit " + std::to_string(way.maxPeaks) + ", depth " +
                         std::to_string(way.depth));
            testsupport::BudgetScope budget(way.budget);
            Files f;
            MSReader direct[2], writers[2];
            std::string names[2], directNames[2];
            MSObject empty;
            for (int k = 0; k < 2; ++k) {
                names[k] = f.path("out" + std::to_string(k) + o.suffix);
                directNames[k] = f.path("direct" + std::to_string(k) + o.suffix);
                o.set(direct[k]);
                o.set(writers[k]);
                ASSERT_TRUE(direct[k].writeFile(directNames[k].c_str(), o.mff, empty, nullptr));
                ASSERT_TRUE(writers[k].writeFile(names[k].c_str(), o.mff, empty, nullptr));
            }
            {
                AppendOptions opt;
                opt.maxFormattedPeaks = way.maxPeaks;
                opt.depth = way.depth;
                BatchAppender appender(opt);
                MSObject sets[2];
                for (int batch = 0; batch < 8; ++batch) {
                    MSObject& set = sets[batch % 2];
                    // Batches 2 and 3 (both to file 0) share scan numbers 150 to 171.
                    fill(set, batch * 50, 70 + batch);
                    MSObject copy = set;
                    const int k = batch % 3 == 1 ? 1 : 0;
                    ASSERT_TRUE(direct[k].appendFile(directNames[k].c_str(), copy));
                    ASSERT_TRUE(appender.append(writers[k], names[k].c_str(), set));
                    EXPECT_EQ(set.size(), 0);  // taken
                }
                EXPECT_TRUE(appender.wait());
                EXPECT_FALSE(appender.failed());
            }
            for (int k = 0; k < 2; ++k) {
                ASSERT_TRUE(direct[k].finishFile(directNames[k].c_str()));
                ASSERT_TRUE(writers[k].finishFile(names[k].c_str()));
                const std::string got = readFile(names[k]);
                EXPECT_EQ(got, readFile(directNames[k])) << k;
                EXPECT_GT(got.size(), 20000u) << k;
            }
        }
    }
}

// The failing batch is written only once the one behind it is handed over
// (with pool threads; without, every batch is written as it is handed over):
// that one is then dropped unwritten, the next not taken, and the failure
// said once, on the caller's thread.
TEST(BatchAppender, FailureIsSaidWhenWaitedForAndStopsLaterBatches) {
    for (unsigned budgetSize : {1u, 2u, 8u}) {
        SCOPED_TRACE(budgetSize);
        testsupport::BudgetScope budget(budgetSize);
        const bool threaded = budgetSize > 1;
        Files f;
        const std::string missing = f.path("no/such/folder/neg.ms2");
        const std::string good = f.path("pos.ms2");
        MSReader w;
        MSObject bad, queued, refused;
        fill(bad, 1, 80);
        fill(queued, 100, 80);
        fill(refused, 200, 80);
        Gate gate;
        AppendOptions opt;
        opt.depth = 4;
        opt.beforeWrite = [&](size_t k) {
            if (k == 0 && threaded) gate.pass();
        };
        CoutCapture out;
        std::string said;
        {
            MessageSink sink;
            {
                BatchAppender appender(opt);
                EXPECT_EQ(threaded, appender.append(w, missing.c_str(), bad));
                EXPECT_EQ(bad.size(), 0);
                if (threaded) {
                    EXPECT_EQ(sink.take(), "");
                    EXPECT_TRUE(appender.append(w, good.c_str(), queued));
                    EXPECT_EQ(queued.size(), 0);
                    gate.open();
                }
                EXPECT_FALSE(appender.wait());
                EXPECT_TRUE(appender.failed());
                EXPECT_FALSE(appender.append(w, good.c_str(), refused));
                EXPECT_EQ(refused.size(), 80);  // not taken
                EXPECT_FALSE(appender.wait());
            }
            said = sink.take();
        }
        EXPECT_EQ(said, "Cannot write to " + missing + "\n");
        EXPECT_EQ(out.text.str(), "");  // nothing said on another thread
        EXPECT_FALSE(std::filesystem::exists(good));
    }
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
