// What assistive technology learns from the window's items beyond what Qt Quick 6.4 tells it:
// the disabled state of disabled controls, and password fields that carry their name and never
// give their text away (accessibility.cpp says what Qt lacks and how it is mended).
#pragma once

namespace noctavel_gui {

// Installs, for the whole process, the accessibility interfaces of Qt Quick items and the
// filter of the accessibility events that leave the process. Installing again changes nothing.
// Qt keeps the interface it first made for an item, so this runs before the first item exists:
// App::create calls it before it builds the window.
void install_accessibility();

}  // namespace noctavel_gui
