// tarvex-sim: writes a synthetic shotgun-proteomics run for trying and measuring
// the tool: a ZV results file, the run's MS/MS spectra (ms2, and bms2/cms2 through
// the library's writers) and ground-truth tables; in deconv mode its MS1 scans
// too, as peak lists.
//
// The model of the classic mode, one run of a few minutes to a few hours:
// - Peptides of 500 to 9,000 Da, charge 1 to 6 (rising with mass), each eluting
//   once over 0.2 to 3 minutes with a Gaussian-like profile; a few contaminants
//   elute for 10 to 60 minutes. Abundances are log-normal.
// - MS1 scans at a fixed cycle. In each, every eluting peptide above the
//   detection limit is reported as an isotope distribution (ZV peptide line) with
//   a few ppm of mass jitter, unless the deconvolution misses it; single-scan
//   noise distributions are added. The base isotope peak follows the averagine
//   rule of thumb (one isotope further per ~1,750 Da).
// - After each MS1 scan a number of MS/MS scans, each picked on an eluting peptide
//   (weighted by its intensity, with dynamic exclusion) at its base isotope peak,
//   its monoisotopic peak or another isotope peak, or on no peptide at all. The
//   spectra carry Z lines as an extraction tool guesses them, and fragment peaks.
//
// With --mode deconv the peptides have sequences, the MS1 scans are written as
// peak lists of their isotope envelopes, and the ZV file is derived from what
// those hold (SimDeconv.cpp has the model). The classic mode makes the bundled
// example run (tests/tools/ checks it byte for byte).
//
// Everything follows from the seed: the generator is mt19937_64 with our own
// uniform and normal draws, so the files are the same on every platform.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MSReader.h"
#include "OutFile.h"
#include "SimDeconv.h"
#include "SimOptions.h"
#include "SimPeptides.h"
#include "SimRandom.h"
#include "SimRun.h"
#include "SimText.h"

