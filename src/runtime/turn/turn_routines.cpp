/*
 * Provides independent helpers for a turn, each working on its own arguments. Settings are taken
 * from their sources in a fixed order and then bounded, model ids are rewritten to the form a
 * provider expects, and messages, step spans and sessions are prepared for their consumers.
 * Missing or out-of-range input leads to a fallback, a bound or a placeholder, often with a
 * warning, so that the turn can go on.
 */
#include "runtime/turn/turn_routines.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "core/uuid.h"
#include "runtime/turn/manifest_metadata.h"

namespace corvexa::runtime::turn {
namespace {

using core::log::Level;

// Providers that route by organisation-qualified ids ("org/model").
constexpr std::array<std::string_view, 5> kQualifiedIdProviders = {"openrouter", "together", "fireworks", "replicate",
                                                                    "huggingface"};

// Model families and their organisation, first match wins. An entry ending in
// '$' must match the whole base.
struct OrgRule {
  // Seven slots fit the longest row; shorter rows leave empty views at the end. organisation_for
  // has to skip those, because every string starts with an empty prefix.
  std::array<std::string_view, 7> prefixes;
  std::string_view organisation;
};
constexpr std::array<OrgRule, 8> kOrgRules = {{
    {{"gemini-", "gemma-"}, "google/"},
    {{"claude-"}, "anthropic/"},
    {{"gpt-", "o1-", "o3-", "o4-", "o1$", "o3$", "o4$"}, "openai/"},
    {{"llama-"}, "meta-llama/"},
    {{"deepseek-"}, "deepseek/"},
    {{"mistral-", "mixtral-", "codestral"}, "mistralai/"},
    {{"qwen-", "qwq"}, "qwen/"},
    {{"command-"}, "cohere/"},
}};

std::optional<std::string_view> organisation_for(std::string_view lower_base) {
  for (const OrgRule& rule : kOrgRules) {
    for (std::string_view prefix : rule.prefixes) {
      if (prefix.empty()) continue;
      const bool whole = prefix.ends_with('$');
      // Expects a base already in lower case. "o1$" matches just "o1" and "o1-" matches "o1-mini",
      // while "o10" matches neither. "codestral" has no dash, so it matches with or without a
      // suffix.
      if (whole ? lower_base == prefix.substr(0, prefix.size() - 1) : lower_base.starts_with(prefix)) {
        return rule.organisation;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

bool stable_prefix_mode_enabled(const types::RadurManifest& manifest) {
  const auto found = manifest.metadata.find(std::string(kStablePrefixModeKey));
  // The type is tested before the value is read, so the string "true" leaves the mode off.
  return found != manifest.metadata.end() && found->second.is_boolean() && found->second.get<bool>();
}

std::uint64_t resolve_effective_context_window(std::optional<std::uint64_t> manifest_window,
                                               std::optional<std::uint64_t> known_window) {
  std::uint64_t window = kFallbackContextWindow;
  if (manifest_window && *manifest_window != 0) {
    window = *manifest_window;
  } else if (known_window) {
    window = *known_window;
  } else {
    // Reported once per process: every turn of such an agent comes here.
    core::log::once("context-window-fallback", Level::Warn,
                    "Model not in catalog — falling back to conservative context window. Set "
                    "`model.context_window` in radur.toml to silence this warning.",
                    {{"fallback", kFallbackContextWindow}});
  }
  // The cap applies whatever the source: a manifest window of 200000 becomes 131072.
  return std::min(window, kMaxContextWindow);
}

std::string strip_provider_prefix(std::string_view model, std::string_view provider) {
  std::string id(model);
  for (char sep : {'/', ':'}) {
    // The size test keeps id[provider.size()] in range, and requiring a separator there leaves an
    // id such as "together-x" whole for the provider "together".
    if (!provider.empty() && id.size() > provider.size() && id.starts_with(provider) && id[provider.size()] == sep) {
      id.erase(0, provider.size() + 1);
      // Only one prefix is removed. Without the break, the pass for ':' could take a second one,
      // turning "together/together:x" into "x".
      break;
    }
  }
  const bool qualifies = std::find(kQualifiedIdProviders.begin(), kQualifiedIdProviders.end(), provider) !=
                         kQualifiedIdProviders.end();
  // A slash that is still there means the id is already qualified: for "openrouter",
  // "openrouter/google/gemini-2.5-flash" is returned as "google/gemini-2.5-flash".
  if (!qualifies || id.find('/') != std::string::npos) return id;
  const std::size_t colon = id.find(':');
  const std::string base = id.substr(0, colon);
  // The tag keeps its colon and stays out of the family match: "gpt-4o:free" splits into "gpt-4o"
  // and ":free" and comes back as "openai/gpt-4o:free". Lower case is used for matching only, so
  // the base keeps its own spelling.
  const std::string tag = colon == std::string::npos ? std::string() : id.substr(colon);
  if (const auto org = organisation_for(core::ascii_lower(base))) {
    std::string qualified = fmt::format("{}{}{}", *org, base, tag);
    core::log::event(Level::Warn, "Normalized bare model ID to qualified format for provider",
                     {{"provider", provider}, {"bare_model", id}, {"qualified_model", qualified}});
    return qualified;
  }
  core::log::event(Level::Warn,
                   "Model ID has no org/ prefix which is required by this provider. This may cause API errors. Use "
                   "the format 'org/model-name' (e.g. 'google/gemini-2.5-flash' for OpenRouter).",
                   {{"provider", provider}, {"model", id}});
  // No family matched, so the bare id is sent unchanged and the warning is the only sign of it.
  return id;
}

std::uint64_t resolve_max_history(const types::RadurManifest& manifest, std::optional<std::uint64_t> override_value) {
  const std::uint64_t requested = manifest.max_history_messages.value_or(override_value.value_or(kDefaultMaxHistory));
  // A request of 0 becomes 4 and one of 1000 becomes 500; values already in range pass without a
  // log entry.
  const std::uint64_t applied = std::clamp(requested, kMinMaxHistory, kMaxMaxHistory);
  if (applied != requested) {
    core::log::event(Level::Warn,
                     requested > kMaxMaxHistory ? "max_history_messages above hard upper limit; clamping"
                                                : "max_history_messages below floor; clamping",
                     {{"agent", manifest.name}, {"requested", requested}, {"applied", applied}});
  }
  return applied;
}

void fire_hook_best_effort(HookRegistry* hooks, const HookContext& context) {
  if (!hooks) return;
  // Callers get no result, so the log entry is the only place where the hook's error shows up.
  if (auto fired = hooks->fire(context); !fired) {
    core::log::event(Level::Warn, "Hook failed in best-effort path",
                     {{"event", types::display_name(context.event)}, {"agent", context.radur_name}, {"error", fired.error()}});
  }
}

// The views point at string literals, so the result may outlive `sender_channel`. The comparison
// is exact, and "Cron" gets no marker.
std::optional<std::string_view> build_automation_marker_prefix(const std::optional<std::string>& sender_channel) {
  if (!sender_channel) return std::nullopt;
  if (*sender_channel == "cron") return "[Scheduled trigger]\n";
  if (*sender_channel == "autonomous") return "[Autonomous trigger]\n";
  return std::nullopt;
}

// Works on its own vector: a caller that passes a copy keeps the original images, while one that
// moves its messages in gives them up.
std::vector<types::Message> redact_images_for_text_only(std::vector<types::Message> messages, std::string_view model) {
  std::size_t redacted = 0;
  for (types::Message& message : messages) {
    // A message without a block list is passed on unchanged.
    auto* blocks = message.content.blocks();
    if (!blocks) continue;
    for (types::ContentBlock& block : *blocks) {
      if (block.get_if<types::ContentBlock::Image>()) {
        block = types::ContentBlock::Text{fmt::format("[image omitted: model `{}` has no vision support]", model), {}};
        ++redacted;
      } else if (const auto* file = block.get_if<types::ContentBlock::ImageFile>()) {
        // The new text is fully formatted before the assignment replaces the block, so file->path
        // can still be read here. After the assignment `file` must not be used.
        block = types::ContentBlock::Text{
            fmt::format("[image omitted: model `{}` has no vision support. The image file is on disk at {}: — read "
                        "or attach it directly if you need its contents.]",
                        model, file->path),
            {}};
        ++redacted;
      }
    }
  }
  if (redacted > 0) {
    // One warning covers the whole request, however many images were replaced. The doubled braces
    // print as literal ones, so the path shows {provider} followed by the model's name.
    core::log::event(
        Level::Warn,
        fmt::format("stripped image content from the request: `{0}` is declared text-only (by its registry entry, an "
                    "operator override, or the provider's own model listing), so the model receives a placeholder "
                    "instead of the picture. If it can in fact see images, declare that — `PUT "
                    "/api/models/overrides/{{provider}}:{0}` with `supports_vision: true`, or the vision toggle in the "
                    "dashboard's model drawer.",
                    model),
        {{"model", model}, {"images_redacted", redacted}});
  }
  return messages;
}

void StepEmit::emit_span(StepListener* listener, std::string_view session_id, std::string_view label,
                         std::chrono::sys_time<std::chrono::nanoseconds> started_at,
                         std::optional<std::uint64_t> input_tokens, std::optional<std::uint64_t> output_tokens,
                         std::optional<std::string> payload, std::optional<std::string> child_session_id) {
  if (!listener) return;
  // One known count is enough for a model-call span. With neither, `label` is ignored and the step
  // is named "thinking".
  const bool thinking = !input_tokens && !output_tokens;
  TrajectoryStep step;
  step.id = core::Uuid::new_v4().to_string();
  step.session_id = std::string(session_id);
  step.kind = thinking ? memory::TrajectoryStepKind::Thinking : memory::TrajectoryStepKind::Llm;
  step.label = thinking ? "thinking" : std::string(label);
  step.started_at = started_at;
  step.finished_at = core::now_utc();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(*step.finished_at - started_at).count();
  // These are wall-clock times, and the clock can be set back during a step. A negative difference
  // is stored as 0, since converting it to unsigned would give a huge duration. Fractions are cut
  // off, so 1.9 ms is stored as 1.
  step.duration_ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  // When only one count is known the other stays empty, which keeps "unknown" apart from 0.
  if (input_tokens || output_tokens) step.tokens = memory::TrajectoryTokens{input_tokens, output_tokens};
  step.payload = std::move(payload);
  step.child_session_id = std::move(child_session_id);
  listener->on_step(std::move(step));
}

std::string max_tokens_response_text(const llm::CompletionResponse& response) {
  std::string text = response.text();
  // Text of white space alone counts as blank; any other text is returned untrimmed.
  return core::is_blank(text) ? std::string(kPartialResponseText) : text;
}

// The result of the send is discarded, so the caller cannot tell whether the phase was delivered.
void signal_response_complete(llm::StreamSender& consumer, const std::stop_token& stop) {
  (void)consumer.send(llm::StreamEvent::PhaseChange{std::string(kResponseCompletePhase), std::nullopt}, stop);
}

void repair_session_before_save(memory::Session& session, std::string_view radur_id, std::string_view reason) {
  core::log::event(Level::Debug, "Session repair before save", {{"radur_id", radur_id}, {"reason", reason}});
  session.mark_messages_changed();
  // Has to follow mark_messages_changed. Copied before it, the value would be the generation from
  // before the mark, and the recorded repair would lag behind the session.
  session.last_repaired_generation = session.messages_generation;
}

}  // namespace corvexa::runtime::turn
