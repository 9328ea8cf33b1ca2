// MSReader frame: recognising a file's format, opening and closing inputs,
// dispatching reads by format, and the small services around reading
// (progress, last scan, bisection probe, spectrum-kind filter, settings).

#include "MSReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "ByteOrder.h"
#include "InFile.h"
#include "MSReader_write_internal.h"
#include "Messages.h"
#include "RampFile_internal.h"
#include "ReadAhead_internal.h"
#include "TextAhead_internal.h"
#include "WorkerPool.h"

namespace {

bool endsWith(const char* name, size_t len, const char* suffix) {
    size_t sl = std::strlen(suffix);
    return len >= sl && std::memcmp(name + len - sl, suffix, sl) == 0;
}

// The kind a spectrum read from a file of this format has.
MSSpectrumType textKind(MSFileFormat f) {
    switch (f) {
        case ms1:
        case bms1:
        case cms1:
            return MS1;
        case ms2:
        case bms2:
        case cms2:
            return MS2;
        case zs:
            return ZS;
        case uzs:
            return UZS;
        default:
            return Unspecified;
    }
}

}  // namespace

MSReader::MSReader()
    : dataFile(nullptr),
      headerLineCount(0),
      fileSize(0),
      searchOffset(0),
      searchStep(0),
      intensityPrecision(1),
      mzPrecision(4),
      binaryVersion(0),
      binaryKind(0),
      currentFormat(unknown),
      compressPeaks(false),
      scanOffsets(nullptr),
      rampHandle(nullptr),
      rampIsOpen(false),
      lastScanIndex(0),
      scanCursor(0),
      mgfOutput(false),
      mgfHighRes(false),
      lastEnd(ReadEnd::None),
      aheadAllowed(false),
      primed(false) {
    std::memset(&header, 0, sizeof header);
    dataFileName[0] = '\0';
}

MSReader::~MSReader() {
    closeFile();
    delete dataFile;
    if (rampIsOpen) closeRampFile();
}

namespace {

// A stream without a name's extension is text MS2 when it starts like one: an
// H or S line (after blank lines).
bool looksLikeText(std::string_view head) {
    size_t i = 0;
    while (i < head.size() && (head[i] == '\n' || head[i] == '\r')) ++i;
    return i + 1 < head.size() && (head[i] == 'H' || head[i] == 'S') &&
           (head[i + 1] == '\t' || head[i + 1] == ' ');
}

}  // namespace

MSFileFormat MSReader::checkFileFormat(const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0') return unknown;
    size_t len = std::strlen(fileName);
    // A gzip file has the format of its name without ".gz"; InFile below reads
    // the decompressed content.
    if (endsWith(fileName, len, ".gz")) len -= 3;
    struct Suffix {
        const char* text;
        MSFileFormat format;
    };
    static const Suffix suffixes[] = {
        {".ms1", ms1},        {".MS1", ms1},        {".ms2", ms2},     {".MS2", ms2},
        {".zs", zs},          {".ZS", zs},          {".uzs", uzs},     {".UZS", uzs},
        {".msmat", msmat},    {".MSMAT", msmat},    {".raw", raw},     {".RAW", raw},
        {".mzXML", mzXML},    {".mzxml", mzXML},    {".MZXML", mzXML}, {".mzData", mzData},
        {".mzdata", mzData},  {".MZDATA", mzData},  {".mzML", mzML},   {".mzml", mzML},
        {".MZML", mzML},      {".mgf", mgf},        {".MGF", mgf},     {".sqlite3", sqlite},
        {".SQlite3", sqlite}, {".SQLite3", sqlite}, {".psm", psm},     {".PSM", psm},
    };
    for (const Suffix& s : suffixes) {
        if (!endsWith(fileName, len, s.text)) continue;
        if (s.format == raw) {
            sayFailure(
                "Thero RAW files are only supported on Windows operating system with "
                "Xcalibur installed.");
            return unknown;
        }
        return s.format;
    }

    // The kind code at the start of the file, looked at in the input opened
    // for the reader (see openInput) when there is one. A pipe or FIFO cannot
    // be opened again for the reader without losing what was read here: it is
    // opened so for the reader to take over.
    struct stat st;
    const bool stream = primedFor(fileName) ? !dataFile->isRegular()
                                            : ::stat(fileName, &st) == 0 && !S_ISREG(st.st_mode) &&
                                                  !S_ISDIR(st.st_mode);
    const bool openHere =
        dataFile != nullptr && dataFile->isOpen() && std::strcmp(fileName, dataFileName) == 0;
    if (openHere && !primed && stream) return currentFormat;  // being read: its start is gone
    if (stream && !openHere) openInput(fileName);
    InFile own;
    InFile* in = &own;
    if (primedFor(fileName)) {
        in = dataFile;
    } else if (!own.open(fileName)) {
        sayFailure("Error! Cannot open file to check file format.");
        return unknown;
    }
    // Looked at, not consumed: the reader takes the input from its start. A
    // stream, or a name under /dev/ (standard input from a file), has no
    // extension: it is text MS2 when it starts like that.
    const bool unnamed = stream || std::strncmp(fileName, "/dev/", 5) == 0;
    std::string_view head = in->lookAhead(512);
    unsigned char b[8];
    const size_t n = std::min(head.size(), sizeof b);
    std::memcpy(b, head.data(), n);
    if (unnamed) {
        int kind = n >= 4 ? static_cast<int32_t>(loadLE32(b)) : 0;
        if ((kind < 1 || kind > 4) && looksLikeText(head)) return ms2;
    }
    if (n < 4) return unknown;
    int kind = static_cast<int32_t>(loadLE32(b));
    if (n == 8) binaryVersion = static_cast<int32_t>(loadLE32(b + 4));
    switch (kind) {
        case 1:
            return bms1;
        case 2:
            return cms1;
        case 3:
            return bms2;
        case 4:
            return cms2;
        default:
            return unknown;
    }
}

