// Writes the seed corpus of every fuzz target, the same bytes on every run:
//
//   noctavel_fuzz_seeds <folder>
//
// makes <folder>/<target>/<seed> for the targets v1_bytes, v1_stream, v3_header, v3_bytes,
// archive_extract and inflate_capped. Containers use `kPassword`, the cheapest Argon2id cost
// and the samples' file key, so the targets open them and reach their chunks.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "noctavel_core/compress.hpp"
#include "samples.hpp"

using namespace noctavel_fuzz;
namespace fs = std::filesystem;
using noctavel_core::archive::EntryKind;

namespace {

struct Seed {
    std::string name;
    Bytes bytes;
};

void write_all(const fs::path& dir, const std::vector<Seed>& seeds) {
    // An existing folder is accepted and trunc replaces old contents, so a second run into the
    // same place works.
    fs::create_directories(dir);
    for (const Seed& s : seeds) {
        std::ofstream out(dir / s.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
        // A failed open leaves the stream in a failed state too, so this test covers it along with
        // the write.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (dir / s.name).c_str());
            std::exit(1);
        }
    }
}

// Repeats a 54-byte line until it reaches n bytes, then cuts: text(100) builds 108 bytes and keeps
// 100. The cut goes by bytes and may split the two-byte è, which does not matter as the result is
// used as plain bytes.
Bytes text(std::size_t n) {
    static constexpr std::string_view kLine = "Le chiffrement protège les fichiers et les dossiers. ";
    std::string s;
    while (s.size() < n) s += kLine;
    s.resize(n);
    return bytes_of(s);
}

Bytes packed(ByteSpan content) {
    const auto r = noctavel_core::compress::compress_bytes(content);
    if (!r) std::exit(1);
    return Bytes(r->begin(), r->end());
}

// The zlib streaming compressor cuts its output into other blocks than the whole-buffer one.
Bytes stream_packed(ByteSpan content, std::size_t piece) {
    Bytes out;
    noctavel_core::VectorWriter<Bytes> sink(out);
    auto deflater = noctavel_core::compress::StreamDeflater::create();
    if (!deflater) std::exit(1);
    // The last piece is whatever remains: 70000 bytes in pieces of 999 make 70 full writes and one
    // of 70 bytes. Empty content skips the loop and finish alone ends the stream. The piece must
    // not be 0, or the loop would not advance.
    for (std::size_t at = 0; at < content.size(); at += piece)
        if (!deflater->write(content.subspan(at, std::min(piece, content.size() - at)), sink)) std::exit(1);
    if (!deflater->finish(sink)) std::exit(1);
    return out;
}

// The lengths pick chunk layouts: 2048 bytes fill two chunks of 1024 exactly, 3000 leave a last
// one of 952, and 2500 in chunks of 1031 leave 438. The version-1 seeds here stay below
// kKnownSalts (9), so mutate_v1_container finds their keys and can reopen them; a larger seed
// would lose that.
std::vector<Seed> v1_seeds() {
    return {
        {"empty", make_v1({}, 1024, 1)},
        {"one-byte", make_v1(pseudo_random(1, 2), 1024, 2)},
        {"two-whole-chunks", make_v1(pseudo_random(2048, 3), 1024, 3)},
        {"three-chunks", make_v1(pseudo_random(3000, 4), 1024, 4)},
        {"odd-chunk-size", make_v1(text(2500), 1031, 5)},
        {"writer-chunk-size", make_v1(text(300), noctavel_core::format::kChunkSize, 6)},
        {"version-3", make_v3(text(100), make_recipients(1, 8, 32), bytes_of("expéditeur"), 1024, 7)},
    };
}

// Varies the header as well as the chunks: 64 recipients with one-byte fields, then a single one
// with a 256-byte id and a 1024-byte wrapped key. The 2500 random bytes make chunks of 1024, 1024
// and 452.
std::vector<Seed> v3_seeds() {
    const Bytes sender = bytes_of("expéditeur");
    return {
        {"empty", make_v3({}, make_recipients(1, 8, 32), sender, 1024, 11)},
        {"one-byte", make_v3(pseudo_random(1, 12), make_recipients(2, 5, 40), sender, 1024, 12)},
        {"three-chunks", make_v3(pseudo_random(2500, 13), make_recipients(2, 5, 40), sender, 1024, 13)},
        {"many-recipients", make_v3(text(700), make_recipients(64, 1, 1), bytes_of("s"), 1024, 14)},
        {"long-fields", make_v3(text(200), make_recipients(1, 256, 1024), Bytes(256, 0x53), 1024, 15)},
        {"writer-chunk-size", make_v3(text(300), make_recipients(1, 8, 32), sender, noctavel_core::format::kChunkSize, 16)},
        {"version-1", make_v1(text(100), 1024, 17)},
    };
}

std::vector<Seed> archive_seeds() {
    const std::vector<ArchiveItem> tree = {
        {"dossier", EntryKind::Directory, {}},
        {"dossier/lettre.txt", EntryKind::File, text(400)},
        {"dossier/sous", EntryKind::Directory, {}},
        {"dossier/sous/données.bin", EntryKind::File, pseudo_random(120, 21)},
        {"vide.txt", EntryKind::File, {}},
    };
    // The second entry repeats the first path, and the third holds a dot and an empty component,
    // so extraction meets both a name clash and a path that is not in plain form.
    const std::vector<ArchiveItem> twice = {
        {"a.txt", EntryKind::File, bytes_of("premier")},
        {"a.txt", EntryKind::File, bytes_of("second")},
        {"b/./c//d.txt", EntryKind::File, text(50)},
    };
    const std::vector<ArchiveItem> large = {
        {"texte.txt", EntryKind::File, text(30000)},
        {"zéros.bin", EntryKind::File, Bytes(200000, 0)},
    };
    return {
        {"tree", make_archive(tree).stream},
        {"same-name-twice", make_archive(twice).stream},
        {"large-content", make_archive(large).stream},
        {"no-entry", make_archive({}).stream},
    };
}

// The two runs of zeros lie on either side of the inflate_capped target's cap of 262144 bytes:
// 200000 fits, 300000 does not.
std::vector<Seed> inflate_seeds() {
    return {
        {"empty", packed({})},
        {"one-byte", packed(bytes_of("a"))},
        {"text", packed(text(10000))},
        {"random", packed(pseudo_random(2000, 31))},
        {"zeros-under-cap", packed(Bytes(200000, 0))},
        {"zeros-over-cap", packed(Bytes(300000, 0))},
        {"stream-blocks", stream_packed(text(70000), 999)},
        {"stream-random", stream_packed(pseudo_random(5000, 32), 1000)},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    write_all(out / "v1_bytes", v1_seeds());
    write_all(out / "v1_stream", v1_seeds());
    write_all(out / "v3_header", v3_seeds());
    write_all(out / "v3_bytes", v3_seeds());
    write_all(out / "archive_extract", archive_seeds());
    write_all(out / "inflate_capped", inflate_seeds());
    return 0;
}
