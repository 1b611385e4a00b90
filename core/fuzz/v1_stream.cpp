// Version-1 stream reader: `decrypt_stream` over a file holding the input, with a sink and a
// progress callback that check what reaches them.
#include <fstream>

#include "container_mutator.hpp"
#include "fuzz_support.hpp"

using namespace noctavel_fuzz;
namespace fmt = noctavel_core::format;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan input(data, size);
    if (costly_v1_header(input)) return -1;

    const std::filesystem::path path = scratch_dir() / "input.enc";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(out.good());
    }

    Bytes sink_bytes;
    nc::VectorWriter<Bytes> sink(sink_bytes);
    std::uint64_t calls = 0;
    const fmt::ProgressCallback progress = [&](const fmt::ProgressUpdate& u) {
        // Only an authenticated header leads to chunks, so the header is whole and valid here.
        const auto h = fmt::Header::parse(input.first<fmt::kHeaderLen>());
        FUZZ_CHECK(u.chunk_index == calls);
        FUZZ_CHECK(u.chunk_count == h.chunk_count && u.bytes_total == h.plaintext_len);
        FUZZ_CHECK(u.bytes_done == sink_bytes.size());
        ++calls;
        FUZZ_CHECK(u.bytes_done == chunk_prefix(calls, h.chunk_size, h.plaintext_len));
        return true;
    };
    const auto answer = fmt::decrypt_stream(path, kPassword, sink, progress);
    check_v1_answer(input, answer);

    if (calls == 0) {
        FUZZ_CHECK(!answer && sink_bytes.empty());
    } else {
        // The sink holds whole authenticated chunks only.
        const auto h = fmt::Header::parse(input.first<fmt::kHeaderLen>());
        FUZZ_CHECK(sink_bytes.size() == chunk_prefix(calls, h.chunk_size, h.plaintext_len));
        if (answer) FUZZ_CHECK(calls == h.chunk_count);
    }
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    return mutate_v1_container(data, size, max_size, seed);
}
