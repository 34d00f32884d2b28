/*
 * Copies the whole manifest and then clears or resets chosen fields one by one, so a field added
 * to the manifest is published unless it is also named here.
 */
#include "types/manifest/forms/manifest_sanitizer.h"

namespace corvexa::types {

RadurManifest sanitize_for_publication(const RadurManifest& manifest) {
  RadurManifest out = manifest;
  out.author.clear();
  out.owner.reset();
  out.source_template.reset();
  out.model.api_key_env.reset();
  out.model.base_url.reset();
  out.model.extra_params.clear();
  if (out.fallback_models) {
    for (FallbackModel& fallback : *out.fallback_models) {
      fallback.api_key_env.reset();
      fallback.base_url.reset();
      fallback.extra_params.clear();
    }
  }
  out.capabilities.network.clear();
  out.capabilities.shell.clear();
  out.capabilities.ktw_connect.clear();
  out.tools.clear();
  out.metadata.clear();
  out.workspace.reset();
  out.workspaces.clear();
  out.exec_policy.reset();
  out.exec_policy_inherited = false;
  // Reset to true, so an agent disabled locally is published as enabled; the privacy scan reports
  // that change.
  out.enabled = true;
  out.context_injection.clear();
  out.is_hand = false;
  out.channel_overrides.reset();
  out.tool_exec_backend.reset();
  out.context_engine.reset();
  out.triggers.clear();
  return out;
}

}  // namespace corvexa::types
