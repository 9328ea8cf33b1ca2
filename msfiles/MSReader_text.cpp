// Text spectrum files (ms1, ms2, zs, uzs).
//
// Layout: H lines (the file header) at the top, then per spectrum an S line
// ("S\tfirst\tsecond[\tm/z]"), I lines ("I\tkey\tvalues"), Z lines
// ("Z\tcharge\tM+H") and peak lines ("m/z intensity"). A line's kind is its first
// character; lines of any other kind are skipped.
//
// State between reads: the InFile position rests on the S line of the next
// spectrum (a read stops by peeking at it) or at the end, so InFile::tell() is
// also the progress. A read by scan number bisects over byte offsets with
// searchOffset/searchStep and lands anywhere in a line; the rules below discard
// the rest of that line.
//
// Lines are taken whole whatever their length, so the tail of a long line is
// never read as a line of its own; only the first kLineKeep bytes of a line are
// looked at.

#include <cstring>
#include <string_view>

#include "InFile.h"
#include "MSReader.h"
#include "Messages.h"
#include "OutFile.h"
#include "TextFormat_internal.h"

namespace {

constexpr size_t kLineKeep = 1 << 16;
constexpr size_t kHeaderTextMax = 126;  // plus the newline and the NUL in 128

bool isCSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Splits a line into fields the way strtok does: each call skips the given
// delimiters, then takes the field up to the next one.
class Fields {
  public:
    explicit Fields(std::string_view line) : rest(line) {}
    bool next(std::string_view delims, std::string_view& field) {
        size_t b = rest.find_first_not_of(delims);
        if (b == std::string_view::npos) {
            rest = {};
            return false;
        }
        size_t e = rest.find_first_of(delims, b);
        if (e == std::string_view::npos) e = rest.size();
        field = rest.substr(b, e - b);
        rest = rest.substr(e);
        return true;
    }

  private:
    std::string_view rest;
};

constexpr std::string_view kSep = " \t\r\n";
constexpr std::string_view kValueSep = " \t\r\n,";

// A peak line: m/z, then the intensity (0 when there is no second number).
void takePeakLine(InFile& in, Spectrum& s, std::string_view line) {
    double mz;
    float intensity;
    scanPeakLine(line.data(), line.data() + line.size(), mz, intensity);
    s.add(mz, intensity);
    // White space after a peak line, line ends included, is not a line of
    // its own: a following line that starts with blanks is read by its
    // first other character.
    while (isCSpace(in.peek())) in.get();
}

// An H line before the first S line: its text joins the header.
void takeHeaderLine(std::string_view line, MSHeader& header, int& lineCount) {
    // The text follows the tag and the one blank, tab or line end after it.
    size_t i = 0;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    std::string_view text = i < line.size() ? line.substr(i + 1) : std::string_view();
    size_t n = 0;
    while (n < text.size() && text[n] != '\r' && text[n] != '\n' && text[n] != '\0') ++n;
    if (n > kHeaderTextMax) n = kHeaderTextMax;
    if (lineCount >= 16) {
        sayLine("Header too big!!");
        return;
    }
    char* dst = header.header[lineCount];
    if (n > 0) std::memcpy(dst, text.data(), n);
    dst[n] = '\n';
    dst[n + 1] = '\0';
    lineCount++;
}

// An I line: an extended charge state or one of the scan values.
void takeInfoLine(std::string_view line, Spectrum& s) {
    Fields f(line);
    std::string_view tag, key, v;
    if (!f.next(kSep, tag) || !f.next(kSep, key)) return;
    // Missing numbers read 0, as on S lines.
    auto value = [&f]() {
        std::string_view x;
        return f.next(kValueSep, x) ? x : std::string_view();
    };
    if (key == "EZ") {
        std::string_view vz = value(), vmh = value(), vrt = value(), varea = value();
        s.addEZState(parseInt(vz), parseDouble(vmh), parseFloat(vrt), parseFloat(varea));
        return;
    }
    v = value();
    if (key == "RTime")
        s.setRTime(parseFloat(v));
    else if (key == "TIC")
        s.setTIC(parseFloat(v));
    else if (key == "IIT")
        s.setIonInjectionTime(parseFloat(v));
    else if (key == "BPI")
        s.setBPI(parseFloat(v));
    else if (key == "BPM")
        s.setBPM(parseFloat(v));
    else if (key == "ConvA")
        s.setConversionA(parseDouble(v));
    else if (key == "ConvB")
        s.setConversionB(parseDouble(v));
}

// A probe of the bisection lands on another spectrum: it is dropped, keeping
// the kind the frame set.
void dropProbe(Spectrum& s, MSSpectrumType kind) {
    s.clear();
    s.setFileType(kind);
    s.setScanNumber(0);
}

}  // namespace

