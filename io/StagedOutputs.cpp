#include "StagedOutputs.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Messages.h"

namespace staged {

namespace {

// Room for the outputs of one run (Pos, Neg, the report, the statistics).
constexpr int kMaxOutputs = 8;

struct Entry {
    char temp[PATH_MAX];  // plain storage: the signal handler reads it
    std::string finalName;
    std::string target;  // what the temporary is renamed to (a link's file)
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    volatile sig_atomic_t live = 0;  // the temporary is ours to remove (made, or being made)
};

Entry entries[kMaxOutputs];
volatile sig_atomic_t entryCount = 0;
volatile sig_atomic_t committing = 0;
volatile sig_atomic_t pendingSignal = 0;

void removeLive() {
    for (int i = 0; i < entryCount; i++) {
        if (entries[i].live) {
            ::unlink(entries[i].temp);
            entries[i].live = 0;
        }
    }
}

extern "C" void onSignal(int sig) {
    if (committing) {
        // The outputs are being renamed; they are whole, so let that finish.
        pendingSignal = sig;
        return;
    }
    for (int i = 0; i < entryCount; i++)
        if (entries[i].live) ::unlink(entries[i].temp);
    _exit(128 + sig);
}

extern "C" void atExit() {
    discardAll();
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Entry* find(const char* name) {
    if (name == nullptr) return nullptr;
    for (int i = 0; i < entryCount; i++)
        if (std::strcmp(entries[i].temp, name) == 0) return &entries[i];
    return nullptr;
}

bool sameAsHeld(const Entry& e) {
    struct stat st;
    return ::stat(e.temp, &st) == 0 && st.st_dev == e.dev && st.st_ino == e.ino;
}

void sayReplaced(const Entry& e) {
    sayFailure("Output file " + e.finalName + " was removed or replaced while being written");
}

}  // namespace

bool canCreate(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    struct stat st;
    if (::stat(name, &st) == 0) return !S_ISDIR(st.st_mode) && ::access(name, W_OK) == 0;
    std::string folder = folderOf(name);
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(folder.c_str(), W_OK | X_OK) == 0;
}

const char* stage(const char* finalName) {
    if (finalName == nullptr) return nullptr;
    struct stat st;
    bool exists = ::stat(finalName, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return finalName;  // a device or FIFO: written directly
    // A slot of an output renamed or removed before is taken again (a process
    // may run several times, as the tests do).
    int slot = 0;
    while (slot < entryCount && (entries[slot].live || entries[slot].fd >= 0)) ++slot;
    if (slot >= kMaxOutputs) {
        sayFailure(texts::cannotWrite(finalName));
        return nullptr;
    }

    // A symbolic link keeps pointing where it did; its file is what gets replaced.
    std::string target = finalName;
    struct stat lst;
    if (exists && ::lstat(finalName, &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(finalName, resolved) != nullptr) target = resolved;
    }
    std::string folder = folderOf(target);
    size_t slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string prefix = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);

    Entry& e = entries[slot];
    std::string pid = std::to_string(static_cast<long>(::getpid()));
    for (int k = 0; k < 100; k++) {
        std::string temp = prefix;
        temp += ".tarvex-tmp-";
        temp += pid;
        if (k > 0) {
            temp += '.';
            temp += std::to_string(k);
        }
        temp += '-';
        temp += base;
        if (temp.size() >= sizeof e.temp) break;
        // The name is the handler's before the file is made, so that a signal
        // coming as it is made removes it too; removing a name that was not
        // made does nothing. The handler looks at a slot only once its name
        // is whole.
        std::memcpy(e.temp, temp.c_str(), temp.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        e.live = 1;
        if (slot == entryCount) entryCount = entryCount + 1;
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            e.live = 0;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (errno == EEXIST) continue;
            break;
        }
        struct stat held;
        if (::fstat(fd, &held) != 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            e.live = 0;
            break;
        }
        e.finalName = finalName;
        e.target = target;
        e.fd = fd;
        e.dev = held.st_dev;
        e.ino = held.st_ino;
        return e.temp;
    }
    sayFailure(texts::cannotWrite(finalName));
    return nullptr;
}

const char* shownName(const char* name) {
    Entry* e = find(name);
    return e != nullptr ? e->finalName.c_str() : name;
}

bool intact(const char* name) {
    Entry* e = find(name);
    if (e == nullptr || !e->live) return true;
    if (sameAsHeld(*e)) return true;
    sayReplaced(*e);
    return false;
}

void writeBehind(const char* name) {
    Entry* e = find(name);
    if (e == nullptr || !e->live) return;
#if defined(__linux__)
    ::sync_file_range(e->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool commitAll() {
    for (int i = 0; i < entryCount; i++) {
        if (entries[i].live && !sameAsHeld(entries[i])) {
            sayReplaced(entries[i]);
            discardAll();
            return false;
        }
    }
    committing = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    bool ok = true;
    for (int i = 0; i < entryCount && ok; i++) {
        Entry& e = entries[i];
        if (!e.live) continue;
        // On the disk before the name: after a crash the final name holds the
        // old file or the whole new one.
        if (::fsync(e.fd) != 0 || ::rename(e.temp, e.target.c_str()) != 0) {
            sayFailure(texts::cannotWrite(e.finalName));
            ok = false;
            break;
        }
        e.live = 0;
        ::close(e.fd);
        e.fd = -1;
    }
    if (!ok) discardAll();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    committing = 0;
    if (pendingSignal != 0) _exit(128 + pendingSignal);
    return ok;
}

void discardAll() {
    removeLive();
    for (int i = 0; i < entryCount; i++) {
        if (entries[i].fd >= 0) {
            ::close(entries[i].fd);
            entries[i].fd = -1;
        }
    }
}

void handleSignals() {
    static bool done = false;
    if (done) return;
    done = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;  // ignored on purpose (nohup): stays ignored
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
    std::atexit(atExit);
}

}  // namespace staged
