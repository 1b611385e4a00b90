// Building the archive stream: the entry list first (walking every folder), its checks, then
// the stream, file by file. Both the walk and the reading of the files reach every item inside
// a selected folder from that folder by names, through folders held open, never through a link
// and never by its whole path: a tree is packed up to the archive's path limit, whatever
// length of path the system takes whole.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_set>

#include "archive/archive_internal.hpp"
#include "noctavel_core/compress.hpp"
#include "noctavel_core/durable.hpp"
#include "noctavel_core/spool.hpp"
#include "platform/platform.hpp"

namespace noctavel_core::archive {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLinkSkipped = "lien symbolique ignoré (non suivi)";
constexpr std::string_view kNonUtf8Skipped = "nom de fichier non-UTF8, ignoré";
constexpr std::string_view kNotRestorable = " : l'archive ne serait pas restaurable";
constexpr std::string_view kSourceShrank = "le fichier source est plus court que sa taille initiale";

template <std::size_t N>
void put_be(Bytes& out, std::uint64_t value) {
    for (std::size_t i = N; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::expected<void, ArchiveError> write_to(ByteWriter& out, ByteSpan data) {
    if (auto r = out.write_all(data); !r) return std::unexpected(r.error());
    return {};
}

// An item whose name is not valid UTF-8: skipped with a warning, or an error when asked.
std::expected<void, ArchiveError> skip_non_utf8(const fs::path& path, std::vector<ArchiveWarning>& warnings,
                                                const BuildOptions& options) {
    if (options.reject_non_utf8) return std::unexpected(non_utf8_error(path));
    warnings.push_back({path, std::string(kNonUtf8Skipped)});
    return {};
}

// The path text of `name` inside the folder `dir`, joined as the path operator `/` joins them.
std::string child_path(const std::string& dir, std::string_view name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

// Scratch memory for plaintext: not zero-filled when it grows, wiped before it is released.
class WipedBuffer {
public:
    WipedBuffer() = default;
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    ~WipedBuffer() { release(); }

    std::size_t size() const noexcept { return size_; }
    MutableByteSpan span() noexcept { return {data_.get(), size_}; }
    ByteSpan first(std::size_t n) const noexcept { return {data_.get(), n}; }

    // Grows to at least `n` bytes, keeping the first `keep`.
    void grow(std::size_t n, std::size_t keep) {
        if (n <= size_) return;
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        if (keep != 0) std::memcpy(bigger.get(), data_.get(), keep);
        release();
        data_ = std::move(bigger);
        size_ = n;
    }

private:
    void release() noexcept {
        if (data_) secure_wipe(data_.get(), size_);
        data_.reset();
        size_ = 0;
    }
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// A spill file of its own for one file's compressed content, in `spill_dir` or else the
// system's temporary folder; removed when its handle is released.
std::expected<durable::TempPath, IoError> create_staging_file(const fs::path& spill_dir) {
    if (!spill_dir.empty()) return durable::create_tmp_file_in(spill_dir);
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(IoError::from_os(ec.value()));
    return durable::create_tmp_file_in(dir);
}

// A failure to open or read the source of `entry`, naming it.
ArchiveError source_failure(const IoError& error, const Entry& entry) {
    return error.with_path(entry.source);
}

// Passes compressed bytes on while their total stays within `limit`; past it only the
// compressor's count goes on, as the entry is refused once its exact size is known.
class EntryLimitSink final : public ByteWriter {
public:
    EntryLimitSink(ByteWriter& inner, std::uint64_t limit) : inner_(inner), limit_(limit) {}
    std::expected<std::size_t, IoError> write(ByteSpan data) override {
        if (auto r = write_all(data); !r) return std::unexpected(r.error());
        return data.size();
    }
    std::expected<void, IoError> write_all(ByteSpan data) override {
        if (over_ || data.size() > limit_ - passed_) {
            over_ = true;
            return {};
        }
        passed_ += data.size();
        return inner_.write_all(data);
    }

private:
    ByteWriter& inner_;
    std::uint64_t limit_;
    std::uint64_t passed_ = 0;
    bool over_ = false;
};

// Reads, compresses and writes the data of file entries, keeping the running total of
// uncompressed sizes.
class FilePacker {
public:
    FilePacker(ByteWriter& out, const BuildOptions& options, std::size_t whole_buffer_limit)
        : out_(out), options_(options), whole_buffer_limit_(whole_buffer_limit) {}

    std::expected<void, ArchiveError> pack(const Entry& entry) {
        // The item was found not to be a link when it was listed; refuse one that has taken
        // its place since.
        auto file = open_source(entry);
        if (!file) return std::unexpected(source_failure(file.error(), entry));
        // One byte more than the limit tells a file that has to stream; one byte more than the
        // file's size lets the end be seen without growing the buffer.
        const std::size_t want = whole_buffer_limit_ + 1;
        const std::optional<std::uint64_t> size = file->size_at_open();
        if (size) content_.grow(static_cast<std::size_t>(std::min<std::uint64_t>(*size, want - 1)) + 1, 0);
        std::size_t filled = 0;
        for (;;) {
            if (filled == content_.size()) {
                if (content_.size() >= want) {
                    if (size && *size >= filled && looks_incompressible(*file, *size))
                        return pack_stored(*file, filled, *size, entry);
                    return pack_streaming(*file, filled, entry);
                }
                content_.grow(std::min(want, std::max<std::size_t>(2 * content_.size(), 65536)), filled);
            }
            auto n = file->read(content_.span().subspan(filled));
            if (!n) return std::unexpected(source_failure(n.error(), entry));
            if (*n == 0) return pack_whole(filled, entry);
            filled += *n;
            // A read that stops short exactly at the size the file had when it was opened has
            // met its end: another read would only say so.
            if (size && filled == *size && filled < content_.size()) return pack_whole(filled, entry);
        }
    }

    // The folder entry `entry`: one of the selection is the folder that the files after it,
    // which lie in it, are reached from.
    void passing_folder(const Entry& entry) {
        if (entry.archive_path.find('/') != std::string::npos) return;
        trail_.reset();
        selected_.reset();
        selected_entry_ = &entry;
    }

private:
    // Opens the source of a file entry. One inside a selected folder is reached from that folder
    // by the names of its archive path, through the folders held on the way from the last file
    // opened (up to the folder their paths share, then down), by name alone and never through a
    // link: its full path may be longer than the system takes. A selected file is opened by its
    // path, through its folder, kept open while the selected files that follow lie in it too.
    std::expected<File, IoError> open_source(const Entry& entry) {
        const std::string_view path = entry.archive_path;
        const std::size_t first = path.find('/');
        if (first == std::string_view::npos || selected_entry_ == nullptr ||
            path.substr(0, first) != selected_entry_->archive_path)
            return open_selected(entry.source);
        if (!selected_) {
            auto opened = platform::Dir::open(fs::path(selected_entry_->source));
            if (!opened) return std::unexpected(opened.error());
            selected_.emplace(std::move(*opened));
            trail_.emplace(*selected_);
        }
        const std::size_t last = path.rfind('/');
        const std::string_view folder =
            last == first ? std::string_view() : path.substr(first + 1, last - first - 1);
        if (auto reached = trail_->go_to(
                folder, [&](std::string_view name) { return trail_->folder().open_child(name); });
            !reached)
            return std::unexpected(reached.error());
        return File::open_at(trail_->folder().fd(), std::string(path.substr(last + 1)), OpenMode::ReadSource);
    }

    std::expected<File, IoError> open_selected(const std::string& source) {
        const std::size_t slash = source.rfind('/');
        std::string_view folder = ".";
        if (slash == 0)
            folder = "/";
        else if (slash != std::string::npos)
            folder = std::string_view(source).substr(0, slash);
        if (!folder_ || folder != folder_path_) {
            folder_.reset();
            auto opened = platform::Dir::open(fs::path(folder));
            if (!opened) return std::unexpected(opened.error());
            folder_.emplace(std::move(*opened));
            folder_path_ = folder;
        }
        return File::open_at(folder_->fd(), source.substr(slash + 1), OpenMode::ReadSource);
    }

    // The whole-buffer compressor, made when a file first needs it and kept for the rest.
    std::expected<compress::BufferDeflater*, IoError> whole_buffer_deflater() {
        if (!deflater_) {
            auto created = compress::BufferDeflater::create();
            if (!created) return std::unexpected(created.error());
            deflater_.emplace(std::move(*created));
        }
        return &*deflater_;
    }

    std::expected<void, ArchiveError> add_to_total(std::uint64_t n, const Entry& entry) {
        total_ = n > std::numeric_limits<std::uint64_t>::max() - total_
                     ? std::numeric_limits<std::uint64_t>::max()
                     : total_ + n;
        if (total_ > options_.limits.max_total_size)
            return std::unexpected(ArchiveError::limit_exceeded(
                "taille totale dépasserait la limite autorisée (" +
                std::to_string(options_.limits.max_total_size) + " octets) en traitant " +
                entry.archive_path + std::string(kNotRestorable)));
        return {};
    }

    std::expected<void, ArchiveError> check_compressed(std::uint64_t compressed, const Entry& entry) const {
        if (compressed > options_.limits.max_entry_size)
            return std::unexpected(ArchiveError::limit_exceeded(
                "taille compressée de " + entry.archive_path + " (" + std::to_string(compressed) +
                " octets) dépasse la limite par entrée (" + std::to_string(options_.limits.max_entry_size) +
                " octets)" + std::string(kNotRestorable)));
        return {};
    }

    std::expected<void, ArchiveError> write_data_length(std::uint64_t n) {
        Bytes length;
        put_be<8>(length, n);
        return write_to(out_, length);
    }

    // A file held whole in memory: one call of the fast whole-buffer compressor. Pieces would
    // hold less memory for files of several MiB, but every piece but the last costs a decoding
    // pass to be joined (a sixth more time on text), and the whole buffer is within bounds.
    std::expected<void, ArchiveError> pack_whole(std::size_t n, const Entry& entry) {
        if (auto r = add_to_total(n, entry); !r) return r;
        auto deflater = whole_buffer_deflater();
        if (!deflater) return std::unexpected(deflater.error());
        compressed_.grow((*deflater)->bound(n), 0);
        auto compressed = (*deflater)->compress(content_.first(n), compressed_.span());
        if (!compressed) return std::unexpected(compressed.error());
        if (auto r = check_compressed(*compressed, entry); !r) return r;
        if (auto r = write_data_length(*compressed); !r) return r;
        return write_to(out_, compressed_.first(*compressed));
    }

    // True when every piece of `size` bytes that the streaming compressor would cut the file
    // into would be written as stored blocks, by the same sample of each piece; a last piece
    // too short to be sampled does not count.
    bool looks_incompressible(File& file, std::uint64_t size) {
        auto deflater = whole_buffer_deflater();
        if (!deflater) return false;
        for (std::uint64_t start = 0; start < size; start += compress::kStreamPieceSize) {
            const std::uint64_t length = std::min<std::uint64_t>(compress::kStreamPieceSize, size - start);
            if (length < compress::kSampleMinInput && start != 0) break;
            if (!(*deflater)->looks_incompressible(length, [&](std::uint64_t offset, MutableByteSpan out) {
                    return file.read_exact_at(out, start + offset).has_value();
                }))
                return false;
        }
        return true;
    }

    // The streaming paths below look at the cancel flag before each piece, so that one large
    // file does not hold a cancellation until it is packed whole.

    // A large file that does not compress: its stored blocks have a length known from the
    // file's size, so they go straight into the archive, with no staging copy. The file is
    // read for exactly that size; should it have shrunk meanwhile, the build fails, and
    // bytes it has gained are not read.
    std::expected<void, ArchiveError> pack_stored(File& file, std::size_t prefix, std::uint64_t size,
                                                  const Entry& entry) {
        if (auto r = add_to_total(size, entry); !r) return r;
        const std::uint64_t length = compress::StoredDeflater::stream_length(size);
        if (auto r = check_compressed(length, entry); !r) return r;
        if (auto r = write_data_length(length); !r) return r;
        compress::StoredDeflater stored(size);
        if (auto r = stored.write(content_.first(prefix), out_); !r) return std::unexpected(r.error());
        for (std::uint64_t left = size - prefix; left != 0;) {
            if (auto r = check_cancelled(options_.cancel_flag.get()); !r) return r;
            const MutableByteSpan piece = content_.span().first(
                static_cast<std::size_t>(std::min<std::uint64_t>(left, content_.size())));
            auto n = file.read(piece);
            if (!n) return std::unexpected(source_failure(n.error(), entry));
            if (*n == 0)
                return std::unexpected(source_failure(
                    IoError::custom(IoKind::UnexpectedEof, std::string(kSourceShrank)), entry));
            if (auto r = stored.write(piece.first(*n), out_); !r) return std::unexpected(r.error());
            left -= *n;
        }
        if (auto r = stored.finish(out_); !r) return std::unexpected(r.error());
        return {};
    }

    // A file too large for memory: compressed as a stream into a staging spill file, whose
    // length becomes the entry's data length, then copied into the archive.
    std::expected<void, ArchiveError> pack_streaming(File& file, std::size_t prefix, const Entry& entry) {
        if (auto r = add_to_total(prefix, entry); !r) return r;
        auto staging = create_staging_file(options_.spill_dir);
        if (!staging) return std::unexpected(staging.error());
        auto staging_file = File::open(staging->path(), OpenMode::CreateTruncate);
        if (!staging_file) return std::unexpected(staging_file.error());
        spool::SpoolWriter spill(std::move(*staging_file));
        auto deflater = compress::StreamDeflater::create();
        if (!deflater) return std::unexpected(deflater.error());
        EntryLimitSink sink(spill, options_.limits.max_entry_size);

        if (auto r = deflater->write(content_.first(prefix), sink); !r) return std::unexpected(r.error());
        for (;;) {
            if (auto r = check_cancelled(options_.cancel_flag.get()); !r) return r;
            auto n = file.read(content_.span());
            if (!n) return std::unexpected(source_failure(n.error(), entry));
            if (*n == 0) break;
            if (auto r = add_to_total(*n, entry); !r) return r;
            if (auto r = deflater->write(content_.first(*n), sink); !r) return std::unexpected(r.error());
        }
        if (auto r = deflater->finish(sink); !r) return std::unexpected(r.error());
        if (auto r = check_compressed(deflater->total_out(), entry); !r) return r;

        auto staged = std::move(spill).finish();
        if (!staged) return std::unexpected(staged.error());
        auto reader = std::move(*staged).open(staging->path());
        if (!reader) return std::unexpected(reader.error());
        if (auto r = write_data_length(reader->total()); !r) return r;
        for (;;) {
            if (auto r = check_cancelled(options_.cancel_flag.get()); !r) return r;
            auto n = reader->read(content_.span());
            if (!n) return std::unexpected(n.error());
            if (*n == 0) return {};
            if (auto r = write_to(out_, content_.first(*n)); !r) return r;
        }
    }

    ByteWriter& out_;
    const BuildOptions& options_;
    const std::size_t whole_buffer_limit_;
    std::optional<compress::BufferDeflater> deflater_;
    std::optional<platform::Dir> folder_;  // the folder `folder_path_`, of the last selected file
    std::string folder_path_;
    const Entry* selected_entry_ = nullptr;    // the last selected folder's entry
    std::optional<platform::Dir> selected_;    // that folder, once a file in it is opened
    std::optional<platform::DirTrail> trail_;  // the way from it to the last file's folder
    WipedBuffer content_;     // a whole file, or the current piece of a streamed one
    WipedBuffer compressed_;  // a whole file's compressed data
    std::uint64_t total_ = 0;
};

}  // namespace

namespace {

// The walk of one selected folder: each folder listed once, when it is entered, its items in name
// order, each subfolder entered where it sorts (depth first). It goes down by name alone, never
// through a link, and back up along the way it came down (see `DirTrail::back_to`); it holds one
// folder open however deep the tree, and no path is handed to the system whole, so that a tree
// whose paths are longer than the system takes is walked all the same.
class FolderWalk {
public:
    FolderWalk(const platform::Dir& root, const fs::path& dir, const std::string& archive_path,
               std::vector<Entry>& entries, std::vector<ArchiveWarning>& warnings,
               const BuildOptions& options)
        : trail_(root),
          source_(dir.native()),
          archive_(archive_path),
          entries_(entries),
          warnings_(warnings),
          options_(options) {}

    std::expected<void, ArchiveError> run() {
        if (auto r = list(); !r) return r;
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (level.next == level.items.size()) {
                if (auto r = leave(); !r) return r;
                continue;
            }
            if (auto r = item(level.items[level.next++]); !r) return r;
        }
        return {};
    }

private:
    struct Level {
        std::vector<platform::DirEntry> items;  // sorted by name
        std::size_t next = 0;
        // The lengths of the source and archive paths of the folder above.
        std::size_t source_above = 0;
        std::size_t archive_above = 0;
    };

    // Lists the folder just entered, as the walk's new level.
    std::expected<void, ArchiveError> list(std::size_t source_above = 0, std::size_t archive_above = 0) {
        if (auto r = check_cancelled(options_.cancel_flag.get()); !r) return r;
        auto items = trail_.folder().list();
        if (!items) return std::unexpected(items.error().with_path(source_));
        std::stable_sort(
            items->begin(), items->end(),
            [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
        levels_.push_back({std::move(*items), 0, source_above, archive_above});
        return {};
    }

    // Back into the folder above, through "..", or where that cannot be taken or leads elsewhere,
    // down again from the selected folder by the names of the way, as a path would lead.
    std::expected<void, ArchiveError> leave() {
        source_.resize(levels_.back().source_above);
        archive_.resize(levels_.back().archive_above);
        levels_.pop_back();
        if (levels_.empty()) return {};
        if (auto back = trail_.back_to(trail_.depth() - 1); !back)
            return std::unexpected(back.error().with_path(source_));
        return {};
    }

    std::expected<void, ArchiveError> item(const platform::DirEntry& entry) {
        if (options_.exclude_name && entry.name == *options_.exclude_name) return {};
        std::string path = child_path(source_, entry.name);
        // The listing tells the kind of most entries, without following links; only where
        // it does not is the item looked up, and one that has vanished by then is skipped.
        auto kind = trail_.folder().entry_kind(entry);
        if (!kind) {
            warnings_.push_back({std::move(path), "inaccessible : " + kind.error().text()});
            return {};
        }
        if (*kind == platform::FileKind::Symlink) {
            warnings_.push_back({std::move(path), std::string(kLinkSkipped)});
            return {};
        }
        if (!detail::is_valid_utf8(entry.name)) return skip_non_utf8(path, warnings_, options_);
        std::string child = archive_ + "/" + entry.name;
        if (*kind != platform::FileKind::Directory) {
            entries_.push_back({std::move(child), std::move(path), EntryKind::File});
            return {};
        }
        // A folder whose archive path is already too long is not entered: every path below it
        // is longer still, and writing stops at its own entry.
        if (child.size() > kMaxPathLen) {
            entries_.push_back({std::move(child), std::move(path), EntryKind::Directory});
            return {};
        }
        auto opened = trail_.folder().open_child(entry.name);
        if (!opened) {
            // A link that has taken the folder's place since it was listed is skipped as any link.
            if (platform::is_link_refusal(opened.error())) {
                warnings_.push_back({std::move(path), std::string(kLinkSkipped)});
                return {};
            }
            return std::unexpected(opened.error().with_path(path));
        }
        if (auto entered = trail_.enter(entry.name, std::move(*opened)); !entered)
            return std::unexpected(entered.error().with_path(path));
        entries_.push_back({child, path, EntryKind::Directory});
        const std::size_t source_above = source_.size();
        const std::size_t archive_above = archive_.size();
        source_ = std::move(path);
        archive_ = std::move(child);
        return list(source_above, archive_above);
    }

    platform::DirTrail trail_;
    std::string source_;   // the path of the folder the walk stands in
    std::string archive_;  // its archive path
    std::vector<Level> levels_;
    std::vector<Entry>& entries_;
    std::vector<ArchiveWarning>& warnings_;
    const BuildOptions& options_;
};

}  // namespace

std::expected<void, ArchiveError> walk_dir(const fs::path& dir, const std::string& archive_path,
                                           std::vector<Entry>& entries, std::vector<ArchiveWarning>& warnings,
                                           const BuildOptions& options) {
    auto root = platform::Dir::open(dir);
    if (!root) return std::unexpected(root.error().with_path(dir));
    return FolderWalk(*root, dir, archive_path, entries, warnings, options).run();
}

namespace detail {

std::expected<std::uint32_t, ArchiveError> write_archive(std::span<const Entry> entries, ByteWriter& out,
                                                         const BuildOptions& options,
                                                         std::size_t whole_buffer_limit) {
    if (entries.empty())
        return std::unexpected(invalid_selection("aucun élément à archiver : l'archive serait vide"));
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries.size());
    for (const Entry& entry : entries) {
        if (!seen.insert(entry.archive_path).second)
            return std::unexpected(invalid_selection(
                "plusieurs sources occupent le même chemin dans l'archive : " + entry.archive_path));
    }
    if (entries.size() > options.limits.max_entries)
        return std::unexpected(ArchiveError::limit_exceeded(
            "nombre d'entrées (" + std::to_string(entries.size()) + ") dépasse la limite autorisée (" +
            std::to_string(options.limits.max_entries) + ")" + std::string(kNotRestorable)));

    const auto count = static_cast<std::uint32_t>(entries.size());
    Bytes header;
    put_be<4>(header, count);
    if (auto r = write_to(out, header); !r) return std::unexpected(r.error());

    FilePacker packer(out, options, whole_buffer_limit);
    for (const Entry& entry : entries) {
        if (auto r = check_cancelled(options.cancel_flag.get()); !r) return std::unexpected(r.error());
        if (entry.archive_path.size() > kMaxPathLen)
            return std::unexpected(ArchiveError::path_too_long(entry.archive_path));
        header.clear();
        put_be<2>(header, entry.archive_path.size());
        header.insert(header.end(), entry.archive_path.begin(), entry.archive_path.end());
        header.push_back(static_cast<std::uint8_t>(entry.kind));
        put_be<4>(header, kEntryMode);
        if (entry.kind == EntryKind::Directory) put_be<8>(header, 0);
        if (auto r = write_to(out, header); !r) return std::unexpected(r.error());
        if (entry.kind == EntryKind::File) {
            if (auto r = packer.pack(entry); !r) return std::unexpected(r.error());
        } else {
            packer.passing_folder(entry);
        }
    }
    return count;
}

std::expected<BuildResult, ArchiveError> build_archive(std::span<const fs::path> paths, ByteWriter& out,
                                                       const BuildOptions& options,
                                                       std::size_t whole_buffer_limit) {
    std::vector<Entry> entries;
    std::vector<ArchiveWarning> warnings;
    for (const fs::path& source : paths) {
        auto meta = platform::symlink_metadata(source);
        if (!meta)
            return std::unexpected(IoError::custom(
                meta.error().kind(),
                "source inaccessible : " + display_path(source) + " (" + meta.error().text() + ")"));
        if (meta->kind == platform::FileKind::Symlink) {
            warnings.push_back({source, std::string(kLinkSkipped)});
            continue;
        }
        auto name = source_file_name(source);
        if (!name)
            return std::unexpected(invalid_selection("source sans nom exploitable : " + display_path(source) +
                                                     " (indiquer le dossier par son nom)"));
        if (!is_valid_utf8(*name)) {
            if (auto r = skip_non_utf8(source, warnings, options); !r) return std::unexpected(r.error());
            continue;
        }
        if (meta->kind == platform::FileKind::Directory) {
            entries.push_back({*name, source.native(), EntryKind::Directory});
            if (auto r = walk_dir(source, *name, entries, warnings, options); !r)
                return std::unexpected(r.error());
        } else {
            entries.push_back({std::move(*name), source.native(), EntryKind::File});
        }
    }
    auto count = write_archive(entries, out, options, whole_buffer_limit);
    if (!count) return std::unexpected(count.error());
    return BuildResult{*count, std::move(warnings)};
}

}  // namespace detail

std::expected<BuildResult, ArchiveError> build_archive_inner(std::span<const fs::path> paths, ByteWriter& out,
                                                             const BuildOptions& options) {
    return detail::build_archive(paths, out, options, kWholeBufferLimit);
}

}  // namespace noctavel_core::archive
