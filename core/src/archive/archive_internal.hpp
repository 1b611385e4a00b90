// Pieces of the archive module shared by its sources and reached by its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "noctavel_core/archive.hpp"

namespace noctavel_core::platform {
class Dir;
}

namespace noctavel_core::archive::detail {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;
// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path as shown in messages.
inline std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// The file name under which a source is archived: its last component once empty and "."
// components are dropped; none for a root, a path ending in "..", or ".".
std::optional<std::string> source_file_name(const std::filesystem::path& path);

// `build_archive_inner` with the size above which a file is compressed as a stream.
std::expected<BuildResult, ArchiveError> build_archive(std::span<const std::filesystem::path> paths,
                                                       ByteWriter& out, const BuildOptions& options,
                                                       std::size_t whole_buffer_limit);

// `extract_entries` into the open folder `root`, shown in messages as `shown`, which the caller
// has just made for it.
std::expected<ExtractResult, ArchiveError> extract_entries_into(ByteReader& in, const platform::Dir& root,
                                                                const std::filesystem::path& shown,
                                                                const ArchiveLimits& limits,
                                                                const std::atomic<bool>& cancel_flag);

// The writing half of building: the checks on the finished entry list, then the stream.
std::expected<std::uint32_t, ArchiveError> write_archive(std::span<const Entry> entries, ByteWriter& out,
                                                         const BuildOptions& options,
                                                         std::size_t whole_buffer_limit);

}  // namespace noctavel_core::archive::detail
