// MSReader members for mzXML and mzData input, through the reader layer of
// RampFile.cpp. Opening takes the file's scan index; reading in file order
// walks every scan once in the order of the file (so scans that repeat a
// number lose nothing), reading by number takes the first scan of that
// number. Only the header is read of scans whose kind is not in the filter;
// the peaks are decoded of the one delivered.
// Retention times stay in seconds, as the files give them.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "MSReader.h"
#include "Messages.h"
#include "RampFile_internal.h"
#include "ReadAhead_internal.h"
#include "WorkerPool.h"
#include "XmlAhead_internal.h"

namespace {

// The kind of a scan for the filter; levels other than 1, 2 and 3 (and the
// level 0 of an index entry the file lacks) have none and pass no filter.
bool passesFilter(const std::vector<MSSpectrumType>& filter, int msLevel) {
    MSSpectrumType kind;
    switch (msLevel) {
        case 1:
            kind = MS1;
            break;
        case 2:
            kind = MS2;
            break;
        case 3:
            kind = MS3;
            break;
        default:
            return false;
    }
    for (MSSpectrumType t : filter)
        if (t == kind) return true;
    return false;
}

MSActivation activationFromText(const char* text) {
    std::string_view t(text);
    if (t == "CID") return CID;
    if (t == "ECD") return ECD;
    if (t == "ETD") return ETD;
    if (t == "PQD") return PQD;
    if (t == "HCD") return HCD;
    return UnknownActivation;
}

void reportOpenFailure(const char* fileName) {
    sayOnStderr(std::string("ERROR: Failure reading input file ") + fileName);
}

// The header values of a scan onto the spectrum.
void fillFromHeader(const ScanHeaderStruct& h, Spectrum& s) {
    s.setMsLevel(h.msLevel);
    s.setScanNumber(h.scanNum);
    s.setScanNumber(h.scanNum, true);
    s.setRTime(static_cast<float>(h.retentionTime));
    if (std::char_traits<char>::length(h.activationMethod) >= 2)
        s.setActivationMethod(activationFromText(h.activationMethod));
    if (h.msLevel > 1) s.setMZ(h.precursorMz);
    if (h.precursorCharge > 0) {
        int z = h.precursorCharge;
        s.addZState(z, h.precursorMz * z - (z - 1) * kProtonMass);
    }
}

// The peaks of the scan at offset onto the spectrum; null, or why not.
const char* copyPeaks(RAMPFILE* file, ramp_fileoffset_t offset, int expected, Spectrum& s) {
    int count = 0;
    double* peaks = readPeaks(file, offset, &count);
    if (peaks == nullptr) return rampErrorText(file);
    if (count != expected) {
        // Both reads parse the same element; they differ only when the file
        // was rewritten meanwhile.
        std::free(peaks);
        return "the scan changed while it was read";
    }
    std::vector<Peak_T>& list = s.getPeaks();
    list.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        list.push_back({peaks[2 * i], static_cast<float>(peaks[2 * i + 1])});
    std::free(peaks);
    return nullptr;
}

}  // namespace

void MSReader::startXmlAhead(int last) {
    if (!xmlAheadAllowed || scanCursor >= last || spectrumFilter.empty()) return;
    if (rampIsGzip(rampHandle) || rampFileSize(rampHandle) < readOptions.xmlAheadFrom) {
        xmlAheadAllowed = false;
        return;
    }
    try {
        std::vector<int64_t> offsets;
        offsets.reserve(static_cast<size_t>(last - scanCursor));
        const bool inOrder = rampScanCount(rampHandle) > 0;
        for (int i = scanCursor + 1; i <= last; ++i)
            offsets.push_back(inOrder ? rampScanOffset(rampHandle, i) : scanOffsets[i]);
        aheadFilter = spectrumFilter;
        const size_t depth = workers::aheadDepth(
            static_cast<size_t>(std::max<int64_t>(readOptions.xmlPieceBytes, 1)));
        ahead = std::make_unique<lookahead::Reader>(
            lookahead::xmlSource(rampHandle, scanCursor + 1, std::move(offsets), spectrumFilter,
                                 &passesFilter, &fillFromHeader, readOptions),
            scanCursor, depth);
        aheadOnXml = true;
    } catch (const std::exception&) {
        xmlAheadAllowed = false;  // no memory: read here
    }
}

void MSReader::closeRampFile() {
    stopAhead();  // its handles share the index of the file
    if (rampHandle != nullptr) rampCloseFile(rampHandle);
    rampHandle = nullptr;
    rampIsOpen = false;
    std::free(scanOffsets);
    scanOffsets = nullptr;
    lastScanIndex = 0;
    scanCursor = 0;
}

