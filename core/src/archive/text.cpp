// UTF-8 checks and display of names, and the archive module's error values.
#include <string>

#include "archive/archive_internal.hpp"

namespace noctavel_core::archive {

namespace detail {

namespace {

// Length of the well-formed sequence that starts at `s[i]`, or of the maximal ill-formed
// subsequence there (at least 1), with `valid` telling which.
std::size_t sequence_at(std::string_view s, std::size_t i, bool& valid) noexcept {
    // The bytes are compared as unsigned because plain char may be signed, which would make 0x80
    // and above negative and break the range tests below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    valid = true;
    if (lead < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    // 0xC0 and 0xC1 could only start overlong forms, so they fall to the last branch with stray
    // continuation bytes and 0xF5 to 0xFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // After 0xE0 a lower byte would be an overlong form of a code point below U+0800; after
        // 0xED a higher one would encode a surrogate.
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        // The same narrowing keeps four-byte forms between U+10000 and U+10FFFF.
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        valid = false;
        return 1;
    }
    std::size_t len = 1;
    // The narrowed range holds for the first continuation byte only; the loop step widens it
    // again.
    for (std::size_t k = 0; k < need; ++k, lo = 0x80, hi = 0xBF) {
        // The size test comes first so that a truncated sequence is not read past its end. The
        // offending byte is not counted, so the caller examines it again as a lead: E2 82 41 gives
        // 2, then 'A' stands alone.
        if (i + len >= s.size() || byte(i + len) < lo || byte(i + len) > hi) {
            valid = false;
            return len;
        }
        ++len;
    }
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    for (std::size_t i = 0; i < bytes.size();) {
        bool valid;
        i += sequence_at(bytes, i, valid);
        if (!valid) return false;
    }
    return true;
}

// Each ill-formed subsequence becomes one U+FFFD, so 61 FF E2 82 62 gives 'a', two replacements
// and 'b'. The result can outgrow the reserved size, since one bad byte turns into three.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        bool valid;
        const std::size_t n = sequence_at(bytes, i, valid);
        if (valid)
            out.append(bytes.substr(i, n));
        else
            out.append("\xEF\xBF\xBD");
        i += n;
    }
    return out;
}

}  // namespace detail

std::string ArchiveError::display() const {
    switch (kind_) {
        case Kind::Io:
            return "erreur système : " + io()->text();
        case Kind::UnsafePath:
            return "chemin non sûr dans l'archive (absolu, vide, ou tentative d'évasion) : " +
                   std::string(detail());
        case Kind::PathTooLong:
            return "chemin trop long pour le format d'archive (max 65535 octets UTF-8) : " +
                   std::string(detail());
        case Kind::LimitExceeded:
            return "limite de ressources d'extraction dépassée : " + std::string(detail());
        case Kind::Corrupt:
            return "archive corrompue ou mal formée";
        case Kind::NameRefused:
            return "nom refusé par le système de fichiers de la destination : " + std::string(detail());
    }
    // Reached only if kind_ holds none of the enumerators above.
    return "";
}

std::string_view ArchiveError::debug_name() const noexcept {
    switch (kind_) {
        case Kind::Io:
            return "Io";
        case Kind::UnsafePath:
            return "UnsafePath";
        case Kind::PathTooLong:
            return "PathTooLong";
        case Kind::LimitExceeded:
            return "LimitExceeded";
        case Kind::Corrupt:
            return "Corrupt";
        case Kind::NameRefused:
            return "NameRefused";
    }
    return "";
}

std::expected<void, ArchiveError> check_cancelled(const std::atomic<bool>& flag) {
    // The flag is only read, never reset, so later checks keep failing until its owner clears it.
    if (flag.load()) return std::unexpected(IoError::cancelled());
    return {};
}

ArchiveError invalid_selection(std::string message) {
    return IoError::custom(IoKind::InvalidInput, std::move(message));
}

ArchiveError non_utf8_error(const std::filesystem::path& path) {
    return invalid_selection(
        "nom de fichier non-UTF8, impossible à archiver : " + detail::display_path(path) + " (renommez-le)");
}

}  // namespace noctavel_core::archive
