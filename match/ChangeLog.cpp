// The changes table and the comparison of a spectrum's charge states before
// and after matching (ChangeLog_internal.h).

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ChangeLog_internal.h"
#include "MSReader.h"
#include "Messages.h"
#include "StagedOutputs.h"
#include "TsvField.h"

namespace matching {

namespace {

constexpr char kHeader[] =
    "run\tscan\tnative_id\trt\tprecursor_mz\tinput_charges\toutput_charges\tset\ttests\tpeptides"
    "\tshift_isotopes\tshift_ppm\n";
constexpr char kStdoutName[] = "standard output";
constexpr size_t kCopyPiece = size_t{1} << 20;

// Room for any double in fixed notation (309 digits before the point at most).
constexpr size_t kNumberRoom = 400;

void appendInt(std::string& out, long long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// The shortest text that reads back to the value.
template <class Number>
void appendShortest(std::string& out, Number v) {
    char buf[kNumberRoom];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A fixed number of decimals, as printf's "%.Nf" gives them, without the sign
// of a value that rounds to zero ("-0.00" is "0.00").
void appendFixed(std::string& out, double v, int decimals) {
    char buf[kNumberRoom];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    const char* from = buf;
    if (buf[0] == '-' && std::all_of(buf + 1, r.ptr, [](char c) { return c == '0' || c == '.'; }))
        from = buf + 1;
    out.append(from, static_cast<size_t>(r.ptr - from));
}

// A whole number or one with two decimals (ppm), through integer formatting
// where the value allows: the table's figures need no exact decimal rounding,
// and the library's fixed notation costs many times as much.
void appendRounded(std::string& out, double v, int decimals) {
    const double scaled = decimals == 0 ? v : v * 100.0;
    if (!(std::fabs(scaled) < 1e15)) {
        appendFixed(out, v, decimals);  // NaN, infinities and the very large
        return;
    }
    long long n = std::llround(scaled);
    if (decimals == 0) {
        appendInt(out, n);
        return;
    }
    if (n < 0) {
        out.push_back('-');
        n = -n;
    }
    appendInt(out, n / 100);
    out.push_back('.');
    out.push_back(static_cast<char>('0' + n % 100 / 10));
    out.push_back(static_cast<char>('0' + n % 10));
}

// "%.2f" of M+H, the text by which matches are merged as duplicates.
std::string_view twoDecimals(double v, char* buf) {
    auto r = std::to_chars(buf, buf + kNumberRoom, v, std::chars_format::fixed, 2);
    return {buf, static_cast<size_t>(r.ptr - buf)};
}

// By charge, then M+H, NaN after all numbers: a strict weak order.
bool stateBefore(const ZState& a, const ZState& b) {
    if (a.z != b.z) return a.z < b.z;
    const bool an = std::isnan(a.mh), bn = std::isnan(b.mh);
    if (an != bn) return bn;
    return !an && a.mh < b.mh;
}

// Whether the two lists (sorted by stateBefore) differ as texts z:M+H with 4
// decimals. Rounding to 4 decimals keeps the order, so equal multisets of
// texts pair up in that order; only pairs of unequal masses are formatted.
bool statesDiffer(const std::vector<ZState>& a, const std::vector<ZState>& b, std::string& x,
                  std::string& y) {
    if (a.size() != b.size()) return true;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].z != b[i].z) return true;
        if (std::memcmp(&a[i].mh, &b[i].mh, sizeof(double)) == 0) continue;
        x.clear();
        y.clear();
        appendFourDecimals(x, a[i].mh);
        appendFourDecimals(y, b[i].mh);
        if (x != y) return true;
    }
    return false;
}

}  // namespace

