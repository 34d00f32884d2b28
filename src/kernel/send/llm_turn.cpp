#include "kernel/send/llm_turn.h"

#include <chrono>
#include <filesystem>
#include <span>

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/enum_codec.h"
#include "core/time.h"
#include "core/text.h"
#include "kernel/background/openrouter_refresh.h"
#include "kernel/drivers/acting_user_driver.h"
#include "kernel/mcp/mcp_subsystem.h"
#include "kernel/approval/approval_gate_policy.h"
#include "kernel/prompt/prompt_hooks.h"
#include "kernel/prompt/turn_prompt.h"
#include "kernel/registry/workspaces.h"
#include "kernel/send/experiment_outcome.h"
#include "kernel/send/manifest_helpers.h"
#include "kernel/send/memory_extraction.h"
#include "kernel/send/model_selection.h"
#include "kernel/send/silent_cron.h"
#include "kernel/send/tool_offer_policy.h"
#include "kernel/send/turn_hook_events.h"
#include "kernel/send/turn_metadata.h"
#include "kernel/metering/turn_metering.h"
#include "kernel/registry/workspaces.h"
#include "kernel/send/turn_tools.h"
#include "kernel/send/usage_meter.h"
#include "memory/db/turn_commit.h"
#include "kernel/sessions/session_label.h"
#include "kernel/sessions/session_compaction.h"
#include "kernel/sessions/session_reset_policy.h"
#include "kernel/trajectory/trajectory_sink.h"
#include "kernel/vault/user_provider_keys.h"
#include "runtime/catalog/model_lookup.h"
#include "runtime/context/default_context_engine.h"
#include "runtime/recall/sidecar_memory_extractor.h"
#include "runtime/turn/hook_registry.h"
#include "runtime/tools/web/web_search.h"
#include "runtime/media/image_description.h"
#include "kernel/media/kernel_media.h"
#include "runtime/turn/radur_loop.h"

