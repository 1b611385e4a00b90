import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Noctavel

// The running operation: its title, a bar that fills from its middle outwards, the percentage
// and the chunk label, and the cancel button. Everything it shows comes in through its
// properties; its one action leaves through cancel.
Rectangle {
    id: screen

    property string title: "Chiffrement en cours…"
    property int percent: 0
    property string chunk_label: ""

    signal cancel()

    color: AppPalette.background
    implicitWidth: blocks.implicitWidth + 64
    implicitHeight: blocks.implicitHeight + 64
    Layout.minimumWidth: blocks.Layout.minimumWidth + 64
    Layout.minimumHeight: blocks.implicitHeight + 64

    // The four blocks at their natural heights, centred together in the screen's height.
    ColumnLayout {
        id: blocks
        x: 32
        width: screen.width - 64
        y: 32 + Math.max(0, (screen.height - 64 - implicitHeight) / 2)
        spacing: 20

        PlainText {
            objectName: "progress_title"
            Layout.fillWidth: true
            text: screen.title
            font.pixelSize: 20
            font.weight: 600
            color: AppPalette.foreground
            horizontalAlignment: Text.AlignHCenter
        }

        Rectangle {
            objectName: "progress_track"
            Layout.fillWidth: true
            Layout.minimumHeight: 12
            Layout.maximumHeight: 12
            implicitHeight: 12
            radius: 6
            color: AppPalette.border

            Rectangle {
                objectName: "progress_fill"
                y: 0
                width: (screen.percent / 100) * parent.width
                height: 12
                x: (parent.width - width) / 2
                radius: 6
                color: AppPalette.accent
            }
        }

        RowLayout {
            objectName: "figures_row"
            Layout.fillWidth: true
            spacing: 0

            PlainText {
                objectName: "percent_text"
                Layout.fillHeight: true
                text: screen.percent + " %"
                font.pixelSize: 12
                color: AppPalette.muted
                horizontalAlignment: Text.AlignLeft
            }

            Item { Layout.fillWidth: true }

            PlainText {
                objectName: "chunk_text"
                Layout.fillHeight: true
                text: screen.chunk_label
                font.pixelSize: 12
                color: AppPalette.muted
                horizontalAlignment: Text.AlignLeft
            }
        }

        Button {
            objectName: "cancel_button"
            Layout.alignment: Qt.AlignHCenter
            text: "Annuler"
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
            onClicked: screen.cancel()
        }
    }
}
