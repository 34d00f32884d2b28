#include "kernel/api/corvexa_kernel_api.h"

#include <utility>

#include "kernel/corvexa_kernel.h"
#include "kernel/handle/kernel_handle.h"
#include "kernel/sessions/injection_channels.h"

namespace corvexa::kernel {

using types::CorvexaError;

std::optional<ThinkingOverride> thinking_override_from_flag(std::optional<bool> thinking) {
  if (!thinking) return std::nullopt;
  return ThinkingOverride{*thinking ? ThinkingOverride::Kind::ForcedOn : ThinkingOverride::Kind::ForcedOff,
                          types::ReasoningMode::None};
}

namespace {

// The turn always runs with the kernel's own handle bound by the send path;
// a caller may name that handle (or none), but not substitute another.
std::optional<KernelError> refuse_foreign_handle(CorvexaKernel& kernel, const KernelHandlePtr& handle) {
  if (!handle || handle == kernel.kernel_handle()) return std::nullopt;
  return KernelError(CorvexaError::unavailable("Caller-supplied kernel handles"));
}

std::optional<KernelError> refuse_blocks(const std::vector<types::ContentBlock>& blocks) {
  if (blocks.empty()) return std::nullopt;
  return KernelError(CorvexaError::unavailable("Content blocks in sends"));
}

// Sender context, thinking override, caller user and the trusted-local flag
// are not carried by the kernel's send path yet; the turn runs without them.
SendOptions options_for(std::optional<types::SessionId> session, bool incognito) {
  SendOptions options;
  options.session_id = std::move(session);
  options.incognito = incognito;
  return options;
}

}  // namespace

KernelError CorvexaKernelApi::not_available(const types::RadurId& radur, std::string_view what) const {
  if (!kernel_->radur_registry().get(radur)) return KernelError(CorvexaError::radur_not_found(radur.to_string()));
  return KernelError(CorvexaError::unavailable(what));
}

// --- Messaging --------------------------------------------------------------

SendResult CorvexaKernelApi::send_message(const types::RadurId& radur, std::string_view message) {
  return kernel_->send_message(radur, std::string(message));
}

SendResult CorvexaKernelApi::send_message_with_handle(const types::RadurId& radur, std::string_view message,
                                                      KernelHandlePtr handle) {
  if (auto refusal = refuse_foreign_handle(*kernel_, handle)) return std::unexpected(std::move(*refusal));
  return send_message(radur, message);
}

SendResult CorvexaKernelApi::send_message_with_blocks(const types::RadurId& radur, std::string_view message,
                                                      std::vector<types::ContentBlock> blocks) {
  if (auto refusal = refuse_blocks(blocks)) return std::unexpected(std::move(*refusal));
  return send_message(radur, message);
}

SendResult CorvexaKernelApi::send_message_with_handle_and_blocks(const types::RadurId& radur,
                                                                 std::string_view message, KernelHandlePtr handle,
                                                                 std::vector<types::ContentBlock> blocks) {
  if (auto refusal = refuse_foreign_handle(*kernel_, handle)) return std::unexpected(std::move(*refusal));
  return send_message_with_blocks(radur, message, std::move(blocks));
}

SendResult CorvexaKernelApi::send_message_with_sender_context(const types::RadurId& radur, std::string_view message,
                                                              SenderContext sender, std::optional<bool> thinking) {
  (void)sender;
  (void)thinking;
  return kernel_->send_message_full(radur, std::string(message), options_for(std::nullopt, false));
}

SendResult CorvexaKernelApi::send_message_with_blocks_and_sender(const types::RadurId& radur,
                                                                 std::string_view message,
                                                                 std::vector<types::ContentBlock> blocks,
                                                                 SenderContext sender, std::optional<bool> thinking) {
  if (auto refusal = refuse_blocks(blocks)) return std::unexpected(std::move(*refusal));
  return send_message_with_sender_context(radur, message, std::move(sender), thinking);
}

SendResult CorvexaKernelApi::send_message_with_session_mode(const types::RadurId& radur, std::string_view message,
                                                            types::SessionMode mode) {
  auto options = options_for(std::nullopt, false);
  options.session_mode = mode;
  return kernel_->send_message_full(radur, std::string(message), options);
}

SendResult CorvexaKernelApi::send_message_with_incognito(const types::RadurId& radur, std::string_view message,
                                                         KernelHandlePtr handle, std::optional<SenderContext> sender,
                                                         std::optional<ThinkingOverride> thinking,
                                                         std::optional<types::SessionId> session, bool incognito,
                                                         std::optional<types::UserId> caller_user,
                                                         bool trusted_local) {
  (void)sender;
  (void)thinking;
  (void)caller_user;
  (void)trusted_local;
  if (auto refusal = refuse_foreign_handle(*kernel_, handle)) return std::unexpected(std::move(*refusal));
  return kernel_->send_message_full(radur, std::string(message), options_for(std::move(session), incognito));
}

SendResult CorvexaKernelApi::send_message_ephemeral(const types::RadurId& radur, std::string message,
                                                    std::optional<SenderContext> sender,
                                                    std::optional<types::UserId> caller_user) {
  (void)message;
  (void)sender;
  (void)caller_user;
  return std::unexpected(not_available(radur, "Ephemeral sends"));
}

StreamingResult CorvexaKernelApi::send_message_streaming_with_routing(const types::RadurId& radur,
                                                                      std::string_view message,
                                                                      KernelHandlePtr handle) {
  if (auto refusal = refuse_foreign_handle(*kernel_, handle)) return std::unexpected(std::move(*refusal));
  return kernel_->send_message_streaming(radur, std::string(message));
}

StreamingResult CorvexaKernelApi::send_message_streaming_with_sender_context_routing_thinking_and_session(
    const types::RadurId& radur, std::string_view message, KernelHandlePtr handle, SenderContext sender,
    std::optional<bool> thinking, std::optional<types::SessionId> session) {
  (void)sender;
  (void)thinking;
  if (auto refusal = refuse_foreign_handle(*kernel_, handle)) return std::unexpected(std::move(*refusal));
  return kernel_->send_message_streaming(radur, std::string(message), options_for(std::move(session), false));
}

StreamingResult CorvexaKernelApi::send_message_streaming_with_incognito(
    const types::RadurId& radur, std::string_view message, KernelHandlePtr handle,
    std::optional<SenderContext> sender, std::optional<ThinkingOverride> thinking,
    std::optional<types::SessionId> session, bool incognito, std::optional<types::UserId> caller_user,
    bool trusted_local) {
  (void)sender;
  (void)thinking;
  (void)caller_user;
  (void)trusted_local;
  if (auto refusal = refuse_foreign_handle(*kernel_, handle)) return std::unexpected(std::move(*refusal));
  return kernel_->send_message_streaming(radur, std::string(message), options_for(std::move(session), incognito));
}

std::expected<std::string, std::string> CorvexaKernelApi::one_shot_llm_call(std::string_view model,
                                                                            std::string_view prompt) {
  (void)model;
  (void)prompt;
  return std::unexpected(CorvexaError::unavailable("One-shot model calls").display());
}

std::expected<bool, KernelError> CorvexaKernelApi::inject_message_for_session(const types::RadurId& radur,
                                                                              std::string_view message,
                                                                              const types::SessionId& session) {
  if (!kernel_->radur_registry().get(radur)) {
    return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  }
  auto delivered = kernel_->injection_channels().inject_user_message(radur, session, std::string(message));
  if (!delivered) return std::unexpected(KernelError(KernelError::Backpressure{delivered.error().message()}));
  return *delivered;
}

// --- Self handle and agent bindings -----------------------------------------

void CorvexaKernelApi::set_self_handle() {
  // The kernel reaches itself through its own weak reference, set when it
  // became shared; the callbacks that will hang off it (turn-end hooks,
  // workflow callbacks) are not built yet. Fetching the handle once here
  // makes a kernel that is not shared fail at wiring time, not mid-turn.
  (void)kernel_->kernel_handle();
}

KernelHandlePtr CorvexaKernelApi::kernel_handle() { return kernel_->kernel_handle(); }

std::vector<RadurBinding> CorvexaKernelApi::list_bindings() { return kernel_->radur_bindings().list(); }

std::expected<void, KernelError> CorvexaKernelApi::add_binding(RadurBinding binding) {
  if (!kernel_->radur_bindings().add(std::move(binding))) {
    return std::unexpected(KernelError(CorvexaError::invalid_input("too many agent bindings")));
  }
  return {};
}

std::optional<RadurBinding> CorvexaKernelApi::remove_binding(std::size_t index) {
  return kernel_->radur_bindings().remove(index);
}

// --- Agent control ----------------------------------------------------------

std::expected<types::RadurId, KernelError> CorvexaKernelApi::spawn_radur(types::RadurManifest manifest,
                                                                         std::optional<std::string_view> parent) {
  SpawnOptions options;
  if (parent) {
    // A parent that does not parse fails the spawn: spawning without one
    // would record a false lineage.
    auto id = types::RadurId::parse(*parent);
    if (!id) return std::unexpected(KernelError(CorvexaError::invalid_input("bad parent_radur_id: " + id.error().display())));
    options.parent = *id;
  }
  return kernel_->spawn_radur(std::move(manifest), std::move(options));
}

std::vector<runtime::RadurInfo> CorvexaKernelApi::list_agents() {
  return KernelTurnHandle(kernel_).list_agents();
}

std::vector<runtime::RadurInfo> CorvexaKernelApi::find_agents(std::string_view query) {
  return KernelTurnHandle(kernel_).find_agents(query);
}

std::expected<void, KernelError> CorvexaKernelApi::kill_radur(std::string_view reference) {
  auto killed = KernelTurnHandle(kernel_).kill_radur(reference);
  if (!killed) return std::unexpected(KernelError(std::move(killed.error())));
  return {};
}

std::optional<runtime::AsyncTaskStatus> CorvexaKernelApi::async_task_status(std::string_view task_id) {
  return kernel_->async_tasks().finished_status(std::string(task_id));
}

// --- An agent's background loop ---------------------------------------------

std::expected<void, KernelError> CorvexaKernelApi::start_background_for_radur(const types::RadurId& radur,
                                                                              std::string_view name,
                                                                              const types::ScheduleMode& schedule) {
  kernel_->start_background_for_radur(radur, name, schedule);
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::stop_background_for_radur(const types::RadurId& radur) {
  kernel_->background_executor().stop_radur(radur);
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::pause_radur_background(const types::RadurId& radur) {
  kernel_->background_executor().pause_radur(radur);
  return {};
}

std::expected<void, KernelError> CorvexaKernelApi::resume_radur_background(const types::RadurId& radur) {
  kernel_->background_executor().resume_radur(radur);
  return {};
}

// --- Operations whose subsystems come later ---------------------------------

std::expected<void, KernelError> CorvexaKernelApi::persist_manifest_to_disk(const types::RadurId& radur) {
  return std::unexpected(not_available(radur, "Manifest persistence"));
}
std::expected<void, KernelError> CorvexaKernelApi::reload_radur_from_disk(const types::RadurId& radur) {
  return std::unexpected(not_available(radur, "Manifest reload"));
}
std::expected<void, KernelError> CorvexaKernelApi::update_manifest(const types::RadurId& radur,
                                                                   types::RadurManifest) {
  return std::unexpected(not_available(radur, "Manifest replacement"));
}
std::expected<void, KernelError> CorvexaKernelApi::restore_manifest_snapshot(const types::RadurId& radur,
                                                                             std::int64_t) {
  return std::unexpected(not_available(radur, "Manifest snapshots"));
}
std::expected<void, KernelError> CorvexaKernelApi::set_radur_model(const types::RadurId& radur, std::string_view,
                                                                   std::optional<std::string>) {
  return std::unexpected(not_available(radur, "Model changes"));
}
std::expected<void, KernelError> CorvexaKernelApi::rename_radur(const types::RadurId& radur, std::string_view) {
  return std::unexpected(not_available(radur, "Renaming"));
}
std::expected<void, KernelError> CorvexaKernelApi::set_radur_skills(const types::RadurId& radur,
                                                                    std::vector<std::string>) {
  return std::unexpected(not_available(radur, "Skill lists"));
}
std::expected<void, KernelError> CorvexaKernelApi::set_radur_mcp_servers(const types::RadurId& radur,
                                                                         std::vector<std::string>) {
  return std::unexpected(not_available(radur, "MCP server lists"));
}
std::expected<void, KernelError> CorvexaKernelApi::set_radur_personality(const types::RadurId& radur, const Json&) {
  return std::unexpected(not_available(radur, "Personality edits"));
}
std::expected<void, KernelError> CorvexaKernelApi::set_radur_tool_filters(const types::RadurId& radur,
                                                                          std::vector<std::string>,
                                                                          std::vector<std::string>) {
  return std::unexpected(not_available(radur, "Tool filters"));
}
std::expected<void, KernelError> CorvexaKernelApi::set_radur_model_routing(const types::RadurId& radur,
                                                                           const Json&) {
  return std::unexpected(not_available(radur, "Model routing"));
}
std::expected<void, KernelError> CorvexaKernelApi::set_radur_workspaces(const types::RadurId& radur, const Json&) {
  return std::unexpected(not_available(radur, "Workspace edits"));
}
std::expected<void, KernelError> CorvexaKernelApi::set_radur_channels(const types::RadurId& radur,
                                                                      std::vector<std::string>) {
  return std::unexpected(not_available(radur, "Channel edits"));
}
std::expected<void, KernelError> CorvexaKernelApi::set_radur_schedule(const types::RadurId& radur,
                                                                      types::ScheduleMode) {
  return std::unexpected(not_available(radur, "Schedule edits"));
}
std::expected<void, KernelError> CorvexaKernelApi::suspend_radur(const types::RadurId& radur) {
  return std::unexpected(not_available(radur, "Suspend"));
}
std::expected<void, KernelError> CorvexaKernelApi::resume_radur(const types::RadurId& radur) {
  return std::unexpected(not_available(radur, "Resume"));
}
std::expected<bool, KernelError> CorvexaKernelApi::stop_session_run(const types::RadurId& radur,
                                                                    const types::SessionId&) {
  return std::unexpected(not_available(radur, "Stopping one session"));
}
std::expected<double, KernelError> CorvexaKernelApi::session_usage_cost(const types::RadurId& radur,
                                                                        const types::SessionId&) {
  return std::unexpected(not_available(radur, "Session usage cost"));
}
std::expected<std::vector<types::SessionId>, KernelError> CorvexaKernelApi::running_session_ids(
    const types::RadurId& radur) {
  return std::unexpected(not_available(radur, "Running session lists"));
}
std::expected<Json, KernelError> CorvexaKernelApi::context_report(const types::RadurId& radur) {
  return std::unexpected(not_available(radur, "Context reports"));
}
std::expected<Json, KernelError> CorvexaKernelApi::context_report_for_session(const types::RadurId& radur,
                                                                              const types::SessionId&) {
  return std::unexpected(not_available(radur, "Context reports"));
}
std::expected<Json, KernelError> CorvexaKernelApi::compact_radur_session_with_id(const types::RadurId& radur,
                                                                                 const types::SessionId&) {
  return std::unexpected(not_available(radur, "Session compaction"));
}
std::expected<void, KernelError> CorvexaKernelApi::reset_session(const types::RadurId& radur,
                                                                 std::optional<types::SessionId>) {
  return std::unexpected(not_available(radur, "Session reset"));
}
std::expected<void, KernelError> CorvexaKernelApi::reboot_session(const types::RadurId& radur,
                                                                  std::optional<types::SessionId>) {
  return std::unexpected(not_available(radur, "Session reboot"));
}
std::expected<void, KernelError> CorvexaKernelApi::clear_radur_history(const types::RadurId& radur) {
  return std::unexpected(not_available(radur, "History clearing"));
}
std::expected<types::SessionId, KernelError> CorvexaKernelApi::create_radur_session(const types::RadurId& radur,
                                                                                    std::optional<std::string>) {
  return std::unexpected(not_available(radur, "Session creation"));
}
std::expected<void, KernelError> CorvexaKernelApi::switch_radur_session(const types::RadurId& radur,
                                                                        const types::SessionId&) {
  return std::unexpected(not_available(radur, "Session switching"));
}
std::expected<void, KernelError> CorvexaKernelApi::rewrite_session_turn(const types::RadurId& radur,
                                                                        const types::SessionId&, std::size_t) {
  return std::unexpected(not_available(radur, "Session rewriting"));
}
std::expected<types::SessionId, KernelError> CorvexaKernelApi::branch_session(const types::RadurId& radur,
                                                                              const types::SessionId&,
                                                                              std::size_t) {
  return std::unexpected(not_available(radur, "Session branching"));
}
std::expected<void, KernelError> CorvexaKernelApi::delete_session(const types::RadurId& radur,
                                                                  const types::SessionId&) {
  return std::unexpected(not_available(radur, "Session deletion"));
}
std::expected<Json, KernelError> CorvexaKernelApi::export_session(const types::RadurId& radur,
                                                                  const types::SessionId&) {
  return std::unexpected(not_available(radur, "Session export"));
}
std::expected<types::SessionId, KernelError> CorvexaKernelApi::import_session(const types::RadurId& radur,
                                                                              const Json&) {
  return std::unexpected(not_available(radur, "Session import"));
}

}  // namespace corvexa::kernel
