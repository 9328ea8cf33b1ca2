#pragma once
// MSReader: recognises, reads, writes and appends spectrum files of every
// supported format. One reader holds at most one open input at a time.
//
// The members are spread over one file per format: MSReader.cpp (recognising,
// opening, dispatch), MSReader_text.cpp, MSReader_binary.cpp, MSReader_mgf.cpp,
// MSReader_write.cpp and MSReader_ramp.cpp (mzXML, mzData and mzML).
//
// Any input whose name ends in ".gz" is read through gzip: its format is that
// of the name without the ".gz" (for the binary kinds, the kind code of the
// decompressed content). Outputs are never compressed.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "MSObject.h"
#include "Spectrum.h"

enum MSFileFormat {
    bms1 = 0,
    bms2 = 1,
    cms1 = 2,
    cms2 = 3,
    mgf = 4,
    ms1 = 5,
    ms2 = 6,
    msmat = 7,
    mzXML = 8,
    mzData = 9,
    raw = 10,
    sqlite = 11,
    psm = 12,
    uzs = 13,
    zs = 14,
    unknown = 15,
    mzML = 16
};

// How MGF blocks are titled: the plain style, or the search style with the run's
// name in the title, SCANS and RTINSECONDS, no file-level CHARGE line, one
// block per charge state in both layouts and titles unique within the file.
enum class MgfStyle { Plain, Search };

// How an MS/MS spectrum's charge states go into an mzML output: one spectrum
// per state, each with the one precursor of that state and an id of its own
// (Spectra), or one spectrum with one precursor per state (Precursors).
enum class MzmlStates { Spectra, Precursors };

struct MSScanInfo {
    int scanNumber[2];
    int numDataPoints;
    int numEZStates;
    int numZStates;
    float rTime;
    float IIT;
    float BPI;
    double mz;
    double convA;
    double convB;
    double TIC;
    double BPM;
};

class InFile;
class OutFile;
class WriteWorkers;
struct BatchWrites;
struct MzmlOutput;
class SourceDigest;
struct MzmlScratch;
struct MzmlRecords;
struct MzmlOutputDeleter {
    void operator()(MzmlOutput* p) const;
};
struct MgfTitles;
struct MgfTitlesDeleter {
    void operator()(MgfTitles* p) const;
};
struct MgfMarks;
class ScanRepeats;
namespace lookahead {
class Reader;
}
struct RAMPFILE;
typedef int64_t ramp_fileoffset_t;

// How a reader reads, for tests: the defaults are what a run uses.
struct MSReadOptions {
    // The most peaks a spectrum read from any format may have: 64 Mi, far
    // beyond any real spectrum and about 1 GiB of peaks in memory. A spectrum
    // with more stops reading as a damaged record does, with one line naming
    // the file and the scan.
    int64_t peakLimit = int64_t{1} << 26;
    // A large file read in file order is read ahead in pieces on the worker
    // pool: a plain text file of textAheadFrom bytes or more in chunks of
    // textChunk bytes (a spectrum longer than textMaxChunk is left to the
    // reader itself: a file without S lines is never read into memory whole);
    // a plain mzXML, mzData or mzML file of xmlAheadFrom bytes or more in
    // pieces of at most xmlPieceScans scans, spanning at most xmlPieceBytes
    // bytes and decoding at most xmlPiecePeaks peaks beyond their first scan.
    int64_t textAheadFrom = int64_t{8} << 20;
    // Chunks of 1 MiB rather than more: each pool thread parses its chunks'
    // spectra into its own heap, and a larger chunk made each heap's high
    // mark, and so the run's memory, grow with the length of the file.
    size_t textChunk = size_t{1} << 20;
    size_t textMaxChunk = size_t{64} << 20;
    int64_t xmlAheadFrom = int64_t{4} << 20;
    int xmlPieceScans = 64;
    int64_t xmlPieceBytes = int64_t{4} << 20;
    int64_t xmlPiecePeaks = int64_t{1} << 21;
};

// How the last read ended, for callers that must tell a clean end of the data
// from a stop at damaged input.
enum class ReadEnd {
    None,      // a spectrum was delivered (or nothing has been read yet)
    CleanEnd,  // the data ended normally
    Damaged,   // reading stopped at a damaged or cut-short record (reported)
    NotOpen    // the file could not be opened or no file is open
};

// Records formatted apart from the file they go to (MSReader::formatAppend),
// with scratch of their own; kept from batch to batch for the room it has.
class FormattedBatch {
  public:
    FormattedBatch();
    ~FormattedBatch();
    FormattedBatch(const FormattedBatch&) = delete;
    FormattedBatch& operator=(const FormattedBatch&) = delete;

