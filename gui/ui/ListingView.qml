import QtQuick
import QtQuick.Controls.Fusion
import Noctavel

// A list of fixed-height rows that builds only the rows in view. The wheel and the scroll bars
// move it, dragging does not; each scroll bar shows only while the content exceeds the view.
// Rows report their narrowest width through row_built; the content is as wide as the widest of
// them, or as the view.
ListView {
    id: list

    // The height of one row: a notch of the wheel moves three.
    property real row_height: 28
    // The scroll bars are named <bar_name>_vertical_bar and <bar_name>_horizontal_bar.
    property string bar_name: ""

    // The width left to the rows beside the vertical scroll bar.
    readonly property real visible_width: width - (verticalBar.visible ? verticalBar.width : 0)
    // The widest minimum among the rows built since the model was last reset.
    property real widest_row_minimum: 0

    function row_built(minimum) {
        widest_row_minimum = Math.max(widest_row_minimum, minimum)
    }

    clip: true
    interactive: false
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.HorizontalAndVerticalFlick
    contentWidth: Math.max(visible_width, widest_row_minimum)

    Accessible.role: Accessible.List

    Connections {
        target: list.model
        ignoreUnknownSignals: true
        function onModelReset() { list.widest_row_minimum = 0 }
    }

    ScrollBar.vertical: ScrollBar {
        id: verticalBar
        objectName: list.bar_name + "_vertical_bar"
        policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        visible: policy === ScrollBar.AlwaysOn
        // A bar that is not shown is not offered to assistive technology either.
        Accessible.ignored: !visible
    }
    ScrollBar.horizontal: ScrollBar {
        objectName: list.bar_name + "_horizontal_bar"
        policy: list.contentWidth > list.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        visible: policy === ScrollBar.AlwaysOn
        Accessible.ignored: !visible
    }

    WheelHandler {
        onWheel: (event) => {
            list.contentY = list.scrolled(list.contentY, list.originY, list.contentHeight, list.height,
                                          event.pixelDelta.y, event.angleDelta.y)
            list.contentX = list.scrolled(list.contentX, list.originX, list.contentWidth, list.width,
                                          event.pixelDelta.x, event.angleDelta.x)
        }
    }

    // The content position after one wheel step, kept within the content: a pixel delta when the
    // device gives one, otherwise three rows per notch of the wheel.
    function scrolled(position, origin, content_size, view_size, pixels, angle) {
        const step = pixels !== 0 ? pixels : angle / 120 * 3 * row_height
        const last = origin + Math.max(0, content_size - view_size)
        return Math.min(Math.max(position - step, origin), last)
    }
}
