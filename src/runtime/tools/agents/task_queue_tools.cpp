/*
 * Turns tool input into calls on the kernel's task queue and turns its replies into text. Where
 * there is input to check, it is checked first, then the kernel pointer, then the caller's id if
 * the tool needs one, so the first failing check decides the error. Errors from the queue are
 * passed on as upstream errors, while an empty board or an unknown task is an ordinary text
 * answer.
 */
#include "runtime/tools/agents/task_queue_tools.h"

#include <fmt/format.h>

#include "core/text.h"
#include "runtime/handle/task_queue.h"

namespace corvexa::runtime::tools::agents {
namespace {

// The untrimmed value is what is sent on; only a blank one is refused.
std::expected<void, ToolError> validate_non_empty(std::string_view value, std::string_view field) {
  if (core::trim_white_space(value).empty()) {
    return std::unexpected(ToolError::invalid_parameter(field, "must not be empty or whitespace"));
  }
  return {};
}

// A missing key and a value of another type look the same to the caller: {"assigned_to": 7} gives
// nullopt and no error. An empty string is still a value and is passed on as one.
std::optional<std::string> optional_text(const Json& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  const auto found = input.find(key);
  if (found == input.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Both texts present and not blank, in that order of checks.
std::expected<std::pair<std::string, std::string>, ToolError> two_texts(const Json& input, std::string_view first,
                                                                        std::string_view second) {
  // Both texts are fetched before either is tested for blankness, so a blank title with no
  // description is reported as a missing description.
  auto a = required_text(input, first);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = required_text(input, second);
  if (!b) return std::unexpected(std::move(b.error()));
  if (auto ok = validate_non_empty(*a, first); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = validate_non_empty(*b, second); !ok) return std::unexpected(std::move(ok.error()));
  return std::pair{std::move(*a), std::move(*b)};
}

ToolOutcome no_kernel() { return std::unexpected(ToolError::unavailable("Kernel handle")); }

}  // namespace

// The caller may be absent here, unlike in claiming and completing: the optional goes to the queue
// as it is.
ToolOutcome tool_task_post(const Json& input, handle::TaskQueue* kernel, const std::optional<std::string>& caller) {
  auto texts = two_texts(input, "title", "description");
  if (!texts) return std::unexpected(std::move(texts.error()));
  if (kernel == nullptr) return no_kernel();
  auto id = kernel->task_post(std::move(texts->first), std::move(texts->second), optional_text(input, "assigned_to"),
                              caller, handle::TaskPostOptions{});
  if (!id) return std::unexpected(ToolError::upstream(std::move(id.error())));
  return "Task created with ID: " + *id;
}

ToolOutcome tool_task_claim(handle::TaskQueue* kernel, const std::optional<std::string>& caller) {
  if (kernel == nullptr) return no_kernel();
  if (!caller) return std::unexpected(caller_radur_id_missing("task_claim"));
  auto claimed = kernel->task_claim(*caller);
  if (!claimed) return std::unexpected(ToolError::upstream(std::move(claimed.error())));
  // Two layers are unpacked: the outer one holds a queue error, the inner one is empty when there
  // was nothing to claim.
  if (!*claimed) return std::string("No tasks available.");
  return dump_json(**claimed, 2);
}

ToolOutcome tool_task_complete(const Json& input, handle::TaskQueue* kernel, const std::optional<std::string>& caller) {
  auto texts = two_texts(input, "task_id", "result");
  if (!texts) return std::unexpected(std::move(texts.error()));
  if (kernel == nullptr) return no_kernel();
  if (!caller) return std::unexpected(caller_radur_id_missing("task_complete"));
  // The texts are passed without a move because the id is needed again for the answer below.
  if (auto done = kernel->task_complete(*caller, texts->first, texts->second); !done) {
    return std::unexpected(ToolError::upstream(std::move(done.error())));
  }
  return fmt::format("Task {} marked as completed.", texts->first);
}

ToolOutcome tool_task_list(const Json& input, handle::TaskQueue* kernel) {
  if (kernel == nullptr) return no_kernel();
  // The status text is not checked against a list of known states here; a status that is not a
  // string means no filter.
  auto tasks = kernel->task_list(optional_text(input, "status"));
  if (!tasks) return std::unexpected(ToolError::upstream(std::move(tasks.error())));
  if (tasks->empty()) return std::string("No tasks found.");
  Json out = Json::array();
  for (Json& task : *tasks) out.push_back(std::move(task));
  return dump_json(out, 2);
}

ToolOutcome tool_task_status(const Json& input, handle::TaskQueue* kernel) {
  auto task_id = required_text(input, "task_id");
  if (!task_id) return std::unexpected(std::move(task_id.error()));
  if (auto ok = validate_non_empty(*task_id, "task_id"); !ok) return std::unexpected(std::move(ok.error()));
  if (kernel == nullptr) return no_kernel();
  auto task = kernel->task_get(*task_id);
  if (!task) return std::unexpected(ToolError::upstream(std::move(task.error())));
  // An unknown id is a successful answer, so callers can't tell it from a found task by the error
  // channel.
  if (!*task) return fmt::format("Task '{}' not found.", *task_id);
  Json summary = Json::object();
  // The summary has a fixed shape: a key the task lacks is written as null, and members of the
  // task outside this list are left out.
  for (const char* key : {"status", "result", "title", "assigned_to", "created_at", "completed_at"}) {
    const auto found = (*task)->find(key);
    summary[key] = found != (*task)->end() ? *found : Json();
  }
  return dump_json(summary, 2);
}

}  // namespace corvexa::runtime::tools::agents
