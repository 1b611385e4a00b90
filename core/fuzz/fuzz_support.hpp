// What the fuzz targets share: the check that ends a run, a private scratch folder, and the
// facts about a container input that every reader's answer must agree with.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "noctavel_core/format.hpp"
#include "noctavel_core/io.hpp"
#include "samples.hpp"

namespace noctavel_fuzz {

using nc::format::FormatError;

// Prints the property that failed and aborts, so that libFuzzer reports the input.
[[noreturn]] void fail(const char* what, const char* file, int line);

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::noctavel_fuzz::fail(#cond, __FILE__, __LINE__))

// A folder of this process's own under the system's temporary folder, removed at exit.
const std::filesystem::path& scratch_dir();

// A reader over bytes in memory that hands out at most a few bytes per call (1 to 7, in a
// fixed cycle), so that every read loop of a reader is exercised.
class TrickleReader final : public nc::ByteReader {
public:
    explicit TrickleReader(ByteSpan data) noexcept : data_(data) {}
    std::expected<std::size_t, nc::IoError> read(nc::MutableByteSpan out) override;

private:
    ByteSpan data_;
    std::size_t pos_ = 0;
    std::size_t calls_ = 0;
};

// Harness limit: true when `input` begins with a version-1 header the reader accepts and that
// asks for an Argon2id cost within the policy but above the cheapest. Such an input is
// skipped: it would run exactly the code the cheapest cost runs, only 10 to 10,000 times
// slower, and any mutation of a seed's cost fields would turn the run into an Argon2id
// benchmark. Costs outside the policy are kept: the reader refuses them before any hashing.
bool costly_v1_header(ByteSpan input);

// Every answer a version-1 reader may give to `input`, judged from the input alone: the exact
// error when the header decides it, otherwise success only for an input of exactly the size
// the header announces, `Truncated` only for a shorter one, and never `Io` or `Cancelled` (the
// targets read from memory or from a file of their own and always go on).
void check_v1_answer(ByteSpan input, const std::expected<void, FormatError>& answer);

// Plaintext a reader may have handed on before it stopped, after `calls` progress reports:
// whole chunks only, at most the plaintext length.
std::uint64_t chunk_prefix(std::uint64_t calls, std::uint32_t chunk_size, std::uint64_t plaintext_len);

// The error kind of `answer`; none for a success.
template <class T>
std::optional<FormatError::Kind> kind_of(const std::expected<T, FormatError>& answer) {
    if (answer) return std::nullopt;
    return answer.error().kind();
}

}  // namespace noctavel_fuzz
