import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Noctavel

// The destination browser: the browser skeleton over the listing of DestinationRows, then the
// name label and a row with the name field and the buttons "Annuler" and "Enregistrer". The
// title and the label follow the mode. A pure view: it shows its six properties and leaves
// through its eight signals.
BrowserPanel {
    id: destination

    property string filename: ""
    property bool is_encrypt_mode: true

    signal row_clicked(int row)
    signal row_double_clicked(int row)
    signal filename_edited(string text)
    signal cancel()
    signal confirm()

    title: is_encrypt_mode ? "Enregistrer l'archive chiffrée" : "Choisir le dossier de destination"

    row: Component {
        DestinationRow {
            onClicked_row: (at) => {
                const panel = destination
                const file = !is_dir
                panel.row_clicked(at)
                // A file's row makes its name the proposed one; the field shows it even when the
                // proposal had that name already and the user had typed another since.
                if (file) panel.show_filename()
            }
            onDouble_clicked: (at) => destination.row_double_clicked(at)
        }
    }

    // The name field shows `filename` when the panel is built and whenever it changes.
    function show_filename() {
        nameField.showing = true
        nameField.text = filename
        nameField.showing = false
    }

    onFilenameChanged: show_filename()
    Component.onCompleted: show_filename()

    PlainText {
        objectName: "name_label"
        Layout.fillWidth: true
        text: destination.is_encrypt_mode ? "Nom du fichier" : "Nom du dossier"
        font.pixelSize: 12
        color: AppPalette.muted
    }

    RowLayout {
        objectName: "destination_bottom_row"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 12

        TextField {
            id: nameField
            objectName: "name_field"

            // True while the field is given `filename`: that is no edit of the user's.
            property bool showing: false

            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 160
            Layout.minimumHeight: 32
            Layout.preferredHeight: Math.max(32, implicitHeight)
            horizontalAlignment: TextInput.AlignLeft
            // Typing, deleting, pasting and a value set by assistive technology all change the
            // text; each change is reported with the whole text.
            onTextChanged: if (!showing) destination.filename_edited(text)
        }

        Button {
            objectName: "destination_cancel_button"
            Layout.fillHeight: true
            Layout.minimumHeight: 32
            text: "Annuler"
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
            onClicked: destination.cancel()
        }

        Button {
            objectName: "save_button"
            Layout.fillHeight: true
            Layout.minimumHeight: 32
            text: "Enregistrer"
            highlighted: true
            // An emptied field would make the listed folder itself the output.
            enabled: destination.filename !== "" && nameField.text !== ""
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
            onClicked: destination.confirm()
        }
    }
}