bool MSReader::openInput(const char* fileName) {
    closeFile();
    primed = false;
    if (dataFile == nullptr) dataFile = new InFile;
    if (fileName == nullptr || !dataFile->open(fileName)) {
        dataFile->close();
        std::memset(&header, 0, sizeof header);
        headerLineCount = 0;
        return false;
    }
    std::snprintf(dataFileName, sizeof dataFileName, "%s", fileName);
    primed = true;
    return true;
}

bool MSReader::primedFor(const char* fileName) const {
    return primed && fileName != nullptr && dataFile != nullptr && dataFile->isOpen() &&
           dataFile->tell() == 0 && std::strcmp(fileName, dataFileName) == 0;
}

const char* MSReader::inputDamage() {
    if (!primed || dataFile == nullptr || !dataFile->isOpen() || !dataFile->isGzip())
        return nullptr;
    return dataFile->atEnd() && dataFile->failed() ? dataFile->errorText() : nullptr;
}

int MSReader::openFile(const char* fileName, bool text) {
    stopAhead();
    aheadAllowed = false;
    if (dataFile == nullptr) dataFile = new InFile;
    // The input opened for the reader is taken over as it stands.
    const bool taken = primedFor(fileName);
    primed = false;
    if (!taken && (fileName == nullptr || !dataFile->open(fileName))) {
        dataFile->close();
        std::memset(&header, 0, sizeof header);
        headerLineCount = 0;
        return 1;
    }
    std::snprintf(dataFileName, sizeof dataFileName, "%s", fileName);
    // A gzip file's size is known only once it has been inflated to the end:
    // it is found when a search by scan number first needs it (-1 until then).
    fileSize = dataFile->sizeKnown() ? dataFile->size() : -1;
    lastEnd = ReadEnd::None;
    searchOffset = 0;
    searchStep = fileSize / 2;
    aheadAllowed = text && !dataFile->isGzip();
    if (text) {
        std::memset(&header, 0, sizeof header);
        headerLineCount = 0;
        dataFile->readCrAsLineEnd();
    } else {
        readBinaryFileHeader();
    }
    return 0;
}

void MSReader::closeFile() {
    stopAhead();
    aheadAllowed = false;
    primed = false;
    if (dataFile != nullptr) dataFile->close();
}

bool MSReader::readFile(const char* fileName, Spectrum& s, int scNum) {
    if (fileName != nullptr) {
        // One open serves the format check and the reader.
        if (!primedFor(fileName)) openInput(fileName);
        currentFormat = checkFileFormat(fileName);
    }
    return readFile(fileName, currentFormat, s, scNum);
}

