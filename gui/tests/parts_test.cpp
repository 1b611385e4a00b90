// The pieces beneath the window: the row structures and their list models, the palette and the
// brand block on its own.
#include <QtQml/qqmlextensionplugin.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app.hpp"
#include "list_models.hpp"
#include "palette.hpp"
#include "support.hpp"

// Checks the list models and the palette directly as C++ objects, and the Brand block through a
// small QML document compiled for the purpose. role_names and role_value read a model by role
// name, as a QML delegate does, while LoneBrand holds an engine, the block and the palette that
// the block reads. Each test function builds its own objects, so none depends on what another left
// behind. Changes are observed through signal spies, which have to be attached before the change
// they are to count.
Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

using namespace noctavel_gui;
using noctavel_gui::test::ShownApp;

namespace {

// roleNames() is a hash without a fixed order, so the names are sorted; the lists they are
// compared with must be written alphabetically.
QStringList role_names(const QAbstractItemModel& model) {
    QStringList names;
    const auto roles = model.roleNames();
    for (auto it = roles.keyValueBegin(); it != roles.keyValueEnd(); ++it)
        names << QString::fromLatin1(it->second);
    names.sort();
    return names;
}

// Looks the role number up from its name. An unknown name gives 0, which is Qt::DisplayRole, so a
// model without that role answers with an invalid value.
QVariant role_value(const QAbstractItemModel& model, int row, const char* role) {
    return model.data(model.index(row, 0), model.roleNames().key(role));
}

// A Brand block made on its own, with `settings` written after its defaults, as its users do.
struct LoneBrand {
    explicit LoneBrand(const QString& settings) {
        // The import path must be known before setData, which compiles the text and resolves its
        // imports at once.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        component.setData(("import QtQuick\nimport Noctavel\nBrand { " + settings + " }").toUtf8(), QUrl());
        item.reset(qobject_cast<QQuickItem*>(component.create()));
        // Stops the whole run with the QML errors, so the rest of the code can rely on item being
        // set.
        if (!item) qFatal("Brand: %s", qPrintable(component.errorString()));
        // Asked of this engine, so it is the very instance the block's bindings read, and changing
        // its theme reaches the block.
        palette = engine.singletonInstance<Palette*>(qmlTypeId("Noctavel", 1, 0, "AppPalette"));
    }
    // Searches the whole tree below the block by objectName and gives null when nothing matches.
    // The tests use the result unchecked, so renaming a part in the QML means renaming it here.
    QQuickItem* child(const char* name) const {
        return item->findChild<QQuickItem*>(QString::fromLatin1(name));
    }

    // The order of the members matters: component is built with the engine's address, and
    // destruction runs backwards, so the item goes first and the engine last. palette is only
    // borrowed.
    QQmlEngine engine;
    QQmlComponent component{&engine};
    std::unique_ptr<QQuickItem> item;
    Palette* palette = nullptr;
};

}  // namespace

// Each private slot runs as a test, except those ending in _data, which fill the table of rows for
// the test of the same name.
class PartsTest : public QObject {
    Q_OBJECT

private slots:
    void the_role_names_are_the_field_names();
    void a_model_reports_its_count_and_every_change();
    void rows_out_of_range_change_nothing();
    void rows_are_plain_values_with_field_wise_equality();
    void the_palette_gives_each_colour_in_both_themes_data();
    void the_palette_gives_each_colour_in_both_themes();
    void the_palette_signals_only_a_change_of_theme();
    void the_brand_block_follows_the_theme_until_its_colours_are_set();
    void the_brand_line_derives_from_the_title_size_data();
    void the_brand_line_derives_from_the_title_size();
    void the_brand_block_centres_its_content();
};

