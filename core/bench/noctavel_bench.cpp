// Drives the two pipeline operations with the application's key-derivation cost and prints
// where the time goes. A developer tool: the application itself reads no command line.
//
//   noctavel_bench encrypt OUTPUT PATH...
//   noctavel_bench decrypt CONTAINER DESTINATION
//
// The password is taken from the environment variable NOCTAVEL_BENCH_PASSWORD. Stage times
// are told apart by the progress reports, which only the container stage makes: before the
// first report come packing (encrypt) and the key derivation, between the first and the
// last the container's chunks, after the last the verification and the final rename
// (encrypt) or the extraction, flush and moves (decrypt). With NOCTAVEL_BENCH_TIME_KDF=1,
// one key derivation is first timed on its own, so packing can be told from it; it is left
// out otherwise, so that the process does what the application does and nothing more, and
// its whole run can be timed from outside.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "noctavel_core/pipeline.hpp"

namespace {

using namespace noctavel_core;
using Clock = std::chrono::steady_clock;

constexpr crypto::Argon2Params kApplicationCost{65536, 3, 4};

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s encrypt OUTPUT PATH...\n       %s decrypt CONTAINER DESTINATION\n", self, self);
    return 2;
}

// Times between the start, the first and the last progress report, and the end.
struct StageClock {
    Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> first;
    Clock::time_point last;
    std::uint64_t chunks = 0;
    std::uint64_t bytes = 0;

    format::ProgressCallback callback() {
        return [this](const format::ProgressUpdate& u) {
            last = Clock::now();
            if (!first) first = last;
            chunks = u.chunk_count;
            bytes = u.bytes_total;
            return true;
        };
    }
};

void print_warnings(const pipeline::Warnings& warnings) {
    for (const auto& w : warnings) std::printf("warning\t%s\t%s\n", w.path.c_str(), w.message.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage(argv[0]);
    const char* password = std::getenv("NOCTAVEL_BENCH_PASSWORD");
    if (password == nullptr || *password == '\0') {
        std::fprintf(stderr, "NOCTAVEL_BENCH_PASSWORD is not set\n");
        return 2;
    }
    const std::string mode = argv[1];

    const char* time_kdf = std::getenv("NOCTAVEL_BENCH_TIME_KDF");
    std::optional<double> kdf_s;
    if (time_kdf != nullptr && std::string(time_kdf) == "1") {
        const auto kdf_start = Clock::now();
        if (auto key = crypto::derive_key(password, crypto::Salt{}, kApplicationCost); !key) {
            std::fprintf(stderr, "%s\n", std::string(key.error().display()).c_str());
            return 1;
        }
        kdf_s = seconds(kdf_start, Clock::now());
        std::printf("stage\targon2id_one_derivation\t%.3f s\n", *kdf_s);
    }

    StageClock clock;
    std::expected<pipeline::Warnings, pipeline::PipelineError> result;
    if (mode == "encrypt") {
        std::vector<std::filesystem::path> paths(argv + 3, argv + argc);
        result = pipeline::encrypt_paths_with_progress(paths, argv[2], password, kApplicationCost, clock.callback());
    } else if (mode == "decrypt" && argc == 4) {
        result = pipeline::decrypt_to_dir_with_progress(argv[2], argv[3], password, clock.callback());
    } else {
        return usage(argv[0]);
    }
    const auto end = Clock::now();

    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().display().c_str());
        return 1;
    }
    const auto first = clock.first.value_or(end);
    const double before_first = seconds(clock.start, first);
    const double chunks_s = clock.first ? seconds(first, clock.last) : 0.0;
    const double after_last = seconds(clock.first ? clock.last : end, end);
    if (mode == "encrypt") {
        if (kdf_s) {
            // Two derivations differ by some milliseconds, so a tiny selection can come out below zero.
            std::printf("stage\tpacking_estimate\t%.3f s\n", std::max(0.0, before_first - *kdf_s));
        } else {
            std::printf("stage\tpacking_and_key_derivation\t%.3f s\n", before_first);
        }
        std::printf("stage\tcontainer_chunks\t%.3f s\n", chunks_s);
        std::printf("stage\tverification_and_rename\t%.3f s\n", after_last);
    } else {
        std::printf("stage\tkey_derivation_and_first_chunk\t%.3f s\n", before_first);
        std::printf("stage\tcontainer_chunks\t%.3f s\n", chunks_s);
        std::printf("stage\textraction_flush_and_moves\t%.3f s\n", after_last);
    }
    std::printf("total\t%.3f s\tchunks\t%llu\tarchive_bytes\t%llu\n", seconds(clock.start, end),
                static_cast<unsigned long long>(clock.chunks), static_cast<unsigned long long>(clock.bytes));
    print_warnings(*result);
    return 0;
}
