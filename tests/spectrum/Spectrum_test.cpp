// Spectrum: defaults and clear, the list operations, sorting, the raw filter,
// copies and the dump.

#include "Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Reads through operator[], while intensities() below reads through at(), so the two helpers
// exercise both ways to reach a peak.
std::vector<double> mzs(Spectrum& s) {
    std::vector<double> v;
    for (int i = 0; i < s.size(); i++) v.push_back(s[i].mz);
    return v;
}

std::vector<float> intensities(Spectrum& s) {
    std::vector<float> v;
    for (int i = 0; i < s.size(); i++) v.push_back(s.at(i).intensity);
    return v;
}

// Holds for a new spectrum and for a cleared one alike. The scan ID and the raw filter are left
// out because clear() keeps them; the test below checks those two itself.
void expectDefaults(Spectrum& s) {
    EXPECT_EQ(s.getScanNumber(), 0);
    EXPECT_EQ(s.getScanNumber(true), 0);
    EXPECT_EQ(s.getMsLevel(), 2);
    EXPECT_EQ(s.getFileType(), Unspecified);
    // The cast pins the number behind the enumerator: a value inserted before it would fail here,
    // while the comparison by name would still pass.
    EXPECT_EQ(static_cast<int>(s.getFileType()), 8);
    EXPECT_EQ(s.getActivationMethod(), UnknownActivation);
    EXPECT_EQ(static_cast<int>(s.getActivationMethod()), 5);
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.sizeZ(), 0);
    EXPECT_EQ(s.sizeEZ(), 0);
    EXPECT_EQ(s.getCharge(), 0);
    EXPECT_EQ(s.getRTime(), 0.0f);
    EXPECT_EQ(s.getMZ(), 0.0);
    EXPECT_EQ(s.getBPI(), 0.0f);
    EXPECT_EQ(s.getBPM(), 0.0);
    EXPECT_EQ(s.getTIC(), 0.0);
    EXPECT_EQ(s.getConversionA(), 0.0);
    EXPECT_EQ(s.getConversionB(), 0.0);
    EXPECT_EQ(s.getIonInjectionTime(), 0.0f);
    EXPECT_EQ(s.getTotalIntensity(), 0.0f);
}

TEST(Spectrum, NewAndClearedKeepScanIDAndFilter) {
    Spectrum s;
    expectDefaults(s);
    EXPECT_EQ(s.getScanID(), 0);

    // Each value set here differs from its default, so a field that clear() missed would show up
    // in expectDefaults.
    s.setScanNumber(5);
    s.setScanNumber(6, true);
    s.setMsLevel(3);
    s.setFileType(MS2);
    s.setActivationMethod(HCD);
    s.setCharge(2);
    s.setRTime(1.5f);
    s.setMZ(500.5);
    s.setBPI(3);
    s.setBPM(4);
    s.setTIC(5);
    s.setConversionA(6);
    s.setConversionB(7);
    s.setIonInjectionTime(8);
    s.setScanID(42);
    s.setRawFilter("FTMS + p NSI");
    s.add(1, 2);
    s.addZState(2, 1000);
    s.addEZState(2, 1000, 1, 2);
    s.clear();
    expectDefaults(s);
    EXPECT_EQ(s.getScanID(), 42);
    char buf[64];
    ASSERT_TRUE(s.getRawFilter(buf, sizeof buf));
    EXPECT_STREQ(buf, "FTMS + p NSI");
}

