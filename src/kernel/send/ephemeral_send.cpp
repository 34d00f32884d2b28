// The side question: one turn of an agent on a throw-away session. It
// takes no turn lock and registers nothing (no injection channel, no
// running-turn entry), so it runs beside the agent's own turns and a stop
// request for the agent's sessions does not reach it; the kernel's shutdown
// does.

#include <chrono>

#include "core/log.h"
#include "core/text.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/metering/turn_metering.h"
#include "kernel/prompt/prompt_hooks.h"
#include "kernel/send/manifest_helpers.h"
#include "kernel/send/turn_metadata.h"
#include "kernel/send/turn_tools.h"
#include "kernel/send/usage_meter.h"
#include "runtime/turn/hook_registry.h"
#include "runtime/turn/radur_loop.h"

namespace corvexa::kernel {

using types::CorvexaError;
using Level = core::log::Level;

namespace {

constexpr std::string_view kEphemeralSessionLabel = "ephemeral /btw";

}  // namespace

SendResult CorvexaKernel::send_message_ephemeral(const types::RadurId& radur_id, std::string message,
                                                 std::optional<SenderContext> sender,
                                                 std::optional<types::UserId> caller_user) {
  const auto current = registry_.get(radur_id);
  if (!current) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur_id.to_string())));
  if (current->state == types::RadurState::Suspended) {
    core::log::event(Level::Debug, "Skipping ephemeral message to suspended agent",
                     {{"radur_id", radur_id.to_string()}});
    return TurnOutcome{TurnStatus::RadurSuspended, {}, std::nullopt};
  }
  // The plan refuses what no turn may run (shutdown, a module without a
  // runtime) and resolves the driver for the acting user; its session is
  // not used.
  SendOptions planned;
  planned.caller_user = caller_user;
  auto plan = plan_turn(radur_id, planned);
  if (!plan) return std::unexpected(std::move(plan.error()));
  const auto& entry = *plan->entry;

  types::RadurManifest manifest = entry.manifest;
  apply_inference_params(manifest.model, *model_catalog(), *model_overrides().snapshot());
  runtime::turn::TurnInputs inputs;
  apply_daemon_turn_settings(inputs, manifest, *plan->config, sender);
  TurnPromptFacts facts;
  facts.hook_sections = collect_hook_prompt_sections(*hooks_, entry.name, radur_id.to_string(),
                                                     side_question_hook_data(core::trim_white_space(message)));
  manifest.model.system_prompt = build_turn_system_prompt(manifest, {}, facts);

  // No routing moves a side question off its manifest's provider, so that
  // provider's budget is the one to hold.
  if (auto gated = gate_provider_budget(*this, manifest, *plan->config); !gated) {
    return std::unexpected(KernelError(std::move(gated.error())));
  }

  memory::Session session = memory::Session::create(radur_id);
  session.label = std::string(kEphemeralSessionLabel);
  core::log::event(Level::Info, "Ephemeral /btw message — using temporary session (no history, no persistence)",
                   {{"radur", entry.name}, {"radur_id", radur_id.to_string()}});

  auto metered = std::make_shared<MeteredDriver>(plan->driver);
  inputs.manifest = &manifest;
  inputs.user_message = core::trim_white_space(message);
  inputs.session = &session;
  inputs.memory = memory_.get();
  inputs.driver = metered;
  inputs.kernel = bound_handle(radur_id, std::nullopt);
  inputs.hooks = hooks_.get();
  inputs.artifact_dir = data_dir_ / "artifacts";
  const auto& config = *plan->config;
  inputs.image_roots = turn_image_roots(manifest, config);

  // The configuration's limits and sections, as for a normal turn.
  runtime::turn::LoopOptions options = configured_loop_options(config, manifest.compaction);
  // Incognito: the loop saves neither the session nor memories.
  options.incognito = true;

  runtime::turn::TurnContext context;
  context.stop = shutdown_token();
  context.radur_id = radur_id.to_string();
  context.session_id = session.id.to_string();
  context.radur_name = entry.name;

  const auto started = std::chrono::steady_clock::now();
  runtime::turn::TurnResult result = runtime::turn::run_radur_loop(inputs, options, context);
  if (!result) return std::unexpected(KernelError(std::move(result.error())));

  if (metered->calls() > 0) {
    TurnUsage usage;
    usage.radur_id = radur_id;
    usage.billed_radur_id = entry.parent;
    usage.model = result->last_model.value_or(manifest.model.model);
    usage.provider = result->last_provider.value_or(manifest.model.provider);
    usage.pricing_model = manifest.model.model;
    usage.usage = metered->usage();
    usage.tool_calls = static_cast<std::uint32_t>(result->decision_traces.size());
    // The spend of a side question made for a user counts against that
    // user's budget, as a turn's does.
    usage.user_id = caller_user;
    if (!usage.user_id && sender && !sender->channel.empty() && sender->user_id && !sender->user_id->empty()) {
      usage.user_id = identify_sender(*auth().snapshot(), sender->channel, *sender->user_id);
    }
    usage.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    // A side question shows its cost whenever it has one.
    set_turn_cost(*result, record_turn_usage(*this, usage, manifest.resources, /*checked=*/true),
                  types::UsageFooterMode::Full);
  }
  return TurnOutcome{TurnStatus::Completed, std::move(*result), std::nullopt};
}

}  // namespace corvexa::kernel
