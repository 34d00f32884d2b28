// The agent-control role of the kernel handle: spawns, sends, tracked
// delegation, listing and finding agents.

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/events/publish_depth.h"
#include "kernel/handle/async_tasks.h"
#include "kernel/handle/kernel_handle.h"
#include "kernel/send/ephemeral_worker.h"
#include "kernel/registry/capabilities.h"
#include "memory/versions/radur_type_store.h"
#include "memory/versions/template_version_store.h"
#include "runtime/tools/workspace/artifact_store.h"
#include "types/identity/radur.h"

namespace corvexa::kernel {

using types::CorvexaError;

namespace {

// The change source of the versions of agent types that agents author.
constexpr std::string_view kRadurToolChangeSource = "radur-tool";

// Replies longer than this are also stored as an artifact.
constexpr std::size_t kDelegationSpillBytes = 500;
constexpr std::uint64_t kDelegationArtifactMaxBytes = 64ULL * 1024 * 1024;

runtime::handle::RadurInfo info_of(const types::RadurEntry& entry) {
  runtime::handle::RadurInfo info;
  info.id = entry.id.to_string();
  info.name = entry.name;
  info.state = std::string(types::display_name(entry.state));
  info.model_provider = entry.manifest.model.provider;
  info.model_name = entry.manifest.model.model;
  info.description = entry.manifest.description;
  info.tags = entry.tags;
  for (const auto& [tool, config] : entry.manifest.tools) info.tools.push_back(tool);
  return info;
}

bool matches(const types::RadurEntry& entry, const std::string& query) {
  auto contains = [&query](std::string_view text) { return core::to_lower(text).find(query) != std::string::npos; };
  if (contains(entry.name)) return true;
  for (const auto& tag : entry.tags) {
    if (contains(tag)) return true;
  }
  for (const auto& [tool, config] : entry.manifest.tools) {
    if (contains(tool)) return true;
  }
  return contains(entry.manifest.description);
}

std::expected<std::string, CorvexaError> reply_of(SendResult sent) {
  if (!sent) return std::unexpected(CorvexaError::internal("Send failed: " + sent.error().display()));
  return std::move(sent->result.response);
}

// The locks the bound caller's turn holds: a send back to them is refused
// by the send path instead of waiting for a lock its own caller holds.
runtime::turn::TurnContext caller_turn_of(const HandleBinding& binding) {
  runtime::turn::TurnContext turn;
  turn.call_depth = binding.call_depth;
  if (binding.radur) turn.held_radur_locks.push_back(binding.radur->to_string());
  if (binding.session) turn.held_session_locks.push_back(binding.session->to_string());
  return turn;
}

// {"radur_id", "response"[, "artifact_handle"]}: a reply longer than
// kDelegationSpillBytes is also written to the artifact store, so the caller
// can read it whole while its completion shows a preview.
Json delegation_result(const CorvexaKernel& kernel, const std::string& task_id, const types::RadurId& target,
                       std::string reply) {
  Json result = Json::object();
  result["radur_id"] = target.to_string();
  std::optional<std::string> handle;
  if (reply.size() > kDelegationSpillBytes) {
    auto written = runtime::tools::workspace::write_artifact(reply, kernel.data_dir() / "artifacts", kDelegationArtifactMaxBytes);
    if (written) {
      core::log::event(core::log::Level::Debug, "Spilled delegation result to artifact store",
                       {{"task_id", task_id}, {"target", target.to_string()}, {"handle", *written},
                        {"bytes", static_cast<std::uint64_t>(reply.size())}});
      handle = std::move(*written);
    } else {
      core::log::event(core::log::Level::Warn, "Failed to spill delegation result; falling back to inline text",
                       {{"task_id", task_id}, {"target", target.to_string()}, {"error", written.error()}});
    }
  }
  result["response"] = std::move(reply);
  if (handle) result["artifact_handle"] = std::move(*handle);
  return result;
}

}  // namespace

std::expected<types::RadurId, CorvexaError> resolve_radur_identifier(CorvexaKernel& kernel,
                                                                     std::string_view reference) {
  auto& registry = kernel.radur_registry();
  if (auto id = types::RadurId::parse(reference)) {
    if (registry.get(*id)) return *id;
  }
  if (auto entry = registry.find_by_name(reference)) return entry->id;
  const auto entries = registry.list();
  if (entries.empty()) {
    return std::unexpected(CorvexaError::internal("Radur not found: '" + std::string(reference) +
                                                  "'. No agents are currently registered."));
  }
  std::string listed;
  for (const auto& entry : entries) {
    if (!listed.empty()) listed += ", ";
    listed += entry->name + " (" + entry->id.to_string() + ")";
  }
  return std::unexpected(CorvexaError::internal("Radur not found: '" + std::string(reference) +
                                                "'. Call radur_list to see valid agents. Currently registered: [" +
                                                listed + "]"));
}

std::expected<types::RadurId, CorvexaError> KernelTurnHandle::spawn_radur(types::RadurManifest manifest) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  SpawnOptions options;
  options.parent = binding_.radur;
  // The spawn's lifecycle triggers belong to this turn's chain.
  const PublishDepthScope depth(binding_.publish_depth);
  auto id = (*kernel)->spawn_radur(std::move(manifest), std::move(options));
  if (!id) return std::unexpected(CorvexaError::internal("Spawn failed: " + id.error().display()));
  return *id;
}

