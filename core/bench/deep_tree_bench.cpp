// Restoring an archive whose files lie at the bottom of one long chain of folders, and removing
// such a tree. Both walk every folder of the chain; their time must grow with the number of
// folders, not with its square, whatever the depth.
//
// Usage: deep_tree_bench FOLDER [DEPTH] [FILES]   (defaults: 16000 folders, 4 files)
//
// The archive holds FILES small files, each at the bottom of DEPTH folders named "d" (paths of
// about 2 * DEPTH bytes, within the archive's 65,535-byte limit while DEPTH stays below 32,000).
// It is sealed with the application's key-derivation cost into a fresh folder made in FOLDER,
// restored there by `decrypt_to_dir` (timed: the key derivation, decryption, extraction, flush
// and the final move), its files checked byte for byte, and the folder removed with the
// restored tree in it (timed). Then a chain of DEPTH folders with one file at the bottom is
// made by hand in a fresh temporary folder and that folder alone is removed (timed).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
        put_be<2>(out, path.size());
        out.insert(out.end(), path.begin(), path.end());
        out.push_back(0);
        put_be<4>(out, 0x1A4);
        put_be<8>(out, data->size());
        out.insert(out.end(), data->begin(), data->end());
    }
    return out;
}

// The folder at the bottom of the chain of `depth` folders "d" under `root`, opened step by step
// (its path is too long to be opened whole).
int open_bottom(const fs::path& root, int depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) fail("the restored chain of folders is incomplete");
    return fd;
}

void check_restored(const fs::path& root, int depth, std::size_t files) {
    const int bottom = open_bottom(root, depth);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [DEPTH] [FILES]\n", argv[0]);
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