void appendFourDecimals(std::string& out, double v) {
    // For 0 <= v < 1e8 the product v * 10^4 lies below 2^40, within 2^-13 of
    // the exact one: its rounding is printf's unless the exact value is that
    // near a half, where the library decides. The masses of charge states
    // take this way; to_chars costs many times as much.
    if (!std::signbit(v) && v < 1e8) {
        const double scaled = v * 10000.0;
        const double whole = std::floor(scaled);
        if (std::fabs(scaled - whole - 0.5) > 1e-3) {
            const long long n = static_cast<long long>(whole) + (scaled - whole > 0.5 ? 1 : 0);
            appendInt(out, n / 10000);
            char digits[5] = {'.', '0', '0', '0', '0'};
            long long rest = n % 10000;
            for (int k = 4; k >= 1; --k, rest /= 10) digits[k] = static_cast<char>('0' + rest % 10);
            out.append(digits, sizeof digits);
            return;
        }
    }
    char buf[kNumberRoom];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void appendState(std::string& out, int z, double mh) {
    appendInt(out, z);
    out.push_back(':');
    appendFourDecimals(out, mh);
}

void appendStates(std::string& out, const std::vector<ZState>& states) {
    for (size_t i = 0; i < states.size(); ++i) {
        if (i > 0) out.push_back(',');
        appendState(out, states[i].z, states[i].mh);
    }
}

Shift shiftOf(double precursorMz, int z, double mh) {
    const double stateMz = (mh + (z - 1) * kProtonMass) / z;
    const double step = kIsotopeStep / z;
    const double diff = precursorMz - stateMz;
    const double steps = std::round(diff / step);
    return {steps, (diff - steps * step) / precursorMz * 1000000.0};
}

ChangeLog::~ChangeLog() {
    out.close();
    if (spoolFd >= 0) ::close(spoolFd);
}

std::vector<int> ChangeLog::reportRows(const cPersistPep& store) {
    const std::vector<realPep>& peps = store.realPeps;
    std::vector<int> order(peps.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&peps](int a, int b) {
        const double x = peps[static_cast<size_t>(a)].basePeak;
        const double y = peps[static_cast<size_t>(b)].basePeak;
        const bool xn = std::isnan(x), yn = std::isnan(y);
        if (xn != yn) return yn;
        return !xn && x < y;
    });
    for (int& r : order) ++r;
    return order;
}

void ChangeLog::nativeId(Spectrum& s, std::string& out) {
    appendInt(out, s.getScanNumber());
}

bool ChangeLog::open(const char* tableName, const char* dataFile, const cPersistPep& store) {
    table = false;
    if (tableName == nullptr || tableName[0] == '\0') return true;
    name = tableName;
    toStdout = std::strcmp(tableName, "-") == 0;
    if (toStdout) {
        // Unnamed as soon as it is open: nothing is left of it however the
        // run ends.
        char path[] = "/tmp/tarvex-changes-XXXXXX";
        spoolFd = ::mkstemp(path);
        const bool opened = spoolFd >= 0 && out.open(path, false);
        if (spoolFd >= 0) ::unlink(path);
        if (!opened) {
            sayFailure(texts::cannotWrite(kStdoutName));
            return false;
        }
    } else if (!out.open(tableName, false)) {
        sayFailure(texts::cannotWrite(staged::shownName(tableName)));
        return false;
    }
    table = true;
    run.clear();
    appendTsvField(run, MSReader::runNameOf(dataFile != nullptr ? dataFile : ""));
    rows = reportRows(store);
    out.write(kHeader, sizeof kHeader - 1);
    return true;
}

void ChangeLog::read(Spectrum& s) {
    scan = s.getScanNumber();
    rt = s.getRTime();
    mz = s.getMZ();
    inputStates.clear();
    for (int j = 0; j < s.sizeZ(); ++j) inputStates.push_back(s.atZ(j));
    exact.clear();
    if (!table) return;
    line.clear();
    line += run;
    line.push_back('\t');
    appendInt(line, scan);
    line.push_back('\t');
    nativeId(s, line);
    line.push_back('\t');
    appendShortest(line, rt);
    line.push_back('\t');
    appendShortest(line, mz);
    line.push_back('\t');
}

void ChangeLog::passes(const std::vector<int>& matches, size_t exactPasses) {
    if (!table) return;
    exact.assign(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(exactPasses));
    std::sort(exact.begin(), exact.end());
}

