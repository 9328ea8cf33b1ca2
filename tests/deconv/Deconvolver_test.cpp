/*
 * Checks a deconvolution finder against synthetic scans whose true masses and charges are known. A
 * typical test builds noise, appends averagine envelopes that report their monoisotopic mass
 * through a reference argument, sorts by m/z, runs the finder and counts the results that match in
 * charge and within a ppm window. Other tests call the profile centroiding and the noise windows
 * directly, or compare two runs bit for bit to show that input order, a reused workspace or
 * threads change nothing. Random input comes from fixed seeds, so a failure repeats.
 */
#include "Deconvolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "Deconvolver_internal.h"
#include "ScanGen.h"

using namespace deconv;
using scangen::Random;

namespace {

// The distributions of a scan with a fresh workspace.
std::vector<IsotopeEnvelope> run(const Deconvolver& d, const std::vector<Peak_T>& peaks) {
    // A workspace made here cannot carry state from an earlier scan, so the result depends on the
    // finder and the peaks alone. Tests about reuse call deconvolve themselves with a workspace
    // they keep.
    DeconvWorkspace work;
    std::vector<IsotopeEnvelope> out;
    d.deconvolve(peaks, work, out);
    return out;
}

// The function-local static is built on the first call and then shared by the tests that need no
// special settings. Since it is const, a test that wants other settings has to build its own
// Deconvolver.
const Deconvolver& standard() {
    static const Deconvolver d;
    return d;
}

// The envelopes found at charge z within ppm of mass.
int foundAt(const std::vector<IsotopeEnvelope>& found, double mass, int z, double ppm = 10.0) {
    // Returns a count rather than a yes or no, so that comparing with 1 also fails when the same
    // distribution is reported twice. The window is relative to the mass: 10 ppm at 2000 Da is
    // 0.02 Da, far less than one isotope step, so a result one isotope off does not match.
    int n = 0;
    for (const IsotopeEnvelope& e : found)
        if (e.charge == z && std::fabs(e.monoMass - mass) < mass * ppm * 1e-6) ++n;
    return n;
}

// A quiet background: 400 noise peaks of level 100 over 300 to 2000.
std::vector<Peak_T> background(uint64_t seed) {
    Random rng(seed);
    std::vector<Peak_T> peaks;
    // Callers append their envelopes after the noise and then sort the whole list by m/z.
    scangen::addNoise(peaks, rng, 400, 300.0, 2000.0, 100.0);
    return peaks;
}

// Demands identical results in identical order, not merely close ones. The mass is compared by its
// bytes, so even a difference in the last bit fails. The size check is an ASSERT, which leaves
// this function on a mismatch and keeps the loop from indexing past the shorter list. The m/z
// bounds and the mods text are not compared.
void expectSame(const std::vector<IsotopeEnvelope>& a, const std::vector<IsotopeEnvelope>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(std::memcmp(&a[i].monoMass, &b[i].monoMass, sizeof(double)), 0) << i;
        EXPECT_EQ(a[i].charge, b[i].charge) << i;
        EXPECT_EQ(a[i].intensity, b[i].intensity) << i;
        EXPECT_EQ(a[i].basePeak, b[i].basePeak) << i;
        EXPECT_EQ(a[i].fit, b[i].fit) << i;
        EXPECT_EQ(a[i].corr, b[i].corr) << i;
    }
}

// Generated scans: peptide sequences (averagine only approximates them) and
// averagine itself, each with noise peaks, a few ppm of error, lost
// monoisotopic peaks and distributions over one another.
TEST(Finder, RecallAndPrecisionOnGeneratedScans) {
    struct Case {
        const char* name;
        bool averagine;
        int envelopes;
        int noise;
    } cases[] = {{"peptides", false, 60, 1000},
                 {"averagine", true, 60, 1000},
                 {"crowded peptides", false, 200, 3000}};
    for (const Case& c : cases) {
        // The counts of all twelve scans are pooled before any ratio is taken, so the limits apply
        // to the case as a whole and one poor scan can be offset by the others.
        scangen::Tally all;
        for (int s = 0; s < 12; ++s) {
            scangen::ScanSpec spec;
            spec.averagine = c.averagine;
            spec.envelopes = c.envelopes;
            spec.noisePeaks = c.noise;
            spec.seed = 1000 + static_cast<uint64_t>(s);
            const scangen::Scan scan = scangen::makeScan(spec);
            all += scangen::tally(scan, run(standard(), scan.peaks));
        }
        SCOPED_TRACE(c.name);
        // Twelve scans of 60 envelopes ask for 720, and more than 200 must count; otherwise the
        // ratios below could pass on next to no data.
        ASSERT_GT(all.counted, 200);
        EXPECT_GE(all.recall(), 0.95) << all.recalled << " of " << all.counted;
        EXPECT_GE(all.precision(), 0.95) << all.correct << " of " << all.found;
        EXPECT_LE(all.wrongMonoShare(), 0.02) << all.wrongMono << " of " << all.found;
    }
}

