import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import QtQuick.Shapes
import Noctavel

// The information screen: the title with the back arrow, the engine's version, the product
// beside the toolkit's badge, and two tabs. The first tab lists the components the program is
// built from, or shows their full licence texts; the second shows the application's licence.
// Only the view shown exists. The screen leaves through close; it raises nothing else.
Rectangle {
    id: screen

    property string app_license: ""
    property string core_version: ""
    property ListModelBase license_texts: null
    property ListModelBase licenses: null

    // Private: which tab, and whether the first tab shows the full texts. Only the tabs and the
    // two views' buttons write them.
    property int selected_tab: 0
    property bool show_full_texts: false

    signal close()

    readonly property real content_width: width - 64

    color: AppPalette.background
    implicitWidth: page.implicitWidth + 64
    implicitHeight: page.implicitHeight + 64
    Layout.minimumWidth: page.Layout.minimumWidth + 64
    Layout.minimumHeight: page.Layout.minimumHeight + 64

    ColumnLayout {
        id: page
        anchors.fill: parent
        anchors.margins: 32
        spacing: 16

        RowLayout {
            id: header
            objectName: "info_header"
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.preferredHeight: Math.max(Math.ceil(title.implicitHeight), 36)
            Layout.minimumHeight: Layout.preferredHeight
            Layout.maximumHeight: Layout.preferredHeight
            spacing: 0

            PlainText {
                id: title
                objectName: "info_title"
                Layout.fillHeight: true
                text: "Informations"
                font.pixelSize: 20
                font.weight: 600
                color: AppPalette.foreground
                verticalAlignment: Text.AlignVCenter
            }

            Item { Layout.fillWidth: true }

            Rectangle {
                objectName: "back_button"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                Layout.minimumWidth: 36
                Layout.maximumWidth: 36
                radius: 18
                color: backTouch.containsMouse ? AppPalette.surface : "transparent"

                // Drawn in a 24 x 24 view box scaled onto 22 x 22; the stroke is widened by the
                // same factor so it stays 2 px on screen. A multisampled layer smooths it.
                Item {
                    objectName: "back_arrow"
                    x: 7
                    y: 7
                    width: 22
                    height: 22
                    layer.enabled: true
                    layer.samples: 4
                    layer.smooth: true

                    Shape {
                        width: 24
                        height: 24
                        scale: 22 / 24
                        transformOrigin: Item.TopLeft
                        antialiasing: true

                        ShapePath {
                            strokeColor: AppPalette.foreground
                            strokeWidth: 2 * 24 / 22
                            fillColor: "transparent"
                            capStyle: ShapePath.RoundCap
                            joinStyle: ShapePath.RoundJoin
                            PathSvg { path: "M 20 12 L 4 12 M 11 5 L 4 12 L 11 19" }
                        }
                    }
                }

                MouseArea {
                    id: backTouch
                    objectName: "back_touch"
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: screen.close()
                }
            }
        }

        Loader {
            objectName: "engine_line_slot"
            active: screen.core_version !== ""
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
            sourceComponent: PlainText {
                objectName: "engine_line"
                text: "Moteur cryptographique (noctavel_core) v" + screen.core_version
                font.pixelSize: 12
                color: AppPalette.muted
                horizontalAlignment: Text.AlignLeft
            }
        }

        RowLayout {
            id: productRow
            objectName: "product_row"
            readonly property real row_height: Math.max(brand.Layout.minimumHeight, 120)
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: false
            Layout.fillHeight: false
            Layout.preferredHeight: row_height
            Layout.minimumHeight: row_height
            Layout.maximumHeight: row_height
            spacing: 48

            Brand {
                id: brand
                objectName: "info_brand"
                Layout.fillHeight: true
                Layout.preferredWidth: implicitWidth
                Layout.minimumWidth: implicitWidth
                logo_size: 76
                title_size: 19
                spacing: 6
            }

            Rectangle {
                objectName: "badge_frame"
                Layout.fillHeight: true
                Layout.preferredWidth: 168
                Layout.minimumWidth: 168
                Layout.maximumWidth: 168
                Layout.minimumHeight: 120
                color: "#ffffff"
                border.width: 1
                border.color: AppPalette.border
                radius: 10

                ToolkitBadge {
                    objectName: "toolkit_badge"
                    x: 14
                    y: 8
                    width: 140
                    height: 104
                }
            }
        }

        // Qt 6.4 layouts have no stretch factors: the surplus is shared out here, each tab
        // taking its label's width and half of what is left beside the gap.
        RowLayout {
            id: tabBar
            objectName: "tab_bar"
            readonly property real share: Math.max(0, (screen.content_width - componentsTab.natural_width
                                                        - appLicenseTab.natural_width - 8) / 2)
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.preferredHeight: 32
            Layout.minimumHeight: 32
            Layout.maximumHeight: 32
            Layout.minimumWidth: componentsTab.natural_width + 8 + appLicenseTab.natural_width
            spacing: 8

            InfoTab {
                id: componentsTab
                objectName: "components_tab"
                Layout.fillHeight: true
                Layout.preferredWidth: natural_width + tabBar.share
                Layout.minimumWidth: natural_width
                Layout.maximumWidth: natural_width + tabBar.share
                label: "Licences tierces (" + (screen.licenses ? screen.licenses.count : 0) + ")"
                selected: screen.selected_tab === 0
                onClicked: screen.selected_tab = 0
            }

            InfoTab {
                id: appLicenseTab
                objectName: "app_license_tab"
                Layout.fillHeight: true
                Layout.preferredWidth: natural_width + tabBar.share
                Layout.minimumWidth: natural_width
                Layout.maximumWidth: natural_width + tabBar.share
                label: "Licence de Noctavel"
                selected: screen.selected_tab === 1
                onClicked: screen.selected_tab = 1
            }
        }

        // Exactly one of the three views exists: the last cell, taking the height left.
        Loader {
            objectName: "license_list_slot"
            active: screen.selected_tab === 0 && !screen.show_full_texts
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
            Layout.minimumHeight: item ? item.Layout.minimumHeight : 0
            sourceComponent: licenseListView
        }

        Loader {
            objectName: "full_texts_slot"
            active: screen.selected_tab === 0 && screen.show_full_texts
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
            Layout.minimumHeight: item ? item.Layout.minimumHeight : 0
            sourceComponent: fullTextsView
        }

        Loader {
            objectName: "app_license_slot"
            active: screen.selected_tab === 1
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: appLicenseView
        }
    }

    // The component list: a button to the full texts above one card per component.
    Component {
        id: licenseListView

        Item {
            objectName: "license_list_view"
            clip: true
            Layout.minimumWidth: Math.max(fullTextsButton.implicitWidth, 50)
            Layout.minimumHeight: fullTextsButton.implicitHeight + 8 + 50

            ColumnLayout {
                anchors.fill: parent
                spacing: 8

                Button {
                    id: fullTextsButton
                    objectName: "full_texts_button"
                    Layout.alignment: Qt.AlignLeft
                    text: "Textes complets des licences"
                    Accessible.name: text
                    Accessible.onPressAction: if (enabled) clicked()
                    onClicked: screen.show_full_texts = true
                }

                LicenceList {
                    objectName: "license_list"
                    model: screen.licenses
                    delegate: LicenseCard {
                        width: ListView.view.row_width
                        onMinimum_widthChanged: ListView.view.widen_to(minimum_width)
                        Component.onCompleted: ListView.view.widen_to(minimum_width)
                    }
                }
            }
        }
    }

    // The full licence texts: a button back to the list above one row per paragraph.
    Component {
        id: fullTextsView

        Item {
            objectName: "full_texts_view"
            clip: true
            Layout.minimumWidth: Math.max(backToListButton.implicitWidth, 50)
            Layout.minimumHeight: backToListButton.implicitHeight + 8 + 50

            ColumnLayout {
                anchors.fill: parent
                spacing: 8

                Button {
                    id: backToListButton
                    objectName: "back_to_list_button"
                    Layout.alignment: Qt.AlignLeft
                    Layout.minimumWidth: Math.max(32, implicitWidth)
                    text: "← Liste des composants"
                    Accessible.name: text
                    Accessible.onPressAction: if (enabled) clicked()
                    onClicked: screen.show_full_texts = false
                }

                LicenceList {
                    objectName: "license_texts_list"
                    model: screen.license_texts
                    delegate: ParagraphRow {
                        width: ListView.view.row_width
                    }
                }
            }
        }
    }

    // The application's licence under our preamble, in an area that pans without scroll bars.
    Component {
        id: appLicenseView

        Item {
            objectName: "app_license_view"
            clip: true

            Flickable {
                id: licenceArea
                objectName: "app_license_area"
                anchors.fill: parent
                // Both texts wrap, so the column needs no more than the frame's width.
                contentWidth: width
                contentHeight: Math.max(height, column.implicitHeight)
                boundsBehavior: Flickable.StopAtBounds

                ColumnLayout {
                    id: column
                    width: licenceArea.width
                    height: licenceArea.contentHeight
                    spacing: 14

                    PlainText {
                        objectName: "app_license_preamble"
                        Layout.fillWidth: true
                        Layout.rightMargin: 12
                        Layout.alignment: Qt.AlignTop
                        text: "Noctavel est distribué selon les termes de la licence MIT, reproduite "
                              + "ci-dessous. Les composants tiers et leurs licences sont listés dans "
                              + "l'onglet « Licences »."
                        font.pixelSize: 12
                        color: AppPalette.muted
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                        verticalAlignment: Text.AlignTop
                    }

                    PlainText {
                        objectName: "app_license_text"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.rightMargin: 12
                        text: screen.app_license
                        font.pixelSize: 12
                        color: AppPalette.foreground
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                        verticalAlignment: Text.AlignTop
                    }
                }
            }
        }
    }
}
