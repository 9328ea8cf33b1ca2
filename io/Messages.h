#pragma once
// Where the readers' and writers' one-line messages go.
//
// A message is written to standard output with its line end and flushed at
// once, unless the thread that says it holds a MessageSink: then the sink keeps
// the text, line ends included, for its owner to print when it chooses. A writer
// at work on a thread of its own thus never cuts into the lines that the main
// thread is printing.

#include <string>
#include <string_view>

// Writes text and a line end (to the calling thread's sink, if it has one).
void sayLine(std::string_view text);

// Like sayLine, for a line that reports a failure (a file that cannot be read
// or written, a refused argument): pipelines also look for these on standard
// error.
void sayFailure(std::string_view text);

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
    std::string text;
    MessageSink* outer;
};

// The last line of a run that cannot go on (no memory, an error nothing else
// caught): standard output is flushed first, then the line goes to standard
// error, past any sink.
void sayFatal(std::string_view text);
