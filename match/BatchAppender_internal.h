#pragma once
// Appends the matcher's full Pos and Neg batches behind its back, so that
// reading and matching go on while they are formatted and written: a
// write-behind on the worker pool's ordered queue.
//
// A batch handed over gives its spectra to the appender and is cut into
// pieces of at most maxFormattedPeaks peaks. Each piece is a job that formats
// it into a buffer of its own (MSReader::formatAppend), several at once on the
// pool's threads; the queue's one consumer appends the buffers to their files
// in the order the batches were handed over (MSReader::appendFormatted), so
// each file gets the bytes, in the order, of appending the batches directly,
// mzML ones included. The first failure sticks: the pieces behind it are
// dropped unwritten, and no batch is taken once it is known. What the writers
// say is said on the caller's thread, in order, when it next hands a batch
// over or waits. Without pool threads each batch is formatted and appended the
// moment it is handed over.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "MSObject.h"
#include "MSReader.h"
#include "WorkerPool.h"

struct AppendOptions {
    // A batch is formatted and appended in pieces of at most this many peaks
    // (every spectrum whole; one spectrum may have more): small enough that
    // the pieces in hand, as many as the pool has threads to format them,
    // hold some tens of MB at most, however large the spectra (a usual batch
    // of 501 spectra goes in two or three); large enough that handing one
    // over costs next to nothing beside formatting it.
    size_t maxFormattedPeaks = size_t{1} << 16;
    // The most pieces in hand at once (handed over and not yet written); 0
    // leaves it to the pool, for pieces of that size.
    size_t depth = 0;
    // Called on the writing thread before piece k (counted from 0 over the
    // appender's life) is written; tests hold the writing up here to line
    // batches up behind a failure.
    std::function<void(size_t k)> beforeWrite;
};

class BatchAppender {
  public:
    explicit BatchAppender(AppendOptions options = {});
    BatchAppender(const BatchAppender&) = delete;
    BatchAppender& operator=(const BatchAppender&) = delete;
    // Writes the batches in hand, saying what the writers said; what they
    // throw is dropped.
    ~BatchAppender();

    // Takes the spectra of set (leaving it empty) to be appended by writer to
    // fileName after the batches handed over before. The writer's settings
    // must stay as they are, and writer and fileName valid, until wait() has
    // returned. False once a batch has failed, this one or one before (its
    // line said by then, or when waited for); a batch handed over after a
    // failure is known is not taken (set is left as it is). Says what the
    // batches done so far said and throws what their writers threw.
    bool append(MSReader& writer, const char* fileName, MSObject& set);

    // Waits until every batch in hand is written or dropped, saying what the
    // writers said; false when one failed.
    bool wait();

    // Whether a batch has failed already; does not wait.
    bool failed();

  private:
    // What the consumer writes: a piece formatted by its job.
    struct Piece {
        MSReader* writer = nullptr;
        const char* name = nullptr;
        size_t number = 0;
        std::unique_ptr<FormattedBatch> formatted;
    };

    bool write(Piece& p);
    // A buffer for a job to format into: the one given back last, so that no
    // more buffers are made (and grown) than are ever at work at once.
    std::unique_ptr<FormattedBatch> takeBuffer();
    void giveBack(std::unique_ptr<FormattedBatch> b);

    const AppendOptions opt;
    std::mutex spareMu;  // guards spare
    std::vector<std::unique_ptr<FormattedBatch>> spare;
    size_t handedOver = 0;  // pieces
    workers::OrderedQueue<Piece> queue;
};
