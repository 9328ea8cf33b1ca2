#include <utility>

#include "BatchAppender_internal.h"
#include "Messages.h"
#include "StagedOutputs.h"

BatchAppender::~BatchAppender() {
    task.wait();  // the task itself catches what the writer throws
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

bool BatchAppender::append(MSReader& w, const char* name, MSObject& s) {
    if (workers::helpers() == 0 && !task.pending()) {
        bool done = w.appendFile(name, s);
        s.clear();
        if (done) staged::writeBehind(name);
        return done;
    }
    if (!wait()) return false;
    task.start([this, &w, name, &s] {
        MessageSink sink;
        bool done = false;
        try {
            done = w.appendFile(name, s);
            s.clear();
            if (done) staged::writeBehind(name);
        } catch (...) {
            thrown = std::current_exception();
        }
        ok = done;
        if (!done) failing.store(true);
        said += sink.take();
    });
    return true;
}

bool BatchAppender::wait() {
    if (!task.pending()) return settle();
    task.wait();
    return settle();
}

bool BatchAppender::failed() {
    return failing.load(std::memory_order_relaxed);
}
