/*
 * Adapts the running kernel to the chat layer's ChatKernel interface. Lookups such as the agent
 * list, the config snapshot and a provider's status go straight to the kernel, while new turns,
 * session and model changes and spending go through a CorvexaKernelApi built over the same kernel.
 * Registry entries leave as flat ChatRadur values. Both pointers are const and set once in the
 * constructor, so the port itself keeps no state that changes between calls.
 */
#include "api/chat/kernel_chat_port.h"

#include "api/uploads/attachments.h"
#include "kernel/api/corvexa_kernel_api.h"
#include "kernel/api/goal_port.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/metering/metering_engine.h"
#include "types/identity/radur.h"

namespace corvexa::api::chat {

namespace {

ChatRadur view_of(const types::RadurEntry& entry) {
  // The fields are filled by position, so this order must follow the declaration of ChatRadur.
  return ChatRadur{entry.id,
                   entry.name,
                   std::string(types::display_name(entry.state)),
                   entry.manifest.model.provider,
                   entry.manifest.model.model,
                   entry.manifest.author,
                   entry.session_id};
}

class KernelChatPort final : public ChatKernel {
 public:
  // Members are initialised in declaration order, so kernel_ copies the pointer before api_ moves
  // from it. With api_ declared first, kernel_ would be left null.
  explicit KernelChatPort(std::shared_ptr<kernel::CorvexaKernel> kernel)
      : kernel_(kernel), api_(std::make_shared<kernel::CorvexaKernelApi>(std::move(kernel))) {}

  std::shared_ptr<const types::KernelConfig> config() const override { return kernel_->config_snapshot(); }

  std::optional<core::BroadcastReceiver<kernel::RegistryChanged>> subscribe_agent_changes() const override {
    return kernel_->radur_registry().subscribe_changes();
  }

  std::vector<ChatRadur> agents() const override {
    std::vector<ChatRadur> out;
    for (const auto& entry : kernel_->radur_registry().list()) out.push_back(view_of(*entry));
    return out;
  }

  std::optional<ChatRadur> agent(const types::RadurId& id) const override {
    const auto entry = kernel_->radur_registry().get(id);
    if (!entry) return std::nullopt;
    return view_of(*entry);
  }

  // Three outcomes must be kept apart: an error when the store is absent or the lookup fails, an
  // empty optional when the session does not exist, and the owner's id otherwise.
  // admit_chat_socket turns the first into a 500 and the second into a 400.
  ChatResult<std::optional<types::RadurId>> session_owner(const types::SessionId& session) const override {
    const auto& memory = kernel_->memory_substrate();
    if (!memory) return std::unexpected(kernel::KernelError(types::CorvexaError::unavailable("memory substrate")));
    auto meta = memory->sessions().session_meta(session);
    if (!meta) return std::unexpected(kernel::KernelError(std::move(meta.error())));
    if (!*meta) return std::optional<types::RadurId>();
    return std::optional<types::RadurId>((*meta)->radur_id);
  }

  std::expected<std::vector<types::ContentBlock>, std::string> resolve_attachments(
      const std::vector<AttachmentRef>& refs, const std::optional<AuthenticatedApiUser>& caller) override {
    // One snapshot supplies both the upload directory and the size limit, so the two agree even if
    // the kernel's config is replaced during the call.
    const auto config = kernel_->config_snapshot();
    auto blocks = uploads::resolve_attachments(uploads::upload_dir(*config, kernel_->home_dir()), refs, caller,
                                               config->max_upload_size_bytes);
    if (!blocks) return std::unexpected(blocks.error().display());
    return std::move(*blocks);
  }

  void add_to_session(const types::RadurId& radur, const std::optional<types::SessionId>& session,
                      std::vector<types::ContentBlock> blocks) override {
    // The registry's current session id goes along beside the optional session. An unknown agent
    // has no such id, so a random one takes its place and the call still goes ahead.
    const auto entry = kernel_->radur_registry().get(radur);
    uploads::inject_attachments_into_session(*api_, radur, session,
                                             entry ? entry->session_id : types::SessionId::random(),
                                             std::move(blocks));
  }

