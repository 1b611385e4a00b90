import QtQuick
import QtQuick.Layouts
import Noctavel

// One tab of the information screen's tab bar: a framed rectangle with its label centred, in
// the accent colour while it is the selected one. A click raises clicked; the tab itself takes
// no focus and offers no accessible action.
Rectangle {
    id: tab

    property string label: ""
    property bool selected: false
    // The label's natural width, from which the bar shares out its width.
    readonly property real natural_width: Math.ceil(text.implicitWidth)

    signal clicked()

    implicitHeight: 32
    radius: 6
    border.width: 1
    border.color: AppPalette.border
    color: selected ? AppPalette.accent : AppPalette.surface

    PlainText {
        id: text
        objectName: "tab_label"
        x: Math.round((tab.width - width) / 2)
        y: Math.round((tab.height - height) / 2)
        text: tab.label
        font.pixelSize: 13
        color: tab.selected ? "#ffffff" : AppPalette.foreground
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    MouseArea {
        objectName: "tab_touch"
        anchors.fill: parent
        onClicked: tab.clicked()
    }
}
