import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Noctavel

// The framed list of the selected files and folders: a header with their number, then one
// SelectionRow per entry. The remove requests of the rows leave through remove_item.
Rectangle {
    id: panel

    property ListModelBase selected_items: null

    signal remove_item(int row)

    readonly property int item_count: selected_items ? selected_items.count : 0

    color: AppPalette.surface
    border.width: 1
    border.color: AppPalette.border
    radius: 10
    implicitHeight: 150
    implicitWidth: content.implicitWidth + 24
    Layout.minimumHeight: 150
    Layout.maximumHeight: 150
    Layout.minimumWidth: content.Layout.minimumWidth + 24

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6

        PlainText {
            objectName: "selection_header"
            Layout.fillWidth: true
            text: "Sélection actuelle (" + panel.item_count + " élément(s))"
            font.pixelSize: 12
            color: AppPalette.muted
        }

        ListView {
            id: list
            objectName: "selection_list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 50
            Layout.minimumHeight: 50
            clip: true
            model: panel.selected_items
            // Dragging the content does not scroll it; the wheel and the scroll bars do.
            interactive: false
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.HorizontalAndVerticalFlick

            // The width left to the rows beside the vertical scroll bar.
            readonly property real visible_width: width - (verticalBar.visible ? verticalBar.width : 0)
            // The widest minimum among the rows built so far.
            property real widest_row_minimum: 0
            contentWidth: Math.max(visible_width, widest_row_minimum)

            Accessible.role: Accessible.List

            delegate: SelectionRow {
                width: Math.max(list.visible_width, minimum_width)
                onMinimum_widthChanged: list.widest_row_minimum = Math.max(list.widest_row_minimum, minimum_width)
                Component.onCompleted: list.widest_row_minimum = Math.max(list.widest_row_minimum, minimum_width)
                onRemove_clicked: (row) => panel.remove_item(row)
            }

            ScrollBar.vertical: ScrollBar {
                id: verticalBar
                objectName: "selection_vertical_bar"
                policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                visible: policy === ScrollBar.AlwaysOn
            }
            ScrollBar.horizontal: ScrollBar {
                objectName: "selection_horizontal_bar"
                policy: list.contentWidth > list.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                visible: policy === ScrollBar.AlwaysOn
            }

            WheelHandler {
                onWheel: (event) => {
                    list.contentY = list.scrolled(list.contentY, list.originY, list.contentHeight, list.height,
                                                  event.pixelDelta.y, event.angleDelta.y)
                    list.contentX = list.scrolled(list.contentX, list.originX, list.contentWidth, list.width,
                                                  event.pixelDelta.x, event.angleDelta.x)
                }
            }

            // The content position after one wheel step, kept within the content: a pixel delta
            // when the device gives one, otherwise three rows per notch of the wheel.
            function scrolled(position, origin, content_size, view_size, pixels, angle) {
                const step = pixels !== 0 ? pixels : angle / 120 * 3 * 28
                const last = origin + Math.max(0, content_size - view_size)
                return Math.min(Math.max(position - step, origin), last)
            }
        }
    }
}
