#pragma once

// The document form of a run: the JSON object older versions kept for each
// run in the array of "data/workflow_runs.json". Runs now live in the
// `workflow_runs` table; the legacy file is read once, at boot, to move its
// runs there (WorkflowEngine::migrate_from_json).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/workflow/workflow_run.h"

namespace corvexa::kernel {

// The runs of a legacy run file, in file order: one JSON array of runs in
// their document form. Any element that does not read fails the whole text
// with the reader's error (the element's index and key path in it).
std::expected<std::vector<WorkflowRun>, std::string> workflow_runs_from_document(std::string_view text);

}  // namespace corvexa::kernel
