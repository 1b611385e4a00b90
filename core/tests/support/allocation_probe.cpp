#include "allocation_probe.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kKept = 4096;

std::atomic<bool> g_recording{false};
std::atomic<std::size_t> g_count{0};
std::atomic<std::size_t> g_largest{0};
std::atomic<std::size_t> g_total{0};
std::size_t g_sizes[kKept];

void record(std::size_t n) noexcept {
    const std::size_t i = g_count.fetch_add(1, std::memory_order_relaxed);
    if (i < kKept) g_sizes[i] = n;
    g_total.fetch_add(n, std::memory_order_relaxed);
    std::size_t prev = g_largest.load(std::memory_order_relaxed);
    while (n > prev && !g_largest.compare_exchange_weak(prev, n, std::memory_order_relaxed)) {
    }
}

}  // namespace

// Kept out of line so the compiler does not pair an inlined free with a call of new.
[[gnu::noinline]] void* operator new(std::size_t n) {
    if (g_recording.load(std::memory_order_relaxed)) record(n);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace noctavel_test {

AllocationProbe::AllocationProbe() {
    g_count = 0;
    g_largest = 0;
    g_total = 0;
    g_recording = true;
}

AllocationProbe::~AllocationProbe() { stop(); }

void AllocationProbe::stop() noexcept { g_recording = false; }

std::size_t AllocationProbe::largest() {
    stop();
    return g_largest.load();
}

std::size_t AllocationProbe::total() {
    stop();
    return g_total.load();
}

std::vector<std::size_t> AllocationProbe::sizes() {
    stop();
    const std::size_t n = std::min(g_count.load(), kKept);
    return std::vector<std::size_t>(g_sizes, g_sizes + n);
}

}  // namespace noctavel_test
