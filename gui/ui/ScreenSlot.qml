import QtQuick
import QtQuick.Layouts

// A cell of the window's column that holds one screen while `active` is true and nothing
// otherwise. The screen is built when the slot becomes active and released, with all of its
// local state, when it stops being active. The cell takes the width of the window, the height
// left under the top bar, and the size limits that its screen reports.
Loader {
    id: slot

    visible: active
    Layout.fillWidth: true
    Layout.fillHeight: true
    Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
    Layout.minimumHeight: item ? item.Layout.minimumHeight : 0
}
