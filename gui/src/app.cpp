#include "app.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>
#include <QStyleHints>
#include <QUrl>
#include <QVariantMap>
#include <cmath>
#include <utility>

#include "accessibility.hpp"
#include "palette.hpp"

namespace noctavel_gui {

namespace {

constexpr auto root_component_url = "qrc:/qt/qml/Noctavel/App.qml";
constexpr auto logo_resource = ":/qt/qml/Noctavel/resources/logo.svg";

// The toolkit reads its own options from the arguments it is given; the application reads no
// command line, so it gives the program name alone.
int toolkit_argc = 1;
char toolkit_program_name[] = "noctavel_gui";
char* toolkit_argv[] = {toolkit_program_name, nullptr};

QString describe(const QList<QQmlError>& errors) {
    QStringList lines;
    for (const QQmlError& error : errors) lines << error.toString();
    return lines.join(QLatin1String("; "));
}

// Keeps a double click begun on one screen from going on on the next: when its first click
// opens another screen (or ends the splash), the second press, the double click and the release
// are held back, so that they do not act on what has taken the first one's place. The screen
// shown is what the window's slots show.
class SecondClickGuard final : public QObject {
public:
    explicit SecondClickGuard(QQuickWindow& window) : QObject(&window), m_window(window) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &m_window) return false;
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                const auto* press = static_cast<QMouseEvent*>(event);
                const Press previous = std::exchange(
                    m_last,
                    Press{press->timestamp(), press->globalPosition(), press->button(), shown_screen()});
                if (!completes_double_click(previous, *press)) return false;
                m_last.button = Qt::NoButton;  // as with the toolkit, a third press starts afresh
                if (previous.screen == m_last.screen) return false;
                m_held = press->button();
                return true;
            }
            case QEvent::MouseMove:
                if (const auto* move = static_cast<QMouseEvent*>(event);
                    m_last.button != Qt::NoButton && !near(move->globalPosition(), m_last.at))
                    m_last.button = Qt::NoButton;  // moved away: the next press is no double click
                return m_held != Qt::NoButton;
            case QEvent::MouseButtonDblClick:
                return m_held != Qt::NoButton;
            case QEvent::MouseButtonRelease:
                if (m_held == Qt::NoButton || static_cast<QMouseEvent*>(event)->button() != m_held)
                    return false;
                m_held = Qt::NoButton;
                return true;
            default:
                return false;
        }
    }

private:
    struct Screen {
        QVariant slot;
        QVariant picker;
        QVariant splash;
        friend bool operator==(const Screen&, const Screen&) = default;
    };
    struct Press {
        quint64 timestamp = 0;
        QPointF at;
        Qt::MouseButton button = Qt::NoButton;
        Screen screen;
    };

    Screen shown_screen() const {
        return {m_window.property("slot_screen"), m_window.property("slot_picker"),
                m_window.property("slot_splash")};
    }

    // The toolkit's own rule: the same button again, soon enough and close enough.
    static bool completes_double_click(const Press& previous, const QMouseEvent& press) {
        return previous.button != Qt::NoButton && press.button() == previous.button &&
               press.timestamp() - previous.timestamp <
                   static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval()) &&
               near(press.globalPosition(), previous.at);
    }

    static bool near(QPointF a, QPointF b) {
        const qreal distance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
        return std::abs(a.x() - b.x()) <= distance && std::abs(a.y() - b.y()) <= distance;
    }

    QQuickWindow& m_window;
    Press m_last;
    Qt::MouseButton m_held = Qt::NoButton;  // the button whose press was held back, until its release
};

}  // namespace

AppWeak::AppWeak(App* app) : m_app(app), m_thread(std::this_thread::get_id()) {}

App* AppWeak::upgrade() const {
    // The thread is checked first: off the UI thread the App is never touched, not even to
    // learn whether it still exists.
    if (std::this_thread::get_id() != m_thread) return nullptr;
    return m_app.data();
}

App::App() = default;

App::~App() = default;

std::expected<std::unique_ptr<App>, PlatformError> App::create() {
    std::unique_ptr<App> app(new App());
    if (!QGuiApplication::instance())
        app->m_own_application = std::make_unique<QGuiApplication>(toolkit_argc, toolkit_argv);
    // Before the first item exists: Qt keeps the accessibility interface it first made for one.
    install_accessibility();

    app->m_state = std::make_unique<AppState>();
    app->m_engine = std::make_unique<QQmlEngine>();

    QQmlComponent component(app->m_engine.get(), QUrl(QString::fromLatin1(root_component_url)),
                            QQmlComponent::PreferSynchronous);
    if (component.isError()) return std::unexpected(PlatformError{describe(component.errors())});

    // The root's initialisation runs inside create: it brings the screen slots up to date, so
    // the main screen and the splash overlay exist when this returns.
    QObject* root = component.createWithInitialProperties(
        QVariantMap{{QStringLiteral("app"), QVariant::fromValue(app->m_state.get())}});
    if (!root) return std::unexpected(PlatformError{describe(component.errors())});
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) {
        delete root;
        return std::unexpected(PlatformError{QStringLiteral("the root component is not a window")});
    }
    app->m_window.reset(window);
    window->setIcon(QIcon(QString::fromLatin1(logo_resource)));
    new SecondClickGuard(*window);

    app->m_palette = app->m_engine->singletonInstance<Palette*>(qmlTypeId("Noctavel", 1, 0, "AppPalette"));
    if (!app->m_palette)
        return std::unexpected(PlatformError{QStringLiteral("the palette is not registered")});
    return app;
}

void App::sync_screen_slots() { QMetaObject::invokeMethod(m_window.get(), "sync_slots"); }

std::expected<void, PlatformError> App::run() {
    // Without a receiver the toolkit would end the process on a scene graph failure; with one
    // it reports the failure here and the loop is ended so that run can return it. The
    // failure may be reported on the render thread, hence the queued delivery.
    m_run_failure.reset();
    const QMetaObject::Connection on_failure = QObject::connect(
        m_window.get(), &QQuickWindow::sceneGraphError, this,
        [this](QQuickWindow::SceneGraphError, const QString& message) {
            if (!m_run_failure) m_run_failure = message;
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);

    // Navigation written before the window is shown (the demonstration variables) decides the
    // first frame.
    sync_screen_slots();
    m_window->show();
    const int loop_result = QGuiApplication::exec();
    m_window->hide();
    QObject::disconnect(on_failure);

    if (m_run_failure) return std::unexpected(PlatformError{*m_run_failure});
    if (loop_result != 0)
        return std::unexpected(
            PlatformError{QStringLiteral("the event loop ended with code %1").arg(loop_result)});
    return {};
}

}  // namespace noctavel_gui
