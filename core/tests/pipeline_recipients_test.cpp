// Packing for recipients and restoring from a sender through the pipeline.
#include <gtest/gtest.h>

#include "ed25519.hpp"
#include "noctavel_core/pipeline.hpp"
#include "test_support.hpp"

namespace {

using namespace noctavel_core;
using namespace noctavel_core::pipeline;
using noctavel_test::Ed25519Signer;
using noctavel_test::has_entry_with_prefix;
using noctavel_test::kMiB;
using noctavel_test::list_names;
using noctavel_test::no_temporaries;
using noctavel_test::pseudo_random_bytes;
using noctavel_test::read_file;
using noctavel_test::ScratchDir;
using noctavel_test::write_file;
namespace fs = std::filesystem;

// Byte i is seed + i, so key_of(1) runs 1, 2, ... 32 and key_of(2) runs 2, 3, ... 33, and the two
// differ at each position. The same seed gives the same key again, which lets packing and
// restoring build it separately.
v3::FileKey key_of(std::uint8_t seed) {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i);
    return v3::FileKey::from_bytes(k);
}

// Recipient i takes its two byte strings from the numbers i and 100 + i. For n = 65, the largest
// count used here, these run over 0..64 and 100..164 and do not overlap.
std::vector<v3::Recipient> recipients(std::size_t n) {
    std::vector<v3::Recipient> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({pseudo_random_bytes(16, i), pseudo_random_bytes(48, 100 + i)});
    return out;
}

struct Fixture {
    // Must stay the first member: src and container are initialised from it, and members are
    // initialised in declaration order.
    ScratchDir dir;
    fs::path src;
    fs::path container;
    Ed25519Signer signer;
    std::vector<ProgressUpdate> packing_calls;

    Fixture() : src(dir / "dossier"), container(dir / "c.enc") {
        fs::create_directories(src / "sub");
        write_file(src / "a.txt", "alpha");
        // Incompressible, so the container has two chunks.
        write_file(src / "sub" / "b.bin", pseudo_random_bytes(kMiB + 1000, 3));
    }

    std::expected<Warnings, PipelineError> pack(std::size_t recipient_count = 3) {
        // The key is fixed to key_of(1), so a test that restores with another seed holds a wrong
        // key. The callback returns true to let the operation go on, and packing_calls keeps
        // growing if a test packs more than once.
        return encrypt_paths_for_recipients(std::vector<fs::path>{src}, container, key_of(1),
                                            recipients(recipient_count), signer, [this](const ProgressUpdate& u) {
                                                packing_calls.push_back(u);
                                                return true;
                                            });
    }
};

TEST(PipelineRecipients, RoundTrip) {
    Fixture f;
    auto packed = f.pack();
    ASSERT_TRUE(packed) << packed.error().display();
    EXPECT_EQ(f.signer.sender_id_calls, 1);
    EXPECT_EQ(f.signer.sign_calls, 1);
    // One report per chunk: the 1 MiB + 1000 bytes of b.bin do not fit in a single chunk of 1 MiB.
    ASSERT_EQ(f.packing_calls.size(), 2u);

    auto verifier = f.signer.verifier();
    std::vector<ProgressUpdate> restoring_calls;
    // Neither out nor out/dest exists yet, so the restore has to create both.
    auto restored = decrypt_to_dir_from_sender(f.container, f.dir / "out" / "dest", key_of(1), verifier,
                                               ArchiveLimits{}, [&](const ProgressUpdate& u) {
                                                   restoring_calls.push_back(u);
                                                   return true;
                                               });
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_EQ(verifier.calls, 1);
    EXPECT_EQ(restoring_calls, f.packing_calls);
    EXPECT_EQ(read_file(f.dir / "out" / "dest" / "dossier" / "a.txt"), read_file(f.src / "a.txt"));
    EXPECT_EQ(read_file(f.dir / "out" / "dest" / "dossier" / "sub" / "b.bin"), read_file(f.src / "sub" / "b.bin"));
    EXPECT_TRUE(no_temporaries(f.dir.path()));
}

TEST(PipelineRecipients, RefusedSignatureCreatesNothing) {
    Fixture f;
    ASSERT_TRUE(f.pack());
    // The file key used below is the right one, which leaves the signature as the only thing to
    // refuse. This relies on two default-constructed signers having different keys.
    Ed25519Signer stranger;
    auto verifier = stranger.verifier();
    auto r = decrypt_to_dir_from_sender(f.container, f.dir / "p" / "dest", key_of(1), verifier, ArchiveLimits{},
                                        [](const ProgressUpdate&) { return true; });
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), PipelineError::Kind::Format);
    EXPECT_EQ(r.error().format()->kind(), FormatError::Kind::Corrupted);
    EXPECT_EQ(verifier.calls, 1);
    // Looking for the parent p, and not just dest, also catches an intermediate folder left
    // behind.
    EXPECT_FALSE(fs::exists(f.dir / "p"));
    EXPECT_TRUE(no_temporaries(f.dir.path()));
}

TEST(PipelineRecipients, WrongFileKeyFailsBeforeAnyProgress) {
    Fixture f;
    ASSERT_TRUE(f.pack());
    auto verifier = f.signer.verifier();
    int calls = 0;
    // The expression counts the report and yields true, so an unexpected report shows up in the
    // count instead of cancelling the restore.
    auto r = decrypt_to_dir_from_sender(f.container, f.dir / "dest", key_of(2), verifier, ArchiveLimits{},
                                        [&](const ProgressUpdate&) { return ++calls > 0; });
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), PipelineError::Kind::Format);
    // A wrong file key is reported under the same kind as a wrong password. The zero counts below
    // show that it is found before the verifier is asked.
    EXPECT_EQ(r.error().format()->kind(), FormatError::Kind::WrongPassword);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(verifier.calls, 0);
    EXPECT_FALSE(fs::exists(f.dir / "dest"));
}

TEST(PipelineRecipients, RecipientBoundIsTestedAfterPacking) {
    Fixture f;
    write_file(f.container, "previous");
    // 65 recipients are over the bound. The refusal is a header error that comes before the first
    // report, and the old output must survive it.
    auto r = f.pack(65);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), PipelineError::Kind::Format);
    EXPECT_EQ(r.error().format()->kind(), FormatError::Kind::InvalidHeader);
    EXPECT_TRUE(f.packing_calls.empty());
    EXPECT_EQ(read_file(f.container), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_TRUE(no_temporaries(f.dir.path()));
}

TEST(PipelineRecipients, SignerIsNotAskedWhenPackingFails) {
    Fixture f;
    // The only source does not exist, so the archive stage fails with NotFound. The zero counters
    // then prove that the signer is not involved until there is an archive to sign.
    auto r = encrypt_paths_for_recipients(std::vector<fs::path>{f.dir / "missing"}, f.container, key_of(1),
                                          recipients(1), f.signer, [](const ProgressUpdate&) { return true; });
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), PipelineError::Kind::Archive);
    EXPECT_EQ(r.error().archive()->io()->kind(), IoKind::NotFound);
    EXPECT_EQ(f.signer.sender_id_calls, 0);
    EXPECT_EQ(f.signer.sign_calls, 0);
    EXPECT_FALSE(fs::exists(f.container));
}

}  // namespace
