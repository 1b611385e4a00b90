// Extracting the archive stream under a root folder, entry by entry, each file inflated
// straight into its target as its data is read.
//
// Order of the checks for a file entry. The target's name is chosen and the file created
// exclusively before its data is read, since the data goes straight into it. A write that the
// file system refuses (no space left, a quota, a size limit) ends the extraction at once:
// nothing more of the entry is read or inflated. Otherwise failures keep the precedence of
// reading everything first, inflating next and creating last: a read failure (or a stream cut
// inside the data) wins over an inflate failure, which wins over a failure to create the file.
// So once inflating has failed the rest of the entry's data is still read (and dropped), and
// once creating has failed inflating goes on without output. A file whose entry fails is
// removed again: nothing half-written stays under a final name. The failures of the file
// system name the entry's archive path; a file or folder that it refuses to make by its name
// is `NameRefused`, naming the entry.
//
// Folders are created and entered one component at a time, each opened without following a link
// (a folder made here is checked to be the one made), and files are created inside their open
// folder by name: an existing link on the way is refused as an unsafe path, so nothing is ever
// written outside the root, and the system does not walk the whole path again for every file.
// Each entry's folder is reached from the nearest of a few folders held open (the last entries'),
// up to the folder their paths share and down from there, so that whatever the entries' order
// (deepest first, alternating between trees, files after their subfolders), each costs the
// folders by which its path differs from one of the last ones. Each folder made or entered is
// known once, in the tree of folders that the folder modes keep, and found again by the folder
// it lies in and its name.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "archive/archive_internal.hpp"
#include "noctavel_core/compress.hpp"
#include "platform/platform.hpp"

namespace noctavel_core::archive {

namespace fs = std::filesystem;

namespace {

// Folders held open at once, each with the way to it, for entries that go from one tree to
// another and back.
constexpr std::size_t kHeldFolders = 4;

// Extracted files at least this large are handed to the disk as soon as they are written.
constexpr std::uint64_t kWritebackFileMin = 65536;

// The sink of one file entry: writes each output step into the target file, whose first
// refused write stops the inflater; without a file (it could not be created), drops them.
class EntryFileSink final : public ByteWriter {
public:
    // The extracted tree is flushed once complete: a large file's data is on its way to the
    // disk meanwhile.
    explicit EntryFileSink(File* file) : file_(file) {
        if (file_ != nullptr) file_->start_writeback_every(kWritebackStep);
    }
    std::expected<std::size_t, IoError> write(ByteSpan data) override {
        if (auto r = write_all(data); !r) return std::unexpected(r.error());
        return data.size();
    }
    std::expected<void, IoError> write_all(ByteSpan data) override {
        if (file_ == nullptr) return {};
        return file_->write_all(data);
    }

private:
    File* file_;
};

// The key under which the folder `name` of the folder `parent` is found again.
std::string folder_key(std::size_t parent, std::string_view name) {
    std::string key(sizeof parent, '\0');
    std::memcpy(key.data(), &parent, sizeof parent);
    key += name;
    return key;
}

class Extractor {
public:
    // Into the open folder `root_dir`, or, when there is none, into the folder `root`, made
    // with its missing parents. `root_own`: the root was made for this extraction.
    Extractor(ByteReader& in, const fs::path& root, const platform::Dir* root_dir, bool root_own,
              const ArchiveLimits& limits, const std::atomic<bool>& cancel)
        : in_(in), root_(root), limits_(limits), cancel_(cancel), root_dir_(root_dir), root_own_(root_own) {}

    std::expected<ExtractResult, ArchiveError> run() {
        auto count = read_be<4>();
        if (!count) return std::unexpected(count.error());
        if (*count > limits_.max_entries)
            return std::unexpected(ArchiveError::limit_exceeded(
                "nombre d'entrées (" + std::to_string(*count) + ") dépasse la limite autorisée (" +
                std::to_string(limits_.max_entries) + ")"));
        if (root_dir_ == nullptr) {
            auto made = platform::create_dir_all_open(root_);
            if (!made) return std::unexpected(made.error());
            made_root_.emplace(std::move(*made));
            root_dir_ = &*made_root_;
        }
        for (std::size_t i = 0; i < kHeldFolders; ++i)
            held_.push_back({platform::DirTrail(*root_dir_), {}, 0});
        for (std::uint64_t i = 0; i < *count; ++i) {
            if (auto r = entry(); !r) return std::unexpected(r.error());
        }
        return ExtractResult{std::move(warnings_), std::move(dir_modes_)};
    }

private:
    // Reads exactly `out.size()` bytes of the stream: an early end is `Corrupt`.
    std::expected<void, ArchiveError> read_exact(MutableByteSpan out) {
        if (auto r = in_.read_exact(out); !r) {
            if (r.error().kind() == IoKind::UnexpectedEof) return std::unexpected(ArchiveError::corrupt());
            return std::unexpected(r.error());
        }
        return {};
    }

