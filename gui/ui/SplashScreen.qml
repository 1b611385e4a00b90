import QtQuick
import QtQuick.Layouts
import Noctavel

// The overlay shown while the application starts: the brand block in white above its caption,
// on the logo's navy. Its colours are constants, the same in both themes. A click anywhere, or
// the first tick of its timer, raises finished.
Rectangle {
    id: splash

    signal finished()

    color: "#0c1328"

    // First child, so it lies under the brand and the caption, which take no pointer input;
    // it takes every press and hover, so nothing beneath the overlay sees the pointer.
    MouseArea {
        objectName: "splash_touch"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: splash.finished()
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 18

        Brand {
            objectName: "splash_brand"
            Layout.fillWidth: true
            logo_size: 144
            title_size: 34
            name_color: "#ffffff"
            tagline_color: "#b3ffffff"
        }

        PlainText {
            objectName: "splash_caption"
            Layout.fillWidth: true
            text: "Chiffrement de fichiers"
            font.pixelSize: 15
            color: "#ccffffff"
            horizontalAlignment: Text.AlignHCenter
        }
    }

    Timer {
        objectName: "splash_timer"
        interval: 1400
        running: true
        repeat: true
        onTriggered: splash.finished()
    }
}
