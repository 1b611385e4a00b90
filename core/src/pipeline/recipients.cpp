// The pipeline operations over a version-3 container: the same stages as the password
// operations, with the version-3 writer and reader as the container stage.
#include "pipeline/stages.hpp"

namespace noctavel_core::pipeline {

namespace fs = std::filesystem;

// Packs the paths and seals them under the given file key for the listed recipients, with the
// signer called on during sealing. The signer is a reference and must live until the call returns.
std::expected<Warnings, PipelineError> encrypt_paths_for_recipients(std::span<const fs::path> paths,
                                                                    const fs::path& output, v3::FileKey file_key,
                                                                    std::span<const v3::Recipient> recipients,
                                                                    v3::Signer& signer,
                                                                    const ProgressCallback& progress) {
    // No cancel flag is offered, so only the progress callback can stop the work, by answering
    // false; names that are not UTF-8 are not rejected.
    return detail::pack_and_seal(
        paths, output, false, archive::NEVER_CANCELLED, progress,
        [&](std::unique_ptr<spool::SpoolReader> archive_stream, std::uint64_t len, const ProgressCallback& wrapped) {
            // The captures are references to this call's own arguments, valid because the stage
            // runs before pack_and_seal returns.
            return v3::encrypt_reader_for_recipients(std::move(archive_stream), len, output, file_key, recipients,
                                                     signer, wrapped);
        });
}

std::expected<Warnings, PipelineError> decrypt_to_dir_from_sender(const fs::path& container,
                                                                  const fs::path& destination, v3::FileKey file_key,
                                                                  v3::SignatureVerifier& verifier,
                                                                  const ArchiveLimits& limits,
                                                                  const ProgressCallback& progress) {
    // The verifier is used while the container is being decrypted into the spill, so a refusal
    // there returns before the destination's parent or any extraction folder is created.
    return detail::open_and_extract(container, destination, limits, archive::NEVER_CANCELLED, progress,
                                    [&](ByteWriter& sink, const ProgressCallback& wrapped) {
                                        return v3::decrypt_stream_from_sender(container, file_key, verifier, sink,
                                                                              wrapped);
                                    });
}

}  // namespace noctavel_core::pipeline
