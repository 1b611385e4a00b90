// The French wording of the engine's failures and warnings, as the result screen shows them.
#pragma once

#include <QString>
#include <filesystem>
#include <span>

#include "noctavel_core/pipeline.hpp"

namespace noctavel_gui::controller {

struct FailureText {
    QString title;
    QString message;

    friend bool operator==(const FailureText&, const FailureText&) = default;
};

// What a failed operation worked on, by which a refusal tells the item it concerns.
struct OperationItems {
    bool encryption = true;
    std::span<const std::filesystem::path> sources;  // the selection, or the one archive
    std::filesystem::path target;                    // the container written, or the folder restored into
};

// The title and message of a failed encryption or restore. A system error (inside Archive Io
// or Format Io alike) is worded by its kind; some messages carry the error's own text: the
// engine's French sentence for the refusals it raises itself, the system's message otherwise.
// A permission refusal names what was refused: an item of the selection, the archive or its
// folder, the destination folder, or else the folder the engine named; a limit reached while
// encrypting is the selection's.
// Every name and path in the message, the application's and those the engine's sentences hold
// alike, is drawn on one line with each of its components in an isolate of its own
// (shown_text), so that no name can break the message or move its words or the other
// components; the words around them are drawn on one line too.
FailureText describe_pipeline_error(const noctavel_core::pipeline::PipelineError& error,
                                    const OperationItems& operation);

// One warning of the engine as the result screen lists it: the item's path, " : ", then the
// engine's message, drawn as the failures are: every path in the line (the item's, and the one
// the message names: where a renamed entry was kept, or the item of a system error) on one
// line with each of its components in an isolate of its own. The warning itself is left as
// the engine gave it.
QString warning_line(const noctavel_core::pipeline::ArchiveWarning& warning);

}  // namespace noctavel_gui::controller