    template <std::size_t N>
    std::expected<std::uint64_t, ArchiveError> read_be() {
        std::uint8_t bytes[N];
        if (auto r = read_exact(bytes); !r) return std::unexpected(r.error());
        std::uint64_t value = 0;
        for (std::uint8_t b : bytes) value = (value << 8) | b;
        return value;
    }

    std::expected<void, ArchiveError> entry() {
        if (auto r = check_cancelled(cancel_); !r) return r;
        auto path_len = read_be<2>();
        if (!path_len) return std::unexpected(path_len.error());
        std::string text(static_cast<std::size_t>(*path_len), '\0');
        if (auto r = read_exact(MutableByteSpan(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
            !r)
            return r;
        if (!detail::is_valid_utf8(text)) return std::unexpected(ArchiveError::corrupt());
        auto relative = validate_relative_path_with(text, kNativePathRules);
        if (!relative) return std::unexpected(relative.error());
        auto kind = read_be<1>();
        if (!kind) return std::unexpected(kind.error());
        if (*kind > 1) return std::unexpected(ArchiveError::corrupt());
        auto mode = read_be<4>();
        if (!mode) return std::unexpected(mode.error());
        auto data_len = read_be<8>();
        if (!data_len) return std::unexpected(data_len.error());
        if (*data_len > limits_.max_entry_size)
            return std::unexpected(ArchiveError::limit_exceeded(
                "taille compressée déclarée pour " + text + " (" + std::to_string(*data_len) +
                " octets) dépasse la limite par entrée (" + std::to_string(limits_.max_entry_size) +
                " octets)"));
        if (*kind == static_cast<std::uint8_t>(EntryKind::Directory)) {
            // A folder entry has no data, whatever its data length says.
            auto reached = folder(*relative, text);
            if (!reached) return std::unexpected(reached.error());
            dir_modes_.push(reached->node, static_cast<std::uint32_t>(*mode));
            return {};
        }
        const std::size_t slash = relative->rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : relative->substr(0, slash);
        const std::string name = slash == std::string::npos ? *relative : relative->substr(slash + 1);
        auto reached = folder(parent, text);
        if (!reached) return std::unexpected(reached.error());
        return file_entry(text, *reached->dir, own(reached->node), parent, name, *data_len);
    }

    // The open folder `relative` ("/"-joined components, empty for the root itself), created
    // with every missing folder on the way, and which folder of the tree it is (kRoot for the
    // root). It is reached from the held folder that the fewest folders separate from it, up to
    // the folder their two paths share, then down: consecutive entries cost the folders by which
    // their paths differ, whatever their order, and entries alternating between a few trees go
    // on where the last entry in their own tree left off. An item on the way that is a link is
    // refused as an unsafe path (`text` is the entry's path); one that is not a folder fails to
    // open.
    struct Reached {
        const platform::Dir* dir;
        std::size_t node;
    };
    std::expected<Reached, ArchiveError> folder(const std::string& relative, const std::string& text) {
        // A file of the root goes there straight, leaving the held folders where they are.
        if (relative.empty()) return Reached{root_dir_, DeferredDirModes::kRoot};
        const std::size_t names =
            1 + static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/'));
        Held* from = &held_.front();
        std::size_t fewest = from->trail.steps_to(relative, names);
        for (Held& held : held_) {
            const std::size_t steps = held.trail.steps_to(relative, names);
            if (steps < fewest || (steps == fewest && held.used < from->used)) {
                from = &held;
                fewest = steps;
            }
        }
        from->used = ++uses_;
        platform::DirTrail& trail = from->trail;
        std::vector<std::size_t>& nodes = from->nodes;
        const auto node = [&] { return nodes.empty() ? DeferredDirModes::kRoot : nodes.back(); };
        bool name_refused = false;
        auto reached = trail.go_to(relative, [&](std::string_view name) {
            // The folders of the way that the trail kept, and the one made or found here: a
            // folder of the tree is there already, any other is made unless it exists.
            nodes.resize(trail.depth());
            const platform::Dir& parent = trail.folder();
            std::string key = folder_key(node(), name);
            if (auto known = folder_index_.find(key); known != folder_index_.end()) {
                nodes.push_back(known->second);
                return parent.open_child(name);
            }
            auto next = parent.make_child(name, platform::Dir::Access::Shared);
            const bool made = next.has_value();
            if (!next && platform::is_name_refusal(next.error(), own(node()))) {
                name_refused = true;
                return next;
            }
            if (!next && next.error().os_code() == EEXIST) next = parent.open_child(name);
            if (next) {
                nodes.push_back(dir_modes_.add_folder(node(), name));
                own_folders_.push_back(made);
                folder_index_.emplace(std::move(key), nodes.back());
            }
            return next;
        });
        nodes.resize(trail.depth());
        if (name_refused) return std::unexpected(ArchiveError::name_refused(text));
        if (!reached) return std::unexpected(step_failure(reached.error(), text));
        return Reached{&trail.folder(), node()};
    }

    // The failure to reach a folder on the way to the entry `text`.
    static ArchiveError step_failure(const IoError& error, const std::string& text) {
        if (platform::is_link_refusal(error)) return ArchiveError::unsafe_path(text);
        // Something other than a folder is in the way.
        if (error.kind() == IoKind::NotADirectory) return IoError::from_os_at(EEXIST, text);
        return error.with_path(text);
    }

    // Whether this extraction made the folder `node` of the tree.
    bool own(std::size_t node) const { return node == DeferredDirModes::kRoot ? root_own_ : own_folders_[node]; }

    // `own`: `dir` was made by this extraction.
    std::expected<void, ArchiveError> file_entry(const std::string& text, const platform::Dir& dir, bool own,
                                                 const std::string& parent, const std::string& target,
                                                 std::uint64_t data_len) {
        const std::uint64_t cap = total_ >= limits_.max_total_size ? 0 : limits_.max_total_size - total_;
        if (!inflater_) {
            auto created = compress::CappedInflater::create(cap);
            if (!created) return std::unexpected(created.error().error);
            inflater_.emplace(std::move(*created));
        } else if (auto r = inflater_->reset(cap); !r) {
            return std::unexpected(r.error().error);
        }

        // The first free name among the target and the target followed by ".doublon-" and the
        // next value of the extraction's renaming counter: anything already there, a link
        // included, is never opened, as the file is created exclusively.
        std::string chosen = target;
        std::optional<File> file;
        std::optional<ArchiveError> create_error;
        for (;;) {
            auto created = dir.create_file(chosen);
            if (created) {
                file.emplace(std::move(*created));
                break;
            }
            if (platform::is_name_refusal(created.error(), own)) {
                create_error = ArchiveError::name_refused(text);
                break;
            }
            if (created.error().kind() != IoKind::AlreadyExists) {
                create_error = created.error().with_path(text);
                break;
            }
            ++renames_;
            chosen = target + ".doublon-" + std::to_string(renames_);
        }
        const auto discard = [&] {
            if (file) {
                file.reset();
                (void)dir.remove_child(chosen);
            }
        };
        EntryFileSink sink(file ? &*file : nullptr);
        std::optional<compress::InflateFailure> failure;
        for (std::uint64_t remaining = data_len; remaining != 0;) {
            // A large entry does not hold a cancellation until it is written whole.
            if (auto r = check_cancelled(cancel_); !r) {
                discard();
                return r;
            }
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining, compress::kInflateInputStep));
            const MutableByteSpan piece = MutableByteSpan(input_).first(n);
            if (auto r = read_exact(piece); !r) {
                discard();
                return r;
            }
            remaining -= n;
            if (!failure) {
                if (auto r = inflater_->write(piece, sink); !r) {
                    if (r.error().kind == compress::InflateFailure::Kind::Sink) {
                        discard();
                        return std::unexpected(r.error().error.with_path(text));
                    }
                    failure = r.error();
                }
            }
        }
        if (!failure) {
            if (auto r = inflater_->finish(); !r) failure = r.error();
        }
        if (failure) {
            discard();
            switch (failure->kind) {
                case compress::InflateFailure::Kind::CapExceeded:
                    return std::unexpected(ArchiveError::limit_exceeded(
                        "taille totale extraite dépasserait la limite autorisée (" +
                        std::to_string(limits_.max_total_size) + " octets) en traitant " + text));
                case compress::InflateFailure::Kind::InvalidData:
                    return std::unexpected(ArchiveError::corrupt());
                case compress::InflateFailure::Kind::OutOfMemory:
                case compress::InflateFailure::Kind::Sink:
                    return std::unexpected(failure->error);
            }
        }
        if (create_error) return std::unexpected(*create_error);
        // A file of some size starts on its way to the disk now, so that the flush of the
        // whole tree has less left to wait for; smaller ones are left to that flush.
        if (inflater_->total_out() >= kWritebackFileMin) file->start_writeback();
        if (auto r = file->close(); !r) {
            discard();
            return std::unexpected(r.error().with_path(text));
        }
        total_ += inflater_->total_out();
        if (chosen != target) {
            // Joined as text, as the warning holds it.
            std::string kept = root_.native();
            for (const std::string_view part : {std::string_view(parent), std::string_view(chosen)}) {
                if (part.empty()) continue;
                if (!kept.empty() && kept.back() != '/') kept += '/';
                kept += part;
            }
            warnings_.push_back({text, std::string(kStoredUnderAnotherName) + detail::lossy_utf8(kept)});
        }
        return {};
    }