  kernel::StreamingResult start_turn(const types::RadurId& radur, const std::string& message,
                                     kernel::SenderContext sender, std::optional<bool> thinking,
                                     std::optional<types::SessionId> session) override {
    // No registry lookup happens here: an absent session is passed on as absent, unlike in
    // inject_into_running_turn, which fills it in first.
    kernel::SendOptions options;
    options.sender = std::move(sender);
    options.thinking = kernel::thinking_override_from_flag(thinking);
    options.session_id = std::move(session);
    return api_->messaging().send_streaming(radur, message, options);
  }

  ChatResult<bool> inject_into_running_turn(const types::RadurId& radur, const std::optional<types::SessionId>& session,
                                            const std::string& text) override {
    // An explicit session is used as given, without asking the registry. Otherwise the agent's
    // registered session is the target, and an unknown agent gives false rather than an error.
    std::optional<types::SessionId> target = session;
    if (!target) {
      const auto entry = kernel_->radur_registry().get(radur);
      if (!entry) return false;
      target = entry->session_id;
    }
    return api_->inject_message_for_session(radur, text, target);
  }

  ChatResult<types::SessionId> new_session(const types::RadurId& radur) override {
    return api_->create_radur_session(radur, std::nullopt);
  }
  ChatResult<void> reset_sessions(const types::RadurId& radur) override {
    return api_->reset_session(radur, std::nullopt);
  }
  ChatResult<void> reboot_sessions(const types::RadurId& radur) override {
    return api_->reboot_session(radur, std::nullopt);
  }
  ChatResult<std::string> compact(const types::RadurId& radur) override {
    return api_->compact_radur_session(radur, true);
  }
  ChatResult<bool> stop_runs(const types::RadurId& radur) override {
    // The number of stopped turns is reduced to yes or no, so false means that nothing was
    // stopped, not that the call failed.
    return kernel_->stop_radur_turns(radur) > 0;
  }
  ChatResult<void> set_model(const types::RadurId& radur, const std::string& model) override {
    return api_->set_radur_model(radur, model, std::nullopt);
  }
  ChatResult<ChatUsage> usage(const types::RadurId& radur) override {
    // The cost is that of the one session registered for the agent at this moment. The entry is
    // needed for its session id, so an unknown agent is an error here.
    const auto entry = kernel_->radur_registry().get(radur);
    if (!entry) return std::unexpected(kernel::KernelError(types::CorvexaError::radur_not_found(radur.to_string())));
    auto cost = api_->session_usage_cost(radur, entry->session_id);
    if (!cost) return std::unexpected(std::move(cost.error()));
    return ChatUsage{0, 0, *cost};
  }
  ChatResult<Json> context_report(const types::RadurId& radur) override {
    return api_->context_report(radur);
  }
  ChatResult<ChatBudget> budget() override {
    auto status = api_->budget_status();
    if (!status) return std::unexpected(std::move(status.error()));
    // Filled by position as spend and limit for the hour, the day and the month. Swapping two of
    // these would mix up the figures, so keep them in step with ChatBudget.
    return ChatBudget{status->hourly_spend, status->hourly_limit,  status->daily_spend,
                      status->daily_limit,  status->monthly_spend, status->monthly_limit};
  }
  bool has_active_turn(const types::RadurId& radur) override {
    return kernel_->running_turns().any_interrupt_for(radur.to_string()).has_value();
  }
  std::optional<types::AuthStatus> provider_auth_status(std::string_view provider) const override {
    // The provider's entry is reached through a pointer obtained from the catalog, so the status
    // itself is returned while the local catalog is still held. An unknown provider gives an empty
    // result.
    const auto catalog = kernel_->model_catalog();
    const auto* info = catalog->get_provider(provider);
    return info ? std::optional(info->auth_status) : std::nullopt;
  }
  runtime::catalog::VisionSupport vision_support_for(std::string_view model) const override {
    return kernel_->vision_support_for(model);
  }
  std::shared_ptr<kernel::GoalPort> goal_port() const override { return kernel::goal_port_of(*api_); }


 private:
  const std::shared_ptr<kernel::CorvexaKernel> kernel_;
  const std::shared_ptr<kernel::CorvexaKernelApi> api_;
};

}  // namespace

std::shared_ptr<ChatKernel> make_kernel_chat_port(std::shared_ptr<kernel::CorvexaKernel> kernel) {
  return std::make_shared<KernelChatPort>(std::move(kernel));
}

}  // namespace corvexa::api::chat
