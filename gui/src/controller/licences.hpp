// The static information of the information screen: the engine version, the application's
// licence and the components the program is built from, with their licence texts.
#pragma once

#include <QString>
#include <QStringView>
#include <vector>

#include "list_models.hpp"

namespace noctavel_gui {
class App;
}

namespace noctavel_gui::controller {

// Unicode White_Space.
bool is_white_space(QChar c);

// The Markdown licence as plain text, line by line: the line breaks ("\r\n" as "\n") and the
// empty lines stay; each line loses its leading '#' characters, then the white space they
// uncover, then every "**" (found from the left, without overlap), then every '<' and '>'.
// The lines are joined by "\n", without a final one.
QString texte_licence(QStringView markdown);

// The component licence texts cut at each "\n\n" (from the left, without overlap), without the
// pieces that are empty or white space only; the others are kept as they are, in order.
std::vector<QString> licence_paragraphs(QStringView texts);

// The rows of the component table (one "name<TAB>version<TAB>licence" line each), in order:
// the name and the version joined by one space, the licence expression as it stands.
std::vector<LibraryLicense> component_rows(QStringView table);

// Sets core_version, app_license, licenses and license_texts, in that order, from the material
// compiled into the program. Called once, before the window is shown.
void set_static_information(App& app);

}  // namespace noctavel_gui::controller