// The reader's state a read works on; the read-ahead gives each chunk its own.
struct MSReader::TextState {
    MSHeader& header;
    int& headerLineCount;
    int64_t& searchOffset;
    int64_t& searchStep;
    int64_t fileSize;
    ReadEnd& lastEnd;
    int64_t peakLimit;
};

bool MSReader::readTextSpec(Spectrum& s, int scNum) {
    TextState st{header,   headerLineCount, searchOffset,         searchStep,
                 fileSize, lastEnd,         readOptions.peakLimit};
    return scanTextSpec(*dataFile, s, scNum, st, this);
}

bool MSReader::parseAheadSpec(InFile& in, Spectrum& s, int64_t peakLimit) {
    // From an S line in file order: no header line is taken (the header is
    // never touched), nothing is searched, and the data in memory cannot fail.
    MSHeader header;
    int headerLineCount = 0;
    int64_t searchOffset = 0;
    int64_t searchStep = 0;
    ReadEnd lastEnd = ReadEnd::None;
    TextState st{header, headerLineCount, searchOffset, searchStep, 0, lastEnd, peakLimit};
    scanTextSpec(in, s, 0, st, nullptr);
    return lastEnd != ReadEnd::Damaged && static_cast<int64_t>(s.size()) <= peakLimit;
}

bool MSReader::scanTextSpec(InFile& in, Spectrum& s, int scNum, TextState& st, MSReader* reporter) {
    bool begun = false;         // the wanted spectrum's S line has been read
    bool headerClosed = false;  // an S line has been met in this call
    // A probe clears the spectrum; the kind the frame set must survive it, or a
    // spectrum found by search would be written back without its precursor m/z.
    const MSSpectrumType kind = s.getFileType();
    std::string_view line;

    for (;;) {
        const int c = in.peek();

        if (c == EOF) {
            if (in.failed()) {
                if (st.lastEnd != ReadEnd::Damaged && reporter != nullptr)
                    reporter->reportDamage("read error");
                st.lastEnd = ReadEnd::Damaged;
            }
            if (scNum == 0 || s.getScanNumber() == scNum) {
                if (!in.failed()) st.lastEnd = begun ? ReadEnd::None : ReadEnd::CleanEnd;
                return true;
            }
            // Overshot the wanted spectrum: step the bisection back.
            const bool inside = bisect(st.searchOffset, st.searchStep, st.fileSize, -1, &in);
            dropProbe(s, kind);
            if (!inside) {
                if (!in.failed()) st.lastEnd = ReadEnd::CleanEnd;
                return false;
            }
            continue;
        }

        if (c >= '0' && c <= '9') {
            if (scNum != 0 && s.getScanNumber() != scNum) {
                in.skipLine();
                continue;
            }
            in.readLine(line, kLineKeep);
            if (s.size() >= st.peakLimit) {
                if (reporter != nullptr) {
                    reporter->reportTooManyPeaks(s.getScanNumber());
                    in.close();
                    s.clear();
                    return true;  // the cleared spectrum ends the reading
                }
                // Read ahead: one peak more than the limit tells the reader
                // that takes this spectrum to read it itself and say so.
                if (s.size() > st.peakLimit) continue;
            }
            takePeakLine(in, s, line);
            continue;
        }

        switch (c) {
            case 'H':
                in.readLine(line, kLineKeep);
                if (!headerClosed) takeHeaderLine(line, st.header, st.headerLineCount);
                break;

            case 'I':
                in.readLine(line, kLineKeep);
                takeInfoLine(line, s);
                break;

            case 'S': {
                if (begun) {
                    st.lastEnd = ReadEnd::None;
                    return true;  // the S line stays for the next read
                }
                in.readLine(line, kLineKeep);
                Fields f(line);
                std::string_view tag, v;
                f.next(kSep, tag);
                // Missing scan numbers read as 0: the line still begins a spectrum,
                // so its peaks never join the previous one.
                s.setScanNumber(f.next(kSep, v) ? parseInt(v) : 0);
                s.setScanNumber(f.next(kSep, v) ? parseInt(v) : 0, true);
                if (f.next(kSep, v)) s.setMZ(parseDouble(v));
                if (scNum == 0 || s.getScanNumber() == scNum) {
                    begun = true;
                    headerClosed = true;
                    break;
                }
                // Bisection probe toward the wanted scan number.
                const int dir = s.getScanNumber() < scNum ? 1 : -1;
                const bool inside = bisect(st.searchOffset, st.searchStep, st.fileSize, dir, &in);
                dropProbe(s, kind);
                if (inside) {
                    headerClosed = true;
                    break;
                }
                st.lastEnd = ReadEnd::CleanEnd;
                return false;
            }

            case 'Z': {
                if (!begun) {
                    in.skipLine();
                    break;
                }
                in.readLine(line, kLineKeep);
                Fields f(line);
                std::string_view tag, vz, vmh;
                f.next(kSep, tag);
                // Missing numbers read 0, as on S lines.
                if (!f.next(kSep, vz)) vz = std::string_view();
                if (!f.next(kSep, vmh)) vmh = std::string_view();
                s.addZState(parseInt(vz), parseDouble(vmh));
                break;
            }

            default:
                in.skipLine();
                break;
        }
    }
}

