// The version-3 header: building, encoding, reading, and the header-only inspection.
#include <cstring>

#include "endian.hpp"
#include "v3/procedure.hpp"

namespace noctavel_core::v3 {

namespace {

// Nonce, chunk size, chunk count and plaintext length: the header's last 32 bytes.
constexpr std::size_t kTailLen = crypto::kNonceLen + 4 + 8 + 8;

// The type of `value` sets the field's width, so callers cast where it matters: 3 as a uint16_t is
// written as the bytes 00 03.
template <class T>
void append_be(Bytes& out, T value) {
    std::uint8_t b[sizeof(T)];
    store_be(b, value);
    out.insert(out.end(), b, b + sizeof(T));
}

// The length must fit in 16 bits, as the cast drops anything above; sizes have to be bounded
// before they get here.
void append_prefixed(Bytes& out, ByteSpan s) {
    append_be(out, static_cast<std::uint16_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// The lower bound refuses empty lists, ids and keys as well as oversized ones.
bool within(std::size_t len, std::size_t max) { return len >= 1 && len <= max; }

}  // namespace

namespace detail {

// Must follow the layout `to_bytes` writes. The 4 per recipient is two 2-byte length prefixes, so
// a 5-byte id with a 48-byte wrapped key adds 57; the single 2 is the sender id's prefix.
std::size_t encoded_len(const HeaderV3& header) {
    std::size_t len = kFixedHeaderLen + 2 + header.sender_id.size() + kTailLen;
    for (const Recipient& r : header.recipients) len += 4 + r.id.size() + r.wrapped_key.size();
    return len;
}

format::detail::ChunkLayout layout_of(const HeaderV3& header) {
    return {header.base_nonce, header.chunk_size, header.chunk_count, header.plaintext_len};
}

}  // namespace detail

// Writes the fields in the order `from_reader` expects, so a change to one needs the same change
// in the other. Nothing is validated here; the limits are enforced where a header is built or
// read.
Bytes HeaderV3::to_bytes() const {
    Bytes out;
    out.reserve(detail::encoded_len(*this));
    out.insert(out.end(), format::kMagic.begin(), format::kMagic.end());
    out.push_back(kVersion);
    out.insert(out.end(), commitment.begin(), commitment.end());
    append_be(out, static_cast<std::uint16_t>(recipients.size()));
    for (const Recipient& r : recipients) {
        append_prefixed(out, r.id);
        append_prefixed(out, r.wrapped_key);
    }
    append_prefixed(out, sender_id);
    out.insert(out.end(), base_nonce.begin(), base_nonce.end());
    append_be(out, chunk_size);
    append_be(out, chunk_count);
    append_be(out, plaintext_len);
    return out;
}

// Reads a 2-byte big-endian length and that many bytes, appending both to `raw` so that it stays
// an exact copy of the input. A prefix of 00 05 returns 5 bytes and grows `raw` by 7.
std::expected<Bytes, FormatError> read_len_prefixed(ByteReader& in, Bytes& raw, std::size_t max_len) {
    std::array<std::uint8_t, 2> prefix{};
    if (auto r = format::read_exact_or(in, prefix, FormatError::truncated()); !r) return std::unexpected(r.error());
    raw.insert(raw.end(), prefix.begin(), prefix.end());
    const std::size_t len = load_be<std::uint16_t>(prefix.data());
    // Checked before the allocation, so the input cannot request a buffer larger than `max_len`.
    if (!within(len, max_len)) return std::unexpected(FormatError::invalid_header());
    Bytes s(len);
    if (auto r = format::read_exact_or(in, s, FormatError::truncated()); !r) return std::unexpected(r.error());
    raw.insert(raw.end(), s.begin(), s.end());
    return s;
}

// Parses strictly front to back and keeps the consumed bytes in `raw` beside the decoded fields.
// Input that ends early is reported as truncated, values outside the limits as an invalid header.
std::expected<ReadHeaderV3, FormatError> HeaderV3::from_reader(ByteReader& in) {
    ReadHeaderV3 out;
    Bytes& raw = out.raw;
    HeaderV3& h = out.header;

    raw.resize(kFixedHeaderLen);
    if (auto r = format::read_exact_or(in, raw, FormatError::truncated()); !r) return std::unexpected(r.error());
    if (!std::equal(format::kMagic.begin(), format::kMagic.end(), raw.begin()) || raw[4] != kVersion)
        return std::unexpected(FormatError::invalid_header());
    // The commitment starts at 5, after four magic bytes and the version, and its 32 bytes put the
    // recipient count at 37.
    std::memcpy(h.commitment.data(), raw.data() + 5, h.commitment.size());
    const std::size_t count = load_be<std::uint16_t>(raw.data() + 37);
    if (!within(count, kMaxRecipients)) return std::unexpected(FormatError::invalid_header());

    h.recipients.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto id = read_len_prefixed(in, raw, kMaxIdLen);
        if (!id) return std::unexpected(id.error());
        auto wrapped = read_len_prefixed(in, raw, kMaxWrappedKeyLen);
        if (!wrapped) return std::unexpected(wrapped.error());
        h.recipients.push_back({std::move(*id), std::move(*wrapped)});
    }
    auto sender = read_len_prefixed(in, raw, kMaxIdLen);
    if (!sender) return std::unexpected(sender.error());
    h.sender_id = std::move(*sender);

    std::array<std::uint8_t, kTailLen> tail{};
    if (auto r = format::read_exact_or(in, tail, FormatError::truncated()); !r) return std::unexpected(r.error());
    raw.insert(raw.end(), tail.begin(), tail.end());
    std::memcpy(h.base_nonce.data(), tail.data(), h.base_nonce.size());
    // The offsets follow the 12-byte nonce: chunk size at 12, chunk count at 12 + 4 = 16,
    // plaintext length at 16 + 8 = 24, ending at 32.
    h.chunk_size = load_be<std::uint32_t>(tail.data() + 12);
    h.chunk_count = load_be<std::uint64_t>(tail.data() + 16);
    h.plaintext_len = load_be<std::uint64_t>(tail.data() + 24);
    // The three numbers are judged together, and no header is returned if they are refused.
    if (auto ok = format::check_chunk_layout(h.chunk_size, h.chunk_count, h.plaintext_len); !ok)
        return std::unexpected(ok.error());
    return out;
}

// Applies the same count and length limits as `from_reader`, so a header that could not be read
// back is refused before it is built.
std::expected<HeaderV3, FormatError> new_header(const Keys& keys, std::span<const Recipient> recipients,
                                                Bytes sender_id, std::uint64_t plaintext_len) {
    const auto invalid = std::unexpected(FormatError::invalid_header());
    if (!within(recipients.size(), kMaxRecipients)) return invalid;
    for (const Recipient& r : recipients)
        if (!within(r.id.size(), kMaxIdLen) || !within(r.wrapped_key.size(), kMaxWrappedKeyLen)) return invalid;
    if (!within(sender_id.size(), kMaxIdLen)) return invalid;

    HeaderV3 h;
    h.recipients.assign(recipients.begin(), recipients.end());
    h.sender_id = std::move(sender_id);
    h.commitment = keys.commitment;
    // Drawn anew for each header, so two headers made from the same keys do not share a base by
    // design.
    h.base_nonce = crypto::generate_base_nonce();
    h.chunk_size = format::kChunkSize;
    // Derived from the length rather than passed in, which keeps count, chunk size and length
    // consistent.
    h.chunk_count = format::chunk_count_for(plaintext_len, format::kChunkSize);
    h.plaintext_len = plaintext_len;
    return h;
}

namespace {

// Parses the whole header, so a bad tail fails the call even though only the ids and wrapped keys
// are returned. No key is involved: the result is what the header states, checked for form only.
std::expected<HeaderRecipients, FormatError> inspect(ByteReader& in) {
    auto head = HeaderV3::from_reader(in);
    if (!head) return std::unexpected(head.error());
    return HeaderRecipients{std::move(head->header.recipients), std::move(head->header.sender_id)};
}

}  // namespace

std::expected<HeaderRecipients, FormatError> inspect_recipients(const std::filesystem::path& path) {
    auto in = BufferedFileReader::open(path);
    if (!in) return std::unexpected(FormatError(in.error()));
    return inspect(*in);
}

// Bytes after the header are not examined, so the start of a container is enough if it holds the
// full header.
std::expected<HeaderRecipients, FormatError> inspect_recipients_bytes(ByteSpan container) {
    MemoryReader in(container);
    return inspect(in);
}

}  // namespace noctavel_core::v3
