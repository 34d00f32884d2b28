/*
 * Answers a turn's questions from the kernel's catalog, config and agent registry, and passes on
 * its heartbeats, step hooks, session writes and editor clients. Apart from auth_snapshot, which
 * reads only the binding, the calls turn the weak pointer into a strong one for their own
 * duration, so the kernel cannot be destroyed midway. Lookups and notifications use kernel_
 * directly: they still work during shutdown, and fall back to a default or do nothing once the
 * kernel is gone. The session writes go through lock_kernel, which also refuses as soon as
 * shutdown has begun.
 */
#include "kernel/handle/kernel_handle.h"

#include "kernel/corvexa_kernel.h"
#include "kernel/events/external_hooks.h"
#include "kernel/handle/session_writer.h"
#include "kernel/send/turn_tools.h"
#include "runtime/tools/workspace/workspace_paths.h"
#include "types/identity/capability.h"

namespace corvexa::kernel {

types::ReasoningEchoPolicy KernelTurnHandle::reasoning_echo_policy_for(std::string_view model) {
  auto kernel = kernel_.lock();
  const auto catalog = kernel ? kernel->model_catalog() : nullptr;
  // `known` points into the catalog, so `catalog` is held in a local until the policy has been
  // copied out. No kernel, no catalog and an unknown model all end in None.
  const auto* known = catalog ? catalog->find_model(model) : nullptr;
  return known ? known->reasoning_echo_policy : types::ReasoningEchoPolicy::None;
}

runtime::catalog::VisionSupport KernelTurnHandle::vision_support_for(std::string_view model) {
  auto kernel = kernel_.lock();
  return kernel ? kernel->vision_support_for(model) : runtime::catalog::VisionSupport::Unknown;
}

void KernelTurnHandle::touch_heartbeat(std::string_view radur_id) {
  if (auto kernel = kernel_.lock()) kernel->radur_registry().touch_heartbeat(radur_id);
}

void KernelTurnHandle::fire_radur_step(std::string_view radur_id, std::uint32_t step) {
  if (auto kernel = kernel_.lock()) {
    // The hook's payload is an object such as {"radur_id": "<id>", "step": 3}.
    fire_external_hook(*kernel, ExternalHookEvent::RadurStep, Json{{"radur_id", std::string(radur_id)}, {"step", step}});
  }
}

std::uint64_t KernelTurnHandle::tool_timeout_secs_for(std::string_view tool_name) {
  auto kernel = kernel_.lock();
  if (!kernel) return runtime::handle::kDefaultToolTimeoutSecs;
  // The snapshot must stay in this local: `it` and `best` below point into its map.
  const auto config = kernel->config_snapshot();
  // The whole name is looked up first, so an entry spelled exactly like the tool wins over any
  // pattern, however long.
  if (auto it = config->tool_timeouts.find(std::string(tool_name)); it != config->tool_timeouts.end()) {
    return it->second;
  }
  // Else the longest matching pattern; of two as long, the later in key
  // order (the map's order).
  const std::pair<const std::string, std::uint64_t>* best = nullptr;
  for (const auto& entry : config->tool_timeouts) {
    if (!types::glob_matches(entry.first, tool_name)) continue;
    // For "shell_exec", "shell_*" (7 characters) beats "*" (1 character) whichever comes first.
    // For "ab", the patterns "*b" and "a*" are equally long; '*' sorts before 'a', so `>=` lets
    // "a*" replace "*b".
    if (best == nullptr || entry.first.size() >= best->first.size()) best = &entry;
  }
  return best ? best->second : config->tool_timeout_secs;
}

std::vector<std::filesystem::path> KernelTurnHandle::readonly_workspace_prefixes(std::string_view radur_id) {
  auto kernel = kernel_.lock();
  if (!kernel) return {};
  // A text that is not a valid id is handled like an unknown agent and gives an empty list, not an
  // error.
  const auto parsed = types::RadurId::parse(radur_id);
  RadurEntryPtr entry = parsed ? kernel->radur_registry().get(*parsed) : nullptr;
  // An agent the kernel does not know has no named workspaces to protect.
  if (!entry) return {};
  // The same folders the agent's turns are given, so the two never differ.
  const auto named = named_workspaces_of(entry->manifest, *kernel->config_snapshot());
  return runtime::tools::workspace::readonly_workspace_prefixes(named);
}

std::optional<std::filesystem::path> KernelTurnHandle::effective_upload_dir() {
  auto kernel = kernel_.lock();
  if (!kernel) return std::nullopt;
  // The folder the API serves "/api/uploads/<id>" from, so a delivered
  // file's link answers.
  return upload_store_dir(*kernel->config_snapshot());
}

std::optional<std::filesystem::path> KernelTurnHandle::channel_file_download_dir() {
  auto kernel = kernel_.lock();
  if (!kernel) return std::nullopt;
  // The same call as in effective_upload_dir, so both answer with one folder; a change to either
  // alone would split them.
  return upload_store_dir(*kernel->config_snapshot());
}

bool KernelTurnHandle::deduplicate_file_reads() {
  auto kernel = kernel_.lock();
  // The qualified name runs the base class's default. Without it this method would call itself
  // without end.
  if (!kernel) return runtime::handle::KernelHandle::deduplicate_file_reads();
  // An agent's own context-engine block is complete: it decides alone.
  if (binding_.radur) {
    // Presence of the block is what counts: a block whose flag is false returns false here even if
    // the global flag is true. An unbound handle, an unregistered agent or a manifest without the
    // block goes on to the global setting.
    if (auto entry = kernel->radur_registry().get(*binding_.radur); entry && entry->manifest.context_engine) {
      return entry->manifest.context_engine->deduplicate_file_reads;
    }
  }
  return kernel->config_snapshot()->context_engine.deduplicate_file_reads;
}

// Each id is set only if the binding has it, so an unbound handle yields an identity with neither.
// The kernel is not needed, and the answer stays the same after it is gone.
runtime::handle::ScopedIdentity KernelTurnHandle::auth_snapshot() const {
  runtime::handle::ScopedIdentity identity;
  if (binding_.radur) identity.radur_id = binding_.radur->to_string();
  if (binding_.session) identity.session_id = binding_.session->to_string();
  return identity;
}

void KernelTurnHandle::inject_attachment_blocks(const types::RadurId& radur, const types::SessionId& session,
                                                std::vector<types::ContentBlock> blocks) {
  auto kernel = lock_kernel();
  // There is no error to return, so once the kernel is gone or shutting down the blocks are
  // dropped silently.
  if (!kernel) return;
  // `kernel::` means the namespace here, although a local has the same name: lookup before `::`
  // ignores variables. Without it the call would find this member, not the free function.
  kernel::inject_attachment_blocks(**kernel, radur, session, std::move(blocks), &binding_);
}

void KernelTurnHandle::append_to_session(const types::SessionId& session, const types::RadurId& radur,
                                         types::Message message) {
  auto kernel = lock_kernel();
  if (!kernel) return;
  // The binding's address tells the writer which turn is calling; it points into this handle and
  // is lent for the call.
  kernel::append_to_session(**kernel, session, radur, std::move(message), &binding_);
}

void KernelTurnHandle::register_acp_terminal_client(const types::SessionId& session,
                                                    std::shared_ptr<runtime::handle::AcpTerminalClient> client) {
  if (auto kernel = kernel_.lock()) kernel->acp_clients().register_terminal_client(session, std::move(client));
}

void KernelTurnHandle::unregister_acp_terminal_client(const types::SessionId& session) {
  if (auto kernel = kernel_.lock()) kernel->acp_clients().unregister_terminal_client(session);
}

void KernelTurnHandle::register_acp_fs_client(const types::SessionId& session,
                                              std::shared_ptr<runtime::handle::AcpFsClient> client) {
  if (auto kernel = kernel_.lock()) kernel->acp_clients().register_fs_client(session, std::move(client));
}

void KernelTurnHandle::unregister_acp_fs_client(const types::SessionId& session) {
  if (auto kernel = kernel_.lock()) kernel->acp_clients().unregister_fs_client(session);
}

std::shared_ptr<runtime::handle::AcpTerminalClient> KernelTurnHandle::acp_terminal_client(
    const types::SessionId& session) {
  auto kernel = kernel_.lock();
  // The caller gets shared ownership, so a client it is using stays alive even if it is
  // unregistered meanwhile.
  return kernel ? kernel->acp_clients().terminal_client(session) : nullptr;
}

std::shared_ptr<runtime::handle::AcpFsClient> KernelTurnHandle::acp_fs_client(const types::SessionId& session) {
  auto kernel = kernel_.lock();
  return kernel ? kernel->acp_clients().fs_client(session) : nullptr;
}

std::expected<std::shared_ptr<CorvexaKernel>, types::CorvexaError> KernelTurnHandle::lock_kernel() const {
  auto kernel = kernel_.lock();
  // A dead kernel and one that is shutting down give the same error. The test holds for this
  // moment only: shutdown may begin right after it, but the returned pointer keeps the object
  // alive for the caller.
  if (!kernel || kernel->is_shutting_down()) return std::unexpected(types::CorvexaError::shutting_down());
  return kernel;
}

}  // namespace corvexa::kernel
