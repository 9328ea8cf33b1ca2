/*
 * Walks two spectra in step and names the first field that differs, so that a failing test can say
 * where they part. The single values come first, then the Z states, the EZ states and the peaks.
 * The length of each list is compared before its elements, so an index taken from one spectrum is
 * valid in the other. The order of the checks decides which name is returned when several fields
 * differ.
 */
#include "SpectrumDiff.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace testsupport {

namespace {

// The bytes decide, so 0.0 and -0.0 differ although == calls them equal. NaNs are settled first
// because their bits can vary.
template <class T>
bool same(T x, T y) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(x) && std::isnan(y)) return true;
    }
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// Builds the name of a list element: "peaks", 3 and ".mz" give "peaks[3].mz".
std::string at(const char* field, int i, const char* member) {
    return std::string(field) + "[" + std::to_string(i) + "]" + member;
}

}  // namespace

std::string firstDifference(Spectrum& a, Spectrum& b, bool withFileType) {
    if (a.getScanNumber(false) != b.getScanNumber(false)) return "scanNumber";
    if (a.getScanNumber(true) != b.getScanNumber(true)) return "scanNumber2";
    if (withFileType && a.getFileType() != b.getFileType()) return "fileType";
    if (!same(a.getMZ(), b.getMZ())) return "mz";
    if (!same(a.getRTime(), b.getRTime())) return "rTime";
    if (!same(a.getBPI(), b.getBPI())) return "BPI";
    if (!same(a.getBPM(), b.getBPM())) return "BPM";
    if (!same(a.getConversionA(), b.getConversionA())) return "conversionA";
    if (!same(a.getConversionB(), b.getConversionB())) return "conversionB";
    if (!same(a.getTIC(), b.getTIC())) return "TIC";
    if (!same(a.getIonInjectionTime(), b.getIonInjectionTime())) return "ionInjectionTime";
    if (a.sizeZ() != b.sizeZ()) return "sizeZ";
    for (int i = 0; i < a.sizeZ(); ++i) {
        if (a.atZ(i).z != b.atZ(i).z) return at("zStates", i, ".z");
        if (!same(a.atZ(i).mh, b.atZ(i).mh)) return at("zStates", i, ".mh");
    }
    if (a.sizeEZ() != b.sizeEZ()) return "sizeEZ";
    for (int i = 0; i < a.sizeEZ(); ++i) {
        EZState& x = a.atEZ(i);
        EZState& y = b.atEZ(i);
        if (x.z != y.z) return at("ezStates", i, ".z");
        if (!same(x.mh, y.mh)) return at("ezStates", i, ".mh");
        if (!same(x.peakRTime, y.peakRTime)) return at("ezStates", i, ".peakRTime");
        if (!same(x.peakArea, y.peakArea)) return at("ezStates", i, ".peakArea");
    }
    if (a.size() != b.size()) return "size";
    for (int i = 0; i < a.size(); ++i) {
        if (!same(a.at(i).mz, b.at(i).mz)) return at("peaks", i, ".mz");
        if (!same(a.at(i).intensity, b.at(i).intensity)) return at("peaks", i, ".intensity");
    }
    return "";
}

}  // namespace testsupport
