import QtQuick
import QtQuick.Layouts
import Noctavel

// The cells of one row of a browser listing, 32 high: the folder or file icon, the name (the
// only cell that stretches, cut with an ellipsis when it does not fit), the type label and,
// when with_size, the size label. The row handles no input itself; PickerRow and
// DestinationRow add their touch areas.
Item {
    id: row

    required property int index
    required property string name
    required property string kind
    required property string size
    required property bool is_dir

    property bool with_size: true
    property color fill: "transparent"

    // The narrowest the row can be: every fixed cell, the spacings and paddings, and the name
    // cut down to its ellipsis.
    readonly property real minimum_width: 10 + 20 + 8 + nameText.Layout.minimumWidth + 8 + 100
                                          + (with_size ? 8 + 70 : 0) + 10

    height: 32
    width: Math.max(ListView.view ? ListView.view.visible_width : 0, minimum_width)
    onMinimum_widthChanged: if (ListView.view) ListView.view.row_built(minimum_width)
    Component.onCompleted: if (ListView.view) ListView.view.row_built(minimum_width)

    Rectangle {
        objectName: "row_fill"
        anchors.fill: parent
        color: row.fill
    }

    TextMetrics {
        id: ellipsis
        font: nameText.font
        text: "…"
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 8

        PlainText {
            objectName: "entry_icon"
            Layout.minimumWidth: 20
            Layout.maximumWidth: 20
            Layout.preferredWidth: 20
            Layout.fillHeight: true
            text: row.is_dir ? "📁" : "📄"
            verticalAlignment: Text.AlignVCenter
        }

        OneLineText {
            id: nameText
            objectName: "entry_name"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: Math.min(Math.ceil(ellipsis.advanceWidth), Math.ceil(implicitWidth))
            content: row.name
            font.pixelSize: 13
            color: AppPalette.foreground
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        OneLineText {
            objectName: "entry_kind"
            Layout.minimumWidth: 100
            Layout.maximumWidth: 100
            Layout.preferredWidth: 100
            Layout.fillHeight: true
            content: row.kind
            font.pixelSize: 11
            color: AppPalette.muted
            verticalAlignment: Text.AlignVCenter
        }

        PlainText {
            objectName: "entry_size"
            visible: row.with_size
            // Not shown, it is not offered to assistive technology either.
            Accessible.ignored: !row.with_size
            Layout.minimumWidth: 70
            Layout.maximumWidth: 70
            Layout.preferredWidth: 70
            Layout.fillHeight: true
            text: row.size
            font.pixelSize: 11
            color: AppPalette.muted
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
        }
    }
}