TEST(Spectrum, AddEraseAndElementAccess) {
    Spectrum s;
    for (int i = 0; i < 7; i++) s.add(100.0 + i, static_cast<float>(i));
    // Both ends are included: positions 2 to 4 hold 102, 103 and 104, so four of the seven peaks
    // remain.
    s.erase(2, 4);
    EXPECT_EQ(mzs(s), (std::vector<double>{100, 101, 105, 106}));
    s.erase(3, 3);
    EXPECT_EQ(mzs(s), (std::vector<double>{100, 101, 105}));
    s.erase(0u);
    EXPECT_EQ(mzs(s), (std::vector<double>{101, 105}));
    s.at(0u).intensity = 9;  // the element itself
    EXPECT_EQ(s[0].intensity, 9.0f);
    Peak_T p{7, 8};
    s.add(p);
    EXPECT_EQ(s.at(2).mz, 7.0);

    for (int i = 0; i < 5; i++) {
        ZState z{i, 1000.0 + i};
        s.addZState(z);
        s.addEZState(i, 2000.0 + i, static_cast<float>(i), 1.0f);
    }
    s.eraseZ(1, 3);
    // The states start as 0 to 4. Erasing the first leaves 1, 2, 3, 4, and erasing positions 1 to
    // 2 of that list leaves 1 and 4.
    s.eraseEZ(0u);
    s.eraseEZ(1, 2);
    ASSERT_EQ(s.sizeZ(), 2);
    EXPECT_EQ(s.atZ(0).z, 0);
    EXPECT_EQ(s.atZ(1u).z, 4);
    ASSERT_EQ(s.sizeEZ(), 2);
    EXPECT_EQ(s.atEZ(0).z, 1);
    EXPECT_EQ(s.atEZ(1u).mh, 2004.0);
    s.eraseZ(0u);
    EXPECT_EQ(s.atZ(0).mh, 1004.0);

    std::vector<Peak_T>& list = s.getPeaks();
    list.push_back(Peak_T{1, 1});  // the list itself, not a copy
    // Three peaks were left before the push (101, 105 and 7), so a size of 4 shows that the
    // reference reached the spectrum's own list.
    EXPECT_EQ(s.size(), 4);
    s.setPeaks({{3, 3}, {4, 4}});
    EXPECT_EQ(mzs(s), (std::vector<double>{3, 4}));
}

TEST(Spectrum, SortsAndComparators) {
    Spectrum s;
    // The m/z order and the intensity order differ, so a sort by the wrong key cannot pass:
    // ascending m/z gives the intensities 9, 1, 5, not 9, 5, 1.
    s.add(500.2, 5);
    s.add(100.1, 9);
    s.add(300.3, 1);
    s.sortIntensityRev();
    EXPECT_EQ(intensities(s), (std::vector<float>{9, 5, 1}));
    s.sortMZ();
    EXPECT_EQ(mzs(s), (std::vector<double>{100.1, 300.3, 500.2}));
    s.sortMZRev();
    EXPECT_EQ(mzs(s), (std::vector<double>{500.2, 300.3, 100.1}));
    s.sortIntensity();
    EXPECT_EQ(intensities(s), (std::vector<float>{1, 5, 9}));
    Spectrum empty;
    empty.sortMZ();
    EXPECT_EQ(empty.size(), 0);

    // Comparing with NaN is false both ways, so the comparators are expected to return 0 for it,
    // as they do for equal values.
    const Peak_T a{1, 1}, b{2, 2}, n{NAN, NAN};
    struct Case {
        int (*cmp)(const void*, const void*);
        int ab, ba, aa, an;
    };
    for (Case c :
         {Case{Spectrum::compareMZ, -1, 1, 0, 0}, Case{Spectrum::compareIntensity, -1, 1, 0, 0},
          Case{Spectrum::compareMZRev, 1, -1, 0, 0},
          Case{Spectrum::compareIntensityRev, 1, -1, 0, 0}}) {
        EXPECT_EQ(c.cmp(&a, &b), c.ab);
        EXPECT_EQ(c.cmp(&b, &a), c.ba);
        EXPECT_EQ(c.cmp(&a, &a), c.aa);
        EXPECT_EQ(c.cmp(&a, &n), c.an);
    }
}

