#include "container_mutator.hpp"

#include <algorithm>
#include <map>
#include <random>

#include "format/container.hpp"
#include "samples.hpp"
#include "v3/procedure.hpp"

namespace noctavel_fuzz {

namespace {

namespace fmt = nc::format;
namespace v3 = nc::v3;

// Chunk sizes to draw from: the smallest accepted and its neighbours, a few odd ones, the
// writer's, and the largest accepted.
constexpr std::uint32_t kChunkSizes[] = {1024, 1025, 1031, 1500, 2048, 4096, 65536, fmt::kChunkSize, fmt::kMaxChunkSize};

std::uint32_t draw_chunk_size(std::minstd_rand& rng) {
    // The largest makes every reading allocate 64 MiB: rarely.
    const std::size_t n = rng() % 64 == 0 ? std::size(kChunkSizes) : std::size(kChunkSizes) - 1;
    return kChunkSizes[rng() % n];
}

// The longest plaintext whose container of `overhead` bytes plus 16 bytes a chunk fits in
// `max_size`.
std::size_t fitting_len(std::size_t max_size, std::size_t overhead, std::uint32_t chunk_size) {
    if (max_size < overhead + 16) return 0;
    const std::size_t room = max_size - overhead;
    std::size_t len = room * chunk_size / (chunk_size + 16);
    while (len > 0 && len + 16 * fmt::chunk_count_for(len, chunk_size) > room) --len;
    return len;
}

// Lets libFuzzer change `bytes`, which may grow by up to `grow` bytes.
void mutate_bytes(Bytes& bytes, std::size_t grow) {
    const std::size_t size = bytes.size();
    bytes.resize(size + grow);
    bytes.resize(LLVMFuzzerMutate(bytes.data(), size, bytes.size()));
}

// Copies `out` into the input buffer, damaging it byte-wise one time in three.
std::size_t deliver(const Bytes& out, std::uint8_t* data, std::size_t max_size, std::minstd_rand& rng) {
    std::copy(out.begin(), out.end(), data);
    if (rng() % 3 == 0) return LLVMFuzzerMutate(data, out.size(), max_size);
    return out.size();
}

// The salts of the samples made from seeds 0 to 8 (the seed corpus uses some of them), with
// their keys under `kPassword` at the cheapest cost, derived once when first asked for. Any
// other salt would cost a derivation in every mutation of its input.
constexpr std::uint64_t kKnownSalts = 9;

const nc::crypto::DerivedKey* v1_key(const nc::crypto::Salt& salt) {
    static std::map<nc::crypto::Salt, nc::crypto::DerivedKey> keys;
    for (std::uint64_t seed = 0; seed < kKnownSalts; ++seed) {
        if (v1_header(0, 1024, seed).salt != salt) continue;
        auto it = keys.find(salt);
        if (it == keys.end()) it = keys.emplace(salt, nc::crypto::derive_key(kPassword, salt, kCheapest).value()).first;
        return &it->second;
    }
    return nullptr;
}

}  // namespace

std::size_t mutate_v1_container(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned int seed) {
    std::minstd_rand rng(seed);
    if (rng() % 2 == 0) return LLVMFuzzerMutate(data, size, max_size);

    // The plaintext, as far as the input opens, and its header when that reads under a known
    // salt; otherwise the input's bytes and a sample's header.
    fmt::Header header = v1_header(0, 1024, rng() % kKnownSalts);
    Bytes plain;
    nc::MemoryReader in(ByteSpan(data, size));
    auto head = fmt::detail::read_header(in);
    if (head && head->header.params == kCheapest && v1_key(head->header.salt) != nullptr) {
        header = head->header;
        nc::VectorWriter<Bytes> sink(plain);
        const fmt::detail::ChunkSink append = [&](ByteSpan p) { return sink.write_all(p); };
        (void)fmt::detail::read_chunks(in, *head, *v1_key(header.salt), &append, nullptr);
    } else {
        plain.assign(data, data + size);
    }

    if (rng() % 2 == 0) mutate_bytes(plain, 64);
    if (rng() % 2 == 0) header.chunk_size = draw_chunk_size(rng);
    if (header.chunk_size < fmt::kMinChunkSize || header.chunk_size > fmt::kMaxChunkSize) header.chunk_size = 1024;
    plain.resize(std::min(plain.size(), fitting_len(max_size, fmt::kHeaderLen + fmt::kHeaderTagLen, header.chunk_size)));
    header.plaintext_len = plain.size();
    header.chunk_count = fmt::chunk_count_for(plain.size(), header.chunk_size);
    return deliver(seal_v1(plain, header, *v1_key(header.salt)), data, max_size, rng);
}

namespace {

// Signs with the samples' scheme, or with bytes of a drawn length that the samples' verifier
// refuses.
class DrawnSigner final : public v3::Signer {
public:
    DrawnSigner(Bytes sender_id, std::minstd_rand& rng) : sender_id_(std::move(sender_id)), rng_(rng) {}
    Bytes sender_id() override { return sender_id_; }
    Bytes sign(const v3::Digest& digest) override {
        if (rng_() % 4 != 0) return digest_signature(sender_id_, digest);
        return pseudo_random(1 + rng_() % v3::kMaxSignatureLen, rng_());
    }

private:
    Bytes sender_id_;
    std::minstd_rand& rng_;
};

// A length at a bound, past it, or anywhere in between.
std::size_t draw_len(std::size_t max, std::minstd_rand& rng) {
    const std::size_t lens[] = {0, 1, max, max + 1, 1 + rng() % max};
    return lens[rng() % std::size(lens)];
}

void resize_field(Bytes& field, std::size_t max, std::minstd_rand& rng) {
    field.resize(draw_len(max, rng), static_cast<std::uint8_t>(rng()));
}

}  // namespace

std::size_t mutate_v3_container(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned int seed) {
    std::minstd_rand rng(seed);
    if (rng() % 2 == 0) return LLVMFuzzerMutate(data, size, max_size);

    const ByteSpan input(data, size);
    nc::MemoryReader in(input);
    auto head = v3::HeaderV3::from_reader(in);
    v3::HeaderV3 header = head ? std::move(head->header)
                               : v3_header(0, make_recipients(1, 8, 32), bytes_of("expéditeur"), 1024, rng());
    nc::SecureBytes opened;
    (void)v3::decrypt_until_signature(input, v3_file_key(), opened, fmt::detail::always_go_on());
    Bytes plain = head ? Bytes(opened.begin(), opened.end()) : Bytes(input.begin(), input.end());

    std::vector<v3::Recipient>& recipients = header.recipients;
    switch (rng() % 6) {
        case 0: mutate_bytes(plain, 64); break;
        case 1: header.chunk_size = draw_chunk_size(rng); break;
        case 2:
            if (rng() % 2 == 0 && !recipients.empty())
                recipients.erase(recipients.begin() + static_cast<std::ptrdiff_t>(rng() % recipients.size()));
            else
                recipients.push_back({pseudo_random(1 + rng() % 16, rng()), pseudo_random(1 + rng() % 48, rng())});
            break;
        case 3:
            if (!recipients.empty()) {
                v3::Recipient& r = recipients[rng() % recipients.size()];
                if (rng() % 2 == 0) resize_field(r.id, v3::kMaxIdLen, rng);
                else resize_field(r.wrapped_key, v3::kMaxWrappedKeyLen, rng);
            }
            break;
        case 4: resize_field(header.sender_id, v3::kMaxIdLen, rng); break;
        default: break;  // sealed again as it is, possibly with another signature
    }
    if (header.chunk_size < fmt::kMinChunkSize || header.chunk_size > fmt::kMaxChunkSize) header.chunk_size = 1024;

    // Header, tag, the signature's length prefix and at most 1,024 signature bytes.
    const std::size_t overhead = v3::detail::encoded_len(header) + 16 + 2 + v3::kMaxSignatureLen;
    plain.resize(std::min(plain.size(), fitting_len(max_size, overhead, header.chunk_size)));
    header.plaintext_len = plain.size();
    header.chunk_count = fmt::chunk_count_for(plain.size(), header.chunk_size);
    DrawnSigner signer(header.sender_id, rng);
    const auto sealed = seal_v3(plain, std::move(header), signer);
    if (!sealed || sealed->size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    return deliver(*sealed, data, max_size, rng);
}

}  // namespace noctavel_fuzz
