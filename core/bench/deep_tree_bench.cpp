// Restores that must take time and memory in proportion to the archive whatever its shape,
// and the removal of deep trees.
//
// Usage:
//   deep_tree_bench FOLDER [DEPTH] [FILES]      (defaults: 16000 folders, 4 files)
//   deep_tree_bench nested FOLDER [COUNT...]    (default: 2000 4000 8000 16000)
//   deep_tree_bench orders FOLDER
//   deep_tree_bench full FOLDER DESTINATION [GIB]  (default: 8)
//
// The first form: the archive holds FILES small files, each at the bottom of DEPTH folders named
// "d" (paths of about 2 * DEPTH bytes, within the archive's 65,535-byte limit while DEPTH stays
// below 32,000). It is sealed with the application's key-derivation cost into a fresh folder made
// in FOLDER, restored there by `decrypt_to_dir` (timed: the key derivation, decryption,
// extraction, flush and the final move), its files checked byte for byte, and the folder removed
// with the restored tree in it (timed). Then a chain of DEPTH folders with one file at the bottom
// is made by hand in a fresh temporary folder and that folder alone is removed (timed).
//
// "nested": for each COUNT, an archive of COUNT folder entries "a", "a/a", "a/a/a", ... (its
// size grows with the square of COUNT) is sealed in a fresh folder made in FOLDER and restored
// there by a child process, whose time and peak memory are printed; the chain is checked.
//
// "orders": the same trees in the entry orders a writer may choose, each sealed in a fresh folder
// made in FOLDER and restored there by a child process, whose time and peak memory are printed:
// 8,000 nested folder entries in order and deepest first; 1,000 files in two chains of 16,000
// folders, grouped by chain and alternating between them, for chains that part at the bottom of
// a common one and for chains that part at the root; and the engine's own archive of a chain of
// 2,000 folders with a file in each (packed from a tree made for it, so each folder's file comes
// after its subfolder, on the way back up), packed by a child process too. Each restored tree
// is checked.
//
// "full": an archive whose one entry inflates to GIB GiB of zeros is sealed in a fresh folder
// made in FOLDER and restored into DESTINATION, meant to be a small file system (one mounted
// for the purpose, or a missing folder in one): the restore's time and its failure are
// printed, and what it left in DESTINATION or beside it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "noctavel_core/compress.hpp"
#include "noctavel_core/durable.hpp"
#include "noctavel_core/format.hpp"
#include "noctavel_core/pipeline.hpp"

