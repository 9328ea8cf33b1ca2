#include "StagedOutputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Messages.h"

namespace staged {

namespace {

// Room for the outputs of one run (Pos, Neg, the report, the tables).
constexpr int kMaxOutputs = 8;
// The longest name a folder entry may have on the file systems we meet.
constexpr size_t kNameMax = NAME_MAX;

constexpr char kTempPrefix[] = ".tarvex-tmp-";
constexpr char kLockPrefix[] = ".tarvex-lock-";
constexpr char kOldPrefix[] = ".tarvex-old-";

struct Entry {
    // Plain storage: the signal handler reads these.
    char temp[PATH_MAX];  // the temporary (or, written directly, the name given)
    char lock[PATH_MAX];  // the lock file beside the output, or empty
    std::string finalName;
    std::string target;  // what the temporary is renamed to (a link's file)
    std::string backup;  // the replaced file's second name while committing
    int fd = -1;         // the temporary (or the file written directly)
    int lockFd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    bool direct = false;               // not a regular file: written in place, never renamed
    bool renamed = false;              // renamed to its final name by the commit under way
    volatile sig_atomic_t live = 0;    // the temporary is ours to remove (made, or being made)
    volatile sig_atomic_t locked = 0;  // the lock file is ours to remove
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

// Removed while still held, so no other run can take a lock on a file that is
// then no longer the one under the name.
void releaseLocks() {
    for (int i = 0; i < entryCount; i++) {
        Entry& e = entries[i];
        if (e.locked) {
            ::unlink(e.lock);
            e.locked = 0;
        }
        if (e.lockFd >= 0) {
            ::close(e.lockFd);
            e.lockFd = -1;
        }
    }
}

extern "C" void onSignal(int sig) {
    if (committing) {
        // The outputs are being renamed; they are whole, so let that finish.
        pendingSignal = sig;
        return;
    }
    for (int i = 0; i < entryCount; i++) {
        if (entries[i].live) ::unlink(entries[i].temp);
        if (entries[i].locked) ::unlink(entries[i].lock);
    }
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

std::string baseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string prefixOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// lead + base as one folder entry: the start of base gives way when the whole
// would be longer than a name may be, so that its ending (the format) stays.
std::string entryName(const std::string& lead, const std::string& base) {
    if (lead.size() + base.size() <= kNameMax) return lead + base;
    return lead + base.substr(base.size() - (kNameMax - lead.size()));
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

// The file a name stands for once symbolic links are followed: the resolved
// path of an existing file, or for a dangling link the path it points at
// (relative to the link's folder), as opening it for writing would create it.
std::string linkTarget(const char* name, bool exists) {
    struct stat lst;
    if (::lstat(name, &lst) != 0 || !S_ISLNK(lst.st_mode)) return name;
    if (exists) {
        char resolved[PATH_MAX];
        return ::realpath(name, resolved) != nullptr ? std::string(resolved) : std::string(name);
    }
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        if (::lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return path;
        char to[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), to, sizeof to - 1);
        if (n <= 0) return path;
        to[n] = '\0';
        const size_t slash = path.rfind('/');
        if (to[0] == '/' || slash == std::string::npos)
            path = to;
        else
            path = path.substr(0, slash + 1) + to;
    }
    return path;
}

bool processGone(long pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Takes the lock beside the output target (its folder's .tarvex-lock-<name>),
// which the kernel lets go when this process ends however it ends. False, after
// one line naming the output and the run that holds it, when another run has it.
bool lockOutput(Entry& e, const std::string& target) {
    const std::string lock = prefixOf(target) + entryName(kLockPrefix, baseOf(target));
    if (lock.size() >= sizeof e.lock) return true;  // no room to say it: unlocked, as before
    std::memcpy(e.lock, lock.c_str(), lock.size() + 1);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return true;  // a folder that takes no lock file takes no temporary either
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            char held[32] = {};
            const ssize_t n = ::pread(fd, held, sizeof held - 1, 0);
            ::close(fd);
            const long pid = n > 0 ? std::strtol(held, nullptr, 10) : 0;
            sayFailure("Output file " + e.finalName + " is being written by another run" +
                       (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()) +
                       "; nothing done.");
            return false;
        }
        // The name may have been removed by the run that let it go meanwhile.
        struct stat byName, held;
        if (::stat(lock.c_str(), &byName) != 0 || ::fstat(fd, &held) != 0 ||
            byName.st_dev != held.st_dev || byName.st_ino != held.st_ino) {
            ::close(fd);
            continue;
        }
        const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
        if (::ftruncate(fd, 0) == 0) {
            ssize_t ignored = ::pwrite(fd, pid.data(), pid.size(), 0);
            (void)ignored;
        }
        e.lockFd = fd;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        e.locked = 1;
        return true;
    }
    return true;
}

// With the output's lock held: the temporaries an earlier run of the same
// output left when it was killed (its process gone) are removed.
void removeStale(const std::string& target) {
    const std::string folder = folderOf(target);
    const std::string base = baseOf(target);
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return;
    const size_t lead = sizeof kTempPrefix - 1;
    while (const dirent* de = ::readdir(d)) {
        const std::string n = de->d_name;
        if (n.compare(0, lead, kTempPrefix) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(n.c_str() + lead, &end, 10);
        if (end == n.c_str() + lead || pid == static_cast<long>(::getpid())) continue;
        while (*end == '.' || (*end >= '0' && *end <= '9')) ++end;
        if (*end != '-') continue;
        const std::string rest = end + 1;
        const bool same =
            rest == base || (n.size() == kNameMax && rest.size() < base.size() &&
                             base.compare(base.size() - rest.size(), rest.size(), rest) == 0);
        if (same && processGone(pid)) ::unlinkat(::dirfd(d), n.c_str(), 0);
    }
    ::closedir(d);
}

Entry* freeSlot() {
    int slot = 0;
    while (slot < entryCount &&
           (entries[slot].live || entries[slot].fd >= 0 || entries[slot].lockFd >= 0))
        ++slot;
    if (slot >= kMaxOutputs) return nullptr;
    Entry& e = entries[slot];
    e.temp[0] = '\0';
    e.lock[0] = '\0';
    e.direct = false;
    e.renamed = false;
    e.backup.clear();
    if (slot == entryCount) entryCount = entryCount + 1;
    return &e;
}

// A file that cannot be renamed over or next to: immutable or append-only.
bool fixedInPlace(const std::string& path) {
#if defined(__linux__)
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    const bool fixed = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                       (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
    ::close(fd);
    return fixed;
#else
    (void)path;
    return false;
#endif
}

// Keeps the file that e replaces under a second name in its folder, so that it
// can be put back; false when that cannot be done (a folder or file that
// takes no change), which the rename would meet too.
bool keepReplaced(Entry& e) {
    e.backup.clear();
    struct stat st;
    if (::lstat(e.target.c_str(), &st) != 0) return errno == ENOENT;
    if (fixedInPlace(e.target)) return false;
    const std::string backup =
        prefixOf(e.target) +
        entryName(kOldPrefix + std::to_string(static_cast<long>(::getpid())) + "-",
                  baseOf(e.target));
    ::unlink(backup.c_str());
    if (::link(e.target.c_str(), backup.c_str()) != 0) return false;
    e.backup = backup;
    return true;
}

// Puts back the files that the commit's renames replaced, and removes the
// outputs that replaced none.
void putBack() {
    for (int i = 0; i < entryCount; i++) {
        Entry& e = entries[i];
        if (!e.renamed) continue;
        if (!e.backup.empty())
            ::rename(e.backup.c_str(), e.target.c_str());
        else
            ::unlink(e.target.c_str());
        e.backup.clear();
        e.renamed = false;
    }
}

void dropBackups() {
    for (int i = 0; i < entryCount; i++) {
        if (!entries[i].backup.empty()) ::unlink(entries[i].backup.c_str());
        entries[i].backup.clear();
    }
}

}  // namespace

bool canCreate(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    struct stat st;
    if (::stat(name, &st) == 0) return !S_ISDIR(st.st_mode) && ::access(name, W_OK) == 0;
    std::string folder = folderOf(linkTarget(name, false));
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(folder.c_str(), W_OK | X_OK) == 0;
}

const char* stage(const char* finalName) {
    if (finalName == nullptr) return nullptr;
    struct stat st;
    const bool exists = ::stat(finalName, &st) == 0;
    Entry* slot = freeSlot();
    if (slot == nullptr) {
        sayFailure(texts::cannotWrite(finalName));
        return nullptr;
    }
    Entry& e = *slot;
    e.finalName = finalName;
    e.target.clear();

    if (exists && !S_ISREG(st.st_mode)) {
        // A device or FIFO: nothing to rename. It is opened once, here, and
        // written for the whole run: a FIFO's reader sees one stream, ended
        // only when the run ends.
        const size_t n = std::strlen(finalName);
        const int fd = n < sizeof e.temp ? ::open(finalName, O_WRONLY | O_CLOEXEC | O_NOCTTY) : -1;
        if (fd < 0) {
            sayFailure(texts::cannotWrite(finalName));
            return nullptr;
        }
        std::memcpy(e.temp, finalName, n + 1);
        e.direct = true;
        e.fd = fd;
        return e.temp;
    }

    // A symbolic link keeps pointing where it did; its file is what gets
    // replaced, or made when the link dangles. The temporary is named after the
    // name given, whose ending says the format, in the folder of that file.
    const std::string target = linkTarget(finalName, exists);
    if (!lockOutput(e, target)) return nullptr;
    removeStale(target);
    const std::string prefix = prefixOf(target);
    const std::string base = baseOf(finalName);
    const std::string pid = std::to_string(static_cast<long>(::getpid()));
    for (int k = 0; k < 100; k++) {
        std::string lead = kTempPrefix + pid;
        if (k > 0) lead += '.' + std::to_string(k);
        lead += '-';
        std::string temp = prefix + entryName(lead, base);
        if (temp.size() >= sizeof e.temp) break;
        // The name is the handler's before the file is made, so that a signal
        // coming as it is made removes it too; removing a name that was not
        // made does nothing. The handler looks at a slot only once its name
        // is whole.
        std::memcpy(e.temp, temp.c_str(), temp.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        e.live = 1;
        int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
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
        if (exists) {
            // The new file takes the place of the old one with its mode (and,
            // where we may give it, its owner).
            if (::geteuid() == 0 && (st.st_uid != held.st_uid || st.st_gid != held.st_gid)) {
                int ignored = ::fchown(fd, st.st_uid, st.st_gid);
                (void)ignored;
            }
            int ignored = ::fchmod(fd, st.st_mode & 07777);
            (void)ignored;
        }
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

int descriptor(const char* name) {
    Entry* e = find(name);
    return e != nullptr && (e->live || e->direct) ? e->fd : -1;
}

std::FILE* openFile(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) return nullptr;
    const int held = descriptor(name);
    if (held < 0) return std::fopen(name, mode);
    const int fd = ::fcntl(held, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool ok = true;
    if (regular) {
        if (mode[0] == 'w') ok = ::ftruncate(fd, 0) == 0;
        ok = ok && ::lseek(fd, 0, mode[0] == 'a' ? SEEK_END : SEEK_SET) >= 0;
    }
    // The descriptor is the file: "w" does not truncate it again, and "a" is
    // where it now stands.
    const char* as = std::strchr(mode, '+') != nullptr ? "r+b" : "wb";
    std::FILE* f = ok ? ::fdopen(fd, as) : nullptr;
    if (f == nullptr) ::close(fd);
    return f;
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
    // Every output is on the disk, and every file it replaces is kept under a
    // second name, before the first name changes: a rename that fails then
    // puts the others back, so the run's final names change all or none.
    const Entry* failed = nullptr;
    for (int i = 0; i < entryCount && failed == nullptr; i++) {
        Entry& e = entries[i];
        if (!e.live) continue;
        if (::fsync(e.fd) != 0 || !keepReplaced(e)) failed = &e;
    }
    for (int i = 0; i < entryCount && failed == nullptr; i++) {
        Entry& e = entries[i];
        if (!e.live) continue;
        if (::rename(e.temp, e.target.c_str()) != 0) {
            failed = &e;
            putBack();
            break;
        }
        e.renamed = true;
        e.live = 0;
        ::close(e.fd);
        e.fd = -1;
    }
    if (failed != nullptr) {
        sayFailure(texts::cannotWrite(failed->finalName));
        dropBackups();
        discardAll();
    } else {
        dropBackups();
        releaseLocks();
    }
    for (int i = 0; i < entryCount; i++) entries[i].renamed = false;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    committing = 0;
    if (pendingSignal != 0) _exit(128 + pendingSignal);
    return failed == nullptr;
}

void discardAll() {
    removeLive();
    for (int i = 0; i < entryCount; i++) {
        if (entries[i].fd >= 0) {
            ::close(entries[i].fd);
            entries[i].fd = -1;
        }
    }
    releaseLocks();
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