// One distribution of each charge: never its half or its double.
TEST(Finder, ChargeIsNotAHarmonic) {
    for (int z = 1; z <= 8; ++z) {
        for (double mass : {1200.0, 2600.0, 4800.0}) {
            // Keeps the envelope within the m/z range that the background covers. Mass 1200 at
            // charge 8 would sit near 150 and mass 4800 at charge 1 near 4800, so both are
            // skipped, while 4800 at charge 3, near 1600, is tested.
            if (mass / z < 300.0 || mass / z > 1900.0) continue;
            std::vector<Peak_T> peaks = background(static_cast<uint64_t>(z * 100) + 7);
            double mono;
            // After the mass, the charge and the height of the tallest peak come the true
            // monoisotopic mass as an output, the number of leading peaks to drop, here none, and
            // the height under which peaks are left out, here 50.
            const std::vector<Peak_T> env =
                scangen::averagineEnvelope(mass, z, 5000.0, mono, 0, 50);
            peaks.insert(peaks.end(), env.begin(), env.end());
            scangen::sortByMz(peaks);
            const std::vector<IsotopeEnvelope> found = run(standard(), peaks);
            SCOPED_TRACE(testing::Message() << "z " << z << " mass " << mass);
            EXPECT_EQ(foundAt(found, mono, z), 1);
            for (const IsotopeEnvelope& e : found) {
                // True when the m/z ranges of the result and of the placed envelope overlap. Such
                // a result must have the placed charge, which catches a half or double charge read
                // from the same peaks. Results elsewhere, built from noise, are not judged.
                const bool onIt = e.mzHigh > env.front().mz && e.mzLow < env.back().mz;
                if (onIt) {
                    EXPECT_EQ(e.charge, z) << e.monoMass;
                }
            }
        }
    }
}

// Heavy distributions whose first isotope peaks, of low abundance, are lost
// or under the noise: the monoisotopic mass still comes from the fit of the
// shifted patterns.
TEST(Finder, MissingMonoisotopicPeakIsInferred) {
    struct Case {
        double mass;
        int z;
        double apex;  // noise level 100
        int dropped;
        double floor;  // peaks under it are left out
    } cases[] = {{4200, 3, 20000, 1, 0},  {5200, 4, 20000, 1, 0},  {6800, 5, 20000, 2, 0},
                 {7600, 6, 20000, 2, 0},  {4600, 3, 20000, 1, 0},  {5200, 4, 900, 0, 250},
                 {6800, 5, 2000, 0, 250}, {4200, 2, 1500, 0, 600}, {8800, 6, 20000, 2, 0}};
    for (const Case& c : cases) {
        std::vector<Peak_T> peaks = background(static_cast<uint64_t>(c.mass));
        double mono;
        // The cases with a floor of 0 still drop peaks under 60; the others use their own, higher
        // floor.
        const std::vector<Peak_T> env = scangen::averagineEnvelope(
            c.mass, c.z, c.apex, mono, c.dropped, std::max(c.floor, 60.0));
        // Makes sure the case really lacks its monoisotopic peak: the first peak left must lie
        // more than half an isotope step above the monoisotopic m/z. For 5200 Da at charge 4 that
        // m/z is about 1301.01 and half a step is 0.125, so the envelope must start above about
        // 1301.13.
        ASSERT_GT(env.front().mz, mono / c.z + kProtonMass + 0.5 / c.z) << c.mass;
        peaks.insert(peaks.end(), env.begin(), env.end());
        scangen::sortByMz(peaks);
        const std::vector<IsotopeEnvelope> found = run(standard(), peaks);
        SCOPED_TRACE(testing::Message() << c.mass << " z " << c.z << " apex " << c.apex);
        EXPECT_EQ(foundAt(found, mono, c.z), 1);
        // A wrong guess at the number of lost peaks would give a mass one isotope step too high or
        // too low. The wider window of 20 ppm, 0.08 Da at 4200 Da, makes these two absence checks
        // stricter.
        EXPECT_EQ(foundAt(found, mono + kIsotopeSpacing, c.z, 20), 0);
        EXPECT_EQ(foundAt(found, mono - kIsotopeSpacing, c.z, 20), 0);
    }
}

