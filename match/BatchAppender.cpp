#include <utility>

#include "BatchAppender_internal.h"
#include "Messages.h"
#include "StagedOutputs.h"

BatchAppender::BatchAppender() : buffers(kBuffers) {
    for (Formatted& f : buffers) unused.push_back(&f);
}

BatchAppender::~BatchAppender() {
    // The tasks themselves catch what the writers throw.
    task.wait();
    drained();
    said += writeSaid;
    if (!said.empty()) sayText(said);
}

void BatchAppender::drained() {
    try {
        writing.wait();
    } catch (...) {
    }
}

bool BatchAppender::settle() {
    {
        std::lock_guard<std::mutex> lk(mu);
        said += std::exchange(writeSaid, std::string());
        if (writeThrown && !thrown) thrown = std::exchange(writeThrown, nullptr);
        if (writesFailed) ok = false;
    }
    if (!said.empty()) {
        sayText(said);
        said.clear();
    }
    if (thrown) std::rethrow_exception(std::exchange(thrown, nullptr));
    return ok;
}

void BatchAppender::writeQueued() {
    MessageSink sink;
    for (;;) {
        Formatted* f = nullptr;
        {
            std::lock_guard<std::mutex> lk(mu);
            writeSaid += sink.take();
            if (queued.empty() || writesFailed) {
                // What is left is dropped: a batch before it could not be written.
                for (Formatted* q : queued) unused.push_back(q);
                queued.clear();
                writerRunning = false;
                return;
            }
            f = queued.front();
            queued.pop_front();
        }
        bool done = false;
        try {
            done = MSReader::appendBytes(f->name, f->bytes);
            if (done) staged::writeBehind(f->name);
        } catch (...) {
            std::lock_guard<std::mutex> lk(mu);
            writeThrown = std::current_exception();
        }
        std::lock_guard<std::mutex> lk(mu);
        unused.push_back(f);
        if (!done) {
            writesFailed = true;
            failing.store(true);
        }
    }
}

bool BatchAppender::appendOne(MSReader& w, const char* name, MSObject& s, Formatted& into) {
    bool formatted = false;
    try {
        formatted = w.formatAppend(name, s, into.bytes, maxFormattedPeaks);
    } catch (...) {
        std::lock_guard<std::mutex> lk(mu);
        unused.push_back(&into);
        throw;
    }
    if (!formatted) {
        {
            std::lock_guard<std::mutex> lk(mu);
            unused.push_back(&into);
        }
        // Appended whole, after the batches before it.
        drained();
        {
            std::lock_guard<std::mutex> lk(mu);
            if (writesFailed) return false;
        }
        const bool done = w.appendFile(name, s);
        s.clear();
        if (done) staged::writeBehind(name);
        return done;
    }
    into.name = name;
    bool start = false;
    {
        std::lock_guard<std::mutex> lk(mu);
        // A batch before that failed leaves this one as it was, not taken.
        if (writesFailed) {
            unused.push_back(&into);
            return false;
        }
        queued.push_back(&into);
        start = !writerRunning;
        writerRunning = true;
    }
    s.clear();
    if (start) {
        drained();  // the writing task that just ended
        try {
            writing.start([this] { writeQueued(); });
        } catch (...) {
            writeQueued();  // no task to be had: written here
        }
    }
    return true;
}

bool BatchAppender::append(MSReader& w, const char* name, MSObject& s) {
    if (workers::helpers() == 0 && !task.pending() && !writing.pending()) {
        bool done = w.appendFile(name, s);
        s.clear();
        if (done) staged::writeBehind(name);
        return done;
    }
    task.wait();
    if (!settle()) return false;
    // A batch that failed being written ends the appending (its line said).
    if (failing.load()) {
        wait();
        return false;
    }
    Formatted* into = nullptr;
    {
        std::lock_guard<std::mutex> lk(mu);
        if (!unused.empty()) {
            into = unused.back();
            unused.pop_back();
        }
    }
    if (into == nullptr) {
        // Every buffer waits to be written: no batch is being formatted, so
        // the writing task is this thread's to wait for.
        drained();
        if (!settle()) return false;
        std::lock_guard<std::mutex> lk(mu);
        into = unused.back();
        unused.pop_back();
    }
    task.start([this, &w, name, &s, into] {
        MessageSink sink;
        bool done = false;
        try {
            done = appendOne(w, name, s, *into);  // it queues the buffer or gives it back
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
    if (!settle()) {
        drained();
        settle();
        return false;
    }
    // No batch is being formatted: the writing task is this thread's to wait for.
    drained();
    return settle();
}

bool BatchAppender::failed() {
    return failing.load(std::memory_order_relaxed);
}
