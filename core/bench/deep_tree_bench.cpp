// Restores that must take time and memory in proportion to the archive whatever its shape,
// and the removal of deep trees.
//
// Usage:
//   deep_tree_bench FOLDER [DEPTH] [FILES]      (defaults: 16000 folders, 4 files)
//   deep_tree_bench nested FOLDER [COUNT...]    (default: 2000 4000 8000 16000)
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
// "full": an archive whose one entry inflates to GIB GiB of zeros is sealed in a fresh folder
// made in FOLDER and restored into DESTINATION, meant to be a small file system (one mounted
// for the purpose, or a missing folder in one): the restore's time and its failure are
// printed, and what it left in DESTINATION or beside it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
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

void check_restored(const fs::path& root, int depth, std::size_t files) {
    const int bottom = open_bottom_of(root, depth, "d");
    for (std::size_t f = 0; f < files; ++f) {
        const std::string expected = content_of(f);
        std::string got(expected.size() + 1, '\0');
        const int fd = ::openat(bottom, ("f" + std::to_string(f)).c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd < 0 ? -1 : ::read(fd, got.data(), got.size());
        if (fd >= 0) ::close(fd);
        if (n != static_cast<ssize_t>(expected.size()) || got.compare(0, expected.size(), expected) != 0)
            fail("restored file f" + std::to_string(f) + " differs from the archived one");
    }
    ::close(bottom);
}

void make_chain(const fs::path& root, int depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        if (::mkdirat(fd, "d", 0700) != 0) fail("mkdirat: " + std::string(std::strerror(errno)));
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) fail("cannot make the chain of folders");
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0 || ::write(file, "x", 1) != 1) fail("cannot write the file at the bottom");
    ::close(file);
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

// The archive of `count` folder entries "a", "a/a", ..., restored by a child process.
void nested(const fs::path& base, int count) {
    auto work = durable::create_tmp_dir(base);
    if (!work) fail("work folder: " + work.error().text());
    const fs::path container = work->path() / "nested.enc";
    std::uint64_t length = 4;
    for (int i = 0; i < count; ++i) length += 15 + 2 * static_cast<std::uint64_t>(i) + 1;
    int made = -1;
    std::string path;
    seal(container, length, [&](Bytes& piece) {
        if (made == count) return false;
        if (made < 0) {
            put_be<4>(piece, static_cast<std::uint64_t>(count));
        } else {
            path += made == 0 ? "a" : "/a";
            put_header(piece, path, 1, 0);
        }
        ++made;
        return true;
    });
    std::printf("archive\t%d nested folder entries\t%ju container bytes\n", count,
                static_cast<std::uintmax_t>(fs::file_size(container)));
    std::fflush(stdout);

    const fs::path dest = work->path() / "dest";
    const auto t0 = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) fail("fork: " + std::string(std::strerror(errno)));
    if (child == 0) {
        auto restored = pipeline::decrypt_to_dir(container, dest, kPassword);
        if (!restored) std::fprintf(stderr, "restore: %s\n", restored.error().display().c_str());
        ::_exit(restored ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) fail("wait4: " + std::string(std::strerror(errno)));
    const double restore_s = seconds_since(t0);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("restore\t%d\t%.3f s\t%ld KiB peak\t%s\n", count, restore_s, usage.ru_maxrss,
                ok ? "ok" : "failed");
    if (ok) ::close(open_bottom_of(dest / "a", count - 1, "a"));
    if (auto removed = std::move(*work).remove(); !removed) fail("removal: " + removed.error().text());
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
    if (mode == "full" && argc > 3) return full(argv[2], argv[3], argc > 4 ? std::stoull(argv[4]) : 8);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [DEPTH] [FILES]\n       %s nested FOLDER [COUNT...]\n"
                             "       %s full FOLDER DESTINATION [GIB]\n",
                     argv[0], argv[0], argv[0]);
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
    make_chain(chain->path(), depth);
    t0 = Clock::now();
    if (auto removed = std::move(*chain).remove(); !removed) fail("removal: " + removed.error().text());
    std::printf("stage\tremoval\t%.3f s\n", seconds_since(t0));
    return restored ? 0 : 1;
}
