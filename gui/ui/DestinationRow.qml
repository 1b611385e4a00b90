import QtQuick
import Noctavel

// One row of the destination browser: no size, no highlight. A click raises clicked_row; a
// double click raises clicked_row for each of its clicks, then double_clicked, all on releases.
// Qt reports the double click on the second press and no click on the second release; the row
// holds the double click until that release and gives the second click there itself.
EntryRow {
    id: row

    signal clicked_row(int row)
    signal double_clicked(int row)

    with_size: false

    MouseArea {
        objectName: "destination_row_touch"
        anchors.fill: parent

        property bool double_click_pending: false

        onClicked: row.clicked_row(row.index)
        onDoubleClicked: double_click_pending = true
        onReleased: (mouse) => {
            if (!double_click_pending) return
            double_click_pending = false
            // The row may be gone once the first signal has been handled: nothing of it is read
            // after.
            const self = row
            const at = row.index
            const inside = mouse.x >= 0 && mouse.x < width && mouse.y >= 0 && mouse.y < height
            if (inside) self.clicked_row(at)
            self.double_clicked(at)
        }
    }
}
