/*
 * Writes and reads the encrypted container: a fixed header, a tag that authenticates it, then the
 * plaintext in chunks that are each sealed with their own tag. Encryption derives a key, writes
 * all this to a temporary file, reads the file back to verify it and only then puts it in place of
 * the output. Reading goes the other way: the header is parsed and checked, the key is derived
 * from its salt and parameters, the header tag is opened, and the chunks follow. Each chunk is
 * bound to a hash of the header and to its position, so records cannot be moved within a container
 * or between containers.
 */
#include "format/container.hpp"

#include <algorithm>
#include <cstring>

#include "endian.hpp"
#include "platform/platform.hpp"

namespace noctavel_core::format {

using crypto::CryptoError;
using crypto::DerivedKey;

// ------------------------------------------------------------------------ Header

HeaderBytes Header::to_bytes() const {
    // Fields lie back to back without padding: magic 0, version 4, salt 5, memory 21, time 25,
    // lanes 29, base nonce 30, chunk size 42, chunk count 46, plaintext length 54, end 62.
    // store_be takes its width from the member's type, so changing a type here breaks the offsets
    // that parse() relies on.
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

// Only decodes; the values may be anything until check() has accepted them.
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

// The Argon2 parameters are not looked at here: derive_key validates them before it uses them.
std::expected<void, FormatError> Header::check() const {
    if (magic != kMagic) return std::unexpected(FormatError::invalid_header());
    if (version != kVersion) return std::unexpected(FormatError::invalid_header());
    return check_chunk_layout(chunk_size, chunk_count, plaintext_len);
}

// ------------------------------------------------------------------ shared rules

std::uint64_t chunk_count_for(std::uint64_t len, std::uint32_t chunk_size) noexcept {
    // Empty input still gets one chunk, so its container also ends with an authenticated record.
    // Otherwise the division is rounded up: 10 bytes in chunks of 4 give 2 + 1 = 3. `chunk_size`
    // must not be zero.
    if (len == 0) return 1;
    return len / chunk_size + (len % chunk_size != 0 ? 1 : 0);
}

// The three numbers must agree exactly, because chunk_len and the chunk loops compute from them
// without further tests.
std::expected<void, FormatError> check_chunk_layout(std::uint32_t chunk_size, std::uint64_t chunk_count,
                                                    std::uint64_t plaintext_len) {
    const auto invalid = std::unexpected(FormatError::invalid_header());
    if (chunk_size < kMinChunkSize || chunk_size > kMaxChunkSize) return invalid;
    if (plaintext_len > 0) {
        // Keeps the sum in the next line from wrapping. With 10 bytes and chunks of 4 that line
        // expects (10 + 3) / 4 = 3.
        if (plaintext_len > UINT64_MAX - chunk_size) return invalid;
        if (chunk_count != (plaintext_len + chunk_size - 1) / chunk_size) return invalid;
    } else if (chunk_count != 1) {
        return invalid;
    }
    // Guarantees that an index times the chunk size fits in 64 bits, as chunk_len needs.
    if (chunk_count > UINT64_MAX / chunk_size) return invalid;
    return {};
}

// 32 bytes of header hash, the index in 8 bytes, then a flag that is 1 for the last chunk. A chunk
// opened at another index, under another header or with the wrong flag fails its authentication.
std::array<std::uint8_t, kChunkAadLen> chunk_aad(const HeaderHash& h, std::uint64_t index, bool final) {
    std::array<std::uint8_t, kChunkAadLen> aad{};
    std::memcpy(aad.data(), h.data(), h.size());
    store_be(aad.data() + 32, index);
    aad[40] = final ? 1 : 0;
    return aad;
}

// A reader may return fewer bytes than asked, so it is called until the buffer is full. A result
// below out.size() therefore means that the input has ended.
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

// A failing read keeps its own error; `on_eof` is used only when the input ends too early.
std::expected<void, FormatError> read_exact_or(ByteReader& reader, MutableByteSpan out, FormatError on_eof) {
    auto n = read_up_to(reader, out);
    if (!n) return std::unexpected(FormatError(n.error()));
    if (*n < out.size()) return std::unexpected(std::move(on_eof));
    return {};
}

namespace detail {

namespace {

ChunkLayout layout_of(const Header& h) { return {h.base_nonce, h.chunk_size, h.chunk_count, h.plaintext_len}; }

// Plaintext length of chunk `i` of `layout`.
std::size_t chunk_len(const ChunkLayout& layout, std::uint64_t i) {
    // All chunks but the last are full. With 10 bytes, chunks of 4 and a count of 3, chunk 2 holds
    // 10 - 8 = 2 bytes; for empty input chunk 0 holds none. The count must match the length, or
    // the subtraction wraps.
    if (i + 1 < layout.chunk_count) return layout.chunk_size;
    return static_cast<std::size_t>(layout.plaintext_len - i * layout.chunk_size);
}

}  // namespace

// Seals an empty plaintext with the header as additional data, so the output is the tag alone and
// the header stays readable.
std::expected<crypto::Tag, FormatError> seal_header_tag(const DerivedKey& key, const crypto::Nonce& base_nonce,
                                                        ByteSpan raw_header) {
    crypto::Tag tag{};
    if (auto s = crypto::seal_into(key, crypto::NonceSequence::header_tag_nonce(base_nonce), {}, raw_header, tag); !s)
        return std::unexpected(FormatError(s.error()));
    return tag;
}

std::expected<void, FormatError> open_header_tag(const DerivedKey& key, const crypto::Nonce& base_nonce,
                                                 ByteSpan raw_header, const crypto::Tag& tag) {
    // Nothing is decrypted, but open_into wants an output, so it gets one spare byte.
    std::array<std::uint8_t, 1> none{};
    // This is the first use of the key on a container, so a failure is reported as a wrong
    // password, even though an altered header fails in the same way.
    if (!crypto::open_into(key, crypto::NonceSequence::header_tag_nonce(base_nonce), tag, raw_header, none))
        return std::unexpected(FormatError::wrong_password());
    return {};
}

// Including the tag ties the chunks to this key as well as to the header's bytes.
HeaderHash header_hash(ByteSpan raw_header, const crypto::Tag& tag) {
    return crypto::sha256({raw_header, ByteSpan(tag)});
}

// Reads exactly the plaintext length of the layout. `progress` and `observer` may be null.
std::expected<void, FormatError> seal_chunks(ByteReader& source, const ChunkLayout& layout, const HeaderHash& h,
                                             const DerivedKey& key, ByteWriter& out, const ProgressCallback* progress,
                                             const RecordObserver* observer, std::string_view short_source) {
    // One chunk and its tag; sealed in place, wiped when released.
    SecureBytes buffer(std::size_t{layout.chunk_size} + crypto::kTagLen);
    std::uint64_t bytes_done = 0;
    for (std::uint64_t i = 0; i < layout.chunk_count; ++i) {
        const bool final = i + 1 >= layout.chunk_count;
        const std::size_t n = chunk_len(layout, i);
        MutableByteSpan plain(buffer.data(), n);
        auto got = read_up_to(source, plain);
        if (!got) return std::unexpected(FormatError(got.error()));
        // The header already promises the full length, so a source that ends early is an error and
        // not a shorter last chunk.
        if (*got < n)
            return std::unexpected(FormatError(IoError::custom(IoKind::UnexpectedEof, std::string(short_source))));

        const auto aad = chunk_aad(h, i, final);
        MutableByteSpan sealed(buffer.data(), n + crypto::kTagLen);
        // `plain` and `sealed` start at the same address: the ciphertext replaces the plaintext
        // and the tag follows it. Each index occurs once, so no two chunks of a container share a
        // nonce.
        if (auto s = crypto::seal_into(key, crypto::NonceSequence::nonce_at(layout.base_nonce, i), plain, aad, sealed);
            !s)
            return std::unexpected(FormatError(s.error()));
        if (observer) (*observer)(sealed);
        if (auto w = out.write_all(sealed); !w) return std::unexpected(FormatError(w.error()));

        bytes_done += n;
        // Called after the chunk is written, so `bytes_done` counts finished work. Returning false
        // cancels, even on the last chunk; an empty function counts as no callback.
        if (progress && *progress && !(*progress)({i, layout.chunk_count, bytes_done, layout.plaintext_len}))
            return std::unexpected(FormatError::cancelled());
    }
    return {};
}

std::expected<void, FormatError> open_chunks(ByteReader& in, const ChunkLayout& layout, const HeaderHash& h,
                                             const DerivedKey& key, const ChunkSink* sink,
                                             const ProgressCallback* progress, const RecordObserver* observer) {
    // The caller has authenticated the header, so its chunk size may size an allocation.
    SecureBytes buffer(std::size_t{layout.chunk_size} + crypto::kTagLen);
    std::uint64_t bytes_done = 0;
    for (std::uint64_t i = 0; i < layout.chunk_count; ++i) {
        const bool final = i + 1 >= layout.chunk_count;
        const std::size_t n = chunk_len(layout, i);
        MutableByteSpan record(buffer.data(), n + crypto::kTagLen);
        // Record sizes come from the layout, so input that ends inside a record is reported as
        // truncated before any decryption.
        if (auto r = read_exact_or(in, record, FormatError::truncated()); !r) return std::unexpected(r.error());
        if (observer) (*observer)(record);

        const auto aad = chunk_aad(h, i, final);
        MutableByteSpan plain(buffer.data(), n);
        // The header tag has already proved the key, so a failure here is reported as corruption
        // and not as a wrong password.
        if (auto o = crypto::open_into(key, crypto::NonceSequence::nonce_at(layout.base_nonce, i), record, aad, plain);
            !o)
            return std::unexpected(FormatError::corrupted());
        // Without a sink the chunk is only authenticated. A sink must be done with the bytes when
        // it returns, because they are wiped below.
        if (sink) {
            if (auto w = (*sink)(plain); !w) {
                crypto::purge(plain);
                return std::unexpected(FormatError(w.error()));
            }
        }
        bytes_done += n;
        const bool go_on =
            !progress || !*progress || (*progress)({i, layout.chunk_count, bytes_done, layout.plaintext_len});
        // Comes before the cancel test, so the plaintext is wiped whether or not the loop goes on.
        crypto::purge(plain);
        if (!go_on) return std::unexpected(FormatError::cancelled());
    }
    return {};
}

const ProgressCallback& always_go_on() {
    // Static, so the returned reference stays valid after the call.
    static const ProgressCallback callback = [](const ProgressUpdate&) { return true; };
    return callback;
}

// Salt and base nonce are drawn anew for each header, so the same password gives another key for
// each container. Magic and version are not set here and must come from the members' own
// initialisers.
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
    // Computed before anything is written, because the header hash that goes into each chunk
    // covers this tag too.
    auto tag = seal_header_tag(key, header.base_nonce, bytes);
    if (!tag) return std::unexpected(tag.error());
    if (auto w = out.write_all(bytes); !w) return std::unexpected(FormatError(w.error()));
    if (auto w = out.write_all(*tag); !w) return std::unexpected(FormatError(w.error()));
    return seal_chunks(source, layout_of(header), header_hash(bytes, *tag), key, out, progress, nullptr,
                       kSourceShorter);
}

// Keeps the raw bytes beside the parsed header: the tag and the hash are computed over the bytes
// as they were read.
std::expected<ReadHeader, FormatError> read_header(ByteReader& in) {
    ReadHeader head{};
    if (auto r = read_exact_or(in, head.bytes, FormatError::truncated()); !r) return std::unexpected(r.error());
    head.header = Header::parse(head.bytes);
    // Rejects a foreign file or an impossible layout before the costly key derivation.
    if (auto ok = head.header.check(); !ok) return std::unexpected(ok.error());
    if (auto r = read_exact_or(in, head.tag, FormatError::truncated()); !r) return std::unexpected(r.error());
    return head;
}

std::expected<void, FormatError> read_chunks(ByteReader& in, const ReadHeader& head, const DerivedKey& key,
                                             const ChunkSink* sink, const ProgressCallback* progress) {
    // Must precede open_chunks, which allocates a buffer of the size the header gives.
    if (auto ok = open_header_tag(key, head.header.base_nonce, head.bytes, head.tag); !ok) return ok;
    if (auto r = open_chunks(in, layout_of(head.header), header_hash(head.bytes, head.tag), key, sink, progress,
                             nullptr);
        !r)
        return r;

    // Tries to read one byte past the last chunk. Data after the end is corruption, but the sink
    // has received the whole plaintext by then, so its output counts only once this function
    // succeeds.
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
    // Salt and parameters come from the container itself, so the password is all the caller has to
    // supply.
    auto key = crypto::derive_key(password, head->header.salt, head->header.params);
    if (!key) return std::unexpected(FormatError(key.error()));
    return read_chunks(in, *head, *key, sink, progress);
}

}  // namespace detail

namespace detail {

std::expected<FileSource, FormatError> open_file_source(const std::filesystem::path& input) {
    // Asked before opening, so a path without metadata fails here. The size is the one reported at
    // this moment.
    auto meta = platform::metadata(input);
    if (!meta) return std::unexpected(FormatError(meta.error()));
    auto file = File::open(input, OpenMode::Read);
    if (!file) return std::unexpected(FormatError(file.error()));
    return FileSource{std::make_unique<BufferedFileReader>(std::move(*file), kChunkSize), meta->size};
}

// The temporary file is created in the output's own folder, so the later rename stays within one
// folder. Until it is returned, `tmp` owns the file and each early return deletes it.
std::expected<durable::TempPath, FormatError> write_temporary(const std::filesystem::path& output,
                                                              const OutputBody& body) {
    auto tmp = create_tmp_path(output);
    if (!tmp) return std::unexpected(FormatError(tmp.error()));
    auto writer = BufferedFileWriter::create(tmp->path());
    if (!writer) return std::unexpected(FormatError(writer.error()));
    // The output is flushed once verified; its data is on its way to the disk meanwhile.
    writer->start_writeback_every(kWritebackStep);
    if (auto written = body(*writer); !written) return std::unexpected(written.error());
    // Ends the writing explicitly so that a late write error is returned to the caller.
    if (auto f = writer->finish(); !f) return std::unexpected(FormatError(f.error()));
    return std::move(*tmp);
}

// Takes over the temporary file: it either becomes the output or is deleted on failure.
std::expected<void, FormatError> persist_output(durable::TempPath temporary, const std::filesystem::path& output) {
    if (auto p = durable::persist(std::move(temporary), output); !p) return std::unexpected(FormatError(p.error()));
    return {};
}

}  // namespace detail

// ----------------------------------------------------------------- operations

std::expected<void, FormatError> encrypt_reader_with_progress(std::unique_ptr<ByteReader> source,
                                                              std::uint64_t plaintext_len,
                                                              const std::filesystem::path& output,
                                                              std::string_view password,
                                                              const crypto::Argon2Params& params,
                                                              const ProgressCallback& progress) {
    // The header fixes the plaintext length before the source is read, so `plaintext_len` must be
    // known in advance.
    const Header header = detail::new_header(plaintext_len, params);
    auto key = crypto::derive_key(password, header.salt, header.params);
    if (!key) return std::unexpected(FormatError(key.error()));

    auto tmp = detail::write_temporary(
        output, [&](ByteWriter& out) { return detail::write_body(*source, header, *key, out, &progress); });
    if (!tmp) return std::unexpected(tmp.error());
    // The source is not needed for verification, so it is released before the second pass.
    source.reset();
    // The writer's key is not needed any more: verification derives its own.
    { auto released = std::move(*key); }

    // Reads the temporary file back with the password alone, at the cost of a second key
    // derivation. On failure `tmp` deletes the file and an existing output stays as it was. This
    // pass makes no progress calls.
    if (auto v = verify_encrypted(tmp->path(), password); !v) return v;
    return detail::persist_output(std::move(*tmp), output);
}

// Chunks reach the sink as soon as each is authenticated, so after an error or a cancel it may
// hold the beginning of the plaintext. The caller must discard that.
std::expected<void, FormatError> decrypt_stream(const std::filesystem::path& input, std::string_view password,
                                                ByteWriter& sink, const ProgressCallback& progress) {
    auto in = BufferedFileReader::open(input);
    if (!in) return std::unexpected(FormatError(in.error()));
    const detail::ChunkSink to_sink = [&sink](ByteSpan plain) { return sink.write_all(plain); };
    return detail::read_container(*in, password, &to_sink, &progress);
}

// Runs the full read path with no sink: each chunk is decrypted and authenticated, then wiped.
std::expected<void, FormatError> verify_encrypted(const std::filesystem::path& path, std::string_view password) {
    auto in = BufferedFileReader::open(path);
    if (!in) return std::unexpected(FormatError(in.error()));
    return detail::read_container(*in, password, nullptr, nullptr);
}

}  // namespace noctavel_core::format