    ByteReader& in_;
    const fs::path& root_;
    const ArchiveLimits& limits_;
    const std::atomic<bool>& cancel_;
    std::vector<ArchiveWarning> warnings_;
    DeferredDirModes dir_modes_;
    std::uint64_t total_ = 0;
    std::uint64_t renames_ = 0;
    std::optional<compress::CappedInflater> inflater_;
    const platform::Dir* root_dir_;
    bool root_own_;
    std::optional<platform::Dir> made_root_;  // the root, when this extraction made it
    // Folders held open, each with its way from the root and the folder of the tree that each
    // step of the way is, and when an entry last went there.
    struct Held {
        platform::DirTrail trail;
        std::vector<std::size_t> nodes;
        std::uint64_t used;
    };
    std::vector<Held> held_;
    std::uint64_t uses_ = 0;
    // Every folder of the tree, by the folder it lies in and its name.
    std::unordered_map<std::string, std::size_t> folder_index_;
    // For each folder of the tree, whether this extraction made it.
    std::vector<bool> own_folders_;
    SecureBytes input_ = SecureBytes(compress::kInflateInputStep);
};

}  // namespace

std::size_t DeferredDirModes::add_folder(std::size_t parent, std::string_view name) {
    const std::uint32_t depth = parent == kRoot ? 1 : folders_[parent].depth + 1;
    folders_.push_back({parent, depth, std::string(name)});
    return folders_.size() - 1;
}

std::string DeferredDirModes::path_of(std::size_t folder) const {
    std::vector<std::string_view> names;
    for (std::size_t at = folder; at != kRoot; at = folders_[at].parent) names.push_back(folders_[at].name);
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty()) path += '/';
        path += *name;
    }
    return path;
}

