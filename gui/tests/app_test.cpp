// The App handle: its properties and their initial values, its setters, the registration of
// handlers, the weak handle and the run loop.
#include "app.hpp"

#include <QtQml/qqmlextensionplugin.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <thread>

#include "palette.hpp"
#include "support.hpp"

// The QML module is linked in as a static plugin. Qt knows such a plugin only if something refers
// to it, and this macro makes that reference; without it the module's types could not be found at
// run time.
Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

using namespace noctavel_gui;
using noctavel_gui::test::ShownApp;

namespace {

// What a fresh App holds: every property, in the order App keeps them. An invalid QVariant
// stands for an empty list model.
const std::vector<std::pair<const char*, QVariant>>& initial_values() {
    // A function-local static, so the QVariants are built on first use and not during static
    // initialisation. The first test compares the rows with the meta-object in order as well as by
    // value, so a new property needs its row at the place where AppState declares it.
    static const std::vector<std::pair<const char*, QVariant>> values{
        {"app_license", QString()},
        {"core_version", QString()},
        {"current_screen", 0},
        {"dest_breadcrumb", {}},
        {"dest_entries", {}},
        {"dest_error", QString()},
        {"dest_filename", QString()},
        {"dest_path_input", QString()},
        {"is_encrypt_mode", true},
        {"license_texts", {}},
        {"licenses", {}},
        {"password_acceptable", false},
        {"password_confirm_has_content", false},
        {"password_match_ok", false},
        {"password_meets_length", false},
        {"password_meets_score", false},
        {"password_score", 0},
        {"password_score_label", QString()},
        {"password_validation_error", QString()},
        {"password_warning", QString()},
        {"picker_breadcrumb", {}},
        {"picker_entries", {}},
        {"picker_error", QString()},
        {"picker_path_input", QString()},
        {"picker_selected_count", 0},
        {"progress_chunk_label", QString()},
        {"progress_percent", 0},
        {"result_detail", QString()},
        {"result_success", true},
        {"result_title", QString()},
        {"selected_items", {}},
        {"show_picker", false},
        {"show_splash", true},
    };
    return values;
}

// Every callback with the names of the arguments its handlers (and QML) receive.
const std::vector<std::pair<const char*, QList<QByteArray>>>& callbacks() {
    // The rows are looked up by name, so their order is free, unlike that of initial_values(). The
    // argument names are compared as a list, so both their number and their order count.
    static const std::vector<std::pair<const char*, QList<QByteArray>>> list{
        {"cancel_encryption", {}},
        {"confirm_edited", {"text"}},
        {"dest_confirm", {}},
        {"dest_filename_edited", {"text"}},
        {"dest_go_up", {}},
        {"dest_navigate", {"path"}},
        {"dest_open", {}},
        {"dest_path_submitted", {"text"}},
        {"dest_row_clicked", {"row"}},
        {"dest_row_double_clicked", {"row"}},
        {"mode_changed", {}},
        {"password_edited", {"text"}},
        {"picker_cancel", {}},
        {"picker_go_up", {}},
        {"picker_navigate", {"path"}},
        {"picker_open", {}},
        {"picker_path_submitted", {"text"}},
        {"picker_row_double_clicked", {"row"}},
        {"picker_row_pointer", {"row", "ctrl", "shift"}},
        {"picker_validate", {}},
        {"remove_selected_item", {"index"}},
        {"start_decryption", {}},
        {"start_encryption", {}},
    };
    return list;
}

}  // namespace

// QTest runs each private slot as one test. Every test builds an App of its own, so nothing
// written in one is seen by the next.
class AppTest : public QObject {
    Q_OBJECT

private slots:
    void a_fresh_app_holds_the_initial_values();
    void every_callback_is_declared_with_its_arguments();
    void a_fresh_app_has_the_main_screen_and_the_splash_before_it_is_shown();
    void writing_the_value_held_changes_nothing();
    void a_list_property_shows_the_model_it_is_given();
    void a_replaced_list_model_lives_until_the_views_let_go();
    void only_the_last_registered_handler_runs();
    void the_controller_cannot_write_the_mode();
    void the_weak_handle_gives_the_app_only_on_its_thread_while_it_exists();
    void run_returns_when_the_window_is_closed();
    void run_reports_a_scene_graph_failure();
    void run_shows_first_the_screens_written_before_it();
};