std::expected<types::RadurId, CorvexaError> KernelTurnHandle::spawn_radur_checked(types::RadurManifest manifest) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  // The parent's grants are read from the registry, never taken from the
  // tool: a turn cannot claim more than its agent holds.
  std::vector<types::Capability> parent_caps;
  if (binding_.radur) {
    if (auto parent = (*kernel)->radur_registry().get(*binding_.radur)) {
      parent_caps = manifest_to_capabilities(parent->manifest);
    }
  }
  const auto child_caps = manifest_to_capabilities(manifest);
  if (auto inherited = types::validate_capability_inheritance(parent_caps, child_caps); !inherited) {
    return std::unexpected(CorvexaError::internal(inherited.error()));
  }
  core::log::event(core::log::Level::Info, "Capability inheritance validated \u2014 spawning child agent",
                   {{"parent", binding_.radur ? binding_.radur->to_string() : std::string("kernel")},
                    {"child", manifest.name},
                    {"child_caps", static_cast<std::uint64_t>(child_caps.size())}});
  return spawn_radur(std::move(manifest));
}

std::expected<std::string, CorvexaError> KernelTurnHandle::send_to_radur(std::string_view target,
                                                                         std::string message) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto id = resolve_radur_identifier(**kernel, target);
  if (!id) return std::unexpected(std::move(id.error()));
  SendOptions options;
  const auto turn = caller_turn_of(binding_);
  options.caller = &turn;
  return reply_of((*kernel)->send_message_full(*id, std::move(message), options));
}

std::expected<std::string, CorvexaError> KernelTurnHandle::send_to_radur_as(std::string_view target,
                                                                            std::string message) {
  if (!binding_.radur) return send_to_radur(target, std::move(message));
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto id = resolve_radur_identifier(**kernel, target);
  if (!id) return std::unexpected(std::move(id.error()));
  const auto turn = caller_turn_of(binding_);
  return reply_of((*kernel)->send_message_as(*id, std::move(message), *binding_.radur, &turn));
}

std::expected<std::string, CorvexaError> KernelTurnHandle::send_to_radur_with_key(std::string_view target,
                                                                                  std::string message,
                                                                                  std::string_view key) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto id = resolve_radur_identifier(**kernel, target);
  if (!id) return std::unexpected(std::move(id.error()));
  const auto turn = caller_turn_of(binding_);
  // No sender: the nil id has no running turn whose interrupt could link.
  return reply_of((*kernel)->send_message_as_with_key(*id, std::move(message), types::RadurId(), key, &turn));
}

