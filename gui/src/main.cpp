// Start-up of the application: the windowing backend, App, the controller and the run loop. A
// failure to start prints one line "Error: " and the toolkit's message on standard error and
// ends the process with 1; a normal close ends it with 0, and so do SIGTERM, SIGHUP and SIGINT.
#include <QtQml/qqmlextensionplugin.h>

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStringList>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app.hpp"
#include "ending.hpp"
#include "startup.hpp"

Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

namespace {

// Until the window runs, the toolkit's diagnostics are held back: a failed start shows only
// its one error line, a successful one shows nothing.
std::atomic<bool> g_starting{true};
QtMessageHandler g_toolkit_handler = nullptr;

void print_error_line(const QString& message) {
    // The toolkit's messages may span several lines; the error is reported on one.
    const QStringList lines = message.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList parts;
    for (const QString& line : lines)
        if (const QString part = line.trimmed(); !part.isEmpty()) parts << part;
    std::fprintf(stderr, "Error: %s\n", parts.join(QLatin1Char(' ')).toLocal8Bit().constData());
    std::fflush(stderr);
}

// A fatal toolkit message (no platform plugin could be initialised, for one) would abort the
// process; it is reported as a failure to start instead.
void handle_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        print_error_line(message);
        std::_Exit(1);
    }
    if (g_starting.load()) return;
    if (g_toolkit_handler) g_toolkit_handler(type, context, message);
}

// Qt Quick aborts when it cannot create the OpenGL context it renders with; the software
// renderer is chosen beforehand when no context can be made. An explicit choice of renderer
// through the toolkit's own variable is left alone.
void choose_renderer() {
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) return;
    QOpenGLContext probe;
    if (!probe.create()) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace

// The toolkit's X11 platform ends the process with exit(1) when its display connection breaks,
// from two threads at once (the UI thread, and the render thread through Xlib's handler of a
// broken connection), whose exit handlers then run together and may crash. Defined in the
// program itself, this is the exit() that the libraries call: the running operation is stopped
// and waited for, then the process ends at once (see controller::exit_called).
extern "C" void exit(int status) noexcept { noctavel_gui::controller::exit_called(status); }

int main(int, char**) {
    // Before the toolkit starts any thread.
    noctavel_gui::controller::keep_standard_outputs_from_holding();
    noctavel_gui::controller::catch_ending_signals();
    g_toolkit_handler = qInstallMessageHandler(handle_message);

    // The native windowing backend: the platform plugin that Qt picks for this system. The
    // arguments are not handed over: the application reads no command line.
    int toolkit_argc = 1;
    char program_name[] = "noctavel_gui";
    char* toolkit_argv[] = {program_name, nullptr};
    QGuiApplication application(toolkit_argc, toolkit_argv);
    noctavel_gui::controller::end_event_loop_on_ending_signals();
    choose_renderer();

    auto created = noctavel_gui::App::create();
    if (!created) {
        print_error_line(created.error().text);
        return 1;
    }
    std::unique_ptr<noctavel_gui::App> app = std::move(*created);

    auto controller =
        noctavel_gui::controller::start(*app, [](const char* name) { return std::getenv(name); });
    noctavel_gui::controller::stop_at_exit(controller.operation);

    g_starting = false;
    const auto ran = app->run();
    if (!noctavel_gui::controller::shut_down(controller)) {
        // The operation did not stop in time: the process ends at once, its worker with it.
        if (!ran) print_error_line(ran.error().text);
        noctavel_gui::controller::end_now(ran ? 0 : 1);
    }

    // The state objects go first, the operation's first of all, then the window.
    controller.operation.reset();
    controller.password.reset();
    controller.dest.reset();
    controller.picker.reset();
    app.reset();

    if (!ran) {
        print_error_line(ran.error().text);
        return 1;
    }
    return 0;
}
