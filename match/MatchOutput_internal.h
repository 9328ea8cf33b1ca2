#pragma once
// One output file of the matcher (Pos or Neg): its writer and the two sets it
// fills in turn, one filling while the other may be in the appender's hands.

#include <cstddef>
#include <utility>

#include "BatchAppender_internal.h"
#include "MSObject.h"
#include "MSReader.h"
#include "Spectrum.h"
#include "StagedOutputs.h"

namespace matching {

constexpr int kBatch = 500;  // a set holding more than this is appended and emptied

struct Output {
    const char* name = nullptr;
    MSReader writer;
    MSObject sets[2];
    int filling = 0;
    size_t peakBound = size_t{1} << 20;  // a set of more peaks is full too
    size_t peaks = 0;                    // in the set filling

    // Takes s over (s is read into afresh afterwards); a full set goes to the
    // appender. False when a batch could not be written.
    bool take(Spectrum& s, BatchAppender& appender) {
        MSObject& set = sets[filling];
        peaks += s.getPeaks().size();
        set.add(std::move(s));
        if (set.size() <= kBatch && peaks <= peakBound) return true;
        peaks = 0;
        // Appended by name: a file removed or replaced meanwhile would be
        // made again without what it held.
        if (!staged::intact(name)) return false;
        if (!appender.append(writer, name, set)) return false;
        filling ^= 1;
        return true;
    }
    // Appends what is left; the appender must have nothing in hand.
    bool finish() { return staged::intact(name) && writer.appendFile(name, sets[filling]); }
};

}  // namespace matching
