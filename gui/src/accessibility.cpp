// Qt Quick 6.4 tells assistive technology less than the window shows, and more than it should:
//
// - Every item is reported enabled and sensitive, a disabled button and the child of a disabled
//   item too: Qt's item interface never sets the disabled state, the QML `Accessible` type has
//   no property for it, and a change of `enabled` sends no event. The press action of a
//   disabled button still runs its handler.
// - A field in password mode loses the name that QML gives it (the attached object answers an
//   empty name while the field is in password mode), yet its Text interface hands out the typed
//   text in clear, and writing the field's text sends the old and the new text in clear to
//   every listener of the accessibility bus.
//
// The factory below gives each accessible Qt Quick item an interface derived from Qt's own, made
// under the very conditions in which Qt's factory makes one: at the QQuickItem step of the class
// walk and only for items marked accessible. The window keeps Qt's interface, and so do the
// items that a more specific factory serves first (a Controls Page). The interface adds the
// disabled state (and takes away focusable) while the item, or one of its ancestors, is
// disabled; offers no action and runs none while disabled; announces every change of `enabled`;
// and gives a password field's text as the field shows it, one mask character for each
// character (nothing where the field echoes nothing), through every accessor, with the name
// that QML gave the field. The event filter masks the same way the text that a password field's
// change events carry.
#include "accessibility.hpp"

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickaccessibleattached_p.h>
#include <QtQuick/private/qquickitem_p.h>
#include <QtQuick/private/qquicktextinput_p.h>

#include <QAccessible>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <utility>

namespace noctavel_gui {

namespace {

// The name that QML gave an item through Accessible.name. Qt's attached object keeps it, but its
// getter answers nothing while the item is in password mode; the kept name is reached through a
// pointer to that member, which an explicit instantiation may name although it is private. The
// compiler checks the member's name and type against the Qt headers the program is built with.
QString QQuickAccessibleAttached::*kept_name_member();

template <QString QQuickAccessibleAttached::*member>
struct KeptName {
    friend QString QQuickAccessibleAttached::*kept_name_member() { return member; }
};
template struct KeptName<&QQuickAccessibleAttached::m_name>;

QString given_name(const QQuickItem* item) {
    const QQuickAccessibleAttached* attached = QQuickAccessibleAttached::attachedProperties(item);
    // A name set by Qt itself rather than by QML is not given out: it may come from the text.
    if (!attached || !attached->wasNameExplicitlySet()) return {};
    return attached->*kept_name_member();
}

// The text input behind `object` when its text is secret (any echo mode but Normal), or null.
const QQuickTextInput* secret_input(const QObject* object) {
    const auto* input = qobject_cast<const QQuickTextInput*>(object);
    return input && input->echoMode() != QQuickTextInput::Normal ? input : nullptr;
}

// `text` as the secret input shows it: one mask character for each character (the cursor
// offsets stay those of the text), or nothing where the input echoes nothing.
QString masked(const QQuickTextInput& input, const QString& text) {
    if (input.echoMode() == QQuickTextInput::NoEcho) return {};
    const QString mask = input.passwordCharacter();
    return QString(text.size(), mask.isEmpty() ? QChar(u'\u25CF') : mask.front());
}

// A text interface over a fixed string: Qt's default search for word, line and character
// boundaries runs on it, for the masked text.
class FixedText final : public QAccessibleTextInterface {
public:
    explicit FixedText(QString text) : m_text(std::move(text)) {}

