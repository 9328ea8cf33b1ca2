#pragma once
// What the simulator is asked to make (see the usage text of tarvex_sim.cpp).

#include <cstdint>
#include <string>
#include <vector>

#include "SimMs1.h"

enum class SimMode {
    Classic,  // the ZV file is made up directly, the MS/MS spectra beside it
    Deconv    // MS1 scans as peak lists, the ZV file derived from what they hold
};

struct SimOptions {
    uint64_t seed = 1;
    int peptides = 400;
    int spectra = 600;
    int ms1Scans = 300;
    double minutes = 20.0;
    int meanPeaks = 60;
    double contaminantShare = 0.01;
    double noiseShare = 0.12;  // share of MS/MS scans picked on no peptide
    double missRate = 0.10;    // share of detections that deconvolution misses
    double noiseLines = 0.08;  // noise distributions per ZV line of real peptides
    std::string out = "run";
    std::vector<std::string> formats = {"ms2"};
    bool formatsGiven = false;

    SimMode mode = SimMode::Classic;
    // Deconv mode only.
    bool profile = false;       // MS1 peaks as profile points rather than centroids
    double noiseDensity = 0.2;  // noise peaks per m/z unit in each MS1 scan
    double ppmError = 2.0;      // m/z error of MS1 peaks, ppm (about one standard deviation)
    double twinShare = 0.05;    // peptides made to overlap another in m/z and time
    sim::Ms1Settings ms1;
};

// The raw file the ZV file's S lines name: the output prefix without its
// folders, as the run's own files are named ("runs/day1" gives day1.RAW), so
// that tarvex takes the data file and the ZV file for one run.
inline std::string rawFileName(const SimOptions& o) {
    const size_t slash = o.out.find_last_of('/');
    std::string base = slash == std::string::npos ? o.out : o.out.substr(slash + 1);
    if (base.empty()) base = "sim" + std::to_string(o.seed);
    return base + ".RAW";
}
