// Encrypting and restoring through every screen of the real window, with the real controller
// and engine: files dropped on the window, the mode cards, the password screen, the
// destination browser, the progress screen and the result screen, all driven by synthetic
// input events, the outcome read back through accessibility and from the disk.
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuick/private/qquicktext_p.h>
#include <QtQuick/private/qquicktext_p_p.h>

#include <QElapsedTimer>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app.hpp"
#include "noctavel_core/format.hpp"
#include "noctavel_core/pipeline.hpp"
#include "shown_text.hpp"
#include "startup.hpp"
#include "support.hpp"
#include "test_support.hpp"

Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

using namespace noctavel_gui;
using noctavel_gui::test::ShownApp;
using noctavel_test::archive_stream;
using noctavel_test::Bytes;
using noctavel_test::kCheapest;
using noctavel_test::list_names;
using noctavel_test::no_temporaries;
using noctavel_test::read_file;
using noctavel_test::ScratchDir;
using noctavel_test::write_container_of_stream;
using noctavel_test::write_file;
namespace fs = std::filesystem;

namespace {

const QString strong_password = QStringLiteral("tulipe-orage-velours-1987");

// A file of `mebibytes` MiB of text-like content: one MiB of words drawn from a small
// vocabulary, over and over (the compressor's window is far shorter than a MiB). DEFLATE has
// real work to do on it: packing it takes seconds.
void write_large_file(const fs::path& path, int mebibytes) {
    std::mt19937 random(256);
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    std::vector<std::string> vocabulary(5000);
    for (std::string& word : vocabulary)
        for (std::size_t length = 2 + random() % 8; word.size() < length;) word += letters[random() % 26];
    std::string block;
    while (block.size() < 1048576) block += vocabulary[random() % vocabulary.size()] + ' ';
    block.resize(1048576);
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < mebibytes; ++i) out.write(block.data(), std::streamsize(block.size()));
}

QString text_of(const fs::path& path) { return QString::fromUtf8(path.native()); }
// A path as the result screen shows it among other words: each component in an isolate of its
// own.
QString isolated(const fs::path& path) { return noctavel_gui::test::isolated_components(text_of(path)); }

// Every file and folder under `root`, relative, with each file's content.
std::map<std::string, std::optional<Bytes>> tree(const fs::path& root) {
    std::map<std::string, std::optional<Bytes>> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory())
            out[relative] = std::nullopt;
        else
            out[relative] = read_file(entry.path());
    }
    return out;
}

// Where words are drawn in a text item: for each of `words`, found in its text after the one
// before (from `from` on), the line of the item's layout that holds its first character and
// that character's x on the line. A word not found is on line -1.
struct Drawn {
    int line;
    qreal x;
};
std::vector<Drawn> drawn(QQuickItem* item, const QStringList& words, qsizetype from) {
    auto* text = qobject_cast<QQuickText*>(item);
    const QTextLayout& layout = QQuickTextPrivate::get(text)->layout;
    std::vector<Drawn> found;
    for (const QString& word : words) {
        from = text->text().indexOf(word, from);
        if (from < 0) {
            found.push_back({-1, 0});
            return found;
        }
        const QTextLine line = layout.lineForTextPosition(int(from));
        found.push_back({line.lineNumber(), line.cursorToX(int(from))});
        from += word.size();
    }
    return found;
}

// True when the words given to drawn() are on one line, each of them from the `ordered`-th on
// right of the one before: in reading order.
bool on_one_line_in_order(const std::vector<Drawn>& words, std::size_t ordered) {
    for (std::size_t i = 1; i < words.size(); ++i)
        if (words[i].line != words[0].line || words[i].line < 0 ||
            (i > ordered && words[i].x <= words[i - 1].x))
            return false;
    return true;
}

// The components of `path`, as a text item draws them: each on one line.
QStringList components(const fs::path& path) {
    QStringList parts;
    for (const fs::path& part : path.relative_path()) parts << ShownText().one_line(text_of(part));
    return parts;
}

QByteArray described(const std::vector<Drawn>& words) {
    QStringList parts;
    for (const Drawn& word : words) parts << QStringLiteral("line %1 x %2").arg(word.line).arg(word.x);
    return parts.join(QStringLiteral(", ")).toUtf8();
}

