// Version-3 readers over bytes in memory: `decrypt_until_signature`, the same reading
// procedure over a reader that hands out a few bytes at a time, `decrypt_bytes_from_sender`
// and `decrypt_bytes_from_presented_sender`, all under the samples' file key and signature
// scheme. Their answers must agree with each other and with the header.
#include <algorithm>

#include "endian.hpp"
#include "container_mutator.hpp"
#include "fuzz_support.hpp"
#include "v3/procedure.hpp"

using namespace noctavel_fuzz;
namespace v3 = noctavel_core::v3;
using Kind = FormatError::Kind;

namespace {

// Accepts the samples' signatures, after checking it was shown the plaintext the other
// readers gave.
class PresentedVerifier final : public v3::PresentedSenderVerifier {
public:
    explicit PresentedVerifier(const nc::SecureBytes& expected) : expected_(expected) {}
    bool verify(ByteSpan plaintext, ByteSpan sender_id, const v3::Digest& digest, ByteSpan signature) override {
        ++calls;
        FUZZ_CHECK(std::equal(plaintext.begin(), plaintext.end(), expected_.begin(), expected_.end()));
        return inner_.verify(sender_id, digest, signature);
    }
    int calls = 0;

private:
    const nc::SecureBytes& expected_;
    DigestVerifier inner_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan input(data, size);
    static const v3::FileKey key = v3_file_key();

    nc::MemoryReader header_in(input);
    const auto head = v3::HeaderV3::from_reader(header_in);

    nc::SecureBytes plain;
    std::uint64_t calls = 0;
    const nc::format::ProgressCallback progress = [&](const v3::ProgressUpdate& u) {
        FUZZ_CHECK(head.has_value());
        FUZZ_CHECK(u.chunk_index == calls && u.chunk_count == head->header.chunk_count);
        FUZZ_CHECK(u.bytes_total == head->header.plaintext_len && u.bytes_done == plain.size());
        ++calls;
        return true;
    };
    const auto pending = v3::decrypt_until_signature(input, key, plain, progress);

    nc::SecureBytes trickled;
    nc::VectorWriter<nc::SecureBytes> trickle_sink(trickled);
    const nc::format::detail::ChunkSink to_trickled = [&](ByteSpan p) { return trickle_sink.write_all(p); };
    TrickleReader trickle(input);
    const auto slow = v3::detail::read_body(trickle, key, &to_trickled, nullptr);

    DigestVerifier verifier;
    const auto judged = v3::decrypt_bytes_from_sender(input, v3_file_key(), verifier);
    PresentedVerifier presented(plain);
    const auto shown = v3::decrypt_bytes_from_presented_sender(input, v3_file_key(), presented);

    // The same procedure over a slow reader reaches the same end with the same plaintext.
    FUZZ_CHECK(slow.has_value() == pending.has_value());
    FUZZ_CHECK(trickled == plain);

    if (!head) {
        FUZZ_CHECK(!pending && pending.error() == head.error());
        FUZZ_CHECK(calls == 0 && plain.empty());
    } else if (!pending) {
        const auto kind = pending.error().kind();
        FUZZ_CHECK(kind == Kind::WrongPassword || kind == Kind::Corrupted || kind == Kind::Truncated);
        const v3::HeaderV3& h = head->header;
        FUZZ_CHECK(plain.size() == chunk_prefix(calls, h.chunk_size, h.plaintext_len));
        if (kind == Kind::Truncated) {
            // The end of the chunk records; past it, only a signature longer than what is left
            // makes the input short.
            std::uint64_t end = 0;
            const bool fits =
                !__builtin_mul_overflow(h.chunk_count, std::uint64_t{nc::crypto::kTagLen}, &end) &&
                !__builtin_add_overflow(end, h.plaintext_len, &end) &&
                !__builtin_add_overflow(end, std::uint64_t{head->raw.size() + nc::crypto::kTagLen}, &end);
            if (fits && size >= end + 2)
                FUZZ_CHECK(size < end + 2 + nc::load_be<std::uint16_t>(input.data() + end));
        }
    } else {
        const v3::HeaderV3& h = head->header;
        FUZZ_CHECK(*slow == *pending);
        FUZZ_CHECK(plain.size() == h.plaintext_len && calls == h.chunk_count);
        FUZZ_CHECK(pending->sender_id == h.sender_id);
        FUZZ_CHECK(!pending->signature.empty() && pending->signature.size() <= v3::kMaxSignatureLen);
        FUZZ_CHECK(size == head->raw.size() + nc::crypto::kTagLen + h.plaintext_len +
                               nc::crypto::kTagLen * h.chunk_count + 2 + pending->signature.size());
    }

    // The judging readers: the same end as the procedure, then the verifier's word, asked
    // once and only once the whole input has been read and authenticated.
    if (!pending) {
        FUZZ_CHECK(!judged && judged.error() == pending.error() && verifier.calls == 0);
        FUZZ_CHECK(!shown && shown.error() == pending.error() && presented.calls == 0);
        return 0;
    }
    const bool accepted = digest_signature(pending->sender_id, pending->transcript_digest) == pending->signature;
    FUZZ_CHECK(verifier.calls == 1 && presented.calls == 1);
    FUZZ_CHECK(judged.has_value() == accepted && shown.has_value() == accepted);
    if (accepted) {
        FUZZ_CHECK(*judged == plain && *shown == plain);
        // The first reservation is bounded by the input, and it already held the plaintext.
        FUZZ_CHECK(judged->capacity() <= size);
    } else {
        FUZZ_CHECK(judged.error().kind() == Kind::Corrupted && shown.error().kind() == Kind::Corrupted);
    }
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    return mutate_v3_container(data, size, max_size, seed);
}
