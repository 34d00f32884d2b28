/*
 * Builds the parts of a worker that come from its parent or template. Tools only ever shrink: the
 * parent's list is filtered by the template's patterns, and that result by the requested ones,
 * with a pattern that matches nothing failing the call rather than being ignored. A model override
 * edits the manifest in place and drops settings tied to the model it replaces.
 */
#include "kernel/registry/worker_manifest.h"

#include <algorithm>

#include "core/text.h"
#include "types/identity/capability.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

using types::CorvexaError;

namespace {

// Whether a list narrows anything: present, not empty and without "*".
bool narrows(const std::optional<std::vector<std::string>>& patterns) {
  // The order matters: the optional must be known to hold a list before it is read. One "*"
  // anywhere makes the whole list count as no limit.
  return patterns && !patterns->empty() && std::ranges::find(*patterns, "*") == patterns->end();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

types::RadurManifest worker_manifest_from_parent(const types::RadurManifest& parent) {
  // The by-value parameter takes a copy here, so the parent's own manifest keeps its metadata.
  return worker_manifest_from_template(parent);
}

types::RadurManifest worker_manifest_from_template(types::RadurManifest manifest) {
  types::strip_reserved_sender_metadata(manifest.metadata);
  return manifest;
}

// Checks all patterns before keeping any tool, so one unmatched pattern fails the whole call: with
// tools a and b, patterns {a, c} give the error {c}, not the list {a}. An empty pattern list keeps
// no tools, which is why ephemeral_tool_set calls this only for lists that narrow.
std::expected<std::vector<types::ToolDefinition>, std::vector<std::string>> narrow_tools(
    const std::vector<types::ToolDefinition>& available, const std::vector<std::string>& patterns) {
  const auto matches = [](const std::string& pattern, const types::ToolDefinition& tool) {
    return types::glob_matches(pattern, tool.name);
  };
  std::vector<std::string> missing;
  for (const auto& pattern : patterns) {
    if (std::ranges::none_of(available, [&](const auto& tool) { return matches(pattern, tool); })) {
      missing.push_back(pattern);
    }
  }
  if (!missing.empty()) {
    std::ranges::stable_sort(missing);
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    return std::unexpected(std::move(missing));
  }
  std::vector<types::ToolDefinition> kept;
  // Walking the tools rather than the patterns keeps their order and adds a tool once even when
  // several patterns match it.
  for (const auto& tool : available) {
    if (std::ranges::any_of(patterns, [&](const auto& pattern) { return matches(pattern, tool); })) {
      kept.push_back(tool);
    }
  }
  return kept;
}

std::expected<std::vector<types::ToolDefinition>, CorvexaError> ephemeral_tool_set(
    std::vector<types::ToolDefinition> available, const std::optional<std::vector<std::string>>& template_tools,
    const std::optional<std::vector<std::string>>& requested_tools) {
  if (narrows(template_tools)) {
    auto narrowed = narrow_tools(available, *template_tools);
    if (!narrowed) {
      return std::unexpected(CorvexaError::capability_denied(
          "The agent type declares tools its spawning agent may not call: " + joined(narrowed.error()) +
          ". A worker cannot exceed the tools of the agent that spawned it."));
    }
    available = std::move(*narrowed);
  }
  // Matched against the list the template already narrowed: if the parent has a and b and the
  // template declares a, requesting b fails although the parent can call it.
  if (narrows(requested_tools)) {
    auto narrowed = narrow_tools(available, *requested_tools);
    if (!narrowed) {
      return std::unexpected(
          CorvexaError::invalid_input("Unknown or unavailable tools for an ephemeral worker: " + joined(narrowed.error()) +
                                      ". A worker may only be given tools its spawning agent can itself call."));
    }
    available = std::move(*narrowed);
  }
  return available;
}

void apply_model_override(types::RadurManifest& manifest, const types::EphemeralModelOverride& override_) {
  auto& model = manifest.model;
  // Both comparisons must run before the new values are assigned below, or no change would ever be
  // seen. A provider that differs only in case, "ACME" for "acme", is no change, yet its new
  // spelling is still stored.
  const bool provider_changes = override_.provider && !core::ascii_iequals(*override_.provider, model.provider);
  const bool model_changes = override_.model && *override_.model != model.model;
  if (provider_changes || model_changes) {
    model.context_window.reset();
    model.sampling.max_tokens.reset();
    model.extra_params.clear();
  }
  if (provider_changes) {
    model.api_key_env.reset();
    model.base_url.reset();
  }
  if (override_.provider) model.provider = *override_.provider;
  if (override_.model) model.model = *override_.model;
  if (provider_changes || model_changes) manifest.fallback_models.reset();
}

}  // namespace corvexa::kernel