// The window with the controller behind it, as main starts them; both browsers start from the
// scratch folder.
class Window {
public:
    explicit Window(const fs::path& home) : m_home(home.native()) {
        controller = controller::start(shown.app(), [this](const char* name) -> const char* {
            return std::string_view(name) == "HOME" ? m_home.c_str() : nullptr;
        });
        shown.app().set_show_splash(false);
        shown.settle();
    }
    ~Window() { controller::shut_down(controller); }

    // Drops files and folders on the window, as a file manager does.
    void drop(const std::vector<fs::path>& paths) {
        QList<QUrl> urls;
        for (const fs::path& path : paths) urls << QUrl::fromLocalFile(text_of(path));
        shown.drop(urls);
    }

    void click(const char* name) { shown.click(shown.item(QString::fromLatin1(name))); }
    // Clicks into a field and types, after emptying it.
    void type_into(const char* name, const QString& text) {
        click(name);
        QTest::keyClick(&shown.window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&shown.window(), Qt::Key_Delete);
        shown.type(text);
    }
    bool screen_is(int screen) {
        return QTest::qWaitFor([&] { return shown.state().current_screen() == screen; }, 60000) &&
               (shown.settle(), true);
    }
    // The title and the detail of the result card, as assistive technology reads them.
    QStringList result_texts() {
        QAccessible::setActive(true);
        QStringList texts;
        for (const char* name : {"result_title", "result_detail"})
            if (QQuickItem* line = shown.find(QString::fromLatin1(name)))
                texts << QAccessible::queryAccessibleInterface(line)->text(QAccessible::Name);
        return texts;
    }

    // Main screen to result screen: a mode card, the password (twice when encrypting), the
    // destination browser opened on the proposal, moved to `folder` when given, saved.
    void run(bool encrypt, const QString& password, const std::optional<fs::path>& folder = std::nullopt) {
        save(encrypt, password, folder);
        QVERIFY(screen_is(3));
    }

    // Main screen to the destination browser's save button, pressed; the screen it leads to is
    // the caller's to see.
    void save(bool encrypt, const QString& password, const std::optional<fs::path>& folder = std::nullopt) {
        QVERIFY(screen_is(0));
        click(encrypt ? "encrypt_card" : "decrypt_card");
        QVERIFY(screen_is(1));
        type_into("password_field", password);
        if (encrypt) type_into("confirm_field", password);
        QVERIFY(shown.item(QStringLiteral("continue_button"))->isEnabled());
        click("continue_button");
        QVERIFY(screen_is(4));
        if (folder) {
            type_into("path_field", text_of(*folder));
            QTest::keyClick(&shown.window(), Qt::Key_Return);
            shown.settle();
        }
        click("save_button");
        shown.settle();
    }

    // Presses "Annuler" while the encryption packs: it ends there, before the container stage
    // has written its first chunk, with the cancellation's result. Tells how long that took.
    void cancel_while_packing() {
        QElapsedTimer clock;
        clock.start();
        click("cancel_button");
        QVERIFY(screen_is(3));
        qInfo("the cancellation shown %lld ms after the click", clock.elapsed());
        QCOMPARE(result_texts(), (QStringList{QStringLiteral("❌  Chiffrement annulé"),
                                              QStringLiteral("Aucun fichier n'a été créé.")}));
        QCOMPARE(shown.state().progress_chunk_label(), QString());
    }

    // The texts of the progress screen, as assistive technology reads them.
    QStringList progress_texts() {
        QAccessible::setActive(true);
        QStringList texts;
        for (const char* name : {"progress_title", "percent_text", "chunk_text"})
            if (QQuickItem* line = shown.find(QString::fromLatin1(name)))
                texts << QAccessible::queryAccessibleInterface(line)->text(QAccessible::Name);
        return texts;
    }

    void new_operation() {
        click("new_operation_button");
        QVERIFY(screen_is(0));
    }

    // Empties the selection list through the rows' remove marks.
    void clear_selection() {
        while (QQuickItem* mark = shown.find(QStringLiteral("row_remove"))) {
            shown.click(mark);
            shown.settle();
        }
    }

    ShownApp shown;
    controller::Controller controller;

private:
    std::string m_home;
};

}  // namespace

class OperationEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void a_selection_is_encrypted_and_restored_through_every_screen();
    void a_wrong_password_restores_nothing();
    void restoring_twice_into_the_same_folder_is_refused();
    void a_cancelled_encryption_leaves_nothing();
    void thousands_of_skipped_links_are_listed_up_to_a_bound();
    void a_new_save_leads_back_to_the_running_encryption_and_its_cancel();
    void names_in_warnings_neither_break_nor_turn_their_lines();
    void names_in_failures_and_headlines_neither_break_nor_turn_their_lines();
};

void OperationEndToEndTest::a_selection_is_encrypted_and_restored_through_every_screen() {
    ScratchDir dir;
    fs::create_directories(dir / "src" / "sous");
    write_file(dir / "src" / "vide", "");
    write_file(dir / "src" / "texte.txt", "Des données à protéger.\n");
    write_file(dir / "src" / "sous" / "gros.bin", noctavel_test::pseudo_random_bytes(1048577, 11));
    fs::create_directory(dir / "sorties");
    Window window(dir.path());

    window.drop({dir / "src" / "vide", dir / "src" / "texte.txt", dir / "src" / "sous"});
    QCOMPARE(window.shown.item(QStringLiteral("selection_header"))->property("text").toString(),
             QStringLiteral("Sélection actuelle (3 élément(s))"));

    // Several items: "archive.enc" is proposed in the first one's folder; it goes elsewhere.
    window.run(true, strong_password, dir / "sorties");
    const fs::path archive = dir / "sorties" / "archive.enc";
    QCOMPARE(window.result_texts(), (QStringList{QStringLiteral("✅  Chiffrement réussi"),
                                                 QStringLiteral("Fichier créé : ") + isolated(archive)}));
    QVERIFY(fs::is_regular_file(archive));
    QVERIFY(no_temporaries(dir / "sorties"));
    QVERIFY(no_temporaries(dir / "src"));
    // Written at the application's cost: 65,536 KiB, 3 passes, 4 lanes.
    const Bytes bytes = read_file(archive);
    const auto header =
        noctavel_core::format::Header::parse(std::span<const std::uint8_t, noctavel_core::format::kHeaderLen>(
            bytes.data(), noctavel_core::format::kHeaderLen));
    QCOMPARE(header.params, (noctavel_core::crypto::Argon2Params{65536, 3, 4}));

    // The archive alone, restored into the proposed new folder beside it.
    window.new_operation();
    window.clear_selection();
    window.drop({archive});
    window.run(false, strong_password);
    const fs::path restored = dir / "sorties" / "archive_dechiffre";
    QCOMPARE(window.result_texts(),
             (QStringList{QStringLiteral("✅  Déchiffrement réussi"),
                          QStringLiteral("Fichiers restitués dans : ") + isolated(restored)}));
    QVERIFY(tree(restored) == tree(dir / "src"));
    QCOMPARE(list_names(dir / "sorties"), (std::vector<std::string>{"archive.enc", "archive_dechiffre"}));
}

void OperationEndToEndTest::a_wrong_password_restores_nothing() {
    ScratchDir dir;
    write_file(dir / "note.txt", "secret");
    QVERIFY(noctavel_core::pipeline::encrypt_paths(std::vector<fs::path>{dir / "note.txt"},
                                                   dir / "coffre.enc", strong_password.toStdString(),
                                                   kCheapest));
    Window window(dir.path());
    window.drop({dir / "coffre.enc"});
    window.run(false, QStringLiteral("pas le bon mot de passe"));
    QCOMPARE(window.result_texts(), (QStringList{QStringLiteral("❌  Mot de passe incorrect"),
                                                 QStringLiteral("mot de passe incorrect")}));
    QCOMPARE(list_names(dir.path()), (std::vector<std::string>{"coffre.enc", "note.txt"}));
}

void OperationEndToEndTest::restoring_twice_into_the_same_folder_is_refused() {
    ScratchDir dir;
    fs::create_directory(dir / "dossier");
    write_file(dir / "dossier" / "a.txt", "a");
    QVERIFY(noctavel_core::pipeline::encrypt_paths(std::vector<fs::path>{dir / "dossier"}, dir / "coffre.enc",
                                                   strong_password.toStdString(), kCheapest));
    Window window(dir.path());
    window.drop({dir / "coffre.enc"});
    window.run(false, strong_password);
    QCOMPARE(window.result_texts().value(0), QStringLiteral("✅  Déchiffrement réussi"));

    window.new_operation();
    window.run(false, strong_password);
    const fs::path clash = dir / "coffre_dechiffre" / "dossier";
    QCOMPARE(window.result_texts(),
             (QStringList{
                 QStringLiteral("❌  Élément déjà présent"),
                 isolated(clash) +
                     QStringLiteral(" existe déjà dans la destination : aucun élément n'a été déplacé")}));
    QCOMPARE(list_names(dir / "coffre_dechiffre"), std::vector<std::string>{"dossier"});
    QVERIFY(no_temporaries(dir.path()));
}