void MSReader::writeTextSpecHeader(OutFile& f, Spectrum& s) {
    const MSSpectrumType kind = s.getFileType();
    f.write("S\t", 2);
    writeInt(f, s.getScanNumber());
    f.put('\t');
    writeInt(f, s.getScanNumber(true));
    if (kind == MS2 || kind == MS3 || kind == SRM) {
        f.put('\t');
        writeFixed(f, s.getMZ(), 4);
    }
    f.put('\n');

    auto line = [&f](std::string_view head, double v, int prec) {
        f.write(head);
        writeFixed(f, v, prec);
        f.put('\n');
    };
    if (s.getRTime() > 0) line("I\tRTime\t", s.getRTime(), 4);
    if (s.getBPI() > 0) line("I\tBPI\t", s.getBPI(), 2);
    if (s.getBPM() > 0) line("I\tBPM\t", s.getBPM(), 4);
    if (s.getConversionA() != 0) line("I\tConvA\t", s.getConversionA(), 4);
    if (s.getConversionB() != 0) line("I\tConvB\t", s.getConversionB(), 4);
    if (s.getTIC() > 0) line("I\tTIC\t", s.getTIC(), 2);
    if (s.getIonInjectionTime() > 0) line("I\tIIT\t", s.getIonInjectionTime(), 4);

    for (int i = 0; i < s.sizeEZ(); i++) {
        const EZState& ez = s.atEZ(i);
        f.write("I\tEZ\t", 5);
        writeInt(f, ez.z);
        f.put('\t');
        writeFixed(f, ez.mh, 4);
        f.put('\t');
        writeFixed(f, ez.peakRTime, 4);
        f.put('\t');
        writeFixed(f, ez.peakArea, 1);
        f.put('\n');
    }
    for (int i = 0; i < s.sizeZ(); i++) {
        const ZState& z = s.atZ(i);
        f.write("Z\t", 2);
        writeInt(f, z.z);
        f.put('\t');
        writeFixed(f, z.mh, 4);
        f.put('\n');
    }
}

void MSReader::writeTextSpec(OutFile& f, Spectrum& s) {
    if (mgfOutput) {
        writeMgfSpec(f, s);
        return;
    }
    const std::vector<Peak_T>& peaks = s.getPeaks();
    writePeakLines(f, peaks.data(), peaks.size(), mzPrecision, intensityPrecision);
}

void MSReader::writeTextHeader(OutFile& f, MSHeader& h) {
    writeHeaderLines(f, h);
}
