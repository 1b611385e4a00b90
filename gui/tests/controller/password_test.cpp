// The password entry: what is published after each edit and change of mode, in which order,
// and how the stored texts are held and let go.
#include "password.hpp"

#include <gtest/gtest.h>

#include <QStringList>
#include <cstring>
#include <map>

#include "app.hpp"
#include "destination.hpp"
#include "operation_support.hpp"
#include "support.hpp"

using namespace noctavel_gui;
using namespace noctavel_gui::controller;
using noctavel_gui::test::ShownApp;
using noctavel_gui::test::WriteJournal;

namespace {

// Watches the nine password properties.
void watch_password_properties(WriteJournal& journal) {
    // The names given here are the ones that the expected journal entries use. Entries follow the
    // order in which the signals arrive, not the order of these lines, so the journal shows the
    // controller's own order of writing.
    journal.watch("score", &AppState::password_scoreChanged, &AppState::password_score);
    journal.watch("label", &AppState::password_score_labelChanged, &AppState::password_score_label);
    journal.watch("length", &AppState::password_meets_lengthChanged, &AppState::password_meets_length);
    journal.watch("strength", &AppState::password_meets_scoreChanged, &AppState::password_meets_score);
    journal.watch("warning", &AppState::password_warningChanged, &AppState::password_warning);
    journal.watch("confirmed", &AppState::password_confirm_has_contentChanged,
                  &AppState::password_confirm_has_content);
    journal.watch("match", &AppState::password_match_okChanged, &AppState::password_match_ok);
    journal.watch("error", &AppState::password_validation_errorChanged, &AppState::password_validation_error);
    journal.watch("acceptable", &AppState::password_acceptableChanged, &AppState::password_acceptable);
}

void set_mode(ShownApp& shown, bool encrypt) { shown.state().setProperty("is_encrypt_mode", encrypt); }

// The published values as one unit, so that a test compares them all at once. The validation error
// is left out because published() checks it separately.
struct Published {
    int score;
    QString label;
    bool length;
    bool strength;
    QString warning;
    bool confirmed;
    bool match;
    bool acceptable;
    friend bool operator==(const Published&, const Published&) = default;
    // GoogleTest finds this function by argument-dependent lookup and prints a failed comparison
    // with it, field by field.
    friend void PrintTo(const Published& p, std::ostream* out) {
        *out << p.score << " " << p.label.toStdString() << " length " << p.length << " strength "
             << p.strength << " warning '" << p.warning.toStdString() << "' confirmed " << p.confirmed
             << " match " << p.match << " acceptable " << p.acceptable;
    }
};

Published published(const AppState& s) {
    // In each situation tested through this helper the validation error is expected to be empty,
    // so it is checked here once for all callers.
    EXPECT_TRUE(s.password_validation_error().isEmpty());
    return {s.password_score(),       s.password_score_label(), s.password_meets_length(),
            s.password_meets_score(), s.password_warning(),     s.password_confirm_has_content(),
            s.password_match_ok(),    s.password_acceptable()};
}

// Sets each password property to a value other than the one in `next`, so that each write of
// the controller's next publication shows.
void scramble_against(App& app, const Published& next) {
    // The number and the texts get values that no expectation here contains, so only the booleans
    // of `next` are needed, each written inverted. A value left equal to the coming one would give
    // no signal and would be missing from the journal.
    app.set_password_score(-1);
    app.set_password_score_label(QStringLiteral("?"));
    app.set_password_meets_length(!next.length);
    app.set_password_meets_score(!next.strength);
    app.set_password_warning(QStringLiteral("?"));
    app.set_password_confirm_has_content(!next.confirmed);
    app.set_password_match_ok(!next.match);
    app.set_password_validation_error(QStringLiteral("?"));
    app.set_password_acceptable(!next.acceptable);
}

}  // namespace

