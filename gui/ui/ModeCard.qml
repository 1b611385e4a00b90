import QtQuick
import QtQuick.Layouts
import Noctavel

// A framed card with a title and a subtitle that lightens under the pointer and raises clicked
// when clicked. It has no selected look, no keyboard focus and no accessible action: assistive
// technology meets its two texts.
Rectangle {
    id: card

    property string title: ""
    property string subtitle: ""

    signal clicked()

    radius: 10
    border.width: 1
    border.color: AppPalette.border
    color: touch.containsMouse ? AppPalette.background : AppPalette.surface
    implicitHeight: texts.implicitHeight
    Layout.minimumHeight: texts.implicitHeight

    ColumnLayout {
        id: texts
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        PlainText {
            objectName: "card_title"
            Layout.fillWidth: true
            text: card.title
            font.pixelSize: 16
            font.weight: 600
            color: AppPalette.foreground
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }

        PlainText {
            objectName: "card_subtitle"
            Layout.fillWidth: true
            text: card.subtitle
            font.pixelSize: 12
            color: AppPalette.muted
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
    }

    MouseArea {
        id: touch
        objectName: "card_touch"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: card.clicked()
    }
}
