// archive_bench: speed and memory of the archive stages, single thread.
//
//   archive_bench speed CORPUS WORKDIR [REPEAT]
//       Text-like data (CORPUS, extended to 64 MiB with letter-rotated copies) and
//       incompressible data (64 MiB of pseudo-random bytes), cut into files of 16 KiB, 1 MiB
//       and 16 MiB (all on the in-memory path), plus one 256 MiB file (the streaming path).
//       For each set: raw libdeflate level 6 and raw zlib level 6 (a fresh raw stream per
//       file, whole buffer) compressing the files from memory, then our packing of the
//       folder (build_archive_inner into an encrypted spill file: reading the files, DEFLATE,
//       encryption, spill writes) and our extraction of it. Prints TSV: MB/s of uncompressed
//       bytes, best and median of REPEAT runs (default 3), interleaved to share the machine's
//       drift, the median of the per-run speed ratios to raw libdeflate, and the compression ratio.
//
//   archive_bench makefile FILE SIZE_MIB (random | text CORPUS)
//       Writes a test file of SIZE_MIB MiB: pseudo-random bytes, or the text-like data repeated.
//
//   archive_bench roundtrip WORKDIR FILE
//       Packs FILE into a spill file under WORKDIR, extracts it again under WORKDIR, checks the
//       extracted copy byte for byte, and removes what it made (FILE stays). Run it under
//       /usr/bin/time -v to read the peak resident memory; it also prints its own ru_maxrss.
//
// Big data goes under WORKDIR (use a folder outside the repository, such as /tmp/...).
#include <libdeflate.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "noctavel_core/archive.hpp"
#include "noctavel_core/io.hpp"
#include "noctavel_core/spool.hpp"

namespace {

namespace fs = std::filesystem;
using namespace noctavel_core;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1 << 20;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "archive_bench: %s\n", message.c_str());
    std::exit(1);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// -------------------------------------------------------------------- data

// The corpus, then copies of it with letters rotated by 1, 2, ... until `size` bytes.
Bytes text_data(const fs::path& corpus, std::size_t size) {
    std::ifstream in(corpus, std::ios::binary);
    Bytes base((std::istreambuf_iterator<char>(in)), {});
    if (base.empty()) die("empty corpus " + corpus.string());
    Bytes out;
    out.reserve(size);
    for (int shift = 0; out.size() < size; shift = shift % 25 + 1) {
        for (std::size_t i = 0; i < base.size() && out.size() < size; ++i) {
            std::uint8_t c = base[i];
            if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>('a' + (c - 'a' + shift) % 26);
            if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>('A' + (c - 'A' + shift) % 26);
            out.push_back(c);
        }
    }
    return out;
}

void random_fill(std::uint8_t* p, std::size_t n, std::uint64_t& state) {
    for (std::size_t i = 0; i < n; i += 8) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        std::memcpy(p + i, &z, std::min<std::size_t>(8, n - i));
    }
}

Bytes random_data(std::size_t size, std::uint64_t seed) {
    Bytes out(size);
    random_fill(out.data(), size, seed);
    return out;
}

void write_whole(const fs::path& path, ByteSpan data) {
    auto writer = BufferedFileWriter::create(path);
    if (!writer || !writer->write_all(data) || !writer->finish()) die("cannot write " + path.string());
}

// ------------------------------------------------------------- compressors

std::size_t raw_libdeflate(const std::vector<ByteSpan>& files) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::size_t total = 0;
    Bytes out;
    for (ByteSpan f : files) {
        out.resize(libdeflate_deflate_compress_bound(c, f.size()));
        const std::size_t n = libdeflate_deflate_compress(c, f.data(), f.size(), out.data(), out.size());
        if (n == 0) die("libdeflate failed");
        total += n;
    }
    libdeflate_free_compressor(c);
    return total;
}

std::size_t raw_zlib(const std::vector<ByteSpan>& files) {
    std::size_t total = 0;
    Bytes out;
    for (ByteSpan f : files) {
        z_stream z{};
        if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) die("deflateInit2 failed");
        out.resize(deflateBound(&z, static_cast<uLong>(f.size())));
        z.next_in = const_cast<Bytef*>(f.data());
        z.avail_in = static_cast<uInt>(f.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) die("zlib deflate failed");
        total += z.total_out;
        deflateEnd(&z);
    }
    return total;
}

