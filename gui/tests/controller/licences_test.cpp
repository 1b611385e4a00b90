// The static information: the Markdown licence as plain text, the licence texts cut into
// paragraphs, the component rows, and what start-up hands the App from the compiled-in material.
#include "licences.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <algorithm>

#include "app.hpp"
#include "licence_counts.hpp"
#include "support.hpp"

using namespace noctavel_gui;
using namespace noctavel_gui::controller;
using noctavel_gui::test::ShownApp;

namespace {

// Checks the licence functions first on small strings, then on the compiled-in resources as the
// application's state receives them. The table-driven tests call the conversion, paragraph and row
// functions directly, naming each case in the trace. The later tests each build their own ShownApp
// and call set_static_information on it before they read its models, so no state passes from one
// test to another. They compare those models with the generated counts, and then the component
// rows with the titles inside the licence texts, in both directions.
struct TextCase {
    const char* description;
    QString input;
    QString output;
};

// Gathers the paragraphs into a QStringList so that one EXPECT_EQ checks their number, order and
// content together, and an empty result compares equal to {}.
QStringList paragraphs_of(const QString& text) {
    QStringList list;
    for (const QString& paragraph : licence_paragraphs(text)) list << paragraph;
    return list;
}

// A resource that cannot be opened gives a null string, just as empty as an empty file. A caller
// that goes on to search the text must therefore check first that it is not empty.
QString resource(const char* name) {
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

TEST(LicenceText, RewritesEachLineOfTheMarkdown) {
    // Asterisks go in pairs from the left: three are one pair and one left over, five are two
    // pairs and one. The order of the steps shows in "*<*": taking the brackets first would bring
    // the asterisks together as a pair and leave nothing, where "**" is expected.
    const TextCase cases[] = {
        {"a heading", u"## Acceptance"_qs, u"Acceptance"_qs},
        {"a heading without a space", u"#Titre"_qs, u"Titre"_qs},
        {"blanks before the '#' keep it", u"  # Titre"_qs, u"# Titre"_qs},
        {"only the leading '#' go", u"## Titre # 2"_qs, u"Titre # 2"_qs},
        {"white space of any script after the '#'", u"#\t\u00a0\u3000Titre"_qs, u"Titre"_qs},
        {"a '#' uncovered by the white space stays", u"# # Titre"_qs, u"# Titre"_qs},
        {"a bold span", u"Copyright **Brinmor**"_qs, u"Copyright Brinmor"_qs},
        {"three asterisks keep one", u"***Garantie***"_qs, u"*Garantie*"_qs},
        {"four asterisks vanish", u"a****b"_qs, u"ab"_qs},
        {"five asterisks keep one", u"a*****b"_qs, u"a*b"_qs},
        {"single asterisks and other marks stay", u"* item _souligné_ [lien] - fin"_qs,
         u"* item _souligné_ [lien] - fin"_qs},
        {"angle brackets vanish, their text stays", u"Voir <https://example.org/a>."_qs,
         u"Voir https://example.org/a."_qs},
        {"angle brackets anywhere", u"a > b < c <<d>>"_qs, u"a  b  c d"_qs},
        {"asterisks are taken before the brackets", u"*<*"_qs, u"**"_qs},
        {"a heading in bold", u"# **Titre**"_qs, u"Titre"_qs},
        {"white space at the end stays", u"Fin \t"_qs, u"Fin \t"_qs},
        {"the lines keep their order", u"# T\n\nUn\ndeux\n"_qs, u"T\n\nUn\ndeux"_qs},
        {"\\r\\n ends lines like \\n", u"# T\r\n\r\nUn\r\ndeux\r\n"_qs, u"T\n\nUn\ndeux"_qs},
        {"a \\r not before \\n stays", u"a\rb\nc\r"_qs, u"a\rb\nc\r"_qs},
        {"no final line break", u"a\nb"_qs, u"a\nb"_qs},
        {"empty lines stay empty", u"a\n\n\nb\n"_qs, u"a\n\n\nb"_qs},
        {"a final empty line", u"a\n\n"_qs, u"a\n"_qs},
        {"one empty line", u"\n"_qs, QString()},
        {"nothing", QString(), QString()},
        {"each line on its own", u"**a\nb**"_qs, u"a\nb"_qs},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(texte_licence(c.input), c.output);
    }
}

TEST(LicenceText, TheApplicationLicenceKeepsItsLinesAndLosesItsMarks) {
    const QString markdown = resource(":/noctavel/licences/LICENSE.md");
    // Stops here on a missing resource, since an empty text would pass the checks below that a
    // mark is absent.
    ASSERT_FALSE(markdown.isEmpty());
    ASSERT_TRUE(markdown.endsWith(u'\n'));
    const QString text = texte_licence(markdown);
    // The final line break ends the last line and is dropped, while all the others are kept: n
    // breaks in the Markdown become n - 1 in the text. This relies on the Markdown ending in a
    // line break, asserted above.
    EXPECT_EQ(text.count(u'\n') + 1, markdown.count(u'\n'));
    // "\n#" finds a heading mark on any line but the first; the check of the opening words covers
    // that one.
    for (const char* mark : {"**", "<", ">", "\n#"}) EXPECT_FALSE(text.contains(QLatin1String(mark))) << mark;
    EXPECT_TRUE(text.startsWith(u"SPDX-License-Identifier: MIT\n\nMIT License\n\nNoctavel\n\n"
                                u"Copyright (c) 2026 Brinmor\n\nPermission is hereby granted"_qs));
    // The warranty is framed by three asterisks: one stays on each side.
    EXPECT_TRUE(text.contains(u"\n\n*THE SOFTWARE IS PROVIDED \"AS IS\""_qs));
    EXPECT_TRUE(text.contains(u"USE OR OTHER DEALINGS IN THE\nSOFTWARE.*\n\n"_qs));
    EXPECT_TRUE(text.endsWith(u"<https://opensource.org/license/mit>"_qs.remove(u'<').remove(u'>')));
}

TEST(LicenceParagraphs, CutAtEveryBlankLine) {
    // Separators are taken from the left, two line breaks at a time. Five breaks between a and b
    // give "a", an empty piece and "\nb"; the empty piece is dropped and the odd break stays at
    // the head of the next paragraph.
    const struct {
        const char* description;
        QString text;
        QStringList paragraphs;
    } cases[] = {
        {"two paragraphs", u"a\n\nb"_qs, {u"a"_qs, u"b"_qs}},
        {"the empty piece between two separators goes", u"a\n\n\n\nb"_qs, {u"a"_qs, u"b"_qs}},
        {"a third line break opens the next paragraph", u"a\n\n\nb"_qs, {u"a"_qs, u"\nb"_qs}},
        {"five line breaks", u"a\n\n\n\n\nb"_qs, {u"a"_qs, u"\nb"_qs}},
        {"no empty last paragraph", u"a\n\n"_qs, {u"a"_qs}},
        {"\\r\\n does not separate", u"a\r\n\r\nb"_qs, {u"a\r\n\r\nb"_qs}},
        {"a piece of white space only goes", u"a\n\n \t\u3000\u2028\n\nb"_qs, {u"a"_qs, u"b"_qs}},
        {"a piece that only looks empty stays", u"a\n\n\u200b"_qs, {u"a"_qs, u"\u200b"_qs}},
        {"pieces are not trimmed", u"  a\n b \n\nc"_qs, {u"  a\n b "_qs, u"c"_qs}},
        {"nothing", QString(), {}},
        {"a separator alone", u"\n\n"_qs, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(paragraphs_of(c.text), c.paragraphs);
    }
}

TEST(LicenceParagraphs, WhiteSpaceIsUnicodeWhiteSpace) {
    for (const int c : {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2005, 0x200a,
                             0x2028, 0x2029, 0x202f, 0x205f, 0x3000})
        EXPECT_TRUE(is_white_space(QChar(c))) << c;
    // Zero-width characters such as U+200B and U+FEFF draw nothing but are not white space in
    // Unicode, which is why a paragraph holding only U+200B is kept above.
    for (const int c : {0x08, 0x1c, 0x1f, 0x41, 0x180e, 0x200b, 0x200d, 0x2060, 0xfeff})
        EXPECT_FALSE(is_white_space(QChar(c))) << c;
}

TEST(ComponentRows, JoinTheNameAndTheVersionAndKeepTheExpression) {
    // Tabs alone separate the three fields, so the colon in the version and the spaces and
    // parentheses in the expression come through unchanged.
    const std::vector<LibraryLicense> rows =
        component_rows(u"libfoo1\t2:1.0-3+deb12u1\t(GPL-2.0-only OR MIT) AND Zlib\nzxcvbn\t4.4.2\tMIT\n"_qs);
    // The lines below index the rows, so a wrong count must end the test here.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (LibraryLicense{u"(GPL-2.0-only OR MIT) AND Zlib"_qs, u"libfoo1 2:1.0-3+deb12u1"_qs, QString()}));
    EXPECT_EQ(rows[1], (LibraryLicense{u"MIT"_qs, u"zxcvbn 4.4.2"_qs, QString()}));
    EXPECT_TRUE(component_rows(QString()).empty());
}

TEST(StaticInformation, IsSetInOrderFromTheCompiledInMaterial) {
    ShownApp shown(true, false);
    AppState& state = shown.state();
    QStringList writes;
    // Connected before the call under test, so the list records its signals in order. A property
    // announced twice would appear twice and fail the comparison.
    QObject::connect(&state, &AppState::core_versionChanged, [&] { writes << "core_version"; });
    QObject::connect(&state, &AppState::app_licenseChanged, [&] { writes << "app_license"; });
    QObject::connect(&state, &AppState::licensesChanged, [&] { writes << "licenses"; });
    QObject::connect(&state, &AppState::license_textsChanged, [&] { writes << "license_texts"; });
    set_static_information(shown.app());
    EXPECT_EQ(writes, (QStringList{"core_version", "app_license", "licenses", "license_texts"}));

    EXPECT_EQ(state.core_version(), u"3.1.0"_qs);
    EXPECT_EQ(state.app_license(), texte_licence(resource(":/noctavel/licences/LICENSE.md")));

    // One row per component of the generated table, sorted by name, our own among them.
    const auto& rows = state.licenses_model()->rows();
    ASSERT_EQ(static_cast<int>(rows.size()), generated::component_rows);
    // Compares only what precedes the first space, so two rows of one name could stand in either
    // order of version.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const LibraryLicense& a, const LibraryLicense& b) {
        return a.name.section(u' ', 0, 0) < b.name.section(u' ', 0, 0);
    }));
    // Looks for the whole row: licence, name with version, and note must all match.
    const auto has = [&](const LibraryLicense& row) { return std::find(rows.begin(), rows.end(), row) != rows.end(); };
    EXPECT_TRUE(has({u"MIT"_qs, u"noctavel_core 3.1.0"_qs, QString()}));
    EXPECT_TRUE(has({u"MIT"_qs, u"zxcvbn 4.4.2"_qs, QString()}));
    for (const LibraryLicense& row : rows) {
        EXPECT_TRUE(row.note.isEmpty()) << row.name.toStdString();
        EXPECT_FALSE(row.license.isEmpty()) << row.name.toStdString();
        // Exactly one space, between name and version: the sort check above and licence_of both
        // cut at the first space to get the package name.
        EXPECT_EQ(row.name.count(u' '), 1) << row.name.toStdString();
    }