// Two distributions over the same m/z range, of different charges or of the
// same charge a fraction of a step apart, at several height ratios.
TEST(Finder, OverlappingDistributionsComeApart) {
    // In the first cases 1600 Da at charge 2 and 2400 Da at charge 3 both start near m/z 801, so
    // their first peaks almost coincide. With 1000 Da at charge 1 and 2001 Da at charge 2, about
    // every second peak of B falls close to a peak of A.
    struct Case {
        double massA;
        int zA;
        double massB;
        int zB;
        double shiftB;  // daltons added to B's averagine mass, so B is no isotope of A
        double ratio;   // height of B over A
    } cases[] = {
        {1600, 2, 2400, 3, 0, 1.0},   {1600, 2, 2400, 3, 0, 0.3}, {1600, 2, 2401, 3, 0, 3.0},
        {3200, 4, 2401, 3, 0, 1.0},   {1000, 1, 2001, 2, 0, 0.5}, {2000, 2, 2000, 2, 0.3, 1.0},
        {2000, 2, 2001, 2, 0.6, 0.4}, {4000, 5, 2400, 3, 0, 0.4}, {1400, 2, 2800, 4, 0.2, 1.0}};
    for (const Case& c : cases) {
        std::vector<Peak_T> peaks = background(static_cast<uint64_t>(c.massA + c.massB));
        double monoA, monoB;
        const std::vector<Peak_T> a =
            scangen::averagineEnvelope(c.massA, c.zA, 10000.0, monoA, 0, 60);
        std::vector<Peak_T> b =
            scangen::averagineEnvelope(c.massB, c.zB, 10000.0 * c.ratio, monoB, 0, 60);
        // A shift in mass moves the peaks by that shift over the charge: 0.3 Da at charge 2 is
        // 0.15 in m/z. The expected mass takes the full 0.3 Da, so the two lines must change
        // together.
        for (Peak_T& p : b) p.mz += c.shiftB / c.zB;
        monoB += c.shiftB;
        peaks.insert(peaks.end(), a.begin(), a.end());
        peaks.insert(peaks.end(), b.begin(), b.end());
        scangen::sortByMz(peaks);
        const std::vector<IsotopeEnvelope> found = run(standard(), peaks);
        SCOPED_TRACE(testing::Message()
                     << c.massA << "/" << c.zA << " and " << c.massB << "/" << c.zB);
        // Both must be found exactly once; reporting the taller one alone, or splitting one into
        // two results, fails.
        EXPECT_EQ(foundAt(found, monoA, c.zA), 1);
        EXPECT_EQ(foundAt(found, monoB, c.zB), 1);
    }
}

TEST(Finder, ProfileRenderingGivesTheSameDistributions) {
    scangen::ScanSpec spec;
    spec.envelopes = 25;
    spec.noisePeaks = 300;
    spec.overlapShare = 0;
    spec.seed = 77;
    const scangen::Scan scan = scangen::makeScan(spec);
    const std::vector<Peak_T> profile = scangen::renderProfile(scan.peaks, 120000.0);
    // The comparison below means something only if the two forms of the scan are told apart, so
    // this is checked first.
    EXPECT_FALSE(looksLikeProfile(scan.peaks));
    EXPECT_TRUE(looksLikeProfile(profile));

    const std::vector<IsotopeEnvelope> fromCentroids = run(standard(), scan.peaks);
    const std::vector<IsotopeEnvelope> fromProfile = run(standard(), profile);
    DeconvSettings declared;
    // Declaring the data as profile must give bit for bit what the default settings give when they
    // are handed the same points.
    declared.mode = PeakMode::Profile;
    expectSame(run(Deconvolver(declared), profile), fromProfile);

    // Every distribution of some height is found the same from both; weak
    // ones may come and go with the noise peaks the rendering merges.
    int compared = 0;
    for (const IsotopeEnvelope& e : fromCentroids) {
        if (e.intensity < 3000) continue;
        // Counts the envelopes that pass the height limit, so that the check after the loop fails
        // if fewer than 12 were compared.
        ++compared;
        EXPECT_EQ(foundAt(fromProfile, e.monoMass, e.charge, 3.0), 1)
            << e.monoMass << " " << e.charge;
    }
    EXPECT_GE(compared, 12);
    // Agreement between the two runs does not show that either is right, so the profile result is
    // also scored against what was placed in the scan.
    const scangen::Tally t = scangen::tally(scan, fromProfile);
    EXPECT_GE(t.recall(), 0.95);
    EXPECT_GE(t.precision(), 0.95);
}

