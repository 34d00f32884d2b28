/*
 * Turns one slash command into the Json frame that answers it. handle_command checks the name
 * against a fixed list, then the caller's role, and only then runs a branch or one of the helpers.
 * Kernel failures arrive as values, and the helpers turn them into error frames through two shared
 * frame builders. Two things outlive a call: the verbose level, kept in a cell shared with the
 * connection, and the compaction task, which holds its own references to the kernel and the
 * sender.
 */
#include "api/chat/chat_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "api/chat/chat_access.h"
#include "api/chat/chat_threads.h"
#include "api/routes/goals/goal_routes.h"
#include "kernel/goals/goal_text.h"
#include "core/log.h"
#include "core/text.h"
#include "types/scheduler/goal.h"

namespace corvexa::api::chat {

namespace {

constexpr std::string_view kGoalUsage = "Usage: /goal <description> [--loop-engineering]";
// Indexed by the level stored in the verbose cell, so the order must match the 0, 1 and 2 that
// verbose_command writes.
constexpr std::array<std::string_view, 3> kVerboseLabels = {"off", "on", "full"};

// The success frame. Callers add command-specific fields such as "session_id" or "goal_id" to the
// returned object.
Json result(std::string_view command, std::string message) {
  return Json{{"type", "command_result"}, {"command", command}, {"message", std::move(message)}};
}

// The failure frame carries its text under "content", not "message", and does not name the
// command.
Json error(std::string content) { return Json{{"type", "error"}, {"content", std::move(content)}}; }

// Rounds to a fixed number of decimals: fixed(0.01234, 4) gives "0.0123". Output longer than the
// buffer is cut short but still terminated.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The role an HTTP twin of the command needs.
ChatAction action_of(std::string_view command, std::string_view args) {
  // Without an argument "model" only reports the current model, so a caller who may only read can
  // use it; with one it switches the model.
  if (command == "model") return args.empty() ? ChatAction::Read : ChatAction::Manage;
  // A new command that changes state must be listed here, or it falls through to Read and every
  // role may run it.
  for (const std::string_view manage : {"new", "reset", "reboot", "compact", "stop", "goal"}) {
    if (command == manage) return ChatAction::Manage;
  }
  return ChatAction::Read;
}

// Empty `args` reports the agent's model; anything else is passed to the kernel unchanged as the
// new model.
Json model_command(ChatKernel& kernel, const types::RadurId& radur, std::string_view args) {
  if (args.empty()) {
    const auto entry = kernel.agent(radur);
    if (!entry) return error("Radur not found");
    return result("model", "Current model: " + entry->model + " (provider: " + entry->provider + ")");
  }
  if (auto set = kernel.set_model(radur, std::string(args)); !set) {
    return error("Model switch failed: " + set.error().display());
  }
  // The entry is read again after the switch, so the answer shows the model and provider the
  // registry now holds, not the text typed. If the agent is gone by then, the typed name is echoed
  // and the frame has no "model" or "provider" field.
  const auto entry = kernel.agent(radur);
  if (!entry) return result("model", "Model switched to: " + std::string(args));
  Json frame = result("model", "Model switched to: " + entry->model + " (provider: " + entry->provider + ")");
  frame["model"] = entry->model;
  frame["provider"] = entry->provider;
  return frame;
}

// Takes "off", "on" or "full" in any letter case. The level is written to the cell shared with the
// connection, not to the kernel.
Json verbose_command(const VerboseCell& verbose, std::string_view args) {
  const std::string level = core::to_lower(args);
  std::uint8_t selected = 0;
  if (level == "off") {
    selected = 0;
  } else if (level == "on") {
    selected = 1;
  } else if (level == "full") {
    selected = 2;
  } else {
    // No argument, or an unknown word, steps to the next level and wraps around: from 2 ("full")
    // to 0 ("off"), then 1 ("on"), then 2 again.
    const std::uint8_t current = verbose->load();
    selected = current == 0 ? 1 : current == 1 ? 2 : 0;
  }
  verbose->store(selected);
  return result("verbose", "Verbose level: **" + std::string(kVerboseLabels[selected]) + "**");
}

Json usage_command(ChatKernel& kernel, const types::RadurId& radur) {
  const auto usage = kernel.usage(radur);
  if (!usage) return error("Usage query failed: " + usage.error().display());
  std::string message = "Session usage: ~" + std::to_string(usage->input_tokens) + " in / ~" +
                        std::to_string(usage->output_tokens) + " out (~" +
                        std::to_string(usage->input_tokens + usage->output_tokens) + " total)";
  // A cost of zero is left out. With 1200 tokens in, 300 out and a cost of 0.0123 the text ends
  // "(~1500 total) | $0.0123".
  if (usage->cost_usd > 0) message += " | $" + fixed(usage->cost_usd, 4);
  return result("usage", std::move(message));
}

// A budget limit as the budget line shows it: "$" and two decimals, or
// "unlimited" for none.
std::string budget_limit(double limit) { return limit > 0 ? "$" + fixed(limit, 2) : "unlimited"; }

Json budget_command(ChatKernel& kernel) {
  const auto budget = kernel.budget();
  if (!budget) {
    // The failure's text may name internals; the client gets a fixed line.
    core::log::event(core::log::Level::Error, "failed to query budget status",
                     {{"error", budget.error().display()}});
    return error("Budget status is temporarily unavailable.");
  }
  // Spend gets four decimals and the limit two: a spend of 0.5 with an hourly limit of 0 reads
  // "Hourly: $0.5000 / unlimited".
  const auto part = [](std::string_view label, double spend, double limit) {
    return std::string(label) + ": $" + fixed(spend, 4) + " / " + budget_limit(limit);
  };
  return result("budget", part("Hourly", budget->hourly_spend, budget->hourly_limit) + "  |  " +
                              part("Daily", budget->daily_spend, budget->daily_limit) + "  |  " +
                              part("Monthly", budget->monthly_spend, budget->monthly_limit));
}

Json context_command(ChatKernel& kernel, const types::RadurId& radur) {
  const auto report = kernel.context_report(radur);
  if (!report) return error("Context report failed: " + report.error().display());
  // A report without "text" is shown whole as dumped JSON, and one without "pressure" counts as
  // "low".
  Json frame = result("context", report->value("text", dump_json(*report)));
  frame["context_pressure"] = core::ascii_lower(report->value("pressure", std::string("low")));
  return frame;
}

Json peers_command(ChatKernel& kernel) {
  // This build starts no peer node: with networking on, there is none yet.
  if (!kernel.config()->network_enabled) return result("peers", "KTW network disabled.");
  return result("peers", "KTW peer node not started.");
}

// Parsing, the description check and the store check all come before the launch, so a refusal at
// any of them creates no goal.
Json goal_command(ChatKernel& chat, const types::RadurId& radur, std::string_view args) {
  const auto parsed = types::parse_goal_args(args);
  if (!parsed) return error(std::string(kGoalUsage));
  const auto& [description, loop] = *parsed;
  if (auto refused = routes::goals::goal_description_refusal(description)) return error(std::move(*refused));
  const auto port = chat.goal_port();
  if (!port) return error("Failed to create goal: goal store not available");
  auto launched = routes::goals::create_and_start_goal(*port, radur, description, loop);
  if (!launched) return error(launched.error());
  Json frame = result("goal", corvexa::kernel::goals::goal_launch_message(launched->started, launched->goal_id, description));
  frame["goal_id"] = launched->goal_id;
  // A launch can succeed with `started` false; the client still gets the goal's id, and the
  // message is worded from the same flag.
  frame["started"] = launched->started;
  return frame;
}

// Starts the detached compaction task and answers at once.
Json compact_command(const std::shared_ptr<ChatKernel>& kernel, const SharedSender& sender,
                     const types::RadurId& radur) {
  // Captured by value because the task may still run after handle_command has returned and its
  // reference parameters are gone; the copied pointers keep the kernel and sender alive.
  spawn_chat_thread([kernel, sender, radur] {
    auto summary = kernel->compact(radur);
    const Json frame = summary ? Json{{"type", "compaction:complete"}, {"command", "compact"}, {"message", *summary}}
                               : Json{{"type", "compaction:error"},
                                      {"command", "compact"},
                                      {"content", "Compaction failed: " + summary.error().display()}};
    (void)send_json(*sender, frame);
  });
  return Json{{"type", "compaction:started"}, {"command", "compact"}, {"message", "Compaction started."}};
}

}  // namespace

// Runs on the calling thread and returns the frame instead of sending it; `sender` is used only by
// the compaction task.
Json handle_command(const std::shared_ptr<ChatKernel>& kernel, const SharedSender& sender,
                    const types::RadurId& radur, std::string_view command, std::string_view args,
                    const VerboseCell& verbose, const std::optional<AuthenticatedApiUser>& caller) {
  static constexpr std::array<std::string_view, 14> kCommands = {"new",   "reset",   "reboot",  "compact", "stop",
                                                                "model", "usage",   "context", "verbose", "queue",
                                                                "budget", "peers",  "a2a",     "goal"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) {
    return error("Unknown command: " + std::string(command));
  }
  // Checked before any branch touches the kernel. Dereferencing `caller` relies on role_allows
  // accepting an absent one, so a refusal implies a user is present.
  if (!role_allows(caller, action_of(command, args))) return error(role_refusal(*caller));
  if (command == "new") {
    auto session = kernel->new_session(radur);
    if (!session) return error("New session failed: " + session.error().display());
    Json frame = result("new", "New session created.");
    frame["session_id"] = session->to_string();
    return frame;
  }
  if (command == "reset") {
    if (auto done = kernel->reset_sessions(radur); !done) return error("Reset failed: " + done.error().display());
    return result("reset", "Session reset. Chat history cleared.");
  }
  if (command == "reboot") {
    if (auto done = kernel->reboot_sessions(radur); !done) return error("Reboot failed: " + done.error().display());
    return result("reboot", "Session rebooted. Context cleared.");
  }
  if (command == "compact") return compact_command(kernel, sender, radur);
  if (command == "stop") {
    auto stopped = kernel->stop_runs(radur);
    if (!stopped) return error("Stop failed: " + stopped.error().display());
    // Finding nothing to stop is a normal answer, not an error; only a failed kernel call takes
    // the error path above.
    return result("stop", *stopped ? "Run cancelled." : "No active run to cancel.");
  }
  if (command == "model") return model_command(*kernel, radur, args);
  if (command == "usage") return usage_command(*kernel, radur);
  if (command == "context") return context_command(*kernel, radur);
  if (command == "verbose") return verbose_command(verbose, args);
  if (command == "queue") {
    return result("queue", kernel->has_active_turn(radur) ? "Radur is processing a request..." : "Radur is idle.");
  }
  if (command == "budget") return budget_command(*kernel);
  if (command == "peers") return peers_command(*kernel);
  if (command == "a2a") return result("a2a", "No external A2A agents discovered.");
  // Only "goal" is left here. A name added to kCommands without its own branch above would be run
  // as a goal.
  return goal_command(*kernel, radur, args);
}

}  // namespace corvexa::api::chat