// Packs `folder` into a spill file at `spill`; gives the spool and the stream's length.
spool::Spool pack(const fs::path& folder, const fs::path& spill, const fs::path& staging_dir) {
    auto file = File::open(spill, OpenMode::CreateTruncate);
    if (!file) die("cannot create " + spill.string());
    spool::SpoolWriter writer(std::move(*file));
    archive::BuildOptions options;
    options.exclude_name = spill.filename().string();
    options.spill_dir = staging_dir;
    auto built = archive::build_archive_inner(std::vector<fs::path>{folder}, writer, options);
    if (!built) die("packing failed: " + built.error().display());
    auto spool = std::move(writer).finish();
    if (!spool) die("spill failed: " + spool.error().display());
    return std::move(*spool);
}

void unpack(spool::Spool spool, const fs::path& spill, const fs::path& root) {
    auto reader = std::move(spool).open(spill);
    if (!reader) die("cannot open spill: " + reader.error().display());
    auto extracted = archive::extract_entries(*reader, root, {}, archive::NEVER_CANCELLED);
    if (!extracted) die("extraction failed: " + extracted.error().display());
}

// ------------------------------------------------------------------- speed

struct Row {
    explicit Row(std::string n) : name(std::move(n)) {}
    std::string name;
    std::vector<double> mbps;
    double ratio = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// `row` against `reference`, the median over the runs of the two speeds measured side by side,
// which the machine's drift between runs moves much less.
void print_row(const std::string& data, std::size_t entry_bytes, std::size_t files, const Row& row,
               const Row& reference) {
    std::vector<double> paired;
    for (std::size_t i = 0; i < row.mbps.size(); ++i) paired.push_back(row.mbps[i] / reference.mbps[i]);
    std::printf("%s\t%zu\t%zu\t%s\t%.1f\t%.1f\t%.3f\t%.4f\n", data.c_str(), entry_bytes, files,
                row.name.c_str(), *std::max_element(row.mbps.begin(), row.mbps.end()), median(row.mbps),
                median(paired), row.ratio);
}

void bench_set(const std::string& kind, const Bytes& data, std::size_t entry_bytes, const fs::path& work,
               int repeat) {
    const fs::path folder = work / (kind + "-" + std::to_string(entry_bytes));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<ByteSpan> files;
    for (std::size_t pos = 0, i = 0; pos < data.size(); pos += entry_bytes, ++i) {
        files.push_back(ByteSpan(data).subspan(pos, std::min(entry_bytes, data.size() - pos)));
        char name[32];
        std::snprintf(name, sizeof name, "f%06zu", i);
        write_whole(folder / name, files.back());
    }
    const double mb = static_cast<double>(data.size()) / 1e6;
    Row libdeflate{"raw_libdeflate6"}, zlib{"raw_zlib6"}, ours{"ours_pack"}, extract{"ours_extract"};
    const fs::path spill = work / "spill.bin";
    for (int r = 0; r < repeat; ++r) {
        auto t = Clock::now();
        libdeflate.ratio = static_cast<double>(raw_libdeflate(files)) / static_cast<double>(data.size());
        libdeflate.mbps.push_back(mb / seconds_since(t));

        t = Clock::now();
        spool::Spool spool = pack(folder, spill, work);
        ours.mbps.push_back(mb / seconds_since(t));
        ours.ratio = static_cast<double>(spool.total()) / static_cast<double>(data.size());

        t = Clock::now();
        zlib.ratio = static_cast<double>(raw_zlib(files)) / static_cast<double>(data.size());
        zlib.mbps.push_back(mb / seconds_since(t));

        const fs::path root = work / "out";
        fs::remove_all(root);
        t = Clock::now();
        unpack(std::move(spool), spill, root);
        extract.mbps.push_back(mb / seconds_since(t));
        fs::remove_all(root);
    }
    fs::remove(spill);
    fs::remove_all(folder);
    for (const Row* row : {&libdeflate, &zlib, &ours, &extract})
        print_row(kind, entry_bytes, files.size(), *row, libdeflate);
    std::fflush(stdout);
}

int speed(const fs::path& corpus, const fs::path& work, int repeat) {
    fs::create_directories(work);
    const Bytes text = text_data(corpus, 64 * kMiB);
    const Bytes random = random_data(64 * kMiB, 20240601);
    std::printf(
        "# archive_bench speed: single thread, MB/s of uncompressed bytes (1 MB = 10^6 bytes), best and "
        "median of %d runs; vs_libdeflate = median of the per-run speed ratios to raw libdeflate; ratio = "
        "compressed / uncompressed (ours: whole stream)\n",
        repeat);
    std::printf("data\tentry_bytes\tfiles\tname\tbest_MBps\tmedian_MBps\tvs_libdeflate\tratio\n");
    for (std::size_t entry : {16 * std::size_t{1024}, kMiB, 16 * kMiB}) {
        bench_set("text", text, entry, work, repeat);
        bench_set("random", random, entry, work, repeat);
    }
    // One file above the whole-buffer limit: the streaming path.
    for (const auto& [kind, base] :
         {std::pair{std::string("text"), &text}, std::pair{std::string("random"), &random}}) {
        Bytes big;
        big.reserve(256 * kMiB);
        while (big.size() < 256 * kMiB) big.insert(big.end(), base->begin(), base->end());
        bench_set(kind, big, big.size(), work, repeat);
    }
    return 0;
}

// --------------------------------------------------------------- roundtrip

bool same_content(const fs::path& a, const fs::path& b) {
    auto ra = BufferedFileReader::open(a);
    auto rb = BufferedFileReader::open(b);
    if (!ra || !rb) return false;
    Bytes x(kMiB), y(kMiB);
    for (;;) {
        auto n = ra->read(x);
        if (!n) return false;
        if (*n == 0) return rb->read(y).value_or(1) == 0;
        if (!rb->read_exact(MutableByteSpan(y).first(*n))) return false;
        if (std::memcmp(x.data(), y.data(), *n) != 0) return false;
    }
}

int make_file(const fs::path& path, std::size_t size_mib, bool text, const fs::path& corpus) {
    auto writer = BufferedFileWriter::create(path);
    if (!writer) die("cannot create " + path.string());
    const Bytes base = text ? text_data(corpus, 64 * kMiB) : Bytes();
    Bytes piece(kMiB);
    std::uint64_t state = 1;
    for (std::size_t i = 0; i < size_mib; ++i) {
        if (text)
            std::memcpy(piece.data(), base.data() + (i % 64) * kMiB, kMiB);
        else
            random_fill(piece.data(), kMiB, state);
        if (!writer->write_all(piece)) die("cannot write " + path.string());
    }
    if (!writer->finish()) die("cannot write " + path.string());
    return 0;
}

int roundtrip(const fs::path& work, const fs::path& source) {
    fs::create_directories(work);
    const double mb = static_cast<double>(fs::file_size(source)) / 1e6;
    std::printf("# roundtrip of %s (%.0f MB)\n", source.string().c_str(), mb);
    const fs::path spill = work / "spill.bin";
    const fs::path root = work / "out";
    fs::remove_all(root);

    auto t = Clock::now();
    spool::Spool spool = pack(source, spill, work);
    const double pack_s = seconds_since(t);
    std::printf("pack\t%.1f s\t%.1f MB/s\tstream %llu bytes\n", pack_s, mb / pack_s,
                static_cast<unsigned long long>(spool.total()));
    std::fflush(stdout);

    t = Clock::now();
    unpack(std::move(spool), spill, root);
    const double extract_s = seconds_since(t);
    std::printf("extract\t%.1f s\t%.1f MB/s\n", extract_s, mb / extract_s);

    const bool same = same_content(source, root / source.filename());
    std::printf("check\t%s\n", same ? "identical" : "DIFFERENT");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("ru_maxrss\t%ld KiB\n", usage.ru_maxrss);
    fs::remove(spill);
    fs::remove_all(root);
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "speed")
        return speed(args[1], args[2], args.size() >= 4 ? std::max(1, std::atoi(args[3].c_str())) : 3);
    if (args.size() >= 4 && args[0] == "makefile" &&
        (args[3] == "random" || (args[3] == "text" && args.size() >= 5)))
        return make_file(args[1], static_cast<std::size_t>(std::atoll(args[2].c_str())), args[3] == "text",
                         args[3] == "text" ? fs::path(args[4]) : fs::path());
    if (args.size() >= 3 && args[0] == "roundtrip") return roundtrip(args[1], args[2]);
    std::fprintf(stderr,
                 "usage: archive_bench speed CORPUS WORKDIR [REPEAT]\n"
                 "       archive_bench makefile FILE SIZE_MIB (random | text CORPUS)\n"
                 "       archive_bench roundtrip WORKDIR FILE\n");
    return 2;
}