namespace {

namespace fs = std::filesystem;
using namespace noctavel_core;
using Clock = std::chrono::steady_clock;

constexpr crypto::Argon2Params kApplicationCost{65536, 3, 4};
constexpr std::string_view kPassword = "mot de passe du banc d'essai";

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

template <std::size_t N>
void put_be(Bytes& out, std::uint64_t value) {
    for (std::size_t i = N; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The head of an entry: its path, its kind (0 a file, 1 a folder), its mode and its data's length.
void put_header(Bytes& out, const std::string& path, std::uint8_t kind, std::uint64_t data_len) {
    put_be<2>(out, path.size());
    out.insert(out.end(), path.begin(), path.end());
    out.push_back(kind);
    put_be<4>(out, 0x1A4);
    put_be<8>(out, data_len);
}

std::string content_of(std::size_t file) { return "contenu du fichier " + std::to_string(file) + "\n"; }

// The archive stream: `files` file entries, each at the bottom of `depth` folders.
Bytes deep_stream(int depth, std::size_t files) {
    std::string folders;
    for (int i = 0; i < depth; ++i) folders += "d/";
    Bytes out;
    put_be<4>(out, files);
    for (std::size_t f = 0; f < files; ++f) {
        const std::string path = folders + "f" + std::to_string(f);
        const std::string content = content_of(f);
        auto data = compress::compress_bytes(
            ByteSpan(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        if (!data) fail("compression: " + data.error().text());
        put_header(out, path, 0, data->size());
        out.insert(out.end(), data->begin(), data->end());
    }
    return out;
}

// The folder at the bottom of the chain of `depth` folders `name` under `root`, opened step by
// step (its path is too long to be opened whole).
int open_bottom_of(const fs::path& root, int depth, const char* name) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) fail("the restored chain of folders is incomplete");
    return fd;
}

// Fails unless the file `name` of the open folder `folder` holds `expected`.
void check_file(int folder, const std::string& name, const std::string& expected) {
    std::string got(expected.size() + 1, '\0');
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, got.data(), got.size());
    if (fd >= 0) ::close(fd);
    if (n != static_cast<ssize_t>(expected.size()) || got.compare(0, expected.size(), expected) != 0)
        fail("restored file " + name + " differs from the archived one");
}

void check_restored(const fs::path& root, int depth, std::size_t files) {
    const int bottom = open_bottom_of(root, depth, "d");
    for (std::size_t f = 0; f < files; ++f) check_file(bottom, "f" + std::to_string(f), content_of(f));
    ::close(bottom);
}

// Makes a chain of `depth` folders "d" under `root`, by relative steps, with a file "f" holding
// `content_of(level)` in its last folder, or in each folder when `in_each`.
void make_chain(const fs::path& root, int depth, bool in_each) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && fd >= 0; ++level) {
        if (::mkdirat(fd, "d", 0700) != 0) fail("mkdirat: " + std::string(std::strerror(errno)));
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (fd < 0 || (!in_each && level != depth - 1)) continue;
        const std::string content = content_of(static_cast<std::size_t>(level));
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (file < 0 || ::write(file, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            fail("cannot write the file of level " + std::to_string(level));
        ::close(file);
    }
    if (fd < 0) fail("cannot make the chain of folders");
    ::close(fd);
}

// An archive stream made piece by piece as it is read, so that a stream far larger than what
// it is made of never lies in memory whole: `next` fills its buffer with the next piece, and
// answers false once there is none.
class GeneratedStream final : public ByteReader {
public:
    explicit GeneratedStream(std::function<bool(Bytes&)> next) : next_(std::move(next)) {}
    std::expected<std::size_t, IoError> read(MutableByteSpan out) override {
        while (at_ == piece_.size()) {
            piece_.clear();
            at_ = 0;
            if (!next_(piece_)) return 0;
        }
        const std::size_t n = std::min(out.size(), piece_.size() - at_);
        std::memcpy(out.data(), piece_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::function<bool(Bytes&)> next_;
    Bytes piece_;
    std::size_t at_ = 0;
};

// Seals `length` bytes of the stream `next` makes into `container`, with the application's cost.
void seal(const fs::path& container, std::uint64_t length, std::function<bool(Bytes&)> next) {
    auto sealed = format::encrypt_reader_with_progress(std::make_unique<GeneratedStream>(std::move(next)), length,
                                                       container, kPassword, kApplicationCost,
                                                       [](const format::ProgressUpdate&) { return true; });
    if (!sealed) fail("sealing: " + sealed.error().display());
}

// The entries of an archive stream made as it is read: `count` of them, the i-th told by
// `entry(i, path)`, which sets its path and gives a file's content, or nothing for a folder.
struct Listing {
    std::size_t count;
    std::function<std::optional<std::string>(std::size_t, std::string&)> entry;
};

// The head and data of the listing's entry `i`.
Bytes entry_bytes(const Listing& listing, std::size_t i) {
    std::string path;
    const std::optional<std::string> content = listing.entry(i, path);
    Bytes out;
    if (!content) {
        put_header(out, path, 1, 0);
        return out;
    }
    auto data = compress::compress_bytes(
        ByteSpan(reinterpret_cast<const std::uint8_t*>(content->data()), content->size()));
    if (!data) fail("compression: " + data.error().text());
    put_header(out, path, 0, data->size());
    out.insert(out.end(), data->begin(), data->end());
    return out;
}

// Seals the stream of `listing` into `container`: once through it to tell the stream's length,
// once more to write it.
void seal_listing(const fs::path& container, const Listing& listing) {
    std::uint64_t length = 4;
    for (std::size_t i = 0; i < listing.count; ++i) length += entry_bytes(listing, i).size();
    std::size_t next = 0;
    bool counted = false;
    seal(container, length, [&](Bytes& piece) {
        if (!counted) {
            put_be<4>(piece, listing.count);
            counted = true;
            return true;
        }
        if (next == listing.count) return false;
        piece = entry_bytes(listing, next++);
        return true;
    });
}

// Runs `operation` (the name of a pipeline operation, `what`) in a child process, and prints its
// time and peak memory on the line `label`.
template <class Operation>
bool timed_in_child(const char* what, const std::string& label, Operation operation) {
    const auto t0 = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) fail("fork: " + std::string(std::strerror(errno)));
    if (child == 0) {
        auto done = operation();
        if (!done) std::fprintf(stderr, "%s: %s\n", what, done.error().display().c_str());
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) fail("wait4: " + std::string(std::strerror(errno)));
    const double seconds = seconds_since(t0);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("%s\t%s\t%.3f s\t%ld KiB peak\t%s\n", what, label.c_str(), seconds, usage.ru_maxrss,
                ok ? "ok" : "failed");
    std::fflush(stdout);
    return ok;
}

bool timed_restore(const fs::path& container, const fs::path& dest, const std::string& label) {
    return timed_in_child("restore", label,
                          [&] { return pipeline::decrypt_to_dir(container, dest, kPassword); });
}

// `name` `depth` times, joined by "/".
std::string chain_of(std::string_view name, std::size_t depth) {
    std::string path;
    path.reserve(depth * (name.size() + 1));
    for (std::size_t i = 0; i < depth; ++i) {
        if (i != 0) path += '/';
        path += name;
    }
    return path;
}

// The folder `relative` under `root`, opened one folder at a time.
int open_by_steps(const fs::path& root, std::string_view relative) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t at = 0; fd >= 0 && at < relative.size();) {
        const std::size_t end = std::min(relative.find('/', at), relative.size());
        const int next = ::openat(fd, std::string(relative.substr(at, end - at)).c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        at = end + 1;
    }
    if (fd < 0) fail("the restored folder " + std::string(relative.substr(0, 40)) + "… is missing");
    return fd;
}

// The listing sealed and restored in a fresh folder made in `base`; `check` is then given the
// restored tree.
void restore_listing(const fs::path& base, const std::string& label, const Listing& listing,
                     const std::function<void(const fs::path&)>& check) {
    auto work = durable::create_tmp_dir(base);
    if (!work) fail("work folder: " + work.error().text());
    const fs::path container = work->path() / "archive.enc";
    seal_listing(container, listing);
    std::printf("archive\t%s\t%zu entries\t%ju container bytes\n", label.c_str(), listing.count,
                static_cast<std::uintmax_t>(fs::file_size(container)));
    std::fflush(stdout);
    const fs::path dest = work->path() / "dest";
    if (timed_restore(container, dest, label)) check(dest);
    if (auto removed = std::move(*work).remove(); !removed) fail("removal: " + removed.error().text());
}

// The archive of `count` folder entries "a", "a/a", ..., restored by a child process.
void nested(const fs::path& base, int count) {
    const auto n = static_cast<std::size_t>(count);
    const Listing listing{n, [](std::size_t i, std::string& path) {
                              path = chain_of("a", i + 1);
                              return std::optional<std::string>();
                          }};
    restore_listing(base, std::to_string(count) + " nested folder entries", listing,
                    [&](const fs::path& dest) { ::close(open_bottom_of(dest / "a", count - 1, "a")); });
}

// The engine's own archive of a chain of 2,000 folders "d" with a file "f" in each, packed from a
// tree made for it: each folder's subfolder sorts before its file, so the restore meets the
// files on the way back up.
void way_up(const fs::path& base) {
    constexpr int kDepth = 2000;
    auto work = durable::create_tmp_dir(base);
    if (!work) fail("work folder: " + work.error().text());
    const fs::path tree = work->path() / "tree";
    if (::mkdir(tree.c_str(), 0700) != 0) fail("mkdir: " + std::string(std::strerror(errno)));
    make_chain(tree, kDepth, true);

    const std::string label = "2000-deep chain with a file in each folder, as packed";
    const fs::path container = work->path() / "tree.enc";
    if (!timed_in_child("pack", label, [&] {
            return pipeline::encrypt_paths(std::vector<fs::path>{tree}, container, kPassword,
                                           kApplicationCost);
        }))
        fail("packing failed");
    std::printf("archive\t%s\t%ju container bytes\n", label.c_str(),
                static_cast<std::uintmax_t>(fs::file_size(container)));
    std::fflush(stdout);
    const fs::path dest = work->path() / "dest";
    if (timed_restore(container, dest, label)) {
        int at = ::open((dest / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < kDepth && at >= 0; ++level) {
            const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(at);
            at = next;
            if (at >= 0) check_file(at, "f", content_of(static_cast<std::size_t>(level)));
        }
        if (at < 0) fail("the restored chain of folders is incomplete");
        ::close(at);
    }
    if (auto removed = std::move(*work).remove(); !removed) fail("removal: " + removed.error().text());
}

// Nested folders in order and deepest first; files grouped by chain and alternating between two
// chains, parting at the bottom or at the root; the engine's own archive of a chain with a file
// in each folder.
void orders(const fs::path& base) {
    constexpr std::size_t kNested = 8000;
    const auto nested_check = [&](const fs::path& dest) {
        ::close(open_bottom_of(dest / "a", static_cast<int>(kNested) - 1, "a"));
    };
    for (const bool deepest_first : {false, true}) {
        const Listing listing{kNested, [&](std::size_t i, std::string& path) {
                                  path = chain_of("a", deepest_first ? kNested - i : i + 1);
                                  return std::optional<std::string>();
                              }};
        restore_listing(base,
                        std::string("8000 nested folders, ") + (deepest_first ? "deepest first" : "in order"),
                        listing, nested_check);
    }

    constexpr std::size_t kChainDepth = 16000;
    constexpr std::size_t kChainFiles = 1000;
    const std::string trunk = chain_of("d", kChainDepth - 1);
    const std::string below[2] = {trunk + "/x", trunk + "/y"};
    const std::string at_root[2] = {"x/" + trunk, "y/" + trunk};
    for (const std::string* chains : {below, at_root}) {
        for (const bool alternating : {false, true}) {
            const auto side = [&](std::size_t i) { return alternating ? i % 2 : i * 2 / kChainFiles; };
            const Listing listing{kChainFiles, [&](std::size_t i, std::string& path) {
                                      path = chains[side(i)] + "/f" + std::to_string(i);
                                      return std::optional<std::string>(content_of(i));
                                  }};
            const std::string label = std::string("1000 files in two 16000-deep chains parting ") +
                                      (chains == below ? "at the bottom" : "at the root") + ", " +
                                      (alternating ? "alternating" : "grouped");
            restore_listing(base, label, listing, [&](const fs::path& dest) {
                const int folders[2] = {open_by_steps(dest, chains[0]), open_by_steps(dest, chains[1])};
                for (std::size_t i = 0; i < kChainFiles; ++i)
                    check_file(folders[side(i)], "f" + std::to_string(i), content_of(i));
                for (const int fd : folders) ::close(fd);
            });
        }
    }
    way_up(base);
}

// An entry of `gib` GiB of zeros, restored into `destination`.
int full(const fs::path& base, const fs::path& destination, std::uint64_t gib) {
    Bytes stream;
    put_be<4>(stream, 1);
    {
        Bytes data;
        VectorWriter<Bytes> sink(data);
        auto deflater = compress::StreamDeflater::create();
        if (!deflater) fail("deflater: " + deflater.error().text());
        const Bytes zeros(std::size_t{1} << 20, 0);
        for (std::uint64_t i = 0; i < gib << 10; ++i)
            if (auto r = deflater->write(zeros, sink); !r) fail("deflate: " + r.error().text());
        if (auto r = deflater->finish(sink); !r) fail("deflate: " + r.error().text());
        put_header(stream, "zeros", 0, data.size());
        stream.insert(stream.end(), data.begin(), data.end());
    }
    auto work = durable::create_tmp_dir(base);
    if (!work) fail("work folder: " + work.error().text());
    const fs::path container = work->path() / "zeros.enc";
    bool given = false;
    seal(container, stream.size(), [&](Bytes& piece) {
        if (given) return false;
        piece = stream;
        given = true;
        return true;
    });
    std::printf("archive\t%ju GiB of zeros\t%ju container bytes\n", static_cast<std::uintmax_t>(gib),
                static_cast<std::uintmax_t>(fs::file_size(container)));
    const auto t0 = Clock::now();
    auto restored = pipeline::decrypt_to_dir(container, destination, kPassword);
    std::printf("restore\t%.3f s\t%s\n", seconds_since(t0),
                restored ? "ok" : restored.error().display().c_str());
    // What the restore left: anything in the destination, and any temporary of its own beside it.
    std::size_t left = 0;
    std::error_code absent;
    for (const auto& entry : fs::directory_iterator(destination, absent)) {
        std::printf("left\t%s\n", entry.path().c_str());
        ++left;
    }
    for (const auto& entry : fs::directory_iterator(durable::parent_dir(destination), absent)) {
        if (!entry.path().filename().native().starts_with(".noctavel-")) continue;
        std::printf("left\t%s\n", entry.path().c_str());
        ++left;
    }
    std::printf("left\t%zu items in or beside the destination\n", left);
    if (auto removed = std::move(*work).remove(); !removed) fail("removal: " + removed.error().text());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "nested" && argc > 2) {
        std::vector<int> counts;
        for (int i = 3; i < argc; ++i) counts.push_back(std::stoi(argv[i]));
        if (counts.empty()) counts = {2000, 4000, 8000, 16000};
        for (int count : counts) nested(argv[2], count);
        return 0;
    }
    if (mode == "orders" && argc > 2) {
        orders(argv[2]);
        return 0;
    }
    if (mode == "full" && argc > 3) return full(argv[2], argv[3], argc > 4 ? std::stoull(argv[4]) : 8);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s FOLDER [DEPTH] [FILES]\n       %s nested FOLDER [COUNT...]\n"
                     "       %s orders FOLDER\n       %s full FOLDER DESTINATION [GIB]\n",
                     argv[0], argv[0], argv[0], argv[0]);
        return 2;
    }
    const fs::path base = argv[1];
    const int depth = argc > 2 ? std::stoi(argv[2]) : 16000;
    const std::size_t files = argc > 3 ? std::stoul(argv[3]) : 4;

