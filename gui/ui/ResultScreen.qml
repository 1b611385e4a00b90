import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Noctavel

// The outcome of an operation or of a refused start: a card with the marked title and the
// detail, and the button that leads back to the start. The card keeps its height whatever it
// holds: a text taller than the card scrolls inside it, clear of the button.
Rectangle {
    id: screen

    property bool success: true
    property string title: ""
    property string detail: ""

    signal new_operation()

    color: AppPalette.background
    implicitWidth: stack.implicitWidth + 64
    implicitHeight: stack.implicitHeight + 64
    Layout.minimumWidth: stack.Layout.minimumWidth + 64
    Layout.minimumHeight: stack.implicitHeight + 64

    // The card and the button, centred together in the screen's height.
    ColumnLayout {
        id: stack
        x: 32
        width: screen.width - 64
        y: 32 + Math.max(0, (screen.height - 64 - implicitHeight) / 2)
        spacing: 20

        Rectangle {
            id: card
            objectName: "result_card"
            Layout.fillWidth: true
            Layout.minimumHeight: 180
            Layout.maximumHeight: 180
            implicitHeight: 180
            color: AppPalette.surface
            border.width: 1
            border.color: AppPalette.border
            radius: 10

            Flickable {
                id: scroller
                objectName: "result_scroller"
                x: 24
                y: 24
                width: card.width - 48
                height: card.height - 48
                clip: true
                contentWidth: width
                contentHeight: texts.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height

                ScrollBar.vertical: ScrollBar {
                    objectName: "result_scroll_bar"
                    // In the card's right padding, beside the text rather than over it.
                    parent: card
                    x: card.width - width - 6
                    y: 6
                    height: card.height - 12
                    policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    visible: policy === ScrollBar.AlwaysOn
                    // Not shown, it is not offered to assistive technology either.
                    Accessible.ignored: !visible
                }

                // Centred in the card while it fits, from the top once it scrolls.
                ColumnLayout {
                    id: texts
                    width: scroller.width
                    y: Math.max(0, (scroller.height - implicitHeight) / 2)
                    spacing: 10

                    PlainText {
                        objectName: "result_title"
                        Layout.fillWidth: true
                        text: (screen.success ? "✅  " : "❌  ") + screen.title
                        font.pixelSize: 16
                        color: screen.success ? AppPalette.success : AppPalette.danger
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }

                    OptionalCell {
                        active: screen.detail !== ""
                        sourceComponent: PlainText {
                            objectName: "result_detail"
                            text: screen.detail
                            font.pixelSize: 13
                            color: AppPalette.muted
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }

        Button {
            objectName: "new_operation_button"
            Layout.fillWidth: true
            text: "Nouvelle opération"
            highlighted: true
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
            onClicked: screen.new_operation()
        }
    }
}
