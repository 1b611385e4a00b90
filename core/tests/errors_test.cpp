/*
 * Pins down the observable behaviour of the core error types and of the byte readers and writers.
 * The error tests build each value directly and compare its kind, its French or system text and
 * its short name with literals, so rewording a message breaks them. The I/O tests drive the
 * readers and writers through memory, a stub and real files in a scratch folder. Results come back
 * as expected values: each test asserts success or failure first, because reading the wrong side
 * of one is undefined.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "noctavel_core/errors.hpp"
#include "noctavel_core/io.hpp"
#include "test_support.hpp"

namespace {

using namespace noctavel_core;
using crypto::CryptoError;
using format::FormatError;

// The literals 2 and 13 are the Linux values of ENOENT and EACCES, and the messages are the
// system's English ones. The path variant keeps the same text and appends the quoted path after
// the code.
TEST(IoErrorTest, OsErrorTextCarriesSystemMessageAndCode) {
    IoError e = IoError::from_os(ENOENT);
    EXPECT_EQ(e.kind(), IoKind::NotFound);
    EXPECT_EQ(e.os_code(), ENOENT);
    EXPECT_EQ(e.text(), "No such file or directory (os error 2)");
    EXPECT_EQ(e.debug_name(), "NotFound");

    IoError at = IoError::from_os_at(EACCES, "/x/y");
    EXPECT_EQ(at.kind(), IoKind::PermissionDenied);
    EXPECT_EQ(at.text(), "Permission denied (os error 13) at path \"/x/y\"");
}

// Several codes may share a kind: EACCES and EPERM both mean a denied permission, ENOSPC and
// EDQUOT both mean full storage. EIO stands for a code without a kind of its own, which falls to
// Other.
TEST(IoErrorTest, OsCodesMapOntoKinds) {
    const std::pair<int, IoKind> cases[] = {
        {ENOENT, IoKind::NotFound},        {EACCES, IoKind::PermissionDenied},
        {EPERM, IoKind::PermissionDenied}, {EEXIST, IoKind::AlreadyExists},
        {EINVAL, IoKind::InvalidInput},    {EINTR, IoKind::Interrupted},
        {ENOSPC, IoKind::StorageFull},     {EDQUOT, IoKind::StorageFull},
        {ENOTDIR, IoKind::NotADirectory},  {EXDEV, IoKind::CrossesDevices},
        {EIO, IoKind::Other},
    };
    for (auto [code, kind] : cases) EXPECT_EQ(IoError::from_os(code).kind(), kind) << code;
}

// With no system code to report, the display is the given message alone, without an "(os error N)"
// suffix.
TEST(IoErrorTest, CustomErrorHasNoCode) {
    IoError e = IoError::custom(IoKind::InvalidData, "fichier intermédiaire : x");
    EXPECT_FALSE(e.os_code().has_value());
    EXPECT_EQ(e.display(), "fichier intermédiaire : x");
}

TEST(CryptoErrorTest, DisplayTextsAndNames) {
    struct Case {
        CryptoError::Kind kind;
        const char* text;
        const char* name;
    };
    const Case cases[] = {
        {CryptoError::Kind::InvalidParams, "paramètres Argon2id invalides", "InvalidParams"},
        {CryptoError::Kind::Argon2ParamsOutOfPolicy,
         "paramètres Argon2id hors politique de sécurité (min/max)", "Argon2ParamsOutOfPolicy"},
        {CryptoError::Kind::KeyDerivationFailed, "échec de la dérivation de clé", "KeyDerivationFailed"},
        {CryptoError::Kind::AuthenticationFailed,
         "échec d'authentification (mot de passe incorrect ou donnée altérée)", "AuthenticationFailed"},
        {CryptoError::Kind::NonceSequenceExhausted,
         "séquence de nonces épuisée (compteur 64 bits atteint)", "NonceSequenceExhausted"},
    };
    for (const auto& c : cases) {
        CryptoError e(c.kind);
        EXPECT_EQ(e.display(), c.text);
        EXPECT_EQ(e.debug_name(), c.name);
    }
    // Fails the build if the error ever carries more than its one-byte kind.
    static_assert(sizeof(CryptoError) == 1);
}

TEST(FormatErrorTest, DisplayTextsAndNames) {
    struct Case {
        FormatError error;
        const char* text;
        const char* name;
    };
    // The two wrapping cases, Io and Crypto, show a prefix followed by the inner error's full
    // display text, while the name is that of the wrapper and not of the inner kind.
    const Case cases[] = {
        {FormatError::wrong_password(), "mot de passe incorrect", "WrongPassword"},
        {FormatError::corrupted(), "fichier corrompu ou altéré", "Corrupted"},
        {FormatError::truncated(), "fichier tronqué (données manquantes)", "Truncated"},
        {FormatError::invalid_header(), "en-tête invalide (magic ou version incompatible)", "InvalidHeader"},
        {FormatError(IoError::from_os(ENOENT)), "erreur système : No such file or directory (os error 2)", "Io"},
        {FormatError(CryptoError(CryptoError::Kind::AuthenticationFailed)),
         "erreur cryptographique interne : échec d'authentification (mot de passe incorrect ou donnée altérée)",
         "Crypto"},
        {FormatError::cancelled(), "opération annulée", "Cancelled"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.text);
        EXPECT_EQ(c.error.debug_name(), c.name);
    }
}

// Three bytes cannot fill a buffer of four, so the short read is an error here rather than a count
// of 3.
TEST(ByteIoTest, ReadExactReportsEarlyEnd) {
    const Bytes data = {1, 2, 3};
    MemoryReader reader(data);
    Bytes out(4);
    auto r = reader.read_exact(out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoKind::UnexpectedEof);
    EXPECT_EQ(r.error().text(), "failed to fill whole buffer");
}

TEST(ByteIoTest, WriteAllReportsWriteZero) {
    // A writer that accepts nothing without an error.
    struct Stuck final : ByteWriter {
        // Zero bytes accepted with no error means no progress: a loop that simply retried the
        // remaining byte would never end, so write_all has to turn this into WriteZero.
        std::expected<std::size_t, IoError> write(ByteSpan) override { return 0; }
    } stuck;
    const Bytes data = {1};
    auto r = stuck.write_all(data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoKind::WriteZero);
    EXPECT_EQ(r.error().text(), "failed to write whole buffer");
}

TEST(ByteIoTest, BufferedFileRoundTripAcrossBufferSizes) {
    noctavel_test::ScratchDir dir;
    const Bytes data = noctavel_test::pseudo_random_bytes(100'000, 7);
    // The sizes go from single bytes to half the data, with 8191, 8192 and 8193 just below, on and
    // just above a power of two, where an off-by-one at a buffer edge would show.
    for (std::size_t piece : {1u, 100u, 8191u, 8192u, 8193u, 50'000u}) {
        auto path = dir / ("f" + std::to_string(piece));
        auto writer = BufferedFileWriter::create(path);
        ASSERT_TRUE(writer);
        // The last piece is cut to what remains: with 8193, twelve full pieces cover 98,316 bytes
        // and the thirteenth holds 1,684. An uncut subspan would run past the end.
        for (std::size_t i = 0; i < data.size(); i += piece)
            ASSERT_TRUE(writer->write_all(ByteSpan(data).subspan(i, std::min(piece, data.size() - i))));
        // Must come before the file is compared, as a buffered writer may still hold the tail
        // until then.
        ASSERT_TRUE(writer->finish());
        EXPECT_EQ(noctavel_test::read_file(path), data) << piece;

        auto reader = BufferedFileReader::open(path);
        ASSERT_TRUE(reader);
        Bytes back(data.size());
        for (std::size_t i = 0; i < back.size(); i += piece)
            ASSERT_TRUE(reader->read_exact(MutableByteSpan(back).subspan(i, std::min(piece, back.size() - i))));
        Bytes one(1);
        // At the end of the file a plain read succeeds with a count of 0, unlike read_exact, which
        // reports an early end as an error.
        EXPECT_EQ(reader->read(one).value(), 0u);
        EXPECT_EQ(back, data) << piece;
    }
}

TEST(ByteIoTest, OpeningWithoutFollowingRefusesALink) {
    noctavel_test::ScratchDir dir;
    noctavel_test::write_file(dir / "target", "x");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    // Shows that ReadSource does open a regular file, so the refusal below is due to the link and
    // not to the mode.
    EXPECT_TRUE(File::open(dir / "target", OpenMode::ReadSource));
    EXPECT_TRUE(File::open(dir / "link", OpenMode::Read));
    auto refused = File::open(dir / "link", OpenMode::ReadSource);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), IoKind::FilesystemLoop);
}

TEST(ByteIoTest, SecureBytesWorksAsAVector) {
    SecureBytes b;
    // A thousand single pushes make the storage grow repeatedly, so the contents must survive each
    // move. Values wrap at 256: the last one, 999, is stored as 231.
    for (int i = 0; i < 1000; ++i) b.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(b.size(), 1000u);
    EXPECT_EQ(b[999], static_cast<std::uint8_t>(999));
}

}  // namespace