bool MSReader::readFile(const char* fileName, MSFileFormat mff, Spectrum& s, int scNum) {
    currentFormat = mff;
    switch (mff) {
        case bms1:
        case bms2:
            compressPeaks = false;
            return readFile(fileName, false, s, scNum);
        case cms1:
        case cms2:
            compressPeaks = true;
            return readFile(fileName, false, s, scNum);
        case ms1:
        case ms2:
        case uzs:
        case zs:
            return readFile(fileName, true, s, scNum);
        case mzXML:
        case mzData:
        case mzML:
            return readRampFile(fileName, s, scNum);
        default:
            return false;
    }
}

bool MSReader::readFile(const char* fileName, bool text, Spectrum& s, int scNum) {
    if (ahead != nullptr) {
        if (fileName == nullptr && text && scNum == 0 && !aheadOnXml &&
            aheadKind == textKind(currentFormat)) {
            int64_t end = 0;
            if (ahead->next(s, end)) {
                dataFile->seek(end);
                lastEnd = ReadEnd::None;
                return true;
            }
            aheadAllowed = false;  // the rest, if any, is read here
        }
        stopAhead();
    }
    s.clear();
    if (fileName != nullptr) {
        // The format is looked at before the reader consumes anything, in the
        // one open file that the reader then takes over.
        const bool ready = primedFor(fileName) || openInput(fileName);
        const MSFileFormat format = ready ? checkFileFormat(fileName) : currentFormat;
        if (!ready || openFile(fileName, text) == 1) {
            lastEnd = ReadEnd::NotOpen;
            return false;
        }
        currentFormat = format;
    } else if (dataFile == nullptr || !dataFile->isOpen()) {
        lastEnd = ReadEnd::NotOpen;
        return false;
    }

    if (scNum != 0) aheadAllowed = false;
    if (scNum != 0 && fileSize < 0) {
        fileSize = dataFile->size();
        searchStep = fileSize / 2;
    }

    s.setFileType(textKind(currentFormat));
    if (!text) return readBinarySpec(s, scNum);
    const ReadEnd before = lastEnd;
    const bool read = readTextSpec(s, scNum);
    if (scNum == 0 && before != ReadEnd::CleanEnd && lastEnd == ReadEnd::CleanEnd &&
        !checkTextEnd(fileName != nullptr)) {
        s.clear();
        lastEnd = ReadEnd::NotOpen;
        return false;
    }
    if (read && scNum == 0 && aheadAllowed && lastEnd == ReadEnd::None)
        startAhead(textKind(currentFormat));
    return read;
}

void MSReader::startAhead(MSSpectrumType kind) {
    InFile& in = *dataFile;
    if (in.isGzip() || in.failed() || in.crLineEnds() || !in.sizeKnown() ||
        in.size() < readOptions.textAheadFrom) {
        aheadAllowed = false;
        return;
    }
    // Not at the end, and a regular file (anything else has size 0).
    if (in.tell() >= in.size() || in.peek() != 'S') return;
    aheadAllowed = false;
    // The pieces are read at offsets, through a descriptor of their own.
    const int fd = in.duplicate();
    if (fd < 0) return;
    const size_t depth = workers::aheadDepth(readOptions.textChunk);
    std::unique_ptr<lookahead::Source> source;
    try {
        source = lookahead::textSource(fd, in.tell(), in.size(), kind, &MSReader::parseAheadSpec,
                                       readOptions, depth);
        ahead = std::make_unique<lookahead::Reader>(std::move(source), in.tell(), depth);
    } catch (const std::exception&) {
        if (source == nullptr) ::close(fd);  // no memory: read here
        return;
    }
    aheadOnXml = false;
    aheadKind = kind;
}

void MSReader::stopAhead() {
    if (ahead == nullptr) return;
    const int64_t at = ahead->stop();
    aheadPieces += ahead->piecesTaken();
    ahead.reset();
    if (aheadOnXml)
        scanCursor = static_cast<int>(at);
    else if (dataFile != nullptr && dataFile->isOpen())
        dataFile->seek(at);
}

uint64_t MSReader::piecesReadAhead() const {
    return aheadPieces + (ahead != nullptr ? ahead->piecesTaken() : 0);
}

MSHeader& MSReader::getHeader() {
    return header;
}