TEST(Centroid, GaussianApexIsRecovered) {
    // Samples of one Gaussian at uneven offsets from its apex.
    struct Case {
        // The offset decides which samples lie next to the apex. At 0.81 the nearest one is 0.19
        // of a step below it; at 0.5 two samples lie equally far on both sides with practically
        // equal heights, and still one peak must come out.
        double apex;
        double offset;  // of the sampling grid, in steps
        double step;
    } cases[] = {{500.2513, 0.0, 0.0015},
                 {500.2513, 0.37, 0.0015},
                 {1234.5678, 0.81, 0.004},
                 {333.3333, 0.5, 0.0008}};
    for (const Case& c : cases) {
        // With sigma at 2.5 steps, the 13 samples reach roughly 2.4 sigma to each side. The
        // logarithm of a Gaussian is a parabola, so three samples around the maximum are enough to
        // recover the apex and height.
        const double sigma = 2.5 * c.step;
        std::vector<Peak_T> points;
        for (int i = -6; i <= 6; ++i) {
            const double x = c.apex + (i + c.offset) * c.step;
            const double d = (x - c.apex) / sigma;
            points.push_back({x, static_cast<float>(8000.0 * std::exp(-0.5 * d * d))});
        }
        std::vector<Peak_T> out;
        centroidProfile(points, out);
        ASSERT_EQ(out.size(), 1u) << c.apex;
        // The tolerance of 0.05 ppm is about 0.000025 at m/z 500, a sixtieth of the sampling step
        // there, so returning the nearest sample passes only when it lies on the apex.
        EXPECT_NEAR(out[0].mz, c.apex, c.apex * 0.05e-6) << c.apex;
        EXPECT_NEAR(out[0].intensity, 8000.0, 8.0) << c.apex;
    }
    // A zero beside the maximum: a parabola, kept between the neighbours.
    std::vector<Peak_T> out;
    // The logarithm of a zero height is not finite, so the Gaussian form cannot be used here. A
    // parabola through 0, 10 and 6 has its top about 0.21 of a step above 100.01, with a height
    // near 10.3, which satisfies the three checks.
    centroidProfile(std::vector<Peak_T>{{100.0, 0}, {100.01, 10}, {100.02, 6}, {100.03, 0}}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_GT(out[0].mz, 100.0);
    EXPECT_LT(out[0].mz, 100.02);
    EXPECT_GE(out[0].intensity, 10.0f);
    // Out of order or invalid neighbours end a peak; a far neighbour gives no interpolation.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    centroidProfile(std::vector<Peak_T>{{100.0, 1}, {100.01, 5}, {99.0, 9}, {100.03, nan}}, out);
    // The step back to 99.0 closes the first peak at 100.01, and the NaN closes the second at
    // 99.0. Neither has usable neighbours on both sides, so each keeps its sampled m/z exactly.
    // The results stay in input order and replace what the vector held before.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].mz, 100.01);
    EXPECT_EQ(out[1].mz, 99.0);
    // The point at 100.5 is lower than 5 and so makes no peak of its own, but it is too far away
    // to shape the one at 100.01, which keeps its sampled position and height.
    centroidProfile(std::vector<Peak_T>{{100.0, 1}, {100.01, 5}, {100.5, 4}}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].mz, 100.01);
    EXPECT_EQ(out[0].intensity, 5.0f);
    // Empty input must also clear the output, which still holds the peak of the previous call.
    centroidProfile({}, out);
    EXPECT_TRUE(out.empty());
}