void PartsTest::the_role_names_are_the_field_names() {
    // The parentheses around the braced list keep the macro from taking its commas as argument
    // separators.
    QCOMPARE(role_names(SelectedItemModel()), (QStringList{"is_dir", "name", "path", "size"}));
    QCOMPARE(role_names(FileEntryModel()),
             (QStringList{"is_dir", "kind", "name", "path", "selected", "size"}));
    QCOMPARE(role_names(BreadcrumbModel()), (QStringList{"label", "path"}));
    QCOMPARE(role_names(LibraryLicenseModel()), (QStringList{"license", "name", "note"}));
    QCOMPARE(role_names(StringListModel()), QStringList{"display"});

    // Fields are given in the order path, kind, name, size, is_dir, selected. The four texts all
    // differ and so do the two flags, so two roles exchanged by mistake would show.
    const FileEntryModel entries({{QStringLiteral("C:\\"), QStringLiteral("Lecteur"),
                                   QStringLiteral("Disque local (C:)"), QStringLiteral("—"), true, false}});
    QCOMPARE(role_value(entries, 0, "path").toString(), QStringLiteral("C:\\"));
    QCOMPARE(role_value(entries, 0, "kind").toString(), QStringLiteral("Lecteur"));
    QCOMPARE(role_value(entries, 0, "name").toString(), QStringLiteral("Disque local (C:)"));
    QCOMPARE(role_value(entries, 0, "size").toString(), QStringLiteral("—"));
    QCOMPARE(role_value(entries, 0, "is_dir"), QVariant(true));
    QCOMPARE(role_value(entries, 0, "selected"), QVariant(false));
    // The model has no display role, so asking for it gives an invalid value. The next check asks
    // for row 1 of a one-row model, just past the end.
    QVERIFY(!entries.data(entries.index(0, 0), Qt::DisplayRole).isValid());
    QVERIFY(!entries.data(entries.index(1, 0), Qt::UserRole).isValid());

    const LibraryLicenseModel licenses({{QStringLiteral("MIT"), QStringLiteral("zlib 1.3"), QString()}});
    QCOMPARE(role_value(licenses, 0, "license").toString(), QStringLiteral("MIT"));
    QCOMPARE(role_value(licenses, 0, "name").toString(), QStringLiteral("zlib 1.3"));
    const StringListModel texts({QStringLiteral("paragraphe")});
    QCOMPARE(role_value(texts, 0, "display").toString(), QStringLiteral("paragraphe"));
}