namespace corvexa::kernel {

using types::CorvexaError;
using Level = core::log::Level;

namespace {


// The session under the lock: the stored one, or a new empty one with the
// turn's id (saved by the loop).
std::expected<memory::Session, CorvexaError> load_or_create(memory::MemorySubstrate& memory,
                                                            const types::RadurId& radur,
                                                            const types::SessionId& id) {
  auto stored = memory.get_session(id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    if ((*stored)->radur_id != radur) {
      return std::unexpected(CorvexaError::invalid_input("session " + id.to_string() + " belongs to a different agent"));
    }
    return std::move(**stored);
  }
  auto session = memory::Session::create(radur);
  session.id = id;
  return session;
}

// The automatic reset the configured policy asks for before this turn, by
// the entry as the turn received it (before this turn stamped it active). A
// failed save is logged: the turn goes on with the emptied history.
void apply_reset_policy(CorvexaKernel& kernel, const types::RadurEntry& entry, const types::KernelConfig& config,
                        memory::Session& session) {
  const auto reason = sessions::should_reset(config.session.reset, entry.last_active, entry.force_session_wipe);
  if (!reason) return;
  core::log::event(Level::Info, "Auto-resetting session per policy",
                   {{"radur_id", entry.id.to_string()},
                    {"radur", entry.name},
                    {"reason", std::string(core::serde::name_of(*reason))},
                    {"event", "session_reset"}});
  if (!session.messages.empty()) {
    session.messages.clear();
    ++session.messages_generation;
  }
  if (auto saved = kernel.memory_substrate()->save_session(session); !saved) {
    core::log::event(Level::Warn, "Failed to persist session after auto-reset",
                     {{"radur_id", entry.id.to_string()}, {"error", saved.error().display()}});
  }
  kernel.radur_registry().update(entry.id, [&](types::RadurEntry& e) {
    e.force_session_wipe = false;
    e.resume_pending = false;
    e.reset_reason = *reason;
  });
  if (auto current = kernel.radur_registry().get(entry.id)) {
    if (auto saved = kernel.radur_store().save_radur(*current); !saved) {
      core::log::event(Level::Warn, "Failed to persist agent entry after auto-reset",
                       {{"radur_id", entry.id.to_string()}, {"error", saved.error().display()}});
    }
  }
}

// The channel sender a turn's tool calls are made for. A send with no
// sender (the daemon's own, or its local operator's) has no outside sender
// to gate; the user policy of a configured user still applies through the
// web-UI sender the API names for them.
TurnCaller turn_caller_of(const LlmTurnRequest& request) {
  TurnCaller caller;
  if (!request.turn.sender || request.turn.sender->channel.empty()) {
    caller.allow_unbound_sender = true;
    return caller;
  }
  caller.sender_id = request.turn.sender->user_id;
  caller.channel = request.turn.sender->channel;
  caller.chat_id = request.turn.sender->chat_id;
  caller.account_id = request.turn.sender->account_id;
  caller.allow_unbound_sender = request.turn.trusted_local;
  return caller;
}

// The user a turn runs for: the acting API user when the send names one,
// else the user behind the sender's chat identity, else none.
std::optional<types::UserId> turn_user_of(CorvexaKernel& kernel, const LlmTurnRequest& request) {
  if (request.turn.caller_user) return request.turn.caller_user;
  const auto& sender = request.turn.sender;
  if (!sender || sender->channel.empty() || !sender->user_id || sender->user_id->empty()) return std::nullopt;
  return identify_sender(*kernel.auth().snapshot(), sender->channel, *sender->user_id);
}

// Gives a turn's working manifest the workspace of an agent that reached
// its turn without one recorded, and records it on the agent's entry. Only
// a folder that cannot be chosen fails the turn; a failed set-up is logged.
std::expected<void, KernelError> backfill_workspace(CorvexaKernel& kernel, const types::RadurId& radur,
                                                    const types::KernelConfig& config,
                                                    types::RadurManifest& manifest) {
  auto dir = backfill_workspace_dir(config, manifest.tags, manifest.name, radur);
  if (!dir) return std::unexpected(KernelError(std::move(dir.error())));
  if (auto made = ensure_workspace(*dir); !made) {
    core::log::event(Level::Warn, fmt::format("Failed to backfill workspace: {}", made.error().display()),
                     {{"radur_id", radur.to_string()}});
  }
  migrate_identity_files(*dir);
  manifest.workspace = dir->string();
  kernel.radur_registry().update(
      radur, [&](types::RadurEntry& e) { e.manifest.workspace = manifest.workspace; }, ChangeSignal::Quiet);
  return {};
}

struct SelectedModel {
  std::shared_ptr<llm::LlmDriver> driver;
  std::optional<RoutingRecord> routing;
};

bool same_endpoint(const types::ModelConfig& a, const types::ModelConfig& b) {
  return a.provider == b.provider && a.model == b.model && a.api_key_env == b.api_key_env && a.base_url == b.base_url;
}

// Settles the turn's model on `manifest` (its copy): the default model for
// an agent that names none, the session's pinned model, the routers (a fork
// routes only in stable mode), the pinned model again so that it always
// wins; the budget of the provider routing moved to; then the driver for the
// result, resolved anew when the model section moved away from the stored
// one (the driver of the plan already serves the stored one).
std::expected<SelectedModel, KernelError> select_turn_model(CorvexaKernel& kernel, const CorvexaKernel::TurnPlan& plan,
                                                           types::RadurManifest& manifest,
                                                           const runtime::catalog::ModelCatalog& catalog,
                                                           const memory::Session& session,
                                                           const LlmTurnRequest& request) {
  const auto& config = *plan.config;
  types::ModelConfig stored = plan.entry->manifest.model;
  inherit_default_model(stored, config.default_model);
  inherit_default_model(manifest.model, config.default_model);
  const auto pin = [&]() -> std::expected<void, KernelError> {
    if (!session.model_override) return {};
    auto applied = apply_session_model_override_to_manifest(manifest, *session.model_override);
    if (!applied) return std::unexpected(KernelError(std::move(applied.error())));
    return {};
  };
  if (auto pinned = pin(); !pinned) return std::unexpected(std::move(pinned.error()));
  SelectedModel out;
  if (!request.turn.fork || config.mode == types::KernelMode::Stable) {
    out.routing = apply_model_selection(manifest, request.message, config, catalog);
  }
  if (auto pinned = pin(); !pinned) return std::unexpected(std::move(pinned.error()));
  const auto overrides = kernel.model_overrides().snapshot();
  apply_inference_params(manifest.model, catalog, *overrides);
  // The operator's override of a model's tool support counts here too.
  if (const auto* entry = runtime::catalog::find_model_for_manifest(catalog, manifest.model.provider,
                                                                    manifest.model.model)) {
    const auto capabilities = runtime::catalog::ModelCatalog::effective_capabilities(*entry, overrides.get());
    manifest.metadata.insert_or_assign("model_supports_tools", Json(capabilities.supports_tools));
  }
  if (manifest.model.provider != stored.provider) {
    if (auto gated = gate_provider_budget(kernel, manifest, config); !gated) {
      return std::unexpected(KernelError(std::move(gated.error())));
    }
  }
  out.driver = plan.driver;
  if (!plan.driver_overridden && !same_endpoint(manifest.model, stored)) {
    auto driver = resolve_driver_for_user(config, manifest, kernel.driver_wiring(),
                                          turn_acting_user(request.turn.fork, request.turn.caller_user, manifest, config),
                                          user_provider_key_lookup(kernel.vault()));
    if (!driver) return std::unexpected(KernelError(std::move(driver.error())));
    out.driver = std::move(*driver);
  }
  return out;
}

// Writes what a turn owes after its loop: the usage of the calls that
// answered (whatever the exit: they were paid; only a finished turn goes
// through the caps) and, when asked, the finished turn's audit entry; then
// commits the settlement. A failed commit fails the turn (its reply is not
// stored) and its usage is recorded again on its own. Answers the turn's
// cost in US dollars as priced (0 when no call answered).
double settle_turn(CorvexaKernel& kernel, const CorvexaKernel::TurnPlan& plan, const types::RadurManifest& manifest,
                 const LlmTurnRequest& request, const MeteredDriver& metered, runtime::turn::TurnResult& result,
                 std::chrono::steady_clock::time_point started, memory::TurnCommit& settlement) {
  const auto& entry = *plan.entry;
  const auto latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  double cost_usd = 0.0;
  const auto record_usage = [&] {
    if (metered.calls() == 0) return;
    TurnUsage usage;
    usage.radur_id = entry.id;
    usage.billed_radur_id = entry.parent;
    usage.session_id = plan.session_id;
    // The spend of a call made for a user counts against that user's budget.
    usage.user_id = turn_user_of(kernel, request);
    if (request.turn.sender && !request.turn.sender->channel.empty()) usage.channel = request.turn.sender->channel;
    usage.pricing_model = manifest.model.model;
    usage.model = result && result->last_model ? *result->last_model : manifest.model.model;
    usage.provider = result && result->last_provider ? *result->last_provider : manifest.model.provider;
    usage.usage = metered.usage();
    usage.tool_calls = result ? static_cast<std::uint32_t>(result->decision_traces.size()) : 0;
    usage.latency_ms = static_cast<std::uint64_t>(latency.count());
    const auto priced = record_turn_usage(kernel, usage, manifest.resources, result.has_value());
    cost_usd = priced.cost_usd;
    if (result) set_turn_cost(*result, priced, plan.config->usage_footer);
  };
  record_usage();
  if (result) kernel.turn_traces().record(entry.id, result->decision_traces);
  if (result && request.audit_reply && !result->provider_not_configured) {
    kernel.audit_log().record(entry.id.to_string(), memory::AuditAction::RadurMessage,
                              fmt::format("tokens_in={}, tokens_out={}", result->usage.input_tokens,
                                          result->usage.output_tokens),
                              "ok");
  }
  if (auto committed = settlement.commit(); !committed) {
    core::log::event(Level::Error, "The turn's commit failed; its reply is not stored",
                     {{"radur_id", entry.id.to_string()},
                      {"session_id", plan.session_id.to_string()},
                      {"error", committed.error().display()}});
    result = std::unexpected(std::move(committed.error()));
    record_usage();
  }
  return cost_usd;
}

// Brings a finished turn's new messages (from its user message on) to the
// agent's canonical cross-channel session, rewrites the session's JSON Lines
// mirror in the workspace and appends the reply to the workspace's daily
// memory log. Runs before the settlement commits, so the canonical append
// joins the turn's commit and a commit that fails takes it along. These are
// copies of what the session holds: each failure is logged and the turn goes
// on.
void mirror_turn(const CorvexaKernel& kernel, const types::RadurEntry& entry, const types::RadurManifest& manifest,
                 const memory::Session& session, const runtime::turn::RadurLoopResult& result, bool silent) {
  const auto& substrate = *kernel.memory_substrate();
  // A silent cron turn is kept out of the conversation the agent carries
  // across channels.
  if (!silent && result.user_message_index < session.messages.size()) {
    const std::span<const types::Message> added(session.messages.data() + result.user_message_index,
                                                session.messages.size() - result.user_message_index);
    if (auto appended = substrate.append_canonical(entry.id, added, std::nullopt, session.id); !appended) {
      core::log::event(Level::Warn, fmt::format("Failed to update canonical session: {}", appended.error().display()),
                       {{"radur_id", entry.id.to_string()}});
    }
  }
  if (!manifest.workspace || manifest.workspace->empty()) return;
  const std::filesystem::path workspace(*manifest.workspace);
  if (auto written = memory::MemorySubstrate::write_jsonl_mirror(session, workspace / "sessions"); !written) {
    core::log::event(Level::Warn, fmt::format("Failed to write JSONL session mirror: {}", written.error().display()),
                     {{"radur_id", entry.id.to_string()}});
  }
  append_daily_memory_log(workspace, result.response);
}

// A silent cron turn's reply leaves the session history. The save joins
// the turn's settlement (this is the turn's thread, before the commit), so
// the stored session never holds the reply.
void strip_silent_reply(const CorvexaKernel& kernel, const types::RadurEntry& entry, memory::Session& session) {
  const bool stripped = strip_last_assistant_reply(session);
  if (stripped) {
    if (auto saved = kernel.memory_substrate()->save_session(session); !saved) {
      core::log::event(Level::Warn,
                       fmt::format("cron [SILENT]: failed to persist stripped session: {}", saved.error().display()),
                       {{"radur_id", entry.id.to_string()}});
    }
  }
  core::log::event(Level::Info, "[SILENT] cron job completed \u2014 assistant response suppressed from session history",
                   {{"event", "cron_silent_job_completed"},
                    {"radur", entry.name},
                    {"radur_id", entry.id.to_string()},
                    {"stripped", stripped}});
}

// The prompt sections the registry's BeforePromptBuild handlers give an
// agent's own turn, told the message, the session, the sender's channel and
// the tools the turn grants.
std::vector<runtime::turn::DynamicSection> turn_hook_sections(CorvexaKernel& kernel, const types::RadurEntry& entry,
                                                              const types::RadurManifest& manifest,
                                                              const std::vector<types::ToolDefinition>& tools,
                                                              const types::SessionId& session,
                                                              const LlmTurnRequest& request) {
  const auto& sender = request.turn.sender;
  std::optional<std::string_view> channel;
  if (sender && !sender->channel.empty()) channel = sender->channel;
  auto granted = runtime::prompt::collect_granted_tool_names_and_hints(tools).first;
  return collect_hook_prompt_sections(
      kernel.hook_registry(), entry.name, entry.id.to_string(),
      agent_turn_hook_data(request.stream ? kStreamingCallSite : kBlockingCallSite,
                           core::trim_white_space(request.message), session.to_string(), channel,
                           sender && sender->is_group, is_subagent_manifest(manifest), granted));
}

}  // namespace

std::expected<runtime::turn::RadurLoopResult, KernelError> run_llm_turn(CorvexaKernel& kernel,
                                                                 const CorvexaKernel::TurnPlan& plan,
                                                                 LlmTurnRequest request) {
  const auto& entry = *plan.entry;
  const auto& config = *plan.config;
  auto turn_text = cron_turn_text(request.message, is_cron_sender(request.turn.sender ? &*request.turn.sender : nullptr));
  request.message = std::move(turn_text.text);
  const bool silent = turn_text.silent;
  kernel.radur_registry().update(
      entry.id,
      [](types::RadurEntry& e) {
        e.has_processed_message = true;
        e.last_active = core::now_utc();
      },
      ChangeSignal::Quiet);
  auto session = load_or_create(*kernel.memory_substrate(), entry.id, plan.session_id);
  if (!session) return std::unexpected(KernelError(std::move(session.error())));
  apply_reset_policy(kernel, entry, config, *session);

  types::RadurManifest manifest = entry.manifest;
  const auto catalog = kernel.model_catalog();
  auto selected = select_turn_model(kernel, plan, manifest, *catalog, *session, request);
  if (!selected) return std::unexpected(std::move(selected.error()));
  auto metered = std::make_shared<MeteredDriver>(std::move(selected->driver));
  if (!manifest.thinking && global_thinking_backfill_allowed(*catalog, manifest.model.provider, manifest.model.model,
                                                             kernel.model_overrides().snapshot().get())) {
    manifest.thinking = config.thinking;
  }
  apply_thinking_override(manifest.thinking, request.turn.thinking);
  if (!manifest.workspace) {
    if (auto backfilled = backfill_workspace(kernel, entry.id, config, manifest); !backfilled) {
      return std::unexpected(std::move(backfilled.error()));
    }
  }
  runtime::turn::TurnInputs inputs;
  apply_daemon_turn_settings(inputs, manifest, config, request.turn.sender);
  const auto artifact_dir = kernel.data_dir() / "artifacts";
  std::vector<types::ToolDefinition> tools = *kernel.available_tools(entry.id);
  const TurnCaller caller = turn_caller_of(request);
  apply_tool_offer_policy(tools, config, *kernel.auth().snapshot(), caller);
  core::log::event(Level::Info, "Tools selected for LLM request",
                   {{"radur", entry.name}, {"radur_id", entry.id.to_string()}, {"tool_count", tools.size()}});
  // A blocking send without a sender still reads the agent-wide user name.
  auto facts = gather_turn_prompt_facts(kernel, entry.id, manifest, config, plan.session_id, request.turn.sender,
                                        !request.stream.has_value());
  facts.hook_sections = turn_hook_sections(kernel, entry, manifest, tools, plan.session_id, request);
  const auto prompt_context = turn_prompt_context(manifest, tools, facts);
  manifest.model.system_prompt = runtime::prompt::build_system_prompt(prompt_context);
  // Only the blocking road tells the model the clock time beside the message.
  write_turn_prompt_metadata(manifest, prompt_context, config,
                             request.stream ? std::nullopt : blocking_turn_current_time(config));
  // An agent whose workspace the servers' shared roots do not cover gets
  // connections of its own for this turn, which close when it ends.
  const auto mcp_pool = build_radur_mcp_pool(kernel, manifest.workspace);
  auto executor = make_turn_tool_executor(manifest, tools, config, named_workspaces_of(manifest, config),
                                          &kernel.process_manager(), artifact_dir, &kernel.checkpoints(),
                                          &kernel.receipts(), caller,
                                          mcp_pool ? mcp_pool.get() : &kernel.mcp().connections());
  auto engine = make_turn_context_engine(kernel, config, manifest);
  // A fork and an incognito turn leave the stored session as it is.
  const bool keeps_session = !request.turn.fork && !request.turn.incognito;
  if (keeps_session) {
    auto_compact_before_turn(kernel, entry, *session, manifest.model.system_prompt, tools,
                             runtime::context::CompactionConfig::from_toml_with_overrides(config.compaction, manifest.compaction));
  }
  // Messages typed while this turn runs reach it through this channel; a
  // fork leaves them to the turn it runs beside.
  std::optional<sessions::InjectionLease> injection;
  if (!request.turn.fork) injection.emplace(kernel.injection_channels().setup(entry.id, plan.session_id));

  inputs.manifest = &manifest;
  inputs.user_message = core::trim_white_space(request.message);
  if (!request.turn.content_blocks.empty()) inputs.user_content_blocks = std::move(request.turn.content_blocks);
  inputs.session = &*session;
  // Pseudonyms hold for the whole conversation, not one turn.
  inputs.pii_filter = kernel.pii_filters().filter_for(plan.session_id, config.privacy.redact_patterns);
  inputs.memory = kernel.memory_substrate().get();
  inputs.driver = metered;
  const auto [window, window_source] =
      resolve_context_window(*catalog, manifest.model, session->context_window_tokens,
                             kernel.model_overrides().snapshot().get());
  if (window_source != ContextWindowSource::Unknown) inputs.context_window_tokens = window;
  // The handle knows which agent and session it serves, so tools act as
  // this agent whatever their arguments say.
  inputs.kernel = kernel.bound_handle(entry.id, plan.session_id, request.call_depth);
  inputs.artifact_dir = artifact_dir;
  inputs.image_roots = turn_image_roots(manifest, config);
  inputs.available_tools = std::move(tools);
  inputs.tools = executor.get();
  inputs.context_engine = engine.get();
  if (engine) {
    inputs.context_engine_after_turn = [engine](std::string_view radur_id, const std::vector<types::Message>& messages)
        -> std::expected<void, std::string> {
      auto id = types::RadurId::parse(radur_id);
      if (!id) return std::unexpected(std::string("invalid agent id: ") + std::string(radur_id));
      auto done = engine->after_turn(*id, messages);
      if (!done) return std::unexpected(done.error().display());
      return {};
    };
  }
  const bool sidecar = config.proactive_memory.extractor_sidecar &&
                       runtime::recall::sidecar_configured(*config.proactive_memory.extractor_sidecar);
  inputs.proactive_memory = make_turn_proactive_memory(
      config, kernel.memory_substrate(), kernel.embedding(),
      sidecar || !config.proactive_memory.auto_memorize ? nullptr : turn_model_extractor(kernel, config, manifest));
  inputs.embedding = kernel.embedding().get();
  // Fact extraction outlives the turn; the supervisor stops it at shutdown.
  inputs.spawn_detached = [&kernel](std::function<void()> task) {
    kernel.supervisor().spawn_supervised("proactive_memorize", [task = std::move(task)](std::stop_token) { task(); });
  };
  inputs.signals = injection ? injection->receiver() : nullptr;
  inputs.hooks = &kernel.hook_registry();
  // A model that cannot call web_search itself is handed the results of the
  // operator's `[web]` service before its first call, as the agent's
  // `web_search_augmentation` mode asks.
  const auto web_search = std::make_shared<runtime::tools::web::ConfiguredWebSearch>(config.web);
  inputs.web_search = web_search.get();
  // Images sent to a model that cannot see them are described first by the
  // media engine boot built.
  const auto media_engine = media_engine_of(kernel);
  const auto image_descriptions =
      std::make_shared<runtime::media::EngineImageDescriptions>(media_engine, inputs.image_roots);
  if (media_engine) inputs.media = image_descriptions.get();

  // The agent's own `compaction` table, when it sets anything, over the
  // daemon-wide section.
  runtime::turn::LoopOptions options = configured_loop_options(config, manifest.compaction);
  options.interrupt = request.interrupt;
  options.incognito = request.turn.incognito;
  // A message from another agent runs under the loop's own harness: the
  // operator tuned `[harness]` for the turns people start.
  if (request.turn.from_radur) options.harness.reset();
  if (selected->routing) {
    options.routed_model = std::move(selected->routing->served_model);
    options.routing_reason = std::move(selected->routing->routing_reason);
  }
  options.is_fork = request.turn.fork;
  options.fork_allowed_tools = std::move(request.turn.fork_allowed_tools);
  // The turn's steps are recorded for the session's timeline; a fork and a
  // message from another agent are recorded by the turn they serve, and an
  // incognito turn leaves nothing behind.
  if (!request.turn.fork && !request.turn.from_radur && !request.turn.incognito) {
    options.step_emit = trajectory_sink(kernel, entry.id, plan.session_id);
  }
  // A fork acts for nobody of its own: its caller is not carried over.
  options.acting_principal = types::resolve_acting_principal(
      request.turn.fork || !request.turn.caller_user ? std::nullopt
                                                     : std::optional<core::Uuid>(request.turn.caller_user->uuid()),
      manifest.owner, config.default_owner_principal());
  // `[budget] max_tokens_per_turn` (0: none) binds the turns people start;
  // a fork, an incognito turn and a message from another agent go without.
  if (!request.turn.fork && !request.turn.incognito && !request.turn.from_radur) {
    if (const std::uint64_t cap = kernel.current_budget().max_tokens_per_turn; cap != 0) {
      options.per_turn_token_budget = cap;
    }
  }
  // A call parked for approval is waited for in the turn as long as the
  // request itself waits.
  options.approval_wait_secs = timeout_secs_for_deferred(config.approval.timeout_secs, caller.channel);

  runtime::turn::TurnContext context;
  context.stop = request.stop;
  context.call_depth = request.call_depth;
  context.held_radur_locks = std::move(request.held_radurs);
  context.held_session_locks = std::move(request.held_sessions);
  context.radur_id = entry.id.to_string();
  context.session_id = plan.session_id.to_string();
  context.radur_name = entry.name;

  // The reply, its memory, the usage and the audit entry: one commit.
  memory::TurnCommit settlement(kernel.memory_substrate()->pool(), &kernel.audit_log());
  if (keeps_session) inputs.settlement = &settlement;

  auto& bus = kernel.lifecycle_bus();
  bus.publish({sessions::SessionLifecycleEvent::TurnStarted{entry.id, plan.session_id}});
  // The operator's hooks see the blocking turns only.
  const bool hooked = !request.stream.has_value();
  if (hooked) {
    fire_radur_hook(kernel, kRadurStartHook, radur_start_hook_data(entry.id, entry.name, plan.session_id, request.message));
  }
  const auto started = std::chrono::steady_clock::now();
  runtime::turn::TurnResult result =
      request.stream ? runtime::turn::run_radur_loop_streaming(inputs, std::move(*request.stream), options, context)
                     : runtime::turn::run_radur_loop(inputs, options, context);
  if (injection) injection->end();
  if (hooked) {
    const auto latency =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    fire_radur_hook(kernel, kRadurEndHook,
                    radur_end_hook_data(entry.id, entry.name, plan.session_id, latency,
                                        result ? std::optional(result->usage) : std::nullopt));
  }
  // A failed turn keeps nothing of its settlement; its usage is still
  // recorded below, on its own.
  if (!result) settlement.abandon();
  if (result && keeps_session) {
    if (silent) strip_silent_reply(kernel, entry, *session);
    mirror_turn(kernel, entry, manifest, *session, *result, silent);
  }
  const double cost_usd = settle_turn(kernel, plan, manifest, request, *metered, result, started, settlement);
  if (result) {
    // A fork's reply is not the variant's answer to the user.
    if (!request.turn.fork) record_experiment_turn(kernel, entry.id, *result, cost_usd, request.stream.has_value());
    bus.publish({sessions::SessionLifecycleEvent::TurnCompleted{entry.id, plan.session_id, session->messages.size()}});
    if (keeps_session) {
      spawn_compaction_after_turn(kernel, entry, *session, manifest.model.system_prompt, inputs.available_tools);
    }
    // A session that already has a label keeps it: no task, no side client
    // and no reload of the session on every later turn.
    if (!session->label) spawn_session_label_generation(kernel, entry.id, plan.session_id);
  } else {
    bus.publish({sessions::SessionLifecycleEvent::TurnFailed{entry.id, plan.session_id, result.error().display()}});
    // A model OpenRouter no longer knows: its list is fetched again, so the
    // catalogue stops offering it.
    refresh_openrouter_catalog_after_model_not_found(kernel, manifest, result.error());
  }
  if (!result) return std::unexpected(KernelError(std::move(result.error())));
  return std::move(*result);
}

}  // namespace corvexa::kernel
