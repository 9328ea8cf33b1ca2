#pragma once
// One field of the tab-separated tables a run writes (the statistics and the
// changes tables): tabs, line ends and backslashes written as \t, \n, \r and
// \\, so that a field never splits a row or a line.

#include <string>
#include <string_view>

// Appends the field's text to out.
inline void appendTsvField(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out.push_back(c);
        }
    }
}

inline std::string tsvField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendTsvField(out, text);
    return out;
}
