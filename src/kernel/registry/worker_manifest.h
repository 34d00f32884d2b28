#pragma once

// What an ephemeral worker is assembled from besides its folder: its
// manifest (a copy of the parent's or a template's, without the reserved
// sender keys), its tools (never more than the parent can call) and the
// model it runs on. Pure functions; any thread.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "types/error.h"
#include "types/identity/ephemeral.h"
#include "types/manifest/radur_manifest.h"
#include "types/tool/tool.h"

namespace corvexa::kernel {

// A copy of the parent's manifest, without the reserved sender keys.
types::RadurManifest worker_manifest_from_parent(const types::RadurManifest& parent);
// The template's manifest, without the reserved sender keys.
types::RadurManifest worker_manifest_from_template(types::RadurManifest manifest);

// The tools of `available` whose name one of `patterns` matches
// (glob_matches), in the order of `available`; or the patterns that match no
// tool, sorted by bytes without duplicates.
std::expected<std::vector<types::ToolDefinition>, std::vector<std::string>> narrow_tools(
    const std::vector<types::ToolDefinition>& available, const std::vector<std::string>& patterns);

// The worker's tools: the parent's `available` tools, narrowed to the
// template's declared tools, then to the requested ones. A list that is
// absent, empty or holds "*" narrows nothing. Template patterns the parent
// cannot call fail with CapabilityDenied, requested ones with InvalidInput,
// each text naming them.
std::expected<std::vector<types::ToolDefinition>, types::CorvexaError> ephemeral_tool_set(
    std::vector<types::ToolDefinition> available, const std::optional<std::vector<std::string>>& template_tools,
    const std::optional<std::vector<std::string>>& requested_tools);

// Sets the given provider and model. A real change (provider compared
// ignoring ASCII case, model byte for byte) clears the model-bound limits
// (context window, max tokens, extra parameters) and the fallback models;
// a provider change also clears the key variable and the endpoint, so the
// new provider resolves its own.
void apply_model_override(types::RadurManifest& manifest, const types::EphemeralModelOverride& override_);

}  // namespace corvexa::kernel
