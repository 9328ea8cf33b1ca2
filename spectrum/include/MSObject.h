#pragma once
// A set of spectra in memory with the header of the file they belong to.

#include <string>
#include <vector>

#include "Spectrum.h"

// 16 NUL-terminated lines of at most 127 characters; a line starting with NUL is empty.
struct MSHeader {
    char header[16][128];
};

class MSObject {
  public:
    MSObject();
    MSObject(const MSObject& m);
    MSObject& operator=(const MSObject& m);
    ~MSObject();

    void add(Spectrum& s);
    // Takes the spectrum's peaks and states over rather than copying them.
    void add(Spectrum&& s);
    // Fills the first empty header line; false (silently) when the text is longer
    // than 127 characters or all 16 lines are taken.
    bool addToHeader(const char* c);
    bool addToHeader(std::string s);
    // Throws std::out_of_range when i is not below size().
    Spectrum& at(unsigned int i);
    // i is checked as above; j is not.
    Peak_T& at(unsigned int i, unsigned int j);
    void clear();
    MSHeader& getHeader();
    void setHeader(const MSHeader& h);
    int size();

  private:
    std::vector<Spectrum> spectra;
    MSHeader header;
};
