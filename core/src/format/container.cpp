#include "format/container.hpp"

#include <algorithm>
#include <cstring>

#include "endian.hpp"

namespace noctavel_core::format {

using crypto::CryptoError;
using crypto::DerivedKey;

// ------------------------------------------------------------------------ Header

HeaderBytes Header::to_bytes() const {
    HeaderBytes b{};
    std::memcpy(b.data(), magic.data(), 4);
    b[4] = version;
    std::memcpy(b.data() + 5, salt.data(), salt.size());
    store_be(b.data() + 21, params.memory_kib);
    store_be(b.data() + 25, params.time_cost);
    b[29] = params.lanes;
    std::memcpy(b.data() + 30, base_nonce.data(), base_nonce.size());
    store_be(b.data() + 42, chunk_size);
    store_be(b.data() + 46, chunk_count);
    store_be(b.data() + 54, plaintext_len);
    return b;
}

Header Header::parse(std::span<const std::uint8_t, kHeaderLen> b) {
    Header h;
    std::memcpy(h.magic.data(), b.data(), 4);
    h.version = b[4];
    std::memcpy(h.salt.data(), b.data() + 5, h.salt.size());
    h.params.memory_kib = load_be<std::uint32_t>(b.data() + 21);
    h.params.time_cost = load_be<std::uint32_t>(b.data() + 25);
    h.params.lanes = b[29];
    std::memcpy(h.base_nonce.data(), b.data() + 30, h.base_nonce.size());
    h.chunk_size = load_be<std::uint32_t>(b.data() + 42);
    h.chunk_count = load_be<std::uint64_t>(b.data() + 46);
    h.plaintext_len = load_be<std::uint64_t>(b.data() + 54);
    return h;
}

std::expected<void, FormatError> Header::check() const {
    if (magic != kMagic) return std::unexpected(FormatError::invalid_header());
    if (version != kVersion) return std::unexpected(FormatError::invalid_header());
    return check_chunk_layout(chunk_size, chunk_count, plaintext_len);
}

// ------------------------------------------------------------------ shared rules

std::uint64_t chunk_count_for(std::uint64_t len, std::uint32_t chunk_size) noexcept {
    if (len == 0) return 1;
    return len / chunk_size + (len % chunk_size != 0 ? 1 : 0);
}

std::expected<void, FormatError> check_chunk_layout(std::uint32_t chunk_size, std::uint64_t chunk_count,
                                                    std::uint64_t plaintext_len) {
    const auto invalid = std::unexpected(FormatError::invalid_header());
    if (chunk_size < kMinChunkSize || chunk_size > kMaxChunkSize) return invalid;
    if (plaintext_len > 0) {
        if (plaintext_len > UINT64_MAX - chunk_size) return invalid;
        if (chunk_count != (plaintext_len + chunk_size - 1) / chunk_size) return invalid;
    } else if (chunk_count != 1) {
        return invalid;
    }
    if (chunk_count > UINT64_MAX / chunk_size) return invalid;
    return {};
}

std::array<std::uint8_t, kChunkAadLen> chunk_aad(const HeaderHash& h, std::uint64_t index, bool final) {
    std::array<std::uint8_t, kChunkAadLen> aad{};
    std::memcpy(aad.data(), h.data(), h.size());
    store_be(aad.data() + 32, index);
    aad[40] = final ? 1 : 0;
    return aad;
}

std::expected<std::size_t, IoError> read_up_to(ByteReader& reader, MutableByteSpan out) {
    std::size_t done = 0;
    while (done < out.size()) {
        auto n = reader.read(out.subspan(done));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        done += *n;
    }
    return done;
}

std::expected<void, FormatError> read_exact_or(ByteReader& reader, MutableByteSpan out, FormatError on_eof) {
    auto n = read_up_to(reader, out);
    if (!n) return std::unexpected(FormatError(n.error()));
    if (*n < out.size()) return std::unexpected(std::move(on_eof));
    return {};
}

namespace detail {

namespace {

HeaderHash header_hash(const HeaderBytes& bytes, const crypto::Tag& tag) {
    return crypto::sha256({ByteSpan(bytes), ByteSpan(tag)});
}

}  // namespace

Header new_header(std::uint64_t plaintext_len, const crypto::Argon2Params& params) {
    Header h;
    h.salt = crypto::generate_salt();
    h.base_nonce = crypto::generate_base_nonce();
    h.params = params;
    h.chunk_size = kChunkSize;
    h.chunk_count = chunk_count_for(plaintext_len, kChunkSize);
    h.plaintext_len = plaintext_len;
    return h;
}

std::expected<void, FormatError> write_body(ByteReader& source, const Header& header, const DerivedKey& key,
                                            ByteWriter& out, const ProgressCallback* progress) {
    const HeaderBytes bytes = header.to_bytes();
    crypto::Tag tag{};
    if (auto sealed = crypto::seal_into(key, crypto::NonceSequence::header_tag_nonce(header.base_nonce), {}, bytes,
                                        tag);
        !sealed)
        return std::unexpected(FormatError(sealed.error()));
    const HeaderHash h = header_hash(bytes, tag);

    if (auto w = out.write_all(bytes); !w) return std::unexpected(FormatError(w.error()));
    if (auto w = out.write_all(tag); !w) return std::unexpected(FormatError(w.error()));

    // One chunk and its tag; sealed in place, wiped when released.
    SecureBytes buffer(std::size_t{header.chunk_size} + crypto::kTagLen);
    std::uint64_t bytes_done = 0;
    for (std::uint64_t i = 0; i < header.chunk_count; ++i) {
        const bool final = i + 1 >= header.chunk_count;
        const std::size_t n = final ? static_cast<std::size_t>(header.plaintext_len - i * header.chunk_size)
                                    : std::size_t{header.chunk_size};
        MutableByteSpan plain(buffer.data(), n);
        auto got = read_up_to(source, plain);
        if (!got) return std::unexpected(FormatError(got.error()));
        if (*got < n)
            return std::unexpected(FormatError(IoError::custom(IoKind::UnexpectedEof, std::string(kSourceShorter))));

        const auto aad = chunk_aad(h, i, final);
        MutableByteSpan sealed(buffer.data(), n + crypto::kTagLen);
        if (auto s = crypto::seal_into(key, crypto::NonceSequence::nonce_at(header.base_nonce, i), plain, aad, sealed);
            !s)
            return std::unexpected(FormatError(s.error()));
        if (auto w = out.write_all(sealed); !w) return std::unexpected(FormatError(w.error()));

        bytes_done += n;
        if (progress && !(*progress)({i, header.chunk_count, bytes_done, header.plaintext_len}))
            return std::unexpected(FormatError::cancelled());
    }
    return {};
}

std::expected<ReadHeader, FormatError> read_header(ByteReader& in) {
    ReadHeader head{};
    if (auto r = read_exact_or(in, head.bytes, FormatError::truncated()); !r) return std::unexpected(r.error());
    head.header = Header::parse(head.bytes);
    if (auto ok = head.header.check(); !ok) return std::unexpected(ok.error());
    if (auto r = read_exact_or(in, head.tag, FormatError::truncated()); !r) return std::unexpected(r.error());
    return head;
}

std::expected<void, FormatError> read_chunks(ByteReader& in, const ReadHeader& head, const DerivedKey& key,
                                             const ChunkSink* sink, const ProgressCallback* progress) {
    const Header& header = head.header;
    std::array<std::uint8_t, 1> none{};
    if (auto opened = crypto::open_into(key, crypto::NonceSequence::header_tag_nonce(header.base_nonce), head.tag,
                                        head.bytes, none);
        !opened)
        return std::unexpected(FormatError::wrong_password());
    const HeaderHash h = header_hash(head.bytes, head.tag);

    // The header is authentic from here on, so its chunk size may size an allocation.
    SecureBytes buffer(std::size_t{header.chunk_size} + crypto::kTagLen);
    std::uint64_t bytes_done = 0;
    for (std::uint64_t i = 0; i < header.chunk_count; ++i) {
        const bool final = i + 1 >= header.chunk_count;
        const std::size_t n = final ? static_cast<std::size_t>(header.plaintext_len - i * header.chunk_size)
                                    : std::size_t{header.chunk_size};
        MutableByteSpan record(buffer.data(), n + crypto::kTagLen);
        if (auto r = read_exact_or(in, record, FormatError::truncated()); !r) return std::unexpected(r.error());

        const auto aad = chunk_aad(h, i, final);
        MutableByteSpan plain(buffer.data(), n);
        if (auto o = crypto::open_into(key, crypto::NonceSequence::nonce_at(header.base_nonce, i), record, aad, plain);
            !o)
            return std::unexpected(FormatError::corrupted());
        if (sink) {
            if (auto w = (*sink)(plain); !w) {
                crypto::purge(plain);
                return std::unexpected(FormatError(w.error()));
            }
        }
        bytes_done += n;
        const bool go_on = !progress || (*progress)({i, header.chunk_count, bytes_done, header.plaintext_len});
        crypto::purge(plain);
        if (!go_on) return std::unexpected(FormatError::cancelled());
    }

    std::array<std::uint8_t, 1> extra{};
    auto more = in.read(extra);
    if (!more) return std::unexpected(FormatError(more.error()));
    if (*more != 0) return std::unexpected(FormatError::corrupted());
    return {};
}

std::expected<void, FormatError> read_container(ByteReader& in, std::string_view password, const ChunkSink* sink,
                                                const ProgressCallback* progress) {
    auto head = read_header(in);
    if (!head) return std::unexpected(head.error());
    auto key = crypto::derive_key(password, head->header.salt, head->header.params);
    if (!key) return std::unexpected(FormatError(key.error()));
    return read_chunks(in, *head, *key, sink, progress);
}

}  // namespace detail

// ----------------------------------------------------------------- operations

std::expected<void, FormatError> encrypt_reader_with_progress(std::unique_ptr<ByteReader> source,
                                                              std::uint64_t plaintext_len,
                                                              const std::filesystem::path& output,
                                                              std::string_view password,
                                                              const crypto::Argon2Params& params,
                                                              const ProgressCallback& progress) {
    const Header header = detail::new_header(plaintext_len, params);
    auto key = crypto::derive_key(password, header.salt, header.params);
    if (!key) return std::unexpected(FormatError(key.error()));

    auto tmp = create_tmp_path(output);
    if (!tmp) return std::unexpected(FormatError(tmp.error()));
    {
        auto writer = BufferedFileWriter::create(tmp->path());
        if (!writer) return std::unexpected(FormatError(writer.error()));
        if (auto w = detail::write_body(*source, header, *key, *writer, &progress); !w) return w;
        if (auto f = writer->finish(); !f) return std::unexpected(FormatError(f.error()));
    }
    source.reset();
    // The writer's key is not needed any more: verification derives its own.
    { auto released = std::move(*key); }

    if (auto v = verify_encrypted(tmp->path(), password); !v) return v;
    if (auto p = durable::persist(std::move(*tmp), output); !p) return std::unexpected(FormatError(p.error()));
    return {};
}

std::expected<void, FormatError> decrypt_stream(const std::filesystem::path& input, std::string_view password,
                                                ByteWriter& sink, const ProgressCallback& progress) {
    auto in = BufferedFileReader::open(input);
    if (!in) return std::unexpected(FormatError(in.error()));
    const detail::ChunkSink to_sink = [&sink](ByteSpan plain) { return sink.write_all(plain); };
    return detail::read_container(*in, password, &to_sink, &progress);
}

std::expected<void, FormatError> verify_encrypted(const std::filesystem::path& path, std::string_view password) {
    auto in = BufferedFileReader::open(path);
    if (!in) return std::unexpected(FormatError(in.error()));
    return detail::read_container(*in, password, nullptr, nullptr);
}

}  // namespace noctavel_core::format
