/*
 * Turns environment variables into start-up overrides for the window. Reading and applying are
 * separate steps: read_demo_settings only fills a DemoSettings through the lookup, and
 * apply_demo_settings then pushes the fields that hold a value into the App and the picker. A
 * field without a value leaves the matching state as it was.
 */
#include "demo.hpp"

#include <QByteArrayView>
#include <QStringDecoder>
#include <charconv>
#include <system_error>

#include "app.hpp"
#include "palette.hpp"
#include "picker.hpp"

namespace noctavel_gui::controller {

namespace {

std::optional<QString> read_unicode(const EnvLookup& lookup, const char* name) {
    const char* raw = lookup(name);
    if (!raw) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(raw));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::int32_t> parse_demo_screen(std::string_view text) {
    // from_chars takes a leading '-' but no '+'; a '+' is taken here and must be followed by a
    // digit, so "+-1" stays invalid.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    // Success alone is not enough: "12x" parses as 12 but stops before the end, so it is refused
    // too. Empty text and a value past the range, such as 2147483648, come back as errors.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

DemoSettings read_demo_settings(const EnvLookup& lookup) {
    DemoSettings settings;
    if (const auto screen = read_unicode(lookup, "NOCTAVEL_GUI_DEMO_SCREEN"))
        settings.screen = parse_demo_screen(screen->toStdString());
    // Any value other than "1", the empty string included, gives false rather than no value, so
    // set_dark(false) is still called for it.
    if (const auto dark = read_unicode(lookup, "NOCTAVEL_GUI_DEMO_DARK"))
        settings.dark = *dark == QLatin1String("1");
    settings.picker_path = read_unicode(lookup, "NOCTAVEL_GUI_DEMO_PICKER_PATH");
    return settings;
}

void apply_demo_settings(App& app, PickerState& picker, const DemoSettings& settings) {
    if (settings.screen) {
        app.set_current_screen(*settings.screen);
        app.set_show_splash(false);
    }
    if (settings.dark) app.palette().set_dark(*settings.dark);
    if (settings.picker_path) {
        app.set_show_picker(true);
        // The variable was read as text; the folder is named by its UTF-8 bytes.
        navigate_to(app, picker, std::filesystem::path(settings.picker_path->toStdString()));
    }
}

}  // namespace noctavel_gui::controller
