import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Noctavel

// The password entry: a new password with its live strength display and its confirmation when
// encrypting, the archive's password alone when restoring. The screen keeps no password: each
// edit leaves whole through password_edited or confirm_edited, and everything it shows of the
// password comes back through its properties.
Rectangle {
    id: screen

    property bool is_encrypt_mode: true
    property int score: 0
    property string score_label: ""
    property string warning: ""
    property bool meets_length: false
    property bool meets_score: false
    property bool confirm_has_content: false
    property bool match_ok: false
    property bool acceptable: false
    property string validation_error: ""
    // Written only by the reveal button: both fields show their text while true.
    property bool reveal_password: false

    signal password_edited(string text)
    signal confirm_edited(string text)
    signal go_back()
    signal proceed()

    // Empties both fields. The window calls it as the screen goes, so that the typed text does
    // not outlive the screen in the fields (and their edit history) until they are released.
    function clear_fields() {
        passwordField.text = ""
        if (confirmCell.item) confirmCell.item.text = ""
    }

    color: AppPalette.background
    implicitWidth: page.implicitWidth + 64
    implicitHeight: page.implicitHeight + 64
    Layout.minimumWidth: page.Layout.minimumWidth + 64
    Layout.minimumHeight: page.implicitHeight + 64

    // Stacked from the top at their natural heights; what is left stays empty below.
    ColumnLayout {
        id: page
        x: 32
        y: 32
        width: screen.width - 64
        spacing: 20

        PlainText {
            objectName: "password_title"
            Layout.fillWidth: true
            text: screen.is_encrypt_mode ? "Choisissez un mot de passe" : "Saisissez le mot de passe"
            font.pixelSize: 20
            font.weight: 600
            color: AppPalette.foreground
            horizontalAlignment: Text.AlignLeft
        }

        Rectangle {
            objectName: "password_card"
            Layout.fillWidth: true
            Layout.minimumWidth: card.Layout.minimumWidth + 40
            implicitHeight: card.implicitHeight + 40
            color: AppPalette.surface
            border.width: 1
            border.color: AppPalette.border
            radius: 10

            ColumnLayout {
                id: card
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 14

                PlainText {
                    objectName: "password_label"
                    Layout.fillWidth: true
                    text: "Mot de passe"
                    font.pixelSize: 12
                    color: AppPalette.muted
                    horizontalAlignment: Text.AlignLeft
                }

                RowLayout {
                    objectName: "password_row"
                    Layout.fillWidth: true
                    spacing: 8

                    TextField {
                        id: passwordField
                        objectName: "password_field"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumWidth: 120
                        echoMode: screen.reveal_password ? TextInput.Normal : TextInput.Password
                        placeholderText: screen.is_encrypt_mode ? "Au moins 12 caractères"
                                                                : "Mot de passe de l'archive"
                        onTextEdited: screen.password_edited(text)
                    }

                    Button {
                        objectName: "reveal_button"
                        Layout.fillHeight: true
                        Layout.minimumWidth: 90
                        Layout.preferredWidth: 90
                        Layout.maximumWidth: 90
                        text: screen.reveal_password ? "Masquer" : "Afficher"
                        Accessible.name: text
                        Accessible.onPressAction: if (enabled) clicked()
                        onClicked: screen.reveal_password = !screen.reveal_password
                    }
                }

                // The strength display and the confirmation exist while encrypting only.
                OptionalCell {
                    active: screen.is_encrypt_mode
                    sourceComponent: Rectangle {
                        objectName: "strength_bar"
                        implicitHeight: 6
                        color: AppPalette.border
                        radius: 3

                        // Centred in the track, it grows from the middle towards both ends.
                        Rectangle {
                            objectName: "strength_fill"
                            y: 0
                            width: parent.width * (screen.score * 0.25)
                            height: 6
                            x: (parent.width - width) * 0.5
                            radius: 3
                            color: screen.meets_score ? AppPalette.success : AppPalette.danger
                        }
                    }
                }

                OptionalCell {
                    active: screen.is_encrypt_mode
                    sourceComponent: PlainText {
                        objectName: "score_line"
                        // A single space keeps the line's height before anything is published.
                        text: screen.score_label !== "" ? "Robustesse : " + screen.score_label : " "
                        font.pixelSize: 12
                        color: AppPalette.muted
                        horizontalAlignment: Text.AlignLeft
                    }
                }

                OptionalCell {
                    active: screen.is_encrypt_mode && screen.warning !== ""
                    sourceComponent: PlainText {
                        objectName: "warning_line"
                        text: "⚠ " + screen.warning
                        font.pixelSize: 12
                        color: AppPalette.danger
                        horizontalAlignment: Text.AlignLeft
                        wrapMode: Text.WordWrap
                    }
                }

                OptionalCell {
                    active: screen.is_encrypt_mode
                    sourceComponent: PlainText {
                        objectName: "criteria_text"
                        text: (screen.meets_length ? "✓" : "✗") + " Longueur minimale (12 caractères)\n"
                              + (screen.meets_score ? "✓" : "✗") + " Score de robustesse suffisant"
                        font.pixelSize: 12
                        color: AppPalette.muted
                        horizontalAlignment: Text.AlignLeft
                    }
                }

                OptionalCell {
                    active: screen.is_encrypt_mode
                    sourceComponent: PlainText {
                        objectName: "confirm_label"
                        text: "Confirmation"
                        font.pixelSize: 12
                        color: AppPalette.muted
                        horizontalAlignment: Text.AlignLeft
                    }
                }

                OptionalCell {
                    id: confirmCell
                    active: screen.is_encrypt_mode
                    sourceComponent: TextField {
                        objectName: "confirm_field"
                        echoMode: screen.reveal_password ? TextInput.Normal : TextInput.Password
                        placeholderText: "Ressaisissez le mot de passe"
                        onTextEdited: screen.confirm_edited(text)
                    }
                }

                OptionalCell {
                    active: screen.is_encrypt_mode && screen.confirm_has_content && !screen.match_ok
                    sourceComponent: PlainText {
                        objectName: "mismatch_line"
                        text: "✗ Les deux saisies ne correspondent pas"
                        font.pixelSize: 12
                        color: AppPalette.danger
                        horizontalAlignment: Text.AlignLeft
                    }
                }

                OptionalCell {
                    active: screen.validation_error !== ""
                    sourceComponent: PlainText {
                        objectName: "validation_error_line"
                        text: screen.validation_error
                        font.pixelSize: 12
                        color: AppPalette.danger
                        horizontalAlignment: Text.AlignLeft
                    }
                }
            }
        }

        RowLayout {
            objectName: "button_row"
            Layout.fillWidth: true
            spacing: 12

            Item { Layout.fillWidth: true }

            Button {
                objectName: "back_button"
                text: "Retour"
                Accessible.name: text
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: screen.go_back()
            }

            Button {
                objectName: "continue_button"
                text: "Continuer"
                highlighted: true
                enabled: screen.acceptable
                Accessible.name: text
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: screen.proceed()
            }
        }
    }
}