void AppTest::a_fresh_app_holds_the_initial_values() {
    ShownApp fresh(true, false);
    const AppState& state = fresh.state();
    const QMetaObject* meta = state.metaObject();

    // Starting at propertyOffset() leaves out inherited properties, such as the objectName of
    // QObject, which would otherwise head the list.
    QStringList declared;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        declared << QString::fromLatin1(meta->property(i).name());
    QStringList expected;
    for (const auto& [name, value] : initial_values()) expected << QString::fromLatin1(name);
    // One comparison covers the names, their number and their order: a property declared without a
    // row in the table fails here, before its value is looked at.
    QCOMPARE(declared, expected);

    std::vector<const ListModelBase*> models;
    for (const auto& [name, value] : initial_values()) {
        const QVariant actual = state.property(name);
        if (value.isValid()) {
            QVERIFY2(actual == value, name);
            // QVariant equality converts between numeric types, so an int 0 equals a double 0.0.
            // Comparing the types as well catches a property whose type has changed.
            QCOMPARE(actual.metaType(), value.metaType());
            continue;
        }
        // This gives null when the variant holds no list model, hence the check on the pointer
        // before count() is called on it.
        const auto* model = actual.value<ListModelBase*>();
        QVERIFY2(model, name);
        QVERIFY2(model->count() == 0, name);
        models.push_back(model);
    }
    // Each list property starts with a model of its own.
    std::sort(models.begin(), models.end());
    // adjacent_find compares neighbours only; the sort is what puts equal pointers next to each
    // other. The 7 list properties must give 7 different addresses, or rows added to one would
    // also appear in another.
    QVERIFY(std::adjacent_find(models.begin(), models.end()) == models.end());

    QCOMPARE(fresh.app().get_is_encrypt_mode(), true);
    QCOMPARE(fresh.app().palette().dark(), false);

    // Each App has a palette of its own.
    ShownApp other(true, false);
    // The second App turns dark while the first is still alive, so a palette shared by the two
    // would show in the first window's colour, which has to stay the light one.
    other.app().palette().set_dark(true);
    QCOMPARE(fresh.app().palette().dark(), false);
    QCOMPARE(fresh.window().color(), QColor(0xf5f6f8));
    QCOMPARE(other.window().color(), QColor(0x16171b));
}

void AppTest::every_callback_is_declared_with_its_arguments() {
    ShownApp fresh(true, false);
    const QMetaObject* meta = fresh.state().metaObject();
    for (const auto& [name, arguments] : callbacks()) {
        // A default-constructed QMetaMethod is invalid, so a callback missing from the meta-object
        // fails at isValid(). As with the properties, the offset skips what QObject itself
        // declares.
        QMetaMethod found;
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            if (meta->method(i).name() == name) found = meta->method(i);
        QVERIFY2(found.isValid(), name);
        QCOMPARE(found.methodType(), QMetaMethod::Signal);
        // These are the names written in the signal's declaration. QML handlers can refer to
        // arguments by them, so renaming a parameter in C++ may break QML that still compiles in
        // C++.
        QCOMPARE(found.parameterNames(), arguments);
    }
}

