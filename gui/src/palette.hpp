// The application's theme: the `dark` flag and the eight colours that follow it.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>

namespace noctavel_gui {

// One instance per App (a singleton of its QML engine). QML knows it as AppPalette: QtQuick
// has a type of its own named Palette, which would shadow this one.
class Palette : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppPalette)
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark WRITE set_dark NOTIFY darkChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY darkChanged)
    Q_PROPERTY(QColor background READ background NOTIFY darkChanged)
    Q_PROPERTY(QColor border READ border NOTIFY darkChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY darkChanged)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY darkChanged)
    Q_PROPERTY(QColor muted READ muted NOTIFY darkChanged)
    Q_PROPERTY(QColor success READ success NOTIFY darkChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY darkChanged)

public:
    using QObject::QObject;

    bool dark() const { return m_dark; }
    // Writing the value already held changes nothing and re-evaluates nothing.
    void set_dark(bool dark);

    QColor accent() const { return pick(0x2563eb, 0x588cff); }
    QColor background() const { return pick(0xf5f6f8, 0x16171b); }
    QColor border() const { return pick(0xd1d5db, 0x33353b); }
    QColor danger() const { return pick(0xdc2626, 0xf87171); }
    QColor foreground() const { return pick(0x1a1a1f, 0xe8e9ed); }
    QColor muted() const { return pick(0x6b7280, 0x9ca3af); }
    QColor success() const { return pick(0x16a34a, 0x34d399); }
    QColor surface() const { return pick(0xffffff, 0x1f2126); }

signals:
    void darkChanged();

private:
    QColor pick(QRgb light, QRgb dark) const { return QColor::fromRgb(m_dark ? dark : light); }

    bool m_dark = false;
};

}  // namespace noctavel_gui
