// Structure-aware mutation of container inputs, for the container targets' custom mutators.
//
// A byte-wise mutation of a container almost always breaks a tag, so the readers would only
// ever be seen refusing. Half of the time these mutators instead take the input apart as a
// container (recovering the plaintext under the samples' password or file key, as far as it
// opens), change one thing (the plaintext, the chunk size, a recipient, the sender, the
// signature) and seal it again, so that the result is authentic and opens, with a layout the
// writers never choose; a third of those are then damaged byte-wise. Otherwise the input is
// left to libFuzzer's own byte-wise mutation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace noctavel_fuzz {

std::size_t mutate_v1_container(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned int seed);
std::size_t mutate_v3_container(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned int seed);

}  // namespace noctavel_fuzz

// libFuzzer's byte-wise mutation, for a custom mutator to call.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);
