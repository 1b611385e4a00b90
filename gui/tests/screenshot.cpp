// Development tool, not a test: renders the window as App builds it and saves a PNG, so the
// screens can be looked at without a desktop (run it under xvfb-run, or with
// QT_QPA_PLATFORM=offscreen for the software renderer).
//
//   gui_screenshot <output.png> [--dark] [--splash] [--items N] [--screen N] [--width W --height H]
//                  [--info-tab N] [--full-texts] [--crop X Y W H] [--zoom K]
//                  [--picker FOLDER [--tick I,J,...]]
//                  [--destination FOLDER --select PATH[,PATH...] [--restore] [--row I]]
//                  [--type PATH]
//
// --items fills the selection list with N sample entries; --splash keeps the overlay shown;
// the information screen (--screen 5) shows the compiled-in licence material, on its tab N
// (0 or 1), with the full texts on the first tab when told; --crop and --zoom save an enlarged
// part of the window. The browser options run the controller: --picker opens the source picker
// on FOLDER and ticks the rows given (the first plainly, the others with Ctrl); --destination
// selects the paths given and opens the destination browser on them (--restore for a restore,
// --row clicks a row); --type submits a path in the shown browser's path field, to show its
// error line.
#include <QtQml/qqmlextensionplugin.h>

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app.hpp"
#include "destination.hpp"
#include "licences.hpp"
#include "palette.hpp"
#include "picker.hpp"
#include "startup.hpp"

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
    const auto text = [&](const char* name) {
        const auto at = option(name);
        return at > 0 && at + 1 < args.size() ? args[at + 1] : QString();
    };
    const auto path = [](const QString& value) { return std::filesystem::path(value.toStdString()); };
    // The browsers need the controller, which also gives the static information.
    const bool browsing = option("--picker") > 0 || option("--destination") > 0;
    controller::Controller controller;
    if (browsing) {
        controller = controller::start(app, [](const char* name) { return std::getenv(name); });
    } else {
        controller::set_static_information(app);
        app.set_selected_items(sample_selection(number("--items", 0)));
    }
    app.palette().set_dark(option("--dark") > 0);
    app.set_show_splash(option("--splash") > 0);
    app.set_current_screen(number("--screen", 0));

    if (option("--picker") > 0) {
        app.set_show_picker(true);
        controller::navigate_to(app, *controller.picker, path(text("--picker")));
        const QStringList ticks = text("--tick").split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < ticks.size(); ++i)
            controller::picker_row_pointer(app, *controller.picker, ticks[i].toInt(), i > 0, false);
        if (option("--type") > 0) controller::picker_path_submitted(app, *controller.picker, text("--type"));
    }
    if (option("--destination") > 0) {
        std::vector<std::filesystem::path> selected;
        for (const QString& item : text("--select").split(QLatin1Char(','), Qt::SkipEmptyParts))
            selected.push_back(path(item));
        controller::add_paths_to_selection(*controller.picker, selected);
        app.window()->property("app").value<AppState*>()->setProperty("is_encrypt_mode",
                                                                      option("--restore") < 0);
        app.set_current_screen(4);
        controller::dest_open(app, *controller.picker, *controller.dest);
        if (option("--row") > 0) controller::dest_row_clicked(app, *controller.dest, number("--row", 0));
        if (option("--type") > 0) controller::dest_path_submitted(app, *controller.dest, text("--type"));
    }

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
    if (browsing) controller::shut_down(controller);
    if (!image.save(args[1])) return 1;
    std::printf("%s: %dx%d\n", qPrintable(args[1]), image.width(), image.height());
    return 0;
}