    // The texts split into the paragraphs the generator counted, none of them blank.
    const QString texts = resource(":/noctavel/licences/licence_texts.txt");
    // The generated size is in bytes, while QString counts UTF-16 units: "é" is one unit but two
    // bytes in UTF-8. Hence the conversion back before measuring.
    EXPECT_EQ(static_cast<std::size_t>(texts.toUtf8().size()), generated::licence_text_bytes);
    // The closing separator leaves an empty last piece, which the split drops, so it adds nothing
    // to the paragraph count.
    EXPECT_TRUE(texts.endsWith(u"\n\n"_qs));
    const auto& paragraphs = state.license_texts_model()->rows();
    EXPECT_EQ(static_cast<int>(paragraphs.size()), generated::licence_paragraphs);
    ASSERT_FALSE(paragraphs.empty());
    EXPECT_EQ(paragraphs.front(), u"Licences des composants de Noctavel"_qs);
    const QString rule(24, QChar(0x2500));
    // A title is a single paragraph of three lines, because only a blank line separates
    // paragraphs: a rule of 24 U+2500 characters, the title, the rule again.
    EXPECT_EQ(paragraphs[1], rule + u"\nMIT License — MIT — noctavel_core 3.1.0\n"_qs + rule);
    EXPECT_EQ(std::count_if(paragraphs.begin(), paragraphs.end(),
                            [&](const QString& p) { return p.startsWith(rule + u'\n') && p.endsWith(u'\n' + rule); }),
              generated::licence_sections);
}