TEST(Centroid, ProfileIsToldFromCentroids) {
    // These points are 10 ppm apart and rise and fall like a profile peak, so it is their number
    // alone that rules them out.
    std::vector<Peak_T> few = {{100, 1}, {100.001, 2}, {100.002, 1}};
    EXPECT_FALSE(looksLikeProfile(few));  // too few points to say
    Random rng(5);
    std::vector<Peak_T> centroids;
    scangen::addNoise(centroids, rng, 2000, 300, 1500, 100);
    scangen::sortByMz(centroids);
    EXPECT_FALSE(looksLikeProfile(centroids));
    EXPECT_TRUE(looksLikeProfile(scangen::renderProfile(centroids, 60000)));
    EXPECT_TRUE(looksLikeProfile(scangen::renderProfile(centroids, 20000)));
    // Coarse sampling (500 ppm) is not taken for profile.
    std::vector<Peak_T> coarse;
    // The heights climb from 1 to 7 and start over, which gives many local maxima with neighbours
    // as in a profile; the wide spacing is what must decide.
    for (int i = 0; i < 200; ++i) coarse.push_back({500.0 + i * 0.25, 1.0f + i % 7});
    EXPECT_FALSE(looksLikeProfile(coarse));
}

TEST(Noise, LevelFollowsTheMedianOfEachWindow) {
    // Noise rising fourfold from 300 to 1900, with strong signal peaks on top.
    Random rng(11);
    std::vector<Peak_T> peaks;
    for (int i = 0; i < 6000; ++i) {
        const double mz = rng.uniform(300, 1900);
        // The level grows linearly with m/z: 100 at 300, 250 at 1100 and 400 at 1900.
        const double level = 100.0 * (1.0 + 3.0 * (mz - 300) / 1600);
        // About 15 per cent of the peaks are signal of 10 to 1000 times the level. The rest
        // scatter around it by a factor whose median is 1, so the level is the true median of the
        // noise. The signal peaks lift the plain median of the mixture by about 14 per cent.
        const double height =
            rng.chance(0.15) ? level * rng.uniform(10, 1000) : level * std::exp(0.6 * rng.normal());
        peaks.push_back({mz, static_cast<float>(height)});
    }
    scangen::sortByMz(peaks);
    std::vector<detail::NoiseWindow> windows;
    std::vector<float> scratch;
    detail::noiseWindows(peaks, 100.0, windows, scratch);
    // A range of just under 1600 cut at a width of 100 gives 16 windows, each of them holding
    // peaks.
    ASSERT_EQ(windows.size(), 16u);
    std::size_t next = 0;
    for (const detail::NoiseWindow& w : windows) {
        // The index ranges are half open and follow one another without gap or overlap. Together
        // with the check after the loop this proves that each peak belongs to exactly one window.
        EXPECT_EQ(w.begin, next);
        next = w.end;
        // Windows are laid out from the first peak, not from 300. The index comes from the address
        // of the element, which works because the loop takes the windows by reference.
        const double centre = peaks.front().mz + (&w - windows.data() + 0.5) * 100.0;
        const double level = 100.0 * (1.0 + 3.0 * (centre - 300) / 1600);
        EXPECT_NEAR(w.noise, level, 0.15 * level) << centre;
        EXPECT_EQ(w.width, 100.0);
        for (std::size_t i = w.begin; i < w.end; ++i) {
            // The lower edge belongs to the window and the upper edge to the next one.
            EXPECT_GE(peaks[i].mz, centre - 50);
            EXPECT_LT(peaks[i].mz, centre + 50);
        }
    }
    EXPECT_EQ(next, peaks.size());

    // A window of fewer than kMinNoisePeaks takes the scan's median, that of
    // the peaks not over four times the plain median (2.5); empty windows are
    // left out.
    std::vector<Peak_T> sparse = {{100, 1}, {101, 2}, {102, 3}, {900, 50}};
    // Four times 2.5 is 10, which drops the 50 and leaves 1, 2 and 3 with a median of 2. The lone
    // peak at 900 is therefore measured against 2 and does not become its own noise level. Its
    // window starts at index 3, straight after the three peaks of the first.
    detail::noiseWindows(sparse, 100.0, windows, scratch);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].noise, 2.0f);
    EXPECT_EQ(windows[1].noise, 2.0f);
    EXPECT_EQ(windows[1].begin, 3u);
    // However wide the range, the number of windows is bounded.
    std::vector<Peak_T> wide = {{1.0, 1}, {1e12, 1}};
    // At the requested width of 1 this range would need about 1e12 windows, so the width is raised
    // until the number fits the limit. The two peaks still end up in separate windows.
    detail::noiseWindows(wide, 1.0, windows, scratch);
    EXPECT_EQ(windows.size(), 2u);
    EXPECT_GE(windows[0].width, 1e12 / detail::kMaxNoiseWindows);
    detail::noiseWindows({}, 100.0, windows, scratch);
    EXPECT_TRUE(windows.empty());
}

