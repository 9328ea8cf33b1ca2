#pragma once
// Command lines the tests run through the shell (the built tarvex and
// tarvex-sim, gzip, cp), with the paths in them as single words.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace testsupport {

// The path as one shell word: in single quotes, a quote inside it closed,
// escaped and opened again.
inline std::string shellWord(const std::filesystem::path& path) {
    std::string word(1, '\'');
    for (char c : path.string()) {
        if (c == '\'')
            word += "'\\''";
        else
            word.push_back(c);
    }
    word.push_back('\'');
    return word;
}

// The pieces joined by blanks.
inline std::string commandLine(std::initializer_list<std::string> pieces) {
    std::string line;
    for (const std::string& p : pieces) {
        if (!line.empty()) line.push_back(' ');
        line.append(p);
    }
    return line;
}

// The exit status of the command run by the shell; -1000 when it could not be
// run or did not exit (a signal ended it).
inline int shellStatus(const std::string& command) {
    const int rc = std::system(command.c_str());
    return rc == -1 || !WIFEXITED(rc) ? -1000 : WEXITSTATUS(rc);
}

}  // namespace testsupport
