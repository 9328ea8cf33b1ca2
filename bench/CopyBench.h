#pragma once
// The floor the readers and writers are measured against: `cp` copying the same
// file to a new one (every byte read and written once).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

inline void copyWithCp(benchmark::State& state, const std::string& from, const std::string& to) {
    const std::string cmd = "cp -- '" + from + "' '" + to + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(from)));
}
