import QtQuick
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

        ListingView {
            id: list
            objectName: "selection_list"
            bar_name: "selection"
            row_height: 28
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 50
            Layout.minimumHeight: 50
            model: panel.selected_items

            delegate: SelectionRow {
                width: Math.max(list.visible_width, minimum_width)
                onMinimum_widthChanged: list.row_built(minimum_width)
                Component.onCompleted: list.row_built(minimum_width)
                onRemove_clicked: (row) => panel.remove_item(row)
            }
        }
    }
}
