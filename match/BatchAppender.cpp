#include <utility>

#include "BatchAppender_internal.h"
#include "Messages.h"
#include "StagedOutputs.h"

BatchAppender::~BatchAppender() {
    // The tasks themselves catch what the writers throw.
    task.wait();
    try {
        writing.wait();
    } catch (...) {
    }
    said += writeSaid;
    if (!said.empty()) sayText(said);
}

bool BatchAppender::settle() {
    if (!said.empty()) {
        sayText(said);
        said.clear();
    }
    if (thrown) std::rethrow_exception(std::exchange(thrown, nullptr));
    return ok;
}

bool BatchAppender::written() {
    writing.wait();
    said += writeSaid;
    writeSaid.clear();
    const bool done = writeOk;
    writeOk = true;
    return done;
}

bool BatchAppender::appendOne(MSReader& w, const char* name, MSObject& s) {
    Formatted& f = formatted[nextFormatted];
    if (!w.formatAppend(name, s, f.bytes, maxFormattedPeaks)) {
        // Appended whole, after the batches before it.
        if (!written()) return false;
        const bool done = w.appendFile(name, s);
        s.clear();
        if (done) staged::writeBehind(name);
        return done;
    }
    // A batch before that failed leaves this one as it was, not taken.
    if (!written()) return false;
    s.clear();
    nextFormatted ^= 1;
    f.name = name;
    writing.start([this, &f] {
        MessageSink sink;
        bool done = false;
        try {
            done = MSReader::appendBytes(f.name, f.bytes);
            if (done) staged::writeBehind(f.name);
        } catch (...) {
            writeOk = false;
            failing.store(true);
            writeSaid += sink.take();
            throw;  // again on the thread that waits for this
        }
        writeOk = done;
        if (!done) failing.store(true);
        writeSaid += sink.take();
    });
    return true;
}

bool BatchAppender::append(MSReader& w, const char* name, MSObject& s) {
    if (workers::helpers() == 0 && !task.pending() && !writing.pending()) {
        bool done = w.appendFile(name, s);
        s.clear();
        if (done) staged::writeBehind(name);
        return done;
    }
    // A batch that failed being written ends the appending (its line said).
    if (failing.load()) {
        wait();
        return false;
    }
    if (task.pending()) {
        task.wait();
        if (!settle()) return false;
    }
    task.start([this, &w, name, &s] {
        MessageSink sink;
        bool done = false;
        try {
            done = appendOne(w, name, s);
        } catch (...) {
            thrown = std::current_exception();
        }
        if (!done) {
            ok = false;
            failing.store(true);
        }
        said += sink.take();
    });
    return true;
}

bool BatchAppender::wait() {
    task.wait();
    if (!settle()) return false;
    // No batch is being formatted: the one being written is this thread's to wait for.
    bool done = false;
    try {
        done = written();
    } catch (...) {
        thrown = std::current_exception();
    }
    if (!done) ok = false;
    return settle();
}

bool BatchAppender::failed() {
    return failing.load(std::memory_order_relaxed);
}
