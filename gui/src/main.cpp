// Start-up of the application: the windowing backend, App, the controller and the run loop. A
// failure to start prints one line "Error: ", the causes the windowing backend gave and the
// toolkit's message on standard error and ends the process with 1; a normal close ends it with
// 0, and so do SIGTERM, SIGHUP and SIGINT.
#include <QtQml/qqmlextensionplugin.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStringList>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app.hpp"
#include "ending.hpp"
#include "standard_outputs.hpp"
#include "startup.hpp"

Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

namespace {

// Until the window runs, the toolkit's diagnostics are held back: a failed start shows only
// its one error line, a successful one shows nothing. The warnings of the platform layer are
// kept meanwhile, as they say why no windowing backend could start ("could not connect to
// display :59"), where the toolkit's fatal message only says that none could; so is what the
// libraries under it wrote straight on standard error ("Authorization required, but no
// authorization protocol specified", from Xlib), which is held until the window runs.
std::atomic<bool> g_starting{true};
QtMessageHandler g_toolkit_handler = nullptr;
std::mutex g_causes_mutex;
QStringList g_causes;  // guarded by g_causes_mutex

bool is_platform_warning(QtMsgType type, const QMessageLogContext& context) {
    if (type != QtWarningMsg && type != QtCriticalMsg) return false;
    const char* category = context.category ? context.category : "";
    return std::strcmp(category, "qt.qpa") == 0 || std::strncmp(category, "qt.qpa.", 7) == 0;
}

// A message of the toolkit on one line: its lines trimmed and joined by spaces, ended as a
// sentence, so that another can follow it.
QString as_sentence(const QString& message) {
    QStringList parts;
    for (const QString& line : message.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (const QString part = line.trimmed(); !part.isEmpty()) parts << part;
    QString sentence = parts.join(QLatin1Char(' '));
    if (!sentence.isEmpty() && !QStringLiteral(".!?").contains(sentence.back())) sentence += QLatin1Char('.');
    return sentence;
}

// The one line of a failed start: what was written straight on standard error, the causes
// kept, then the error.
void print_error_line(const QString& error) {
    QStringList sentences{
        as_sentence(QString::fromLocal8Bit(noctavel_gui::controller::take_start_up_errors()))};
    {
        std::scoped_lock lock(g_causes_mutex);
        sentences << g_causes;
    }
    sentences << as_sentence(error);
    sentences.removeAll(QString());
    std::fprintf(stderr, "Error: %s\n", sentences.join(QLatin1Char(' ')).toLocal8Bit().constData());
    std::fflush(stderr);
}

// A fatal toolkit message (no platform plugin could be initialised, for one) would abort the
// process; it is reported as a failure to start instead.
void handle_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        print_error_line(message);
        noctavel_gui::controller::end_now(1);
    }
    if (g_starting.load()) {
        if (is_platform_warning(type, context)) {
            std::scoped_lock lock(g_causes_mutex);
            g_causes << as_sentence(message);
        }
        return;
    }
    if (g_toolkit_handler) g_toolkit_handler(type, context, message);
}

// The window runs: from now on the toolkit's diagnostics go out as they come.
void started() {
    g_starting = false;
    {
        std::scoped_lock lock(g_causes_mutex);
        g_causes.clear();
    }
    noctavel_gui::controller::let_standard_error_through();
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

// The toolkit starts the programs it opens links with (xdg-open) through execv() and execve(),
// in the child process it made for them. Defined in the program itself, these are the ones it
// calls: the program started gets the standard output and error that this program was given,
// not the relay's pipes (see give_child_the_given_outputs).
extern "C" int execve(const char* path, char* const argv[], char* const envp[]) noexcept {
    noctavel_gui::controller::give_child_the_given_outputs();
    return static_cast<int>(::syscall(SYS_execve, path, argv, envp));
}
extern "C" int execv(const char* path, char* const argv[]) noexcept { return execve(path, argv, environ); }

int main(int, char**) {
    // Before anything is opened, and before the toolkit starts any thread.
    noctavel_gui::controller::keep_writes_from_holding_or_ending_the_process();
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

    started();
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
