#pragma once

// The role of the kernel that keeps the long-horizon goals (one goals
// document in the shared key-value namespace): an agent lists the goals
// still open and reports progress on one. A tool reaches it by asking its
// kernel handle for this role (a handle without it keeps no goals).
//
// Threading: any thread but an I/O loop's; each call blocks for one read
// (or one read-modify-write transaction) of the goals document.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "types/error.h"

namespace corvexa::runtime::handle {

class GoalControl {
 public:
  virtual ~GoalControl() = default;

  // The goals whose "status" is exactly "pending" or "in_progress", of the
  // agent whose id text is exactly `radur_id` when one is given, unchanged
  // and in document order. A missing or malformed document (and malformed
  // elements) read as no goals; a failed read is Internal "Failed to load
  // goals: {error}".
  virtual std::expected<std::vector<Json>, types::CorvexaError> goal_list_active(
      const std::optional<std::string>& radur_id) = 0;

  // Sets the goal's "status" (when given, as given) and "progress" (when
  // given) and always its "updated_at", in one transaction; the goal as it
  // now is. An unknown goal is ResourceNotFound of kind "goal"; a stored
  // document that is not an array is Internal "Malformed goal store:
  // `__corvexa_goals` must be a JSON array" and stays as it is; other
  // store failures are Internal "Failed to save goals: {error}".
  virtual std::expected<Json, types::CorvexaError> goal_update(std::string_view goal_id,
                                                               std::optional<std::string> status,
                                                               std::optional<std::uint8_t> progress) = 0;
};

}  // namespace corvexa::runtime::handle