bool MSReader::openRampFile(const char* fileName) {
    if (rampIsOpen) closeRampFile();
    // The input the format check looked at is handed over, not opened again.
    rampHandle = rampOpenFile(fileName, primedFor(fileName) ? dataFile : nullptr);
    primed = false;
    if (rampHandle == nullptr) {
        reportOpenFailure(fileName);
        return false;
    }
    rampIsOpen = true;
    xmlAheadAllowed = true;
    std::snprintf(dataFileName, sizeof dataFileName, "%s", fileName);
    ramp_fileoffset_t indexOffset = getIndexOffset(rampHandle);
    scanOffsets = readIndex(rampHandle, indexOffset, &lastScanIndex);
    if (scanOffsets == nullptr) {
        // No index can be had: the file is as good as unopened.
        sayOnStderr(std::string("ERROR: Failure reading input file ") + fileName + ": " +
                    rampErrorText(rampHandle));
        closeRampFile();
        return false;
    }
    scanCursor = 0;
    return true;
}

bool MSReader::readRampFile(const char* fileName, Spectrum& s, int scNum) {
    if (fileName != nullptr ? !openRampFile(fileName) : rampHandle == nullptr) {
        lastEnd = ReadEnd::NotOpen;
        return false;
    }

    s.clear();
    ScanHeaderStruct h;
    auto damaged = [&](int scan, const char* why) {
        s.clear();
        sayOnStderr(std::string("ERROR: Failure reading input file ") + dataFileName +
                    (scan > 0 ? ": scan " + std::to_string(scan) : std::string()) + ": " + why);
        lastEnd = ReadEnd::Damaged;
        return false;
    };

    ramp_fileoffset_t offset = 0;
    if (scNum == 0) {
        // Scans in file order, each once (a repeated number loses none); a
        // file read by number (mzML) walks the numbers from 1.
        const int inOrder = rampScanCount(rampHandle);
        const int last = inOrder > 0 ? inOrder : lastScanIndex;
        if (ahead != nullptr && (!aheadOnXml || aheadFilter != spectrumFilter)) stopAhead();
        if (ahead == nullptr) startXmlAhead(last);
        if (ahead != nullptr) {
            int64_t at = 0;
            if (ahead->next(s, at)) {
                scanCursor = static_cast<int>(at);
                lastEnd = ReadEnd::None;
                return true;
            }
            // The end, or a scan to read here: on from there without threads.
            stopAhead();
            xmlAheadAllowed = false;
        }
        for (;;) {
            ++scanCursor;
            if (scanCursor > last) {
                // The last scan stays the one last visited: progress reads 100.
                scanCursor = last;
                if (!rampFileEndsWell(rampHandle))
                    return damaged(0, "the file ends before its closing tag");
                lastEnd = ReadEnd::CleanEnd;
                return false;
            }
            int number = scanCursor;
            offset = inOrder > 0 ? rampScanOffset(rampHandle, scanCursor, &number)
                                 : scanOffsets[scanCursor];
            if (readHeader(rampHandle, offset, &h) != RampStatus::Ok)
                return damaged(number, rampErrorText(rampHandle));
            if (passesFilter(spectrumFilter, h.msLevel)) break;
        }
    } else {
        // Reading by number ends reading ahead for this file.
        stopAhead();
        xmlAheadAllowed = false;
        // No index entry exists outside 1..last: nothing to find there. Of
        // scans with one number the index holds the first.
        if (scNum < 1 || scNum > lastScanIndex) {
            lastEnd = ReadEnd::CleanEnd;
            return false;
        }
        scanCursor = scNum;
        offset = scanOffsets[scNum];
        if (readHeader(rampHandle, offset, &h) != RampStatus::Ok)
            return damaged(scNum, rampErrorText(rampHandle));
        if (h.scanNum != scNum) {
            // The index sends reads by number to other scans than asked for, so
            // no spectrum got by number from this file can be trusted, and the
            // caller cannot tell this apart from a scan that is missing. The
            // process ends here with status 1 and this exact text (without a line
            // end), which scripts that met such files look for, rather than
            // handing the wrong spectrum back.
            sayOnStderr(
                "ERROR: Failure reading scan, index corrupted.  Line endings may have "
                "changed during transfer.",
                false);
            std::exit(1);
        }
        if (!passesFilter(spectrumFilter, h.msLevel)) {
            lastEnd = ReadEnd::CleanEnd;
            return false;
        }
    }

    if (h.peaksCount > readOptions.peakLimit) {
        std::string why = "more than " + std::to_string(readOptions.peakLimit) + " peaks";
        return damaged(h.scanNum, why.c_str());
    }
    fillFromHeader(h, s);
    if (const char* why = copyPeaks(rampHandle, offset, h.peaksCount, s))
        return damaged(h.scanNum, why);
    lastEnd = ReadEnd::None;
    return true;
}
