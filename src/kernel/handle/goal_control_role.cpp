// The GoalControl role of the kernel's turn handle: the goals document of
// the shared namespace, listed and patched for the goal tools.

#include <string>

#include "core/time.h"
#include "kernel/api/goal_port.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/handle/kernel_handle.h"
#include "kernel/handle/memory_keys.h"
#include "memory/knowledge/kv_store.h"
#include "memory/memory_substrate.h"

namespace corvexa::kernel {

using types::CorvexaError;

namespace {

// Only goal_update reports this; goal_list_active answers with an empty list for the same
// document.
constexpr std::string_view kMalformedGoalStore = "Malformed goal store: `__corvexa_goals` must be a JSON array";

// A goal with no status, or with one that is not a string, counts as inactive. The type is checked
// before get_ref, which demands a string.
bool is_active_status(const Json& goal) {
  const auto status = goal.find("status");
  if (status == goal.end() || !status->is_string()) return false;
  const auto& text = status->get_ref<const std::string&>();
  return text == "pending" || text == "in_progress";
}

// There is no conversion between types: an id stored as the number 7 does not match the text "7".
bool string_field_is(const Json& goal, std::string_view key, std::string_view value) {
  const auto found = goal.find(key);
  return found != goal.end() && found->is_string() && found->get_ref<const std::string&>() == value;
}

}  // namespace

// Without `radur_id` the active goals of every agent are listed. With it, a goal that has no
// "radur_id" string is left out as well.
std::expected<std::vector<Json>, CorvexaError> KernelTurnHandle::goal_list_active(
    const std::optional<std::string>& radur_id) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  const memory::KvStore store((*kernel)->memory_substrate()->pool());
  auto stored = store.get(shared_memory_namespace(), kGoalsDocumentKey);
  if (!stored) return std::unexpected(CorvexaError::internal("Failed to load goals: " + stored.error().display()));
  std::vector<Json> active;
  // No document yet and a document of the wrong shape both read as no goals, not as an error.
  if (!*stored || !(*stored)->is_array()) return active;
  for (const Json& goal : **stored) {
    if (!goal.is_object() || !is_active_status(goal)) continue;
    if (radur_id && !string_field_is(goal, "radur_id", *radur_id)) continue;
    active.push_back(goal);
  }
  return active;
}

std::expected<Json, CorvexaError> KernelTurnHandle::goal_update(std::string_view goal_id,
                                                                std::optional<std::string> status,
                                                                std::optional<std::uint8_t> progress) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  const memory::KvStore store((*kernel)->memory_substrate()->pool());
  // Used for two cases, a missing document and a document without the id, so the caller sees the
  // same error for both.
  const auto not_found = [&] { return CorvexaError::resource_not_found("goal", std::string(goal_id)); };
  Json updated;
  // The callback gets the current document and must return the whole document to store, not just
  // the changed goal. Returning an error instead ends the update, and that error comes back in
  // `written`.
  auto written = store.modify(shared_memory_namespace(), kGoalsDocumentKey,
                              [&](std::optional<Json> current) -> std::expected<Json, CorvexaError> {
                                if (!current) return std::unexpected(not_found());
                                if (!current->is_array()) {
                                  return std::unexpected(CorvexaError::internal(std::string(kMalformedGoalStore)));
                                }
                                for (Json& goal : *current) {
                                  // The first match ends the search, so a later goal with the same
                                  // id stays as it was.
                                  if (!goal.is_object() || !string_field_is(goal, "id", goal_id)) continue;
                                  // The text is stored as given. Any value other than "pending" or
                                  // "in_progress" takes the goal out of what goal_list_active
                                  // returns.
                                  if (status) goal["status"] = *status;
                                  if (progress) goal["progress"] = *progress;
                                  // Refreshed even when both status and progress are absent and
                                  // nothing else in the goal changes.
                                  goal["updated_at"] = core::format_rfc3339_offset(core::now_utc());
                                  // The copy must be taken before the next line: `goal` refers
                                  // into the array that is about to be moved away.
                                  updated = goal;
                                  return std::move(*current);
                                }
                                return std::unexpected(not_found());
                              });
  if (!written) {
    // These three kinds pass through unchanged, so the callback's own not-found and
    // malformed-store errors keep their kind and text. Any other kind is wrapped as an internal
    // save failure.
    const CorvexaError::Kind kind = written.error().kind();
    if (kind == CorvexaError::Kind::ResourceNotFound || kind == CorvexaError::Kind::Internal ||
        kind == CorvexaError::Kind::InvalidInput) {
      return std::unexpected(std::move(written.error()));
    }
    return std::unexpected(CorvexaError::internal("Failed to save goals: " + written.error().display()));
  }
  return updated;
}

}  // namespace corvexa::kernel
