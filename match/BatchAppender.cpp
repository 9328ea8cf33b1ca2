#include <iostream>
#include <system_error>
#include <utility>

#include "BatchAppender_internal.h"
#include "Messages.h"

BatchAppender::BatchAppender() {
    try {
        thread = std::thread([this] { work(); });
        haveThread = true;
    } catch (const std::system_error&) {
        haveThread = false;  // appends are done at once
    }
}

BatchAppender::~BatchAppender() {
    if (!haveThread) return;
    {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [this] { return !busy; });
        if (!said.empty()) std::cout << said << std::flush;
        stop = true;
    }
    cv.notify_all();
    thread.join();
}

void BatchAppender::work() {
    MessageSink sink;
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
        cv.wait(lk, [this] { return stop || (busy && set != nullptr); });
        if (stop) return;
        lk.unlock();
        bool done = false;
        std::exception_ptr e;
        try {
            done = writer->appendFile(fileName, *set);
            set->clear();
        } catch (...) {
            e = std::current_exception();
        }
        lk.lock();
        ok = done;
        if (!done) failing.store(true);
        thrown = e;
        said += sink.take();
        set = nullptr;
        busy = false;
        cv.notify_all();
    }
}

bool BatchAppender::settle() {
    if (!said.empty()) {
        std::cout << said << std::flush;
        said.clear();
    }
    if (thrown) std::rethrow_exception(std::exchange(thrown, nullptr));
    return ok;
}

bool BatchAppender::append(MSReader& w, const char* name, MSObject& s) {
    if (!haveThread) {
        bool done = w.appendFile(name, s);
        s.clear();
        return done;
    }
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [this] { return !busy; });
    if (!settle()) return false;
    writer = &w;
    fileName = name;
    set = &s;
    busy = true;
    cv.notify_all();
    return true;
}

bool BatchAppender::wait() {
    if (!haveThread) return ok;
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [this] { return !busy; });
    return settle();
}

bool BatchAppender::failed() {
    return failing.load(std::memory_order_relaxed);
}
