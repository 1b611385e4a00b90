// The French wording of the engine's failures, as the result screen shows them.
#pragma once

#include <QString>

#include "noctavel_core/pipeline.hpp"

namespace noctavel_gui::controller {

struct FailureText {
    QString title;
    QString message;

    friend bool operator==(const FailureText&, const FailureText&) = default;
};

// The title and message of a failed encryption or restore. A system error (inside Archive Io
// or Format Io alike) is worded by its kind; some messages carry the error's own text: the
// engine's French sentence for the refusals it raises itself, the system's message otherwise.
FailureText describe_pipeline_error(const noctavel_core::pipeline::PipelineError& error);

}  // namespace noctavel_gui::controller
