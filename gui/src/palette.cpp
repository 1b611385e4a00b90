/*
 * Stores the theme flag before emitting darkChanged, so re-read colours follow it.
 */
#include "palette.hpp"

namespace noctavel_gui {

void Palette::set_dark(bool dark) {
    if (m_dark == dark) return;
    m_dark = dark;
    emit darkChanged();
}

}  // namespace noctavel_gui