TEST(Spectrum, TotalIntensityInSinglePrecision) {
    Spectrum s;
    // This is 2 to the 24th, from where neighbouring floats lie 2 apart. Adding 1 lands half way
    // and rounds back down, twice; a sum kept in double would give 16777218.
    s.add(1, 16777216.0f);
    s.add(2, 1.0f);  // lost in a float sum
    s.add(3, 1.0f);
    EXPECT_EQ(s.getTotalIntensity(), 16777216.0f);
}

TEST(Spectrum, RawFilterLimits) {
    Spectrum s;
    // The limit counts characters without the terminator: 256 are stored silently, and 257 are
    // refused with a message.
    const std::string f256(256, 'a');
    const std::string f257(257, 'b');
    testing::internal::CaptureStdout();
    s.setRawFilter(f256.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    s.setRawFilter(f257.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error - RAW filter larger than 256 characters.\n");
    char big[300];
    ASSERT_TRUE(s.getRawFilter(big, sizeof big));
    EXPECT_EQ(std::string(big), f256);  // the old filter stays

    // Nine characters and the terminator just fill the 10 bytes. The ten characters set next would
    // need 11, so that read must fail.
    s.setRawFilter("123456789");
    char buf[10];
    EXPECT_TRUE(s.getRawFilter(buf, 10));
    EXPECT_STREQ(buf, "123456789");
    s.setRawFilter("1234567890");
    // Nine letters and a terminator fill the whole buffer, so a partial copy before the failure
    // would show.
    std::memcpy(buf, "untouched", 10);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s.getRawFilter(buf, 10));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Buffer too small to retrieve RAW filter. 10 10\n");
    EXPECT_STREQ(buf, "untouched");
}

TEST(Spectrum, CopiesAreDeepAndIndependent) {
    Spectrum s;
    s.setScanNumber(3);
    s.setScanID(11);
    s.setRawFilter("filter");
    s.add(1, 1);
    s.addZState(2, 3);
    s.addEZState(2, 3, 4, 5);
    Spectrum c(s);
    // Changes to the copy must not reach s, neither a peak added to its list nor a Z state edited
    // in place.
    c.add(2, 2);
    c.atZ(0).z = 9;
    EXPECT_EQ(s.size(), 1);
    EXPECT_EQ(s.atZ(0).z, 2);
    EXPECT_EQ(c.getScanNumber(), 3);
    EXPECT_EQ(c.getScanID(), 11);
    EXPECT_EQ(c.sizeEZ(), 1);
    char buf[16];
    ASSERT_TRUE(c.getRawFilter(buf, sizeof buf));
    EXPECT_STREQ(buf, "filter");

    Spectrum d;
    // The target starts with two peaks of its own, so an assignment that appended instead of
    // replacing would be caught.
    d.add(5, 5);
    d.add(6, 6);
    d = s;
    EXPECT_EQ(mzs(d), (std::vector<double>{1}));
    d.add(7, 7);
    EXPECT_EQ(s.size(), 1);
    // Assigning a spectrum to itself must keep its two peaks; code that emptied the target before
    // copying would lose them.
    Spectrum& self = d;
    d = self;
    EXPECT_EQ(d.size(), 2);
}

TEST(Spectrum, PrintMeDumpsInFixedNotation) {
    Spectrum s;
    s.setScanNumber(12);
    s.setMZ(445.5);
    s.setCharge(2);
    s.setRTime(1.25f);
    s.add(100.5, 20.25f);
    // Holds the flags and precision of std::cout, which copyfmt puts back at the end, so that
    // number formatting set during the dump cannot leak into later tests.
    std::ios state(nullptr);
    state.copyfmt(std::cout);
    testing::internal::CaptureStdout();
    s.printMe();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Scan Number: 12\nMass to charge: 445.5\nS Charge: 2\nRT: 1.25\n100.5000000000  "
              "20.2500000000\n");
    std::cout.copyfmt(state);
}

}  // namespace
