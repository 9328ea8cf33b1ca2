// Damaged ZV results files: the reader never writes past a field, never
// invents scans, and keeps the good lines around the damage.

#include <cmath>
#include <cstring>

#include "cPersistPep.h"
#include "robust_support.h"

using robust::Scratch;

namespace {

const char kZV[] =
    "S\t1\t10.0\trun.raw\n"
    "P\t999.5200\t2\t5000.0\t500.7673\t500.5-503.0\t0.0\tNone\t0.95\n"
    "P\t1999.0600\t3\t8000.0\t667.3605\t667.0-669.0\t0.0\tNone\t0.90\n"
    "S\t2\t10.5\trun.raw\n"
    "P\t999.5201\t2\t7000.0\t500.7673\t500.5-503.0\t0.0\tOx\t0.96\n";

cPersistPep readZVText(const Scratch& sc, const std::string& content) {
    std::string f = sc.path("in.zv");
    robust::writeBytes(f, content);
    cPersistPep store;
    robust::StdoutCapture cap(sc.path("zv-stdout.txt"));
    store.readZV(f.c_str());
    return store;
}

void expectFieldsTerminated(cPersistPep& st, const std::string& where) {
    for (sScan& s : st.scans) {
        EXPECT_LE(s.fileName.size(), PepText::kMaxLength) << where;
        EXPECT_EQ(std::strlen(s.fileName.c_str()), s.fileName.size()) << where;
        for (sPep& p : s.peps) {
            EXPECT_LE(p.mods.size(), PepText::kMaxLength) << where;
            EXPECT_EQ(std::strlen(p.mods.c_str()), p.mods.size()) << where;
        }
    }
}

}  // namespace

// Cut at every byte: never more scans than scan lines, the fields stay in bounds,
// and every scan line that is complete comes back.
TEST(ZVBadInput, TruncatedAtEveryByte) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    std::string whole = kZV;
    for (size_t len = 0; len <= whole.size(); len++) {
        std::string cut = whole.substr(0, len);
        cPersistPep st = readZVText(sc, cut);
        size_t sLines = 0, complete = 0;
        for (size_t p = 0; p < cut.size(); p++) {
            if (cut[p] != 'S' || (p > 0 && cut[p - 1] != '\n')) continue;
            sLines++;
            if (cut.find('\n', p) != std::string::npos) complete++;
        }
        std::string where = "cut at " + std::to_string(len);
        EXPECT_LE(st.scans.size(), sLines) << where;
        EXPECT_GE(st.scans.size(), complete) << where;
        expectFieldsTerminated(st, where);
    }
}

// Damaged lines of every kind: tokens past 255 characters are cut or the line
// refused, numbers follow strtod, CRLF reads like LF, and the good lines around
// the damage are stored.
TEST(ZVBadInput, DamagedLines) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    const std::string good = "P\t800.0000\t1\t10.0\t801.0073\t800-802\t0\tNone\t0.5\n";
    struct Case {
        const char* name;
        std::string line;
    };
    const Case cases[] = {
        {"file name of 300 characters", "S\t5\t1.0\t" + std::string(300, 'f') + "\n"},
        {"mods of 300 characters",
         "P\t800.0\t1\t1.0\t801.0\t800-802\t0\t" + std::string(300, 'm') + "\t1\n"},
        {"megabyte line", std::string(1 << 20, 'x') + "\n"},
        {"numbers nan inf 1e999 -0", "P\tnan\t-1\tinf\t1e999\t-0-1\t0\tx\t-0\n"},
        {"missing fields", "P\t800.0\n"},
        {"NUL bytes", std::string("P\t8\0\0\t1\n", 8)},
        {"count above 2^31", "P\t800.0\t4294967297\t1.0\t801.0\t800-802\t0\tx\t1\n"},
    };
    for (const Case& c : cases) {
        std::string content = "S\t1\t1.0\ta.raw\n" + good + c.line + "S\t2\t2.0\tb.raw\n" + good;
        cPersistPep st = readZVText(sc, content);
        expectFieldsTerminated(st, c.name);
        ASSERT_GE(st.scans.size(), 2u) << c.name;
        sScan& last = st.scans.back();
        EXPECT_EQ(last.scanNum, 2) << c.name;
        EXPECT_EQ(last.fileName.view(), "b.raw") << c.name;
        ASSERT_EQ(last.peps.size(), 1u) << c.name;
        EXPECT_EQ(last.peps[0].monoMass, 800.0) << c.name;
        EXPECT_EQ(last.peps[0].charge, 1) << c.name;
    }

    std::string crlf;
    for (char ch : std::string(kZV)) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    cPersistPep a = readZVText(sc, kZV);
    cPersistPep b = readZVText(sc, crlf);
    ASSERT_EQ(a.scans.size(), b.scans.size());
    for (size_t i = 0; i < a.scans.size(); i++) {
        EXPECT_EQ(a.scans[i].fileName.view(), b.scans[i].fileName.view());
        ASSERT_EQ(a.scans[i].peps.size(), b.scans[i].peps.size());
        for (size_t j = 0; j < a.scans[i].peps.size(); j++) {
            EXPECT_EQ(a.scans[i].peps[j].corr, b.scans[i].peps[j].corr);
            EXPECT_EQ(a.scans[i].peps[j].mods.view(), b.scans[i].peps[j].mods.view());
        }
    }
}

// Tricky numbers in a peptide line: the reader may drop the line (the line then
// converts to nothing), but what it stores is what strtod makes of each token.
TEST(ZVBadInput, NumbersStoredLikeStrtodOrLineDropped) {
    Scratch sc;
    ASSERT_TRUE(sc.ok());
    const char* tokens[] = {"nan", "inf", "1e999", "-0", "+1", ".5", "1.", "1e5", "0x10", "7abc"};
    for (const char* t : tokens) {
        std::string line =
            std::string("P\t") + t + "\t2\t" + t + "\t" + t + "\t1-2\t0\tx\t" + t + "\n";
        cPersistPep st =
            readZVText(sc, "S\t1\t1.0\ta\n" + line + "P\t800\t1\t1\t801\t1-2\t0\tx\t1\n");
        ASSERT_EQ(st.scans.size(), 1u) << t;
        std::vector<sPep>& peps = st.scans[0].peps;
        ASSERT_FALSE(peps.empty()) << t;
        EXPECT_EQ(peps.back().monoMass, 800.0) << t;
        if (peps.size() == 1) continue;  // the tricky line was dropped
        ASSERT_EQ(peps.size(), 2u) << t;
        double want = std::strtod(t, nullptr);
        sPep& p = peps[0];
        auto same = [](double a, double b) {
            return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
        };
        EXPECT_TRUE(same(p.monoMass, want)) << t << ": mass " << p.monoMass;
        EXPECT_TRUE(same(p.basePeak, want)) << t << ": base peak " << p.basePeak;
        EXPECT_TRUE(same(p.corr, want)) << t << ": correlation " << p.corr;
        float wf = static_cast<float>(want);
        EXPECT_TRUE((std::isnan(wf) && std::isnan(p.intensity)) || p.intensity == wf) << t;
    }
}
