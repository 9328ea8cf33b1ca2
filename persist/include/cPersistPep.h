#pragma once
// The persistent-peptide store: the scans of a ZV results file, the persistent
// peptides found in them, and those set aside.
//
// The records hold what the ZV file holds, compactly. Texts (file names and
// modification tokens, of which a run has few distinct ones) are PepText
// handles to one shared copy; a persistent peptide's trace holds as many
// entries as it has occurrences. Both keep the values of fixed text fields of
// 256 characters and a trace of 200 entries: a text is cut to 255 characters
// (and at a NUL), and trace entries past those stored read as zeros.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// An immutable text of at most 255 characters, shared by its copies (copying
// takes a reference, never the characters). The empty text holds nothing.
class PepText {
  public:
    static constexpr size_t kMaxLength = 255;

    PepText() noexcept = default;
    // The text up to its first NUL, cut to kMaxLength characters.
    PepText(std::string_view text);
    PepText(const char* text) : PepText(std::string_view(text ? text : "")) {}
    PepText(const std::string& text) : PepText(std::string_view(text)) {}
    PepText(const PepText& o) noexcept : rep(o.rep) { retain(); }
    PepText(PepText&& o) noexcept : rep(o.rep) { o.rep = nullptr; }
    PepText& operator=(const PepText& o) noexcept {
        if (rep != o.rep) {
            o.retain();
            release();
            rep = o.rep;
        }
        return *this;
    }
    PepText& operator=(PepText&& o) noexcept {
        if (this != &o) {
            release();
            rep = o.rep;
            o.rep = nullptr;
        }
        return *this;
    }
    ~PepText() { release(); }

    // NUL-terminated; "" for the empty text. Valid while this handle holds it.
    const char* c_str() const noexcept { return rep ? rep->text : ""; }
    std::string_view view() const noexcept {
        return rep ? std::string_view(rep->text, rep->size) : std::string_view();
    }
    operator std::string_view() const noexcept { return view(); }
    size_t size() const noexcept { return rep ? rep->size : 0; }
    bool empty() const noexcept { return rep == nullptr; }
    // Whether both hold the same characters.
    friend bool operator==(const PepText& a, const PepText& b) noexcept {
        return a.rep == b.rep || a.view() == b.view();
    }

  private:
    friend class PepTextCache;
    struct Rep {
        std::atomic<uint32_t> refs;
        uint32_t size;
        char text[1];  // size characters and a NUL
    };
    void retain() const noexcept {
        if (rep) rep->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept;

    Rep* rep = nullptr;
};

// Hands out one PepText for equal texts: a reader keeps one while it reads, so
// that the lines of a file share the copies of their repeated tokens. Holds at
// most a few hundred distinct texts at a time, the latest ones; the texts
// handed out stay valid whatever happens to the cache.
class PepTextCache {
  public:
    PepTextCache();
    PepTextCache(const PepTextCache&) = delete;
    PepTextCache& operator=(const PepTextCache&) = delete;
    // PepText(text), shared with the equal text handed out last, if any.
    PepText get(std::string_view text);

  private:
    static constexpr size_t kSlots = 512;
    std::unique_ptr<PepText[]> slots;
    PepText lastText;  // the text handed out last
};

struct sPep {
    // Stored in this order (not that of the ZV line) to pack it into 40 bytes.
    int charge = 0;
    float intensity = 0.0f;
    double monoMass = 0.0;  // neutral monoisotopic mass
    double basePeak = 0.0;  // m/z of the most abundant isotope peak
    PepText mods;
    double corr = 0.0;
};

struct sScan {
    std::vector<sPep> peps;
    int scanNum = 0;
    float rTime = 0.0f;  // minutes
    PepText fileName;
};

struct sTrace {
    int scanNum;
    float intensity;
    double monoMass;
};

// A persistent peptide's trace: up to kCapacity entries, of which the first
// size() are stored; the others read as zeros. Writing an entry past size()
// stores the entries up to it. Copies are deep. The entries are held by the
// list alone, or in a block shared with the traces of other lists, each in
// its own place there (see share()); the block lasts as long as any of them.
class TraceList {
  public:
    static constexpr size_t kCapacity = 200;