namespace {

// The reference leads into the model held by the ShownApp, so the caller must keep that object
// alive for as long as it uses the rows.
const std::vector<LibraryLicense>& compiled_in_rows(ShownApp& shown) {
    set_static_information(shown.app());
    return shown.state().licenses_model()->rows();
}

// The licence expression of the compiled-in row of a package, or a null string.
QString licence_of(const std::vector<LibraryLicense>& rows, QStringView package) {
    // The name before the space must match in full, so a longer package name that merely begins
    // with this one is not taken for it.
    for (const LibraryLicense& row : rows)
        if (row.name.section(u' ', 0, 0) == package) return row.license;
    return {};
}

}  // namespace

TEST(StaticInformation, TheRowsKeepTheAlternativesOfTheCopyrightFiles) {
    ShownApp shown(true, false);
    const auto& rows = compiled_in_rows(shown);
    // Debian's "LGPL-3 or GPL-2" of Qt's Files: * stays a choice, in first place.
    int qt_rows = 0;
    for (const LibraryLicense& row : rows) {
        if (!row.name.startsWith(u"libqt6"_qs)) continue;
        ++qt_rows;
        EXPECT_TRUE(row.license.startsWith(u"(LGPL-3.0-only OR GPL-2.0-only) AND "_qs))
            << row.name.toStdString() << ": " << row.license.toStdString();
    }
    // Without a minimum, the loop would pass even if no row began with "libqt6".
    EXPECT_GT(qt_rows, 10);
    EXPECT_TRUE(licence_of(rows, u"libzstd1").startsWith(u"(BSD-3-Clause OR GPL-2.0-only) AND "_qs))
        << licence_of(rows, u"libzstd1").toStdString();
    EXPECT_EQ(licence_of(rows, u"libargon2-1").toStdString(), "CC0-1.0 OR Apache-2.0");
}