    QString text(int start, int end) const override { return m_text.mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(m_text.size()); }

    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = *end = 0;
        return {};
    }

private:
    QString m_text;
};

class QuickItemInterface final : public QAccessibleQuickItem {
public:
    explicit QuickItemInterface(QQuickItem* item) : QAccessibleQuickItem(item) {
        // Every change of the item's own or inherited `enabled`: the item emits it for either.
        m_enabled_watch = QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            QAccessible::State changed;
            changed.disabled = true;
            QAccessibleStateChangeEvent event(item, changed);
            QAccessible::updateAccessibility(&event);
        });
    }
    ~QuickItemInterface() override { QObject::disconnect(m_enabled_watch); }

    QuickItemInterface(const QuickItemInterface&) = delete;
    QuickItemInterface& operator=(const QuickItemInterface&) = delete;

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        if (secret_input(item())) state.passwordEdit = true;
        return state;
    }

    QString text(QAccessible::Text kind) const override {
        if (const QQuickTextInput* input = secret_input(item())) {
            if (kind == QAccessible::Name) return given_name(item());
            if (kind == QAccessible::Value) return masked(*input, input->text());
        }
        return QAccessibleQuickItem::text(kind);
    }

    QStringList actionNames() const override {
        return item()->isEnabled() ? QAccessibleQuickItem::actionNames() : QStringList();
    }
    void doAction(const QString& action) override {
        if (item()->isEnabled()) QAccessibleQuickItem::doAction(action);
    }

    // The Text interface: the masked text, for a secret input.
    QString text(int start, int end) const override {
        if (const QQuickTextInput* input = secret_input(item())) return shown(*input).text(start, end);
        return QAccessibleQuickItem::text(start, end);
    }
    int characterCount() const override {
        if (const QQuickTextInput* input = secret_input(item())) return shown(*input).characterCount();
        return QAccessibleQuickItem::characterCount();
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                             int* end) const override {
        if (const QQuickTextInput* input = secret_input(item()))
            return shown(*input).textBeforeOffset(offset, boundary, start, end);
        return QAccessibleQuickItem::textBeforeOffset(offset, boundary, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                            int* end) const override {
        if (const QQuickTextInput* input = secret_input(item()))
            return shown(*input).textAfterOffset(offset, boundary, start, end);
        return QAccessibleQuickItem::textAfterOffset(offset, boundary, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                         int* end) const override {
        if (const QQuickTextInput* input = secret_input(item()))
            return shown(*input).textAtOffset(offset, boundary, start, end);
        return QAccessibleQuickItem::textAtOffset(offset, boundary, start, end);
    }
    // Where nothing is echoed, the cursor and the selection stay at the start of no text.
    int cursorPosition() const override {
        if (echoes_nothing()) return 0;
        return QAccessibleQuickItem::cursorPosition();
    }
    int selectionCount() const override {
        if (echoes_nothing()) return 0;
        return QAccessibleQuickItem::selectionCount();
    }
    void selection(int index, int* start, int* end) const override {
        if (echoes_nothing()) {
            *start = *end = 0;
            return;
        }
        QAccessibleQuickItem::selection(index, start, end);
    }

private:
    static FixedText shown(const QQuickTextInput& input) { return FixedText(masked(input, input.text())); }
    bool echoes_nothing() const {
        const QQuickTextInput* input = secret_input(item());
        return input && input->echoMode() == QQuickTextInput::NoEcho;
    }

    QMetaObject::Connection m_enabled_watch;
};

QAccessibleInterface* make_interface(const QString& class_name, QObject* object) {
    // Qt's own factory answers at this step of the walk up the classes, for the same items.
    if (class_name != QLatin1String("QQuickItem")) return nullptr;
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item || !QQuickItemPrivate::get(item)->isAccessible) return nullptr;
    return new QuickItemInterface(item);
}

// The filter of the events that leave the process: the handler installed before it (a test's
// recorder), else the platform's accessibility bridge, receives them.
QAccessible::UpdateHandler g_next_handler = nullptr;

void pass_on(QAccessibleEvent* event) {
    if (g_next_handler) {
        g_next_handler(event);
        return;
    }
    if (QPlatformIntegration* platform = QGuiApplicationPrivate::platformIntegration())
        if (QPlatformAccessibility* bridge = platform->accessibility()) bridge->notifyAccessibilityUpdate(event);
}

// A text change of a secret input goes on with its texts masked; where the input echoes
// nothing, no change of its text or cursor is seen at all.
void filter_event(QAccessibleEvent* event) {
    const QQuickTextInput* input = secret_input(event->object());
    if (!input) {
        pass_on(event);
        return;
    }
    const bool echoes_nothing = input->echoMode() == QQuickTextInput::NoEcho;
    QObject* object = event->object();
    switch (event->type()) {
    case QAccessible::TextInserted: {
        if (echoes_nothing) return;
        const auto* change = static_cast<const QAccessibleTextInsertEvent*>(event);
        QAccessibleTextInsertEvent shown(object, change->changePosition(), masked(*input, change->textInserted()));
        shown.setCursorPosition(change->cursorPosition());
        pass_on(&shown);
        return;
    }
    case QAccessible::TextRemoved: {
        if (echoes_nothing) return;
        const auto* change = static_cast<const QAccessibleTextRemoveEvent*>(event);
        QAccessibleTextRemoveEvent shown(object, change->changePosition(), masked(*input, change->textRemoved()));
        shown.setCursorPosition(change->cursorPosition());
        pass_on(&shown);
        return;
    }
    case QAccessible::TextUpdated: {
        if (echoes_nothing) return;
        const auto* change = static_cast<const QAccessibleTextUpdateEvent*>(event);
        QAccessibleTextUpdateEvent shown(object, change->changePosition(), masked(*input, change->textRemoved()),
                                         masked(*input, change->textInserted()));
        shown.setCursorPosition(change->cursorPosition());
        pass_on(&shown);
        return;
    }
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
        if (!echoes_nothing) pass_on(event);
        return;
    default:
        pass_on(event);
        return;
    }
}

}  // namespace

void install_accessibility() {
    // Qt asks the factories installed last first; Qt Quick's own are installed when its
    // libraries are loaded, before this runs. Installing a factory twice keeps one.
    QAccessible::installFactory(&make_interface);
    static const bool filter_installed = [] {
        g_next_handler = QAccessible::installUpdateHandler(&filter_event);
        return true;
    }();
    static_cast<void>(filter_installed);
}

}  // namespace noctavel_gui
