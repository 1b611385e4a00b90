import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Noctavel

// The source picker: the browser skeleton over the listing of PickerRows, and a footer with the
// number of ticked rows and the buttons "Annuler" and "Valider la sélection". A pure view: it
// shows its five properties and leaves through its seven signals.
BrowserPanel {
    id: picker

    property int selected_count: 0

    signal row_pointer(int row, bool ctrl, bool shift)
    signal row_double_clicked(int row)
    signal cancel()
    signal validate()

    title: "Sélectionner des fichiers ou dossiers"

    row: Component {
        PickerRow {
            onReleased_on_row: (at, ctrl, shift, completes_double_click) => {
                // Entering a folder replaces the rows, this one included: nothing of the row is
                // read once the double click has been raised.
                const panel = picker
                if (completes_double_click) panel.row_double_clicked(at)
                panel.row_pointer(at, ctrl, shift)
            }
        }
    }

    RowLayout {
        objectName: "picker_footer"
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 12

        PlainText {
            objectName: "selected_count_text"
            Layout.fillHeight: true
            text: picker.selected_count + " élément(s) sélectionné(s)"
            font.pixelSize: 12
            color: AppPalette.muted
            verticalAlignment: Text.AlignVCenter
        }

        // The free width between the count and the buttons.
        Item {
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.fillHeight: true
            spacing: 12

            Button {
                objectName: "picker_cancel_button"
                Layout.fillHeight: true
                Layout.minimumHeight: 32
                text: "Annuler"
                Accessible.name: text
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: picker.cancel()
            }

            Button {
                objectName: "picker_validate_button"
                Layout.fillHeight: true
                Layout.minimumHeight: 32
                text: "Valider la sélection"
                highlighted: true
                enabled: picker.selected_count > 0
                Accessible.name: text
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: picker.validate()
            }
        }
    }
}
