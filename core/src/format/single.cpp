// Container operations over one file or one buffer in memory.
#include "format/container.hpp"

namespace noctavel_core::format {

using detail::always_go_on;

// The source is opened before anything is said about the output, so an input that cannot be opened
// returns its error at once. The reader and the size taken with it travel together to the
// reader-based routine.
std::expected<void, FormatError> encrypt_file_with_progress(const std::filesystem::path& input,
                                                            const std::filesystem::path& output,
                                                            std::string_view password,
                                                            const crypto::Argon2Params& params,
                                                            const ProgressCallback& progress) {
    auto source = detail::open_file_source(input);
    if (!source) return std::unexpected(source.error());
    return encrypt_reader_with_progress(std::move(source->reader), source->size, output, password, params, progress);
}

std::expected<void, FormatError> encrypt_file(const std::filesystem::path& input, const std::filesystem::path& output,
                                              std::string_view password, const crypto::Argon2Params& params) {
    return encrypt_file_with_progress(input, output, password, params, always_go_on());
}

std::expected<void, FormatError> decrypt_file_with_progress(const std::filesystem::path& input,
                                                            const std::filesystem::path& output,
                                                            std::string_view password,
                                                            const ProgressCallback& progress) {
    // Unlike encryption, the input is opened inside the body, after the temporary file exists. A
    // missing input or a wrong password therefore fails the body, and `write_temporary` removes
    // the file.
    auto tmp = detail::write_temporary(output, [&](ByteWriter& out) -> std::expected<void, FormatError> {
        auto in = BufferedFileReader::open(input);
        if (!in) return std::unexpected(FormatError(in.error()));
        const detail::ChunkSink to_file = [&out](ByteSpan plain) { return out.write_all(plain); };
        return detail::read_container(*in, password, &to_file, &progress);
    });
    if (!tmp) return std::unexpected(tmp.error());
    // Chunks reach the temporary file as they are opened, before later ones have been checked.
    // `output` must take its place only here, once `read_container` has accepted the last chunk
    // and found nothing after it.
    return detail::persist_output(std::move(*tmp), output);
}

std::expected<void, FormatError> decrypt_file(const std::filesystem::path& input, const std::filesystem::path& output,
                                              std::string_view password) {
    return decrypt_file_with_progress(input, output, password, always_go_on());
}

std::expected<Bytes, FormatError> encrypt_bytes(ByteSpan plaintext, std::string_view password,
                                                const crypto::Argon2Params& params) {
    const Header header = detail::new_header(plaintext.size(), params);
    // The salt comes from the header just made, so the header must exist before the key is
    // derived.
    auto key = crypto::derive_key(password, header.salt, header.params);
    if (!key) return std::unexpected(FormatError(key.error()));

    Bytes out;
    // A record is its ciphertext plus one tag, so three chunks add three tags to the plaintext
    // length. Reserving the sum spares the vector from regrowing during the writes.
    out.reserve(kHeaderLen + kHeaderTagLen + plaintext.size() + crypto::kTagLen * header.chunk_count);
    {
        MemoryReader source(plaintext);
        VectorWriter<Bytes> sink(out);
        if (auto w = detail::write_body(source, header, *key, sink, nullptr); !w) return std::unexpected(w.error());
    }
    // Verification in memory, with the same key: no second derivation.
    MemoryReader back(out);
    auto head = detail::read_header(back);
    if (!head) return std::unexpected(head.error());
    // With a null sink the chunks are authenticated and their plaintext goes nowhere. A failure
    // returns the error instead of the container.
    if (auto r = detail::read_chunks(back, *head, *key, nullptr, nullptr); !r) return std::unexpected(r.error());
    return out;
}

std::expected<SecureBytes, FormatError> decrypt_bytes(ByteSpan container, std::string_view password) {
    SecureBytes out;
    if (container.size() >= kHeaderLen) {
        // This early look at the header serves the reservation alone; `read_container` parses and
        // authenticates it again. The announced length is not yet verified, so the container's own
        // size caps it: a 200-byte container announcing 1 GiB reserves 200 bytes. A container too
        // short for a header skips this and gets its error below.
        const Header header = Header::parse(container.first<kHeaderLen>());
        if (header.check() && header.plaintext_len > 0)
            out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(container.size(), header.plaintext_len)));
    }
    MemoryReader in(container);
    VectorWriter<SecureBytes> sink(out);
    const detail::ChunkSink append = [&](ByteSpan plain) { return sink.write_all(plain); };
    if (auto r = detail::read_container(in, password, &append, nullptr); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace noctavel_core::format
