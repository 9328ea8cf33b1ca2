#pragma once
// One mass spectrum: scalar scan values, peaks, charge states and extended
// charge states, and the RAW filter text.

#include <vector>

struct Peak_T {
    double mz;
    float intensity;
};

// The mass of a proton, which relates m/z, charge and M+H.
inline constexpr double kProtonMass = 1.00727649;
// The mass between neighbouring peaks of an isotope distribution (13C - 12C),
// as the matcher's isotope lattice places them.
inline constexpr double kIsotopeStep = 1.00336;

struct ZState {
    int z;
    double mh;  // singly protonated mass (M+H)
};

struct EZState {
    int z;
    double mh;        // singly protonated mass (M+H)
    float peakRTime;  // retention time of the precursor's elution peak
    float peakArea;   // area of the precursor's elution peak
};

enum MSSpectrumType {
    MS1 = 0,
    MS2 = 1,
    MS3 = 2,
    ZS = 3,
    UZS = 4,
    IonSpec = 5,    // reserved, never produced
    SRM = 6,        // produced by no reader; written like MS2 (carries a precursor m/z)
    REFERENCE = 7,  // reserved, never produced
    Unspecified = 8
};

enum MSActivation { CID = 0, ECD = 1, ETD = 2, PQD = 3, HCD = 4, UnknownActivation = 5 };

class Spectrum {
  public:
    Spectrum();
    Spectrum(const Spectrum& s);
    Spectrum& operator=(const Spectrum& s);
    // A moved-from spectrum has no peaks and no states; its other fields stay.
    Spectrum(Spectrum&& s) noexcept;
    Spectrum& operator=(Spectrum&& s) noexcept;
    ~Spectrum();

    // Element access is unchecked: callers keep the index below the count.
    Peak_T& operator[](const int& i);
    Peak_T& at(const unsigned int& i);
    Peak_T& at(const int& i);
    ZState& atZ(const unsigned int& i);
    ZState& atZ(const int& i);
    EZState& atEZ(const unsigned int& i);
    EZState& atEZ(const int& i);

    void add(Peak_T& p);
    void add(double d1, float d2);
    void addZState(int i, double d);
    void addZState(ZState& z);
    void addEZState(int i, double d, float f1, float f2);
    void addEZState(EZState& z);

    // Ranges include both ends: erase(2, 4) removes peaks 2, 3 and 4.
    void erase(unsigned int i);
    void erase(unsigned int i, unsigned int j);
    void eraseEZ(unsigned int i);
    void eraseEZ(unsigned int i, unsigned int j);
    void eraseZ(unsigned int i);
    void eraseZ(unsigned int i, unsigned int j);

    // Back to the defaults; keeps scanID and the RAW filter.
    void clear();

    int size();
    int sizeEZ();
    int sizeZ();

    // Unstable qsort over the peaks.
    void sortIntensity();
    void sortIntensityRev();
    void sortMZ();
    void sortMZRev();

    float getBPI();
    double getBPM();
    int getCharge();
    double getConversionA();
    double getConversionB();
    MSSpectrumType getFileType();
    float getIonInjectionTime();
    double getMZ();
    // Copies the filter with its NUL into buf; false (and a message) when bufLen is too small.
    bool getRawFilter(char* buf, int bufLen);
    float getRTime();
    int getScanNumber(bool second = false);
    double getTIC();
    int getMsLevel();
    int getScanID();
    MSActivation getActivationMethod();
    float getTotalIntensity();

    void setBPI(float f);
    void setBPM(double d);
    void setCharge(int i);
    void setConversionA(double d);
    void setConversionB(double d);
    void setFileType(MSSpectrumType f);
    void setIonInjectionTime(float f);
    void setMZ(double d);
    // Texts longer than 256 characters are refused with a message; the old filter stays.
    void setRawFilter(const char* c);
    void setRTime(float d);
    void setScanNumber(int i, bool second = false);
    void setTIC(double d);
    void setMsLevel(int level);
    void setScanID(int scanid);
    void setActivationMethod(MSActivation m);

    // The list itself, not a copy.
    std::vector<Peak_T>& getPeaks();
    void setPeaks(std::vector<Peak_T> peaks);

    void printMe();

    static int compareIntensity(const void* p1, const void* p2);
    static int compareIntensityRev(const void* p1, const void* p2);
    static int compareMZ(const void* p1, const void* p2);
    static int compareMZRev(const void* p1, const void* p2);

  private:
    std::vector<Peak_T> peaks;
    std::vector<EZState> ezStates;
    std::vector<ZState> zStates;
    int charge;
    float rTime;
    int scanNumber;
    int scanNumber2;
    int msLevel;
    double mz;
    MSSpectrumType fileType;
    MSActivation activationMethod;
    int scanID;
    float ionInjectionTime;
    float BPI;
    double conversionA;
    double conversionB;
    double TIC;
    double BPM;
    char rawFilter[257];
};
