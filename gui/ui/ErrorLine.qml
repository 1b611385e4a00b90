import QtQuick
import Noctavel

// A browser's error line: one line of the message in the danger colour, never wrapped or cut.
PlainText {
    objectName: "error_line"
    font.pixelSize: 12
    color: AppPalette.danger
}