TEST(Noise, SignalToNoiseDecides) {
    // The same distribution at base-peak heights of 2, 5 and 20 times the noise.
    struct Case {
        double overNoise;
        double minSignalToNoise;
        bool found;
    } cases[] = {{2, 3, false}, {5, 3, true}, {20, 3, true}, {5, 10, false}, {20, 10, true}};
    for (const Case& c : cases) {
        // The same seed serves every case, so the cases differ only in the height of the envelope
        // and the threshold. The envelope of height 500 is found at a threshold of 3 and lost at
        // 10.
        std::vector<Peak_T> peaks = background(3);
        double mono;
        const std::vector<Peak_T> env =
            scangen::averagineEnvelope(1800.0, 2, 100.0 * c.overNoise, mono, 0, 100.0);
        peaks.insert(peaks.end(), env.begin(), env.end());
        scangen::sortByMz(peaks);
        DeconvSettings s;
        s.minSignalToNoise = c.minSignalToNoise;
        EXPECT_EQ(foundAt(run(Deconvolver(s), peaks), mono, 2), c.found ? 1 : 0)
            << c.overNoise << " over " << c.minSignalToNoise;
    }
}

TEST(Finder, SettingsBoundTheSearch) {
    std::vector<Peak_T> peaks = background(21);
    struct Placed {
        double mass;
        int z;
        double mono;
    } placed[] = {{800, 1, 0}, {2400, 3, 0}, {5000, 6, 0}, {9000, 8, 0}};
    // The loop takes the entries by reference because averagineEnvelope writes the true mass into
    // mono, which the checks below look up.
    for (Placed& p : placed) {
        const std::vector<Peak_T> env =
            scangen::averagineEnvelope(p.mass, p.z, 10000, p.mono, 0, 60);
        peaks.insert(peaks.end(), env.begin(), env.end());
    }
    scangen::sortByMz(peaks);
    struct Case {
        // The flags in expected follow the order of placed. A mass range of 1000 to 6000 excludes
        // 800 and 9000, and the range of 2500 to 2600 contains none of the four, lying just above
        // 2400.
        int minCharge, maxCharge;
        double minMass, maxMass;
        bool expected[4];
    } cases[] = {{1, 8, 400, 10000, {true, true, true, true}},
                 {1, 3, 400, 10000, {true, true, false, false}},
                 {2, 8, 400, 10000, {false, true, true, true}},
                 {1, 8, 1000, 6000, {false, true, true, false}},
                 {1, 8, 2500, 2600, {false, false, false, false}}};
    for (const Case& c : cases) {
        DeconvSettings s;
        s.minCharge = c.minCharge;
        s.maxCharge = c.maxCharge;
        s.minMass = c.minMass;
        s.maxMass = c.maxMass;
        const std::vector<IsotopeEnvelope> found = run(Deconvolver(s), peaks);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(foundAt(found, placed[i].mono, placed[i].z), c.expected[i] ? 1 : 0)
                << "case z " << c.minCharge << "-" << c.maxCharge << " mass " << c.minMass << "-"
                << c.maxMass << " placed " << i;
        // The limits, which are inclusive, hold for every result, including those that noise
        // happens to produce.
        for (const IsotopeEnvelope& e : found) {
            EXPECT_GE(e.charge, c.minCharge);
            EXPECT_LE(e.charge, c.maxCharge);
            EXPECT_GE(e.monoMass, c.minMass);
            EXPECT_LE(e.monoMass, c.maxMass);
        }
    }
}

TEST(Finder, ToleranceIsInPpm) {
    // Isotope peaks alternately 12 ppm high and low: beyond 10 ppm, within 30.
    std::vector<Peak_T> peaks = background(31);
    double mono;
    std::vector<Peak_T> env = scangen::averagineEnvelope(2200, 2, 10000, mono, 0, 60);
    // Even peaks move 12 ppm down and odd ones 12 ppm up, so neighbours are 24 ppm off their true
    // distance. That is too much for a tolerance of 10 ppm and within one of 30.
    for (std::size_t k = 0; k < env.size(); ++k) env[k].mz *= 1.0 + (k % 2 ? 12e-6 : -12e-6);
    peaks.insert(peaks.end(), env.begin(), env.end());
    scangen::sortByMz(peaks);
    // The match window is as wide as the larger tolerance, so a count of 0 means the distribution
    // was not found, not that its mass was slightly off.
    EXPECT_EQ(foundAt(run(standard(), peaks), mono, 2, 30), 0);
    DeconvSettings wide;
    wide.ppmTolerance = 30;
    EXPECT_EQ(foundAt(run(Deconvolver(wide), peaks), mono, 2, 30), 1);
}

