// Cost of bringing a freshly written tree of small files to stable storage: one flush per
// file against the engine's sync_tree.
//
// Usage: sync_bench FOLDER [FILES] [FILE_SIZE]   (defaults 10000 files of 1024 bytes)
// FOLDER must be on the disk to measure; two scratch trees are made in it and removed.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "noctavel_core/durable.hpp"

namespace fs = std::filesystem;

namespace {

void make_tree(const fs::path& root, std::size_t files, std::size_t size) {
    std::vector<char> data(size, 'x');
    for (std::size_t i = 0; i < files; ++i) {
        fs::path dir = root / ("d" + std::to_string(i / 100));
        if (i % 100 == 0) fs::create_directories(dir);
        int fd = ::open((dir / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
        ::close(fd);
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [FILES] [FILE_SIZE]\n", argv[0]);
        return 2;
    }
    const fs::path base = argv[1];
    const std::size_t files = argc > 2 ? std::stoul(argv[2]) : 10000;
    const std::size_t size = argc > 3 ? std::stoul(argv[3]) : 1024;

    ::sync();
    const fs::path each = base / "sync-bench-each";
    make_tree(each, files, size);
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& e : fs::recursive_directory_iterator(each)) {
        if (!e.is_regular_file()) continue;
        int fd = ::open(e.path().c_str(), O_WRONLY);
        if (fd < 0 || ::fsync(fd) != 0) std::abort();
        ::close(fd);
    }
    const double each_s = seconds_since(t0);

    ::sync();
    const fs::path tree = base / "sync-bench-tree";
    make_tree(tree, files, size);
    t0 = std::chrono::steady_clock::now();
    if (!noctavel_core::durable::sync_tree(tree)) std::abort();
    const double tree_s = seconds_since(t0);

    fs::remove_all(each);
    fs::remove_all(tree);
    std::printf("files\t%zu\tsize\t%zu\n", files, size);
    std::printf("fsync each file\t%.3f s\t%.3f ms/file\n", each_s, each_s * 1000 / static_cast<double>(files));
    std::printf("sync_tree\t%.3f s\t%.3f ms/file\n", tree_s, tree_s * 1000 / static_cast<double>(files));
    return 0;
}