std::vector<std::size_t> DeferredDirModes::apply([[maybe_unused]] const fs::path& destination) const {
    // Sorted by counting the folders of each depth: where each depth's run starts in the
    // order, the deepest first, then every entry placed in its depth's run in stream order.
    std::uint32_t deepest = 0;
    for (const FolderMode& entry : entries_) deepest = std::max(deepest, folders_[entry.folder].depth);
    std::vector<std::size_t> start(static_cast<std::size_t>(deepest) + 2, 0);
    for (const FolderMode& entry : entries_) ++start[deepest - folders_[entry.folder].depth + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<std::size_t> order(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i)
        order[start[deepest - folders_[entries_[i].folder].depth]++] = i;
    // Folder modes are recorded but not applied on this system.
    return order;
}

std::expected<ExtractResult, ArchiveError> extract_entries(ByteReader& in, const fs::path& root,
                                                           const ArchiveLimits& limits,
                                                           const std::atomic<bool>& cancel_flag) {
    return Extractor(in, root, nullptr, false, limits, cancel_flag).run();
}

std::expected<ExtractResult, ArchiveError> detail::extract_entries_into(
    ByteReader& in, const platform::Dir& root, const fs::path& shown, const ArchiveLimits& limits,
    const std::atomic<bool>& cancel_flag) {
    return Extractor(in, shown, &root, true, limits, cancel_flag).run();
}

}  // namespace noctavel_core::archive
