import QtQuick
import Noctavel

// A text of data drawn on one line whatever it holds: each line break in `content` (a line
// feed, a carriage return or the two together, a vertical tab, a form feed, a next line, a line
// or a paragraph separator) is drawn as "↵", and read so by assistive technology. Whoever gave
// the text keeps it as it is.
PlainText {
    property string content: ""

    text: content.replace(/\r\n|[\n\v\f\r\u0085\u2028\u2029]/g, "\u21b5")
}
