// Pieces of the durable module that hold folders open, for the engine's own modules.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>

#include "noctavel_core/durable.hpp"
#include "platform/platform.hpp"

namespace noctavel_core::durable {

struct TempDir::Held {
    platform::Dir parent;  // the folder it was made in
    platform::Dir folder;  // the folder itself, as made
    std::string name;      // its name in `parent`
    std::filesystem::path path;
};

namespace detail {

// `create_tmp_dir` inside the open folder `parent`, shown in messages as `shown`.
std::expected<TempDir, IoError> create_tmp_dir_in(const platform::Dir& parent,
                                                  const std::filesystem::path& shown);

// `sync_tree` on the open folder `root`, shown in messages as `shown`; `cancel` read true
// before a folder is listed stops it with the cancellation error.
std::expected<void, IoError> sync_tree(const platform::Dir& root, const std::filesystem::path& shown,
                                       const std::atomic<bool>& cancel);

}  // namespace detail

}  // namespace noctavel_core::durable
