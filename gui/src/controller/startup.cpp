/*
 * Builds the state objects of the two browsers, the password and the operation, and connects App's
 * callbacks to the free functions that act on them. A handler holds shared pointers to the states
 * it uses, and reaches App, where it needs it, through a weak handle tested at each call.
 * Registration copies those pointers as they stand, so each state is made before the handlers that
 * capture it. What start() returns is later handed to shut_down(), while its operation and poster
 * are still set.
 */
#include "startup.hpp"

#include <utility>

#include "app.hpp"
#include "demo.hpp"
#include "destination.hpp"
#include "drop_hook.hpp"
#include "licences.hpp"
#include "password.hpp"
#include "picker.hpp"
#include "runner.hpp"
#include "ui_thread.hpp"

namespace noctavel_gui::controller {

namespace {

// A handler that runs `body` with the App first, and does nothing when the App is gone or
// this is not the UI thread.
template <class Body>
auto with_app(const AppWeak& weak, Body body) {
    // App is looked up at each call, not once at registration. The callback's own arguments follow
    // it unchanged: a row pointer event (3, true, false) becomes body(app, 3, true, false). What
    // `body` returns is discarded.
    return [weak, body = std::move(body)](auto&&... arguments) {
        if (App* app = weak.upgrade()) body(*app, std::forward<decltype(arguments)>(arguments)...);
    };
}

void register_picker_handlers(App& app, const std::shared_ptr<PickerState>& picker) {
    const AppWeak weak = app.as_weak();
    app.on_picker_open(with_app(weak, [picker](App& a) { picker_open(a, *picker); }));
    app.on_picker_navigate(
        with_app(weak, [picker](App& a, const QString& path) { picker_navigate(a, *picker, path); }));
    app.on_picker_go_up(with_app(weak, [picker](App& a) { picker_go_up(a, *picker); }));
    app.on_picker_path_submitted(
        with_app(weak, [picker](App& a, const QString& text) { picker_path_submitted(a, *picker, text); }));
    app.on_picker_row_pointer(with_app(weak, [picker](App& a, int row, bool ctrl, bool shift) {
        picker_row_pointer(a, *picker, row, ctrl, shift);
    }));
    app.on_picker_row_double_clicked(
        with_app(weak, [picker](App& a, int row) { picker_row_double_clicked(a, *picker, row); }));
    // This handler and the next two skip with_app because their functions take no App; the
    // captured pointer alone keeps the state alive for them.
    app.on_picker_validate([picker] { picker_validate(*picker); });
    app.on_picker_cancel([] { picker_cancel(); });
    app.on_remove_selected_item([picker](int index) { remove_selected_item(*picker, index); });
}

void register_destination_handlers(App& app, const std::shared_ptr<PickerState>& picker,
                                   const std::shared_ptr<DestState>& dest) {
    const AppWeak weak = app.as_weak();
    // Opening is the one destination handler that also needs the picker's state; the others work
    // on `dest` alone.
    app.on_dest_open(with_app(weak, [picker, dest](App& a) { dest_open(a, *picker, *dest); }));
    app.on_dest_navigate(
        with_app(weak, [dest](App& a, const QString& path) { dest_navigate(a, *dest, path); }));
    app.on_dest_go_up(with_app(weak, [dest](App& a) { dest_go_up(a, *dest); }));
    app.on_dest_path_submitted(
        with_app(weak, [dest](App& a, const QString& text) { dest_path_submitted(a, *dest, text); }));
    app.on_dest_row_clicked(with_app(weak, [dest](App& a, int row) { dest_row_clicked(a, *dest, row); }));
    app.on_dest_row_double_clicked(
        with_app(weak, [dest](App& a, int row) { dest_row_double_clicked(a, *dest, row); }));
    app.on_dest_filename_edited([dest](const QString& text) { dest_filename_edited(*dest, text); });
    app.on_dest_confirm([dest] { dest_confirm(*dest); });
}

void register_operation_handlers(App& app, const Controller& c) {
    const AppWeak weak = app.as_weak();
    const OperationContext context{c.operation, c.poster};
    // These are references into the caller's Controller, but capturing them by copy below copies
    // the shared pointers themselves, so the handlers stay valid after that Controller is moved or
    // destroyed.
    const auto& picker = c.picker;
    const auto& dest = c.dest;
    const auto& password = c.password;
    const auto& operation = c.operation;
    app.on_password_edited(
        with_app(weak, [password](App& a, const QString& text) { password_edited(a, *password, text); }));
    app.on_confirm_edited(
        with_app(weak, [password](App& a, const QString& text) { confirm_edited(a, *password, text); }));
    app.on_start_encryption(with_app(weak, [context, password, picker, dest](App& a) {
        start_encryption(a, context, *password, *picker, *dest);
    }));
    app.on_cancel_encryption([operation] { cancel_encryption(*operation); });
    app.on_mode_changed(with_app(weak, [password, dest](App& a) { mode_changed(a, *password, *dest); }));
    app.on_start_decryption(with_app(weak, [context, password, picker, dest](App& a) {
        start_decryption(a, context, *password, *picker, *dest);
    }));
}

}  // namespace

Controller start(App& app, const EnvLookup& lookup) {
    Controller c;
    // As a std::jthread it is joined when `c` is destroyed, so an exception thrown further down
    // waits for the preparation instead of terminating the process.
    c.estimator_preparation = prepare_password_estimator();
    // The poster's receiver belongs to the thread that creates it, and posted tasks run there:
    // start() has to be called on the UI thread.
    c.poster = UiPoster::create();

    set_static_information(app);

    c.picker = std::make_shared<PickerState>();
    c.picker->entries = std::make_shared<FileEntryModel>();
    // App and the state share one model, so rows changed in place through the state show in the
    // view. Putting another model into the state later would leave App on the old one.
    app.set_picker_entries(c.picker->entries);
    c.picker->selected_items = std::make_shared<SelectedItemModel>();
    app.set_selected_items(c.picker->selected_items);
    c.picker->current_dir = starting_folder(lookup);
    install_drop_hook(*app.window(), c.picker);
    register_picker_handlers(app, c.picker);

    c.dest = std::make_shared<DestState>();
    c.dest->entries = std::make_shared<FileEntryModel>();
    app.set_dest_entries(c.dest->entries);
    c.dest->current_dir = starting_folder(lookup);
    register_destination_handlers(app, c.picker, c.dest);

    c.password = std::make_shared<PasswordUiState>();
    c.operation = std::make_shared<EncryptionState>();
    // Has to follow the two lines above: a pointer still null here would be captured as null for
    // good, and the handlers dereference it.
    register_operation_handlers(app, c);

    apply_demo_settings(app, *c.picker, read_demo_settings(lookup));
    return c;
}

// The result is kept until the poster is closed, because closing is needed in both cases: after a
// false the worker may still post, and post() then finds no receiver and drops the task.
bool shut_down(Controller& controller) {
    const bool stopped = stop_operations(*controller.operation);
    controller.poster->close();
    return stopped;
}

}  // namespace noctavel_gui::controller
