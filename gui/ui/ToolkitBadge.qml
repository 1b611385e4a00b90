import QtQuick
import Noctavel

// The UI toolkit's attribution: "Made with" over "Qt", in text only and in the same fixed
// colours in both themes. It names the toolkit the program is built with and claims nothing
// more. A click, or the press action of assistive technology, opens the toolkit's web site in
// the system's browser.
Rectangle {
    id: badge

    readonly property url site: "https://www.qt.io/"

    function open_site() { Qt.openUrlExternally(badge.site) }

    implicitWidth: 140
    implicitHeight: 104
    radius: 6
    color: "#f3f4f6"

    Accessible.role: Accessible.Link
    Accessible.name: "Made with Qt"
    Accessible.onPressAction: badge.open_site()

    Column {
        anchors.centerIn: parent
        spacing: 0

        Text {
            objectName: "badge_made_with"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            text: "Made with"
            font.pixelSize: 13
            color: "#4b5563"
            Accessible.ignored: true
        }

        Text {
            objectName: "badge_toolkit"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            text: "Qt"
            font.pixelSize: 44
            font.weight: 700
            color: "#1f2937"
            Accessible.ignored: true
        }
    }

    MouseArea {
        objectName: "badge_touch"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: badge.open_site()
    }
}
