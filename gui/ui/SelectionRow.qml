import QtQuick
import QtQuick.Layouts
import Noctavel

// One line of the selection list: folder or file icon, name, size label and the remove mark.
// The row shows no path; a click on the mark raises remove_clicked with the row's position.
Item {
    id: row

    required property int index
    required property string name
    required property string size
    required property bool is_dir

    signal remove_clicked(int row)

    // The narrowest the row can be: every cell at its minimum, the name cut down to "…".
    readonly property real minimum_width: 18 + 8 + nameText.Layout.minimumWidth + 8
                                          + Math.ceil(sizeText.implicitWidth) + 8 + 22

    height: 28

    TextMetrics {
        id: ellipsis
        font: nameText.font
        text: "…"
    }

    RowLayout {
        anchors.fill: parent
        spacing: 8

        PlainText {
            objectName: "row_icon"
            Layout.minimumWidth: 18
            Layout.maximumWidth: 18
            Layout.preferredWidth: 18
            Layout.preferredHeight: 28
            text: row.is_dir ? "📁" : "📄"
            verticalAlignment: Text.AlignVCenter
        }

        OneLineText {
            id: nameText
            objectName: "row_name"
            Layout.fillWidth: true
            Layout.minimumWidth: Math.min(Math.ceil(ellipsis.advanceWidth), Math.ceil(implicitWidth))
            Layout.preferredHeight: 28
            content: row.name
            font.pixelSize: 13
            color: AppPalette.foreground
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        PlainText {
            id: sizeText
            objectName: "row_size"
            Layout.preferredHeight: 28
            text: row.size
            font.pixelSize: 11
            color: AppPalette.muted
            verticalAlignment: Text.AlignVCenter
        }

        Rectangle {
            objectName: "row_remove"
            color: "transparent"
            radius: 4
            Layout.alignment: Qt.AlignTop
            Layout.minimumWidth: 22
            Layout.maximumWidth: 22
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22

            PlainText {
                anchors.centerIn: parent
                text: "✕"
                font.pixelSize: 13
                color: AppPalette.danger
            }

            MouseArea {
                objectName: "row_remove_touch"
                anchors.fill: parent
                onClicked: row.remove_clicked(row.index)
            }
        }
    }
}
