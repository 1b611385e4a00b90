// Version-3 operations over files and buffers in memory.
#include "v3/procedure.hpp"

namespace noctavel_core::v3 {

namespace fd = format::detail;

namespace {

// Turns the verifier's yes or no into this layer's error type. A refused signature gives the same
// Corrupted error as a malformed signature block or trailing data in read_body, so a caller cannot
// tell these cases apart.
std::expected<void, FormatError> judge(SignatureVerifier& verifier, const PendingSignature& pending) {
    if (!verifier.verify(pending.sender_id, pending.transcript_digest, pending.signature))
        return std::unexpected(FormatError::corrupted());
    return {};
}

// The plaintext's first reservation: what the header claims, but never more than the input
// holds; nothing when the header does not parse.
std::size_t first_reservation(ByteSpan container) {
    // This reader is separate from the one used for decryption, which therefore still starts at
    // the container's first byte.
    MemoryReader in(container);
    auto head = HeaderV3::from_reader(in);
    if (!head) return 0;
    // The minimum is taken in 64 bits before the cast, so the result never exceeds
    // container.size() and fits std::size_t. A 1,000-byte container that claims 5,000,000,000
    // bytes reserves 1,000; one that claims 400 reserves 400.
    return static_cast<std::size_t>(std::min<std::uint64_t>(container.size(), head->header.plaintext_len));
}

// The plaintext of `container`, kept only when `accept` agrees with it and its signature.
template <class Accept>
std::expected<SecureBytes, FormatError> decrypt_bytes_judged(ByteSpan container, const FileKey& file_key,
                                                             Accept accept) {
    // The plaintext stays in this local buffer until the signature is accepted. Every error return
    // drops it, so a caller never receives part of the content or content that was refused.
    SecureBytes plaintext;
    plaintext.reserve(first_reservation(container));
    auto pending = decrypt_until_signature(container, file_key, plaintext, fd::always_go_on());
    if (!pending) return std::unexpected(pending.error());
    // `accept` runs after the whole container has been read, so it sees the complete plaintext and
    // the sender id, digest and signature that go with it.
    if (!accept(plaintext, *pending)) return std::unexpected(FormatError::corrupted());
    return plaintext;
}

}  // namespace

std::expected<void, FormatError> encrypt_file_for_recipients_with_progress(const std::filesystem::path& input,
                                                                           const std::filesystem::path& output,
                                                                           FileKey file_key,
                                                                           std::span<const Recipient> recipients,
                                                                           Signer& signer,
                                                                           const ProgressCallback& progress) {
    auto source = fd::open_file_source(input);
    if (!source) return std::unexpected(source.error());
    // The size found on opening becomes the plaintext length announced in the header, so the
    // source must still deliver that many bytes when it is read. Moving the reader leaves the
    // separate `size` member untouched, whatever order the arguments are evaluated in.
    return encrypt_reader_for_recipients(std::move(source->reader), source->size, output, file_key, recipients,
                                         signer, progress);
}

std::expected<void, FormatError> encrypt_file_for_recipients(const std::filesystem::path& input,
                                                             const std::filesystem::path& output, FileKey file_key,
                                                             std::span<const Recipient> recipients, Signer& signer) {
    return encrypt_file_for_recipients_with_progress(input, output, std::move(file_key), recipients, signer,
                                                     fd::always_go_on());
}

std::expected<Bytes, FormatError> encrypt_bytes_for_recipients(ByteSpan plaintext, FileKey file_key,
                                                               std::span<const Recipient> recipients, Signer& signer) {
    Bytes out;
    // Declared outside the block because it carries the written triple to the comparison below.
    // The prepared keys and header end with the block, and the read-back derives its keys again
    // from `file_key`.
    PendingSignature written;
    {
        auto prepared = detail::prepare(file_key, recipients, signer, plaintext.size());
        if (!prepared) return std::unexpected(prepared.error());
        // Adds up the header, its tag, the plaintext, one tag per chunk, the two-byte signature
        // length and the longest signature allowed. With 3 chunks the tags take 3 x kTagLen. A
        // shorter signature just leaves some of the room unused.
        out.reserve(detail::encoded_len(prepared->header) + format::kHeaderTagLen + plaintext.size() +
                    crypto::kTagLen * prepared->header.chunk_count + 2 + kMaxSignatureLen);
        MemoryReader source(plaintext);
        VectorWriter<Bytes> sink(out);
        auto body = detail::write_body(source, *prepared, sink, signer, nullptr);
        if (!body) return std::unexpected(body.error());
        written = std::move(*body);
    }
    MemoryReader back(out);
    // The buffer is handed out only after the full reading procedure has opened it again and
    // gathered the same triple; otherwise the caller gets the error and no bytes.
    if (auto v = detail::verify_written(back, file_key, written); !v) return std::unexpected(v.error());
    return out;
}

std::expected<void, FormatError> decrypt_stream_from_sender(const std::filesystem::path& input,
                                                            const FileKey& file_key, SignatureVerifier& verifier,
                                                            ByteWriter& sink, const ProgressCallback& progress) {
    // Chunks reach `sink` as they are opened, before the signature at the end of the file has been
    // read. What the sink has received counts only once this function returns success; after an
    // error the caller must discard it.
    auto in = BufferedFileReader::open(input);
    if (!in) return std::unexpected(FormatError(in.error()));
    const fd::ChunkSink to_sink = [&sink](ByteSpan plain) { return sink.write_all(plain); };
    auto pending = detail::read_body(*in, file_key, &to_sink, &progress);
    if (!pending) return std::unexpected(pending.error());
    return judge(verifier, *pending);
}

std::expected<void, FormatError> decrypt_file_from_sender_with_progress(const std::filesystem::path& input,
                                                                        const std::filesystem::path& output,
                                                                        FileKey file_key,
                                                                        SignatureVerifier& verifier,
                                                                        const ProgressCallback& progress) {
    // The signature is judged inside the callback, while the output is still a temporary. A
    // refusal therefore leaves through the same path as a read or write error, and persist_output
    // is not reached.
    auto tmp = fd::write_temporary(output, [&](ByteWriter& out) -> std::expected<void, FormatError> {
        auto in = BufferedFileReader::open(input);
        if (!in) return std::unexpected(FormatError(in.error()));
        const fd::ChunkSink to_file = [&out](ByteSpan plain) { return out.write_all(plain); };
        auto pending = detail::read_body(*in, file_key, &to_file, &progress);
        if (!pending) return std::unexpected(pending.error());
        return judge(verifier, *pending);
    });
    if (!tmp) return std::unexpected(tmp.error());
    return fd::persist_output(std::move(*tmp), output);
}

std::expected<void, FormatError> decrypt_file_from_sender(const std::filesystem::path& input,
                                                          const std::filesystem::path& output, FileKey file_key,
                                                          SignatureVerifier& verifier) {
    return decrypt_file_from_sender_with_progress(input, output, std::move(file_key), verifier, fd::always_go_on());
}

// Returns the sender id, digest and signature without judging them, so the caller must do that
// before using the plaintext. On an error `plaintext` may already hold the chunks opened so far,
// and dropping them is also up to the caller.
std::expected<PendingSignature, FormatError> decrypt_until_signature(ByteSpan container, const FileKey& file_key,
                                                                     SecureBytes& plaintext,
                                                                     const ProgressCallback& progress) {
    MemoryReader in(container);
    VectorWriter<SecureBytes> sink(plaintext);
    const fd::ChunkSink append = [&sink](ByteSpan plain) { return sink.write_all(plain); };
    return detail::read_body(in, file_key, &append, &progress);
}

std::expected<SecureBytes, FormatError> decrypt_bytes_from_sender(ByteSpan container, FileKey file_key,
                                                                  SignatureVerifier& verifier) {
    // The decision here rests on the gathered triple alone, so the plaintext argument is ignored.
    return decrypt_bytes_judged(container, file_key, [&](const SecureBytes&, const PendingSignature& p) {
        return verifier.verify(p.sender_id, p.transcript_digest, p.signature);
    });
}

std::expected<SecureBytes, FormatError> decrypt_bytes_from_presented_sender(ByteSpan container, FileKey file_key,
                                                                            PresentedSenderVerifier& verifier) {
    // This kind of verifier also receives the plaintext, so its answer can depend on the content
    // as well as on the signature. It needs all of it, which is why no verdict is possible while
    // chunks are still arriving.
    return decrypt_bytes_judged(container, file_key, [&](const SecureBytes& plaintext, const PendingSignature& p) {
        return verifier.verify(plaintext, p.sender_id, p.transcript_digest, p.signature);
    });
}

}  // namespace noctavel_core::v3
