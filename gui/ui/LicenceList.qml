import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// The scrolling list of the information screen's first tab: it builds rows only for what is
// in view, lays them on the screen's background and shows each scroll bar only when its
// content does not fit. Rows take visible_width, or more when they need it (widen_to).
ListView {
    id: list

    // The width left to the rows beside the vertical scroll bar.
    readonly property real visible_width: width - (verticalBar.visible ? verticalBar.width : 0)
    // The widest minimum among the rows built so far.
    property real widest_row_minimum: 0

    function widen_to(minimum) { widest_row_minimum = Math.max(widest_row_minimum, minimum) }

    Layout.fillWidth: true
    Layout.fillHeight: true
    Layout.minimumWidth: 50
    Layout.minimumHeight: 50
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.AutoFlickIfNeeded
    contentWidth: Math.max(visible_width, widest_row_minimum)
    Accessible.role: Accessible.List

    ScrollBar.vertical: ScrollBar {
        id: verticalBar
        objectName: "vertical_bar"
        policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        visible: policy === ScrollBar.AlwaysOn
        // A bar that is not shown is not offered to assistive technology either.
        Accessible.ignored: !visible
    }
    ScrollBar.horizontal: ScrollBar {
        objectName: "horizontal_bar"
        policy: list.contentWidth > list.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        visible: policy === ScrollBar.AlwaysOn
        Accessible.ignored: !visible
    }
}
