// How a text of data (a name, a path) is drawn among the application's own texts: on one line
// whatever it holds, and, where other words surround it, unable to reorder them.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

namespace noctavel_gui {

// `text` drawn on one line: each line break (a line feed, a carriage return or the two
// together, a vertical tab, a form feed, a next line, a line or a paragraph separator) as "↵",
// and every other control character (the rest of C0, DEL and C1: a tab, an escape, a bell…)
// as "�", the mark of what cannot be shown as text. A text with none of them is given back as
// it is.
QString one_line(const QString& text);

// one_line(text) inside a bidirectional isolate of its own (U+2068 … U+2069): the directions,
// embeddings and overrides it holds end with it, and the words around it keep their order.
// The isolate marks of its own are balanced within it, so that none closes it early or leaves
// it open.
QString isolated(const QString& text);

// A path (or a name of one component) drawn among other words: each of its components, the
// names between its "/", as isolated(), the "/" between them outside the isolates. No
// component can move another: they read in their order, whatever directions each one holds.
QString isolated_path(const QString& path);

// The words around the names of a text (the application's, the engine's or the system's)
// drawn as one_line() does, and every directional formatting character there (marks,
// embeddings, overrides, isolates) drawn as "�" as well: none belongs to such words, so one
// there comes from a name taken for words, and must not turn the words after it around.
QString plain_words(const QString& words);

// The same for the UI description, which draws its texts of data through it (OneLineText).
class ShownText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString one_line(const QString& text) const { return noctavel_gui::one_line(text); }
};

}  // namespace noctavel_gui
