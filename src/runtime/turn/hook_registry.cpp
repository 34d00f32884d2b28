#include "runtime/turn/hook_registry.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include <fmt/core.h>

#include "core/log.h"
#include "core/utf8.h"
#include "runtime/prompt/prompt_sections.h"

namespace corvexa::runtime::turn {
namespace {

using core::log::Level;

// The section's content within the per-section caps.
void cap_section(DynamicSection& section) {
  if (section.content.size() > kMaxSectionBytes) {
    section.content.resize(core::utf8_floor_boundary(section.content, kMaxSectionBytes));
  }
  const std::size_t chars = prompt::char_count(section.content);
  if (chars > kMaxSectionChars) {
    section.content.resize(prompt::char_boundary_at(section.content, kKeptSectionChars));
    section.content += fmt::format("\n[truncated: {} → {} chars]", chars, kKeptSectionChars);
  }
}

}  // namespace

void RuntimeHookRegistry::register_handler(types::HookEvent event, std::shared_ptr<HookHandler> handler) {
  Shard& s = shard(event);
  std::unique_lock lock(s.mutex);
  s.handlers.push_back(std::move(handler));
}

std::expected<void, std::string> RuntimeHookRegistry::fire(const HookContext& context) {
  Shard& s = shard(context.event);
  std::shared_lock lock(s.mutex);
  for (const auto& handler : s.handlers) {
    auto outcome = handler->on_event(context);
    if (outcome) continue;
    if (context.event == types::HookEvent::BeforeToolCall) return std::unexpected(std::move(outcome.error()));
    core::log::event(Level::Warn, "Hook handler returned error (non-blocking)",
                     {{"event", std::string(display_name(context.event))},
                      {"radur", context.radur_name},
                      {"error", outcome.error()}});
  }
  return {};
}

std::optional<std::string> RuntimeHookRegistry::fire_transform(const HookContext& context) {
  Shard& s = shard(context.event);
  std::shared_lock lock(s.mutex);
  for (const auto& handler : s.handlers) {
    auto outcome = handler->transform(context);
    if (!outcome) {
      core::log::event(Level::Warn, "TransformToolResult hook handler returned error (skipping)",
                       {{"radur", context.radur_name}, {"error", outcome.error()}});
      continue;
    }
    if (*outcome) return std::move(**outcome);
  }
  return std::nullopt;
}

std::vector<DynamicSection> RuntimeHookRegistry::collect_prompt_sections(const HookContext& context) {
  Shard& s = shard(context.event);
  std::shared_lock lock(s.mutex);
  std::vector<DynamicSection> kept;
  kept.reserve(s.handlers.size());
  std::size_t total = 0;
  for (const auto& handler : s.handlers) {
    if (auto observed = handler->on_event(context); !observed) {
      core::log::event(Level::Warn, "BeforePromptBuild on_event returned error (continuing)",
                       {{"radur", context.radur_name}, {"error", observed.error()}});
    }
    auto provided = handler->provide_prompt_section(context);
    if (!provided) {
      core::log::event(Level::Warn, "BeforePromptBuild provide_prompt_section returned error (skipping)",
                       {{"radur", context.radur_name}, {"error", provided.error()}});
      continue;
    }
    if (!*provided) continue;
    DynamicSection section = std::move(**provided);
    cap_section(section);
    const std::size_t chars = prompt::char_count(section.content);
    if (total + chars > kMaxTotalSectionChars) {
      core::log::event(Level::Warn, "Dropping prompt section: total dynamic-section budget exceeded",
                       {{"radur", context.radur_name},
                        {"provider", section.provider},
                        {"section_chars", chars},
                        {"total_chars", total},
                        {"cap", kMaxTotalSectionChars}});
      continue;
    }
    total += chars;
    kept.push_back(std::move(section));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const DynamicSection& a, const DynamicSection& b) {
    return std::tie(a.provider, a.heading) < std::tie(b.provider, b.heading);
  });
  return kept;
}

}  // namespace corvexa::runtime::turn
