// Folder-archive extraction: `extract_entries` from memory into a fresh root folder under small
// limits. Whatever the stream says, nothing may appear outside the root, the root may hold only
// plain folders and files within the limits, and the answer is one of the extraction's errors.
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.hpp"
#include "noctavel_core/archive.hpp"

using namespace noctavel_fuzz;
namespace fs = std::filesystem;
namespace ar = noctavel_core::archive;
using Kind = ar::ArchiveError::Kind;

namespace {

constexpr ar::ArchiveLimits kLimits{.max_entry_size = 64 * 1024, .max_total_size = 1024 * 1024, .max_entries = 64};

// The root lies five folders deep in the scratch folder, so that a path climbing out of it by
// up to six levels lands in a folder the check below looks at.
const std::vector<std::string> kLevels = {"box", "1", "2", "3", "4"};

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan input(data, size);
    fs::path parent = scratch_dir();
    for (const std::string& level : kLevels) parent /= level;
    fs::create_directories(parent);
    const fs::path root = parent / "root";

    nc::MemoryReader in(input);
    const auto result = ar::extract_entries(in, root, kLimits, ar::NEVER_CANCELLED);

    // Outside the root: only the folders leading to it.
    fs::path level = scratch_dir();
    for (const std::string& name : kLevels) {
        const auto names = names_in(level);
        FUZZ_CHECK(names.size() == 1 && names.front() == name);
        level /= name;
    }
    const auto beside = names_in(parent);
    FUZZ_CHECK(beside.empty() || (beside.size() == 1 && beside.front() == "root"));

    // Inside: plain folders and files only, their sizes within the total limit.
    std::uint64_t total = 0;
    std::uint64_t files = 0;
    if (fs::exists(fs::symlink_status(root))) {
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const fs::file_status st = it->symlink_status();
            FUZZ_CHECK(fs::is_directory(st) || fs::is_regular_file(st));
            if (fs::is_regular_file(st)) {
                total += fs::file_size(it->path());
                ++files;
            }
        }
    }
    FUZZ_CHECK(total <= kLimits.max_total_size);

    const std::uint32_t count =
        size >= 4 ? (std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 | std::uint32_t{data[2]} << 8 | data[3])
                  : 0;
    if (size < 4 || count > kLimits.max_entries) {
        // Refused before the root is made.
        FUZZ_CHECK(!result && beside.empty());
        FUZZ_CHECK(result.error().kind() == (size < 4 ? Kind::Corrupt : Kind::LimitExceeded));
    } else if (result) {
        // Each entry made one folder record or one new file.
        FUZZ_CHECK(result->dir_modes.entries().size() + files == count);
        FUZZ_CHECK(result->warnings.size() <= files);
        for (const ar::ArchiveWarning& w : result->warnings)
            FUZZ_CHECK(w.message.starts_with("élément déjà présent : contenu conservé sous "));
    } else {
        const Kind kind = result.error().kind();
        FUZZ_CHECK(kind == Kind::Io || kind == Kind::UnsafePath || kind == Kind::LimitExceeded || kind == Kind::Corrupt);
        if (kind == Kind::Io) FUZZ_CHECK(result.error().io()->kind() != nc::IoKind::Interrupted);
    }

    std::error_code ec;
    fs::remove_all(root, ec);
    FUZZ_CHECK(!ec);
    return 0;
}
