import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// The scrolling list of the information screen's first tab: it builds rows only for what is
// in view, lays them on the screen's background and shows each scroll bar only when its
// content does not fit. Rows are row_width wide: the list's width, or more when one of them
// needs it (widen_to). The vertical bar is drawn over the rows' right edge; the horizontal bar
// has room of its own below the last row, so it never covers it.
ListView {
    id: list

    // The widest minimum among the rows built so far.
    property real widest_row_minimum: 0
    readonly property real row_width: Math.max(width, widest_row_minimum)

    function widen_to(minimum) { widest_row_minimum = Math.max(widest_row_minimum, minimum) }

    Layout.fillWidth: true
    Layout.fillHeight: true
    Layout.minimumWidth: 50
    Layout.minimumHeight: 50
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.AutoFlickIfNeeded
    contentWidth: row_width
    bottomMargin: horizontalBar.visible ? horizontalBar.height : 0
    Accessible.role: Accessible.List

    ScrollBar.vertical: ScrollBar {
        id: verticalBar
        objectName: "vertical_bar"
        policy: list.contentHeight + list.bottomMargin > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        visible: policy === ScrollBar.AlwaysOn
        // A bar that is not shown is not offered to assistive technology either.
        Accessible.ignored: !visible
    }
    ScrollBar.horizontal: ScrollBar {
        id: horizontalBar
        objectName: "horizontal_bar"
        policy: list.contentWidth > list.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        visible: policy === ScrollBar.AlwaysOn
        Accessible.ignored: !visible
    }
}
