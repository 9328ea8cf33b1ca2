/*
 * Routes messages to standard output, standard error or a sink held by the calling thread.
 * Ordinary lines go to the innermost sink if there is one, otherwise to std::cout; failures are
 * also copied to standard error when it leads elsewhere. Sinks form a per-thread stack through
 * current and outer, so they must be destroyed in reverse order on the thread that made them.
 */
#include "Messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <utility>

namespace {
thread_local MessageSink* current = nullptr;

// The line on standard error, in one write so that lines of two threads never
// mix; a short write or an error is not retried beyond what write asks for.
void writeStderr(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::string line(text);
    line.push_back('\n');
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A zero return also ends the loop, which would otherwise spin without progress.
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}
}  // namespace

bool stderrIsElsewhere() {
    // Looked at for every line: a caller may have redirected either stream.
    struct stat err {};
    if (::fstat(STDERR_FILENO, &err) != 0) return false;
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) != 0) return true;
    // Same device and inode means one destination, as after 2>&1, where a second copy would show
    // the line twice.
    return out.st_dev != err.st_dev || out.st_ino != err.st_ino;
}

void sayLine(std::string_view text) {
    if (current != nullptr) {
        current->text.append(text);
        current->text.push_back('\n');
        return;
    }
    std::cout << text << std::endl;
}

void sayText(std::string_view text) {
    if (current != nullptr) {
        current->text.append(text);
        return;
    }
    std::cout << text << std::flush;
}

// Bypasses any sink. Flushing before the test brings out errors from buffered bytes; the stream's
// fail state is sticky, so an earlier failure also gives false.
bool writeStandardOutput(std::string_view bytes) {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    return !std::cout.fail();
}

void sayOnStderr(std::string_view text, bool lineEnd) {
    std::cout.flush();
    std::cerr << text;
    if (lineEnd) std::cerr << '\n';
    std::cerr.flush();
}

// With a sink held, the standard error copy still goes out at once, while the other waits for
// take().
void sayFailure(std::string_view text) {
    sayLine(text);
    if (stderrIsElsewhere()) writeStderr(text);
}

void sayFailureElsewhere(std::string_view text) {
    if (stderrIsElsewhere()) writeStderr(text);
}

void sayWarning(std::string_view text) {
    std::cout.flush();
    std::cerr << text << std::endl;
}

MessageSink::MessageSink() : outer(current) {
    current = this;
}

// Text not taken by now is dropped, not handed to the outer sink.
MessageSink::~MessageSink() {
    current = outer;
}

std::string MessageSink::take() {
    return std::exchange(text, std::string());
}

void sayFatal(std::string_view text) {
    std::cout.flush();
    std::cerr << text << std::endl;
}

namespace texts {

std::string cannotWrite(std::string_view name) {
    std::string line = "Cannot write to ";
    line += name;
    return line;
}

std::string cannotRead(std::string_view name, std::string_view why) {
    std::string line = "Cannot read ";
    line += name;
    line += ": ";
    line += why;
    return line;
}

std::string failureReadingInput(std::string_view name) {
    std::string line = "ERROR: Failure reading input file ";
    line += name;
    return line;
}

std::string failureReadingInput(std::string_view name, std::string_view detail) {
    std::string line = failureReadingInput(name);
    line += ": ";
    line += detail;
    return line;
}

// The view is of a string literal, so it stays valid for the whole run.
std::string_view cannotAppend() {
    return "Cannot append file: unknown or unsupported file type.";
}

std::string lastLineOpen(std::string_view name) {
    std::string line(name);
    line += " does not end with a line end; its last line may be cut short";
    return line;
}

}  // namespace texts