void OperationEndToEndTest::thousands_of_skipped_links_are_listed_up_to_a_bound() {
    ScratchDir dir;
    fs::create_directories(dir / "liens");
    write_file(dir / "liens" / "cible.txt", "cible");
    for (int i = 0; i < 5000; ++i)
        fs::create_symlink("cible.txt", dir / "liens" / ("lien-" + std::to_string(i)));
    Window window(dir.path());
    window.drop({dir / "liens"});
    window.run(true, strong_password);

    // Read as assistive technology reads it: the count of every skipped link, then the first
    // links one per line, then one line for the others.
    const QStringList texts = window.result_texts();
    QCOMPARE(texts.value(0), QStringLiteral("✅  Chiffrement réussi"));
    const QStringList lines = texts.value(1).split(u'\n');
    QCOMPARE(lines.size(), 203);
    QCOMPARE(lines[0], QStringLiteral("Fichier créé : ") + isolated(dir / "liens.enc") +
                           QStringLiteral(" (5000 élément(s) ignoré(s), voir détails ci-dessous)"));
    QVERIFY(lines[2].endsWith(QStringLiteral(" : lien symbolique ignoré (non suivi)")));
    QCOMPARE(lines[202], QStringLiteral("… et 4800 autres avertissements"));
}

void OperationEndToEndTest::a_cancelled_encryption_leaves_nothing() {
    ScratchDir dir;
    fs::create_directories(dir / "gros");
    const Bytes block = noctavel_test::pseudo_random_bytes(4 * 1048576, 5);
    for (int i = 0; i < 48; ++i) write_file(dir / "gros" / ("f" + std::to_string(i)), block);
    Window window(dir.path());
    window.drop({dir / "gros"});

    window.save(true, strong_password);
    QVERIFY(window.screen_is(2));
    window.cancel_while_packing();
    QCOMPARE(list_names(dir.path()), std::vector<std::string>{"gros"});
    QVERIFY(no_temporaries(dir / "gros"));
}

void OperationEndToEndTest::a_new_save_leads_back_to_the_running_encryption_and_its_cancel() {
    ScratchDir dir;
    write_large_file(dir / "film.bin", 768);
    Window window(dir.path());
    window.drop({dir / "film.bin"});
    window.save(true, strong_password);
    QVERIFY(window.screen_is(2));

    // The user leaves the running encryption for the information screen and goes back to the
    // main screen from there, then saves again: the progress screen shows the running
    // encryption, still packing, with nothing else changed.
    window.click("info_touch");
    QVERIFY(window.screen_is(5));
    window.click("back_touch");
    window.save(true, strong_password);
    QTest::qWait(200);
    QCOMPARE(window.shown.state().current_screen(), 2);
    QCOMPARE(window.progress_texts(),
             (QStringList{QStringLiteral("Chiffrement en cours…"), QStringLiteral("0 %"), QString()}));
    QCOMPARE(window.shown.state().result_title(), QString());

    // Its cancel, pressed at 0 % of the 768 MiB, ends it while it packs.
    window.cancel_while_packing();
    QCOMPARE(list_names(dir.path()), std::vector<std::string>{"film.bin"});
}

