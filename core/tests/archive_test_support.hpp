// Helpers of the archive tests: hand-made streams, a parser of streams, and snapshots of
// folder trees.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "noctavel_core/archive.hpp"
#include "noctavel_core/compress.hpp"
#include "test_support.hpp"

namespace archive_test {

namespace fs = std::filesystem;
using noctavel_core::Bytes;
using noctavel_core::ByteSpan;

// Appends big-endian integers and raw bytes: a stream written by hand, right or wrong.
class StreamBuilder {
public:
    StreamBuilder& u8(std::uint8_t v) { return be(v, 1); }
    StreamBuilder& u16(std::uint64_t v) { return be(v, 2); }
    StreamBuilder& u32(std::uint64_t v) { return be(v, 4); }
    StreamBuilder& u64(std::uint64_t v) { return be(v, 8); }
    StreamBuilder& raw(ByteSpan b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    StreamBuilder& raw(std::string_view s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    StreamBuilder& count(std::uint32_t n) { return u32(n); }
    // An entry header with the given kind byte and data length; the data follows separately.
    StreamBuilder& header(std::string_view path, std::uint8_t kind, std::uint64_t data_len,
                          std::uint32_t mode = noctavel_core::archive::kEntryMode) {
        return u16(path.size()).raw(path).u8(kind).u32(mode).u64(data_len);
    }
    StreamBuilder& dir(std::string_view path) { return header(path, 1, 0); }
    // A file entry whose data is `compressed` as it stands.
    StreamBuilder& file_raw(std::string_view path, ByteSpan compressed) {
        return header(path, 0, compressed.size()).raw(compressed);
    }
    // A file entry holding `content`.
    StreamBuilder& file(std::string_view path, ByteSpan content) {
        auto packed = noctavel_core::compress::compress_bytes(content).value();
        return file_raw(path, packed);
    }
    StreamBuilder& file(std::string_view path, std::string_view content) {
        return file(path, ByteSpan(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    }
    const Bytes& bytes() const { return bytes_; }

private:
    StreamBuilder& be(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes bytes_;
};

struct ParsedEntry {
    std::string path;
    std::uint8_t kind;
    std::uint32_t mode;
    Bytes data;  // compressed, as stored
};

// Splits a well-formed stream into its entries; fails the test on a malformed one.
inline std::vector<ParsedEntry> parse_stream(const Bytes& s) {
    std::size_t pos = 0;
    const auto take = [&](std::size_t n) {
        EXPECT_LE(pos + n, s.size()) << "stream ends early";
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n && pos < s.size(); ++i) v = (v << 8) | s[pos++];
        return v;
    };
    std::vector<ParsedEntry> entries;
    const std::uint64_t count = take(4);
    for (std::uint64_t i = 0; i < count && pos < s.size(); ++i) {
        ParsedEntry e;
        const std::size_t len = take(2);
        e.path.assign(s.begin() + static_cast<std::ptrdiff_t>(pos),
                      s.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
        e.kind = static_cast<std::uint8_t>(take(1));
        e.mode = static_cast<std::uint32_t>(take(4));
        const std::size_t data_len = take(8);
        e.data.assign(s.begin() + static_cast<std::ptrdiff_t>(pos),
                      s.begin() + static_cast<std::ptrdiff_t>(pos + data_len));
        pos += data_len;
        entries.push_back(std::move(e));
    }
    EXPECT_EQ(pos, s.size()) << "bytes after the last entry";
    return entries;
}

// Every item under `root`, by relative path: a file's content, or nullopt for a folder;
// links are listed as "->" and their target, never followed.
using Tree = std::map<std::string, std::optional<std::string>>;

inline Tree snapshot(const fs::path& root) { return noctavel_test::snapshot_by_steps(root); }

// Creates the items of `tree` under `root` (folders first where the paths say so).
inline void make_tree(const fs::path& root, const Tree& tree) {
    fs::create_directories(root);
    for (const auto& [rel, content] : tree) {
        const fs::path p = root / rel;
        if (!content) {
            fs::create_directories(p);
        } else {
            fs::create_directories(p.parent_path());
            noctavel_test::write_file(p, *content);
        }
    }
}

}  // namespace archive_test
