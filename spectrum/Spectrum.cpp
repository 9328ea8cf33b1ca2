/*
 * Holds one spectrum as three independent vectors (peaks, charge states, extended charge states)
 * beside plain scalar fields and a fixed filter buffer. Adding appends to a vector, erasing
 * removes by index, and the sorts reorder the peaks in place through the comparators at the end.
 * Stored summary values are not kept in step with the peaks: BPI, BPM and TIC are whatever the
 * setters last wrote, while getTotalIntensity() sums the peaks afresh. clear() lets one object be
 * refilled for the next scan.
 */
#include "Spectrum.h"

#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>

#include "Messages.h"

// clear() leaves scanID and the RAW filter alone, so both get their first values here; without
// that they would be indeterminate. The other scalars get theirs from clear().
Spectrum::Spectrum() : scanID(0) {
    rawFilter[0] = '\0';
    clear();
}

Spectrum::Spectrum(const Spectrum& s) = default;

Spectrum& Spectrum::operator=(const Spectrum& s) = default;
// The noexcept matters for containers: a growing std::vector of spectra moves its elements only
// when the move cannot throw, and would otherwise copy all their peaks.
Spectrum::Spectrum(Spectrum&& s) noexcept = default;
Spectrum& Spectrum::operator=(Spectrum&& s) noexcept = default;

Spectrum::~Spectrum() = default;

Peak_T& Spectrum::operator[](const int& i) {
    return peaks[static_cast<size_t>(i)];
}
Peak_T& Spectrum::at(const unsigned int& i) {
    return peaks[i];
}
Peak_T& Spectrum::at(const int& i) {
    return peaks[static_cast<size_t>(i)];
}
ZState& Spectrum::atZ(const unsigned int& i) {
    return zStates[i];
}
ZState& Spectrum::atZ(const int& i) {
    return zStates[static_cast<size_t>(i)];
}
EZState& Spectrum::atEZ(const unsigned int& i) {
    return ezStates[i];
}
EZState& Spectrum::atEZ(const int& i) {
    return ezStates[static_cast<size_t>(i)];
}

void Spectrum::add(Peak_T& p) {
    peaks.push_back(p);
}
void Spectrum::add(double d1, float d2) {
    peaks.push_back(Peak_T{d1, d2});
}
void Spectrum::addZState(int i, double d) {
    zStates.push_back(ZState{i, d});
}
void Spectrum::addZState(ZState& z) {
    zStates.push_back(z);
}
void Spectrum::addEZState(int i, double d, float f1, float f2) {
    // The braces fill EZState in declaration order, so f1 becomes peakRTime and f2 peakArea.
    // Reordering those two fields in the struct would swap the values without a compile error.
    ezStates.push_back(EZState{i, d, f1, f2});
}
void Spectrum::addEZState(EZState& z) {
    ezStates.push_back(z);
}

void Spectrum::erase(unsigned int i) {
    peaks.erase(peaks.begin() + i);
}
void Spectrum::erase(unsigned int i, unsigned int j) {
    // The + 1 turns the inclusive j into the past-the-end position that vector::erase expects: i =
    // j = 3 passes begin() + 3 and begin() + 4 and removes one peak. j must be below size(). Later
    // peaks move down, so indices and references at or after i no longer fit.
    peaks.erase(peaks.begin() + i, peaks.begin() + j + 1);
}
void Spectrum::eraseEZ(unsigned int i) {
    ezStates.erase(ezStates.begin() + i);
}
void Spectrum::eraseEZ(unsigned int i, unsigned int j) {
    ezStates.erase(ezStates.begin() + i, ezStates.begin() + j + 1);
}
void Spectrum::eraseZ(unsigned int i) {
    zStates.erase(zStates.begin() + i);
}
void Spectrum::eraseZ(unsigned int i, unsigned int j) {
    zStates.erase(zStates.begin() + i, zStates.begin() + j + 1);
}

