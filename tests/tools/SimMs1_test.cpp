// The MS1 renderer: a lone peak comes back as one centroid at its m/z and
// height and as a profile of the instrument's width; peaks closer than the
// resolution merge, farther ones do not; the floor and the m/z range hold.

#include "SimMs1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

sim::Ms1Settings settings() {
    sim::Ms1Settings s;
    s.resolution = 60000;
    s.floor = 100;
    return s;
}

TEST(SimMs1, WidthFollowsTheResolution) {
    sim::Ms1Renderer r(settings());
    EXPECT_NEAR(r.width(400), 400.0 / 60000, 1e-12);
    // Half the resolution at four times the m/z.
    EXPECT_NEAR(r.width(1600), 1600.0 / 30000, 1e-12);
    // The grid: eight points to a width everywhere.
    for (double i : {10.0, 200000.0, static_cast<double>(r.gridSize() - 2)}) {
        const double m = r.gridMz(i);
        EXPECT_NEAR((r.gridMz(i + 1) - m) * 8, r.width(m), r.width(m) * 1e-4) << m;
    }
    EXPECT_NEAR(r.gridMz(0), 300.0, 1e-9);
    EXPECT_NEAR(r.gridMz(static_cast<double>(r.gridSize() - 1)), 2000.0, 0.01);
}

TEST(SimMs1, LonePeaksComeBackAtTheirMzAndHeight) {
    sim::Ms1Renderer r(settings());
    std::vector<Peak_T> out;
    for (double mz : {300.5, 512.2571, 999.99991, 1777.7}) {
        for (double h : {100.5, 5e3, 3e7}) {
            r.clear();
            r.add(mz, h);
            r.centroids(out);
            ASSERT_EQ(out.size(), 1u) << mz << " " << h;
            EXPECT_NEAR(out[0].mz, mz, mz * 1e-9) << mz;
            EXPECT_NEAR(out[0].intensity, h, h * 1e-5) << mz;
            EXPECT_NEAR(r.crowding(mz, h), 0.0, 1e-9);
        }
    }
}

TEST(SimMs1, ProfileHasTheInstrumentsWidth) {
    sim::Ms1Renderer r(settings());
    std::vector<Peak_T> out;
    const double mz = 812.3;
    r.add(mz, 1e5);
    r.profile(out);
    ASSERT_GT(out.size(), 20u);
    // Points in m/z order, each at least the cut, and the width at half height
    // that of the resolution (to a grid step).
    double lo = 1e9;
    double hi = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_GE(out[i].intensity, 5.0f);
        if (i > 0) {
            EXPECT_GT(out[i].mz, out[i - 1].mz);
        }
        if (out[i].intensity >= 5e4f) {
            lo = std::min(lo, out[i].mz);
            hi = std::max(hi, out[i].mz);
        }
    }
    const double step = r.width(mz) / 8;
    EXPECT_NEAR(hi - lo, r.width(mz), 2 * step);
    EXPECT_LT(out.front().mz, mz - r.width(mz));
    EXPECT_GT(out.back().mz, mz + r.width(mz));
}

TEST(SimMs1, NearPeaksMergeAndFarOnesDoNot) {
    sim::Ms1Renderer r(settings());
    std::vector<Peak_T> out;
    const double mz = 1000.0;
    const double w = r.width(mz);
    struct Case {
        double apart;  // in widths
        size_t centroids;
    };
    for (const Case c : {Case{0.3, 1}, Case{3.0, 2}, Case{10.0, 2}}) {
        r.clear();
        r.add(mz, 1e4);
        r.add(mz + c.apart * w, 1e4);
        r.centroids(out);
        ASSERT_EQ(out.size(), c.centroids) << c.apart;
        if (c.centroids == 1) {
            EXPECT_NEAR(out[0].mz, mz + c.apart * w / 2, mz * 1e-8);
            EXPECT_NEAR(out[0].intensity, 2e4 * std::exp(-0.5 * std::pow(0.15 * 2.35482, 2)), 20);
            EXPECT_GT(r.crowding(mz, 1e4), 0.8);
        } else {
            EXPECT_NEAR(out[0].mz, mz, mz * (c.apart > 5 ? 1e-9 : 1e-7));
            EXPECT_NEAR(r.crowding(mz, 1e4), 0.0, c.apart > 5 ? 1e-9 : 0.05);
        }
    }
}

TEST(SimMs1, FloorAndRangeHold) {
    sim::Ms1Renderer r(settings());
    std::vector<Peak_T> out;
    r.add(250.0, 1e6);    // below the range
    r.add(2100.0, 1e6);   // above it
    r.add(700.0, 99.0);   // below the floor
    r.add(701.0, 100.5);  // just above it
    r.add(702.0, -5.0);
    r.centroids(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].mz, 701.0, 1e-6);
    // Clearing forgets everything.
    r.clear();
    r.centroids(out);
    EXPECT_TRUE(out.empty());
    r.profile(out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