void PartsTest::a_model_reports_its_count_and_every_change() {
    SelectedItemModel model;
    QSignalSpy count(&model, &ListModelBase::countChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.append({QStringLiteral("/a"), QStringLiteral("a"), QStringLiteral("1 o"), false});
    model.append({QStringLiteral("/b"), QStringLiteral("b"), QStringLiteral("—"), true});
    QCOMPARE(model.count(), 2);
    QCOMPARE(model.property("count").toInt(), 2);
    QCOMPARE(count.count(), 2);
    // The arguments of rowsInserted are parent, first and last; a first row of 1 for the second
    // insertion shows that append adds at the end.
    QCOMPARE(inserted.at(1).at(1).toInt(), 1);

    QVERIFY(model.set_row(0, {QStringLiteral("/a"), QStringLiteral("a"), QStringLiteral("2 o"), false}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    QCOMPARE(count.count(), 2);  // a change of a row's data is no change of the count
    QCOMPARE(model.at(0).size, QStringLiteral("2 o"));

    // Removing row 0 moves "b" up into its place, and the count signal rises from two to three.
    QVERIFY(model.remove(0));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(model.at(0).name, QStringLiteral("b"));
    QCOMPARE(count.count(), 3);

    model.replace_all({{QStringLiteral("/c"), QStringLiteral("c"), QString(), false}});
    QCOMPARE(reset.count(), 1);
    QCOMPARE(count.count(), 3);  // one row before, one row after
    // Going from one row to none does change the count, so this reset adds the fourth signal.
    model.replace_all({});
    QCOMPARE(model.count(), 0);
    QCOMPARE(count.count(), 4);
}

void PartsTest::rows_out_of_range_change_nothing() {
    SelectedItemModel model({{QStringLiteral("/a"), QStringLiteral("a"), QString(), false}});
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // With one row only index 0 is valid. 1 is the first index past the end, and the two limits of
    // int would expose a bounds check that overflows.
    for (const int row : {-1, 1, 2, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        QVERIFY(!model.remove(row));
        QVERIFY(!model.set_row(row, {}));
    }
    QCOMPARE(model.count(), 1);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(changed.count(), 0);
}

void PartsTest::rows_are_plain_values_with_field_wise_equality() {
    const SelectedItem folder{QStringLiteral("/x"), QStringLiteral("x"), QStringLiteral("—"), true};
    // Starts as an exact copy, so the single flag changed below is all that can make the two
    // unequal.
    SelectedItem file = folder;
    QVERIFY(file == folder);
    file.is_dir = false;
    QVERIFY(!(file == folder));

    // Declared without values, so the flags are false only because the structure initialises them
    // itself.
    const FileEntry entry;
    QVERIFY(entry.path.isEmpty() && entry.kind.isEmpty() && entry.name.isEmpty() && entry.size.isEmpty());
    QVERIFY(!entry.is_dir && !entry.selected);
    FileEntry ticked;
    ticked.selected = true;
    QVERIFY(!(ticked == entry));

    QVERIFY((BreadcrumbSegment{QString(), QStringLiteral("Poste de travail")}) ==
            (BreadcrumbSegment{QString(), QStringLiteral("Poste de travail")}));
    QVERIFY(!(BreadcrumbSegment{QStringLiteral("C:\\"), QStringLiteral("C:")} ==
              BreadcrumbSegment{QStringLiteral("C:\\"), QStringLiteral("C")}));
    // The two differ only in the note, empty against a single space, so equality has to include
    // that field and compare it exactly.
    QVERIFY(!(LibraryLicense{QStringLiteral("MIT"), QStringLiteral("a 1"), QString()} ==
              LibraryLicense{QStringLiteral("MIT"), QStringLiteral("a 1"), QStringLiteral(" ")}));
}

void PartsTest::the_palette_gives_each_colour_in_both_themes_data() {
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QColor>("light");
    QTest::addColumn<QColor>("dark");
    // QColor built from 0xrrggbb is fully opaque, which agrees with the alpha of 255 the test
    // expects in both themes.
    QTest::newRow("accent") << QStringLiteral("accent") << QColor(0x2563eb) << QColor(0x588cff);
    QTest::newRow("background") << QStringLiteral("background") << QColor(0xf5f6f8) << QColor(0x16171b);
    QTest::newRow("border") << QStringLiteral("border") << QColor(0xd1d5db) << QColor(0x33353b);
    QTest::newRow("danger") << QStringLiteral("danger") << QColor(0xdc2626) << QColor(0xf87171);
    QTest::newRow("foreground") << QStringLiteral("foreground") << QColor(0x1a1a1f) << QColor(0xe8e9ed);
    QTest::newRow("muted") << QStringLiteral("muted") << QColor(0x6b7280) << QColor(0x9ca3af);
    QTest::newRow("success") << QStringLiteral("success") << QColor(0x16a34a) << QColor(0x34d399);
    QTest::newRow("surface") << QStringLiteral("surface") << QColor(0xffffff) << QColor(0x1f2126);
}

void PartsTest::the_palette_gives_each_colour_in_both_themes() {
    QFETCH(QString, colour);
    QFETCH(QColor, light);
    QFETCH(QColor, dark);
    Palette palette;
    const QByteArray name = colour.toLatin1();
    // Nothing has set the theme yet, so this also fixes light as the starting one. Reading by
    // property name checks the name that QML uses, and the return to light at the end shows that
    // the switch works both ways.
    QCOMPARE(palette.property(name).value<QColor>(), light);
    QCOMPARE(palette.property(name).value<QColor>().alpha(), 255);
    palette.set_dark(true);
    QCOMPARE(palette.property(name).value<QColor>(), dark);
    QCOMPARE(palette.property(name).value<QColor>().alpha(), 255);
    palette.set_dark(false);
    QCOMPARE(palette.property(name).value<QColor>(), light);
}

void PartsTest::the_palette_signals_only_a_change_of_theme() {
    Palette palette;
    QSignalSpy changes(&palette, &Palette::darkChanged);
    // Setting the value it already has must stay silent, so the count is still 0. The two calls
    // with true then add one signal, not two.
    palette.set_dark(false);
    QCOMPARE(changes.count(), 0);
    palette.set_dark(true);
    palette.set_dark(true);
    QCOMPARE(changes.count(), 1);
    // Writes through the property system as QML would, and must signal just like the direct call.
    QVERIFY(palette.setProperty("dark", false));
    QCOMPARE(changes.count(), 2);
    QVERIFY(!palette.dark());
}

void PartsTest::the_brand_block_follows_the_theme_until_its_colours_are_set() {
    LoneBrand defaults(QString{});
    QCOMPARE(defaults.child("brand_name")->property("color").value<QColor>(), QColor(0x1a1a1f));
    QCOMPARE(defaults.child("brand_line")->property("color").value<QColor>(), QColor(0x6b7280));
    QCOMPARE(defaults.child("brand_logo")->size(), QSizeF(96, 96));
    // The block is not rebuilt, so the new colours can only arrive through its bindings to the
    // palette.
    defaults.palette->set_dark(true);
    QCOMPARE(defaults.child("brand_name")->property("color").value<QColor>(), QColor(0xe8e9ed));
    QCOMPARE(defaults.child("brand_line")->property("color").value<QColor>(), QColor(0x9ca3af));

    // The splash's settings: white whatever the theme.
    LoneBrand splash(
        QStringLiteral("logo_size: 144; title_size: 34; name_color: \"#ffffff\"; "
                       "tagline_color: \"#b3ffffff\""));
    for (const bool dark : {false, true}) {
        splash.palette->set_dark(dark);
        QCOMPARE(splash.child("brand_name")->property("color").value<QColor>(), QColor(0xffffff));
        // fromRgba is needed because the plain constructor would drop the alpha. 0xb3 is 179 of
        // 255, about 70 % opaque.
        QCOMPARE(splash.child("brand_line")->property("color").value<QColor>(), QColor::fromRgba(0xb3ffffff));
    }
    QCOMPARE(splash.child("brand_logo")->size(), QSizeF(144, 144));
}

// Both values are fixed shares of the title size: 0.4 for the font and 0.055 for the spacing. For
// 28 that gives 11.2, rounded to 11, and 1.54.
void PartsTest::the_brand_line_derives_from_the_title_size_data() {
    QTest::addColumn<int>("title_size");
    QTest::addColumn<int>("line_pixel_size");
    QTest::addColumn<qreal>("letter_spacing");
    // Font pixel sizes are whole numbers: 11.2, 13.6 and 7.6 are rounded.
    QTest::newRow("default 28") << 28 << 11 << 1.54;
    QTest::newRow("splash 34") << 34 << 14 << 1.87;
    QTest::newRow("information screen 19") << 19 << 8 << 1.045;
}

void PartsTest::the_brand_line_derives_from_the_title_size() {
    QFETCH(int, title_size);
    QFETCH(int, line_pixel_size);
    // Needs the tolerance below: 1.54 px is 98.56 sixty-fourths, so the stored value cannot be
    // exactly 1.54.
    QFETCH(qreal, letter_spacing);
    LoneBrand brand(QStringLiteral("title_size: %1").arg(title_size));
    const QFont name = brand.child("brand_name")->property("font").value<QFont>();
    const QFont line = brand.child("brand_line")->property("font").value<QFont>();
    QCOMPARE(name.pixelSize(), title_size);
    QCOMPARE(name.weight(), QFont::ExtraBold);
    QCOMPARE(line.pixelSize(), line_pixel_size);
    QCOMPARE(line.weight(), QFont::Medium);
    // Qt keeps letter spacing in 1/64 px.
    QVERIFY2(qAbs(line.letterSpacing() - letter_spacing) <= 1.0 / 64,
             qPrintable(QString::number(line.letterSpacing())));
}

void PartsTest::the_brand_block_centres_its_content() {
    LoneBrand brand(QStringLiteral("spacing: 6; logo_size: 76; title_size: 19"));
    QQuickItem* logo = brand.child("brand_logo");
    QQuickItem* name = brand.child("brand_name");
    QQuickItem* line = brand.child("brand_line");
    const qreal natural_height = brand.item->implicitHeight();
    // The spacing of 6 counts once, between logo and name; the line follows the name without a
    // gap.
    QCOMPARE(natural_height, 76 + 6 + name->implicitHeight() + line->implicitHeight());

    brand.item->setSize(QSizeF(400, natural_height + 100));
    // The surplus height of 100 is split evenly, so the logo starts at y = 50, and at x = (400 -
    // 76) / 2 = 162. The comparison is retried because items may be positioned only after the
    // resize returns; the checks that follow rely on that having happened.
    QTRY_COMPARE(logo->mapToItem(brand.item.get(), QPointF()), QPointF((400 - 76) / 2.0, 50));
    const QPointF name_at = name->mapToItem(brand.item.get(), QPointF());
    // The name starts at x = 0 because it fills the whole width of 400; its text is centred by its
    // alignment, checked last, and not by its position. Its y is 50 + 76 + 6 = 132.
    QCOMPARE(name_at, QPointF(0, 50 + 76 + 6));
    QCOMPARE(name->width(), 400.0);
    QCOMPARE(line->mapToItem(brand.item.get(), QPointF()).y(), name_at.y() + name->height());
    QCOMPARE(name->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
}

// Supplies main, with the application object that QML items and fonts need. The .moc include after
// it is required because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(PartsTest)
#include "parts_test.moc"