void Spectrum::clear() {
    // Fresh lists; the reused spectrum keeps its capacity for the next read.
    peaks.clear();
    ezStates.clear();
    zStates.clear();
    charge = 0;
    rTime = 0;
    scanNumber = 0;
    scanNumber2 = 0;
    // The default level is 2 rather than zero, so a spectrum whose level is not set afterwards
    // reports itself as MS/MS.
    msLevel = 2;
    mz = 0;
    fileType = Unspecified;
    activationMethod = UnknownActivation;
    ionInjectionTime = 0;
    BPI = 0;
    conversionA = 0;
    conversionB = 0;
    TIC = 0;
    BPM = 0;
}

int Spectrum::size() {
    return static_cast<int>(peaks.size());
}
int Spectrum::sizeEZ() {
    return static_cast<int>(ezStates.size());
}
int Spectrum::sizeZ() {
    return static_cast<int>(zStates.size());
}

void Spectrum::sortIntensity() {
    // data() of an empty vector may be null, and qsort requires a valid array pointer even for
    // zero elements. The same guard stands in the other three sorts.
    if (!peaks.empty()) qsort(peaks.data(), peaks.size(), sizeof(Peak_T), compareIntensity);
}
void Spectrum::sortIntensityRev() {
    if (!peaks.empty()) qsort(peaks.data(), peaks.size(), sizeof(Peak_T), compareIntensityRev);
}
void Spectrum::sortMZ() {
    if (!peaks.empty()) qsort(peaks.data(), peaks.size(), sizeof(Peak_T), compareMZ);
}
void Spectrum::sortMZRev() {
    if (!peaks.empty()) qsort(peaks.data(), peaks.size(), sizeof(Peak_T), compareMZRev);
}

float Spectrum::getBPI() {
    return BPI;
}
double Spectrum::getBPM() {
    return BPM;
}
int Spectrum::getCharge() {
    return charge;
}
double Spectrum::getConversionA() {
    return conversionA;
}
double Spectrum::getConversionB() {
    return conversionB;
}
MSSpectrumType Spectrum::getFileType() {
    return fileType;
}
float Spectrum::getIonInjectionTime() {
    return ionInjectionTime;
}
double Spectrum::getMZ() {
    return mz;
}
float Spectrum::getRTime() {
    return rTime;
}
int Spectrum::getScanNumber(bool second) {
    return second ? scanNumber2 : scanNumber;
}
double Spectrum::getTIC() {
    return TIC;
}
int Spectrum::getMsLevel() {
    return msLevel;
}
int Spectrum::getScanID() {
    return scanID;
}
MSActivation Spectrum::getActivationMethod() {
    return activationMethod;
}

bool Spectrum::getRawFilter(char* buf, int bufLen) {
    int len = static_cast<int>(std::strlen(rawFilter));
    // len leaves out the NUL, so the buffer needs len + 1 bytes: a filter of 10 characters is
    // refused with bufLen 10 and copied with 11. On refusal buf is left untouched.
    if (bufLen <= len) {
        sayLine(streamed("Buffer too small to retrieve RAW filter. ", bufLen, " ", len));
        return false;
    }
    std::memcpy(buf, rawFilter, static_cast<size_t>(len) + 1);
    return true;
}

float Spectrum::getTotalIntensity() {
    // The sum is kept in a float and built in list order, so it can differ slightly after a sort:
    // once it reaches 16777216, adding an intensity of 1 no longer changes it.
    float sum = 0;
    for (const Peak_T& p : peaks) sum += p.intensity;
    return sum;
}

void Spectrum::setBPI(float f) {
    BPI = f;
}
void Spectrum::setBPM(double d) {
    BPM = d;
}
void Spectrum::setCharge(int i) {
    charge = i;
}
void Spectrum::setConversionA(double d) {
    conversionA = d;
}
void Spectrum::setConversionB(double d) {
    conversionB = d;
}
void Spectrum::setFileType(MSSpectrumType f) {
    fileType = f;
}
void Spectrum::setIonInjectionTime(float f) {
    ionInjectionTime = f;
}
void Spectrum::setMZ(double d) {
    mz = d;
}

