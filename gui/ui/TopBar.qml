import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Noctavel

// The bar across the top of the window: the logo and the product name at the left, the theme
// and information buttons at the right. The theme button switches AppPalette.dark itself; the
// information button only raises info_clicked.
Rectangle {
    id: bar

    signal info_clicked()

    color: AppPalette.surface
    implicitHeight: 56
    implicitWidth: Layout.minimumWidth
    Layout.minimumHeight: 56
    Layout.maximumHeight: 56
    // The groups keep their natural widths, with at least 12 px between them.
    Layout.minimumWidth: 16 + leftGroup.implicitWidth + 12 + rightGroup.implicitWidth + 16

    Rectangle {
        objectName: "bottom_line"
        x: 0
        y: 55
        width: bar.width
        height: 1
        color: AppPalette.border
    }

    Row {
        id: leftGroup
        objectName: "left_group"
        x: 16
        y: 16
        height: 24
        spacing: 10

        Image {
            objectName: "logo"
            y: -2
            width: 28
            height: 28
            sourceSize.width: 28
            sourceSize.height: 28
            source: "resources/logo.svg"
            Accessible.role: Accessible.Graphic
            Accessible.name: ""
        }

        PlainText {
            objectName: "product_name"
            height: 24
            text: "Noctavel"
            font.pixelSize: 16
            font.weight: 700
            color: AppPalette.foreground
            verticalAlignment: Text.AlignVCenter
        }
    }

    Row {
        id: rightGroup
        objectName: "right_group"
        x: bar.width - 16 - width
        y: 16
        spacing: 8

        Rectangle {
            objectName: "theme_button"
            width: 32
            height: 32
            radius: 16
            color: themeTouch.containsMouse ? AppPalette.background : "transparent"

            // Both paths are written for a 24 x 24 view box, scaled onto the icon's 20 x 20
            // box; the ring's stroke is widened by the same factor so it stays 2 px on screen.
            // The icon is drawn through a multisampled layer to smooth the curves.
            Item {
                objectName: "theme_icon"
                x: 6
                y: 6
                width: 20
                height: 20
                layer.enabled: true
                layer.samples: 4
                layer.smooth: true

                Shape {
                    width: 24
                    height: 24
                    scale: 20 / 24
                    transformOrigin: Item.TopLeft
                    antialiasing: true

                    ShapePath {
                        strokeColor: AppPalette.foreground
                        strokeWidth: 2 * 24 / 20
                        fillColor: "transparent"
                        PathSvg { path: "M 12 3 A 9 9 0 1 1 12 21 A 9 9 0 1 1 12 3 Z" }
                    }

                    ShapePath {
                        strokeColor: "transparent"
                        strokeWidth: 0
                        fillColor: AppPalette.foreground
                        PathSvg {
                            objectName: "half_disc"
                            path: AppPalette.dark ? "M 12 3 A 9 9 0 0 1 12 21 Z"
                                                  : "M 12 3 A 9 9 0 0 0 12 21 Z"
                        }
                    }
                }
            }

            MouseArea {
                id: themeTouch
                objectName: "theme_touch"
                anchors.fill: parent
                hoverEnabled: true
                onClicked: AppPalette.dark = !AppPalette.dark
            }
        }

        Rectangle {
            objectName: "info_button"
            width: 32
            height: 32
            radius: 16
            color: infoTouch.containsMouse ? AppPalette.background : "transparent"

            Rectangle {
                x: 6
                y: 6
                width: 20
                height: 20
                radius: 10
                color: AppPalette.foreground

                PlainText {
                    objectName: "info_letter"
                    x: (parent.width - width) / 2
                    y: (parent.height - height) / 2
                    text: "i"
                    font.pixelSize: 14
                    font.weight: 800
                    color: AppPalette.background
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }

            MouseArea {
                id: infoTouch
                objectName: "info_touch"
                anchors.fill: parent
                hoverEnabled: true
                onClicked: bar.info_clicked()
            }
        }
    }
}
