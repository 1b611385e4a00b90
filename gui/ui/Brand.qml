import QtQuick
import QtQuick.Layouts
import Noctavel

// The product logo above the product name and the brand line, centred as one group in the
// space its user gives it. It draws and does nothing else.
Item {
    id: brand

    property color name_color: AppPalette.foreground
    property real logo_size: 96
    property color tagline_color: AppPalette.muted
    property real title_size: 28
    property real spacing: 12

    implicitWidth: content.implicitWidth
    implicitHeight: content.implicitHeight
    Layout.minimumWidth: content.Layout.minimumWidth
    Layout.minimumHeight: content.Layout.minimumHeight

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: brand.spacing

        Image {
            objectName: "brand_logo"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: brand.logo_size
            Layout.preferredHeight: brand.logo_size
            Layout.minimumWidth: brand.logo_size
            Layout.minimumHeight: brand.logo_size
            Layout.maximumWidth: brand.logo_size
            Layout.maximumHeight: brand.logo_size
            sourceSize.width: brand.logo_size
            sourceSize.height: brand.logo_size
            source: "resources/logo.svg"
            Accessible.role: Accessible.Graphic
            Accessible.name: ""
        }

        ColumnLayout {
            spacing: 0

            PlainText {
                objectName: "brand_name"
                Layout.fillWidth: true
                text: "Noctavel"
                font.pixelSize: brand.title_size
                font.weight: 800
                color: brand.name_color
                horizontalAlignment: Text.AlignHCenter
            }

            PlainText {
                objectName: "brand_line"
                Layout.fillWidth: true
                text: "BY BRINMOR"
                // Pixel sizes of fonts are whole numbers in Qt; the derived size is rounded.
                font.pixelSize: Math.round(brand.title_size * 0.4)
                font.weight: 500
                font.letterSpacing: brand.title_size * 0.055
                color: brand.tagline_color
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
