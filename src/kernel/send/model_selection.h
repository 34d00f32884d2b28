#pragma once

// Which model serves one turn: the kernel's stable-mode pin, the profile
// router (for agents whose model mode is flexible, while `[model_router]` is
// enabled) or the tier router (the agent's `[routing]`, else
// `[default_routing]`), and finally the session's own model override. Every
// function works on the turn's copy of the manifest; the stored manifest is
// never touched.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/catalog/model_catalog.h"
#include "types/config/kernel_config.h"
#include "types/error.h"
#include "types/manifest/radur_manifest.h"
#include "types/model/model_profile.h"

namespace corvexa::kernel {

// The model a routed turn runs on and why ("profile:<name>" or
// "tier:<complexity>").
struct RoutingRecord {
  std::string served_model;
  std::string routing_reason;
};

// Gives a model section that names no model of its own (provider and model
// each empty or "default") the daemon's default model: its provider and
// model when they are set, its key variable and endpoint where the section
// has none, and each of its further keys the section does not hold. Any
// other section is left as it is.
void inherit_default_model(types::ModelConfig& model, const types::DefaultModelConfig& fallback);

// Drops the settings bound to the previous provider: `api_key_env`,
// `base_url`, `context_window`, `max_output_tokens` and `extra_params`.
void clear_stale_provider_overrides(types::ModelConfig& model);

// Writes a routed profile's provider and model. A changed provider or model
// takes the profile's context window and output cap (absent ones too); an
// unchanged one takes only those the profile sets.
void apply_routed_profile(types::ModelConfig& model, const types::ModelProfile& profile);

// Writes a tier router's model; with a provider that differs from the
// section's, switches to it after clearing the old provider's settings.
void apply_tier_routed_model(types::ModelConfig& model, std::string model_id, const std::optional<std::string>& provider);

// The profile a flexible agent's message routes to, or none (router off,
// agent fixed, no candidate, a model the catalogue cannot place, or no key
// for the profile's provider; each refusal after the gate is logged). The
// profile's model is the catalogue's id when the catalogue knows it.
std::optional<types::ModelProfile> route_to_profile(const types::RadurManifest& manifest, std::string_view message,
                                                    const types::KernelConfig& config,
                                                    const runtime::catalog::ModelCatalog& catalog);

// The whole selection on `manifest` (the turn's copy): in stable mode only
// the pinned model (no record); otherwise a profile, else a tier. A tier
// model of another provider whose key variable is unset is skipped (logged).
// Never fails.
std::optional<RoutingRecord> apply_model_selection(types::RadurManifest& manifest, std::string_view message,
                                                   const types::KernelConfig& config,
                                                   const runtime::catalog::ModelCatalog& catalog);

// Applies a session's pinned model, "provider/model" or a bare model name:
// the provider is the text before the first "/". A changed provider or model
// forgets the context window. InvalidInput for an empty override, provider
// or model; the manifest is then unchanged.
std::expected<void, types::CorvexaError> apply_session_model_override_to_manifest(types::RadurManifest& manifest,
                                                                                  std::string_view override_);

}  // namespace corvexa::kernel
