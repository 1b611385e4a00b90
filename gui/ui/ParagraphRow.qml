import QtQuick
import Noctavel

// One paragraph of the component licence texts, word-wrapped within the row and 12 px short of
// its right edge, with 8 px below it.
Item {
    id: row
    objectName: "paragraph_row"

    required property int index
    required property string display

    implicitHeight: paragraph.implicitHeight + 8

    PlainText {
        id: paragraph
        objectName: "paragraph_text"
        width: row.width - 12
        text: row.display
        font.pixelSize: 12
        color: AppPalette.muted
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignTop
    }
}