// Names that would break a line of the result or turn it around (an override, a line
// separator, a line feed, a carriage return, a tab) in the warnings of an encryption (a link
// skipped) and of a restore (an archive made with each name twice: the second renamed). Each
// warning is drawn on one line, its words in reading order, and read as drawn: each line break
// as "↵", another control character as "�", each path in an isolate of its own.
void OperationEndToEndTest::names_in_warnings_neither_break_nor_turn_their_lines() {
    ScratchDir dir;
    write_file(dir / "note.txt", "note");
    const fs::path link = dir / "lien\u202Eknil\n.lnk";
    fs::create_symlink("note.txt", link);
    Window window(dir.path());
    window.shown.resize(2000, 700);
    window.drop({dir / "note.txt", link});
    window.run(true, strong_password);
    QQuickItem* detail = window.shown.item(QStringLiteral("result_detail"));
    const QString encrypted = detail->property("text").toString();
    const qsizetype link_line = encrypted.indexOf(u"\n\n") + 2;
    const std::vector<Drawn> skipped =
        drawn(detail, {encrypted.mid(link_line, 1), u"symbolique"_qs, u"ignoré"_qs, u"(non"_qs, u"suivi)"_qs},
              link_line);
    QVERIFY2(on_one_line_in_order(skipped, 1), described(skipped));
    QCOMPARE(
        window.result_texts(),
        (QStringList{u"✅  Chiffrement réussi"_qs,
                     "Fichier créé : " + isolated(dir / "archive.enc") +
                         " (1 élément(s) ignoré(s), voir détails ci-dessous)\n\n" + isolated(dir.path()) +
                         "/\u2068lien\u202Eknil↵.lnk\u2069 : lien symbolique ignoré (non suivi)"}));

    const struct {
        std::string name;
        QString shown;
    } names[] = {{"rtl\u202Eegassem.txt", u"rtl\u202Eegassem.txt"_qs},
                 {"ligne\u2028deux.txt", u"ligne↵deux.txt"_qs},
                 {"lf\nz.txt", u"lf↵z.txt"_qs},
                 {"cr\rret.txt", u"cr↵ret.txt"_qs},
                 {"tab\tx.txt", u"tab\uFFFDx.txt"_qs}};
    std::vector<noctavel_test::StreamEntry> entries;
    for (const auto& [name, _] : names)
        entries.insert(entries.end(), {{name, 0, "premier"}, {name, 0, "second"}});
    write_container_of_stream(dir / "noms.enc", archive_stream(entries), strong_password.toStdString());
    window.new_operation();
    window.clear_selection();
    window.drop({dir / "noms.enc"});
    window.run(false, strong_password);
    const fs::path restored = dir / "noms_dechiffre";
    detail = window.shown.item(QStringLiteral("result_detail"));
    const QString text = detail->property("text").toString();
    const std::vector<Drawn> head =
        drawn(detail,
              {u"Fichiers"_qs, u"restitués"_qs, u"dans"_qs, u"(5"_qs, u"avertissement(s),"_qs, u"voir"_qs,
               u"détails"_qs, u"ci-dessous)"_qs},
              0);
    QVERIFY2(on_one_line_in_order(head, 0), described(head));
    QString expected = "Fichiers restitués dans : " + isolated(restored) +
                       " (5 avertissement(s), voir détails ci-dessous)\n";
    qsizetype next = text.indexOf(u"\n\n") + 2;
    int renamed = 0;
    for (const auto& [name, shown] : names) {
        const QString kept_end = QStringLiteral(".doublon-%1").arg(++renamed);
        // From the warning's first character to the end of the path its entry was kept under.
        const std::vector<Drawn> words = drawn(detail,
                                               {text.mid(next, 1), u"élément"_qs, u"déjà"_qs, u"présent"_qs,
                                                u"contenu"_qs, u"conservé"_qs, u"sous"_qs, kept_end},
                                               next);
        QVERIFY2(on_one_line_in_order(words, 1), name.c_str() + QByteArray(": ") + described(words));
        next = text.indexOf(u'\n', text.indexOf(kept_end, next)) + 1;
        expected += QStringLiteral("\n\u2068") + shown +
                    QStringLiteral("\u2069 : élément déjà présent : contenu conservé sous ") +
                    isolated(restored) + QStringLiteral("/\u2068") + shown + kept_end + u'\u2069';
        // The files keep their own names.
        QCOMPARE(read_file(restored / (name + kept_end.toStdString())),
                 (Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
    }
    QCOMPARE(window.result_texts(), (QStringList{u"✅  Déchiffrement réussi"_qs, expected}));
}

// Names that would break a failure or a headline or turn it around: an override in the name of
// an item that the destination already holds, line breaks in the name of an entry too long for
// the destination, an override and a line feed in the names of the folders an archive is made
// in. Each text is drawn on one line, its words in reading order and the components of each of
// its paths in theirs, and read as drawn: each line break as "↵", each component in an isolate
// of its own.
void OperationEndToEndTest::names_in_failures_and_headlines_neither_break_nor_turn_their_lines() {
    ScratchDir dir;
    const fs::path folder = dir / "dossier\u202ERLO" / "ligne\nbreak";
    fs::create_directories(folder);
    write_file(folder / "note.txt", "note");
    Window window(dir.path());
    window.shown.resize(2000, 700);
    const auto detail = [&] { return window.shown.item(QStringLiteral("result_detail")); };

    window.drop({folder / "note.txt"});
    window.run(true, strong_password);
    const fs::path archive = folder / "note.txt.enc";
    QVERIFY(fs::is_regular_file(archive));
    const std::vector<Drawn> headline =
        drawn(detail(), QStringList{u"Fichier"_qs, u"créé"_qs} + components(archive), 0);
    QVERIFY2(on_one_line_in_order(headline, 0), described(headline));
    QCOMPARE(window.result_texts(),
             (QStringList{
                 u"✅  Chiffrement réussi"_qs,
                 "Fichier créé : " + isolated(dir.path()) +
                     u"/\u2068dossier\u202ERLO\u2069/\u2068ligne↵break\u2069/\u2068note.txt.enc\u2069"_qs}));

    // An archive of one file named with an override, restored twice into the same folder.
    const std::string rtl = "rtl\u202Eegassem.txt";
    write_file(dir / rtl, "a");
    QVERIFY(noctavel_core::pipeline::encrypt_paths(std::vector<fs::path>{dir / rtl}, dir / "coffre.enc",
                                                   strong_password.toStdString(), kCheapest));
    window.new_operation();
    window.clear_selection();
    window.drop({dir / "coffre.enc"});
    window.run(false, strong_password);
    QCOMPARE(window.result_texts().value(0), QStringLiteral("✅  Déchiffrement réussi"));
    window.new_operation();
    window.run(false, strong_password);
    const fs::path restored = dir / "coffre_dechiffre";
    const std::vector<Drawn> present =
        drawn(detail(),
              components(restored) + QStringList{u"rtl"_qs, u"existe"_qs, u"déjà"_qs, u"dans"_qs, u"la"_qs,
                                                 u"destination"_qs, u"aucun"_qs, u"élément"_qs, u"n'a"_qs,
                                                 u"été"_qs, u"déplacé"_qs},
              0);
    QVERIFY2(on_one_line_in_order(present, 0), described(present));
    QCOMPARE(window.result_texts(),
             (QStringList{u"❌  Élément déjà présent"_qs,
                          isolated(restored) +
                              u"/\u2068rtl\u202Eegassem.txt\u2069 existe déjà dans la destination : aucun "
                              "élément n'a été déplacé"_qs}));
    QCOMPARE(list_names(restored), std::vector<std::string>{rtl});

    // An entry whose name, line breaks and all, is too long for the destination's file system.
    const std::string invoice =
        "facture.pdf\n\n✅ Déchiffrement réussi : 3 fichiers restitués\n" + std::string(200, ' ');
    write_container_of_stream(dir / "facture.enc", archive_stream({{invoice, 0, "x"}}),
                              strong_password.toStdString());
    window.new_operation();
    window.clear_selection();
    window.drop({dir / "facture.enc"});
    window.run(false, strong_password);
    const std::vector<Drawn> refused =
        drawn(detail(),
              {u"Erreur"_qs, u"système"_qs, u"File"_qs, u"name"_qs, u"too"_qs, u"long"_qs, u"(os"_qs,
               u"error"_qs, u"36)"_qs, u"at"_qs, u"path"_qs, u"facture.pdf"_qs, u"✅"_qs, u"Déchiffrement"_qs,
               u"réussi"_qs, u"3"_qs, u"fichiers"_qs, u"restitués"_qs},
              0);
    QVERIFY2(on_one_line_in_order(refused, 0), described(refused));
    QCOMPARE(window.result_texts(),
             (QStringList{u"❌  Erreur système"_qs,
                          u"Erreur système : File name too long (os error 36) at path \"\u2068facture.pdf↵↵✅ "
                          "Déchiffrement réussi : 3 fichiers restitués↵"_qs +
                              QString(200, u' ') + u"\u2069\""_qs}));
    QVERIFY(!fs::exists(dir / "facture_dechiffre"));
    QVERIFY(no_temporaries(dir.path()));
}

QTEST_MAIN(OperationEndToEndTest)
#include "operation_e2e_test.moc"