TEST(Finder, FieldsAreThoseOfAZvPeptideLine) {
    scangen::ScanSpec spec;
    spec.seed = 5;
    const scangen::Scan scan = scangen::makeScan(spec);
    const std::vector<IsotopeEnvelope> found = run(standard(), scan.peaks);
    ASSERT_GT(found.size(), 30u);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const IsotopeEnvelope& e = found[i];
        // Turns the neutral mass into the m/z of the monoisotopic peak: 1000 Da at charge 2 gives
        // about 501.007. The reported range must reach down to it even where that peak was not
        // seen.
        const double monoMz = e.monoMass / e.charge + kProtonMass;
        EXPECT_STREQ(e.mods, "none");
        EXPECT_LE(e.mzLow, monoMz);
        EXPECT_LE(e.mzLow, e.basePeak);
        EXPECT_GE(e.mzHigh, e.basePeak);
        EXPECT_GT(e.intensity, 0.0f);
        EXPECT_GE(e.fit, 0.0);
        // The limits are read from the finder in use, so this test follows a change of the default
        // settings.
        EXPECT_LE(e.fit, standard().settings().maxFit);
        EXPECT_GE(e.corr, standard().settings().minCorrelation);
        // The small allowance is for rounding in a correlation that is otherwise at most 1.
        EXPECT_LE(e.corr, 1.0 + 1e-12);
        bool basePeakIsAPeak = false;
        // Exact equality is intended: for centroid input the base peak must be the m/z of an input
        // peak, not a computed position.
        for (const Peak_T& p : scan.peaks) basePeakIsAPeak |= p.mz == e.basePeak;
        EXPECT_TRUE(basePeakIsAPeak) << e.basePeak;
        // Results come in ascending order of mass, and equal masses are allowed.
        if (i > 0) {
            EXPECT_LE(found[i - 1].monoMass, e.monoMass);
        }
    }
}

TEST(Input, BadPeaksAreSkippedAndOrderDoesNotMatter) {
    scangen::ScanSpec spec;
    spec.seed = 9;
    const scangen::Scan scan = scangen::makeScan(spec);
    const std::vector<IsotopeEnvelope> clean = run(standard(), scan.peaks);
    // Without this, two empty results would count as equal below. It also means the scan has
    // peaks, which the size() - 1 of the shuffle needs.
    ASSERT_FALSE(clean.empty());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Peak_T> dirty = scan.peaks;
    const Peak_T bad[] = {{nan, 100},
                          {inf, 100},
                          {-inf, 100},
                          {-500.0, 100},
                          {0.0, 100},
                          {700.0, -5},
                          {800.0, static_cast<float>(nan)},
                          {900.0, static_cast<float>(inf)},
                          {1000.0, 0}};
    // Places the bad peaks at positions 0, 97, 194 and so on, among good ones. A NaN has no place
    // in an ordering by m/z, so bad peaks have to be gone before anything sorts or searches the
    // list.
    for (std::size_t i = 0; i < std::size(bad); ++i)
        dirty.insert(dirty.begin() + static_cast<std::ptrdiff_t>(i * 97 % dirty.size()), bad[i]);
    // The caller's list must stay as it was. The comparison is by bytes because a NaN is not equal
    // to itself.
    const std::vector<Peak_T> before = dirty;
    expectSame(run(standard(), dirty), clean);
    EXPECT_EQ(std::memcmp(before.data(), dirty.data(), before.size() * sizeof(Peak_T)), 0);

    std::vector<Peak_T> reversed(scan.peaks.rbegin(), scan.peaks.rend());
    expectSame(run(standard(), reversed), clean);
    Random rng(3);
    std::vector<Peak_T> shuffled = scan.peaks;
    // A Fisher-Yates shuffle driven by the seeded generator, so the order is random but the same
    // on each run.
    for (std::size_t i = shuffled.size() - 1; i > 0; --i)
        std::swap(shuffled[i],
                  shuffled[static_cast<std::size_t>(rng.below(static_cast<int>(i + 1)))]);
    expectSame(run(standard(), shuffled), clean);

    // No peaks, no valid peaks and a single peak all give an empty result; one peak alone shows no
    // isotope spacing from which a charge could be told.
    EXPECT_TRUE(run(standard(), {}).empty());
    EXPECT_TRUE(run(standard(), {{nan, 1}, {500, -1}}).empty());
    EXPECT_TRUE(run(standard(), {{500, 1000}}).empty());
}