// Checks that an edit publishes all nine values in a fixed order, with `acceptable` last, even
// when only one of the two texts was touched.
TEST(PasswordEntry, EachEditPublishesEveryValueInOrderInBothModes) {
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypting" : "restoring");
        ShownApp shown(true, false);
        set_mode(shown, encrypt);
        PasswordUiState state;
        WriteJournal journal(shown.state());
        watch_password_properties(journal);

        // With no confirmation yet, the two modes differ in a single value: encryption still
        // refuses the password, restoration already accepts it. That is why the last field is
        // `!encrypt`.
        scramble_against(shown.app(), {4, "très fort", true, true, "", false, false, !encrypt});
        // The scrambling writes are journalled too, so they are cleared to leave only what the
        // edit publishes.
        journal.entries.clear();
        password_edited(shown.app(), state, QStringLiteral("tulipe-orage-velours-1987"));
        EXPECT_EQ(journal.entries, (QStringList{"score=4", "label=très fort", "length=true", "strength=true",
                                                "warning=", "confirmed=false", "match=false",
                                                "error=", encrypt ? "acceptable=false" : "acceptable=true"}));

        // The confirmation alone re-assesses the password too and publishes everything again.
        scramble_against(shown.app(), {4, "très fort", true, true, "", true, true, true});
        journal.entries.clear();
        // Only the confirmation is passed in. The password comes from `state`, where the previous
        // edit stored it, and the match depends on that.
        confirm_edited(shown.app(), state, QStringLiteral("tulipe-orage-velours-1987"));
        EXPECT_EQ(journal.entries,
                  (QStringList{"score=4", "label=très fort", "length=true", "strength=true",
                               "warning=", "confirmed=true", "match=true", "error=", "acceptable=true"}));
    }
}

// When encrypting, a password is acceptable only if length, strength and match all hold.
// "motdepasse12" has its 12 characters but scores 1, "Lune&Soleil" scores 3 but has 11, and
// "ab12cd34ef56" passes with 12 and 3. When restoring, any password that is not empty will do,
// whatever the confirmation says.
TEST(PasswordEntry, PublishesTheAssessmentAndTheMatchOfTheTexts) {
    // Length is counted in characters, not bytes: 11 accented letters take 22 bytes in UTF-8 and
    // are still too short. The match is exact, without folding case or normalising accents, and
    // two empty texts do not count as a match. `confirmed` only says that the confirmation has
    // content.
    const struct {
        const char* description;
        bool encrypt;
        QString password;
        QString confirmation;
        Published expected;
    } cases[] = {
        {"nothing typed", true, "", "", {0, "très faible", false, false, "", false, false, false}},
        {"strong and confirmed",
         true,
         "tulipe-orage-velours-1987",
         "tulipe-orage-velours-1987",
         {4, "très fort", true, true, "", true, true, true}},
        {"strong, not confirmed",
         true,
         "tulipe-orage-velours-1987",
         "",
         {4, "très fort", true, true, "", false, false, false}},
        {"a confirmation that differs",
         true,
         "tulipe-orage-velours-1987",
         "tulipe-orage-velours-198",
         {4, "très fort", true, true, "", true, false, false}},
        {"letter case counts",
         true,
         "tulipe-orage-velours-1987",
         "Tulipe-orage-velours-1987",
         {4, "très fort", true, true, "", true, false, false}},
        {"composed and decomposed accents differ",
         true,
         QStringLiteral("tulipe-orage-velours-été"),
         QStringLiteral("tulipe-orage-velours-e\u0301te\u0301"),
         {4, "très fort", true, true, "", true, false, false}},
        {"long enough but weak",
         true,
         "motdepasse12",
         "motdepasse12",
         {1, "faible", true, false, "This is close to a widely used password", true, true, false}},
        {"strong enough but short",
         true,
         "Lune&Soleil",
         "Lune&Soleil",
         {3, "fort", false, true, "", true, true, false}},
        {"score 3 and long enough",
         true,
         "ab12cd34ef56",
         "ab12cd34ef56",
         {3, "fort", true, true, "", true, true, true}},
        {"12 accented letters are 12 characters",
         true,
         QStringLiteral("éééééééééééé"),
         "",
         {0, "très faible", true, false, "A repeated character such as \"aaa\" is easy to guess", false,
          false, false}},
        {"11 accented letters are not",
         true,
         QStringLiteral("ééééééééééé"),
         "",
         {0, "très faible", false, false, "A repeated character such as \"aaa\" is easy to guess", false,
          false, false}},
        {"restoring: any password", false, "x", "", {0, "très faible", false, false, "", false, false, true}},
        {"restoring: whatever the confirmation",
         false,
         "x",
         "y",
         {0, "très faible", false, false, "", true, false, true}},
        {"restoring: no password", false, "", "x", {0, "très faible", false, false, "", true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        ShownApp shown(true, false);
        set_mode(shown, c.encrypt);
        PasswordUiState state;
        // The confirmation goes in first, so the values compared are those published by
        // password_edited. They can be right only if that call takes the stored confirmation into
        // account.
        confirm_edited(shown.app(), state, c.confirmation);
        password_edited(shown.app(), state, c.password);
        EXPECT_EQ(published(shown.state()), c.expected);
    }
}

// Both directions must end in the same state, since an empty password is acceptable in neither
// mode.
TEST(PasswordEntry, AChangeOfModeEmptiesBothTextsAndForgetsTheOutput) {
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "to encrypting" : "to restoring");
        ShownApp shown(true, false);
        PasswordUiState state;
        DestState dest;
        // Both texts and the output are filled first, because emptying them could not be seen on a
        // fresh state.
        password_edited(shown.app(), state, QStringLiteral("tulipe-orage-velours-1987"));
        confirm_edited(shown.app(), state, QStringLiteral("tulipe-orage-velours-1987"));
        dest.output = "/sorties/a.enc";
        dest.filename = QStringLiteral("a.enc");

        set_mode(shown, encrypt);
        mode_changed(shown.app(), state, dest);
        EXPECT_TRUE(state.password.empty());
        EXPECT_TRUE(state.confirmation.empty());
        EXPECT_FALSE(dest.output);
        // Only the chosen output is forgotten; the file name beside it survives the change of
        // mode.
        EXPECT_EQ(dest.filename, QStringLiteral("a.enc"));
        EXPECT_EQ(published(shown.state()),
                  (Published{0, "très faible", false, false, "", false, false, false}));
    }
}

