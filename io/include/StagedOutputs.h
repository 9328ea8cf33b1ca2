#pragma once
// Output files that are whole or absent.
//
// Each output of a run is written under a temporary name in its own folder,
//     <folder>/.tarvex-tmp-<pid>-<name>        (e.g. out/.tarvex-tmp-4711-pos.ms2)
// (a number is put after the pid when that name is taken, and the start of
// <name> gives way where the whole would pass the longest name a folder takes),
// and renamed to its final name only by commitAll(), when the run has
// completed its outputs. The name keeps the final name's ending, so the
// writers recognise the same format from it. Any other end of the process
// removes the temporaries: a return without commitAll() (Session), exit(), a
// handled SIGINT, SIGTERM, SIGHUP or SIGPIPE (status 128 + the signal). Only SIGKILL or
// a power cut can leave one behind, under a name that says what it is; the
// next run of the same output removes those whose process is gone. A file
// under the final name is never touched before commitAll(), and the
// temporary takes its mode (and, for root, its owner).
//
// While a run has an output staged it holds a lock beside it,
//     <folder>/.tarvex-lock-<name>
// (the kernel lets go of it when the process ends, however it ends), so a
// second run on the same output refuses before it reads anything.
//
// An output that names an existing file that is not a regular one (/dev/null,
// a FIFO, a terminal) is written directly: there is nothing to rename. It is
// opened once, when staged, and stays open for the run.
//
// Every temporary is created here, exclusively, and held open until it is
// renamed; writers reach it through that descriptor (openFile), never by its
// name again, and intact() tells when the name has been removed or replaced.

#include <cstdio>
#include <string>

namespace staged {

// Whether name can be written: an existing file that is not a folder and may
// be written, or a name in an existing folder that may be written to.
bool canCreate(const char* name);

// Creates the temporary for finalName and answers the name to write to (kept
// for the life of the process); null, after the line "Cannot write to
// <finalName>", when it cannot be created.
const char* stage(const char* finalName);

// A stream on the file staged as name, through the descriptor held for it:
// mode "w" empties it, "a" goes to its end, "r+" to its start. Any other name
// is opened by fopen(name, mode).
std::FILE* openFile(const char* name, const char* mode);

// The descriptor held for a name given by stage() (-1 for any other name).
int descriptor(const char* name);

// The name messages should show for a name given by stage(): its final name.
// Any other name is answered as it is.
const char* shownName(const char* name);

// False, after one line naming the final name, when the temporary staged as
// name has been removed or replaced by another file. True for other names.
bool intact(const char* name);

// Has the system start writing to the disk what the temporary staged as name
// holds so far, without waiting for it, so that commitAll() waits only for the
// last of it. Nothing for other names.
void writeBehind(const char* name);

// Renames every staged output to its final name, in the order staged, all or
// none: the files they replace are kept under a second name in their folder
// (<folder>/.tarvex-old-<pid>-<name>) until every rename has been made, and
// put back if one fails. False (after one line) when an output has been removed
// or replaced, or cannot take its final name; no final name has then changed
// and the temporaries are removed. The locks are let go after it.
bool commitAll();

// Removes every temporary that has not been renamed.
void discardAll();

// Handles SIGINT, SIGTERM, SIGHUP and SIGPIPE (temporaries removed, exit
// status 128 + the signal), and removes the temporaries at exit(). A signal
// ignored when this is called stays ignored. Call once, early.
void handleSignals();

// Removes what has not been committed when it goes out of scope.
class Session {
  public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { discardAll(); }
};

}  // namespace staged
