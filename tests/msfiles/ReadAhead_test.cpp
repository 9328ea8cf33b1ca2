// The read-ahead on its own, with a source of numbered places: what next()
// hands out and where stop() says the reader goes on, when pieces are read
// whole, end short, throw, or hold places that give no spectrum.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BudgetScope.h"
#include "ReadAhead_internal.h"

namespace {

// Places 1..last, in pieces of `size`; each place gives a spectrum of that
// scan number unless it is a multiple of `skip` (walked, nothing handed out).
// Reading stops short at place `stopAt` and throws in the piece holding
// `throwAt` (0: never).
struct Shape {
    int last = 20;
    int size = 3;
    int skip = 0;
    int stopAt = 0;
    int throwAt = 0;
};

struct Places : lookahead::Source {
    explicit Places(const Shape& s) : shape(s) {}
    const Shape shape;
    int next = 1;

    bool cut(int64_t& begin, int64_t& end) override {
        if (next > shape.last) return false;
        begin = next;
        end = std::min(next + shape.size, shape.last + 1);
        next = static_cast<int>(end);
        return true;
    }
    void read(lookahead::Piece& p) override {
        if (shape.throwAt >= p.begin && shape.throwAt < p.end) throw std::bad_alloc();
        p.reached = p.begin - 1;
        for (int64_t place = p.begin; place < p.end; ++place) {
            if (place == shape.stopAt) return;
            if (shape.skip == 0 || place % shape.skip != 0) {
                p.add().setScanNumber(static_cast<int>(place));
                p.after.push_back(place);
            }
            p.reached = place;
        }
        p.whole = true;
    }
};

struct Outcome {
    std::vector<int> scans;  // handed out, in order
    int64_t resume = 0;      // what stop() answered
};

// Takes up to `take` spectra (all when negative), then stops.
Outcome readThrough(const Shape& shape, int take = -1) {
    auto source = std::make_unique<Places>(shape);
    lookahead::Reader r(std::move(source), 0, 2);
    Outcome o;
    Spectrum s;
    s.setScanID(7);
    s.setRawFilter("kept");
    int64_t at = 0;
    while (take-- != 0 && r.next(s, at)) {
        EXPECT_EQ(at, s.getScanNumber());
        EXPECT_EQ(s.getScanID(), 7);
        char filter[257];
        s.getRawFilter(filter, sizeof filter);
        EXPECT_STREQ(filter, "kept");
        o.scans.push_back(s.getScanNumber());
    }
    o.resume = r.stop();
    return o;
}

std::vector<int> range(int from, int to, int skip = 0) {
    std::vector<int> v;
    for (int i = from; i <= to; i++)
        if (skip == 0 || i % skip != 0) v.push_back(i);
    return v;
}

TEST(ReadAhead, HandsOutInOrderAndSaysWhereToGoOn) {
    Shape whole;
    Shape skipping;
    skipping.skip = 5;  // 20 is walked last, with nothing handed out
    Shape shortPiece;
    shortPiece.stopAt = 11;
    Shape throwing;
    throwing.throwAt = 14;  // the piece of 13..15 is dropped whole
    Shape tiny;
    tiny.size = 1;
    tiny.stopAt = 1;  // nothing read ahead at all
    const struct {
        const char* what;
        Shape shape;
        int take;
        std::vector<int> scans;
        int64_t resume;
    } cases[] = {
        {"whole", whole, -1, range(1, 20), 20},
        {"stopped mid-piece", whole, 8, range(1, 8), 8},
        {"stopped at once", whole, 0, {}, 0},
        {"places without a spectrum", skipping, -1, range(1, 20, 5), 20},
        {"stopped after one without", skipping, 4, range(1, 4), 4},
        {"a piece ends short", shortPiece, -1, range(1, 10), 10},
        {"a piece throws", throwing, -1, range(1, 12), 12},
        {"the first place stops", tiny, -1, {}, 0},
    };
    for (unsigned threads : {1u, 3u}) {
        testsupport::BudgetScope budget(threads);
        for (const auto& c : cases) {
            const Outcome o = readThrough(c.shape, c.take);
            const std::string where = std::string(c.what) + ", threads " + std::to_string(threads);
            EXPECT_EQ(o.scans, c.scans) << where;
            EXPECT_EQ(o.resume, c.resume) << where;
        }
    }
}

// The spectra of pieces handed out lend their buffers to later pieces: the
// caller's spectrum goes back into circulation and comes out cleared.
TEST(ReadAhead, KeptSpectraComeBackCleared) {
    Shape many;
    many.last = 200;
    many.size = 4;
    auto source = std::make_unique<Places>(many);
    lookahead::Reader r(std::move(source), 0, 2);
    Spectrum s;
    int64_t at = 0;
    for (int i = 1; i <= 200; i++) {
        ASSERT_TRUE(r.next(s, at));
        ASSERT_EQ(s.getScanNumber(), i);
        ASSERT_EQ(s.size(), 0);  // what the caller added before is gone
        s.add(100.0 + i, 1.0f);
    }
    EXPECT_FALSE(r.next(s, at));
    EXPECT_EQ(r.stop(), 200);
    EXPECT_EQ(r.piecesTaken(), 50u);
}

}  // namespace
