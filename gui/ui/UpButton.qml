import QtQuick
import QtQuick.Layouts
import Noctavel

// The "↑" button of a browser's header row, 32 by 28. It has no hover, pressed or disabled look
// and takes no focus; only its arrow is exposed to assistive technology.
Rectangle {
    id: button

    signal clicked()

    implicitWidth: 32
    implicitHeight: 28
    Layout.minimumWidth: 32
    Layout.maximumWidth: 32
    Layout.preferredWidth: 32
    Layout.minimumHeight: 28
    Layout.maximumHeight: 28
    radius: 6
    border.width: 1
    border.color: AppPalette.border
    color: AppPalette.surface

    PlainText {
        objectName: "up_arrow"
        anchors.centerIn: parent
        text: "↑"
        color: AppPalette.foreground
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    MouseArea {
        objectName: "up_touch"
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