std::expected<std::string, CorvexaError> KernelTurnHandle::send_to_radur_as_with_key(std::string_view target,
                                                                                     std::string message,
                                                                                     std::string_view key) {
  if (!binding_.radur) return send_to_radur_with_key(target, std::move(message), key);
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto id = resolve_radur_identifier(**kernel, target);
  if (!id) return std::unexpected(std::move(id.error()));
  const auto turn = caller_turn_of(binding_);
  return reply_of((*kernel)->send_message_as_with_key(*id, std::move(message), *binding_.radur, key, &turn));
}

std::expected<runtime::handle::DelegationStarted, CorvexaError> KernelTurnHandle::send_to_radur_async_tracked(
    std::string_view target, std::string message, std::optional<std::string> conversation_key,
    std::optional<std::string> chat_id) {
  if (!binding_.radur) {
    return std::unexpected(CorvexaError::invalid_input("tracked delegation needs a calling agent"));
  }
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto id = resolve_radur_identifier(**kernel, target);
  if (!id) return std::unexpected(std::move(id.error()));
  const auto caller = *binding_.radur;

  if (!binding_.session) {
    core::log::event(core::log::Level::Warn,
                     "send_to_radur_async_tracked: no parseable caller session; falling back to a blocking send — "
                     "no task registered, no completion event will be delivered",
                     {{"radur", std::string(target)}, {"caller_radur", caller.to_string()}});
    auto reply = conversation_key ? send_to_radur_as_with_key(target, std::move(message), *conversation_key)
                                  : send_to_radur_as(target, std::move(message));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return runtime::handle::DelegationStarted{std::move(*reply), false};
  }

  auto& tasks = (*kernel)->async_tasks();
  auto registered =
      tasks.register_task({caller, *binding_.session, std::move(chat_id)},
                          {delegation_key(caller, *binding_.session, conversation_key, message), *id, std::nullopt});
  if (!registered) return std::unexpected(CorvexaError::internal("Too many asynchronous tasks are pending"));
  if (!registered->is_new) {
    core::log::event(core::log::Level::Debug,
                     "radur_send async: identical delegation already in flight; returning existing task id without "
                     "spawning a second callee turn",
                     {{"task_id", registered->task_id}, {"target", id->to_string()}});
    return runtime::handle::DelegationStarted{registered->task_id, true};
  }

  const auto task_id = registered->task_id;
  const auto target_id = *id;
  // Every road out of the delegation reports exactly one completion, so a
  // registered task never waits for one that cannot come.
  auto finish = [kernel_ptr = *kernel, task_id, target_id](runtime::handle::AsyncTaskStatus status) {
    kernel_ptr->async_tasks().complete(task_id, std::move(status));
  };
  // The delegated turn runs one level deeper than the caller's, so a chain
  // of delegations (A to B and back to A) meets the depth limit as nested
  // blocking sends do. It holds none of the caller's locks: the caller's
  // turn goes on and ends without waiting for it.
  runtime::turn::TurnContext depth_only;
  depth_only.call_depth = binding_.call_depth;
  auto body = [kernel_ptr = *kernel, finish, task_id, target_id, caller, message = std::move(message),
               key = std::move(conversation_key), depth_only = std::move(depth_only)]() mutable {
    try {
      auto sent = key ? kernel_ptr->send_message_as_with_key(target_id, std::move(message), caller, *key, &depth_only)
                      : kernel_ptr->send_message_as(target_id, std::move(message), caller, &depth_only);
      if (!sent) {
        finish(runtime::handle::AsyncTaskStatus::failed("radur_send delegation failed: " + sent.error().display()));
        return;
      }
      // A suspended target ran no turn: there is no reply to report.
      if (sent->status == TurnStatus::RadurSuspended) {
        finish(runtime::handle::AsyncTaskStatus::failed("radur_send delegation failed: the agent is suspended"));
        return;
      }
      finish(runtime::handle::AsyncTaskStatus::completed(
          delegation_result(*kernel_ptr, task_id, target_id, std::move(sent->result.response))));
    } catch (const std::exception& e) {
      finish(runtime::handle::AsyncTaskStatus::failed(std::string("radur_send delegation failed: ") + e.what()));
    }
  };
  if ((*kernel)->is_shutting_down()) {
    finish(runtime::handle::AsyncTaskStatus::failed("radur_send delegation failed: the kernel is shutting down"));
    return std::unexpected(CorvexaError::shutting_down());
  }
  (*kernel)->start_turn_thread(std::move(body));
  return runtime::handle::DelegationStarted{task_id, true};
}

