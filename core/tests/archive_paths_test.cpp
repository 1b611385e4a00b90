// Path rules, names and error values of the archive module.
#include <gtest/gtest.h>

#include <optional>

#include "archive/archive_internal.hpp"
#include "noctavel_core/archive.hpp"

namespace {

using namespace noctavel_core;
using namespace noctavel_core::archive;
using std::nullopt;

// Each text is judged under both rule sets, since the same bytes can be an ordinary name under one
// and a root, drive or separator under the other. An accepted path must also come back in
// normalised form with "/" between components, so "a\\b" stays one name under POSIX but becomes
// "a/b" under the Windows rules.
TEST(ArchivePathTest, RelativePathRulesOfBothPlatforms) {
    struct Case {
        // A std::string rather than a char pointer, so the row with an embedded NUL keeps all
        // three bytes instead of ending after "a".
        std::string text;
        std::optional<std::string> posix;  // the accepted form, or nullopt when refused
        std::optional<std::string> windows;
    };
    // Empty and "." components are dropped after the first component, but a leading "." refuses
    // the path: "a/./b" gives "a/b" while "./a" gives nullopt. A drive prefix counts only at the
    // start and only with a letter, which is why "a/C:" and "1:/x" pass under both rule sets.
    const Case cases[] = {
        {"", nullopt, nullopt},
        {"a", "a", "a"},
        {"a/b", "a/b", "a/b"},
        {"a//b", "a/b", "a/b"},
        {"a/./b", "a/b", "a/b"},
        {"a/.", "a", "a"},
        {"a/", "a", "a"},
        {".a/...", ".a/...", ".a/..."},
        {"é/日本", "é/日本", "é/日本"},
        // a first component "."
        {".", nullopt, nullopt},
        {"./a", nullopt, nullopt},
        // a root
        {"/a", nullopt, nullopt},
        {"\\a", "\\a", nullopt},
        // ".." anywhere
        {"..", nullopt, nullopt},
        {"../a", nullopt, nullopt},
        {"a/..", nullopt, nullopt},
        {"a/../b", nullopt, nullopt},
        {"a\\..\\b", "a\\..\\b", nullopt},
        // "\" separates on Windows only
        {"a\\b", "a\\b", "a/b"},
        // drive prefixes
        {"C:/x", "C:/x", nullopt},
        {"c:x", "c:x", nullopt},
        {"C:", "C:", nullopt},
        {"1:/x", "1:/x", "1:/x"},
        {"a/C:", "a/C:", "a/C:"},
        // network, device and verbatim prefixes
        {"\\\\server\\share\\x", "\\\\server\\share\\x", nullopt},
        {"//server/share/x", nullopt, nullopt},
        {"\\\\?\\C:\\x", "\\\\?\\C:\\x", nullopt},
        {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x", nullopt},
        // no file system takes a NUL
        {std::string("a\0b", 3), nullopt, nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (auto [rules, expected] :
             {std::pair{PathRules::Posix, c.posix}, std::pair{PathRules::Windows, c.windows}}) {
            auto r = validate_relative_path_with(c.text, rules);
            if (expected) {
                // ASSERT, because the next line dereferences the result. A failure here leaves the
                // whole test, so the remaining rows do not run.
                ASSERT_TRUE(r) << static_cast<int>(rules);
                EXPECT_EQ(*r, *expected);
            } else {
                // The streamed *r is evaluated only when the assertion fails, which is exactly
                // when a value exists.
                ASSERT_FALSE(r) << static_cast<int>(rules) << " accepted " << *r;
                // The error carries the text as it was given, not a partly normalised form.
                EXPECT_EQ(r.error(), ArchiveError::unsafe_path(c.text));
            }
        }
    }
    // This platform uses the POSIX rules.
    EXPECT_EQ(validate_relative_path("a//./b").value(), std::filesystem::path("a/b"));
    EXPECT_EQ(validate_relative_path("../x").error().display(),
              "chemin non sûr dans l'archive (absolu, vide, ou tentative d'évasion) : ../x");
}

// The name is the last component once trailing slashes and "." are dropped, so "/a/b/." gives "b".
// A final ".." is not resolved against its parent: "a/.." has no name.
TEST(ArchivePathTest, SourceFileNames) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/", nullopt},  {"a/..", nullopt}, {".", nullopt}, {"./", nullopt}, {"/a/b/", "b"},
        {"/a/b/.", "b"}, {"./a", "a"},      {"a", "a"},     {"/x", "x"},     {"a//b", "b"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(detail::source_file_name(path), name) << path;
}

TEST(ArchivePathTest, Utf8WellFormedness) {
    // The rows sit on the edges of the encoding. C0 AF would decode to 0x2F, which already has a
    // one-byte form; ED A0 80 would decode to U+D800; F4 90 80 80 would decode to 0x110000, one
    // past the last code point.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"abc", true},
        {"é日🙂", true},
        {"\x7f", true},
        {"\xc3", false},              // cut sequence
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong "/"
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xff", false},
        {"a\x80", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(detail::is_valid_utf8(text), valid) << text;
}

TEST(ArchivePathTest, LossyDisplayReplacesEachIllFormedSubsequenceOnce) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(detail::lossy_utf8("été"), "été");
    // The "z" also ends the hex escape; a letter from a to f there would be read as part of it.
    EXPECT_EQ(detail::lossy_utf8("a\xffz"), "a" + fffd + "z");
    EXPECT_EQ(detail::lossy_utf8("\xf0\x9f\x99"), fffd);     // one cut sequence
    EXPECT_EQ(detail::lossy_utf8("\xe0\x80"), fffd + fffd);  // no valid start after E0
    // ED must be followed by 80 to 9F, so A0 cannot continue it. ED, A0 and 80 are then each
    // replaced alone, and the "z" survives.
    EXPECT_EQ(detail::lossy_utf8("\xed\xa0\x80z"), fffd + fffd + fffd + "z");
}

TEST(ArchiveErrorTest, DisplayTextsAndNames) {
    struct Case {
        ArchiveError error;
        const char* text;
        const char* name;
    };
    // The factories only build the error and check nothing, so the one-letter "p" serves for the
    // too-long case. The 65535 in that text is the largest length that fits the two-byte path
    // field written by StreamBuilder::header.
    const Case cases[] = {
        {ArchiveError(IoError::custom(IoKind::NotFound, "No such file or directory (os error 2)")),
         "erreur système : No such file or directory (os error 2)", "Io"},
        {ArchiveError::unsafe_path("../x"),
         "chemin non sûr dans l'archive (absolu, vide, ou tentative d'évasion) : ../x", "UnsafePath"},
        {ArchiveError::path_too_long("p"),
         "chemin trop long pour le format d'archive (max 65535 octets UTF-8) : p", "PathTooLong"},
        {ArchiveError::limit_exceeded("détail"), "limite de ressources d'extraction dépassée : détail",
         "LimitExceeded"},
        {ArchiveError::corrupt(), "archive corrompue ou mal formée", "Corrupt"},
        {ArchiveError::name_refused("d/x:y"), "nom refusé par le système de fichiers de la destination : d/x:y",
         "NameRefused"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.display(), c.text);
        EXPECT_EQ(c.error.debug_name(), c.name);
    }
}

TEST(ArchiveErrorTest, HelperErrors) {
    std::atomic<bool> flag{false};
    // A true result means the work may go on; a set flag turns it into an error.
    EXPECT_TRUE(check_cancelled(flag));
    EXPECT_TRUE(check_cancelled(NEVER_CANCELLED));
    flag = true;
    EXPECT_EQ(check_cancelled(flag).error(),
              ArchiveError(IoError::custom(IoKind::Interrupted, "opération annulée")));
    EXPECT_EQ(invalid_selection("m"), ArchiveError(IoError::custom(IoKind::InvalidInput, "m")));
    // The stray FF byte is shown as U+FFFD, so the message stays valid UTF-8 even though the name
    // is not.
    EXPECT_EQ(non_utf8_error("/d/x\xff"),
              ArchiveError(IoError::custom(
                  IoKind::InvalidInput,
                  "nom de fichier non-UTF8, impossible à archiver : /d/x\xEF\xBF\xBD (renommez-le)")));
}

}  // namespace