void AppTest::a_fresh_app_has_the_main_screen_and_the_splash_before_it_is_shown() {
    // App::create() is called directly, without ShownApp, so that the window is seen exactly as
    // creation leaves it. The result is dereferenced twice below, once for the result and once for
    // the pointer in it, which is why has_value() comes first.
    auto created = App::create();
    QVERIFY(created.has_value());
    App& app = **created;
    QQuickWindow* window = app.window();
    QVERIFY(window);
    QVERIFY(!window->isVisible());
    QCOMPARE(window->title(), QStringLiteral("Noctavel"));
    QCOMPARE(window->size(), QSize(1040, 720));
    QVERIFY(!window->icon().isNull());
    QCOMPARE(window->color(), QColor(0xf5f6f8));

    // Gives the item that a slot's loader has built. The answer is null both when there is no such
    // loader and when the loader has built nothing.
    const auto content = [window](const char* slot) {
        auto* loader = window->findChild<QQuickItem*>(QString::fromLatin1(slot));
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    };
    QVERIFY(content("main_slot"));
    QVERIFY(content("splash_slot"));
    for (const char* slot :
         {"picker_slot", "password_slot", "destination_slot", "progress_slot", "result_slot", "info_slot"})
        QVERIFY2(!window->findChild<QQuickItem*>(QString::fromLatin1(slot))->property("active").toBool(),
                 slot);
}

void AppTest::writing_the_value_held_changes_nothing() {
    ShownApp shown;
    AppState& state = shown.state();
    // Kept for the comparison at the end: the panel must still be the same item, not one rebuilt
    // by a write that changed nothing.
    QQuickItem* main = shown.slot_content(QStringLiteral("main_slot"));
    QVERIFY(main);

    QSignalSpy screen(&state, &AppState::current_screenChanged);
    QSignalSpy title(&state, &AppState::result_titleChanged);
    QSignalSpy items(&state, &AppState::selected_itemsChanged);
    QSignalSpy dark(&shown.app().palette(), &Palette::darkChanged);

    shown.app().set_current_screen(0);
    shown.app().set_result_title(QString());
    // The very model already held is handed back, so no change may be announced; a different
    // model, even an empty one, would be another pointer.
    shown.app().set_selected_items(state.selected_items_model());
    shown.app().palette().set_dark(false);
    shown.settle();

    QCOMPARE(screen.count(), 0);
    QCOMPARE(title.count(), 0);
    QCOMPARE(items.count(), 0);
    QCOMPARE(dark.count(), 0);
    QCOMPARE(shown.slot_content(QStringLiteral("main_slot")), main);

    shown.app().set_result_title(QStringLiteral("Terminé"));
    shown.app().set_result_title(QStringLiteral("Terminé"));
    // The first write goes from the empty string to the new text and counts once; the second finds
    // the text already there and adds nothing.
    QCOMPARE(title.count(), 1);
    QCOMPARE(state.result_title(), QStringLiteral("Terminé"));
}

void AppTest::a_list_property_shows_the_model_it_is_given() {
    ShownApp shown;
    auto model = std::make_shared<SelectedItemModel>();
    model->append({QStringLiteral("/tmp/a.txt"), QStringLiteral("a.txt"), QStringLiteral("1 o"), false});
    shown.app().set_selected_items(model);
    shown.settle();
    QCOMPARE(shown.state().selected_items(), model.get());
    QVERIFY(shown.find(QStringLiteral("selection_header")));

    // Rows added through the controller's own handle appear without the property being set again.
    model->append({QStringLiteral("/tmp/b"), QStringLiteral("b"), QStringLiteral("—"), true});
    shown.settle();
    // The header counts the rows of the model: one from before set_selected_items() and one
    // appended after it make 2. The second can have reached the view only through the model's own
    // notifications.
    QCOMPARE(shown.item(QStringLiteral("selection_header"))->property("text").toString(),
             QStringLiteral("Sélection actuelle (2 élément(s))"));

    // The model outlives the App as long as the controller holds it.
    std::weak_ptr<SelectedItemModel> watch = model;
    shown.release();
    QVERIFY(!watch.expired());
    QCOMPARE(model->count(), 2);
}

