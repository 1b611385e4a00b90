// Pieces of the compress module reached by its tests.
#pragma once

#include <cstddef>

namespace noctavel_core::compress::detail {

// Called with every block of the compressors' and decoders' memory once it is wiped, just
// before it is given back (null: nobody). For tests.
using ReleaseObserver = void (*)(const void* block, std::size_t size);
void set_release_observer(ReleaseObserver observer) noexcept;

}  // namespace noctavel_core::compress::detail
