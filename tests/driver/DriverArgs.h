#pragma once
// An argument vector for runTarvex and readFlags, with "tarvex" as argv[0].

#include <string>
#include <utility>
#include <vector>

struct Argv {
    explicit Argv(std::vector<std::string> args) : owned(std::move(args)) {
        owned.insert(owned.begin(), "tarvex");
        for (auto& a : owned) ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(owned.size()); }
    char** argv() { return ptrs.data(); }
    std::vector<std::string> owned;
    std::vector<char*> ptrs;
};
