import QtQuick
import QtQuick.Layouts
import Noctavel

// One component of the licence list: its name and version, its licence expression, and its
// note while it has one. Its lines never wrap nor elide: the card is as wide as the list, or
// as its widest line needs.
Rectangle {
    id: card
    objectName: "license_card"

    required property int index
    required property string name
    required property string license
    required property string note

    // The narrowest the card can be: its widest line and the padding on both sides.
    readonly property real minimum_width: Math.ceil(lines.implicitWidth) + 20

    implicitHeight: lines.implicitHeight + 20
    color: AppPalette.surface
    border.width: 1
    border.color: AppPalette.border
    radius: 8

    ColumnLayout {
        id: lines
        x: 10
        y: 10
        width: card.width - 20
        spacing: 2

        PlainText {
            objectName: "card_name_line"
            text: card.name
            font.pixelSize: 13
            font.weight: 600
            color: AppPalette.foreground
            horizontalAlignment: Text.AlignLeft
        }

        PlainText {
            objectName: "card_license_line"
            text: card.license
            font.pixelSize: 12
            color: AppPalette.accent
            horizontalAlignment: Text.AlignLeft
        }

        Loader {
            active: card.note !== ""
            visible: active
            sourceComponent: PlainText {
                objectName: "card_note_line"
                text: card.note
                font.pixelSize: 12
                color: AppPalette.muted
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
}
