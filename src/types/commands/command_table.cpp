/*
 * Holds the fixed table of slash commands and answers lookups in it. Rows are built by a small
 * helper with the common fields; a pass over the finished rows then attaches aliases and
 * subcommands to the few that have them. Callers get views and pointers into this one constant
 * table, so nothing they receive needs freeing.
 */
#include "types/commands/command_table.h"

#include <algorithm>
#include <array>

namespace corvexa::types::commands {

namespace {

using C = CommandCategory;
using E = CommandExec;
// Short forms that keep the rows below narrow. They are combined as bits: `kCh | kDb` puts a
// command on both surfaces, and 0, as for "kill", on neither.
constexpr std::uint8_t kCh = kChannelSurface;
constexpr std::uint8_t kDb = kDashboardSurface;

// This array and the two after it have static storage, so they last as long as the table rows that
// are given them.
constexpr std::array<std::string_view, 1> kExitAliases = {"quit"};
constexpr std::array<SubcommandDef, 2> kTriggerSubcommands = {{{"add <agent> <pattern> <prompt>", "create trigger"},
                                                               {"del <id>", "remove trigger"}}};
constexpr std::array<SubcommandDef, 3> kScheduleSubcommands = {{{"add <agent> <cron-5-fields> <message>", "create job"},
                                                                {"del <id>", "remove job"},
                                                                {"run <id>", "run job now"}}};

// Aliases and subcommands start empty. Leaving out `exec` stores nullopt, which is distinct from
// both Client and Backend; "radur" and "think" are such rows.
constexpr CommandDef row(std::string_view name, std::string_view hint, std::string_view description, C category,
                         std::uint8_t surfaces, std::optional<E> exec = std::nullopt) {
  return CommandDef{name, {}, hint, description, {}, surfaces, category, exec};
}

// The size must match the number of rows: more rows than 38 do not compile, while a larger size
// would leave blank entries at the end.
const std::array<CommandDef, 38> kCommands = [] {
  std::array<CommandDef, 38> rows = {{
      row("agents", "", "List running agents", C::Session, kCh | kDb, E::Client),
      row("radur", "<name>", "Select which agent to talk to", C::Session, kCh),
      row("new", "", "Reset session (clear messages)", C::Session, kCh | kDb, E::Backend),
      row("reset", "", "Reset current session (clear history, same session id)", C::Session, kDb, E::Backend),
      row("reboot", "", "Hard reset session (full context clear, no summary)", C::Session, kCh | kDb, E::Backend),
      row("compact", "", "Trigger LLM session compaction", C::Session, kCh | kDb, E::Backend),
      row("model", "[name]", "Show or switch agent model", C::Session, kCh | kDb, E::Backend),
      row("stop", "", "Cancel current agent run", C::Session, kCh | kDb, E::Backend),
      row("usage", "", "Show session token usage and cost", C::Session, kCh | kDb, E::Backend),
      row("think", "[on|off]", "Toggle extended thinking", C::Session, kCh | kDb),
      row("verbose", "[off|on|full]", "Cycle tool detail level", C::Session, kDb, E::Backend),
      row("info", "", "Show current agent info", C::Info, kDb, E::Client),
      row("models", "", "List available AI models", C::Info, kCh),
      row("providers", "", "Show configured providers", C::Info, kCh),
      row("skills", "", "List installed skills", C::Info, kCh),
      row("hands", "", "List available and active hands", C::Info, kCh),
      row("status", "", "Show system status", C::Info, kCh | kDb),
      row("workflows", "", "List workflows", C::Automation, kCh),
      row("workflow", "run <name> [input]", "Run a workflow", C::Automation, kCh),
      row("triggers", "", "List event triggers", C::Automation, kCh),
      row("trigger", "", "Manage event triggers", C::Automation, kCh),
      row("schedules", "", "List cron jobs", C::Automation, kCh),
      row("schedule", "", "Manage cron jobs", C::Automation, kCh),
      row("goal", "<description> [--loop-engineering]", "Create an autonomous goal and start driving it",
          C::Automation, kCh | kDb, E::Backend),
      row("approvals", "", "List pending approvals", C::Automation, kCh),
      row("approve", "<id>", "Approve a request", C::Automation, kCh),
      row("reject", "<id>", "Reject a request", C::Automation, kCh),
      row("budget", "", "Show spending limits and current costs", C::Monitoring, kCh | kDb, E::Backend),
      row("context", "", "Show context window usage and pressure", C::Monitoring, kDb, E::Backend),
      row("queue", "", "Check if the agent is processing", C::Monitoring, kDb, E::Backend),
      row("peers", "", "Show KTW peer network status", C::Monitoring, kCh | kDb, E::Backend),
      row("a2a", "", "List discovered external A2A agents", C::Monitoring, kCh | kDb, E::Backend),
      row("btw", "<question>", "Ask a side question (ephemeral, not saved to session)", C::General, kCh),
      row("start", "", "Show welcome message", C::General, kCh),
      row("help", "", "Show this help", C::General, kCh | kDb, E::Client),
      row("clear", "", "Clear chat history", C::General, kDb, E::Client),
      row("kill", "", "Kill the current agent and quit", C::General, 0),
      row("exit", "", "End chat session", C::General, kDb),
  }};
  // Matches on the exact name, so renaming one of these three rows without changing its line here
  // silently drops its subcommands or aliases.
  for (auto& command : rows) {
    if (command.name == "trigger") command.subcommands = kTriggerSubcommands;
    if (command.name == "schedule") command.subcommands = kScheduleSubcommands;
    if (command.name == "exit") command.aliases = kExitAliases;
  }
  return rows;
}();

}  // namespace

std::span<const CommandDef> command_table() { return kCommands; }

const CommandDef* lookup(std::string_view name) {
  // Removes one slash at most: "/quit" becomes "quit" and reaches the "exit" row through its
  // alias, while "//help" becomes "/help" and finds nothing.
  if (name.starts_with('/')) name.remove_prefix(1);
  // Scans in table order and the first row that fits wins, so a name or alias used twice would
  // hide the later row. The comparison is case-sensitive.
  const auto found = std::find_if(kCommands.begin(), kCommands.end(), [name](const CommandDef& command) {
    return command.name == name ||
           std::find(command.aliases.begin(), command.aliases.end(), name) != command.aliases.end();
  });
  // Null means an unknown command; otherwise the pointer leads into the constant table and stays
  // valid after the call.
  return found == kCommands.end() ? nullptr : &*found;
}

// Takes a plain CommandExec, so a caller must first deal with rows whose `exec` is empty.
std::string_view exec_name(CommandExec exec) { return exec == CommandExec::Client ? "client" : "backend"; }

}  // namespace corvexa::types::commands