    struct Parts;  // MSReader_write_internal.h

  private:
    friend class MSReader;
    std::unique_ptr<Parts> parts;
};

class MSReader {
  public:
    MSReader();
    ~MSReader();
    MSReader(const MSReader&) = delete;
    MSReader& operator=(const MSReader&) = delete;

    // A trailing ".gz" is passed over: "run.ms2.gz" gives ms2.
    MSFileFormat checkFileFormat(const char* fileName);
    // Opens fileName as the reader's input, at its start, for the next format
    // check and read by that name: both then use this one open file (a read
    // by name opens it so itself when it is not open yet). False, without a
    // message, when it cannot be opened or is a folder.
    bool openInput(const char* fileName);
    // Why no byte can be read from the start of the input opened so, when its
    // gzip data are damaged there; null otherwise.
    const char* inputDamage();
    // 0 opened, 1 not opened.
    int openFile(const char* fileName, bool text = false);
    void closeFile();

    // scNum 0 reads the next spectrum; any other value the spectrum with that
    // first scan number. A null name continues with the open file.
    bool readFile(const char* fileName, Spectrum& s, int scNum = 0);
    bool readFile(const char* fileName, MSFileFormat mff, Spectrum& s, int scNum = 0);
    bool readFile(const char* fileName, bool text, Spectrum& s, int scNum = 0);
    ReadEnd lastReadEnd() const { return lastEnd; }

    // Set while no file is being read.
    void setReadOptions(const MSReadOptions& o) { readOptions = o; }
    const MSReadOptions& getReadOptions() const { return readOptions; }
    // How many pieces the reader has read ahead on the pool so far (for tests).
    uint64_t piecesReadAhead() const;

    MSHeader& getHeader();
    int getPercent();
    int getLastScan();
    bool findSpectrum(int i);

    void setPrecision(int i, int j);
    void setPrecisionInt(int i);
    void setPrecisionMZ(int i);
    void setCompression(bool b);
    void setHighResMGF(bool b);
    void setFilter(MSSpectrumType m);
    void setFilter(std::vector<MSSpectrumType>& m);

    // Writing and appending answer true when everything asked was written; false
    // (after a one-line message) when nothing or not all of it could be written.
    // A null name, and the psm format (refused silently), answer false without one;
    // writing by format with a null name still makes that format's settings and
    // still reports a refused format.
    bool writeFile(const char* fileName, MSFileFormat mff, MSObject& m,
                   const char* unused = nullptr);
    bool writeFile(const char* fileName, bool text, MSObject& m);
    bool appendFile(const char* fileName, MSObject& m);
    bool appendFile(const char* fileName, Spectrum& s);
    bool appendFile(const char* fileName, bool text, Spectrum& s);
    bool appendFile(const char* fileName, bool text, MSObject& m);
    // appendFile(fileName, m) in three steps, so that batches can be formatted on
    // several threads while the ones before them are being written:
    //   - appendFormat(fileName): the format appendFile appends records of to
    //     that name (unknown when it appends none: a ".gz" name, a name of no
    //     appendable format);
    //   - formatAppend(mff, m, begin, end, into): spectra [begin, end) of m
    //     formatted into `into` as appendFile would append them to a file of
    //     format mff (for mzML, all but what depends on where they land). It
    //     reads nothing but the writer's settings and m, and changes neither,
    //     so several batches of one writer may be formatted at once, on any
    //     threads, each into its own FormattedBatch; the settings must stay as
    //     they are meanwhile. It throws only what allocation throws;
    //   - appendFormatted(fileName, batch): appends them to fileName, after what
    //     was appended to it before, answering and saying what appendFile would
    //     have (a record that could not be made fails the append there). The
    //     batches of one file go in the order of their records.
    MSFileFormat appendFormat(const char* fileName);
    void formatAppend(MSFileFormat mff, MSObject& m, size_t begin, size_t end,
                      FormattedBatch& into);
    bool appendFormatted(const char* fileName, FormattedBatch& batch);
    // Completes an output written by writeFile and appendFile: an mzML file gets
    // its closing tags, spectrum count, index and checksum here, and claims to be
    // complete only afterwards. Any other format is complete already (true).
    bool finishFile(const char* fileName);

