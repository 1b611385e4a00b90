// The version-3 writing and reading procedures, and their streaming instances.
#include "v3/procedure.hpp"

#include "endian.hpp"

namespace noctavel_core::v3 {

namespace fd = format::detail;

namespace detail {

std::expected<Prepared, FormatError> prepare(const FileKey& file_key, std::span<const Recipient> recipients,
                                             Signer& signer, std::uint64_t plaintext_len) {
    // The keys come first because new_header needs them. The sender id obtained from the signer is
    // stored in the header, and write_body takes it from there instead of asking again.
    Keys keys = derive_keys(file_key);
    auto header = new_header(keys, recipients, signer.sender_id(), plaintext_len);
    if (!header) return std::unexpected(header.error());
    return Prepared{std::move(keys), std::move(*header)};
}

// Fails at the first step that goes wrong and leaves in `out` whatever was already written.
// Callers therefore write to a temporary file or a local buffer that they can drop.
std::expected<PendingSignature, FormatError> write_body(ByteReader& source, const Prepared& prepared, ByteWriter& out,
                                                        Signer& signer, const ProgressCallback* progress) {
    const HeaderV3& header = prepared.header;
    const crypto::DerivedKey& key = prepared.keys.content_key;
    // The header is encoded once, and these same bytes are sealed, hashed, added to the transcript
    // and written, so all four agree byte for byte.
    const Bytes raw = header.to_bytes();
    auto tag = fd::seal_header_tag(key, header.base_nonce, raw);
    if (!tag) return std::unexpected(tag.error());
    const format::HeaderHash h = fd::header_hash(raw, *tag);
    Transcript transcript;
    // The transcript takes the header, then its tag, then the chunk records. read_body must feed
    // it in the same order, or its digest differs and the signature no longer matches.
    transcript.update(raw);
    transcript.update(*tag);
    if (auto w = out.write_all(raw); !w) return std::unexpected(FormatError(w.error()));
    if (auto w = out.write_all(*tag); !w) return std::unexpected(FormatError(w.error()));

    const fd::RecordObserver observe = [&transcript](ByteSpan record) { transcript.update(record); };
    if (auto c = fd::seal_chunks(source, layout_of(header), h, key, out, progress, &observe, kSourceShorter); !c)
        return std::unexpected(c.error());

    // The digest is closed before signing, so it covers everything up to the last chunk record but
    // not the signature block, which cannot cover itself.
    PendingSignature written{header.sender_id, transcript.finish(), {}};
    written.signature = signer.sign(written.transcript_digest);
    const std::size_t sig_len = written.signature.size();
    // These are the bounds read_body applies to the length it reads, so a signature the reader
    // would refuse is never written. The check comes before the prefix, so no part of the block
    // goes out in that case.
    if (sig_len == 0 || sig_len > kMaxSignatureLen) return std::unexpected(FormatError::invalid_header());
    std::array<std::uint8_t, 2> prefix{};
    // The length is stored with its high byte first: a 300-byte signature gives the bytes 01 2C.
    store_be(prefix.data(), static_cast<std::uint16_t>(sig_len));
    if (auto w = out.write_all(prefix); !w) return std::unexpected(FormatError(w.error()));
    if (auto w = out.write_all(written.signature); !w) return std::unexpected(FormatError(w.error()));
    return written;
}

std::expected<PendingSignature, FormatError> read_body(ByteReader& in, const FileKey& file_key,
                                                       const fd::ChunkSink* sink, const ProgressCallback* progress) {
    auto head = HeaderV3::from_reader(in);
    if (!head) return std::unexpected(head.error());
    const HeaderV3& header = head->header;
    crypto::Tag tag{};
    if (auto r = format::read_exact_or(in, tag, FormatError::truncated()); !r) return std::unexpected(r.error());

    // The commitment decides before the header tag is opened: both refuse the same way, but
    // only the commitment binds the file to a single file key.
    const Keys keys = derive_keys(file_key);
    // The comparison takes the same time wherever the first difference lies. A wrong key stops
    // here, before any chunk is opened or handed to the sink.
    if (!crypto::constant_time_equal(keys.commitment, header.commitment))
        return std::unexpected(FormatError::wrong_password());
    if (auto ok = fd::open_header_tag(keys.content_key, header.base_nonce, head->raw, tag); !ok)
        return std::unexpected(ok.error());

    // The hash and the transcript use the header bytes as they were read, not a new encoding, so
    // they cover exactly what the file contains.
    const format::HeaderHash h = fd::header_hash(head->raw, tag);
    Transcript transcript;
    transcript.update(head->raw);
    transcript.update(tag);
    // The layout was checked with the header, so the chunks together hold exactly the
    // plaintext length once they have all been read.
    const fd::RecordObserver observe = [&transcript](ByteSpan record) { transcript.update(record); };
    // The sink receives plaintext from this step on, although the signature block and the end of
    // the input are checked later. An error below can therefore follow a complete delivery of the
    // content.
    if (auto c = fd::open_chunks(in, layout_of(header), h, keys.content_key, sink, progress, &observe); !c)
        return std::unexpected(c.error());

    std::array<std::uint8_t, 2> prefix{};
    if (auto r = format::read_exact_or(in, prefix, FormatError::truncated()); !r) return std::unexpected(r.error());
    const std::size_t sig_len = load_be<std::uint16_t>(prefix.data());
    // Checked before the buffer is allocated, so an empty or oversized length is refused without
    // reading a signature.
    if (sig_len == 0 || sig_len > kMaxSignatureLen) return std::unexpected(FormatError::corrupted());
    Bytes signature(sig_len);
    if (auto r = format::read_exact_or(in, signature, FormatError::truncated()); !r) return std::unexpected(r.error());

    // Asks for one byte more than the format has. Zero bytes read means the input ends with the
    // signature; one byte means trailing data, which neither the digest nor the signature covers,
    // so the file is refused.
    std::array<std::uint8_t, 1> extra{};
    auto more = in.read(extra);
    if (!more) return std::unexpected(FormatError(more.error()));
    if (*more != 0) return std::unexpected(FormatError::corrupted());

    // The signature is returned unjudged: callers either give the triple to a verifier or compare
    // it with one they already hold. Moving the sender id empties the parsed header, so this must
    // stay its last use.
    return PendingSignature{std::move(head->header.sender_id), transcript.finish(), std::move(signature)};
}

namespace {

std::expected<void, FormatError> compare(const PendingSignature& got, const PendingSignature& expected) {
    if (got.sender_id != expected.sender_id || got.transcript_digest != expected.transcript_digest ||
        got.signature != expected.signature)
        return std::unexpected(FormatError::corrupted());
    return {};
}

}  // namespace

std::expected<void, FormatError> verify_written(ByteReader& in, const FileKey& file_key,
                                                const PendingSignature& expected) {
    // Without a sink the chunks still go through open_chunks and the transcript, so damage in any
    // of them shows up even though no plaintext is kept.
    auto got = read_body(in, file_key, nullptr, nullptr);
    if (!got) return std::unexpected(got.error());
    return compare(*got, expected);
}

}  // namespace detail

// For a caller that already holds the expected triple: no signature verifier is involved, and the
// gathered values must equal it exactly. The comparison comes after the sink has received all the
// plaintext, so the sink's content counts only on success.
std::expected<void, FormatError> decrypt_reader(ByteReader& in, ByteWriter& sink, const FileKey& file_key,
                                                const PendingSignature& expected, const ProgressCallback& progress) {
    const fd::ChunkSink to_sink = [&sink](ByteSpan plain) { return sink.write_all(plain); };
    auto got = detail::read_body(in, file_key, &to_sink, &progress);
    if (!got) return std::unexpected(got.error());
    return detail::compare(*got, expected);
}

std::expected<void, FormatError> encrypt_reader_for_recipients(std::unique_ptr<ByteReader> source,
                                                               std::uint64_t plaintext_len,
                                                               const std::filesystem::path& output,
                                                               const FileKey& file_key,
                                                               std::span<const Recipient> recipients, Signer& signer,
                                                               const ProgressCallback& progress) {
    // Filled from inside the nested callback and needed after it, for the comparison with what is
    // read back.
    PendingSignature written;
    auto tmp = [&]() -> std::expected<durable::TempPath, FormatError> {
        // The keys and the header live only while the file is written.
        auto prepared = detail::prepare(file_key, recipients, signer, plaintext_len);
        if (!prepared) return std::unexpected(prepared.error());
        return fd::write_temporary(output, [&](ByteWriter& out) -> std::expected<void, FormatError> {
            auto body = detail::write_body(*source, *prepared, out, signer, &progress);
            if (!body) return std::unexpected(body.error());
            written = std::move(*body);
            return {};
        });
    }();
    // The source is released before the read-back, on success and failure alike. Nothing reads
    // from it after this point.
    source.reset();
    if (!tmp) return std::unexpected(tmp.error());

    // Opens the temporary by its path, so the check reads the file itself and not data still held
    // by the writer.
    auto in = BufferedFileReader::open(tmp->path());
    if (!in) return std::unexpected(FormatError(in.error()));
    if (auto v = detail::verify_written(*in, file_key, written); !v) return v;
    // Reached only when the read-back matched. Any earlier return leaves without putting the
    // temporary in place as `output`.
    return fd::persist_output(std::move(*tmp), output);
}

}  // namespace noctavel_core::v3