void ChangeLog::neg() {
    if (!table) return;
    const size_t from = line.size();
    appendStates(line, inputStates);
    const size_t to = line.size();
    line.push_back('\t');
    line.append(line, from, to - from);
    line += "\tneg\t\t\t\t\n";
    out.write(line);
}

bool ChangeLog::pos(const cPersistPep& store, const std::vector<int>& matches,
                    const std::vector<ZState>& kept) {
    const std::vector<realPep>& peps = store.realPeps;
    outputStates.clear();
    for (int p : matches) {
        const realPep& pep = peps[static_cast<size_t>(p)];
        outputStates.push_back({pep.charge, pep.monoMass + kProtonMass});
    }
    outputStates.insert(outputStates.end(), kept.begin(), kept.end());

    bool changed = inputStates.size() != outputStates.size();
    if (!changed) {
        sortedIn.assign(inputStates.begin(), inputStates.end());
        sortedOut.assign(outputStates.begin(), outputStates.end());
        std::sort(sortedIn.begin(), sortedIn.end(), stateBefore);
        std::sort(sortedOut.begin(), sortedOut.end(), stateBefore);
        changed = statesDiffer(sortedIn, sortedOut, scratchA, scratchB);
    }
    if (!table) return changed;

    appendStates(line, inputStates);
    line.push_back('\t');
    appendStates(line, outputStates);
    line += "\tpos\t";
    // The test each state passed: exact when a peptide that passed the exact
    // test gave it, or one merged into it (same charge, same M+H to two
    // decimals); wide otherwise; kept for the data file's own.
    char a[kNumberRoom];
    char b[kNumberRoom];
    for (size_t i = 0; i < outputStates.size(); ++i) {
        if (i > 0) line.push_back(',');
        if (i >= matches.size()) {
            line += "kept";
            continue;
        }
        const int p = matches[i];
        bool passedExact = std::binary_search(exact.begin(), exact.end(), p);
        if (!passedExact) {
            const realPep& pep = peps[static_cast<size_t>(p)];
            std::string_view own;
            for (int e : exact) {
                const realPep& other = peps[static_cast<size_t>(e)];
                if (other.charge != pep.charge) continue;
                if (own.empty()) own = twoDecimals(pep.monoMass + kProtonMass, a);
                if (twoDecimals(other.monoMass + kProtonMass, b) == own) {
                    passedExact = true;
                    break;
                }
            }
        }
        line += passedExact ? "exact" : "wide";
    }
    line.push_back('\t');
    for (size_t i = 0; i < matches.size(); ++i) {
        if (i > 0) line.push_back(',');
        appendInt(line, rows[static_cast<size_t>(matches[i])]);
    }
    std::string_view sep = "\t";
    for (const ZState& z : outputStates) {
        line += sep;
        sep = ",";
        appendRounded(line, z.z >= 1 ? shiftOf(mz, z.z, z.mh).steps : NAN, 0);
    }
    sep = "\t";
    for (const ZState& z : outputStates) {
        line += sep;
        sep = ",";
        appendRounded(line, z.z >= 1 ? shiftOf(mz, z.z, z.mh).ppm : NAN, 2);
    }
    line.push_back('\n');
    out.write(line);
    return changed;
}

bool ChangeLog::close() {
    if (!table) return true;
    const bool written = out.close();
    if (toStdout) {
        if (!written) sayFailure(texts::cannotWrite(kStdoutName));
        return written;
    }
    if (!written) {
        sayFailure(texts::cannotWrite(staged::shownName(name)));
        return false;
    }
    return staged::intact(name);
}

bool ChangeLog::emit() {
    if (!table || !toStdout) return true;
    std::string piece(kCopyPiece, '\0');
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(spoolFd, piece.data(), piece.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return true;
        if (n < 0 || !writeStandardOutput({piece.data(), static_cast<size_t>(n)})) {
            sayFailure(texts::cannotWrite(kStdoutName));
            return false;
        }
        at += n;
    }
}

}  // namespace matching
