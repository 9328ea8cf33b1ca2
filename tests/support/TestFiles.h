#pragma once
// Scratch files and folders of the tests, and whole files read and written.
//
// Every scratch file lies in one folder of the test process under the
// temporary folder, removed with its contents when the process ends; a
// ScratchDir is a folder of its own for one scope. So a test run leaves
// nothing behind in the temporary folder.

#include <string>
#include <string_view>
#include <vector>

#include "Spectrum.h"

namespace testsupport {

// The scratch folder of this process (made when first asked for).
const std::string& scratchFolder();

// A path in the scratch folder: the running test's suite and name (when a test
// runs), then `name`. The file is not made.
std::string scratchPath(const std::string& name);

// A fresh folder for one scope, removed with its contents (even those a test
// made unwritable) when the scope ends.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !folder.empty(); }
    const std::string& dir() const { return folder; }
    std::string path(const std::string& name) const { return folder + "/" + name; }
    std::string operator()(const std::string& name) const { return path(name); }

  private:
    std::string folder;
};

// The whole file; "" when it cannot be read.
std::string readBytes(const std::string& path);
// Replaces the file with bytes; false when they could not all be written.
bool writeBytes(const std::string& path, std::string_view bytes);

// Every spectrum our reader gives of the file (format by its name and
// content), read to its end as the matcher reads: until a scan number of 0.
// The reader admits the given MS levels, or with none given those it admits
// unless told (MS/MS scans only, in the formats that hold more).
std::vector<Spectrum> readSpectra(const std::string& path, std::vector<MSSpectrumType> levels = {});

}  // namespace testsupport
