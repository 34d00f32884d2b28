#include "types/identity/workspace_name.h"

#include <unicode/utf8.h>

#include <vector>

#include "core/text.h"

namespace corvexa::types {
namespace {

bool allowed(UChar32 c) {
  if (c == ' ' || c == '-' || c == '_') return true;
  return c >= 0 && core::is_alphanumeric(static_cast<char32_t>(c));
}

}  // namespace

std::expected<WorkspaceName, CorvexaError> WorkspaceName::create(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  std::vector<UChar32> chars;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(trimmed.data());
  const auto length = static_cast<std::int32_t>(trimmed.size());
  for (std::int32_t i = 0; i < length && chars.size() <= kWorkspaceNameMaxChars;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    chars.push_back(c);  // an undecodable byte is negative and never allowed
  }
  if (chars.empty() || chars.size() > kWorkspaceNameMaxChars) {
    return std::unexpected(CorvexaError::invalid_input("Workspace name must be 1-128 chars"));
  }
  for (UChar32 c : chars) {
    if (c < 0 || !allowed(c)) return std::unexpected(CorvexaError::invalid_input("Workspace name contains invalid chars"));
  }
  return WorkspaceName(std::string(trimmed));
}

}  // namespace corvexa::types