TEST(PasswordEntry, KeepsTheTextsAsTypedInUtf8) {
    ShownApp shown(true, false);
    PasswordUiState state;
    password_edited(shown.app(), state, QStringLiteral("clé 🔑 secrète"));
    // The expected bytes are written out, so the check does not depend on how this source is
    // encoded. Each accented letter takes two bytes, and the key symbol, a surrogate pair in
    // UTF-16, becomes one sequence of four.
    EXPECT_EQ(state.password.view(), "cl\xc3\xa9 \xf0\x9f\x94\x91 secr\xc3\xa8te");
    // An empty edit replaces the stored text instead of being ignored.
    password_edited(shown.app(), state, QString());
    EXPECT_TRUE(state.password.empty());
    EXPECT_TRUE(state.confirmation.empty());
}

// ------------------------------------------------------------------ wiping

namespace {

// Every block a recording allocator has handed out and not yet taken back, with its size.
std::map<const void*, std::size_t> g_live_blocks;
// Blocks taken back whose bytes were not all zero by then.
int g_unwiped_releases = 0;

// Hands blocks out through the wiping allocator and, when one comes back, checks after the
// wipe that it holds zeros only, then lets it go.
template <class T>
struct RecordingAllocator {
    using value_type = T;
    RecordingAllocator() noexcept = default;
    // Containers may rebind their allocator to another element type, which needs this conversion.
    // There is nothing to copy, because the records are global and not kept in the allocator.
    template <class U>
    RecordingAllocator(const RecordingAllocator<U>&) noexcept {}  // NOLINT: rebinding

    T* allocate(std::size_t n) {
        T* p = noctavel_core::WipingAllocator<T>{}.allocate(n);
        // Recorded in bytes, not elements, because in_a_live_block compares byte addresses.
        g_live_blocks[p] = n * sizeof(T);
        return p;
    }
    void deallocate(T* p, std::size_t n) noexcept {
        // Wiping and freeing are separate steps here because the bytes can be inspected only while
        // the block is still allocated. The range is the full allocation, n × sizeof(T), and not
        // just the length of the text it held.
        noctavel_core::secure_wipe(p, n * sizeof(T));
        // An unsigned char pointer may examine the bytes of an object of any type.
        const auto* bytes = reinterpret_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n * sizeof(T); ++i)
            if (bytes[i] != 0) {
                // Counts the block once, however many bytes remain, and then leaves the loop.
                ++g_unwiped_releases;
                break;
            }
        // Struck off before the memory is released, since the next allocation may receive the same
        // address.
        g_live_blocks.erase(p);
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    friend bool operator==(const RecordingAllocator&, const RecordingAllocator<U>&) noexcept {
        // With no state per object, any instance can release what another allocated. A container
        // may therefore take over a block when it is moved, instead of copying the text.
        return true;
    }
};

using RecordedSecret = BasicSecretText<RecordingAllocator<char>>;

// Whether `text` lies within a block of the allocator (and so is wiped when that goes).
bool in_a_live_block(std::string_view text) {
    for (const auto& [block, size] : g_live_blocks) {
        const auto* start = static_cast<const char*>(block);
        // The whole text must fit, from its first byte to the address just past its last. A short
        // text stored inline would lie inside the string object itself and so in none of the
        // recorded blocks.
        if (text.data() >= start && text.data() + text.size() <= start + size) return true;
    }
    return false;
}

}  // namespace

