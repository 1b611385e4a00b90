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
// - Asked for the word or the sentence at the end of a field's text (where the cursor stands
//   after typing), Qt's default text interface searches on forever: the program freezes.
//
// The factory below gives each accessible Qt Quick item an interface derived from Qt's own, made
// under the very conditions in which Qt's factory makes one: at the QQuickItem step of the class
// walk and only for items marked accessible. The window keeps Qt's interface, and so do the
// items that a more specific factory serves first (a Controls Page). The interface adds the
// disabled state (and takes away focusable) while the item, or one of its ancestors, is
// disabled; offers no action and runs none while disabled; announces every change of `enabled`;
// and gives a password field's text as the field shows it, one mask character for each
// character (nothing where the field echoes nothing), through every accessor, with the name
// that QML gave the field; and finds words and sentences with a search that ends. The event
// filter masks the same way the text that a password field's change events carry.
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
#include <QTextBoundaryFinder>
#include <algorithm>
#include <optional>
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

// The piece of a masked text at `offset`, or the one before it (`step` -1) or after it (+1).
// The mask is a run of one character that shows no words: each of its characters is a piece,
// and the whole run is the only word, sentence, line and paragraph.
QString masked_piece(const QString& shown, int offset, QAccessible::TextBoundaryType boundary, int step,
                     int* start, int* end) {
    *start = *end = -1;
    const int length = static_cast<int>(shown.size());
    if (offset < 0 || offset > length) return {};
    if (boundary == QAccessible::CharBoundary) {
        const int at = offset + step;
        if (at < 0 || at >= length) return {};
        *start = at;
        *end = at + 1;
    } else {
        if (step != 0 || length == 0) return {};
        *start = 0;
        *end = length;
    }
    return shown.mid(*start, *end - *start);
}

// The word or sentence of `text` at `offset`, found as Qt's default text interface finds it,
// but for the end of a text: there Qt's search runs on past the end and never returns (a screen
// reader asking for the word at a cursor after the last character froze the program), where
// this one gives an empty piece.
QString piece_at(const QString& text, QTextBoundaryFinder::BoundaryType type, int offset, int* start,
                 int* end) {
    *start = *end = -1;
    const int length = static_cast<int>(text.size());
    if (length == 0 || offset < 0 || offset > length) return {};
    QTextBoundaryFinder finder(type, text);
    const auto delimits = [&finder] {
        return (finder.boundaryReasons() &
                (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem)) != 0;
    };
    // Back to the start of the piece, or of the text; then on to its end, or the text's.
    finder.setPosition(offset);
    while (!delimits() && finder.toPreviousBoundary() > 0) {
    }
    *start = std::max(0, static_cast<int>(finder.position()));
    *end = length;
    finder.setPosition(*start);
    for (qsizetype next = finder.toNextBoundary(); next > 0 && next < length;
         next = finder.toNextBoundary()) {
        if (delimits()) {
            *end = static_cast<int>(next);
            break;
        }
    }
    return text.mid(*start, *end - *start);
}

class QuickItemInterface final : public QAccessibleQuickItem {
public:
    explicit QuickItemInterface(QQuickItem* item) : QAccessibleQuickItem(item) {
        // Every change of the item's own or inherited `enabled`: the item emits it for either.
        // An item out of any window is out of the tree that assistive technology reads; so is
        // one being destroyed, which leaves its window first and may then change.
        m_enabled_watch = QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            if (!item->window()) return;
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
        if (secret_input(item())) {
            if (kind == QAccessible::Name) return given_name(item());
            if (kind == QAccessible::Value) return *shown_secret();
        }
        return QAccessibleQuickItem::text(kind);
    }

    QStringList actionNames() const override {
        return item()->isEnabled() ? QAccessibleQuickItem::actionNames() : QStringList();
    }
    void doAction(const QString& action) override {
        if (item()->isEnabled()) QAccessibleQuickItem::doAction(action);
    }

