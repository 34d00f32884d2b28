#include "types/tool/tool_profile.h"

#include <span>
#include <string_view>

namespace corvexa::types {
namespace {

using Names = std::span<const std::string_view>;

constexpr std::string_view kMinimal[] = {"file_read", "file_list"};
constexpr std::string_view kCoding[] = {"file_read", "file_write", "file_list", "shell_exec", "web_fetch"};
constexpr std::string_view kResearch[] = {"web_fetch", "web_search", "file_read", "file_write"};
constexpr std::string_view kMessaging[] = {"radur_send",      "radur_list",   "channel_send", "channel_dm",
                                           "channel_members", "memory_store", "memory_list",  "memory_recall"};
// Every name of coding, research and messaging, once each.
constexpr std::string_view kAutomation[] = {"file_read",     "file_write",      "file_list",    "shell_exec",
                                            "web_fetch",     "web_search",      "radur_send",   "radur_list",
                                            "channel_send",  "channel_dm",      "channel_members", "memory_store",
                                            "memory_list",   "memory_recall"};
constexpr std::string_view kEverything[] = {kAllTools};

Names names_of(ToolProfile profile) {
  switch (profile) {
    case ToolProfile::Minimal: return kMinimal;
    case ToolProfile::Coding: return kCoding;
    case ToolProfile::Research: return kResearch;
    case ToolProfile::Messaging: return kMessaging;
    case ToolProfile::Automation: return kAutomation;
    case ToolProfile::Full:
    case ToolProfile::Custom: return kEverything;
  }
  return kEverything;
}

}  // namespace

std::vector<std::string> tool_profile_tools(ToolProfile profile) {
  const Names names = names_of(profile);
  return {names.begin(), names.end()};
}

}  // namespace corvexa::types