// Follows the number of live blocks through construction, assignment, copy, move and clearing. The
// inner scope ends before the last two checks, so the destructors have run by then.
TEST(SecretText, HoldsEvenAShortTextInABlockOfItsOwnAndLetsEachBlockGoAtOnce) {
    // The record is global, and the exact counts below hold only if it starts empty.
    g_live_blocks.clear();
    {
        // A short text would sit inline in a string; here it is in the allocator's block.
        RecordedSecret secret("abc");
        EXPECT_TRUE(in_a_live_block(secret.view()));
        EXPECT_EQ(g_live_blocks.size(), 1u);

        // Replaced by a shorter text: the longer one's block goes then, not later.
        const void* first = g_live_blocks.begin()->first;
        // The new text gets its block while the old one is still live, so the two addresses
        // differ. That `first` is no longer recorded therefore proves a release and not a reuse of
        // the same address.
        secret = RecordedSecret("ab");
        EXPECT_EQ(g_live_blocks.size(), 1u);
        EXPECT_FALSE(g_live_blocks.contains(first));
        EXPECT_EQ(secret.view(), "ab");

        // A copy has a block of its own; copying over a text lets that text's block go.
        RecordedSecret copy = secret;
        EXPECT_EQ(g_live_blocks.size(), 2u);
        // Three blocks exist for a moment: those of `secret`, the old `copy` and the new text. A
        // count of 2 afterwards shows that the old block went during the assignment.
        copy = RecordedSecret("une autre phrase secrète bien plus longue");
        EXPECT_EQ(g_live_blocks.size(), 2u);
        // The reverse direction, a short text over a long one: the long block must go as well,
        // instead of being kept as spare capacity with its old content.
        copy = secret;
        EXPECT_EQ(g_live_blocks.size(), 2u);
        EXPECT_EQ(copy, secret);

        // A move hands the block over and leaves nothing behind.
        RecordedSecret moved = std::move(copy);
        EXPECT_TRUE(copy.empty());  // NOLINT: the moved-from state is what is tested
        // Still two, one for `secret` and one for `moved`: the move neither allocated a block nor
        // left one with `copy`.
        EXPECT_EQ(g_live_blocks.size(), 2u);

        // Emptied: no block is left.
        moved.clear();
        EXPECT_TRUE(moved.empty());
        // The block that remains belongs to `secret`. Clearing has to give the memory back, not
        // just set the length to zero.
        EXPECT_EQ(g_live_blocks.size(), 1u);

        // Encoded from the interface's text straight into one block.
        const RecordedSecret typed = RecordedSecret::from_utf16(QStringLiteral("mot de passe été"));
        // The 16 UTF-16 units become 18 bytes, because each of the two accented letters takes two.
        EXPECT_EQ(typed.view(), "mot de passe \xc3\xa9t\xc3\xa9");
        EXPECT_TRUE(in_a_live_block(typed.view()));
        // One block for `secret` and one for `typed`: no intermediate buffer of the encoding is
        // left behind.
        EXPECT_EQ(g_live_blocks.size(), 2u);
    }
    // All the texts have been destroyed, so a block still listed here would be a leak.
    EXPECT_TRUE(g_live_blocks.empty());
    // Covers every release since the start of the program, including those of temporaries and
    // replaced texts, and not only the final destructors.
    EXPECT_EQ(g_unwiped_releases, 0);
}
