import QtQuick
import QtQuick.Layouts
import Noctavel

// The crumbs of the folder a browser lists, from the computer root down, in a row that the user
// can move sideways while it is wider than the bar; the program never moves it. A short row is
// spread over the whole bar, every crumb growing by the same width. A click on a crumb raises
// navigate with its path. The bar draws nothing of its own.
Flickable {
    id: bar

    property ListModelBase breadcrumb: null

    signal navigate(string path)

    // The crumbs at their natural widths, 4 apart.
    property real natural_width: 0
    property real natural_height: 0

    function measure() {
        let width = 0
        let height = 0
        for (let i = 0; i < crumbs.count; ++i) {
            const item = crumbs.itemAt(i)
            // The crumbs of a new list are still being made: the list is measured once they all
            // exist. Measuring a part of them would narrow the row for a moment, and the bar
            // would lose its scroll position.
            if (!item) return
            width += item.natural_width + (i > 0 ? 4 : 0)
            height = Math.max(height, item.natural_height)
        }
        natural_width = width
        natural_height = height
    }

    Layout.fillWidth: true
    Layout.minimumWidth: 0
    Layout.preferredWidth: natural_width
    Layout.maximumWidth: 100000
    Layout.minimumHeight: 0
    Layout.preferredHeight: natural_height

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.AutoFlickIfNeeded
    contentWidth: row.width
    contentHeight: row.height

    Row {
        id: row
        objectName: "crumb_row"
        spacing: 4
        width: Math.max(bar.width, bar.natural_width)
        height: Math.max(28, bar.natural_height)

        Repeater {
            id: crumbs
            model: bar.breadcrumb
            onModelChanged: bar.measure()
            onCountChanged: bar.measure()

            delegate: BreadcrumbItem {
                objectName: "crumb"
                height: row.height
                count: crumbs.count
                extra: crumbs.count > 0 ? Math.max(0, bar.width - bar.natural_width) / crumbs.count : 0
                onNatural_widthChanged: bar.measure()
                onNatural_heightChanged: bar.measure()
                onClicked: (path) => bar.navigate(path)
            }
        }
    }
}
