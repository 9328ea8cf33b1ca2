/*
 * Gives tests scratch space on disk and reads or writes whole files and spectra. Both the
 * process-wide folder and each ScratchDir come from freshFolder and are deleted by removeFolder,
 * and an empty folder name means that creation failed.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "MSReader.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Makes writable again what a test made unwritable, then removes the folder.
void removeFolder(const std::string& dir) {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    // The iterator yields a folder before it descends into it, so the permissions granted in the
    // loop body let the next step open that folder and remove_all later empty it.
    for (auto& e : fs::recursive_directory_iterator(dir, ec)) {
        if (e.is_directory(ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir, ec);
}

std::string freshFolder(const char* prefix) {
    std::error_code ec;
    std::string tmpl = (fs::temp_directory_path(ec) / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : std::string();
}

// The process's folder, removed at exit by the process that made it (not by
// the child of a death test, which shares it).
struct ProcessFolder {
    std::string dir = freshFolder("tarvex-tests-");
    pid_t owner = ::getpid();
    ~ProcessFolder() {
        if (!dir.empty() && ::getpid() == owner) removeFolder(dir);
    }
};

}  // namespace

const std::string& scratchFolder() {
    static ProcessFolder folder;
    return folder.dir;
}

std::string scratchPath(const std::string& name) {
    std::string prefix;
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        prefix = std::string(info->test_suite_name()) + "." + info->name() + ".";
        // Parameterised tests have slashes in their names, which would point into folders that do
        // not exist: "Sizes/Foo" and "Bar/0" become "Sizes_Foo.Bar_0.".
        for (char& c : prefix) {
            if (c == '/') c = '_';
        }
    }
    return scratchFolder() + "/" + prefix + name;
}

ScratchDir::ScratchDir() : folder(freshFolder("tarvex-scratch-")) {}

ScratchDir::~ScratchDir() {
    if (!folder.empty()) removeFolder(folder);
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in the returned
    // state.
    out.close();
    return static_cast<bool>(out);
}

std::vector<Spectrum> readSpectra(const std::string& path, std::vector<MSSpectrumType> levels) {
    std::vector<Spectrum> out;
    MSReader r;
    if (!levels.empty()) r.setFilter(levels);
    Spectrum s;
    r.readFile(path.c_str(), s, 0);
    while (s.getScanNumber() > 0) {
        out.push_back(s);
        // A null path continues with the file opened by the first call.
        r.readFile(nullptr, s, 0);
    }
    return out;
}

}  // namespace testsupport
