import QtQuick
import QtQuick.Layouts

// A text of the application's own: shown as plain text whatever it contains (a file name that
// looks like markup stays as typed), placed at the left of its cell whatever its script (a
// Hebrew or Arabic file name would otherwise go to the right edge), exposed to assistive
// technology as a static text labelled with its content, and, when it neither wraps nor elides,
// never laid out narrower or lower than its one line.
Text {
    id: label

    readonly property bool one_natural_line: wrapMode === Text.NoWrap && elide === Text.ElideNone

    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignLeft
    Layout.minimumWidth: one_natural_line ? Math.ceil(implicitWidth) : 0
    Layout.minimumHeight: Math.ceil(implicitHeight)

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
