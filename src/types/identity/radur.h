#pragma once

// The lifecycle state, permission mode and display identity of a known agent,
// the manifest's session and web-search modes, and the hook event kinds. All
// plain values; the functions are pure and safe from any thread.
//
// Written forms (serde_describe below): each enumeration value is its name as
// a plain string in every format. Readers also take a one-entry map keyed by
// the name with an empty value (JSON null; in TOML an empty table or array)
// and, in MessagePack, the value's position.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// Where an agent is in its life. Stored (JSON string) lower-case, shown
// capitalised (display_name).
enum class RadurState : std::uint8_t { Created, Running, Suspended, Terminated, Crashed };

constexpr auto serde_describe(serde::Tag<RadurState>) {
  return serde::enumeration<RadurState>("RadurState", {{RadurState::Created, "created"},
                                                       {RadurState::Running, "running"},
                                                       {RadurState::Suspended, "suspended"},
                                                       {RadurState::Terminated, "terminated"},
                                                       {RadurState::Crashed, "crashed"}});
}

// The form the API's agent views, the WebSocket snapshot and agent listings
// show: "Created", "Running", "Suspended", "Terminated", "Crashed".
std::string_view display_name(RadurState state);

// What an agent may do with tools. Stored with the agent's row (see
// radur_entry.h), so a restricted agent stays restricted after a restart; a
// row written before the mode was kept restores in Full mode.
enum class RadurMode : std::uint8_t {
  Observe,  // no tools at all
  Assist,   // only the read-only tools of kAssistModeTools
  Full,     // every tool the agent has
};

constexpr auto serde_describe(serde::Tag<RadurMode>) {
  return serde::enumeration<RadurMode>(
      "RadurMode", {{RadurMode::Observe, "observe"}, {RadurMode::Assist, "assist"}, {RadurMode::Full, "full"}});
}

// The tools an agent in Assist mode keeps, compared byte for byte.
inline constexpr std::array<std::string_view, 7> kAssistModeTools{
    "file_read", "file_list", "memory_list", "memory_recall", "web_fetch", "web_search", "radur_list",
};

// Whether `mode` lets an agent use the tool called `tool_name`.
bool mode_allows_tool(RadurMode mode, std::string_view tool_name);

// The tools `mode` allows, in their given order: none in Observe, those named
// in kAssistModeTools in Assist, all of them in Full. `Tool` is any record with
// a text `name` (the tool definitions handed to a model).
template <class Tool>
  requires requires(const Tool& t) {
    { t.name } -> std::convertible_to<std::string_view>;
  }
std::vector<Tool> filter_tools(RadurMode mode, std::vector<Tool> tools) {
  std::erase_if(tools, [mode](const Tool& t) { return !mode_allows_tool(mode, t.name); });
  return tools;
}

// Whether a run reuses the agent's session or starts a fresh one (for cron
// and trigger fires, the derived fire sessions). A manifest without the key
// has Persistent; cron jobs, triggers and workflow steps hold it optionally.
enum class SessionMode : std::uint8_t { Persistent, New };

constexpr auto serde_describe(serde::Tag<SessionMode>) {
  return serde::enumeration<SessionMode>("SessionMode",
                                         {{SessionMode::Persistent, "persistent"}, {SessionMode::New, "new"}});
}

// "Persistent" or "New", for diagnostics.
std::string_view display_name(SessionMode mode);

// Whether web search results feed the prompt: never, only when the agent's
// model cannot call tools itself (the default), or every turn.
enum class WebSearchAugmentationMode : std::uint8_t { Off, Auto, Always };

constexpr auto serde_describe(serde::Tag<WebSearchAugmentationMode>) {
  using M = WebSearchAugmentationMode;
  return serde::enumeration<M>("WebSearchAugmentationMode", {{M::Off, "off"}, {M::Auto, "auto"}, {M::Always, "always"}});
}

// The points at which the runtime calls registered hook handlers. No written
// form; compared and hashed by value (hook registries are keyed by them).
enum class HookEvent : std::uint8_t {
  BeforeToolCall,
  AfterToolCall,
  TransformToolResult,
  BeforePromptBuild,
  RadurLoopEnd,
};

// The value's own name ("BeforeToolCall", ...), for diagnostics.
std::string_view display_name(HookEvent event);

// How an agent is shown. Its JSON form always has the three keys, each a
// string or null; a missing key reads as absent.
struct RadurIdentity {
  std::optional<std::string> emoji;
  std::optional<std::string> avatar_url;
  std::optional<std::string> color;

  friend bool operator==(const RadurIdentity&, const RadurIdentity&) = default;
};

constexpr auto serde_describe(serde::Tag<RadurIdentity>) {
  using serde::field;
  using I = RadurIdentity;
  return serde::record<I>("RadurIdentity", field("emoji", &I::emoji), field("avatar_url", &I::avatar_url),
                          field("color", &I::color));
}

}  // namespace corvexa::types