void Spectrum::setRawFilter(const char* c) {
    size_t len = std::strlen(c);
    // 256 characters and their NUL fill the 257 bytes of rawFilter exactly; the copy below
    // includes the NUL.
    if (len > 256) {
        sayLine("Error - RAW filter larger than 256 characters.");
        return;
    }
    std::memcpy(rawFilter, c, len + 1);
}

void Spectrum::setRTime(float d) {
    rTime = d;
}
void Spectrum::setScanNumber(int i, bool second) {
    if (second)
        scanNumber2 = i;
    else
        scanNumber = i;
}
void Spectrum::setTIC(double d) {
    TIC = d;
}
void Spectrum::setMsLevel(int level) {
    msLevel = level;
}
void Spectrum::setScanID(int scanid) {
    scanID = scanid;
}
void Spectrum::setActivationMethod(MSActivation m) {
    activationMethod = m;
}

std::vector<Peak_T>& Spectrum::getPeaks() {
    return peaks;
}

void Spectrum::setPeaks(std::vector<Peak_T> p) {
    // p is already a separate list, so clearing first loses nothing even when the argument was
    // this spectrum's own getPeaks().
    peaks.clear();
    for (const Peak_T& pk : p) peaks.push_back(pk);
}

void Spectrum::printMe() {
    // Written to the stream itself rather than through the message lines: the
    // dump uses standard output's number format as it stands and leaves it in
    // fixed notation with 10 decimals, which callers of this dump see.
    std::cout << "Scan Number: " << scanNumber << std::endl;
    std::cout << "Mass to charge: " << mz << std::endl;
    std::cout << "S Charge: " << charge << std::endl;
    std::cout << "RT: " << rTime << std::endl;
    // Set after the scalar lines, so a first dump prints m/z and RT in the stream's current
    // format, while a later dump on the same stream prints them with 10 decimals too.
    std::cout << std::fixed << std::setprecision(10);
    for (const Peak_T& p : peaks) std::cout << p.mz << "  " << p.intensity << std::endl;
}

// Ascending order for qsort: a negative result puts a first. Equal intensities give 0, and qsort
// then leaves their relative order unspecified.
int Spectrum::compareIntensity(const void* p1, const void* p2) {
    const Peak_T* a = static_cast<const Peak_T*>(p1);
    const Peak_T* b = static_cast<const Peak_T*>(p2);
    if (a->intensity < b->intensity) return -1;
    if (a->intensity > b->intensity) return 1;
    return 0;
}

// The two tests are swapped against compareIntensity, so intensities 5 and 3 give -1 and the
// larger peak comes first.
int Spectrum::compareIntensityRev(const void* p1, const void* p2) {
    const Peak_T* a = static_cast<const Peak_T*>(p1);
    const Peak_T* b = static_cast<const Peak_T*>(p2);
    if (a->intensity > b->intensity) return -1;
    if (a->intensity < b->intensity) return 1;
    return 0;
}

// Compares the values rather than returning their difference: 400.2 and 400.7 differ by 0.5, which
// would become 0 as an int and count as a tie.
int Spectrum::compareMZ(const void* p1, const void* p2) {
    const Peak_T* a = static_cast<const Peak_T*>(p1);
    const Peak_T* b = static_cast<const Peak_T*>(p2);
    if (a->mz < b->mz) return -1;
    if (a->mz > b->mz) return 1;
    return 0;
}

int Spectrum::compareMZRev(const void* p1, const void* p2) {
    const Peak_T* a = static_cast<const Peak_T*>(p1);
    const Peak_T* b = static_cast<const Peak_T*>(p2);
    if (a->mz > b->mz) return -1;
    if (a->mz < b->mz) return 1;
    return 0;
}
