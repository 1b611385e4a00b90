import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Noctavel

// The home screen: the question, the two mode cards, the selection panel while the selection
// holds an entry, and the drop zone with its browse button. It keeps no state; it leaves
// through its four callbacks.
Rectangle {
    id: screen

    property ListModelBase selected_items: null

    signal browse_clicked()
    signal encrypt_clicked()
    signal decrypt_clicked()
    signal remove_item(int row)

    color: AppPalette.background
    implicitWidth: content.implicitWidth + 64
    implicitHeight: content.implicitHeight + 64
    Layout.minimumWidth: content.Layout.minimumWidth + 64
    Layout.minimumHeight: content.Layout.minimumHeight + 64

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 32
        spacing: 24

        PlainText {
            objectName: "main_title"
            Layout.fillWidth: true
            text: "Que souhaitez-vous faire ?"
            font.pixelSize: 20
            font.weight: 600
            color: AppPalette.foreground
        }

        RowLayout {
            id: cards
            objectName: "cards_row"
            // Qt 6.4 layouts have no stretch factors: they share the surplus in proportion to
            // the preferred widths, so two equal preferred widths make two equal cards, never
            // narrower than 120.
            readonly property real needed_height: Math.max(96, encryptCard.implicitHeight,
                                                           decryptCard.implicitHeight)
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.minimumHeight: needed_height
            Layout.preferredHeight: needed_height
            spacing: 16

            ModeCard {
                id: encryptCard
                objectName: "encrypt_card"
                Layout.fillHeight: true
                Layout.fillWidth: true
                Layout.minimumWidth: 120
                Layout.preferredWidth: 120
                title: "🔒  Chiffrer"
                subtitle: "Protéger des fichiers ou dossiers"
                onClicked: screen.encrypt_clicked()
            }

            ModeCard {
                id: decryptCard
                objectName: "decrypt_card"
                Layout.fillHeight: true
                Layout.fillWidth: true
                Layout.minimumWidth: 120
                Layout.preferredWidth: 120
                title: "🔓  Déchiffrer"
                subtitle: "Restituer une archive .enc"
                onClicked: screen.decrypt_clicked()
            }
        }

        Loader {
            objectName: "panel_slot"
            active: screen.selected_items !== null && screen.selected_items.count > 0
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.minimumHeight: 150
            Layout.maximumHeight: 150
            Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
            sourceComponent: SelectionPanel {
                selected_items: screen.selected_items
                onRemove_item: (row) => screen.remove_item(row)
            }
        }

        // An invitation only: files dropped anywhere on the window join the selection.
        Rectangle {
            objectName: "drop_zone"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: dropContent.Layout.minimumWidth + 40
            Layout.minimumHeight: dropContent.implicitHeight + 40
            color: AppPalette.surface
            border.width: 2
            border.color: AppPalette.border
            radius: 10

            ColumnLayout {
                id: dropContent
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12

                PlainText {
                    Layout.fillWidth: true
                    text: "⬇"
                    font.pixelSize: 28
                    color: AppPalette.muted
                    horizontalAlignment: Text.AlignHCenter
                }

                PlainText {
                    Layout.fillWidth: true
                    text: "Glissez vos fichiers ou dossiers ici"
                    font.pixelSize: 14
                    color: AppPalette.foreground
                    horizontalAlignment: Text.AlignHCenter
                }

                PlainText {
                    Layout.fillWidth: true
                    text: "ou"
                    font.pixelSize: 12
                    color: AppPalette.muted
                    horizontalAlignment: Text.AlignHCenter
                }

                Button {
                    objectName: "browse_button"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.minimumWidth: 160
                    Layout.preferredWidth: 160
                    Layout.maximumWidth: 160
                    text: "Parcourir…"
                    Accessible.name: text
                    Accessible.onPressAction: if (enabled) clicked()
                    onClicked: screen.browse_clicked()
                }
            }
        }
    }
}
