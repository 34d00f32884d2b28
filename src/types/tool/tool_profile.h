#pragma once

// Ready-made sets of built-in tools that a manifest names by one word
// (`profile = "coding"`) instead of listing tools one by one.

#include <cstdint>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// Seven profiles. Full and custom both stand for every tool; what sets
// custom apart is that the manifest's own capability settings decide.
enum class ToolProfile : std::uint8_t { Minimal, Coding, Research, Messaging, Automation, Full, Custom };

// Written as the name in every format; read from the name, a one-entry map
// from the name to an empty value, and in MessagePack the index 0 to 6.
constexpr auto serde_describe(serde::Tag<ToolProfile>) {
  return serde::enumeration<ToolProfile>("ToolProfile", {{ToolProfile::Minimal, "minimal"},
                                                         {ToolProfile::Coding, "coding"},
                                                         {ToolProfile::Research, "research"},
                                                         {ToolProfile::Messaging, "messaging"},
                                                         {ToolProfile::Automation, "automation"},
                                                         {ToolProfile::Full, "full"},
                                                         {ToolProfile::Custom, "custom"}});
}

// The tool name that stands for every tool.
inline constexpr std::string_view kAllTools = "*";

// The profiles offered for choice, in order; custom is not among them, since
// it means the manifest's own capability settings.
inline constexpr ToolProfile kListedToolProfiles[] = {ToolProfile::Minimal,   ToolProfile::Coding,
                                                      ToolProfile::Research,  ToolProfile::Messaging,
                                                      ToolProfile::Automation, ToolProfile::Full};

// The built-in tool names a profile stands for, in their fixed order (a new
// list owned by the caller); full and custom give the single entry "*".
std::vector<std::string> tool_profile_tools(ToolProfile profile);

}  // namespace corvexa::types