void AppTest::a_replaced_list_model_lives_until_the_views_let_go() {
    ShownApp shown;
    auto first = std::make_shared<SelectedItemModel>();
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        first->append({QStringLiteral("/tmp/") + QLatin1String(name), QLatin1String(name),
                       QStringLiteral("1 o"), false});
    shown.app().set_selected_items(first);
    shown.settle();
    QVERIFY(shown.find(QStringLiteral("selection_header")));

    // The list shows the new model at once; the old one, which nobody else holds any more, is
    // still there while the rows built over it wait for their deletion.
    std::weak_ptr<SelectedItemModel> old = first;
    // From here the test owns the first model no longer. The weak pointer tells when the model
    // goes without keeping it alive itself.
    first.reset();
    auto second = std::make_shared<SelectedItemModel>();
    second->append({QStringLiteral("/tmp/d"), QStringLiteral("d"), QStringLiteral("—"), true});
    shown.app().set_selected_items(second);
    // No event has been processed since the new model was set, so the deletion of the old rows is
    // still pending and the old model has to exist for them.
    QVERIFY(!old.expired());
    QCOMPARE(shown.state().selected_items(), second.get());

    // Deferred deletions are asked for by type, because ordinary event processing does not deliver
    // those posted at the same event loop level. Without this line the old model would not be seen
    // to go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    shown.settle();
    QVERIFY(old.expired());
    QCOMPARE(shown.item(QStringLiteral("selection_header"))->property("text").toString(),
             QStringLiteral("Sélection actuelle (1 élément(s))"));
}

void AppTest::only_the_last_registered_handler_runs() {
    ShownApp shown;
    QStringList calls;
    shown.app().on_remove_selected_item([&](int index) { calls << QStringLiteral("first %1").arg(index); });
    shown.app().on_remove_selected_item([&](int index) { calls << QStringLiteral("second %1").arg(index); });
    shown.app().on_picker_row_pointer([&](int row, bool ctrl, bool shift) {
        calls << QStringLiteral("pointer %1 %2 %3").arg(row).arg(ctrl).arg(shift);
    });

    // Raised the way QML raises them: by calling the signal.
    QVERIFY(QMetaObject::invokeMethod(&shown.state(), "remove_selected_item", Q_ARG(int, 4)));
    QVERIFY(QMetaObject::invokeMethod(&shown.state(), "picker_row_pointer", Q_ARG(int, 2), Q_ARG(bool, true),
                                      Q_ARG(bool, false)));
    // Only the second registration answers, so 4 gives "second 4" with no "first 4" before it. The
    // bools are written as 1 and 0: row 2 with ctrl true and shift false gives "pointer 2 1 0".
    QCOMPARE(calls, QStringList({QStringLiteral("second 4"), QStringLiteral("pointer 2 1 0")}));

    // An empty handler leaves the callback without one; raising it then does nothing.
    calls.clear();
    shown.app().on_remove_selected_item({});
    // The call still succeeds, since the signal exists whether or not a handler listens to it.
    QVERIFY(QMetaObject::invokeMethod(&shown.state(), "remove_selected_item", Q_ARG(int, 1)));
    QVERIFY(calls.isEmpty());
}

// True when the call compiles for a T&. The template is needed: with a dependent type a missing
// setter makes the concept false, while outside a template it would be a compile error.
template <class T>
concept can_write_mode = requires(T& target) {
    target.set_is_encrypt_mode(false);
};
template <class T>
concept can_write_screen = requires(T& target) {
    target.set_current_screen(1);
};

static_assert(!can_write_mode<App> && !can_write_mode<AppState>);
// The positive counterpart: it shows that this form of concept does find a setter that exists, so
// the false answers above mean something.
static_assert(can_write_screen<App> && can_write_screen<AppState>);

void AppTest::the_controller_cannot_write_the_mode() {
    // No C++ setter (above); the user interface writes it through the meta-object system.
    ShownApp shown;
    // setProperty() returns true only for a declared property that can be written. An unknown name
    // would create a dynamic property and return false.
    QVERIFY(shown.state().setProperty("is_encrypt_mode", false));
    QCOMPARE(shown.app().get_is_encrypt_mode(), false);
}

