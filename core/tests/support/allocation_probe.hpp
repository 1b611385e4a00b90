// Watches the allocations a piece of code makes, to check how much it reserves. Only a test
// program that lists allocation_probe.cpp among its sources gets the replaced operator new.
#pragma once

#include <cstddef>
#include <vector>

namespace noctavel_test {

// Records the size of every allocation made through operator new from its creation until
// its results are first read (reading ends the recording). One probe at a time.
class AllocationProbe {
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    // The largest allocation seen.
    std::size_t largest();
    // The most bytes held at once, over what was held when recording started, by the
    // allocations made while it went on (as the allocator counts them).
    std::size_t peak();
    // Every allocation seen, in order (the first 4,096 of them).
    std::vector<std::size_t> sizes();

private:
    void stop() noexcept;
};

}  // namespace noctavel_test
