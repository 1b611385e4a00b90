import QtQuick
import Noctavel

// One crumb of the breadcrumb bar: the segment's label, then "›" on every crumb but the last.
// The bar hands each crumb an equal share of its free width: half goes to the label's cell and
// half to the separator's (all to the label on the last crumb). A click anywhere in the label's
// cell raises clicked with the segment's path; the separator takes no click.
Item {
    id: crumb

    required property int index
    required property string label
    required property string path

    // The number of crumbs in the bar, and this crumb's share of the free width.
    property int count: 0
    property real extra: 0

    signal clicked(string path)

    readonly property bool has_separator: index < count - 1
    readonly property real label_natural: Math.ceil(labelText.implicitWidth)
    readonly property real separator_natural: Math.ceil(separatorMetrics.advanceWidth)
    // The crumb's width before the bar shares out its free width.
    readonly property real natural_width: label_natural + (has_separator ? 4 + separator_natural : 0)
    readonly property real natural_height: Math.ceil(Math.max(labelText.implicitHeight,
                                                              has_separator ? separatorMetrics.height : 0))

    width: natural_width + extra

    OneLineText {
        id: labelText
        objectName: "crumb_label"
        width: crumb.label_natural + (crumb.has_separator ? crumb.extra / 2 : crumb.extra)
        height: crumb.height
        content: crumb.label
        font.pixelSize: 13
        color: AppPalette.accent
        verticalAlignment: Text.AlignVCenter

        MouseArea {
            objectName: "crumb_touch"
            anchors.fill: parent
            onClicked: crumb.clicked(crumb.path)
        }
    }

    TextMetrics {
        id: separatorMetrics
        text: "›"
    }

    Loader {
        x: labelText.width + 4
        width: crumb.separator_natural + crumb.extra / 2
        height: crumb.height
        active: crumb.has_separator
        visible: active
        sourceComponent: PlainText {
            objectName: "crumb_separator"
            text: "›"
            color: AppPalette.muted
            verticalAlignment: Text.AlignVCenter
        }
    }
}
