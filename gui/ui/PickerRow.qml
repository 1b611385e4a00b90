import QtQuick
import Noctavel

// One row of the source picker: highlighted while ticked. Every release of the left button over
// it raises released_on_row with the Control and Shift states the release carries, and tells
// whether it completes a double click. Qt reports a double click on the second press and no click
// on the second release; the row holds it until that release, so that one release gives the
// double click first and the release itself after it.
EntryRow {
    id: row

    required property bool selected

    signal released_on_row(int row, bool ctrl, bool shift, bool completes_double_click)

    fill: selected ? (AppPalette.dark ? "#2a3f66" : "#dbe7ff") : "transparent"

    MouseArea {
        objectName: "picker_row_touch"
        anchors.fill: parent

        property bool double_click_pending: false

        onDoubleClicked: double_click_pending = true
        onReleased: (mouse) => {
            const completes = double_click_pending
            double_click_pending = false
            row.released_on_row(row.index, (mouse.modifiers & Qt.ControlModifier) !== 0,
                                (mouse.modifiers & Qt.ShiftModifier) !== 0, completes)
        }
    }
}
