#pragma once
// The persistent-peptide store: the scans of a ZV results file, the persistent
// peptides found in them, and those set aside.

#include <vector>

struct sPep {
    int charge;
    double monoMass;  // neutral monoisotopic mass
    double basePeak;  // m/z of the most abundant isotope peak
    float intensity;
    char mods[256];
    double corr;
};

struct sScan {
    std::vector<sPep> peps;
    int scanNum;
    char fileName[256];
    float rTime;  // minutes
};

struct sTrace {
    int scanNum;
    float intensity;
    double monoMass;
};

struct realPep {
    char fileName[256];
    int firstScan;
    int lastScan;
    int numScans;
    int charge;
    double monoMass;
    double basePeak;
    float bestIntensity;
    float sumIntensity;
    float bestRTime;
    float firstRTime;
    float lastRTime;
    double bestCorr;
    char mods[256];
    int bestScan;
    double firstMass;
    double lastMass;
    double avgMass;
    float firstIntensity;
    float lastIntensity;
    int traceCount;  // 0 for peptides of 200 or more occurrences
    sTrace trace[200];
};

struct iTwo {
    int scan;
    int pep;
};

class cPersistPep {
public:
    cPersistPep();
    cPersistPep(const cPersistPep& c);
    cPersistPep& operator=(const cPersistPep& c);
    ~cPersistPep();

    // Replaces scans with the file's scan blocks. False (after printing
    // "Problem reading file.") when the file cannot be opened or reading it
    // fails; scans are then empty. Malformed lines are skipped without a word.
    // A name ending in ".gz" is read through gzip; damaged gzip data prints
    // "Cannot read <name>: <reason>" instead. A large plain file is parsed on a
    // few threads, all joined before this returns; the scans are the same.
    bool readZV(const char* fileName);
    // Finds the persistent peptides; writes the report when the name is not empty.
    // False when the report file cannot be created (nothing is searched then), and
    // false after the search when the report could not be written whole; both are
    // reported as "Cannot write to " and the name.
    bool findPeps(const char* reportFile);

    int size();
    // Throws std::out_of_range when i is not below size().
    realPep& at(const unsigned int& i);
    void add(realPep& p);
    void clear();

    void setPPM(double d);
    void setCONTAM(double d);
    void setMAXMASS(double d);
    void setMINMASS(double d);

    // Stable ascending sorts: equal keys keep their order; NaN keys go after all
    // numbers, in their list order.
    void sortBasePeak();
    void sortMonoMass();

    static int compareBP(const void* p1, const void* p2);
    static int compareMM(const void* p1, const void* p2);

    std::vector<sScan> scans;
    std::vector<realPep> realPeps;
    std::vector<realPep> rejected;
    double ppm;
    double contam;
    double maxMass;
    double minMass;
};
