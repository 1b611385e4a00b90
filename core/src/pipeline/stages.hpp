// Stages shared by the pipeline operations, whatever container their last (or first) stage
// reads or writes.
#pragma once

#include <functional>

#include "noctavel_core/pipeline.hpp"
#include "noctavel_core/spool.hpp"

namespace noctavel_core::platform {
class Dir;
}

namespace noctavel_core::pipeline::detail {

// The progress wrapper every operation hands to its container stage: it answers false at
// once while `cancel_flag` is set, and otherwise asks the caller's callback.
ProgressCallback progress_wrapper(const std::atomic<bool>& cancel_flag, const ProgressCallback& progress);

// Writes the container at `output` from the spill reader (taken over) holding the archive.
using ContainerWriter =
    std::function<std::expected<void, FormatError>(std::unique_ptr<spool::SpoolReader> archive,
                                                   std::uint64_t archive_len, const ProgressCallback& progress)>;

// Decrypts the container into `sink` (the spill writer).
using ContainerReader =
    std::function<std::expected<void, FormatError>(ByteWriter& sink, const ProgressCallback& progress)>;

// Packs `paths` into a spill file beside `output` and hands it to `write_container`.
std::expected<Warnings, PipelineError> pack_and_seal(std::span<const std::filesystem::path> paths,
                                                     const std::filesystem::path& output, bool reject_non_utf8,
                                                     const std::atomic<bool>& cancel_flag,
                                                     const ProgressCallback& progress,
                                                     const ContainerWriter& write_container);

// Decrypts with `read_container` into a spill file beside `container` (or beside the
// extraction folder where the container's folder cannot be written or has no room left), then
// extracts into `destination`: through an extraction folder beside it, or inside it when it is
// a folder on another file system or mount than its parent's.
std::expected<Warnings, PipelineError> open_and_extract(const std::filesystem::path& container,
                                                        const std::filesystem::path& destination,
                                                        const ArchiveLimits& limits,
                                                        const std::atomic<bool>& cancel_flag,
                                                        const ProgressCallback& progress,
                                                        const ContainerReader& read_container);

// `finalize_extraction` with the destination's parent folder held open as `dest_parent`:
// when the destination does not exist it is made there, by the rename of the staged content.
std::expected<Warnings, ArchiveError> finalize_into(durable::TempDir extraction,
                                                    const platform::Dir& dest_parent,
                                                    const std::filesystem::path& destination);

}  // namespace noctavel_core::pipeline::detail
