// The two operations the application exists for, each one call on the caller's thread:
// packing a selection into a verified container, and restoring a container into a folder.
//
// Packing: the folder archive of the selection is written into an encrypted spill file
// beside the output, then sealed into a version-1 container that replaces the output only
// once verified. Restoring: the whole container is authenticated and decrypted into a spill
// file beside it, extracted into a temporary folder beside the destination under the
// archive limits, flushed, and only then moved into the destination. Every temporary is
// removed on every path.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "noctavel_core/archive.hpp"
#include "noctavel_core/crypto.hpp"
#include "noctavel_core/durable.hpp"
#include "noctavel_core/errors.hpp"
#include "noctavel_core/format.hpp"
#include "noctavel_core/v3.hpp"

namespace noctavel_core::pipeline {

using archive::ArchiveError;
using archive::ArchiveLimits;
using archive::ArchiveWarning;
using format::FormatError;
using format::ProgressCallback;
using format::ProgressUpdate;

// Failure of a pipeline operation: a container failure or an archive failure.
class PipelineError {
public:
    enum class Kind : std::uint8_t { Format, Archive };

    PipelineError(FormatError e) : payload_(std::move(e)) {}   // NOLINT: wraps
    PipelineError(ArchiveError e) : payload_(std::move(e)) {}  // NOLINT: wraps

    Kind kind() const noexcept { return payload_.index() == 0 ? Kind::Format : Kind::Archive; }
    const FormatError* format() const noexcept { return std::get_if<FormatError>(&payload_); }
    const ArchiveError* archive() const noexcept { return std::get_if<ArchiveError>(&payload_); }

    // The underlying error object, where there is one: the io error of `Format` carrying
    // `Io` or of `Archive` carrying `Io`, the cipher error of `Format` carrying `Crypto`.
    const IoError* io_cause() const noexcept;
    std::optional<crypto::CryptoError> crypto_cause() const noexcept;

    // The inner error's display text.
    std::string display() const;
    std::string_view debug_name() const noexcept;

    friend bool operator==(const PipelineError&, const PipelineError&) = default;

private:
    std::variant<FormatError, ArchiveError> payload_;
};

using Warnings = std::vector<ArchiveWarning>;

// Packs `paths` (in this order) into a verified container at `output`. Only a false answer
// of `progress` cancels; it is asked once per container chunk, after packing.
std::expected<Warnings, PipelineError> encrypt_paths_with_progress(std::span<const std::filesystem::path> paths,
                                                                   const std::filesystem::path& output,
                                                                   std::string_view password,
                                                                   const crypto::Argon2Params& params,
                                                                   const ProgressCallback& progress);
// The same, and `cancel_flag` stops the operation at once wherever it stands: before the next
// folder or entry while packing, before the next chunk of the container stage (`progress` is
// then not asked). Both ways end in `Format` `Cancelled`, with every temporary removed.
std::expected<Warnings, PipelineError> encrypt_paths_with_progress(std::span<const std::filesystem::path> paths,
                                                                   const std::filesystem::path& output,
                                                                   std::string_view password,
                                                                   const crypto::Argon2Params& params,
                                                                   const ProgressCallback& progress,
                                                                   const std::atomic<bool>& cancel_flag);
std::expected<Warnings, PipelineError> encrypt_paths(std::span<const std::filesystem::path> paths,
                                                     const std::filesystem::path& output, std::string_view password,
                                                     const crypto::Argon2Params& params);
// As `encrypt_paths`, but a name that is not valid UTF-8 fails the operation, and
// `cancel_flag` stops packing and the container stage.
std::expected<Warnings, PipelineError> encrypt_paths_rejecting_non_utf8(
    std::span<const std::filesystem::path> paths, const std::filesystem::path& output, std::string_view password,
    const crypto::Argon2Params& params, const std::atomic<bool>& cancel_flag);

// Restores the container at `container` into the folder `destination` (created with its
// parents when missing; when it exists, the archive's top-level items are added to it, and
// none of them may exist there yet). An operation that fails removes every temporary; a
// temporary folder that could not be removed is named in the error it gives.
std::expected<Warnings, PipelineError> decrypt_to_dir_with_limits(const std::filesystem::path& container,
                                                                  const std::filesystem::path& destination,
                                                                  std::string_view password,
                                                                  const ArchiveLimits& limits,
                                                                  const ProgressCallback& progress,
                                                                  const std::atomic<bool>& cancel_flag);
std::expected<Warnings, PipelineError> decrypt_to_dir_with_progress(const std::filesystem::path& container,
                                                                    const std::filesystem::path& destination,
                                                                    std::string_view password,
                                                                    const ProgressCallback& progress);
std::expected<Warnings, PipelineError> decrypt_to_dir(const std::filesystem::path& container,
                                                      const std::filesystem::path& destination,
                                                      std::string_view password);

// The same two operations over a version-3 container. Packing writes a container for
// `recipients`, signed by `signer` (asked for its identity only once the selection is
// packed, and to sign after the last chunk). Restoring creates nothing at the destination,
// not even its parent folders, unless `verifier` has accepted the sender's signature. Both
// take `file_key` over and wipe it when they end.
std::expected<Warnings, PipelineError> encrypt_paths_for_recipients(std::span<const std::filesystem::path> paths,
                                                                    const std::filesystem::path& output,
                                                                    v3::FileKey file_key,
                                                                    std::span<const v3::Recipient> recipients,
                                                                    v3::Signer& signer,
                                                                    const ProgressCallback& progress);
std::expected<Warnings, PipelineError> decrypt_to_dir_from_sender(const std::filesystem::path& container,
                                                                  const std::filesystem::path& destination,
                                                                  v3::FileKey file_key,
                                                                  v3::SignatureVerifier& verifier,
                                                                  const ArchiveLimits& limits,
                                                                  const ProgressCallback& progress);

// Moves the content of "contenu" inside `extraction` into `destination`: one rename when the
// destination does not exist; otherwise item by item, after checking that none of the items'
// names exists there. The extraction folder is removed when the call ends; when that fails,
// the failure is given instead of the move's, naming it, or, after moves that succeeded, as
// the one warning of the result.
std::expected<Warnings, ArchiveError> finalize_extraction(durable::TempDir extraction,
                                                          const std::filesystem::path& destination);

// The pipeline's view of an archive failure: the archive stages' cancellation (an io error
// of kind Interrupted) becomes the container's `Cancelled`; anything else stays as it is.
PipelineError archive_failure(ArchiveError error);

}  // namespace noctavel_core::pipeline
