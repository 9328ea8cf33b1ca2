#pragma once
// Large record arrays (the finder's tables) are written once, front to back,
// right after they are allocated. Touching fresh memory page by page costs a
// fault for every 4 KB; the kernel can instead fill in a whole range of page
// tables in one call, on several threads at once for the parts of an array.
//
// 2 MB pages are not asked for: on machines that hand freed memory back to
// their host, as virtual machines do, taking a 2 MB page often costs more than
// mapping 512 small ones, and how much more varies from run to run.
//
// A hint: where it is unknown or refused nothing changes, and the contents of
// the memory are never altered.

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace memadvice {

constexpr uintptr_t kPage = 4096;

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

}  // namespace memadvice
