#include "runtime/tools/agents/radur_roster_tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/log.h"
#include "core/serde/serde.h"
#include "runtime/handle/model_profile_query.h"
#include "runtime/handle/radur_control.h"
#include "runtime/tools/gate/outbound_taint.h"
#include "types/manifest/radur_manifest.h"
#include "types/identity/ids.h"

namespace corvexa::runtime::tools::agents {
namespace {

std::string model_of(const handle::RadurInfo& info) { return info.model_provider + ":" + info.model_name; }

constexpr std::string_view kDelegatedNote =
    "Delegation started asynchronously; the target's reply will be delivered to this session when it completes. "
    "Do not wait \u2014 continue or end your turn.";

}  // namespace

ToolOutcome tool_radur_send(const Json& input, handle::RadurControl* kernel, const RadurSendCaller& caller) {
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  auto target = required_text(input, "radur_id");
  if (!target) return std::unexpected(std::move(target.error()));
  auto message = required_text(input, "message");
  if (!message) return std::unexpected(std::move(message.error()));
  std::optional<std::string> key;
  if (const auto found = input.find("conversation_key"); found != input.end() && found->is_string()) {
    key = found->get<std::string>();
  }
  const auto async_flag = input.find("async");
  const bool async = async_flag != input.end() && async_flag->is_boolean() ? async_flag->get<bool>()
                                                                            : caller.radur_id.has_value();
  // Only the literal text: a name of the caller is the kernel's to resolve.
  if (caller.radur_id && *caller.radur_id == *target) {
    return std::unexpected(
        ToolError::invalid_parameter("radur_id", "radur_send: an agent cannot send a message to itself"));
  }
  const auto sink = types::TaintSink::radur_message();
  if (auto violation = gate::check_taint_outbound_text(*message, sink)) {
    return std::unexpected(ToolError::permission_denied("Taint violation (message): " + *violation));
  }
  if (key) {
    if (auto violation = gate::check_taint_outbound_text(*key, sink)) {
      return std::unexpected(ToolError::permission_denied("Taint violation (conversation_key): " + *violation));
    }
  }
  const std::uint32_t max_depth = kernel->max_radur_call_depth();
  if (caller.call_depth >= max_depth) {
    return std::unexpected(ToolError::permission_denied(fmt::format(
        "Inter-agent call depth exceeded (max {}). A->B->C chain is too deep. Use the task queue instead.",
        max_depth)));
  }
  if (async) {
    if (!caller.radur_id) {
      return std::unexpected(
          ToolError::invalid_parameter("async", "async radur_send requires a known caller agent context"));
    }
    auto started = kernel->send_to_radur_async_tracked(*target, std::move(*message), std::move(key), caller.chat_id);
    if (!started) return std::unexpected(ToolError::upstream(std::move(started.error())));
    if (!started->registered) return std::move(started->text);
    Json answer = Json::object();
    answer["task_id"] = std::move(started->text);
    answer["status"] = "delegated";
    answer["note"] = std::string(kDelegatedNote);
    return dump_json(answer);
  }
  // The kernel runs the target's turn one level deeper than this one.
  std::expected<std::string, types::CorvexaError> reply =
      caller.radur_id ? (key ? kernel->send_to_radur_as_with_key(*target, std::move(*message), *key)
                             : kernel->send_to_radur_as(*target, std::move(*message)))
                      : (key ? kernel->send_to_radur_with_key(*target, std::move(*message), *key)
                             : kernel->send_to_radur(*target, std::move(*message)));
  if (!reply) return std::unexpected(ToolError::upstream(std::move(reply.error())));
  return std::move(*reply);
}

ToolOutcome tool_radur_list(handle::RadurControl* kernel) {
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  const std::vector<handle::RadurInfo> agents = kernel->list_agents();
  if (agents.empty()) return std::string("No agents currently running.");
  std::string out = fmt::format("Running agents ({}):\n", agents.size());
  for (const handle::RadurInfo& info : agents) {
    out += fmt::format("  - {} (id: {}, state: {}, model: {})\n", info.name, info.id, info.state, model_of(info));
  }
  return out;
}

ToolOutcome tool_radur_find(const Json& input, handle::RadurControl* kernel) {
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  auto query = required_text(input, "query");
  if (!query) return std::unexpected(std::move(query.error()));
  const std::vector<handle::RadurInfo> agents = kernel->find_agents(*query);
  if (agents.empty()) return fmt::format("No agents found matching '{}'.", *query);
  Json out = Json::array();
  for (const handle::RadurInfo& info : agents) {
    Json row = Json::object();
    row["id"] = info.id;
    row["name"] = info.name;
    row["state"] = info.state;
    row["description"] = info.description;
    row["tags"] = info.tags;
    row["tools"] = info.tools;
    row["model"] = model_of(info);
    out.push_back(std::move(row));
  }
  return dump_json(out, 2);
}

ToolOutcome tool_radur_kill(const Json& input, handle::RadurControl* kernel) {
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  auto target = required_text(input, "radur_id");
  if (!target) return std::unexpected(std::move(target.error()));
  if (auto killed = kernel->kill_radur(*target); !killed) {
    return std::unexpected(ToolError::upstream(std::move(killed.error())));
  }
  return fmt::format("Radur {} killed successfully.", *target);
}

namespace {

// The string elements of the array `key`, in order; none when it is not an
// array. A skipped element is logged.
std::optional<std::vector<std::string>> string_elements(const Json& input, std::string_view key) {
  const auto found = input.find(key);
  if (found == input.end() || !found->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < found->size(); ++i) {
    const Json& item = (*found)[i];
    if (item.is_string()) {
      out.push_back(item.get<std::string>());
    } else {
      core::log::event(core::log::Level::Warn, fmt::format("{}[{}]: non-string value, skipping", key, i));
    }
  }
  return out;
}

bool present(const Json& input, std::string_view key) {
  const auto found = input.find(key);
  return found != input.end() && !found->is_null();
}

// The explicit model override: a model name, or {"provider", "model"}.
types::EphemeralModelOverride model_override_of(const Json& model) {
  types::EphemeralModelOverride out;
  if (model.is_string()) {
    out.model = model.get<std::string>();
    return out;
  }
  if (!model.is_object()) return out;
  if (const auto provider = model.find("provider"); provider != model.end() && provider->is_string()) {
    out.provider = provider->get<std::string>();
  }
  if (const auto name = model.find("model"); name != model.end() && name->is_string()) {
    out.model = name->get<std::string>();
  }
  return out;
}

std::string joined(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

// What caps a caller's explicit worker model, as the refusal names it; none
// when the override caps nothing.
std::optional<std::string> override_cap(const types::RadurRouterOverride& cap) {
  if (cap.fixed) return "`fixed = true`";
  if (cap.cost_budget) {
    return fmt::format("`cost_budget = \"{}\"`", core::serde::name_of(*cap.cost_budget));
  }
  if (!cap.allowed_profiles.empty()) {
    std::vector<std::string> quoted;
    for (const auto& profile : cap.allowed_profiles) quoted.push_back("\"" + profile + "\"");
    return fmt::format("`allowed_profiles = [{}]`", joined(quoted));
  }
  return std::nullopt;
}

// The profile named `name`, when the caller's override permits it and its
// provider has a credential.
std::expected<types::ModelProfile, ToolError> gate_spawn_profile(handle::ModelProfileQuery& catalog, const std::string& name,
                                                                 const std::optional<types::RadurRouterOverride>& cap) {
  auto profile = catalog.resolve_model_profile(name);
  if (!profile) {
    const auto names = catalog.model_profile_names();
    if (names.empty()) {
      return std::unexpected(ToolError::invalid_parameter(
          "profile", fmt::format("Unknown model profile '{}'. No model profiles are configured — add them to "
                                 "~/.corvexa/model_profiles.toml.",
                                 name)));
    }
    return std::unexpected(ToolError::invalid_parameter(
        "profile", fmt::format("Unknown model profile '{}'. Available profiles: {}.", name, joined(names))));
  }
  if (cap) {
    if (cap->fixed) {
      return std::unexpected(ToolError::permission_denied(fmt::format(
          "Model profile '{}' cannot be used here: the spawning agent is pinned with `[model.router_override] fixed "
          "= true`, which opts out of every profile — for its own turns and for the agents it spawns. Spawn without "
          "a profile, or ask the operator to relax the pin.",
          name)));
    }
    if (!cap->permits(*profile)) {
      std::vector<std::string> permitted;
      for (const auto& other : catalog.model_profile_names()) {
        if (auto resolved = catalog.resolve_model_profile(other); resolved && cap->permits(*resolved)) {
          permitted.push_back(other);
        }
      }
      const std::string detail =
          permitted.empty()
              ? std::string("No profile in the catalog satisfies this agent's `[model.router_override]` — its "
                            "`allowed_profiles` / `cost_budget` constraints exclude every profile, so no profile "
                            "can be named here. Ask the operator to relax the override.")
              : fmt::format("Permitted profiles: {}.", joined(permitted));
      return std::unexpected(ToolError::permission_denied(fmt::format(
          "Model profile '{}' is not permitted for this agent by its `[model.router_override]`. {}", name, detail)));
    }
  }
  if (auto missing = catalog.check_provider_credentials(profile->provider)) {
    return std::unexpected(ToolError::invalid_parameter(
        "profile", fmt::format("Cannot pin agent to model profile '{}': {}.", name, *missing)));
  }
  return std::move(*profile);
}

// The requested profile's name: a string, or why not.
std::expected<std::string, ToolError> profile_name(const Json& input) {
  const Json& profile = input["profile"];
  if (!profile.is_string()) {
    return std::unexpected(ToolError::invalid_parameter("profile", "expected a profile name as a string"));
  }
  return profile.get<std::string>();
}

// The permanent shape: a new agent whose capabilities the kernel checks
// against the caller's before it is registered. A child runs within the
// caller's model-router cap, which it inherits.
ToolOutcome spawn_permanent(const Json& input, handle::RadurControl& kernel, handle::ModelProfileQuery* catalog,
                            const std::optional<std::string>& caller, std::string name) {
  const auto prompt = input.find("system_prompt");
  if (prompt == input.end() || !prompt->is_string()) {
    return std::unexpected(ToolError::missing_parameter("system_prompt"));
  }
  const bool wants_profile = present(input, "profile");
  if (wants_profile && catalog == nullptr) return std::unexpected(ToolError::unavailable("Model profiles"));
  std::optional<types::RadurRouterOverride> cap;
  if (caller && catalog != nullptr) {
    auto found = catalog->model_router_override_for(*caller);
    if (found) {
      cap = std::move(*found);
    } else if (wants_profile) {
      return std::unexpected(ToolError::internal(fmt::format(
          "Cannot verify the spawning agent's model-router constraints, so the spawn is refused rather than "
          "granting an unconstrained child: {}.",
          found.error())));
    }
  }
  std::optional<types::ModelProfile> profile;
  if (wants_profile) {
    auto requested = profile_name(input);
    if (!requested) return std::unexpected(std::move(requested.error()));
    auto gated = gate_spawn_profile(*catalog, *requested, cap);
    if (!gated) return std::unexpected(std::move(gated.error()));
    profile = std::move(*gated);
  }
  types::RadurManifest manifest;
  manifest.name = name;
  manifest.model.system_prompt = prompt->get<std::string>();
  if (profile) {
    manifest.model.provider = profile->provider;
    manifest.model.model = profile->model;
    manifest.model.context_window = profile->context_window;
    manifest.model.max_output_tokens = profile->max_output_tokens;
  }
  manifest.model.router_override = cap;
  manifest.capabilities.tools = string_elements(input, "tools").value_or(std::vector<std::string>{});
  manifest.capabilities.shell = string_elements(input, "shell").value_or(std::vector<std::string>{});
  if (!manifest.capabilities.shell.empty() &&
      std::ranges::find(manifest.capabilities.tools, "shell_exec") == manifest.capabilities.tools.end()) {
    manifest.capabilities.tools.emplace_back("shell_exec");
  }
  if (const auto network = input.find("network"); network != input.end() && network->is_boolean() &&
                                                  network->get<bool>()) {
    manifest.capabilities.network = {"*"};
  }
  auto id = kernel.spawn_radur_checked(std::move(manifest));
  if (!id) return std::unexpected(ToolError::upstream(std::move(id.error())));
  std::string answer = fmt::format("Radur spawned successfully.\n  ID: {}\n  Name: {}", id->to_string(), name);
  if (auto lineage = kernel.record_subagent_lineage(name)) {
    answer += fmt::format("\n  Session: {}", lineage->to_string());
  } else {
    core::log::event(core::log::Level::Warn, "failed to record subagent lineage session",
                     {{"error", lineage.error().display()}});
  }
  return answer;
}

}  // namespace

ToolOutcome tool_radur_spawn(const Json& input, handle::RadurControl* kernel, const std::optional<std::string>& caller,
                             const std::optional<std::vector<std::string>>& allowed_tools,
                             handle::ModelProfileQuery* catalog) {
  if (kernel == nullptr) return std::unexpected(ToolError::unavailable("Kernel handle"));
  auto name = required_text(input, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  const auto ephemeral = input.find("ephemeral");
  if (ephemeral == input.end() || !ephemeral->is_boolean() || !ephemeral->get<bool>()) {
    return spawn_permanent(input, *kernel, catalog, caller, std::move(*name));
  }
  auto message = required_text(input, "message");
  if (!message) return std::unexpected(std::move(message.error()));
  if (!caller) return std::unexpected(caller_radur_id_missing("radur_spawn"));
  const auto parent = types::RadurId::parse(*caller);
  if (!parent) {
    return std::unexpected(
        ToolError::invalid_parameter("radur_spawn", fmt::format("calling agent id '{}' is not a UUID", *caller)));
  }
  auto request = types::EphemeralSpawnRequest::create(*parent, std::move(*name), std::move(*message));
  if (const auto prompt = input.find("system_prompt"); prompt != input.end() && prompt->is_string()) {
    request.system_prompt = prompt->get<std::string>();
  }
  if (const auto type = input.find("radur_type"); type != input.end() && type->is_string()) {
    request.radur_type = type->get<std::string>();
  }
  request.tools = string_elements(input, "tools");
  if (!request.tools) request.tools = allowed_tools;
  const bool wants_profile = present(input, "profile");
  const bool wants_model = present(input, "model");
  if (wants_profile || wants_model) {
    // The caller's cap decides what a worker it pays for may run on; one
    // that cannot be read refuses the worker.
    if (catalog == nullptr) return std::unexpected(ToolError::unavailable("Model profiles"));
    auto cap = catalog->model_router_override_for(*caller);
    if (!cap) {
      return std::unexpected(ToolError::internal(fmt::format(
          "Cannot verify the spawning agent's model-router constraints, so the worker is refused rather than billed "
          "past an unverified cap: {}.",
          cap.error())));
    }
    if (wants_profile && wants_model) {
      return std::unexpected(ToolError::invalid_parameter(
          "profile", "give either `profile` or an explicit `model` override, not both"));
    }
    if (wants_profile) {
      auto requested = profile_name(input);
      if (!requested) return std::unexpected(std::move(requested.error()));
      auto profile = gate_spawn_profile(*catalog, *requested, *cap);
      if (!profile) return std::unexpected(std::move(profile.error()));
      request.model_override = types::EphemeralModelOverride{profile->provider, profile->model};
    } else {
      if (*cap) {
        if (auto named = override_cap(**cap)) {
          return std::unexpected(ToolError::permission_denied(fmt::format(
              "The spawning agent is capped by its `[model.router_override]` ({}), so an explicit `model` override "
              "is refused — delegate with a `profile` instead, or ask the operator to relax the cap.",
              *named)));
        }
      }
      request.model_override = model_override_of(input["model"]);
    }
  }
  if (const auto cap = input.find("max_iterations"); cap != input.end() && cap->is_number_integer()) {
    if (cap->is_number_unsigned()) {
      request.max_iterations = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(cap->get<std::uint64_t>(), std::numeric_limits<std::uint32_t>::max()));
    } else if (cap->get<std::int64_t>() >= 0) {
      request.max_iterations = static_cast<std::uint32_t>(
          std::min<std::int64_t>(cap->get<std::int64_t>(), std::numeric_limits<std::uint32_t>::max()));
    }
  }
  auto result = kernel->spawn_ephemeral(std::move(request));
  if (!result) return std::unexpected(ToolError::upstream(std::move(result.error())));
  return fmt::format("Ephemeral worker '{}' finished in {} iteration(s).\n\n{}", result->name, result->iterations,
                     result->response);
}

}  // namespace corvexa::runtime::tools::agents
