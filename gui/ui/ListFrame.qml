import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Noctavel

// The framed listing of a browser: a surface with rounded corners (radius 10) and a 1-wide
// border, holding a listing view that fills it. The scene graph clips only to rectangles, so
// the rounding is drawn over the content: the border on top of the rows, and at each corner the
// area outside the curve painted in the colour around the frame.
Rectangle {
    id: frame

    // The colour around the frame, painted outside its rounded corners.
    property color outside: AppPalette.background
    default property alias content: inside.data

    radius: 10
    color: AppPalette.surface

    Item {
        id: inside
        anchors.fill: parent
    }

    Repeater {
        model: 4
        delegate: Shape {
            required property int index
            objectName: "frame_corner"
            width: frame.radius
            height: frame.radius
            x: index === 1 || index === 2 ? frame.width - width : 0
            y: index >= 2 ? frame.height - height : 0
            rotation: index * 90
            antialiasing: true
            ShapePath {
                strokeColor: "transparent"
                strokeWidth: 0
                fillColor: frame.outside
                // The corner square less the quarter disc that the frame keeps.
                PathSvg { path: "M 0 0 L 10 0 A 10 10 0 0 0 0 10 Z" }
            }
        }
    }

    Rectangle {
        objectName: "frame_border"
        anchors.fill: parent
        radius: frame.radius
        color: "transparent"
        border.width: 1
        border.color: AppPalette.border
    }
}
