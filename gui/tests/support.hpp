// Helpers shared by the UI tests: an App shown headless, item lookup by object name, clicks.
#pragma once

#include <QAccessible>
#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <ostream>

#include "app.hpp"

// How GoogleTest prints the toolkit's texts in a failure: as UTF-8, a list in braces. Every
// test file of one program that compares texts sees these, so that all print alike.
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QStringList& texts, std::ostream* out);

namespace noctavel_gui::test {

// One element as assistive technology meets it: its role and its label.
struct AccessibleNode {
    QAccessible::Role role;
    QString name;
    friend bool operator==(const AccessibleNode&, const AccessibleNode&) = default;
};

// The shown elements of the window's accessibility tree, in tree order (a scroll bar that is
// not shown is not met). Turns accessibility on first.
QList<QAccessibleInterface*> accessible_elements(QQuickWindow& window);
// The same elements by their role and label.
QList<AccessibleNode> accessible_nodes(QQuickWindow& window);
// The elements of the window's whole accessibility tree that are not shown, each as its role
// number and label: assistive technology meets them without a place on the screen to find them
// at.
QStringList hidden_accessible_elements(QQuickWindow& window);

// A fresh App whose window is shown (and exposed) unless told otherwise. Unless `keep_splash`,
// the splash overlay is turned off first, as the demonstration variables do.
class ShownApp {
public:
    explicit ShownApp(bool keep_splash = false, bool show = true);

    App& app() { return *m_app; }
    AppState& state() const;
    QQuickWindow& window() const { return *m_app->window(); }

    // The first item of the window's tree with this object name, or null.
    QQuickItem* find(const QString& name) const;
    // Like find, but fails the test when there is no such item.
    QQuickItem* item(const QString& name) const;
    // The screen a slot holds (null when it holds none), and whether the slot is active.
    QQuickItem* slot_content(const QString& slot) const;
    bool slot_active(const QString& slot) const;

    // Lets the deferred screen switch and the layouts run.
    void settle() const;
    // Resizes the window and waits until its content has the new size (the windowing system
    // may answer later).
    void resize(int width, int height) const;
    // Writes the navigation properties as the controller does, and lets the switch run.
    void navigate(int screen, bool picker);

    // A left click at `offset` within `target` (its centre by default).
    void click(QQuickItem* target, QPointF offset = {-1, -1}) const;
    void hover(QQuickItem* target) const;
    // Drops `urls` on the window as a file manager does: the drag enters, moves, then drops.
    void drop(const QList<QUrl>& urls) const;
    // Types `text` into whatever has the keyboard focus, one key press and release per
    // character (a character outside the basic plane goes as its pair in one press).
    void type(const QString& text) const;
    // The point of the window at the centre of `target`.
    static QPoint centre(const QQuickItem* target);

    // Releases the App; the window goes with it.
    void release() { m_app.reset(); }

private:
    std::unique_ptr<App> m_app;
};

// The first item named `name` below `root` (root included), or null.
QQuickItem* find_below(QQuickItem* root, const QString& name);

// A path that holds only plain names (no line break, control or directional character) as the
// application draws it among its words: each component in an isolate of its own (U+2068 …
// U+2069), the "/" between them outside.
QString isolated_components(const QString& path);

}  // namespace noctavel_gui::test
