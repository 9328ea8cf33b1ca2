#pragma once
// Large record arrays (the scans' peptide lists, the finder's tables, the
// persistent peptides) are written once, front to back, right after they are
// allocated. Touching fresh memory page by page costs a fault for every 4 KB,
// which on some machines is the largest cost of a run; the kernel can instead
// back a block with 2 MB pages, and fill in a whole range of page tables in one
// call. Both are hints: where they are unknown or refused nothing changes, and
// the contents of the memory are never altered.

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace memadvice {

constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// Asks for 2 MB pages in the whole 2 MB blocks within [p, p + bytes).
inline void hugePages(const void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugePage - 1);
    if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Maps the pages of [p, p + bytes) writable now, all in one call.
inline void populate(const void* p, size_t bytes) {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it
#endif
    if (bytes == 0) return;
    const uintptr_t b = reinterpret_cast<uintptr_t>(p) & ~(kPage - 1);
    const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + bytes + kPage - 1) & ~(kPage - 1);
    ::madvise(reinterpret_cast<void*>(b), e - b, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Room for n more records in v, advised for 2 MB pages and, when `now`, mapped
// at once: for arrays that will be filled to that size.
template <class T>
void reserve(std::vector<T>& v, size_t n, bool now = true) {
    v.reserve(v.size() + n);
    const size_t bytes = (v.capacity() - v.size()) * sizeof(T);
    hugePages(v.data() + v.size(), bytes);
    if (now) populate(v.data() + v.size(), bytes);
}

}  // namespace memadvice
