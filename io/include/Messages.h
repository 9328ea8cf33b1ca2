#pragma once
// Where the readers' and writers' one-line messages go.
//
// A message is written to standard output with its line end and flushed at
// once, unless the thread that says it holds a MessageSink: then the sink keeps
// the text, line ends included, for its owner to print when it chooses. A writer
// at work on a thread of its own thus never cuts into the lines that the main
// thread is printing.

#include <sstream>
#include <string>
#include <string_view>

// Every line a user sees is written through these functions; the one other
// writer to standard output is the spectrum's debug dump (Spectrum::printMe).

// Writes text and a line end (to the calling thread's sink, if it has one).
void sayLine(std::string_view text);

// Writes text without a line end and flushes it: a line said in pieces ("...",
// then "Done!") and the progress display.
void sayText(std::string_view text);

// The text the values make when streamed one after another, formatted as a
// standard stream formats them (a double 8000 as "8000").
template <class... Values>
std::string streamed(const Values&... values) {
    std::ostringstream out;
    (out << ... << values);
    return out.str();
}

// Like sayLine, for a line that reports a failure (a file that cannot be read
// or written, a refused argument): pipelines also look for these on standard
// error. When standard error is not the file standard output writes to (another
// device or inode; a terminal showing both sees the line once), the line also
// goes to standard error at once, in one write and without the text's own
// trailing line ends; standard output gets exactly what sayLine gives it, and
// on a thread with a sink it gets it when the sink's text is printed.
void sayFailure(std::string_view text);

// The bytes of a table given to standard output (`-` for a table's name):
// not a message, so written exactly as they are, then flushed. False when
// standard output did not take them all.
bool writeStandardOutput(std::string_view bytes);

// A line only for standard error, and only when standard error is not the file
// of standard output: the reason of a failure whose standard output says it in
// another way (the usage text).
void sayFailureElsewhere(std::string_view text);

// True when standard output and standard error are two different files.
bool stderrIsElsewhere();

// A failure line that goes to standard error only (the XML readers' own
// lines): standard output is flushed first, so the two keep their order on a
// terminal.
// With lineEnd false the text goes without a line end.
void sayOnStderr(std::string_view text, bool lineEnd = true);

// A warning that does not stop the run (an input whose last line may be cut
// short): one line on standard error, standard output keeps its bytes.
void sayWarning(std::string_view text);

class MessageSink {
  public:
    // Takes the messages of the calling thread until destroyed; sinks nest.
    MessageSink();
    MessageSink(const MessageSink&) = delete;
    MessageSink& operator=(const MessageSink&) = delete;
    ~MessageSink();

    // What was said since the sink was made or last emptied, and emptying it.
    std::string take();

  private:
    friend void sayLine(std::string_view text);
    friend void sayText(std::string_view text);
    std::string text;
    MessageSink* outer;
};

// The last line of a run that cannot go on (no memory, an error nothing else
// caught): standard output is flushed first, then the line goes to standard
// error, past any sink.
void sayFatal(std::string_view text);

// The lines said at more than one place, each made here only; the caller
// says them through the function above that suits it.
namespace texts {

// "Cannot write to <name>": an output that cannot be created or written whole.
std::string cannotWrite(std::string_view name);

// "Cannot read <name>: <why>": an input that ends in damage or cannot be read.
std::string cannotRead(std::string_view name, std::string_view why);

// "ERROR: Failure reading input file <name>", and the same with ": <detail>"
// after it: the XML readers' lines.
std::string failureReadingInput(std::string_view name);
std::string failureReadingInput(std::string_view name, std::string_view detail);

// "Cannot append file: unknown or unsupported file type."
std::string_view cannotAppend();

// "<name> does not end with a line end; its last line may be cut short": the
// warning about a text input whose last line has no line end.
std::string lastLineOpen(std::string_view name);

}  // namespace texts
