import QtQuick
import QtQuick.Layouts
import Noctavel

// The application's window: the top bar above the current screen, and the splash overlay
// above everything. Which screen exists follows app.current_screen and app.show_picker.
Window {
    id: win

    required property AppState app

    // The navigation values the screen slots follow. They are copied from `app` after the
    // event that wrote them: a handler that navigates runs to its end inside the old screen,
    // and when one event writes several times only the final values decide. App reads them to
    // tell whether a double click began on the screen shown.
    property int slot_screen: -1
    property bool slot_picker: false
    property bool slot_splash: false

    function sync_slots() {
        // The password screen is about to go: its fields let go of the typed text first.
        if (slot_screen === 1 && app.current_screen !== 1 && passwordSlot.item)
            passwordSlot.item.clear_fields()
        slot_screen = app.current_screen
        slot_picker = app.show_picker
        slot_splash = app.show_splash
    }

    Connections {
        target: win.app
        function onCurrent_screenChanged() { Qt.callLater(win.sync_slots) }
        function onShow_pickerChanged() { Qt.callLater(win.sync_slots) }
        function onShow_splashChanged() { Qt.callLater(win.sync_slots) }
    }

    Component.onCompleted: sync_slots()

    title: "Noctavel"
    color: AppPalette.background
    width: 1040
    height: 720
    // The limits follow from the top bar and the screen shown; the overlay takes no part.
    // Neither the top bar nor any screen has a maximum size, so the window has none either.
    minimumWidth: Math.ceil(column.Layout.minimumWidth)
    minimumHeight: Math.ceil(column.Layout.minimumHeight)

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0

        TopBar {
            objectName: "top_bar"
            Layout.fillWidth: true
            onInfo_clicked: win.app.current_screen = 5
        }

        ScreenSlot {
            objectName: "main_slot"
            active: win.slot_screen === 0 && !win.slot_picker
            sourceComponent: MainScreen {
                selected_items: win.app.selected_items
                onBrowse_clicked: {
                    win.app.show_picker = true
                    win.app.picker_open()
                }
                onEncrypt_clicked: {
                    win.app.is_encrypt_mode = true
                    win.app.mode_changed()
                    win.app.current_screen = 1
                }
                onDecrypt_clicked: {
                    win.app.is_encrypt_mode = false
                    win.app.mode_changed()
                    win.app.current_screen = 1
                }
                onRemove_item: (row) => win.app.remove_selected_item(row)
            }
        }

        ScreenSlot {
            id: pickerSlot
            objectName: "picker_slot"
            active: win.slot_screen === 0 && win.slot_picker
            sourceComponent: FilePickerPanel {
                breadcrumb: win.app.picker_breadcrumb
                entries: win.app.picker_entries
                error: win.app.picker_error
                path_input: win.app.picker_path_input
                selected_count: win.app.picker_selected_count
                onNavigate: (path) => win.app.picker_navigate(path)
                onGo_up: win.app.picker_go_up()
                onPath_submitted: (text) => win.app.picker_path_submitted(text)
                onRow_pointer: (row, ctrl, shift) => win.app.picker_row_pointer(row, ctrl, shift)
                onRow_double_clicked: (row) => win.app.picker_row_double_clicked(row)
                onCancel: {
                    win.app.show_picker = false
                    win.app.picker_cancel()
                }
                onValidate: {
                    win.app.picker_validate()
                    win.app.show_picker = false
                }
            }
            // Sent again after every listing: the field drops what was typed over it.
            Connections {
                target: win.app
                enabled: pickerSlot.item !== null
                function onPicker_path_inputChanged() { pickerSlot.item.show_path_input() }
            }
        }

        ScreenSlot {
            id: passwordSlot
            objectName: "password_slot"
            active: win.slot_screen === 1
            sourceComponent: PasswordScreen {
                is_encrypt_mode: win.app.is_encrypt_mode
                score: win.app.password_score
                score_label: win.app.password_score_label
                warning: win.app.password_warning
                meets_length: win.app.password_meets_length
                meets_score: win.app.password_meets_score
                confirm_has_content: win.app.password_confirm_has_content
                match_ok: win.app.password_match_ok
                acceptable: win.app.password_acceptable
                validation_error: win.app.password_validation_error
                onPassword_edited: (text) => win.app.password_edited(text)
                onConfirm_edited: (text) => win.app.confirm_edited(text)
                onGo_back: win.app.current_screen = 0
                onProceed: {
                    win.app.current_screen = 4
                    win.app.dest_open()
                }
            }
        }
        ScreenSlot {
            id: destinationSlot
            objectName: "destination_slot"
            active: win.slot_screen === 4
            sourceComponent: DestinationPanel {
                breadcrumb: win.app.dest_breadcrumb
                entries: win.app.dest_entries
                error: win.app.dest_error
                filename: win.app.dest_filename
                is_encrypt_mode: win.app.is_encrypt_mode
                path_input: win.app.dest_path_input
                onNavigate: (path) => win.app.dest_navigate(path)
                onGo_up: win.app.dest_go_up()
                onPath_submitted: (text) => win.app.dest_path_submitted(text)
                onRow_clicked: (row) => win.app.dest_row_clicked(row)
                onRow_double_clicked: (row) => win.app.dest_row_double_clicked(row)
                onFilename_edited: (text) => win.app.dest_filename_edited(text)
                onCancel: win.app.current_screen = 1
                onConfirm: {
                    win.app.dest_confirm()
                    win.app.current_screen = 2
                    if (win.app.is_encrypt_mode)
                        win.app.start_encryption()
                    else
                        win.app.start_decryption()
                }
            }
            // Sent again after every listing: the field drops what was typed over it.
            Connections {
                target: win.app
                enabled: destinationSlot.item !== null
                function onDest_path_inputChanged() { destinationSlot.item.show_path_input() }
            }
        }
        ScreenSlot {
            objectName: "progress_slot"
            active: win.slot_screen === 2
            sourceComponent: ProgressScreen {
                title: win.app.is_encrypt_mode ? "Chiffrement en cours…" : "Déchiffrement en cours…"
                percent: win.app.progress_percent
                chunk_label: win.app.progress_chunk_label
                onCancel: win.app.cancel_encryption()
            }
        }
        ScreenSlot {
            objectName: "result_slot"
            active: win.slot_screen === 3
            sourceComponent: ResultScreen {
                success: win.app.result_success
                title: win.app.result_title
                detail: win.app.result_detail
                onNew_operation: win.app.current_screen = 0
            }
        }
        ScreenSlot {
            objectName: "info_slot"
            active: win.slot_screen === 5
            sourceComponent: InfoScreen {
                objectName: "info_screen"
                app_license: win.app.app_license
                core_version: win.app.core_version
                license_texts: win.app.license_texts
                licenses: win.app.licenses
                onClose: win.app.current_screen = 0
            }
        }
    }

    Loader {
        objectName: "splash_slot"
        anchors.fill: parent
        active: win.slot_splash
        visible: active
        sourceComponent: SplashScreen {
            onFinished: win.app.show_splash = false
        }
    }

    // Files and folders can be dropped anywhere on the window, on every screen and over the
    // splash: the drag is accepted here so that the drop arrives; the controller takes the
    // dropped paths from the window's own drop event.
    DropArea {
        objectName: "drop_area"
        anchors.fill: parent
        keys: ["text/uri-list"]
    }
}