void AppTest::the_weak_handle_gives_the_app_only_on_its_thread_while_it_exists() {
    ShownApp shown(true, false);
    const AppWeak weak = shown.app().as_weak();
    QCOMPARE(weak.upgrade(), &shown.app());

    // A copy carried to a worker thread gives nothing there, while the App exists.
    App* on_worker = &shown.app();
    // on_worker starts as the App's address, so a null found afterwards can only come from the
    // assignment in the thread. The join before the read puts the two in order.
    std::thread worker([copy = weak, &on_worker] { on_worker = copy.upgrade(); });
    worker.join();
    QCOMPARE(on_worker, nullptr);

    // A handle made on a worker thread gives nothing on the UI thread.
    std::optional<AppWeak> made_on_worker;
    // The optional lets the handle be created inside the thread and still be there once the thread
    // has ended.
    std::thread maker([&] { made_on_worker = shown.app().as_weak(); });
    maker.join();
    QCOMPARE(made_on_worker->upgrade(), nullptr);

    // Copied while the App exists, so that both the original and the copy are seen to lose it
    // after release().
    const AppWeak copy = weak;
    shown.release();
    QCOMPARE(weak.upgrade(), nullptr);
    QCOMPARE(copy.upgrade(), nullptr);
}

void AppTest::run_returns_when_the_window_is_closed() {
    ShownApp shown(false, false);
    bool was_visible = false;
    // The timer can fire only once run() processes events, so visibility is read, and the window
    // closed, from inside the loop. With the window as context object, the call is dropped if the
    // window goes first.
    QTimer::singleShot(50, &shown.window(), [&] {
        was_visible = shown.window().isVisible();
        shown.window().close();
    });
    const auto ran = shown.app().run();
    QVERIFY(ran.has_value());
    QVERIFY(was_visible);
    QVERIFY(!shown.window().isVisible());
}

void AppTest::run_reports_a_scene_graph_failure() {
    ShownApp shown(false, false);
    QTimer::singleShot(50, &shown.window(), [&] {
        // Qt signals are public functions, so the test can raise this one itself without a real
        // graphics failure. The text has to come back unchanged as the error of run().
        emit shown.window().sceneGraphError(QQuickWindow::ContextNotAvailable,
                                            QStringLiteral("no OpenGL context"));
    });
    const auto ran = shown.app().run();
    QVERIFY(!ran.has_value());
    QCOMPARE(ran.error().text, QStringLiteral("no OpenGL context"));
    QVERIFY(!shown.window().isVisible());
}

void AppTest::run_shows_first_the_screens_written_before_it() {
    // As the demonstration variables do: written before run, with no event in between.
    ShownApp shown(true, false);
    shown.app().set_current_screen(5);
    shown.app().set_show_splash(false);
    QStringList active_when_shown;
    // The slot is called directly as the window changes visibility, so it records the panels that
    // are loaded at that very moment, before any later event could swap them.
    QObject::connect(&shown.window(), &QWindow::visibleChanged, &shown.window(), [&](bool visible) {
        if (!visible) return;
        for (const char* slot : {"main_slot", "info_slot", "splash_slot"})
            if (shown.slot_active(QString::fromLatin1(slot))) active_when_shown << QString::fromLatin1(slot);
        // Closed from the loop: a close before the loop runs would not end it.
        QMetaObject::invokeMethod(&shown.window(), &QWindow::close, Qt::QueuedConnection);
    });
    QVERIFY(shown.app().run().has_value());
    // A main_slot here would mean that the initial screen 0 was shown before screen 5, and a
    // splash_slot that the splash was hidden too late.
    QCOMPARE(active_when_shown, QStringList{QStringLiteral("info_slot")});
}

QTEST_MAIN(AppTest)
#include "app_test.moc"
