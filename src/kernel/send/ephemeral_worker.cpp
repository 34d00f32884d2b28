// The ephemeral worker: a throw-away agent that runs one task for its parent
// and is gone. It is never registered, takes no turn lock, stores no
// session and cannot be reached by a stop request for the parent's
// sessions; the kernel's shutdown, the caller's stop and the parent's
// running turn being stopped end it. Its folder is deleted on every road
// out, and every run that reached the agent loop leaves one history row.

#include "kernel/send/ephemeral_worker.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <limits>

#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/time.h"
#include "core/uuid.h"
#include "kernel/mcp/mcp_subsystem.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/metering/turn_metering.h"
#include "kernel/prompt/prompt_hooks.h"
#include "kernel/send/manifest_helpers.h"
#include "kernel/registry/mission_workspace.h"
#include "kernel/registry/radur_template.h"
#include "kernel/registry/worker_manifest.h"
#include "kernel/send/turn_tools.h"
#include "kernel/send/usage_meter.h"
#include "memory/ephemeral_run_store.h"
#include "runtime/context/default_context_engine.h"
#include "runtime/turn/hook_registry.h"
#include "runtime/turn/radur_loop.h"

namespace corvexa::kernel {

using types::CorvexaError;
using Level = core::log::Level;

namespace {

// Characters of a worker label at most.
constexpr std::size_t kWorkerLabelMaxChars = 64;
// The least a worker waits for a deferred approval, in seconds.
constexpr std::uint64_t kWorkerMinApprovalWaitSecs = 300;
constexpr std::string_view kWorkerSessionLabelPrefix = "ephemeral mission ";

KernelError denied(std::string text) { return KernelError(CorvexaError::capability_denied(std::move(text))); }
KernelError invalid(std::string text) { return KernelError(CorvexaError::invalid_input(std::move(text))); }

// The trimmed label, or the refusal of an empty or over-long one.
std::expected<std::string, KernelError> checked_label(std::string_view label) {
  const auto trimmed = core::trim_white_space(label);
  if (trimmed.empty()) {
    return std::unexpected(
        invalid("An ephemeral worker needs a non-empty label — it names the mission workspace and the worker itself"));
  }
  if (core::char_count(trimmed) > kWorkerLabelMaxChars) {
    return std::unexpected(
        invalid(fmt::format("Ephemeral worker label is longer than {} characters", kWorkerLabelMaxChars)));
  }
  return std::string(trimmed);
}

// The request's iteration ceiling under the operator's: absent or 0 takes
// the operator's (50 when unset), anything else the smaller of the two.
std::uint32_t worker_iteration_cap(std::optional<std::uint32_t> requested, std::optional<std::uint32_t> configured) {
  const std::uint32_t cap = configured.value_or(runtime::turn::kDefaultMaxIterations);
  if (!requested || *requested == 0) return cap;
  return std::min(*requested, cap);
}

std::int64_t clamped(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// The fields of a history row that every outcome shares.
memory::EphemeralRunRow run_row(const types::EphemeralSpawnRequest& request, std::string_view label,
                                const MissionWorkspace& mission, const types::RadurManifest& manifest,
                                core::Timestamp started_at, std::chrono::milliseconds latency) {
  memory::EphemeralRunRow row;
  row.id = core::Uuid::new_v4().to_string();
  row.parent_radur_id = request.parent.to_string();
  row.label = std::string(label);
  row.worker_name = mission.name();
  row.radur_type = request.radur_type;
  row.task = memory::truncate_for_record(request.message);
  row.provider = manifest.model.provider;
  row.model = manifest.model.model;
  row.latency_ms = latency.count();
  row.started_at = core::format_rfc3339(started_at);
  row.finished_at = core::format_rfc3339(core::now_utc());
  return row;
}

}  // namespace

std::expected<types::EphemeralSpawnResult, KernelError> spawn_ephemeral_worker(
    CorvexaKernel& kernel, types::EphemeralSpawnRequest request, const runtime::turn::TurnContext* caller) {
  if (kernel.is_shutting_down()) return std::unexpected(KernelError(CorvexaError::shutting_down()));
  const auto config = kernel.config_snapshot();
  const auto parent = kernel.radur_registry().get(request.parent);
  if (!parent) return std::unexpected(KernelError(CorvexaError::radur_not_found(request.parent.to_string())));
  if (parent->state == types::RadurState::Suspended) {
    return std::unexpected(denied("Radur '" + parent->name + "' is suspended and cannot spawn an ephemeral worker"));
  }
  const std::uint32_t depth = caller ? caller->call_depth : 0;
  if (depth >= config->max_radur_call_depth) {
    return std::unexpected(denied(fmt::format(
        "Ephemeral worker spawn depth exceeded (max {}). A worker that spawns a worker stacks turns on one task; "
        "raise `max_radur_call_depth` or restructure the task through the task queue.",
        config->max_radur_call_depth)));
  }
  if (auto quota = enforce_radur_cost_quota(kernel, parent->id, parent->manifest.resources); !quota) {
    return std::unexpected(KernelError(std::move(quota.error())));
  }
  if (auto budget = kernel.metering().check_global_budget(kernel.current_budget()); !budget) {
    return std::unexpected(KernelError(std::move(budget.error())));
  }

  types::RadurManifest manifest;
  std::optional<std::vector<std::string>> template_tools;
  if (request.radur_type) {
    auto loaded = load_radur_template(kernel.home_dir(), *request.radur_type);
    if (!loaded) return std::unexpected(invalid(loaded.error().display()));
    template_tools = loaded->manifest.capabilities.tools;
    manifest = worker_manifest_from_template(std::move(loaded->manifest));
  } else {
    manifest = worker_manifest_from_parent(parent->manifest);
  }
  auto tools = ephemeral_tool_set(*kernel.available_tools(parent->id), template_tools, request.tools);
  if (!tools) return std::unexpected(KernelError(std::move(tools.error())));
  auto label = checked_label(request.label);
  if (!label) return std::unexpected(std::move(label.error()));

  // From here the folder exists; leaving this function by any road deletes it.
  auto mission = MissionWorkspace::create(kernel.home_dir(), *label);
  if (!mission) return std::unexpected(std::move(mission.error()));

  manifest.name = mission->name();
  manifest.workspace = mission->path().string();
  manifest.autonomous.reset();
  manifest.triggers.clear();
  manifest.resources = parent->manifest.resources;
  manifest.capabilities.tools.clear();
  for (const auto& tool : *tools) manifest.capabilities.tools.push_back(tool.name);
  manifest.mcp_servers = parent->manifest.mcp_servers;
  manifest.mcp_disabled = parent->manifest.mcp_disabled;
  manifest.skills = parent->manifest.skills;
  manifest.skills_disabled = parent->manifest.skills_disabled;
  if (request.system_prompt) manifest.model.system_prompt = *request.system_prompt;
  if (request.model_override) apply_model_override(manifest, *request.model_override);
  TurnPromptFacts facts;
  facts.hook_sections = collect_hook_prompt_sections(
      kernel.hook_registry(), manifest.name, parent->id.to_string(),
      worker_hook_data(request.message, runtime::prompt::collect_granted_tool_names_and_hints(*tools).first,
                       mission->path()));
  manifest.model.system_prompt = build_turn_system_prompt(manifest, *tools, facts);

  const auto& provider = manifest.model.provider;
  if (provider_exhausted_blocks_call(kernel.flag_provider_budget_if_exhausted(provider), manifest,
                                     config->fallback_providers)) {
    return std::unexpected(KernelError(CorvexaError::quota_exceeded(
        fmt::format("Provider '{}' hourly budget exhausted and the worker has no fallback chain", provider))));
  }
  apply_inference_params(manifest.model, *kernel.model_catalog(), *kernel.model_overrides().snapshot());
  auto driver = resolve_driver_for_owner(*config, manifest, kernel.driver_wiring());
  if (!driver) return std::unexpected(KernelError(std::move(driver.error())));

  memory::Session session = memory::Session::create(parent->id);
  session.label = std::string(kWorkerSessionLabelPrefix) + mission->name();
  const auto artifact_dir = kernel.data_dir() / "artifacts";
  // The mission folder lies outside the servers' shared roots: the worker's
  // own connections let them reach it, and close before it is deleted.
  const auto mcp_pool = build_radur_mcp_pool(kernel, mission->path());
  auto executor = make_turn_tool_executor(manifest, *tools, *config, named_workspaces_of(manifest, *config),
                                          &kernel.process_manager(), artifact_dir, &kernel.checkpoints(), nullptr,
                                          {}, mcp_pool ? mcp_pool.get() : &kernel.mcp().connections());
  auto engine = kernel.context_engines().global(*config);
  auto metered = std::make_shared<MeteredDriver>(std::move(*driver));

  runtime::turn::TurnInputs inputs;
  inputs.manifest = &manifest;
  inputs.user_message = request.message;
  inputs.session = &session;
  inputs.memory = kernel.memory_substrate().get();
  inputs.driver = metered;
  // The worker acts for its parent, one call deeper: a worker it spawns in
  // turn is checked against the depth limit from there.
  inputs.kernel = kernel.bound_handle(parent->id, std::nullopt, depth + 1);
  inputs.hooks = &kernel.hook_registry();
  inputs.artifact_dir = artifact_dir;
  inputs.available_tools = *tools;
  inputs.tools = executor.get();
  inputs.context_engine = engine.get();

  // A worker compacts by the daemon-wide section alone, and runs under the
  // loop's own harness: it is an agent's helper, not a turn a person started.
  runtime::turn::LoopOptions options = configured_loop_options(*config, std::nullopt);
  options.harness.reset();
  options.max_iterations = worker_iteration_cap(request.max_iterations, config->radur_max_iterations);
  options.approval_wait_secs = std::max(config->approval.timeout_secs, kWorkerMinApprovalWaitSecs);
  // Its own interrupt, in no kernel table; stopping the parent's running
  // turn, which waits on this worker, stops it too.
  const auto upstream = caller ? kernel.running_turns().any_interrupt_for(parent->id.to_string()) : std::nullopt;
  options.interrupt = upstream ? runtime::turn::SessionInterrupt::child_of(*upstream) : runtime::turn::SessionInterrupt();
  // The transient session is never stored.
  options.incognito = true;

  std::stop_source stop;
  std::optional<std::stop_callback<std::function<void()>>> on_caller;
  if (caller) on_caller.emplace(caller->stop, [&stop] { stop.request_stop(); });
  std::stop_callback on_shutdown(kernel.shutdown_token(), [&stop] { stop.request_stop(); });
  runtime::turn::TurnContext context;
  context.stop = stop.get_token();
  context.call_depth = depth + 1;
  if (caller) {
    context.held_radur_locks = caller->held_radur_locks;
    context.held_session_locks = caller->held_session_locks;
  }
  context.radur_id = parent->id.to_string();
  context.session_id = session.id.to_string();
  context.radur_name = mission->name();

  core::log::event(Level::Info, "Spawning ephemeral worker",
                   {{"parent_id", parent->id.to_string()},
                    {"parent", parent->name},
                    {"mission", mission->name()},
                    {"workspace", mission->path().string()},
                    {"tool_count", tools->size()},
                    {"depth", depth}});
  const auto started_at = core::now_utc();
  const auto started = std::chrono::steady_clock::now();
  runtime::turn::TurnResult result = runtime::turn::run_radur_loop(inputs, options, context);
  const auto latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  const memory::EphemeralRunStore runs(kernel.memory_substrate()->pool());
  auto row = run_row(request, *label, *mission, manifest, started_at, latency);
  if (!result) {
    // Calls that answered before the failure were paid: they are billed to
    // the parent as they are, without the caps, as for any failed turn.
    if (metered->calls() > 0) {
      TurnUsage usage;
      usage.radur_id = parent->id;
      usage.billed_radur_id = parent->id;
      usage.model = manifest.model.model;
      usage.provider = manifest.model.provider;
      usage.pricing_model = manifest.model.model;
      usage.usage = metered->usage();
      usage.latency_ms = static_cast<std::uint64_t>(latency.count());
      record_turn_usage(kernel, usage, manifest.resources, /*checked=*/false);
    }
    row.status = "failed";
    row.error = result.error().display();
    memory::record_ephemeral_run(runs, row);
    return std::unexpected(KernelError(std::move(result.error())));
  }

  TurnUsage usage;
  usage.radur_id = parent->id;
  usage.billed_radur_id = parent->id;
  usage.model = result->last_model.value_or(manifest.model.model);
  usage.provider = result->last_provider.value_or(manifest.model.provider);
  usage.pricing_model = manifest.model.model;
  usage.usage = metered->usage();
  usage.tool_calls = static_cast<std::uint32_t>(result->decision_traces.size());
  usage.latency_ms = static_cast<std::uint64_t>(latency.count());
  const auto priced = priced_usage_record(*kernel.model_catalog(), config->fx, usage);
  if (auto recorded = kernel.metering().check_all_and_record(priced, parent->manifest.resources, kernel.current_budget());
      !recorded) {
    core::log::event(Level::Warn, "Post-call quota check failed for an ephemeral worker; recording usage anyway",
                     {{"parent_id", parent->id.to_string()}, {"mission", mission->name()}, {"error", recorded.error()}});
    if (auto stored = kernel.metering().record(priced); !stored) {
      core::log::event(Level::Warn, "Failed to record turn usage",
                       {{"radur_id", parent->id.to_string()}, {"error", stored.error()}});
    }
  }

  row.status = "completed";
  row.response = memory::truncate_for_record(result->response);
  row.iterations = result->iterations;
  row.tool_calls = usage.tool_calls;
  row.input_tokens = clamped(usage.usage.input_tokens);
  row.output_tokens = clamped(usage.usage.output_tokens);
  row.cost_usd = priced.cost_usd;
  row.truncated = result->max_iterations_reached;
  memory::record_ephemeral_run(runs, row);

  core::log::event(Level::Info, "Ephemeral worker finished",
                   {{"parent_id", parent->id.to_string()},
                    {"mission", mission->name()},
                    {"iterations", result->iterations},
                    {"truncated", result->max_iterations_reached},
                    {"latency_ms", static_cast<std::uint64_t>(latency.count())}});
  if (result->max_iterations_reached) {
    // No notification routing exists to carry this further; the log keeps it.
    core::log::event(Level::Warn,
                     fmt::format("Ephemeral worker \"{}\" hit the iteration cap after {} iterations — delivered a "
                                 "partial response",
                                 mission->name(), result->iterations),
                     {{"parent_id", parent->id.to_string()}});
  }

  types::EphemeralSpawnResult out;
  out.name = mission->name();
  out.response = std::move(result->response);
  out.iterations = result->iterations;
  if (priced.cost_usd > 0.0) out.cost_usd = priced.cost_usd;
  out.tools = manifest.capabilities.tools;
  return out;
}

}  // namespace corvexa::kernel