    // Output settings. MGF title style; the run's name for search-style titles
    // and the mzML run (the data file's name without folders, ".gz" and format
    // suffix, see runNameOf); mzML peak arrays zlib-compressed (default) or not;
    // mzML charge states as precursors of one spectrum (default) or as
    // spectra of their own; mzML retention times: the spectra's times are
    // seconds (default, as the mzML, mzXML and mzData readers give them) or
    // minutes; mzML MS1 spectra marked as profile spectra rather than
    // centroided (the default, and always for MS/MS spectra).
    void setMgfStyle(MgfStyle m) { mgfStyle = m; }
    MgfStyle getMgfStyle() const { return mgfStyle; }
    void setRunName(const char* name) { runName = name != nullptr ? name : ""; }
    // The run name, and the name and format of the mzML's source file, from the
    // data file's name.
    void setSourceFile(const char* dataName);
    // Those of other, whose mzML outputs then share with this writer's the one
    // reading of the source file for its checksum.
    void shareSourceFile(const MSReader& other);
    const std::string& getRunName() const { return runName; }
    void setMzmlCompression(bool b) { mzmlCompress = b; }
    void setMzmlStates(MzmlStates m) { mzmlStates = m; }
    void setMzmlMinutes(bool b) { mzmlMinutes = b; }
    void setMzmlProfileMs1(bool b) { mzmlProfileMs1 = b; }
    // A data file's run name: "/data/day1.run.ms2.gz" gives "day1.run"; control
    // characters (a line end in the name) become '_'.
    static std::string runNameOf(const char* dataFileName);

    // Format steps.
    // Reads the fixed part of one binary record; false at the end of the file
    // (nothing left) or when the record is cut short (then damaged is set).
    bool readSpecHeader(InFile& f, MSScanInfo& ms);
    void writeSpecHeader(OutFile& f, bool text, Spectrum& s);
    void writeBinarySpec(OutFile& f, Spectrum& s);
    void writeTextSpec(OutFile& f, Spectrum& s);
    bool readCompressSpec(InFile& f, MSScanInfo& ms, Spectrum& s);
    void writeCompressSpec(OutFile& f, Spectrum& s);

    // Settings and state, for callers and tests.
    int getBinaryVersion() const { return binaryVersion; }
    int getBinaryKind() const { return binaryKind; }
    bool getCompression() const { return compressPeaks; }
    bool getHighResMGF() const { return mgfHighRes; }
    int getPrecisionInt() const { return intensityPrecision; }
    int getPrecisionMZ() const { return mzPrecision; }
    int64_t getSearchOffset() const { return searchOffset; }
    int64_t getSearchStep() const { return searchStep; }
    MSFileFormat getCurrentFormat() const { return currentFormat; }
    const std::vector<MSSpectrumType>& getFilter() const { return spectrumFilter; }

  private:
    struct TextState;
    bool readTextSpec(Spectrum& s, int scNum);
    static bool scanTextSpec(InFile& in, Spectrum& s, int scNum, TextState& st, MSReader* reporter);
    // Reads one spectrum of a chunk read ahead, from its S line; it keeps one
    // peak more than peakLimit when it has more. False when the spectrum is
    // the reader's own to read and report (too many peaks, a damaged field).
    static bool parseAheadSpec(InFile& in, Spectrum& s, int64_t peakLimit);
    // One step of the bisection by scan number: the probe moves back (dir -1)
    // or on (dir 1) by the step, which then halves, and in (when given) is
    // moved to it. True while the probe lies inside the file and the step is
    // not used up.
    static bool bisect(int64_t& offset, int64_t& step, int64_t fileSize, int dir, InFile* in);
    // Starts reading ahead after an in-order read of a large text file, when
    // the file position rests on the next S line.
    void startAhead(MSSpectrumType kind);
    // Starts reading ahead the scans of the XML file after scanCursor, up to
    // last, when it is large enough for it to pay.
    void startXmlAhead(int last);
    // Stops reading ahead; reading goes on where the read-ahead got to (the
    // text file's position, or the scan cursor).
    void stopAhead();
    bool readBinarySpec(Spectrum& s, int scNum);
    bool readRampFile(const char* fileName, Spectrum& s, int scNum);
    // Opens an mzXML or mzData file and its scan index; false after a line on
    // standard error.
    bool openRampFile(const char* fileName);
    void closeRampFile();
    void writeTextSpecHeader(OutFile& f, Spectrum& s);
    void writeBinarySpecHeader(OutFile& f, Spectrum& s);
    // The MGF block or blocks of s. Search-style titles mark s as the
    // repeat-th repeat of its scan number in the file; with marks, the mark is
    // left out and where it goes recorded instead, for text formatted before
    // the repeats are known (see writeMarked).
    void writeMgfSpec(OutFile& f, Spectrum& s, int repeat = 0, MgfMarks* marks = nullptr);
    // The scan numbers written to the search-style MGF file fileName so far,
    // counted from its whole-file write (fresh) or from this writer's first
    // append to it; null in the plain style, whose titles need none.
    ScanRepeats* mgfRepeats(const char* fileName, bool fresh);
    // Reads the kind code, version and header block of a binary file just opened.
    bool readBinaryFileHeader();
    void writeTextHeader(OutFile& f, MSHeader& h);
    void writeBinaryHeader(OutFile& f, MSHeader& h);
    // Prints a one-line message about fileName on standard output.
    void reportDamage(const char* what);
    // At the clean end of a text file read in file order: false (after one
    // line) when the read that opened it found nothing at all; warns when the
    // last line has no line end.
    bool checkTextEnd(bool opening);
    // Reports a spectrum of more than the peak limit and marks the read damaged.
    void reportTooManyPeaks(int scan);
    // The buffers large batches are formatted in, made when first needed.
    WriteWorkers& writePool();
    // The writes and appends of a collection, with limits of the caller's.
    friend struct BatchWrites;

