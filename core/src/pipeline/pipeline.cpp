#include <utility>

#include "archive/archive_internal.hpp"
#include "durable/durable_internal.hpp"
#include "format/container.hpp"
#include "pipeline/stages.hpp"
#include "platform/platform.hpp"

namespace noctavel_core::pipeline {

namespace fs = std::filesystem;
using format::detail::always_go_on;
using detail::ContainerReader;

// -------------------------------------------------------------- PipelineError

const IoError* PipelineError::io_cause() const noexcept {
    // The error holds either a format or an archive failure, so once format() is null, archive()
    // is dereferenced without a test.
    if (const auto* f = format()) return f->io();
    return archive()->io();
}

// Only a format failure can carry a crypto cause; an archive failure gives nullopt.
std::optional<crypto::CryptoError> PipelineError::crypto_cause() const noexcept {
    if (const auto* f = format()) return f->crypto();
    return std::nullopt;
}

std::string PipelineError::display() const {
    if (const auto* f = format()) return f->display();
    return archive()->display();
}

std::string_view PipelineError::debug_name() const noexcept {
    return kind() == Kind::Format ? "Format" : "Archive";
}

// A cancellation inside an archive stage arrives as an I/O error of kind Interrupted. It becomes
// FormatError::cancelled() here, so callers need not look for it inside an archive error; any
// other error stays an archive failure.
PipelineError archive_failure(ArchiveError error) {
    if (const IoError* io = error.io(); io != nullptr && io->kind() == IoKind::Interrupted)
        return FormatError::cancelled();
    return error;
}

namespace {

// The folder inside the extraction folder that receives the archive's content.
constexpr std::string_view kStaged = "contenu";

// The failure to remove an extraction folder after the operation failed with `failure`: the
// removal's own error, naming what stayed, followed by the failure it came after.
IoError left_behind(const IoError& removal, const std::string& failure) {
    return removal.with_suffix(
        " : dossier temporaire d'extraction non supprimé après l'échec de l'opération (" + failure + ")");
}

// `error`, once the extraction folder and what it holds are removed. A folder that cannot be
// removed may hold plaintext, so that failure is what the caller learns, with `error` in it.
template <class Error>
Error discard_extraction(durable::TempDir extraction, Error error) {
    // The removal is called explicitly because its result matters here. The ArchiveError built on
    // failure converts to whichever error type the caller uses, PipelineError or ArchiveError.
    if (auto removed = std::move(extraction).remove(); !removed)
        return ArchiveError(left_behind(removed.error(), error.display()));
    return error;
}

// `dir`, or while it does not exist yet, the nearest folder above it that does.
fs::path nearest_existing(fs::path dir) {
    for (;;) {
        if (auto found = platform::metadata(dir); found || found.error().kind() != IoKind::NotFound) return dir;
        fs::path up = dir.parent_path();
        if (up.empty()) return ".";
        if (up == dir) return dir;
        dir = std::move(up);
    }
}

// The spill file of a restore, the container decrypted into it and ready to be read again.
// Its spool is released before the file is deleted.
struct SpillFile {
    durable::TempPath path;
    spool::Spool spool;
};

// The container decrypted by `read_container` into the spill file `made`, once made.
std::expected<SpillFile, PipelineError> decrypt_into_spill(std::expected<durable::TempPath, IoError> made,
                                                           const ContainerReader& read_container,
                                                           const ProgressCallback& progress) {
    if (!made) return std::unexpected(ArchiveError(made.error()));
    auto file = File::open(made->path(), OpenMode::CreateTruncate);
    if (!file) return std::unexpected(ArchiveError(file.error()));
    spool::SpoolWriter writer(std::move(*file));
    // The whole container is authenticated here, before anything exists outside the spill file.
    if (auto opened = read_container(writer, progress); !opened) return std::unexpected(opened.error());
    auto finished = std::move(writer).finish();
    if (!finished) return std::unexpected(ArchiveError(finished.error()));
    return SpillFile{std::move(*made), std::move(*finished)};
}

// True when the spill file's folder refused it: no permission to write there, read-only media,
// or no room left (no space, a quota), whether for a new file or for its content. Reading the
// container cannot run out of room, and a refusal to read it comes wrapped as a container
// failure.
bool spill_refused(const PipelineError& error) {
    const IoError* io = error.io_cause();
    if (io == nullptr) return false;
    if (io->kind() == IoKind::StorageFull) return true;
    return error.archive() != nullptr &&
           (io->kind() == IoKind::PermissionDenied || io->kind() == IoKind::ReadOnlyFilesystem);
}

// The destination, held open, when it is a folder on another file system or mount than
// `parent`, its parent's (a mount point, a bind mount, or a link to a folder elsewhere): the
// extraction folder goes inside it then, since the final moves are renames, which cannot leave
// a mount.
std::optional<platform::Dir> foreign_destination(const platform::Dir& parent, const fs::path& destination) {
    auto held = platform::Dir::open(destination);
    if (!held || platform::same_file_system(*held, parent)) return std::nullopt;
    return std::move(*held);
}

// Where the extraction folder will go, as far as it can be told while nothing is made yet:
// the destination when it is a folder on a file system of its own, otherwise its parent
// `dest_parent` or, while that is still to be made, the nearest folder above it that exists.
fs::path extraction_home(const fs::path& dest_parent, const fs::path& destination) {
    if (auto held = platform::Dir::open(dest_parent); held && foreign_destination(*held, destination))
        return destination;
    return nearest_existing(dest_parent);
}

// The spill file of a restore: beside the container; where that folder refuses it, beside the
// extraction folder instead (see `extraction_home`), and the container is decrypted again
// there. Where both refuse, the failure names the second place.
std::expected<SpillFile, PipelineError> spill_restore(const fs::path& container, const fs::path& dest_parent,
                                                      const fs::path& destination,
                                                      const ContainerReader& read_container,
                                                      const ProgressCallback& progress) {
    auto beside = decrypt_into_spill(durable::create_tmp_path(container), read_container, progress);
    if (beside || !spill_refused(beside.error())) return beside;
    return decrypt_into_spill(durable::create_tmp_file_in(extraction_home(dest_parent, destination)),
                              read_container, progress);
}

}  // namespace

namespace detail {

ProgressCallback progress_wrapper(const std::atomic<bool>& cancel_flag, const ProgressCallback& progress) {
    // Both arguments are captured by reference, so the wrapper must not outlive the flag or the
    // callback it was made from.
    return [&cancel_flag, &progress](const ProgressUpdate& update) {
        // The flag is tested before the callback, so once it is set the caller's callback is not
        // asked again.
        if (cancel_flag.load()) return false;
        // An empty callback is no callback.
        return !progress || progress(update);
    };
}

std::expected<Warnings, PipelineError> pack_and_seal(std::span<const fs::path> paths, const fs::path& output,
                                                     bool reject_non_utf8, const std::atomic<bool>& cancel_flag,
                                                     const ProgressCallback& progress,
                                                     const ContainerWriter& write_container) {
    // The spill file's handle outlives its writer and reader: it is deleted last.
    auto tmp = durable::create_tmp_path(output);
    if (!tmp) return std::unexpected(ArchiveError(tmp.error()));
    const durable::TempPath spill = std::move(*tmp);

    auto file = File::open(spill.path(), OpenMode::CreateTruncate);
    if (!file) return std::unexpected(archive_failure(file.error()));
    spool::SpoolWriter writer(std::move(*file));

    archive::BuildOptions options;
    // The spill file lies beside the output, which may itself be inside a folder being packed; its
    // name is given so that the archive does not take in its own spill.
    options.exclude_name = spill.file_name();
    options.cancel_flag = std::cref(cancel_flag);
    options.reject_non_utf8 = reject_non_utf8;
    options.spill_dir = durable::parent_dir(output);
    auto built = archive::build_archive_inner(paths, writer, options);
    if (!built) return std::unexpected(archive_failure(built.error()));

    // Each step consumes the one before: finish() uses up the writer and gives the spool, and
    // open() uses up the spool. The total is therefore read in between; the container stage needs
    // it as the archive length before it reads any data.
    auto spooled = std::move(writer).finish();
    if (!spooled) return std::unexpected(archive_failure(spooled.error()));
    const std::uint64_t total = spooled->total();
    auto reader = std::move(*spooled).open(spill.path());
    if (!reader) return std::unexpected(ArchiveError(reader.error()));

    const ProgressCallback wrapped = progress_wrapper(cancel_flag, progress);
    if (auto sealed = write_container(std::make_unique<spool::SpoolReader>(std::move(*reader)), total, wrapped);
        !sealed)
        return std::unexpected(sealed.error());
    // The warnings come from the archive stage and are given only once the container is written;
    // when sealing fails, the caller gets the error alone.
    return std::move(built->warnings);
}

std::expected<Warnings, PipelineError> open_and_extract(const fs::path& container, const fs::path& destination,
                                                        const ArchiveLimits& limits,
                                                        const std::atomic<bool>& cancel_flag,
                                                        const ProgressCallback& progress,
                                                        const ContainerReader& read_container) {
    // "dest/" and "dest/." name the folder "dest", beside which the extraction folder goes.
    fs::path dest = durable::trimmed(destination);
    if (dest.empty()) dest = destination;
    const fs::path parent = durable::parent_dir(dest);

    auto spilled =
        spill_restore(container, parent, dest, read_container, progress_wrapper(cancel_flag, progress));
    if (!spilled) return std::unexpected(spilled.error());
    std::optional<SpillFile> spill(std::move(*spilled));

    // From here on every folder is reached from one held open: the destination's parent (or
    // the destination itself, on a file system of its own), the extraction folder made in it,
    // and the staged content made in that, so that nothing put in their place by another user
    // is ever written through.
    auto parent_dir = platform::create_dir_all_open(parent);
    if (!parent_dir) return std::unexpected(ArchiveError(parent_dir.error()));
    const std::optional<platform::Dir> dest_dir = foreign_destination(*parent_dir, dest);
    auto extraction = dest_dir ? durable::detail::create_tmp_dir_in(*dest_dir, dest)
                               : durable::detail::create_tmp_dir_in(*parent_dir, parent);
    if (!extraction) return std::unexpected(ArchiveError(extraction.error()));

    const fs::path staged = extraction->path() / kStaged;
    std::optional<platform::Dir> staged_dir;
    auto extracted = [&]() -> std::expected<archive::ExtractResult, PipelineError> {
        auto reader = std::move(spill->spool).open(spill->path.path());
        if (!reader) return std::unexpected(ArchiveError(reader.error()));
        auto made = extraction->held().folder.make_child(kStaged, platform::Dir::Access::Shared);
        if (!made) return std::unexpected(ArchiveError(made.error().with_path(staged)));
        staged_dir.emplace(std::move(*made));
        auto result =
            archive::detail::extract_entries_into(*reader, *staged_dir, staged, limits, cancel_flag);
        if (!result) return std::unexpected(archive_failure(result.error()));
        return result;
    }();
    // The reader is released; the spill file goes now rather than at the end, so that the
    // flush below does not write it out to the disk on its way to being deleted.
    spill.reset();
    if (!extracted) return std::unexpected(discard_extraction(std::move(*extraction), extracted.error()));
    if (auto synced = durable::detail::sync_tree(*staged_dir, staged, cancel_flag); !synced)
        return std::unexpected(
            discard_extraction(std::move(*extraction), archive_failure(ArchiveError(synced.error()))));
    staged_dir.reset();
    auto moved = finalize_into(std::move(*extraction), *parent_dir, dest);
    if (!moved) return std::unexpected(moved.error());
    extracted->dir_modes.apply(dest);
    // A renamed entry's warning names the path it was written to inside the extraction
    // folder, which is gone now: name its place in the destination instead. The paths are
    // compared as they are shown, which is how the warning holds them.
    const std::string staged_shown = archive::detail::display_path(staged);
    const std::string dest_shown = archive::detail::display_path(dest);
    for (auto& warning : extracted->warnings) {
        if (auto at = warning.message.find(staged_shown); at != std::string::npos)
            warning.message.replace(at, staged_shown.size(), dest_shown);
    }
    Warnings warnings = std::move(extracted->warnings);
    warnings.insert(warnings.end(), moved->begin(), moved->end());
    return warnings;
}

std::expected<Warnings, ArchiveError> finalize_into(durable::TempDir extraction,
                                                    const platform::Dir& dest_parent,
                                                    const fs::path& destination) {
    const platform::Dir& held = extraction.held().folder;
    const auto fail = [&](IoError error) {
        return std::unexpected(discard_extraction(std::move(extraction), ArchiveError(std::move(error))));
    };

    // Once the content is in the destination the restore has succeeded. The folder that
    // received it is flushed so that the moves reach the disk now; should that fail, they
    // reach it with the folder's next flush. The emptied extraction folder goes last: one
    // that stays holds nothing but is named in a warning.
    const auto done = [&](const platform::Dir& received) -> std::expected<Warnings, ArchiveError> {
        (void)received.sync();
        const fs::path left = extraction.path();
        Warnings warnings;
        if (auto removed = std::move(extraction).remove(); !removed)
            warnings.push_back({left, "dossier temporaire vide non supprimé : " + removed.error().text()});
        return warnings;
    };

    if (!platform::metadata(destination)) {
        const std::string name = durable::trimmed(destination).filename().native();
        if (auto moved = held.move_child(kStaged, dest_parent, name); !moved)
            return fail(moved.error().with_path(destination));
        return done(dest_parent);
    }

    const fs::path staged_path = extraction.path() / kStaged;
    auto staged = held.open_child(kStaged);
    if (!staged) return fail(staged.error().with_path(staged_path));
    auto items = staged->list();
    if (!items) return fail(items.error().with_path(staged_path));
    auto into = platform::Dir::open(destination);
    if (!into) return fail(into.error().with_path(destination));
    for (const auto& item : *items) {
        if (into->symlink_metadata_of(item.name))
            return fail(IoError::custom(IoKind::AlreadyExists, (destination / item.name).string() +
                                                                   " existe déjà dans la destination : aucun "
                                                                   "élément n'a été déplacé"));
    }
    for (const auto& item : *items) {
        if (auto moved = staged->move_child(item.name, *into, item.name); !moved)
            return fail(moved.error().with_path(destination / item.name));
    }
    return done(*into);
}

}  // namespace detail

// ----------------------------------------------------------------- packing

namespace {

std::expected<Warnings, PipelineError> encrypt_paths_inner(std::span<const fs::path> paths, const fs::path& output,
                                                           std::string_view password,
                                                           const crypto::Argon2Params& params,
                                                           const ProgressCallback& progress, bool reject_non_utf8,
                                                           const std::atomic<bool>& cancel_flag) {
    // The lambda captures by reference, which holds because pack_and_seal calls it before
    // returning. It alone knows the password and the key derivation parameters.
    return detail::pack_and_seal(
        paths, output, reject_non_utf8, cancel_flag, progress,
        [&](std::unique_ptr<spool::SpoolReader> archive_stream, std::uint64_t len, const ProgressCallback& wrapped)
            -> std::expected<void, FormatError> {
            return format::encrypt_reader_with_progress(std::move(archive_stream), len, output, password, params,
                                                        wrapped);
        });
}

}  // namespace

std::expected<Warnings, PipelineError> encrypt_paths_with_progress(std::span<const fs::path> paths,
                                                                   const fs::path& output, std::string_view password,
                                                                   const crypto::Argon2Params& params,
                                                                   const ProgressCallback& progress) {
    // Without a flag of its own, this operation can be stopped only by the progress callback
    // answering false.
    return encrypt_paths_inner(paths, output, password, params, progress, false, archive::NEVER_CANCELLED);
}

std::expected<Warnings, PipelineError> encrypt_paths_with_progress(std::span<const fs::path> paths,
                                                                   const fs::path& output, std::string_view password,
                                                                   const crypto::Argon2Params& params,
                                                                   const ProgressCallback& progress,
                                                                   const std::atomic<bool>& cancel_flag) {
    // The flag is read by reference during the whole call, so another thread may set it, and it
    // must live until the call returns.
    return encrypt_paths_inner(paths, output, password, params, progress, false, cancel_flag);
}

std::expected<Warnings, PipelineError> encrypt_paths(std::span<const fs::path> paths, const fs::path& output,
                                                     std::string_view password, const crypto::Argon2Params& params) {
    return encrypt_paths_inner(paths, output, password, params, always_go_on(), false, archive::NEVER_CANCELLED);
}

std::expected<Warnings, PipelineError> encrypt_paths_rejecting_non_utf8(std::span<const fs::path> paths,
                                                                        const fs::path& output,
                                                                        std::string_view password,
                                                                        const crypto::Argon2Params& params,
                                                                        const std::atomic<bool>& cancel_flag) {
    // The only packing call here that passes true for reject_non_utf8; it takes a cancel flag but
    // reports no progress.
    return encrypt_paths_inner(paths, output, password, params, always_go_on(), true, cancel_flag);
}

// ---------------------------------------------------------------- restoring

std::expected<Warnings, PipelineError> decrypt_to_dir_with_limits(const fs::path& container,
                                                                  const fs::path& destination,
                                                                  std::string_view password,
                                                                  const ArchiveLimits& limits,
                                                                  const ProgressCallback& progress,
                                                                  const std::atomic<bool>& cancel_flag) {
    // The other restoring functions below end up here. The lambda only decrypts into the sink; the
    // limits apply to the extraction that follows it.
    return detail::open_and_extract(container, destination, limits, cancel_flag, progress,
                                    [&](ByteWriter& sink, const ProgressCallback& wrapped) {
                                        return format::decrypt_stream(container, password, sink, wrapped);
                                    });
}

std::expected<Warnings, PipelineError> decrypt_to_dir_with_progress(const fs::path& container,
                                                                    const fs::path& destination,
                                                                    std::string_view password,
                                                                    const ProgressCallback& progress) {
    // A value-initialised ArchiveLimits supplies the default limits.
    return decrypt_to_dir_with_limits(container, destination, password, ArchiveLimits{}, progress,
                                      archive::NEVER_CANCELLED);
}

std::expected<Warnings, PipelineError> decrypt_to_dir(const fs::path& container, const fs::path& destination,
                                                      std::string_view password) {
    return decrypt_to_dir_with_progress(container, destination, password, always_go_on());
}

// -------------------------------------------------------------- final moves

std::expected<Warnings, ArchiveError> finalize_extraction(durable::TempDir extraction,
                                                          const fs::path& destination) {
    auto parent = platform::Dir::open(durable::parent_dir(destination));
    if (!parent)
        return std::unexpected(discard_extraction(std::move(extraction), ArchiveError(parent.error())));
    return detail::finalize_into(std::move(extraction), *parent, destination);
}

}  // namespace noctavel_core::pipeline