    auto work = durable::create_tmp_dir(base);
    if (!work) fail("work folder: " + work.error().text());
    const fs::path container = work->path() / "deep.enc";
    {
        const Bytes stream = deep_stream(depth, files);
        auto sealed = format::encrypt_bytes(stream, kPassword, kApplicationCost);
        if (!sealed) fail("sealing: " + sealed.error().display());
        std::FILE* out = std::fopen(container.c_str(), "wb");
        if (out == nullptr || std::fwrite(sealed->data(), 1, sealed->size(), out) != sealed->size() ||
            std::fclose(out) != 0)
            fail("cannot write " + container.string());
        std::printf("archive\t%d folders\t%zu files\t%zu container bytes\n", depth, files, sealed->size());
    }

    const fs::path dest = work->path() / "dest";
    auto t0 = Clock::now();
    auto restored = pipeline::decrypt_to_dir(container, dest, kPassword);
    const double restore_s = seconds_since(t0);
    std::printf("stage\trestore\t%.3f s\t%s\n", restore_s,
                restored ? "ok" : restored.error().display().c_str());
    if (restored) check_restored(dest, depth, files);

    t0 = Clock::now();
    if (auto removed = std::move(*work).remove(); !removed) fail("removal: " + removed.error().text());
    std::printf("stage\tremoval_of_the_restored_tree\t%.3f s\n", seconds_since(t0));

    auto chain = durable::create_tmp_dir(base);
    if (!chain) fail("chain folder: " + chain.error().text());
    make_chain(chain->path(), depth, false);
    t0 = Clock::now();
    if (auto removed = std::move(*chain).remove(); !removed) fail("removal: " + removed.error().text());
    std::printf("stage\tremoval\t%.3f s\n", seconds_since(t0));
    return restored ? 0 : 1;
}
