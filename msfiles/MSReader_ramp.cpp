// MSReader members for mzXML and mzData input, through the reader layer of
// RampFile.cpp. Opening takes the file's scan index (offsets by scan number);
// reading walks it from scan 1 upward, reading only the header of scans whose
// kind is not in the filter and decoding the peaks of the one delivered.
// Retention times stay in seconds, as the files give them.

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "MSReader.h"
#include "ramp_internal.h"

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
    std::cerr << "ERROR: Failure reading input file " << fileName << std::endl;
}

}  // namespace

void MSReader::closeRampFile() {
    if (rampHandle != nullptr) rampCloseFile(rampHandle);
    rampHandle = nullptr;
    rampIsOpen = false;
    std::free(scanOffsets);
    scanOffsets = nullptr;
    lastScanIndex = 0;
    scanCursor = 0;
}

bool MSReader::readRampFile(const char* fileName, Spectrum& s, int scNum) {
    if (fileName != nullptr) {
        if (rampIsOpen) closeRampFile();
        rampHandle = rampOpenFile(fileName);
        if (rampHandle == nullptr) {
            reportOpenFailure(fileName);
            lastEnd = ReadEnd::NotOpen;
            return false;
        }
        rampIsOpen = true;
        std::snprintf(dataFileName, sizeof dataFileName, "%s", fileName);
        ramp_fileoffset_t indexOffset = getIndexOffset(rampHandle);
        scanOffsets = readIndex(rampHandle, indexOffset, &lastScanIndex);
        if (scanOffsets == nullptr) {
            // No index can be had: the file is as good as unopened.
            std::cerr << "ERROR: Failure reading input file " << fileName << ": "
                      << rampErrorText(rampHandle) << std::endl;
            closeRampFile();
            lastEnd = ReadEnd::NotOpen;
            return false;
        }
        scanCursor = 0;
    } else if (rampHandle == nullptr) {
        lastEnd = ReadEnd::NotOpen;
        return false;
    }

    s.clear();
    ScanHeaderStruct h;
    auto damaged = [&](int scan, const char* why) {
        std::cerr << "ERROR: Failure reading input file " << dataFileName;
        if (scan > 0) std::cerr << ": scan " << scan;
        std::cerr << ": " << why << std::endl;
        lastEnd = ReadEnd::Damaged;
        return false;
    };

    if (scNum == 0) {
        for (;;) {
            ++scanCursor;
            if (scanCursor > lastScanIndex) {
                // The last scan stays the one last visited: progress reads 100.
                scanCursor = lastScanIndex;
                if (!rampFileEndsWell(rampHandle))
                    return damaged(0, "the file ends before its closing tag");
                lastEnd = ReadEnd::CleanEnd;
                return false;
            }
            if (readHeader(rampHandle, scanOffsets[scanCursor], &h) != RampStatus::Ok)
                return damaged(scanCursor, rampErrorText(rampHandle));
            if (passesFilter(spectrumFilter, h.msLevel)) break;
        }
    } else {
        // No index entry exists outside 1..last: nothing to find there.
        if (scNum < 1 || scNum > lastScanIndex) {
            lastEnd = ReadEnd::CleanEnd;
            return false;
        }
        scanCursor = scNum;
        if (readHeader(rampHandle, scanOffsets[scNum], &h) != RampStatus::Ok)
            return damaged(scNum, rampErrorText(rampHandle));
        if (h.scanNum != scNum) {
            // The index sends reads by number to other scans than asked for, so
            // no spectrum got by number from this file can be trusted, and the
            // caller cannot tell this apart from a scan that is missing. The
            // process ends here with status 1 and this exact text (without a line
            // end), which scripts that met such files look for, rather than
            // handing the wrong spectrum back.
            std::cout.flush();
            std::cerr << "ERROR: Failure reading scan, index corrupted.  Line endings may have "
                         "changed during transfer."
                      << std::flush;
            std::exit(1);
        }
        if (!passesFilter(spectrumFilter, h.msLevel)) {
            lastEnd = ReadEnd::CleanEnd;
            return false;
        }
    }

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

    int count = 0;
    double* peaks = readPeaks(rampHandle, scanOffsets[scanCursor], &count);
    if (peaks == nullptr) {
        s.clear();
        return damaged(scanCursor, rampErrorText(rampHandle));
    }
    if (count != h.peaksCount) {
        // Both reads parse the same element; they differ only when the file
        // was rewritten meanwhile.
        std::free(peaks);
        s.clear();
        return damaged(scanCursor, "the scan changed while it was read");
    }
    std::vector<Peak_T>& list = s.getPeaks();
    list.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        list.push_back({peaks[2 * i], static_cast<float>(peaks[2 * i + 1])});
    std::free(peaks);
    lastEnd = ReadEnd::None;
    return true;
}
