#pragma once

// The current user message as the session stores it: the PII filter applied
// to its text (or to each text block), with the turn's prefix (automation
// marker and sender context) in front.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/session/session.h"
#include "runtime/inputs/pii_filter.h"
#include "types/config/sections/privacy.h"
#include "types/manifest/radur_manifest.h"
#include "types/message/content_block.h"

namespace corvexa::runtime::turn {

// The manifest metadata "privacy" read as PrivacyConfig; the defaults (mode
// off, no patterns) when it is absent or unreadable.
types::PrivacyConfig privacy_config(const types::RadurManifest& manifest);

// Appends one user message to `session` (raising its generation). Plain
// text: the filtered text after `prefix`. Blocks: each text block filtered
// (unless the mode is off) and the prefix put in front of the first text
// block, or, when there is none, a text block of the prefix without its
// trailing white space inserted first.
void push_filtered_user_message(memory::Session& session, std::string_view text,
                                std::optional<std::vector<types::ContentBlock>> blocks, const inputs::PiiFilter& filter,
                                const types::PrivacyConfig& privacy, std::optional<std::string_view> prefix);

}  // namespace corvexa::runtime::turn