TEST(StaticInformation, TheQmlModulesTheProgramReadsHaveTheirRows) {
    ShownApp shown(true, false);
    const auto& rows = compiled_in_rows(shown);
    // A package without a row gives a null string, which is empty too, so this one check covers
    // both a missing row and a row without a licence.
    for (const QStringView module : {u"qml6-module-qtqml", u"qml6-module-qtqml-models",
                                     u"qml6-module-qtquick", u"qml6-module-qtquick-controls"})
        EXPECT_FALSE(licence_of(rows, module).isEmpty()) << module.toString().toStdString();
}

TEST(StaticInformation, EachLicenceTextNamesOneLicenceAndItsComponents) {
    ShownApp shown(true, false);
    const auto& rows = compiled_in_rows(shown);
    QStringList components;
    for (const LibraryLicense& row : rows) components << row.name;
    const QString rule(24, QChar(0x2500));
    QStringList listed;
    for (const QString& paragraph : shown.state().license_texts_model()->rows()) {
        // Only title paragraphs open with a rule and a line break; the others are the text of a
        // licence.
        if (!paragraph.startsWith(rule + u'\n')) continue;
        const QString title = paragraph.section(u'\n', 1, 1);
        SCOPED_TRACE(title.toStdString());
        // "name — identifier(s) — components", or "name — identifier : components ; identifier : ..."
        const QStringList parts = title.split(u" — "_qs);
        // Guards the indexing below, which reads parts[1] and, with three parts, parts[2].
        ASSERT_TRUE(parts.size() == 2 || parts.size() == 3);
        // Brings the first form to the second, so that one loop reads both: "MIT License — MIT —
        // noctavel_core 3.1.0" gives the single group "MIT : noctavel_core 3.1.0".
        const QStringList groups =
            parts.size() == 3 ? QStringList{parts[1] + u" : "_qs + parts[2]} : parts[1].split(u" ; "_qs);
        for (const QString& group : groups) {
            const QString identifiers = group.section(u" : "_qs, 0, 0);
            // Identifiers of licences, never an expression that joins several.
            EXPECT_FALSE(identifiers.contains(u" AND "_qs) || identifiers.contains(u" OR "_qs))
                << identifiers.toStdString();
            // The spaces around the colon keep a version such as "2:1.0-3" whole. A group without
            // " : " gives one empty component, which fails the check below.
            for (const QString& component : group.section(u" : "_qs, 1).split(u", "_qs)) {
                EXPECT_TRUE(components.contains(component)) << component.toStdString();
                listed << component;
            }
        }
    }
    // Every component is under the licences its row names.
    for (const QString& component : components)
        EXPECT_TRUE(listed.contains(component)) << component.toStdString();
}

TEST(StaticInformation, TheEstimatorsWordListsAreCreditedWithItsLicence) {
    ShownApp shown(true, false);
    set_static_information(shown.app());
    const auto& paragraphs = shown.state().license_texts_model()->rows();
    // The line breaks on both sides make the title match as a whole line, so zxcvbn must be the
    // only component it lists.
    const auto title = std::find_if(paragraphs.begin(), paragraphs.end(), [](const QString& p) {
        return p.contains(u"\nMIT License — MIT — zxcvbn 4.4.2\n"_qs);
    });
    ASSERT_NE(title, paragraphs.end());
    const QString rule(24, QChar(0x2500));
    // The section runs up to the next title, or to the end of the paragraphs when it is the last.
    const auto next =
        std::find_if(title + 1, paragraphs.end(), [&](const QString& p) { return p.startsWith(rule); });
    const QStringList section(title + 1, next);
    // Puts back the blank lines that the split removed, so that the section is searched as one
    // text.
    const QString text = section.join(u"\n\n"_qs);
    EXPECT_TRUE(text.startsWith(u"Copyright (c) 2012-2016 Dan Wheeler and Dropbox, Inc."_qs));
    for (const char* source :
         {"Mark Burnett", "Wikipédia en anglais", "Wiktionary", "recensement des États-Unis"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(source))) << source;
}