    // The Text interface: a secret input's text as it shows it.
    QString text(int start, int end) const override {
        if (const auto shown = shown_secret()) return shown->mid(start, end - start);
        return QAccessibleQuickItem::text(start, end);
    }
    int characterCount() const override {
        if (const auto shown = shown_secret()) return static_cast<int>(shown->size());
        return QAccessibleQuickItem::characterCount();
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                             int* end) const override {
        if (const auto shown = shown_secret()) return masked_piece(*shown, offset, boundary, -1, start, end);
        return QAccessibleQuickItem::textBeforeOffset(offset, boundary, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                            int* end) const override {
        if (const auto shown = shown_secret()) return masked_piece(*shown, offset, boundary, 1, start, end);
        return QAccessibleQuickItem::textAfterOffset(offset, boundary, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                         int* end) const override {
        if (const auto shown = shown_secret()) return masked_piece(*shown, offset, boundary, 0, start, end);
        // A rich text has a document, whose own search Qt uses.
        if (!textDocument() && boundary == QAccessible::WordBoundary)
            return piece_at(text(0, characterCount()), QTextBoundaryFinder::Word, offset, start, end);
        if (!textDocument() && boundary == QAccessible::SentenceBoundary)
            return piece_at(text(0, characterCount()), QTextBoundaryFinder::Sentence, offset, start, end);
        return QAccessibleQuickItem::textAtOffset(offset, boundary, start, end);
    }
    // Where nothing is echoed, the cursor and the selection stay at the start of no text.
    int cursorPosition() const override {
        return echoes_nothing() ? 0 : QAccessibleQuickItem::cursorPosition();
    }
    int selectionCount() const override {
        return echoes_nothing() ? 0 : QAccessibleQuickItem::selectionCount();
    }
    void selection(int index, int* start, int* end) const override {
        if (echoes_nothing()) {
            *start = *end = 0;
            return;
        }
        QAccessibleQuickItem::selection(index, start, end);
    }

private:
    // The text as the item shows it when it is a secret input; nothing for any other item.
    std::optional<QString> shown_secret() const {
        const QQuickTextInput* input = secret_input(item());
        if (!input) return std::nullopt;
        return masked(*input, input->text());
    }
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
        if (QPlatformAccessibility* bridge = platform->accessibility())
            bridge->notifyAccessibilityUpdate(event);
}

// A copy of a text change, with the texts given in place of its own, passed on.
template <class Change, class... Texts>
void pass_on_with(const Change& change, const Texts&... texts) {
    Change shown(change.object(), change.changePosition(), texts...);
    shown.setCursorPosition(change.cursorPosition());
    pass_on(&shown);
}

// A text change of a secret input goes on with its texts masked; where the input echoes
// nothing, no change of its text or cursor is seen at all.
void filter_event(QAccessibleEvent* event) {
    const QQuickTextInput* input = secret_input(event->object());
    const QAccessible::Event type = event->type();
    const bool text_event = type == QAccessible::TextInserted || type == QAccessible::TextRemoved ||
                            type == QAccessible::TextUpdated || type == QAccessible::TextCaretMoved ||
                            type == QAccessible::TextSelectionChanged;
    if (!input || !text_event) {
        pass_on(event);
        return;
    }
    if (input->echoMode() == QQuickTextInput::NoEcho) return;
    const auto mask = [input](const QString& text) { return masked(*input, text); };
    switch (type) {
        case QAccessible::TextInserted: {
            const auto& change = static_cast<const QAccessibleTextInsertEvent&>(*event);
            pass_on_with(change, mask(change.textInserted()));
            break;
        }
        case QAccessible::TextRemoved: {
            const auto& change = static_cast<const QAccessibleTextRemoveEvent&>(*event);
            pass_on_with(change, mask(change.textRemoved()));
            break;
        }
        case QAccessible::TextUpdated: {
            const auto& change = static_cast<const QAccessibleTextUpdateEvent&>(*event);
            pass_on_with(change, mask(change.textRemoved()), mask(change.textInserted()));
            break;
        }
        default:
            // The cursor and the selection: offsets, the same in the mask.
            pass_on(event);
            break;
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
