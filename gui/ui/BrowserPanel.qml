import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Noctavel

// What both browsers share: the title, the header row with the up button and the breadcrumb
// bar, the path field, the error line while there is an error, and the framed listing, which
// takes the height the other cells leave. Each browser adds its bottom cells as children and
// gives the listing its row component. It only shows its properties and raises its signals.
Rectangle {
    id: panel

    property string title: ""
    property ListModelBase breadcrumb: null
    property ListModelBase entries: null
    property string error: ""
    property string path_input: ""
    // The listing's row, made for each entry in view.
    property Component row: null

    // The cells added below the listing.
    default property alias cells: column.data

    signal navigate(string path)
    signal go_up()
    signal path_submitted(string text)

    // Shows `path_input` in the path field again, over whatever was typed there since: the
    // controller sends the path after every listing, also when it has not changed.
    function show_path_input() {
        pathField.text = Qt.binding(() => panel.path_input)
    }

    color: AppPalette.background
    implicitWidth: column.implicitWidth + 64
    implicitHeight: column.implicitHeight + 64
    Layout.minimumWidth: column.Layout.minimumWidth + 64
    Layout.minimumHeight: column.Layout.minimumHeight + 64

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 32
        spacing: 12

        PlainText {
            objectName: "browser_title"
            Layout.fillWidth: true
            text: panel.title
            font.pixelSize: 20
            font.weight: 600
            color: AppPalette.foreground
        }

        RowLayout {
            objectName: "header_row"
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.minimumHeight: 28
            Layout.maximumHeight: 28
            Layout.preferredHeight: 28
            spacing: 8

            UpButton {
                objectName: "up_button"
                Layout.fillHeight: true
                onClicked: panel.go_up()
            }

            BreadcrumbBar {
                objectName: "breadcrumb_bar"
                Layout.fillHeight: true
                breadcrumb: panel.breadcrumb
                onNavigate: (path) => panel.navigate(path)
            }
        }

        RowLayout {
            objectName: "path_row"
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: 8

            TextField {
                id: pathField
                objectName: "path_field"
                Layout.fillWidth: true
                Layout.minimumWidth: 160
                Layout.minimumHeight: 32
                Layout.preferredHeight: Math.max(32, implicitHeight)
                placeholderText: "Saisir un chemin…"
                text: panel.path_input
                // A path is placed at the left whatever its script.
                horizontalAlignment: TextInput.AlignLeft
                onAccepted: panel.path_submitted(text)
            }
        }

        Loader {
            objectName: "error_slot"
            active: panel.error !== ""
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
            Layout.preferredHeight: item ? Math.ceil(item.implicitHeight) : 0
            sourceComponent: ErrorLine {
                text: panel.error
            }
        }

        ListFrame {
            objectName: "list_frame"
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListingView {
                objectName: "listing"
                bar_name: "listing"
                anchors.fill: parent
                row_height: 32
                model: panel.entries
                delegate: panel.row
            }
        }
    }
}
