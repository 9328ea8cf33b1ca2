/*
 * Keeps spectra in a growing vector beside a fixed block of sixteen 128-byte header lines. The
 * constructor and clear() zero that block, and a leading NUL is what addToHeader() takes as a free
 * line, so header text fills from the top. Peak access by two indices goes through the checked
 * spectrum lookup first.
 */
#include "MSObject.h"

#include <cstring>
#include <stdexcept>
#include <utility>

MSObject::MSObject() {
    std::memset(&header, 0, sizeof header);
}

MSObject::MSObject(const MSObject& m) = default;

MSObject& MSObject::operator=(const MSObject& m) = default;

MSObject::~MSObject() = default;

void MSObject::add(Spectrum& s) {
    spectra.push_back(s);
}
void MSObject::add(Spectrum&& s) {
    spectra.push_back(std::move(s));
}

bool MSObject::addToHeader(const char* c) {
    size_t len = std::strlen(c);
    if (len > 127) return false;
    for (auto& line : header.header) {
        if (line[0] == '\0') {
            std::memcpy(line, c, len + 1);
            return true;
        }
    }
    return false;
}

bool MSObject::addToHeader(std::string s) {
    return addToHeader(s.c_str());
}

Spectrum& MSObject::at(unsigned int i) {
    if (i >= spectra.size()) throw std::out_of_range("MSObject::at: spectrum index out of range");
    return spectra[i];
}

Peak_T& MSObject::at(unsigned int i, unsigned int j) {
    return at(i).at(j);
}

void MSObject::clear() {
    spectra.clear();
    std::memset(&header, 0, sizeof header);
}

MSHeader& MSObject::getHeader() {
    return header;
}

void MSObject::setHeader(const MSHeader& h) {
    // Each line up to its terminator; the bytes after it stay as they were.
    for (int i = 0; i < 16; i++) {
        // strnlen stops at 127, so a source line without a terminator is cut there and the NUL
        // written below lands at index 127 at the latest, the last byte of the line.
        size_t len = strnlen(h.header[i], 127);
        std::memcpy(header.header[i], h.header[i], len);
        header.header[i][len] = '\0';
    }
}

int MSObject::size() {
    return static_cast<int>(spectra.size());
}
