// Folder-archive extraction: `extract_entries` from memory into a fresh root folder under small
// limits. Whatever the stream says, nothing may appear outside the root, the root may hold only
// plain folders and files within the limits, and the answer is one of the extraction's errors.
//
// The stream is full of lengths that byte-wise mutations rarely keep consistent, so the target
// brings its own mutator: half of the time it reads the input as a list of entries, changes one
// thing in it (a path component, a kind, the data, the order of entries, the count) and writes
// the list out again with consistent lengths; otherwise, or when the input does not read as a
// list, it leaves the work to libFuzzer's byte-wise mutations.
#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_support.hpp"
#include "noctavel_core/archive.hpp"
#include "noctavel_core/compress.hpp"

// libFuzzer's own byte-wise mutation, for a custom mutator to call.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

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

// ----------------------------------------------------------------------------- mutator

struct Item {
    std::string path;
    std::uint8_t kind;
    std::uint32_t mode;
    Bytes data;
};

std::uint64_t load(ByteSpan in, std::size_t& at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | in[at + i];
    at += n;
    return v;
}

// The entries of a well-formed stream; nothing when a length runs past the input.
std::optional<std::vector<Item>> read_items(ByteSpan in) {
    std::size_t at = 0;
    if (in.size() < 4) return std::nullopt;
    const std::uint64_t count = load(in, at, 4);
    std::vector<Item> items;
    for (std::uint64_t i = 0; i < count && i < 256; ++i) {
        if (in.size() - at < 2) return std::nullopt;
        const std::size_t path_len = load(in, at, 2);
        if (in.size() - at < path_len + 13) return std::nullopt;
        Item item;
        item.path.assign(reinterpret_cast<const char*>(in.data() + at), path_len);
        at += path_len;
        item.kind = static_cast<std::uint8_t>(load(in, at, 1));
        item.mode = static_cast<std::uint32_t>(load(in, at, 4));
        const std::uint64_t data_len = item.kind == 1 ? 0 : load(in, at, 8);
        if (item.kind == 1) at += 8;
        if (in.size() - at < data_len) return std::nullopt;
        item.data.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                         in.begin() + static_cast<std::ptrdiff_t>(at + data_len));
        at += data_len;
        items.push_back(std::move(item));
    }
    return items;
}

Bytes write_items(const std::vector<Item>& items, std::uint32_t count) {
    Bytes out;
    const auto put = [&out](std::uint64_t v, std::size_t n) {
        for (std::size_t i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(count, 4);
    for (const Item& item : items) {
        const std::size_t path_len = std::min<std::size_t>(item.path.size(), nc::archive::kMaxPathLen);
        put(path_len, 2);
        out.insert(out.end(), item.path.begin(), item.path.begin() + static_cast<std::ptrdiff_t>(path_len));
        put(item.kind, 1);
        put(item.mode, 4);
        put(item.data.size(), 8);
        out.insert(out.end(), item.data.begin(), item.data.end());
    }
    return out;
}

// Path pieces an attacker would try, and ordinary ones.
const std::vector<std::string> kPieces = {
    "..", ".", "", "/", "\\", "..\\..", "C:", "C:\\", "\\\\serveur\\partage", std::string("a\0b", 3),
    "é", "\xff", "\xc3", "nom", std::string(300, 'n'), "lien", ".doublon-1"};

void change_path(std::string& path, std::minstd_rand& rng) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const std::string& piece = kPieces[rng() % kPieces.size()];
    const std::size_t at = rng() % (parts.size() + 1);
    if (rng() % 2 == 0 && at < parts.size()) parts[at] = piece;
    else parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), piece);
    path.clear();
    for (std::size_t i = 0; i < parts.size(); ++i) path += (i ? "/" : "") + parts[i];
}

// Byte-wise mutation of `bytes` by libFuzzer, growing it by up to 16 bytes.
template <class Container>
void mutate_bytes(Container& bytes) {
    const std::size_t size = bytes.size();
    bytes.resize(size + 16);
    const std::size_t n = LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(bytes.data()), size, bytes.size());
    bytes.resize(n);
}

void change_items(std::vector<Item>& items, std::uint32_t& count, std::minstd_rand& rng) {
    if (items.empty()) {
        items.push_back({"nom", 0, nc::archive::kEntryMode, {}});
        count = 1;
    }
    Item& item = items[rng() % items.size()];
    switch (rng() % 9) {
        case 0: change_path(item.path, rng); break;
        case 1: mutate_bytes(item.path); break;
        case 2: item.path = items[rng() % items.size()].path + (rng() % 2 ? "/sous" : ""); break;
        case 3: item.kind = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : item.kind ^ 1); break;
        case 4: mutate_bytes(item.data); break;
        case 5: {
            // New content, compressed as the builder does: runs of one byte inflate the most.
            Bytes content(rng() % 4 == 0 ? 100000 + rng() % 1000000 : rng() % 300, static_cast<std::uint8_t>(rng()));
            const auto packed = nc::compress::compress_bytes(content);
            if (packed) item.data.assign(packed->begin(), packed->end());
            item.kind = 0;
            break;
        }
        case 6: {
            const Item copy = item;
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(rng() % (items.size() + 1)), copy);
            ++count;
            break;
        }
        case 7:
            std::swap(items[rng() % items.size()], items[rng() % items.size()]);
            break;
        default: {
            const std::uint32_t counts[] = {0, count - 1, count + 1, kLimits.max_entries, kLimits.max_entries + 1,
                                            static_cast<std::uint32_t>(rng())};
            count = counts[rng() % std::size(counts)];
            break;
        }
    }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    std::minstd_rand rng(seed);
    auto items = read_items(ByteSpan(data, size));
    if (rng() % 2 == 0 && items) {
        std::uint32_t count = static_cast<std::uint32_t>(items->size());
        change_items(*items, count, rng);
        const Bytes out = write_items(*items, count);
        if (out.size() <= max_size) {
            std::copy(out.begin(), out.end(), data);
            return out.size();
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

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