int MSReader::getPercent() {
    if (dataFile != nullptr && dataFile->isOpen()) {
        // For a gzip file: the compressed bytes inflated so far.
        int64_t total = dataFile->progressSize();
        if (total <= 0) return 0;
        return static_cast<int>(static_cast<double>(dataFile->progressTell()) / total * 100);
    }
    if (rampHandle != nullptr) {
        // Through the scans in file order, or by number when read that way.
        int total = rampScanCount(rampHandle) > 0 ? rampScanCount(rampHandle) : lastScanIndex;
        if (total <= 0) return 0;
        return static_cast<int>(static_cast<double>(scanCursor) / total * 100);
    }
    return -1;
}

int MSReader::getLastScan() {
    return rampHandle != nullptr ? lastScanIndex : -1;
}

bool MSReader::findSpectrum(int i) {
    stopAhead();
    aheadAllowed = false;
    if (fileSize < 0 && dataFile != nullptr && dataFile->isOpen()) fileSize = dataFile->size();
    InFile* in = dataFile != nullptr && dataFile->isOpen() ? dataFile : nullptr;
    if (i != 0) return bisect(searchOffset, searchStep, fileSize, i == -1 ? -1 : 1, in);
    searchOffset = fileSize / 2;
    searchStep = searchOffset / 2;
    if (in != nullptr) in->seek(searchOffset);
    return searchStep > 0 && searchOffset > 0 && searchOffset < fileSize;
}

bool MSReader::bisect(int64_t& offset, int64_t& step, int64_t fileSize, int dir, InFile* in) {
    offset += dir < 0 ? -step : step;
    step /= 2;
    if (in != nullptr) in->seek(offset);
    return step > 0 && offset > 0 && offset < fileSize;
}

void MSReader::setPrecision(int i, int j) {
    intensityPrecision = i;
    mzPrecision = j;
}
void MSReader::setPrecisionInt(int i) {
    intensityPrecision = i;
}
void MSReader::setPrecisionMZ(int i) {
    mzPrecision = i;
}
void MSReader::setCompression(bool b) {
    compressPeaks = b;
}
void MSReader::setHighResMGF(bool b) {
    mgfHighRes = b;
}

void MSReader::setFilter(MSSpectrumType m) {
    spectrumFilter.clear();
    spectrumFilter.push_back(m);
}

void MSReader::setFilter(std::vector<MSSpectrumType>& m) {
    for (MSSpectrumType t : m) spectrumFilter.push_back(t);
}

void MSReader::writeSpecHeader(OutFile& f, bool text, Spectrum& s) {
    if (text)
        writeTextSpecHeader(f, s);
    else
        writeBinarySpecHeader(f, s);
}

void MSReader::reportDamage(const char* what) {
    // A damaged gzip stream, or a file cut while being read, ends the data
    // early; say so rather than the symptom.
    if (dataFile != nullptr && dataFile->failed()) what = dataFile->errorText();
    sayFailure(std::string("Cannot read ") + dataFileName + ": " + what);
}

namespace {

// What the first bytes of a file that should be text are instead, or null.
const char* notText(InFile& in) {
    if (!in.seek(0)) return nullptr;
    char head[512];
    size_t n = in.read(head, sizeof head);
    size_t i = 0;
    if (n >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0) i = 3;
    while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
    if (i < n && head[i] == '<') return "its content is XML, not text";
    for (size_t k = 0; k < n; k++) {
        auto c = static_cast<unsigned char>(head[k]);
        if (c == 0 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f'))
            return "its content is binary, not text";
    }
    return nullptr;
}

}  // namespace

void MSReader::reportTooManyPeaks(int scan) {
    sayFailure(std::string("Cannot read ") + dataFileName + ": scan " + std::to_string(scan) +
               " has more than " + std::to_string(readOptions.peakLimit) + " peaks");
    lastEnd = ReadEnd::Damaged;
}

bool MSReader::checkTextEnd(bool opening) {
    InFile& in = *dataFile;
    if (opening && headerLineCount == 0 && in.tell() > 0) {
        // Not one header line nor a spectrum in a file that is not empty.
        std::string line =
            std::string("No header line or spectrum could be read from ") + dataFileName;
        if (const char* what = notText(in)) line += std::string(": ") + what;
        sayFailure(line);
        return false;
    }
    if (in.endsWithoutLineEnd())
        sayWarning(std::string(dataFileName) +
                   " does not end with a line end; its last line may be cut short");
    return true;
}