std::expected<bool, CorvexaError> KernelTurnHandle::complete_async_task(std::string_view task_id,
                                                                        runtime::handle::AsyncTaskStatus status) {
  auto kernel = kernel_.lock();
  if (!kernel) return std::unexpected(CorvexaError::shutting_down());
  return kernel->async_tasks().complete(std::string(task_id), std::move(status));
}

std::vector<runtime::handle::RadurInfo> KernelTurnHandle::list_agents() {
  std::vector<runtime::handle::RadurInfo> out;
  auto kernel = kernel_.lock();
  if (!kernel) return out;
  for (const auto& entry : kernel->radur_registry().list()) out.push_back(info_of(*entry));
  return out;
}

std::vector<runtime::handle::RadurInfo> KernelTurnHandle::find_agents(std::string_view query) {
  std::vector<runtime::handle::RadurInfo> out;
  auto kernel = kernel_.lock();
  if (!kernel) return out;
  const auto lowered = core::to_lower(query);
  for (const auto& entry : kernel->radur_registry().list()) {
    if (matches(*entry, lowered)) out.push_back(info_of(*entry));
  }
  return out;
}

std::expected<void, CorvexaError> KernelTurnHandle::kill_radur(std::string_view reference) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto id = resolve_radur_identifier(**kernel, reference);
  if (!id) return std::unexpected(std::move(id.error()));
  const PublishDepthScope depth(binding_.publish_depth);
  if (auto killed = (*kernel)->kill_radur(*id); !killed) {
    return std::unexpected(CorvexaError::internal("Kill failed: " + killed.error().display()));
  }
  return {};
}

std::expected<types::SessionId, CorvexaError> KernelTurnHandle::record_subagent_lineage(std::string_view child_name) {
  if (!binding_.radur || !binding_.session) {
    return std::unexpected(CorvexaError::invalid_input("sub-agent lineage needs a calling agent and session"));
  }
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  if (!(*kernel)->radur_registry().get(*binding_.radur)) {
    return std::unexpected(CorvexaError::radur_not_found(binding_.radur->to_string()));
  }
  auto lineage = memory::Session::create(*binding_.radur);
  lineage.label = std::string(child_name);
  lineage.parent_session_id = *binding_.session;
  if (auto saved = (*kernel)->memory_substrate()->save_session(lineage); !saved) {
    return std::unexpected(CorvexaError::internal(saved.error().display()));
  }
  return lineage.id;
}

std::expected<runtime::handle::RadurTypeSummary, CorvexaError> KernelTurnHandle::create_radur_type(
    std::string_view name, const types::RadurTypeSpec& spec) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  // A registered agent owns its name even before its manifest is on disk.
  if (types::validate_radur_type_name(name) && (*kernel)->radur_registry().find_by_name(name)) {
    return std::unexpected(CorvexaError::conflict(types::CreateRadurTypeError::name_taken_by_radur().display()));
  }
  auto created = memory::create_radur_type_in((*kernel)->home_dir(), name, spec);
  if (!created) {
    using Kind = types::CreateRadurTypeError::Kind;
    switch (created.error().kind) {
      case Kind::InvalidName:
        return std::unexpected(CorvexaError::invalid_input(created.error().display()));
      case Kind::NameTakenByRadur:
      case Kind::AlreadyExists:
        return std::unexpected(CorvexaError::conflict(created.error().display()));
      case Kind::Io:
        break;
    }
    // The underlying text names paths of the home directory: logged, not
    // handed to the agent.
    core::log::event(core::log::Level::Error, "radur type create failed: " + created.error().display(), {});
    return std::unexpected(CorvexaError::internal("could not write the agent type to disk"));
  }
  const memory::TemplateVersionStore versions((*kernel)->memory_substrate()->pool());
  if (auto recorded = versions.record_version(created->name, created->toml_text, kRadurToolChangeSource); !recorded) {
    core::log::event(core::log::Level::Warn, "Failed to record the template version snapshot for the tool-authored type",
                     {{"radur_type", created->name}, {"error", recorded.error().display()}});
  }
  core::log::event(core::log::Level::Info, "Radur type created through the agent-facing tool",
                   {{"radur_type", created->name}});
  const auto& manifest = created->manifest;
  return runtime::handle::RadurTypeSummary{created->name,         manifest.description, manifest.model.provider,
                                   manifest.model.model, manifest.capabilities.tools, manifest.skills};
}

