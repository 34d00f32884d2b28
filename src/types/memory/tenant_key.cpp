#include "types/memory/tenant_key.h"

#include "core/text.h"

namespace corvexa::types {
namespace {

std::optional<std::string> normalised(std::optional<std::string_view> given) {
  if (!given) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*given);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

TenantKey TenantKey::create(std::optional<std::string_view> peer_id, std::string_view scope,
                            std::optional<std::string_view> chat_scope,
                            std::optional<std::string_view> session_scope) {
  return TenantKey{normalised(peer_id), std::string(scope), normalised(chat_scope),
                   normalised(session_scope)};
}

}  // namespace corvexa::types
