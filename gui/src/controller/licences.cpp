/*
 * Fills the App with the core version and the licence material bundled as Qt resources.
 * set_static_information reads each resource as text, passes it through the converter for its
 * format, and hands over the result as a string or a newly made model. The converters depend on
 * their argument alone and return strings of their own.
 */
#include "licences.hpp"

#include <QFile>
#include <algorithm>
#include <memory>

#include "app.hpp"

namespace noctavel_gui::controller {

namespace {

// Where the build puts the generated material and the application's licence.
constexpr auto components_resource = ":/noctavel/licences/components.tsv";
constexpr auto texts_resource = ":/noctavel/licences/licence_texts.txt";
constexpr auto app_licence_resource = ":/noctavel/licences/LICENSE.md";

QString resource_text(const char* name) {
    QFile file(QString::fromLatin1(name));
    // A resource that does not open reads as empty text, which the converters turn into an empty
    // string, no paragraphs or no rows.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QStringView without_prefix(QStringView line, auto&& drop) {
    qsizetype start = 0;
    while (start < line.size() && drop(line[start])) ++start;
    return line.sliced(start);
}

}  // namespace

bool is_white_space(QChar c) {
    switch (c.unicode()) {
    case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20: case 0x85: case 0xa0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
        return true;
    default:
        return c.unicode() >= 0x2000 && c.unicode() <= 0x200a;
    }
}

QString texte_licence(QStringView markdown) {
    QString result;
    result.reserve(markdown.size());
    qsizetype start = 0;
    bool first = true;
    while (start < markdown.size()) {
        qsizetype end = markdown.indexOf(u'\n', start);
        const bool last = end < 0;
        if (last) end = markdown.size();
        QStringView line = markdown.sliced(start, end - start);
        // Removes the carriage return of a "\r\n" ending; a last line without a line break keeps
        // its own.
        if (!last && line.endsWith(u'\r')) line.chop(1);
        start = end + 1;

        // Hashes go first, then white space: "## **Terms** <x>" becomes "**Terms** <x>" here and
        // "Terms x" after the loop below. An indented "#" is kept, since the line does not start
        // with it.
        line = without_prefix(line, [](QChar c) { return c == u'#'; });
        line = without_prefix(line, is_white_space);
        // Written before each line but the first, so a final line break is not reproduced. The
        // flag is needed because an empty first line leaves result empty and must still be
        // followed by a break.
        if (!first) result += u'\n';
        first = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line[i];
            // Only pairs are dropped: a lone "*" stays, and "***" leaves one.
            if (c == u'*' && i + 1 < line.size() && line[i + 1] == u'*') {
                ++i;
            } else if (c != u'<' && c != u'>') {
                result += c;
            }
        }
    }
    return result;
}

std::vector<QString> licence_paragraphs(QStringView texts) {
    std::vector<QString> paragraphs;
    qsizetype start = 0;
    while (start <= texts.size()) {
        qsizetype end = texts.indexOf(u"\n\n", start);
        if (end < 0) end = texts.size();
        const QStringView piece = texts.sliced(start, end - start);
        // Blank pieces, from runs of empty lines or an empty text, are left out; all_of is true
        // for an empty piece.
        if (!std::all_of(piece.begin(), piece.end(), is_white_space)) paragraphs.emplace_back(piece.toString());
        start = end + 2;
    }
    return paragraphs;
}

std::vector<LibraryLicense> component_rows(QStringView table) {
    std::vector<LibraryLicense> rows;
    for (const QStringView line : table.tokenize(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype first_tab = line.indexOf(u'\t');
        const qsizetype second_tab = first_tab < 0 ? -1 : line.indexOf(u'\t', first_tab + 1);
        // A line with fewer than two tabs is skipped. Otherwise "a", "1.0" and "MIT" between tabs
        // give the fields "MIT", "a 1.0" and an empty string; further tabs stay in the first of
        // these.
        if (second_tab < 0) continue;
        QString name = line.first(first_tab).toString();
        name += u' ';
        name += line.sliced(first_tab + 1, second_tab - first_tab - 1);
        rows.push_back(LibraryLicense{line.sliced(second_tab + 1).toString(), std::move(name), QString()});
    }
    return rows;
}

void set_static_information(App& app) {
    app.set_core_version(QStringLiteral(NOCTAVEL_CORE_VERSION));
    app.set_app_license(texte_licence(resource_text(app_licence_resource)));
    // The text read is a temporary that lives until this statement ends; the rows hold copies made
    // with toString, so no view outlasts it.
    app.set_licenses(std::make_shared<LibraryLicenseModel>(component_rows(resource_text(components_resource))));
    app.set_license_texts(std::make_shared<StringListModel>(licence_paragraphs(resource_text(texts_resource))));
}

}  // namespace noctavel_gui::controller
