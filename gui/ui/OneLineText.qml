import QtQuick
import Noctavel

// A text of data drawn on one line whatever it holds: each line break in `content` is drawn as
// "↵" and every other control character as "�" (ShownText), and read so by assistive
// technology. Whoever gave the text keeps it as it is.
PlainText {
    property string content: ""

    text: ShownText.one_line(content)
}
