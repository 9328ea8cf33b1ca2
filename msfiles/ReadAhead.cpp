// Reading ahead on the worker pool (see ReadAhead_internal.h).

#include <exception>
#include <utility>

#include "ReadAhead_internal.h"

namespace lookahead {

Spectrum& Piece::add() {
    if (count == spectra.size())
        spectra.emplace_back();
    else
        spectra[count].clear();
    return spectra[count++];
}

Reader::Reader(std::unique_ptr<Source> src, int64_t start, size_t depth)
    : source(std::move(src)), sparesKept(depth + 1), reached(start) {
    pieces.emplace(depth);
}

std::vector<Spectrum> Reader::takeSpares() {
    std::lock_guard<std::mutex> hold(sparesLock);
    if (spares.empty()) return {};
    std::vector<Spectrum> kept = std::move(spares.back());
    spares.pop_back();
    return kept;
}

void Reader::giveSpares(std::vector<Spectrum> spectra) {
    std::lock_guard<std::mutex> hold(sparesLock);
    if (spares.size() < sparesKept) spares.push_back(std::move(spectra));
}

void Reader::fill() {
    try {
        while (!cutAll && !pieces->full()) {
            int64_t begin = 0;
            int64_t end = 0;
            if (!source->cut(begin, end)) {
                cutAll = true;
                return;
            }
            pieces->submit([this, begin, end](Piece& p) {
                p.begin = begin;
                p.end = end;
                p.spectra = takeSpares();
                source->read(p);
            });
        }
    } catch (const std::exception&) {
        cutAll = true;  // no memory to cut or hand over more: the pieces in hand still come
    }
}

bool Reader::next(Spectrum& s, int64_t& at) {
    while (!over) {
        if (front == nullptr) {
            fill();
            try {
                front = pieces->next();
            } catch (const std::exception&) {
                front = nullptr;  // no memory for a piece, or its reading threw
            }
            if (front == nullptr) {
                over = true;
                break;
            }
            handed = 0;
            ++taken;
        }
        if (handed < front->count) {
            // A read keeps what the readers do not set: the scan id and raw
            // filter. The spectrum s held goes to a piece to come.
            const int id = s.getScanID();
            char filter[257];
            s.getRawFilter(filter, sizeof filter);
            std::swap(s, front->spectra[handed]);
            s.setScanID(id);
            s.setRawFilter(filter);
            at = reached = front->after[handed++];
            return true;
        }
        reached = front->reached;
        over = !front->whole;
        try {
            giveSpares(std::move(front->spectra));
        } catch (const std::exception&) {
            // no memory to keep them: the next pieces allocate their own
        }
        front = nullptr;
    }
    return false;
}

int64_t Reader::stop() {
    over = true;
    front = nullptr;
    pieces.reset();
    return reached;
}

}  // namespace lookahead
