#pragma once

// The built-in slash commands: one constant table shared by the chat bridge
// and the dashboard's command list, and the lookup by name. Constant data;
// safe from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvexa::types::commands {

// Where a command is offered (bits of CommandDef::surfaces).
inline constexpr std::uint8_t kChannelSurface = 2;
inline constexpr std::uint8_t kDashboardSurface = 4;

enum class CommandCategory : std::uint8_t { Session, Info, Automation, Monitoring, General };
// The side that executes a dashboard command.
enum class CommandExec : std::uint8_t { Client, Backend };

struct SubcommandDef {
  std::string_view usage;
  std::string_view description;
};

struct CommandDef {
  std::string_view name;  // lower case, without the "/"
  std::span<const std::string_view> aliases;
  std::string_view args_hint;  // empty when the command takes no arguments
  std::string_view description;
  std::span<const SubcommandDef> subcommands;
  std::uint8_t surfaces = 0;
  CommandCategory category = CommandCategory::General;
  std::optional<CommandExec> exec;

  bool offered_on(std::uint8_t surface) const { return (surfaces & surface) != 0; }
};

// Every command, in help and lookup order (grouped by category).
std::span<const CommandDef> command_table();

// The first row whose name or one of whose aliases equals `name` byte for
// byte, after one leading "/" is dropped; none otherwise.
const CommandDef* lookup(std::string_view name);

std::string_view exec_name(CommandExec exec);

}  // namespace corvexa::types::commands