namespace {

constexpr double kIsotopeStep = 1.0033548;  // 13C - 12C

struct Preset {
    const char* name;
    int peptides;
    int spectra;
    int ms1Scans;
    double minutes;
    int meanPeaks;
    SimMode mode;
    double noiseDensity;  // deconv mode: noise peaks per m/z unit
    double resolution;    // deconv mode: at m/z 400
};

// "large" is the size of a long real run: about 3.5 M ZV lines and 80 k MS/MS
// spectra (about 400 MB of ms2). "deconv-small" has a few hundred peaks in each
// MS1 scan, for quick tests; "deconv-large" over 50,000, for benchmarks.
const Preset kPresets[] = {
    {"tiny", 12, 40, 30, 3.0, 12, SimMode::Classic, 0.2, 60000},
    {"example", 200, 600, 200, 16.0, 14, SimMode::Classic, 0.2, 60000},
    {"small", 2000, 5000, 900, 30.0, 80, SimMode::Classic, 0.2, 60000},
    {"medium", 20000, 20000, 2400, 60.0, 200, SimMode::Classic, 0.2, 60000},
    {"large", 100000, 80000, 3900, 120.0, 320, SimMode::Classic, 0.2, 60000},
    {"deconv-small", 150, 240, 60, 6.0, 30, SimMode::Deconv, 0.1, 60000},
    {"deconv-large", 40000, 15000, 1200, 60.0, 150, SimMode::Deconv, 80.0, 120000},
};

struct Peptide : sim::ElutingPeptide {
    int baseIsotope = 0;
};

double mzOf(double mono, int z, int isotope) {
    return (mono + z * kProtonMass + isotope * kIsotopeStep) / z;
}

std::vector<Peptide> makePeptides(Rng& rng, const SimOptions& o) {
    std::vector<Peptide> peps;
    peps.reserve(static_cast<size_t>(o.peptides));
    for (int i = 0; i < o.peptides; ++i) {
        Peptide p;
        p.id = i + 1;
        // Tryptic peptides cluster around 1-3 kDa; a tail reaches 9 kDa.
        p.mono = rng.chance(0.85) ? rng.logUniform(500, 4000) : rng.logUniform(3000, 9000);
        p.charge = sim::chargeFor(rng, p.mono);
        p.baseIsotope = static_cast<int>(p.mono / 1750.0);
        sim::drawElution(rng, o, p);
        peps.push_back(p);
    }
    std::sort(peps.begin(), peps.end(), [](const Peptide& a, const Peptide& b) {
        return a.apex - a.width / 2 < b.apex - b.width / 2;
    });
    return peps;
}

struct Truth {
    int scan;
    double rt;
    double mz;
    const Peptide* source;
    int isotope;
};

// Owns the Binary objects through plain pointers; the destructor frees them on main's early
// returns too.
struct Writers {
    OutFile text;
    bool textOpen = false;
    struct Binary {
        std::string name;
        MSFileFormat format;
        MSReader writer;
        MSObject batch;
    };
    std::vector<Binary*> binaries;
    ~Writers() {
        for (Binary* b : binaries) delete b;
    }
};

void usage() {
    std::fprintf(stderr,
                 "Usage: tarvex-sim [options]\n"
                 "  --size NAME       preset sizes: tiny, example, small, medium, large, and in\n"
                 "                    deconv mode deconv-small, deconv-large (default example)\n"
                 "  --mode classic|deconv\n"
                 "                    classic (default): the ZV file is made up directly, the\n"
                 "                    MS/MS spectra beside it; deconv: peptides have sequences,\n"
                 "                    the MS1 scans are peak lists of their isotope envelopes\n"
                 "                    (written with the MS/MS scans as mzML, and as ms1), the ZV\n"
                 "                    file is derived from them, and PREFIX.envelopes.tsv lists\n"
                 "                    every envelope placed in every MS1 scan\n"
                 "  --seed N          random seed (default 1)\n"
                 "  --peptides N      number of peptides\n"
                 "  --spectra N       number of MS/MS spectra\n"
                 "  --ms1 N           number of MS1 scans (ZV scan blocks)\n"
                 "  --minutes X       run length\n"
                 "  --peaks N         mean fragment peaks per spectrum\n"
                 "  --format LIST     comma-separated: ms2, bms2, cms2, and in deconv mode ms1\n"
                 "                    and mzML (default ms2; in deconv mode mzML,ms1,ms2)\n"
                 "  --out PREFIX      writes PREFIX.zv, PREFIX.<format>, PREFIX.truth.tsv,\n"
                 "                    PREFIX.peptides.tsv (default run)\n"
                 "Deconv mode:\n"
                 "  --ms1-peaks centroid|profile\n"
                 "                    MS1 peaks as centroids (default) or as profile points\n"
                 "  --noise-density X noise peaks per m/z unit in each MS1 scan (default 0.2)\n"
                 "  --resolution R    at m/z 400, falling as 1/sqrt(m/z) (default 60000)\n"
                 "  --floor X         lowest MS1 peak height recorded; the noise level for\n"
                 "                    signal to noise is a third of it (default 500)\n"
                 "  --ppm-error X     m/z error of MS1 peaks, ppm (default 2)\n");
}

bool parseArgs(int argc, char** argv, SimOptions& o) {
    auto applyPreset = [&](const char* name) {
        for (const Preset& p : kPresets) {
            if (std::strcmp(p.name, name) == 0) {
                o.peptides = p.peptides;
                o.spectra = p.spectra;
                o.ms1Scans = p.ms1Scans;
                o.minutes = p.minutes;
                o.meanPeaks = p.meanPeaks;
                o.mode = p.mode;
                o.noiseDensity = p.noiseDensity;
                o.ms1.resolution = p.resolution;
                return true;
            }
        }
        return false;
    };
    applyPreset("example");
    // The preset first, so that explicit sizes given before or after it win.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && !applyPreset(argv[i + 1])) {
            std::fprintf(stderr, "tarvex-sim: unknown size %s\n", argv[i + 1]);
            return false;
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") return false;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tarvex-sim: %s needs a value\n", a.c_str());
            return false;
        }
        const char* v = argv[++i];
        if (a == "--size") continue;
        if (a == "--seed") {
            o.seed = std::strtoull(v, nullptr, 10);
        } else if (a == "--peptides") {
            o.peptides = std::atoi(v);
        } else if (a == "--spectra") {
            o.spectra = std::atoi(v);
        } else if (a == "--ms1") {
            o.ms1Scans = std::atoi(v);
        } else if (a == "--minutes") {
            o.minutes = std::atof(v);
        } else if (a == "--peaks") {
            o.meanPeaks = std::atoi(v);
        } else if (a == "--out") {
            o.out = v;
        } else if (a == "--format") {
            o.formats.clear();
            o.formatsGiven = true;
            std::string list = v;
            size_t s = 0;
            while (s <= list.size()) {
                size_t e = list.find(',', s);
                if (e == std::string::npos) e = list.size();
                std::string f = list.substr(s, e - s);
                if (f == "mzml") f = "mzML";
                if (f != "ms2" && f != "bms2" && f != "cms2" && f != "ms1" && f != "mzML") {
                    std::fprintf(stderr, "tarvex-sim: unknown format %s\n", f.c_str());
                    return false;
                }
                o.formats.push_back(f);
                s = e + 1;
            }
        } else if (a == "--mode") {
            if (std::strcmp(v, "classic") == 0) {
                o.mode = SimMode::Classic;
            } else if (std::strcmp(v, "deconv") == 0) {
                o.mode = SimMode::Deconv;
            } else {
                std::fprintf(stderr, "tarvex-sim: unknown mode %s\n", v);
                return false;
            }
        } else if (a == "--ms1-peaks") {
            if (std::strcmp(v, "centroid") == 0) {
                o.profile = false;
            } else if (std::strcmp(v, "profile") == 0) {
                o.profile = true;
            } else {
                std::fprintf(stderr, "tarvex-sim: --ms1-peaks is centroid or profile\n");
                return false;
            }
        } else if (a == "--noise-density") {
            o.noiseDensity = std::atof(v);
        } else if (a == "--resolution") {
            o.ms1.resolution = std::atof(v);
        } else if (a == "--floor") {
            o.ms1.floor = std::atof(v);
        } else if (a == "--ppm-error") {
            o.ppmError = std::atof(v);
        } else {
            std::fprintf(stderr, "tarvex-sim: unknown option %s\n", a.c_str());
            return false;
        }
    }
    if (o.peptides < 0 || o.spectra < 0 || o.ms1Scans < 1 || !(o.minutes > 0) || o.meanPeaks < 1) {
        std::fprintf(stderr, "tarvex-sim: sizes must be positive\n");
        return false;
    }
    // The resolution sets the MS1 grid's size: a million at m/z 400 takes
    // some 90 MB.
    if (!(o.noiseDensity >= 0 && o.noiseDensity <= 1000) || !(o.ms1.resolution >= 1000) ||
        !(o.ms1.resolution <= 1e6) || !(o.ms1.floor > 0) ||
        !(o.ppmError >= 0 && o.ppmError <= 100)) {
        std::fprintf(stderr, "tarvex-sim: MS1 settings out of range\n");
        return false;
    }
    if (o.mode == SimMode::Classic) {
        for (const std::string& f : o.formats) {
            if (f == "ms1" || f == "mzML") {
                std::fprintf(stderr, "tarvex-sim: format %s needs --mode deconv\n", f.c_str());
                return false;
            }
        }
    } else if (!o.formatsGiven) {
        o.formats = {"mzML", "ms1", "ms2"};
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions o;
    if (!parseArgs(argc, argv, o)) {
        usage();
        return 2;
    }
    if (o.mode == SimMode::Deconv) return runDeconv(o);
    Rng rng(o.seed);
    std::vector<Peptide> peps = makePeptides(rng, o);

    std::string zvName = o.out + ".zv";
    std::string truthName = o.out + ".truth.tsv";
    std::string pepName = o.out + ".peptides.tsv";
    OutFile zv;
    OutFile truth;
    OutFile pepTable;
    if (!zv.open(zvName.c_str(), false) || !truth.open(truthName.c_str(), false) ||
        !pepTable.open(pepName.c_str(), false)) {
        std::fprintf(stderr, "tarvex-sim: cannot write %s.*\n", o.out.c_str());
        return 1;
    }

    Writers w;
    const MSHeader header = runHeader(o.seed);
    for (const std::string& f : o.formats) {
        std::string name = o.out + "." + f;
        if (f == "ms2") {
            if (!w.text.open(name.c_str(), false)) {
                std::fprintf(stderr, "tarvex-sim: cannot write %s\n", name.c_str());
                return 1;
            }
            w.textOpen = true;
            putHeaderLines(w.text, o.seed);
            continue;
        }
        auto* b = new Writers::Binary;
        b->name = name;
        b->format = f == "bms2" ? bms2 : cms2;
        b->batch.setHeader(header);
        w.binaries.push_back(b);
        if (!b->writer.writeFile(name.c_str(), b->format, b->batch, nullptr)) return 1;
        b->batch.clear();
    }

    pepTable.write(sim::kPeptideColumns);
    pepTable.put('\n');
    std::vector<const Peptide*> byId(peps.size() + 1);
    for (const Peptide& p : peps) byId[static_cast<size_t>(p.id)] = &p;
    for (size_t i = 1; i < byId.size(); ++i) {
        const Peptide& p = *byId[i];
        sim::putPeptideColumns(pepTable, p, mzOf(p.mono, p.charge, 0),
                               mzOf(p.mono, p.charge, p.baseIsotope));
        pepTable.put('\n');
    }

    truth.write(sim::kTruthColumns);

    const double cycle = o.minutes / o.ms1Scans;
    const double detectLimit = 2000.0;
    std::vector<Peptide*> active;
    std::vector<double> weights;
    std::vector<ZvLine> lines;
    std::vector<double> fragMz;
    size_t nextStart = 0;
    int scanNumber = 0;
    long long spectraLeft = o.spectra;
    long long zvLines = 0;
    Spectrum spectrum;
    const std::string runName = rawFileName(o);

    for (int c = 0; c < o.ms1Scans; ++c) {
        double t = (c + 0.5) * cycle;
        sim::advanceElution(peps, nextStart, t, active);

        // MS1 scan: the ZV block.
        ++scanNumber;
        float rt = viaTextF(t, 4);
        lines.clear();
        weights.assign(active.size(), 0.0);
        for (size_t i = 0; i < active.size(); ++i) {
            const Peptide& p = *active[i];
            double inten = p.abundance * sim::elution(p, t) * std::exp(0.15 * rng.normal());
            weights[i] = inten;
            if (inten < detectLimit || rng.chance(o.missRate)) continue;
            ZvLine l;
            double jitter = 1.0 + 1.5e-6 * rng.normal();
            l.mono = p.mono * jitter;
            l.charge = p.charge;
            l.intensity = static_cast<float>(inten);
            l.basePeak = mzOf(p.mono, p.charge, p.baseIsotope) * jitter;
            l.rangeLo = mzOf(p.mono, p.charge, 0) - 0.02;
            l.rangeHi = mzOf(p.mono, p.charge, p.baseIsotope + 3) + 0.02;
            l.fit = 0.02 * rng.uniform();
            l.corr = 0.85 + 0.14 * rng.uniform();
            lines.push_back(l);
        }
        double noiseWanted = o.noiseLines * static_cast<double>(lines.size()) + 0.5;
        int noise = static_cast<int>(noiseWanted * rng.uniform(0.5, 1.5));
        for (int i = 0; i < noise; ++i) {
            ZvLine l;
            l.mono = rng.logUniform(500, 6000);
            l.charge = sim::chargeFor(rng, l.mono);
            l.intensity = static_cast<float>(detectLimit * rng.logUniform(1, 20));
            int iso = static_cast<int>(l.mono / 1750.0);
            l.basePeak = mzOf(l.mono, l.charge, iso);
            l.rangeLo = mzOf(l.mono, l.charge, 0) - 0.02;
            l.rangeHi = mzOf(l.mono, l.charge, iso + 3) + 0.02;
            l.fit = 0.05 * rng.uniform();
            l.corr = 0.5 + 0.4 * rng.uniform();
            lines.push_back(l);
        }
        zvLines += putZvBlock(zv, scanNumber, rt, runName, lines);

        // MS/MS scans of this cycle: the remaining spectra spread over the remaining cycles.
        const int k = sim::spectraThisCycle(rng, spectraLeft, o.ms1Scans - c);
        double msmsStep = cycle / (k + 1);
        for (int j = 0; j < k; ++j) {
            ++scanNumber;
            double tm = t + (j + 1) * msmsStep;
            Peptide* src = nullptr;
            if (!rng.chance(o.noiseShare)) {
                // Intensity-weighted pick among eluting peptides not picked in the last half
                // minute.
                const long i = sim::drawWeighted(
                    rng, active.size(),
                    [&](size_t e) {
                        return !(active[e]->lastPicked > tm - 0.5 || weights[e] < detectLimit);
                    },
                    [&](size_t e) { return std::sqrt(weights[e]); });
                if (i >= 0) src = active[static_cast<size_t>(i)];
            }
            int isotope = 0;
            int z;
            double mz;
            if (src != nullptr) {
                src->lastPicked = tm;
                double u = rng.uniform();
                if (u < 0.55) {
                    isotope = src->baseIsotope;
                } else if (u < 0.8) {
                    isotope = 0;
                } else {
                    isotope = rng.below(src->baseIsotope + 3);
                }
                z = src->charge;
                mz = mzOf(src->mono, z, isotope) * (1.0 + 2e-6 * rng.normal());
            } else {
                z = 2 + rng.below(2);
                mz = rng.uniform(350, 1800);
            }
            mz = viaText(mz, 4);
            float rtm = viaTextF(tm, 4);

            sim::putTruthLine(truth, scanNumber, rtm, mz, src, z, isotope);

            // The spectrum: an extraction tool's charge guess and fragment peaks.
            sim::startMs2Spectrum(rng, spectrum, scanNumber, mz, rtm, z);
            int np = std::max(1, static_cast<int>(o.meanPeaks * rng.uniform(0.3, 1.7)));
            const double top = sim::fragmentTop(mz, z);
            fragMz.resize(static_cast<size_t>(np));
            for (double& f : fragMz) f = viaText(rng.uniform(100, top), 4);
            std::sort(fragMz.begin(), fragMz.end());
            for (double f : fragMz) {
                // Intensities as the text format keeps them (one decimal, or none
                // where the decimal is 0).
                spectrum.add(f, viaTextF(std::exp(6.0 + 1.3 * rng.normal()) + 1.0, 1));
            }
            sim::setPeakSummary(spectrum);
            spectrum.setIonInjectionTime(viaTextF(rng.uniform(1, 50), 4));

            if (w.textOpen) putMs2Record(w.text, spectrum);
            for (Writers::Binary* b : w.binaries) {
                b->batch.add(spectrum);
                if (b->batch.size() >= 500) {
                    if (!b->writer.appendFile(b->name.c_str(), b->batch)) return 1;
                    b->batch.clear();
                }
            }
        }
    }
    for (Writers::Binary* b : w.binaries) {
        if (!b->writer.appendFile(b->name.c_str(), b->batch)) return 1;
    }
    // Every file is closed, whichever fails.
    const bool zvOk = zv.close();
    const bool truthOk = truth.close();
    const bool tableOk = pepTable.close();
    bool ok = zvOk && truthOk && tableOk;
    if (w.textOpen) ok &= w.text.close();
    if (!ok) {
        std::fprintf(stderr, "tarvex-sim: writing %s.* failed\n", o.out.c_str());
        return 1;
    }
    std::fprintf(stderr, "tarvex-sim: %d peptides, %d MS1 scans, %lld ZV lines, %d MS/MS spectra\n",
                 o.peptides, o.ms1Scans, zvLines, o.spectra);
    return 0;
}
