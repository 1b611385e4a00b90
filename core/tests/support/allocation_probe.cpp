#include "allocation_probe.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kKept = 4096;

std::atomic<bool> g_recording{false};
std::atomic<std::size_t> g_count{0};
std::atomic<std::size_t> g_largest{0};
// Bytes held by what was allocated while recording, and the most of them held at once; what was
// allocated before and freed meanwhile takes the count below zero.
std::atomic<long long> g_held{0};
std::atomic<long long> g_peak{0};
std::size_t g_sizes[kKept];

// Must not allocate, or operator new would call itself. Each caller gets its own slot; past 4,096
// only the count and the maximum still change.
void record(std::size_t n) noexcept {
    const std::size_t i = g_count.fetch_add(1, std::memory_order_relaxed);
    if (i < kKept) g_sizes[i] = n;
    std::size_t prev = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads prev, so the loop ends once a size at least as large is stored.
    while (n > prev && !g_largest.compare_exchange_weak(prev, n, std::memory_order_relaxed)) {
    }
}

// The allocation of both forms of new, and its recording. Every form of new and delete that
// one of them may meet is replaced here, so that all of them meet the same allocator (a
// sanitizer tells its own allocations from the system's).
void* allocate(std::size_t n) noexcept {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p != nullptr && g_recording.load(std::memory_order_relaxed)) {
        record(n);
        const long long held =
            g_held.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
            static_cast<long long>(malloc_usable_size(p));
        long long prev = g_peak.load(std::memory_order_relaxed);
        while (held > prev && !g_peak.compare_exchange_weak(prev, held, std::memory_order_relaxed)) {
        }
    }
    return p;
}

}  // namespace

// Kept out of line so the compiler does not pair an inlined free with a call of new.
[[gnu::noinline]] void* operator new(std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (p != nullptr && g_recording.load(std::memory_order_relaxed))
        g_held.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace noctavel_test {

AllocationProbe::AllocationProbe() {
    g_count = 0;
    g_largest = 0;
    g_held = 0;
    g_peak = 0;
    g_recording = true;
}

AllocationProbe::~AllocationProbe() { stop(); }

void AllocationProbe::stop() noexcept { g_recording = false; }

std::size_t AllocationProbe::largest() {
    stop();
    return g_largest.load();
}

std::size_t AllocationProbe::peak() {
    stop();
    return static_cast<std::size_t>(g_peak.load());
}

std::vector<std::size_t> AllocationProbe::sizes() {
    stop();
    const std::size_t n = std::min(g_count.load(), kKept);
    return std::vector<std::size_t>(g_sizes, g_sizes + n);
}

}  // namespace noctavel_test
