// Version-3 header parser: `HeaderV3::from_reader` and `inspect_recipients_bytes`.
#include <algorithm>

#include "fuzz_support.hpp"

using namespace noctavel_fuzz;
namespace v3 = noctavel_core::v3;
using Kind = FormatError::Kind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan input(data, size);

    nc::MemoryReader in(input);
    auto head = v3::HeaderV3::from_reader(in);
    // Handing out a few bytes at a time splits fields across reads, so a parser that took a short
    // read for the end of input would differ from the first parse.
    TrickleReader trickle(input);
    auto slow = v3::HeaderV3::from_reader(trickle);
    auto inspected = v3::inspect_recipients_bytes(input);

    // Must come first: the later checks use `error()` or `->` on all three results after testing
    // only `head`.
    FUZZ_CHECK(head.has_value() == inspected.has_value() && head.has_value() == slow.has_value());
    if (!head) {
        const auto kind = head.error().kind();
        FUZZ_CHECK(kind == Kind::Truncated || kind == Kind::InvalidHeader);
        FUZZ_CHECK(inspected.error() == head.error() && slow.error() == head.error());
        // Length is tested before content, so a short input must report Truncated even when its
        // magic is wrong, and the indexing below stays within the input.
        if (size < v3::kFixedHeaderLen) FUZZ_CHECK(kind == Kind::Truncated);
        else if (input[4] != v3::kVersion || !std::equal(input.begin(), input.begin() + 4, nc::format::kMagic.begin()))
            FUZZ_CHECK(kind == Kind::InvalidHeader);
        return 0;
    }

    const v3::HeaderV3& h = head->header;
    const Bytes& raw = head->raw;
    // The raw header is exactly the bytes consumed, and the fields written back give them again.
    FUZZ_CHECK(raw.size() == size - in.remaining().size());
    // Reads `raw.size()` bytes of `input`, which the size check above has just shown it holds.
    FUZZ_CHECK(std::equal(raw.begin(), raw.end(), input.begin()));
    FUZZ_CHECK(h.to_bytes() == raw);
    FUZZ_CHECK(slow->raw == raw && slow->header == h);

    // Limits are inclusive: exactly `kMaxRecipients` recipients pass, zero do not.
    FUZZ_CHECK(!h.recipients.empty() && h.recipients.size() <= v3::kMaxRecipients);
    for (const v3::Recipient& r : h.recipients) {
        FUZZ_CHECK(!r.id.empty() && r.id.size() <= v3::kMaxIdLen);
        FUZZ_CHECK(!r.wrapped_key.empty() && r.wrapped_key.size() <= v3::kMaxWrappedKeyLen);
    }
    FUZZ_CHECK(!h.sender_id.empty() && h.sender_id.size() <= v3::kMaxIdLen);
    FUZZ_CHECK(nc::format::check_chunk_layout(h.chunk_size, h.chunk_count, h.plaintext_len).has_value());

    // The inspector is compared on recipients and sender id only.
    FUZZ_CHECK(inspected->recipients == h.recipients && inspected->sender_id == h.sender_id);
    return 0;
}
