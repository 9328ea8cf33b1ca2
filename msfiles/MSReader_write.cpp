// Whole-file writes and appends in every writable format.
//
// Each call opens its output, writes and closes it again; only the settings
// (peak decimals, compressPeaks, binaryKind, mgfHighRes) live on between
// calls. A whole-file write puts the file header first (binary header block,
// H lines, or the MGF parameter lines); appends never do. Every answer is
// true only when the output could be opened and every byte reached the file.

#include <cstring>
#include <iostream>

#include "MSReader.h"
#include "OutFile.h"

namespace {

void say(const char* text) {
    std::cout << text << std::endl;
}

void cannotWrite(const char* fileName) {
    std::cout << "Cannot write to " << fileName << std::endl;
}

void cannotAppend() {
    say("Cannot append file: unknown or unsupported file type.");
}

// Closes f and answers whether everything reached the file, reporting once if not.
bool finish(OutFile& f, const char* fileName) {
    if (f.close()) return true;
    cannotWrite(fileName);
    return false;
}

enum class RecordKind { Text, Mgf, Binary, Compressed };

// The format an append by name writes: outputs are never compressed, so a
// ".gz" name has none.
MSFileFormat appendFormat(MSReader& r, const char* fileName) {
    size_t n = std::strlen(fileName);
    if (n >= 3 && std::memcmp(fileName + n - 3, ".gz", 3) == 0) return unknown;
    return r.checkFileFormat(fileName);
}

}  // namespace

bool MSReader::writeFile(const char* fileName, MSFileFormat mff, MSObject& m, const char*) {
    // The settings and the refusals do not depend on the name; a null name only
    // makes the whole-file write below write nothing.
    switch (mff) {
        case bms1:
        case bms2:
        case cms1:
        case cms2: {
            static const int kinds[] = {1, 3, 2, 4};  // by bms1, bms2, cms1, cms2
            mgfOutput = false;
            compressPeaks = mff == cms1 || mff == cms2;
            binaryKind = kinds[mff];
            return writeFile(fileName, false, m);
        }
        case mgf: {
            mgfOutput = true;
            compressPeaks = false;
            bool ok = writeFile(fileName, true, m);
            mgfOutput = false;
            return ok;
        }
        case ms1:
        case ms2:
        case uzs:
        case zs:
            mgfOutput = false;
            compressPeaks = false;
            return writeFile(fileName, true, m);
        case mzXML:
        case mzData:
            say("Cannot write mzXML or mzData formats. Nothing written.");
            return false;
        case mzML:
            say("Cannot write mzML format. Nothing written.");
            return false;
        case psm:
            // Refused without a word.
            return false;
        default:
            say("Unknown file format. Nothing written.");
            return false;
    }
}

bool MSReader::writeFile(const char* fileName, bool text, MSObject& m) {
    if (fileName == nullptr) return false;
    OutFile f;
    if (!f.open(fileName, false)) {
        cannotWrite(fileName);
        return false;
    }
    if (!text) {
        writeBinaryHeader(f, m.getHeader());
    } else if (mgfOutput) {
        f.write("COM=Generated in the Lumbrae\n");
        if (!mgfHighRes) f.write("CHARGE=2+ and 3+\n");
    } else {
        writeTextHeader(f, m.getHeader());
    }
    for (int i = 0; i < m.size() && f.ok(); ++i) {
        Spectrum& s = m.at(static_cast<unsigned>(i));
        if (text) {
            if (!mgfOutput) writeSpecHeader(f, true, s);
            writeTextSpec(f, s);
        } else {
            writeSpecHeader(f, false, s);
            if (compressPeaks)
                writeCompressSpec(f, s);
            else
                writeBinarySpec(f, s);
        }
    }
    return finish(f, fileName);
}

namespace {

// The record kind an append by name writes, or false when the name's format
// cannot be appended to.
bool appendKind(MSFileFormat mff, RecordKind& kind) {
    switch (mff) {
        case bms1:
        case bms2:
            kind = RecordKind::Binary;
            return true;
        case cms1:
        case cms2:
            kind = RecordKind::Compressed;
            return true;
        case mgf:
            kind = RecordKind::Mgf;
            return true;
        case ms1:
        case ms2:
        case uzs:
        case zs:
            kind = RecordKind::Text;
            return true;
        default:
            return false;
    }
}

void writeRecord(MSReader& r, OutFile& f, RecordKind kind, Spectrum& s) {
    switch (kind) {
        case RecordKind::Text:
            r.writeSpecHeader(f, true, s);
            r.writeTextSpec(f, s);
            break;
        case RecordKind::Mgf:
            r.writeTextSpec(f, s);
            break;
        case RecordKind::Binary:
            r.writeSpecHeader(f, false, s);
            r.writeBinarySpec(f, s);
            break;
        case RecordKind::Compressed:
            r.writeSpecHeader(f, false, s);
            r.writeCompressSpec(f, s);
            break;
    }
}

// Appends the spectra of m, or the one spectrum s when m is null, and closes.
bool appendRecords(MSReader& r, const char* fileName, RecordKind kind, MSObject* m, Spectrum* s) {
    OutFile f;
    if (!f.open(fileName, true)) {
        cannotWrite(fileName);
        return false;
    }
    if (m == nullptr) {
        writeRecord(r, f, kind, *s);
    } else {
        for (int i = 0; i < m->size() && f.ok(); ++i)
            writeRecord(r, f, kind, m->at(static_cast<unsigned>(i)));
    }
    return finish(f, fileName);
}

}  // namespace

bool MSReader::appendFile(const char* fileName, MSObject& m) {
    if (fileName == nullptr) return false;
    RecordKind kind;
    if (!appendKind(appendFormat(*this, fileName), kind)) {
        cannotAppend();
        return false;
    }
    mgfOutput = kind == RecordKind::Mgf;
    bool ok = appendRecords(*this, fileName, kind, &m, nullptr);
    mgfOutput = false;
    return ok;
}

bool MSReader::appendFile(const char* fileName, Spectrum& s) {
    if (fileName == nullptr) return false;
    MSFileFormat mff = appendFormat(*this, fileName);
    RecordKind kind;
    if (!appendKind(mff, kind)) {
        // A single spectrum is refused silently for psm, with the message otherwise.
        if (mff != psm) cannotAppend();
        return false;
    }
    mgfOutput = kind == RecordKind::Mgf;
    bool ok = appendRecords(*this, fileName, kind, nullptr, &s);
    mgfOutput = false;
    return ok;
}

bool MSReader::appendFile(const char* fileName, bool text, Spectrum& s) {
    if (fileName == nullptr) return false;
    RecordKind kind =
        text ? RecordKind::Text : (compressPeaks ? RecordKind::Compressed : RecordKind::Binary);
    return appendRecords(*this, fileName, kind, nullptr, &s);
}

bool MSReader::appendFile(const char* fileName, bool text, MSObject& m) {
    if (fileName == nullptr) return false;
    RecordKind kind =
        text ? RecordKind::Text : (compressPeaks ? RecordKind::Compressed : RecordKind::Binary);
    return appendRecords(*this, fileName, kind, &m, nullptr);
}