    InFile* dataFile;
    MSHeader header;
    int headerLineCount;
    int64_t fileSize;
    int64_t searchOffset;
    int64_t searchStep;
    int intensityPrecision;
    int mzPrecision;
    int binaryVersion;
    int binaryKind;
    MSFileFormat currentFormat;
    bool compressPeaks;
    ramp_fileoffset_t* scanOffsets;
    RAMPFILE* rampHandle;
    bool rampIsOpen;
    int lastScanIndex;
    int scanCursor;
    std::vector<MSSpectrumType> spectrumFilter;
    bool mgfOutput;
    bool mgfHighRes;

    ReadEnd lastEnd;
    MSReadOptions readOptions;
    // A large file read in file order is read ahead on the pool: the text file
    // (its spectra of the kind aheadKind) or the XML file (aheadOnXml, the
    // scans passing aheadFilter). A read of another kind or by scan number, a
    // search, closing and the end stop it; the file position or scan cursor
    // follows the spectra handed out, so reading on without them starts where
    // they end. aheadAllowed and xmlAheadAllowed: whether it may still start
    // for the text file and for the XML file.
    std::unique_ptr<lookahead::Reader> ahead;
    bool aheadOnXml = false;
    MSSpectrumType aheadKind = Unspecified;
    std::vector<MSSpectrumType> aheadFilter;
    bool aheadAllowed;
    bool xmlAheadAllowed = false;
    uint64_t aheadPieces = 0;  // taken by read-aheads stopped
    char dataFileName[4096];   // for messages about damaged input
    // dataFile is open on dataFileName, at its start, for the format check to
    // look at and openFile or the XML reader to take (see openInput).
    bool primed;
    bool primedFor(const char* fileName) const;

    // Scratch for compressed peak data, grown when needed and kept from record
    // to record, so reading and writing cms files allocates nothing per record.
    std::vector<unsigned char> peakScratch;  // one uncompressed m/z or intensity array
    std::vector<unsigned char> zlibScratch;  // the zlib streams of one record
    std::unique_ptr<WriteWorkers> writeWorkers;

    MgfStyle mgfStyle = MgfStyle::Plain;
    std::string runName;
    bool mzmlCompress = true;
    MzmlStates mzmlStates = MzmlStates::Precursors;
    std::unique_ptr<MgfTitles, MgfTitlesDeleter> mgfTitles;
    bool mzmlMinutes = false;
    bool mzmlProfileMs1 = false;
    // The mzML file being written: where its spectra start, for the index.
    std::unique_ptr<MzmlOutput, MzmlOutputDeleter> mzmlOut;
    std::string sourceName;
    std::string sourcePath;
    MSFileFormat sourceFormat = unknown;
    std::shared_ptr<SourceDigest> sourceDigest;
    bool startMzml(const char* fileName, MSObject& m);
    // Appends the spectra of m, or s, or the records formatted already.
    bool appendMzml(const char* fileName, MSObject* m, Spectrum* s,
                    FormattedBatch::Parts* formatted = nullptr);
    bool finishMzml(const char* fileName);
    // The record or records of s, all but their indexes and ids, into r; false
    // when its peaks cannot be compressed. Reads only the writer's settings and
    // s, so several threads may format at once.
    bool formatMzmlRecords(MzmlRecords& r, MzmlScratch& st, Spectrum& s) const;
    bool writeMzmlSpectra(MzmlOutput& st, std::FILE* f, MSObject* m, Spectrum* one);
    void formatMzmlBatch(MSObject& m, size_t begin, size_t end, FormattedBatch::Parts& into) const;
};
