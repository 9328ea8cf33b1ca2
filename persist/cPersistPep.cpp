// Placeholder until the store lands.
#include "cPersistPep.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

cPersistPep::cPersistPep() : ppm(5.0), contam(2.0), maxMass(8000.0), minMass(600.0) {}
cPersistPep::cPersistPep(const cPersistPep& c) = default;
cPersistPep& cPersistPep::operator=(const cPersistPep& c) = default;
cPersistPep::~cPersistPep() = default;
bool cPersistPep::readZV(const char* name) {
    scans.clear();
    FILE* f = std::fopen(name, "r");
    if (f == nullptr) {
        std::cout << "Problem reading file." << std::endl;
        return false;
    }
    std::fclose(f);
    return true;
}
bool cPersistPep::findPeps(const char*) { return true; }
int cPersistPep::size() { return static_cast<int>(realPeps.size()); }
realPep& cPersistPep::at(const unsigned int& i) { return realPeps.at(i); }
void cPersistPep::add(realPep& p) { realPeps.push_back(p); }
void cPersistPep::clear() { scans.clear(); realPeps.clear(); }
void cPersistPep::setPPM(double d) { ppm = d; }
void cPersistPep::setCONTAM(double d) { contam = d; }
void cPersistPep::setMAXMASS(double d) { maxMass = d; }
void cPersistPep::setMINMASS(double d) { minMass = d; }
void cPersistPep::sortBasePeak() {}
void cPersistPep::sortMonoMass() {}
int cPersistPep::compareBP(const void*, const void*) { return 0; }
int cPersistPep::compareMM(const void*, const void*) { return 0; }
