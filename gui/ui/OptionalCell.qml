import QtQuick
import QtQuick.Layouts

// A cell of a vertical layout that holds its element only while `active`: the element is built
// when the condition becomes true and released, with whatever state it had, when it becomes
// false; while absent the cell takes neither room nor spacing. The cell spans the layout's
// width and reports the element's own minimum width.
Loader {
    visible: active
    Layout.fillWidth: true
    Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
}
