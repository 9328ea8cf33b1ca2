// featureXML reader and the finder's rules behind it.
//
// Properties: reading terminates; it hands out at most one feature per
// "<feature" in the input; every feature handed out has finite values that
// fit its record (times in minutes within a float, ranges in order); the
// outcome and the features are the same whatever the size of the blocks fed
// to the parser, and the same from a gzip copy (two members); a failure says
// one line; and the store, reading the same file, keeps every charged feature
// once, in realPeps or rejected, or nothing at all.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FeatureXml_internal.h"
#include "InFile.h"
#include "cPersistPep.h"
#include "fuzz_support.h"

namespace {

using featurexml::Feature;
using featurexml::Outcome;

bool same(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameFeature(const Feature& a, const Feature& b) {
    return a.offset == b.offset && same(a.rt, b.rt) && same(a.mz, b.mz) &&
           same(a.intensity, b.intensity) && a.charge == b.charge && same(a.quality, b.quality) &&
           a.hulls == b.hulls && a.hullPoints == b.hullPoints && same(a.rtLow, b.rtLow) &&
           same(a.rtHigh, b.rtHigh) && same(a.mzLow, b.mzLow) && same(a.mzHigh, b.mzHigh) &&
           same(a.basePeak, b.basePeak) && a.baseFrom == b.baseFrom && a.baseTrace == b.baseTrace;
}

struct Read {
    Outcome outcome;
    std::vector<Feature> features;
};

Read readWith(InFile& in, size_t block) {
    Read r;
    featurexml::ReadOptions opt;
    opt.blockSize = block;
    r.outcome = featurexml::readFeatures(
        in,
        [&](const Feature& f) {
            r.features.push_back(f);
            return true;
        },
        nullptr, opt);
    return r;
}

Read readFile(const std::string& file, size_t block) {
    InFile in;
    if (!in.open(file.c_str())) fuzz::fail("cannot open the input");
    return readWith(in, block);
}

bool sameRead(const Read& a, const Read& b) {
    if (a.outcome.status != b.outcome.status || a.outcome.offset != b.outcome.offset ||
        a.outcome.what != b.outcome.what || a.features.size() != b.features.size())
        return false;
    for (size_t i = 0; i < a.features.size(); ++i)
        if (!sameFeature(a.features[i], b.features[i])) return false;
    return true;
}

bool fitsMinutes(double seconds) {
    return std::isfinite(seconds) &&
           std::fabs(seconds / 60.0) <= static_cast<double>(std::numeric_limits<float>::max());
}

size_t count(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::ostringstream warnings;  // the skipped-charge lines, kept out of the fuzzer's log

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    std::cerr.rdbuf(warnings.rdbuf());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = fuzz::path("in.featureXML");
    static const std::string packed = fuzz::path("in.featureXML.gz");
    warnings.str("");
    fuzz::writeBytes(in, data, size);
    std::string gz;
    fuzz::gzipMember(data, size / 2, 6, gz);
    fuzz::gzipMember(data + size / 2, size - size / 2, 1, gz);
    fuzz::writeBytes(packed, reinterpret_cast<const uint8_t*>(gz.data()), gz.size());
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // expat also reads UTF-16, whose tags are not these bytes.
    const bool wide = size >= 2 && (data[0] == 0 || data[1] == 0 || data[0] >= 0xFE);

    const Read whole = readFile(in, size_t{1} << 20);
    fuzz::check(wide || whole.features.size() <= count(text, "<feature"),
                "more features than tags");
    fuzz::check(whole.outcome.what.find('\n') == std::string::npos, "a failure of two lines");
    fuzz::check(whole.outcome.offset >= 0 && static_cast<size_t>(whole.outcome.offset) <= size,
                "failure offset outside the input");
    size_t charged = 0;
    for (const Feature& f : whole.features) {
        fuzz::check(fitsMinutes(f.rt) && fitsMinutes(f.rtLow) && fitsMinutes(f.rtHigh),
                    "a time that is no float in minutes");
        fuzz::check(std::isfinite(f.mz) && std::isfinite(f.mzLow) && std::isfinite(f.mzHigh) &&
                        std::isfinite(f.intensity) && std::isfinite(f.basePeak),
                    "a value that is not finite");
        fuzz::check(f.rtLow <= f.rtHigh && f.mzLow <= f.mzHigh, "a range out of order");
        fuzz::check(f.hulls > 0 || f.hullPoints == 0, "hull points without a hull");
        fuzz::check(f.offset >= 0 && static_cast<size_t>(f.offset) < size &&
                        (wide || text.substr(static_cast<size_t>(f.offset), 8) == "<feature"),
                    "a feature's offset is not its start tag");
        if (f.charge >= 1) {
            ++charged;
            realPep p;
            featurexml::toRealPep(f, PepText("run"), p);
            fuzz::check(p.firstRTime <= p.lastRTime, "an elution window out of order");
        }
    }

    const size_t block = 1 + (size > 0 ? data[0] : 0) % 61;
    fuzz::check(sameRead(readFile(in, block), whole), "another block size reads otherwise");
    fuzz::check(sameRead(readFile(packed, block), whole), "the gzip copy reads otherwise");

    cPersistPep store;
    const bool ok = store.readFeatureXML(in.c_str(), "");
    fuzz::check(ok == (whole.outcome.status == featurexml::Status::ok),
                "the store and the reader disagree");
    fuzz::check(store.scans.empty(), "scans from a featureXML file");
    const size_t kept = static_cast<size_t>(store.size()) + store.rejected.size();
    fuzz::check(ok ? kept == charged : kept == 0, "charged features lost or kept on a failure");
    return 0;
}
