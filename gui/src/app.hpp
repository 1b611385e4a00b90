// App: the handle through which the controller creates, feeds and runs the user interface.
//
// App owns the QML engine, the root component (the window) and the state object that the
// component shows. The controller writes properties through the set_ operations, registers one
// handler per callback through the on_ operations, reads the mode, switches the theme at
// start-up and runs the window. Everything here runs on the UI thread; another thread reaches
// the window only through a weak handle upgraded on the UI thread.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app_state.hpp"
#include "list_models.hpp"

class QGuiApplication;
class QQmlEngine;
class QQuickWindow;

namespace noctavel_gui {

class Palette;

// A failure of the UI toolkit: no windowing backend, the window not created, or the scene
// graph not started. `text` is the toolkit's own message.
struct PlatformError {
    QString text;
};

class App;

// A weak handle on App: it keeps nothing alive, may be copied to any thread, and gives the App
// back only on the thread that made it and only while the App exists.
class AppWeak {
public:
    App* upgrade() const;

private:
    friend class App;
    explicit AppWeak(App* app);

    QPointer<App> m_app;
    std::thread::id m_thread;
};

class App final : public QObject {
public:
    // Builds the component tree with every property at its initial value, and its window,
    // still hidden. When it returns, the main screen and the splash overlay exist. Starts the
    // toolkit's default windowing backend when the process has none yet.
    static std::expected<std::unique_ptr<App>, PlatformError> create();

    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

#define NOCTAVEL_APP_SET_VALUE(Type, name, initial) \
    void set_##name(Type const& value) { m_state->set_##name(value); }
#define NOCTAVEL_APP_NO_SETTER(Type, name, initial)
#define NOCTAVEL_APP_SET_LIST(Model, name) \
    void set_##name(std::shared_ptr<Model> model) { m_state->set_##name(std::move(model)); }
    NOCTAVEL_APP_PROPERTIES(NOCTAVEL_APP_SET_VALUE, NOCTAVEL_APP_SET_VALUE, NOCTAVEL_APP_NO_SETTER,
                            NOCTAVEL_APP_SET_LIST)
#undef NOCTAVEL_APP_SET_VALUE
#undef NOCTAVEL_APP_NO_SETTER
#undef NOCTAVEL_APP_SET_LIST

    // Registering a handler replaces (and releases) the earlier one; an empty function leaves
    // the callback without a handler. A handler runs on the UI thread, within the user
    // interface's own event handling, before the interface takes its next step.
#define NOCTAVEL_APP_ON_CALLBACK(name, parameters, types)                   \
    void on_##name(std::function<void types> handler) {                     \
        register_handler(m_on_##name, &AppState::name, std::move(handler)); \
    }
    NOCTAVEL_APP_CALLBACKS(NOCTAVEL_APP_ON_CALLBACK)
#undef NOCTAVEL_APP_ON_CALLBACK

    bool get_is_encrypt_mode() const { return m_state->is_encrypt_mode(); }

    // This App's palette; its set_dark switches the theme of every own component at once.
    Palette& palette() const { return *m_palette; }

    QQuickWindow* window() const { return m_window.get(); }

    AppWeak as_weak() { return AppWeak(this); }

    // Shows the window, runs the event loop until the last window is closed, then hides the
    // window. Fails with the toolkit's message when the scene graph cannot start.
    std::expected<void, PlatformError> run();

private:
    App();

    template <class Signal, class Handler>
    void register_handler(QMetaObject::Connection& slot, Signal signal, Handler handler) {
        QObject::disconnect(slot);
        slot = handler ? QObject::connect(m_state.get(), signal, m_state.get(), std::move(handler))
                       : QMetaObject::Connection();
    }

    // Brings the screen slots up to date with the navigation properties now, instead of after
    // the current event.
    void sync_screen_slots();

    // Declared in the order of construction; destroyed in reverse: the window goes first, the
    // state (and the models it holds) after it, the toolkit instance of our own last.
    std::unique_ptr<QGuiApplication> m_own_application;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    Palette* m_palette = nullptr;  // owned by the engine
    std::optional<QString> m_run_failure;

#define NOCTAVEL_APP_CONNECTION(name, parameters, types) QMetaObject::Connection m_on_##name;
    NOCTAVEL_APP_CALLBACKS(NOCTAVEL_APP_CONNECTION)
#undef NOCTAVEL_APP_CONNECTION
};

}  // namespace noctavel_gui
