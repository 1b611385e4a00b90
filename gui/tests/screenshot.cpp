// Development tool, not a test: renders the window as App builds it and saves a PNG, so the
// screens can be looked at without a desktop (run it under xvfb-run, or with
// QT_QPA_PLATFORM=offscreen for the software renderer).
//
//   gui_screenshot <output.png> [--dark] [--splash] [--items N] [--screen N] [--width W --height H]
//                  [--info-tab N] [--full-texts] [--crop X Y W H] [--zoom K]
//
// --items fills the selection list with N sample entries; --splash keeps the overlay shown;
// the information screen (--screen 5) shows the compiled-in licence material, on its tab N
// (0 or 1), with the full texts on the first tab when told; --crop and --zoom save an enlarged
// part of the window.
#include <QtQml/qqmlextensionplugin.h>

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>
#include <cstdio>
#include <memory>

#include "app.hpp"
#include "licences.hpp"
#include "palette.hpp"

Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

using namespace noctavel_gui;

namespace {

std::shared_ptr<SelectedItemModel> sample_selection(int count) {
    const QStringList names{QStringLiteral("Rapport annuel 2024.pdf"), QStringLiteral("Photos de vacances"),
                            QStringLiteral("contrat-signé.docx"),
                            QStringLiteral("un nom de fichier très long qui ne tient pas dans la ligne "
                                           "de la liste et doit être coupé par une ellipse.txt"),
                            QStringLiteral("<b>balises</b>.html")};
    const QStringList sizes{QStringLiteral("1,2 Mo"), QStringLiteral("—"), QStringLiteral("48 Ko"),
                            QStringLiteral("3 o"), QStringLiteral("512 Ko")};
    auto model = std::make_shared<SelectedItemModel>();
    for (int i = 0; i < count; ++i) {
        const auto k = i % names.size();
        model->append(SelectedItem{QStringLiteral("/home/demo/") + names[k], names[k], sizes[k],
                                   sizes[k] == QStringLiteral("—")});
    }
    return model;
}

QQuickItem* find_item(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = find_item(child, name)) return found;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: gui_screenshot <output.png> [options]\n");
        return 2;
    }
    const auto option = [&](const char* name) { return args.indexOf(QString::fromLatin1(name)); };
    const auto number = [&](const char* name, int fallback) {
        const auto at = option(name);
        return at > 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
    };

    auto created = App::create();
    if (!created) {
        std::fprintf(stderr, "Error: %s\n", qPrintable(created.error().text));
        return 1;
    }
    App& app = **created;
    noctavel_gui::controller::set_static_information(app);
    app.set_selected_items(sample_selection(number("--items", 0)));
    app.palette().set_dark(option("--dark") > 0);
    app.set_show_splash(option("--splash") > 0);
    app.set_current_screen(number("--screen", 0));

    QQuickWindow* window = app.window();
    window->resize(number("--width", 1040), number("--height", 720));
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) return 1;
    QTest::qWait(300);
    if (QQuickItem* info = find_item(window->contentItem(), QStringLiteral("info_screen"))) {
        info->setProperty("selected_tab", number("--info-tab", 0));
        info->setProperty("show_full_texts", option("--full-texts") > 0);
        QTest::qWait(300);
    }
    QImage image = window->grabWindow();
    if (const auto at = option("--crop"); at > 0 && at + 4 < args.size())
        image = image.copy(args[at + 1].toInt(), args[at + 2].toInt(), args[at + 3].toInt(),
                           args[at + 4].toInt());
    if (const int zoom = number("--zoom", 1); zoom > 1)
        image = image.scaled(image.size() * zoom, Qt::KeepAspectRatio, Qt::FastTransformation);
    if (!image.save(args[1])) return 1;
    std::printf("%s: %dx%d\n", qPrintable(args[1]), image.width(), image.height());
    return 0;
}
