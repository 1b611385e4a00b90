import QtQuick
import QtQuick.Controls.Fusion

// Controls in the states that assistive technology must be told about: disabled ones, one
// inside a disabled group, and secret fields in every echo mode. The disabled button's press
// handler deliberately does not check `enabled`.
Item {
    id: fixture

    property int presses: 0

    width: 400
    height: 400

    Column {
        spacing: 4

        Button {
            objectName: "disabled_button"
            text: "Continuer"
            enabled: false
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: fixture.presses += 1
        }

        Button {
            objectName: "enabled_button"
            text: "Parcourir…"
            Accessible.name: text
        }

        Item {
            objectName: "disabled_group"
            enabled: false
            width: 200
            height: 24

            Button {
                objectName: "inner_button"
                text: "Dedans"
                Accessible.name: text
            }
        }

        TextField {
            objectName: "plain_field"
            width: 240
            Accessible.name: "Nom"
        }

        TextField {
            objectName: "password_field"
            width: 240
            echoMode: TextInput.Password
            placeholderText: "Au moins 12 caractères"
            Accessible.name: "Mot de passe"
        }

        TextField {
            objectName: "echo_on_edit_field"
            width: 240
            echoMode: TextInput.PasswordEchoOnEdit
            Accessible.name: "Confirmation"
        }

        TextField {
            objectName: "no_echo_field"
            width: 240
            echoMode: TextInput.NoEcho
            Accessible.name: "Code"
        }

        TextField {
            objectName: "unnamed_field"
            width: 240
            echoMode: TextInput.Password
        }

        TextInput {
            objectName: "bare_input"
            width: 240
            height: 24
            echoMode: TextInput.Password
            Accessible.role: Accessible.EditableText
            Accessible.name: "Phrase secrète"
        }

        Page {
            objectName: "page"
            width: 240
            height: 80
            footer: Label { text: "Pied"; Accessible.name: text }
            header: Label { text: "En-tête"; Accessible.name: text }
            Label { text: "Contenu"; Accessible.name: text }
        }
    }
}
