/*
 * Drives a real App window from a test and reads back what it shows. Construction creates the App,
 * shows its window and settles it; input is then sent as Qt events to that window, and items are
 * looked up by object name in its visual tree. Resizing, navigating and dropping settle before
 * they return, whereas clicking, hovering and typing leave that to the caller. A failed step ends
 * the whole process through qFatal, so code after it needs no error check.
 */
#include "support.hpp"

#include <QtQuickTest/quicktest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <functional>

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// Prints two entries as { "a", "b" } and an empty list as {}.
void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        *out << (i ? ", " : " ");
        PrintTo(texts[i], out);
    }
    *out << (texts.isEmpty() ? "}" : " }");
}

namespace noctavel_gui::test {

namespace {

void collect(QAccessibleInterface* at, QList<QAccessibleInterface*>& into) {
    if (!at) return;
    if (!at->state().invisible) into.append(at);
    // Children are visited even when their parent is invisible, so a shown element inside a hidden
    // one is still listed, after its ancestors.
    for (int i = 0; i < at->childCount(); ++i) collect(at->child(i), into);
}

// The offscreen platform warns each time the window's size limits change; nothing else is
// held back.
QtMessageHandler g_test_handler = nullptr;

void drop_size_hint_warnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message == QLatin1String("This plugin does not support propagateSizeHints()")) return;
    g_test_handler(type, context, message);
}

}  // namespace

QList<QAccessibleInterface*> accessible_elements(QQuickWindow& window) {
    QAccessible::setActive(true);
    QList<QAccessibleInterface*> elements;
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    // Starts at the root's children, so the window's own element is left out;
    // hidden_accessible_elements starts at the window itself.
    for (int i = 0; root && i < root->childCount(); ++i) collect(root->child(i), elements);
    return elements;
}

QList<AccessibleNode> accessible_nodes(QQuickWindow& window) {
    QList<AccessibleNode> nodes;
    for (QAccessibleInterface* at : accessible_elements(window))
        nodes.append({at->role(), at->text(QAccessible::Name)});
    return nodes;
}

QStringList hidden_accessible_elements(QQuickWindow& window) {
    QAccessible::setActive(true);
    QStringList found;
    // A std::function, since the lambda has to call itself by name.
    const std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* at) {
        if (!at) return;
        if (at->state().invisible)
            found << QStringLiteral("%1 %2").arg(int(at->role())).arg(at->text(QAccessible::Name));
        for (int i = 0; i < at->childCount(); ++i) visit(at->child(i));
    };
    visit(QAccessible::queryAccessibleInterface(&window));
    return found;
}

ShownApp::ShownApp(bool keep_splash, bool show) {
    // Installed before the App exists, so that warnings during its creation are filtered too. The
    // check keeps a second ShownApp from storing the filter as its own predecessor, which would
    // make it call itself without end.
    if (!g_test_handler) g_test_handler = qInstallMessageHandler(drop_size_hint_warnings);
    auto created = App::create();
    if (!created) qFatal("App::create failed: %s", qPrintable(created.error().text));
    m_app = std::move(*created);
    if (!keep_splash) m_app->set_show_splash(false);
    if (show) {
        window().show();
        if (!QTest::qWaitForWindowExposed(&window())) qFatal("the window was not exposed");
    }
    settle();
}

AppState& ShownApp::state() const { return *window().property("app").value<AppState*>(); }

// Searches depth first through visual children, testing a parent before its children; with
// duplicate names the first in that order wins.
QQuickItem* find_below(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = find_below(child, name)) return found;
    return nullptr;
}

QQuickItem* ShownApp::find(const QString& name) const { return find_below(window().contentItem(), name); }

QQuickItem* ShownApp::item(const QString& name) const {
    QQuickItem* found = find(name);
    if (!found) qFatal("no item named %s", qPrintable(name));
    return found;
}

QQuickItem* ShownApp::slot_content(const QString& slot) const {
    return item(slot)->property("item").value<QQuickItem*>();
}

bool ShownApp::slot_active(const QString& slot) const { return item(slot)->property("active").toBool(); }

void ShownApp::settle() const {
    QCoreApplication::processEvents();
    // The second pass gives work queued during the first a chance to run.
    QCoreApplication::processEvents();
    if (window().isVisible()) QQuickTest::qWaitForPolish(&window());
}

void ShownApp::resize(int width, int height) const {
    window().resize(width, height);
    const QSizeF wanted(width, height);
    if (!QTest::qWaitFor([&] { return window().contentItem()->size() == wanted; }))
        qFatal("the window did not take the size %dx%d", width, height);
    settle();
}

void ShownApp::navigate(int screen, bool picker) {
    // Both properties are written before events run, so a deferred switch sees the final pair.
    m_app->set_show_picker(picker);
    m_app->set_current_screen(screen);
    settle();
}

QPoint ShownApp::centre(const QQuickItem* target) {
    return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
}

void ShownApp::click(QQuickItem* target, QPointF offset) const {
    // Only a negative x selects the centre; an offset of (0, 0) means the top left corner.
    const QPoint at = offset.x() < 0 ? centre(target) : target->mapToScene(offset).toPoint();
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, at);
}

void ShownApp::hover(QQuickItem* target) const { QTest::mouseMove(&window(), centre(target)); }

void ShownApp::drop(const QList<QUrl>& urls) const {
    // The events only point to this object, which stays alive because sendEvent returns after
    // delivery.
    QMimeData data;
    data.setUrls(urls);
    // A fixed point in window coordinates: the window must be large enough to have the drop target
    // there.
    const QPointF at(500, 400);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &move);
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &dropped);
    settle();
}

void ShownApp::type(const QString& text) const {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString key = text.mid(i, length);
        const QChar first = key[0].toUpper();
        // Qt's key codes for ASCII letters and digits equal the upper-case character, so "a" and
        // "A" both send 0x41 and differ only in their text. Other characters carry their text with
        // Key_unknown.
        const auto code =
            first.unicode() < 0x80 && first.isLetterOrNumber() ? Qt::Key(first.unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, &window(), code, key, Qt::NoModifier);
        // Skips the second half of a surrogate pair; the loop's own step covers the first.
        i += length - 1;
    }
}

QString isolated_components(const QString& path) {
    QStringList parts = path.split(u'/');
    for (QString& part : parts)
        if (!part.isEmpty()) part = u'\u2068' + part + u'\u2069';
    return parts.join(u'/');
}

}  // namespace noctavel_gui::test
