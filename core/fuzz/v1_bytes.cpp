// Version-1 reader over bytes in memory: `decrypt_bytes`.
#include "container_mutator.hpp"
#include "fuzz_support.hpp"

using namespace noctavel_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan input(data, size);
    if (costly_v1_header(input)) return -1;

    auto plain = nc::format::decrypt_bytes(input, kPassword);
    check_v1_answer(input, plain ? std::expected<void, FormatError>() : std::unexpected(plain.error()));
    if (plain) {
        const auto h = nc::format::Header::parse(input.first<nc::format::kHeaderLen>());
        FUZZ_CHECK(plain->size() == h.plaintext_len);
        // The first reservation is bounded by the input, and it already held the plaintext.
        FUZZ_CHECK(plain->capacity() <= size);
    }
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    return mutate_v1_container(data, size, max_size, seed);
}
