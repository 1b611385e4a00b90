// Extracting the archive stream under a root folder, entry by entry, each file inflated
// straight into its target as its data is read.
//
// Order of the checks for a file entry. The target's name is chosen and the file created
// exclusively before its data is read, since the data goes straight into it. Failures keep
// the precedence of reading everything first, inflating next and writing last: a read
// failure (or a stream cut inside the data) wins over an inflate failure, which wins over a
// failure to create or write the file. So once inflating has failed the rest of the entry's
// data is still read (and dropped), and once creating or writing has failed inflating goes
// on without output. A file whose entry fails is removed again: nothing half-written stays
// under a final name.
//
// Folders are created and entered one component at a time from the root, each opened without
// following a link (a folder made here is checked to be the one made), and files are created
// inside their open folder by name: an existing link on the way is refused as an unsafe path,
// so nothing is ever written outside the root, and the system does not walk the whole path
// again for every file.
#include <algorithm>
#include <cerrno>
#include <numeric>
#include <string>

#include "archive/archive_internal.hpp"
#include "noctavel_core/compress.hpp"
#include "platform/platform.hpp"

namespace noctavel_core::archive {

namespace fs = std::filesystem;

namespace {

// Extracted files at least this large are handed to the disk as soon as they are written.
constexpr std::uint64_t kWritebackFileMin = 65536;

// The sink of one file entry: writes each output step into the target file while it can,
// and keeps the first write failure for later instead of stopping the inflater.
class EntryFileSink final : public ByteWriter {
public:
    // The extracted tree is flushed once complete: a large file's data is on its way to the
    // disk meanwhile.
    explicit EntryFileSink(File* file) : file_(file) {
        if (file_ != nullptr) file_->start_writeback_every(kWritebackStep);
    }
    std::expected<std::size_t, IoError> write(ByteSpan data) override {
        (void)write_all(data);
        return data.size();
    }
    std::expected<void, IoError> write_all(ByteSpan data) override {
        if (file_ == nullptr || error_) return {};
        if (auto r = file_->write_all(data); !r) error_ = r.error();
        return {};
    }
    const std::optional<IoError>& error() const noexcept { return error_; }

private:
    File* file_;
    std::optional<IoError> error_;
};

class Extractor {
public:
    // Into the open folder `root_dir`, or, when there is none, into the folder `root`, made
    // with its missing parents.
    Extractor(ByteReader& in, const fs::path& root, const platform::Dir* root_dir,
              const ArchiveLimits& limits, const std::atomic<bool>& cancel)
        : in_(in), root_(root), limits_(limits), cancel_(cancel), root_dir_(root_dir) {}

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
            if (auto r = folder(*relative, text); !r) return std::unexpected(r.error());
            dir_modes_.push(fs::path(std::move(*relative)), static_cast<std::uint32_t>(*mode));
            return {};
        }
        const std::size_t slash = relative->rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : relative->substr(0, slash);
        const std::string name = slash == std::string::npos ? *relative : relative->substr(slash + 1);
        auto dir = folder(parent, text);
        if (!dir) return std::unexpected(dir.error());
        return file_entry(text, **dir, parent, name, *data_len);
    }

    // The open folder `relative` ("/"-joined components, empty for the root itself), created
    // with every missing folder on the way. An item on the way that is a link is refused as
    // an unsafe path (`text` is the entry's path); one that is not a folder fails to open.
    // The last folder reached stays open, as the next entries mostly go into it.
    std::expected<const platform::Dir*, ArchiveError> folder(const std::string& relative,
                                                             const std::string& text) {
        if (relative.empty()) return root_dir_;
        if (open_dir_ && relative == open_rel_) return &*open_dir_;
        // Start from the open folder when it lies on the way.
        std::size_t done = 0;
        std::optional<platform::Dir> current;
        if (open_dir_ && relative.size() > open_rel_.size() && relative.starts_with(open_rel_) &&
            relative[open_rel_.size()] == '/') {
            current = std::move(open_dir_);
            done = open_rel_.size() + 1;
        }
        open_dir_.reset();
        open_rel_.clear();
        while (done <= relative.size()) {
            std::size_t end = relative.find('/', done);
            if (end == std::string::npos) end = relative.size();
            const std::string_view component(relative.data() + done, end - done);
            const platform::Dir& parent = current ? *current : *root_dir_;
            auto next = parent.make_child(component, platform::Dir::Access::Shared);
            if (!next && next.error().os_code() == EEXIST) next = parent.open_child(component);
            if (!next) {
                if (platform::is_link_refusal(next.error()))
                    return std::unexpected(ArchiveError::unsafe_path(text));
                // Something other than a folder is in the way.
                if (next.error().kind() == IoKind::NotADirectory)
                    return std::unexpected(IoError::from_os(EEXIST));
                return std::unexpected(next.error());
            }
            current = std::move(*next);
            done = end + 1;
        }
        open_dir_ = std::move(current);
        open_rel_ = relative;
        return &*open_dir_;
    }

    std::expected<void, ArchiveError> file_entry(const std::string& text, const platform::Dir& dir,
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
        std::optional<IoError> create_error;
        for (;;) {
            auto created = File::open_at(dir.fd(), chosen, OpenMode::CreateNew);
            if (created) {
                file.emplace(std::move(*created));
                break;
            }
            if (created.error().kind() != IoKind::AlreadyExists) {
                create_error = created.error();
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
                if (auto r = inflater_->write(piece, sink); !r) failure = r.error();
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
        if (sink.error()) {
            const IoError error = *sink.error();
            discard();
            return std::unexpected(error);
        }
        // A file of some size starts on its way to the disk now, so that the flush of the
        // whole tree has less left to wait for; smaller ones are left to that flush.
        if (inflater_->total_out() >= kWritebackFileMin) file->start_writeback();
        if (auto r = file->close(); !r) {
            discard();
            return std::unexpected(r.error());
        }
        total_ += inflater_->total_out();
        if (chosen != target) {
            const fs::path kept = parent.empty() ? root_ / chosen : root_ / parent / chosen;
            warnings_.push_back(
                {fs::path(text), std::string(kStoredUnderAnotherName) + detail::display_path(kept)});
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
    std::optional<platform::Dir> made_root_;  // the root, when this extraction made it
    std::optional<platform::Dir> open_dir_;   // the folder `open_rel_` under the root
    std::string open_rel_;
    SecureBytes input_ = SecureBytes(compress::kInflateInputStep);
};

}  // namespace

std::vector<std::pair<fs::path, std::uint32_t>> DeferredDirModes::apply(const fs::path& destination) {
    const auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
    std::vector<std::pair<fs::path, std::uint32_t>> ordered = dirs_;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
    for (auto& [path, mode] : ordered) {
        // Folder modes are recorded but not applied on this system.
        path = destination / path;
    }
    return ordered;
}

std::expected<ExtractResult, ArchiveError> extract_entries(ByteReader& in, const fs::path& root,
                                                           const ArchiveLimits& limits,
                                                           const std::atomic<bool>& cancel_flag) {
    return Extractor(in, root, nullptr, limits, cancel_flag).run();
}

std::expected<ExtractResult, ArchiveError> detail::extract_entries_into(
    ByteReader& in, const platform::Dir& root, const fs::path& shown, const ArchiveLimits& limits,
    const std::atomic<bool>& cancel_flag) {
    return Extractor(in, shown, &root, limits, cancel_flag).run();
}

}  // namespace noctavel_core::archive