TEST(Input, WorkspaceCarriesNothingBetweenScans) {
    DeconvWorkspace work;
    std::vector<IsotopeEnvelope> out;
    std::vector<std::vector<IsotopeEnvelope>> first;
    for (uint64_t seed : {1, 2, 3}) {
        scangen::ScanSpec spec;
        spec.seed = seed;
        // Envelopes grow with the seed while noise shrinks: 20 with 4000 noise peaks, then 40 with
        // 2000, then 60 with 1333. The buffers thus see scans of quite different size and content.
        spec.envelopes = 20 * static_cast<int>(seed);
        spec.noisePeaks = 4000 / static_cast<int>(seed);
        const scangen::Scan scan = scangen::makeScan(spec);
        standard().deconvolve(scan.peaks, work, out);
        first.push_back(out);
    }
    const Deconvolver again;
    // The second pass uses another finder but the same workspace, in another order, so scans 1 and
    // 2 now follow a different scan than before. Leftover data would show as a difference from the
    // stored results, where seed 1 is at index 0.
    for (uint64_t seed : {3, 1, 2}) {
        scangen::ScanSpec spec;
        spec.seed = seed;
        spec.envelopes = 20 * static_cast<int>(seed);
        spec.noisePeaks = 4000 / static_cast<int>(seed);
        const scangen::Scan scan = scangen::makeScan(spec);
        again.deconvolve(scan.peaks, work, out);
        expectSame(out, first[seed - 1]);
    }
}

TEST(Input, ThreadsShareOneFinder) {
    std::vector<scangen::Scan> scans;
    std::vector<std::vector<IsotopeEnvelope>> alone;
    for (uint64_t seed = 40; seed < 44; ++seed) {
        scangen::ScanSpec spec;
        spec.seed = seed;
        scans.push_back(scangen::makeScan(spec));
        alone.push_back(run(standard(), scans.back().peaks));
    }
    // Sized before the threads start, so the vector does not reallocate while they write, and each
    // result has its own element.
    std::vector<std::vector<IsotopeEnvelope>> shared(scans.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 2; ++t) {
        // The index t is captured by value because the loop changes it while the thread runs. Each
        // thread has its own workspace; the const finder is the one object that both use for the
        // search.
        threads.emplace_back([&, t] {
            DeconvWorkspace work;
            // A stride of 2 gives scans 0 and 2 to one thread and 1 and 3 to the other, so no
            // element is written twice.
            for (std::size_t i = t; i < scans.size(); i += 2)
                standard().deconvolve(scans[i].peaks, work, shared[i]);
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < scans.size(); ++i) expectSame(shared[i], alone[i]);
}

TEST(Settings, OutOfRangeValuesAreBroughtIn) {
    // Most values here end at the nearest allowed bound, such as 99 charges at 30 and a mono shift
    // of 40 at 8. A tolerance of -1 and a noise window of 0 are instead replaced by the working
    // values 10 and 100.
    DeconvSettings s;
    s.minCharge = 0;
    s.maxCharge = 99;
    s.ppmTolerance = -1;
    s.minMass = -5;
    s.maxMass = 1e9;
    s.noiseWindow = 0;
    s.minPeaks = 0;
    s.maxMonoShift = 40;
    const Deconvolver clamped(s);
    const DeconvSettings& used = clamped.settings();
    EXPECT_EQ(used.minCharge, 1);
    EXPECT_EQ(used.maxCharge, 30);
    EXPECT_EQ(used.ppmTolerance, 10.0);
    EXPECT_EQ(used.minMass, 0.0);
    EXPECT_EQ(used.maxMass, 50000.0);
    EXPECT_EQ(used.noiseWindow, 100.0);
    EXPECT_EQ(used.minPeaks, 2);
    EXPECT_EQ(used.maxMonoShift, 8);
    // Crossed limits: the maximum must come out as the larger of the pair, 5 for the charge and
    // 3000 for the mass. The other fields of s keep the out-of-range values set above.
    s.minCharge = 5;
    s.maxCharge = 2;
    s.minMass = 3000;
    s.maxMass = 1000;
    const Deconvolver swapped(s);
    const DeconvSettings& crossed = swapped.settings();
    EXPECT_EQ(crossed.maxCharge, 5);
    EXPECT_EQ(crossed.maxMass, 3000.0);
}

}  // namespace