    TraceList() noexcept = default;
    TraceList(const TraceList& o) { assign(o.data(), o.size()); }
    TraceList(TraceList&& o) noexcept : traces(std::move(o.traces)), count(o.count) { o.count = 0; }
    TraceList& operator=(const TraceList& o) {
        if (this != &o) assign(o.data(), o.size());
        return *this;
    }
    TraceList& operator=(TraceList&& o) noexcept {
        if (this != &o) {
            traces = std::move(o.traces);
            count = o.count;
            o.count = 0;
        }
        return *this;
    }

    // t below kCapacity.
    const sTrace& operator[](size_t t) const noexcept {
        return t < count ? traces.get()[t] : kZero;
    }
    sTrace& operator[](size_t t);
    size_t size() const noexcept { return count; }
    const sTrace* data() const noexcept { return traces.get(); }
    // Stores exactly the n entries from p (n at most kCapacity).
    void assign(const sTrace* p, size_t n);
    // Takes the n entries (at most kCapacity) that start at `at`, which keeps
    // the memory they are in and points to entries of this list only.
    void share(std::shared_ptr<sTrace> at, size_t n) noexcept {
        traces = n > 0 ? std::move(at) : nullptr;
        count = static_cast<uint32_t>(n);
    }
    void clear() noexcept {
        traces.reset();
        count = 0;
    }

  private:
    static const sTrace kZero;
    std::shared_ptr<sTrace> traces;
    uint32_t count = 0;
};

struct realPep {
    PepText fileName;
    int firstScan = 0;
    int lastScan = 0;
    int numScans = 0;
    int charge = 0;
    double monoMass = 0.0;
    double basePeak = 0.0;
    float bestIntensity = 0.0f;
    float sumIntensity = 0.0f;
    float bestRTime = 0.0f;
    float firstRTime = 0.0f;
    float lastRTime = 0.0f;
    double bestCorr = 0.0;
    PepText mods;
    int bestScan = 0;
    double firstMass = 0.0;
    double lastMass = 0.0;
    double avgMass = 0.0;
    float firstIntensity = 0.0f;
    float lastIntensity = 0.0f;
    int traceCount = 0;  // 0 for peptides of 200 or more occurrences
    TraceList trace;
};

// The numbers of the finder's three lines, for the run's statistics.
struct FinderCounts {
    size_t persistent = 0;         // "Persistent PIDs: "
    size_t afterContaminants = 0;  // "After removing contaminants: "
    size_t inMassRange = 0;        // "From range <min> to <max>: "
};
// Whether a ZV-file argument names a featureXML file instead: it ends in
// ".featureXML" (or ".featurexml", ".FEATUREXML"), optionally followed by ".gz".
bool namesFeatureXML(const char* fileName);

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
    // The file is opened once. Lines end at line feeds, or at carriage returns
    // when the content has not one line feed; gzip content and streams tell by
    // their first line end, and a stream whose line feed comes only after lines
    // ended by carriage returns alone is refused ("Cannot read <name>: ...").
    // A last line without its line end gets a warning on standard error.
    bool readZV(const char* fileName);
    // Finds the persistent peptides; writes the report when the name is not empty.
    // False when the report file cannot be created (nothing is searched then), and
    // false after the search when the report could not be written whole; both are
    // reported as "Cannot write to " and the name.
    bool findPeps(const char* reportFile);
    // As above; counts gets the numbers of the three lines once they are said,
    // and stays as it was when nothing is searched.
    bool findPeps(const char* reportFile, FinderCounts& counts);
    // In place of readZV and findPeps: the features of an OpenMS featureXML
    // file (gzip when the name ends in ".gz") as the persistent peptides,
    // then the contaminant rule, the mass range, the three count lines and the
    // report as findPeps has them; scans are left empty. A feature is already
    // persistent: each of charge 1 or more is one peptide, with no search;
    // features of charge 0 are skipped, with one warning on standard error.
    // False after "Problem reading file." when the file cannot be opened, after
    // "Cannot read <name>: <why> at byte <offset>" when it is damaged, cut
    // short or not featureXML (nothing kept then), or as findPeps for the report.
    bool readFeatureXML(const char* fileName, const char* reportFile);
    // As above; counts gets the numbers of the three lines once they are said.
    bool readFeatureXML(const char* fileName, const char* reportFile, FinderCounts& counts);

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
    // Bytes of content (inflated, for gzip) the last readZV read: 0 for an
    // empty file, told apart from one that held nothing readable.
    uint64_t zvContentBytes = 0;
    std::vector<realPep> realPeps;
    std::vector<realPep> rejected;
    double ppm;
    double contam;
    double maxMass;
    double minMass;
};
