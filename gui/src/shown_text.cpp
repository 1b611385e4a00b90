#include "shown_text.hpp"

#include <algorithm>

namespace noctavel_gui {

namespace {

constexpr QChar kLineBreakMark = u'\u21b5';
constexpr QChar kControlMark = u'\ufffd';

constexpr char16_t kFirstStrongIsolate = u'\u2068';
constexpr char16_t kPopDirectionalIsolate = u'\u2069';

bool is_line_break(char16_t c) {
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\u0085' || c == u'\u2028' ||
           c == u'\u2029';
}

bool is_control(char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool is_marked(QChar c) { return is_control(c.unicode()) || is_line_break(c.unicode()); }

// The characters that set a direction without being drawn: the arabic letter, left-to-right
// and right-to-left marks, the embeddings, overrides and their pop, the isolates and theirs.
bool is_directional(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\u061c' || u == u'\u200e' || u == u'\u200f' || (u >= u'\u202a' && u <= u'\u202e') ||
           (u >= u'\u2066' && u <= kPopDirectionalIsolate);
}

// U+2066 LEFT-TO-RIGHT, U+2067 RIGHT-TO-LEFT and U+2068 FIRST STRONG ISOLATE.
bool opens_isolate(QChar c) { return c.unicode() >= u'\u2066' && c.unicode() <= kFirstStrongIsolate; }

}  // namespace

QString one_line(const QString& text) {
    if (std::none_of(text.begin(), text.end(), is_marked)) return text;
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (is_line_break(c)) {
            shown += kLineBreakMark;
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else {
            shown += is_control(c) ? kControlMark : text[i];
        }
    }
    return shown;
}

QString isolated(const QString& text) {
    const QString shown = one_line(text);
    // Its own isolates: the ones it leaves open, and the pops that find none of its own open and
    // would close the one around it.
    qsizetype open = 0;
    qsizetype stray_pops = 0;
    for (const QChar c : shown) {
        if (opens_isolate(c)) {
            ++open;
        } else if (c == kPopDirectionalIsolate) {
            if (open > 0)
                --open;
            else
                ++stray_pops;
        }
    }
    return QString(stray_pops + 1, kFirstStrongIsolate) + shown + QString(open + 1, kPopDirectionalIsolate);
}

QString isolated_path(const QString& path) {
    QString shown;
    shown.reserve(path.size() + 8);
    qsizetype from = 0;
    for (;;) {
        const qsizetype to = path.indexOf(u'/', from);
        const QStringView component = QStringView(path).sliced(from, (to < 0 ? path.size() : to) - from);
        if (!component.isEmpty()) shown += isolated(component.toString());
        if (to < 0) return shown;
        shown += u'/';
        from = to + 1;
    }
}

QString plain_words(const QString& words) {
    QString shown = one_line(words);
    if (std::none_of(shown.cbegin(), shown.cend(), is_directional)) return shown;
    for (QChar& c : shown)
        if (is_directional(c)) c = kControlMark;
    return shown;
}

}  // namespace noctavel_gui
