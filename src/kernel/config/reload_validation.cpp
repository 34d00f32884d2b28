/*
 * Collects the problems of a candidate configuration in one pass, so a caller gets them all and
 * not just the first. The public entry reads the state secret from the environment and passes it
 * to the variant that takes it as an argument, which runs the checks in a fixed order and appends
 * a text per problem. An empty list becomes success; otherwise the list itself is the error.
 */
#include "kernel/config/reload_validation.h"

#include <fmt/format.h>

#include "core/env.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "kernel/boot/first_stage.h"

namespace corvexa::kernel {

namespace {

// `enabled` of `[external_auth]`, read from its written form.
bool external_auth_enabled(const types::KernelConfig& config) {
  // The section is turned into a generic value first; a result that is not a map, or an `enabled`
  // that is missing or not a boolean, counts as off.
  const serde::Value section = serde::to_value(config.external_auth);
  if (!section.is_map()) return false;
  const serde::Value* enabled = serde::find(section.as_map(), "enabled");
  return enabled != nullptr && enabled->kind() == serde::Kind::Bool && enabled->as_bool();
}

// Unset, empty and "sqlite" add nothing; "http" without a URL and an unknown name such as "foo"
// add one problem each.
void check_vector_backend(const types::MemoryConfig& memory, std::vector<std::string>& out) {
  if (!memory.vector_backend || memory.vector_backend->empty()) return;
  const std::string& backend = *memory.vector_backend;
  if (backend == "sqlite") return;
  if (backend == "http") {
    if (!memory.vector_store_url) out.emplace_back("memory.vector_backend = \"http\" requires memory.vector_store_url");
    return;
  }
  out.push_back(fmt::format("memory.vector_backend: unknown backend {} (expected \"http\" or \"sqlite\")",
                            core::quote_escaped(backend)));
}

}  // namespace

std::expected<void, std::vector<std::string>> validate_config_for_reload_with_state_secret(
    const types::KernelConfig& candidate, const std::optional<std::string>& state_secret) {
  std::vector<std::string> errors;
  if (candidate.api_listen.empty()) errors.emplace_back("api_listen cannot be empty");
  // The limit itself passes: 10000 is accepted, 10001 is refused.
  if (candidate.max_cron_jobs > kMaxReasonableCronJobs) {
    errors.push_back(fmt::format("max_cron_jobs exceeds reasonable limit ({})", kMaxReasonableCronJobs));
  }
  if (auto problem = candidate.approval.validate()) errors.push_back("approval policy: " + *problem);
  if (auto exec = candidate.tool_exec.validate(); !exec) errors.push_back("tool_exec: " + exec.error());
  // The secret is judged only while external authentication is on, so its absence does not block
  // other reloads.
  if (external_auth_enabled(candidate)) {
    if (auto reason = judge_state_secret(state_secret)) {
      errors.push_back(
          "external_auth.enabled requires CORVEXA_STATE_SECRET to be a base64-encoded 32-byte key, but it is " +
          *reason);
    }
  }
  check_vector_backend(candidate.memory, errors);
  if (candidate.network_enabled && candidate.network.shared_secret.empty()) {
    errors.emplace_back("network_enabled is true but network.shared_secret is empty");
  }
  if (errors.empty()) return {};
  return std::unexpected(std::move(errors));
}

std::expected<void, std::vector<std::string>> validate_config_for_reload(const types::KernelConfig& candidate) {
  return validate_config_for_reload_with_state_secret(candidate, core::env_get(kStateSecretVar));
}

}  // namespace corvexa::kernel
