#pragma once

// The validated name of an agent's workspace, as a user supplies it when
// creating or renaming one. A plain value.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "types/error.h"

namespace corvexa::types {

// The longest workspace name, in characters (Unicode scalar values).
inline constexpr std::size_t kWorkspaceNameMaxChars = 128;

class WorkspaceName {
 public:
  // Trims white space, then accepts 1 to 128 characters, each a Unicode letter
  // or number, a space, "-" or "_". Fails with CorvexaError::invalid_input:
  // "Workspace name must be 1-128 chars" (tested first), or "Workspace name
  // contains invalid chars". Named `create` because `new` is reserved in C++.
  static std::expected<WorkspaceName, CorvexaError> create(std::string_view text);

  const std::string& str() const { return name_; }

 private:
  explicit WorkspaceName(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace corvexa::types
