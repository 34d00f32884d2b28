/*
 * Turns the section kept as written into its typed record, handing on typed_section's result.
 */
#include "types/config/sections/auto_reply.h"

#include "types/config/typed_section.h"

namespace corvexa::types {

std::expected<AutoReplyConfig, std::string> auto_reply_config_of(const pending::AutoReplyConfig& raw) {
  return typed_section<AutoReplyConfig>(raw);
}

}  // namespace corvexa::types