std::expected<types::EphemeralSpawnResult, CorvexaError> KernelTurnHandle::spawn_ephemeral(
    types::EphemeralSpawnRequest request) {
  if (!binding_.radur) {
    return std::unexpected(CorvexaError::invalid_input("an ephemeral worker needs a calling agent"));
  }
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  // The parent is the agent this handle serves, never the caller's claim.
  request.parent = *binding_.radur;
  const auto turn = caller_turn_of(binding_);
  auto result = spawn_ephemeral_worker(**kernel, std::move(request), &turn);
  if (!result) {
    // The worker's own refusals keep their kind; the kernel's other
    // failures have no kind of their own and become Internal.
    if (auto* error = result.error().corvexa()) return std::unexpected(std::move(*error));
    return std::unexpected(CorvexaError::internal(result.error().display()));
  }
  return std::move(*result);
}

std::expected<std::string, std::string> KernelTurnHandle::run_forked_radur_oneshot(
    std::string_view radur_id, std::string prompt, std::optional<std::vector<std::string>> allowed_tools) {
  auto id = types::RadurId::parse(radur_id);
  if (!id) return std::unexpected("bad radur_id: " + id.error().display());
  auto kernel = kernel_.lock();
  if (!kernel) return std::unexpected(std::string("kernel Arc unavailable (shutting down?)"));
  const auto turn = caller_turn_of(binding_);
  auto started = kernel->run_forked_radur_streaming(*id, std::move(prompt), std::move(allowed_tools), &turn);
  if (!started) return std::unexpected("fork start failed: " + started.error().display());
  // The events are not needed; reading them keeps the turn from waiting on a
  // full stream.
  while (started->events.receive()) {
  }
  const SendResult& outcome = started->result.get();
  if (!outcome) return std::unexpected("fork loop failed: " + outcome.error().display());
  return outcome->result.response;
}

std::uint32_t KernelTurnHandle::max_radur_call_depth() {
  auto kernel = kernel_.lock();
  // Without a kernel no nested send can be carried out: allow none.
  if (!kernel) return 0;
  return kernel->config_snapshot()->max_radur_call_depth;
}

std::expected<void, CorvexaError> KernelTurnHandle::check_network_quota(std::string_view radur_id) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  // Only a registered agent has a quota to meter against; anyone else is
  // refused rather than let through unmetered.
  const auto parsed = types::RadurId::parse(radur_id);
  RadurEntryPtr entry = parsed ? (*kernel)->radur_registry().get(*parsed) : nullptr;
  if (!entry) {
    return std::unexpected(CorvexaError::capability_denied(
        fmt::format("network access needs a registered agent; '{}' is not one", radur_id)));
  }
  return (*kernel)->network_ledger().check(entry->id, entry->manifest.resources.max_network_bytes_per_hour);
}

void KernelTurnHandle::record_network_bytes(std::string_view radur_id, std::uint64_t bytes) {
  auto kernel = kernel_.lock();
  const auto parsed = types::RadurId::parse(radur_id);
  if (!kernel || !parsed || !kernel->radur_registry().get(*parsed)) return;
  kernel->network_ledger().record(*parsed, bytes);
}

std::expected<void, CorvexaError> KernelTurnHandle::publish_event(std::string_view event_type, const Json& payload) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  const PublishDepthScope depth(binding_.publish_depth);
  (*kernel)->publish_custom_event(event_type, payload, binding_.radur.value_or(types::RadurId::random()));
  return {};
}

}  // namespace corvexa::kernel
