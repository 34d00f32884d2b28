#include "types/identity/principal.h"

#include <fmt/format.h>

#include "core/text.h"
#include "types/identity/ids.h"

namespace corvexa::types {

Principal Principal::user(std::string_view name) { return {Kind::User, UserId::from_name(name).uuid()}; }

Principal Principal::group(std::string_view name) { return {Kind::Group, core::Uuid::new_v5(kGroupNamespace, name)}; }

std::expected<Principal, std::string> Principal::from_spec(std::string_view spec) {
  constexpr std::string_view kEmpty = "principal spec is empty";
  spec = core::trim_white_space(spec);
  if (spec.empty()) return std::unexpected(std::string(kEmpty));
  const std::size_t colon = spec.find(':');
  if (colon == std::string_view::npos) return user(spec);
  const std::string_view kind = core::trim_white_space(spec.substr(0, colon));
  const std::string_view name = core::trim_white_space(spec.substr(colon + 1));
  if (name.empty()) return std::unexpected(std::string(kEmpty));
  if (kind == "user") return user(name);
  if (kind == "group") return group(name);
  return std::unexpected(fmt::format("unknown principal kind `{}`: expected `user:<name>` or `group:<name>`", kind));
}

}  // namespace corvexa::types
