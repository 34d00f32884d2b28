/*
 * Assembles the system prompt of a turn, picks the experiment variant a session falls into, and
 * builds the tag that names a message's sender. The selection made by select_running_experiment is
 * meant to be passed on to build_prompt_setup, which finds the chosen variant again by its id and
 * fetches its prompt text. Text is then added around that prompt: seeded context in front,
 * memories and fixed blocks behind. The functions keep no state between calls, so a session id and
 * an unchanged traffic split lead to the same variant each time.
 */
#include "runtime/turn/prompt_setup.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/utf8.h"

namespace corvexa::runtime::turn {
namespace {

using core::log::Level;

constexpr std::uint32_t kBuckets = 100;
constexpr std::string_view kReservedChannels[] = {"cron", "autonomous", "webui"};
constexpr std::string_view kFallbackSenderLabel = "user";

// Takes the remainder byte by byte, so the 128-bit id never has to fit in one integer. The rest
// stays below 100, hence the largest step is 99 * 256 + 255 = 25599. An id of zeros ending in the
// bytes 1 and 44 stands for 300 and lands in bucket 0.
std::uint32_t session_bucket(const types::SessionId& id) {
  std::uint32_t rest = 0;
  for (const std::uint8_t byte : id.uuid().bytes()) rest = (rest * 256 + byte) % kBuckets;
  return rest;
}

// Adds up the shares until the sum passes the bucket. With a split of 50 and 50, bucket 49 gives
// index 0 and bucket 50 gives index 1; with 30 and 30, bucket 75 is never passed and index 0
// stays. `variants` must not be zero, or the subtraction at the end would wrap round.
std::size_t variant_index(std::span<const std::uint8_t> split, std::uint32_t bucket, std::size_t variants) {
  std::uint8_t sum = 0;
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < split.size(); ++i) {
    // The sum stops at 255 instead of wrapping, so large shares cannot make it fall back below the
    // bucket.
    sum = static_cast<std::uint8_t>(std::min<unsigned>(255U, unsigned{sum} + split[i]));
    if (bucket < sum) {
      chosen = i;
      break;
    }
  }
  return std::min(chosen, variants - 1);
}

// Blanks and control characters, plus the marks of the "[label]: " tag itself, so that a name
// cannot close the tag early or imitate a second one.
bool is_label_separator(char32_t c) {
  return c <= 32 || (c >= 127 && c <= 159) || c == ':' || c == '[' || c == ']';
}

std::string sanitize_sender_label(std::string_view raw) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  const char* p = raw.data();
  const char* end = p + raw.size();
  while (p != end && chars < kMaxSenderLabelChars) {
    std::size_t length = core::utf8_sequence_length(p, end);
    const bool valid = length != 0;
    if (!valid) length = 1;
    const auto lead = static_cast<unsigned char>(*p);
    const char32_t c = valid && length == 1 ? lead : (valid && length == 2 && lead == 0xC2)
                                                         ? static_cast<char32_t>(static_cast<unsigned char>(p[1]))
                                                         : 0x10FFFF;
    if (valid && is_label_separator(c)) {
      // A run of separators becomes one space, written when the next kept character arrives;
      // leading ones are dropped. "[Ann:  Lee]" becomes "Ann Lee".
      if (chars > 0) pending_space = true;
    } else {
      if (pending_space) {
        out += ' ';
        ++chars;
        pending_space = false;
        // The space may itself have taken the last place; the trim below then removes it.
        if (chars >= kMaxSenderLabelChars) break;
      }
      if (valid) {
        out.append(p, length);
      } else {
        // One bad byte is replaced by U+FFFD and counts as one character, which keeps the label
        // valid UTF-8.
        out += "\xEF\xBF\xBD";
      }
      ++chars;
    }
    p += length;
  }
  std::string trimmed(core::trim_white_space(out));
  return trimmed.empty() ? std::string(kFallbackSenderLabel) : trimmed;
}

}  // namespace

ExperimentSelection select_running_experiment(const types::RadurManifest& manifest, const memory::Session& session,
                                              handle::PromptStore* kernel, bool streaming) {
  if (!kernel) return {};
  auto running = kernel->get_running_experiment(session.radur_id.to_string());
  if (!running) {
    core::log::event(Level::Warn, "get_running_experiment failed", {{"error", running.error().display()}});
    return {};
  }
  if (!*running) return {};
  ExperimentSelection selection;
  selection.experiment = std::move(**running);
  const types::PromptExperiment& experiment = *selection.experiment;
  // Must come before variant_index, which needs at least one variant.
  if (experiment.variants.empty()) return selection;
  const std::size_t index = variant_index(experiment.traffic_split, session_bucket(session.id), experiment.variants.size());
  const types::ExperimentVariant& variant = experiment.variants[index];
  core::log::event(Level::Info,
                   streaming ? "A/B experiment active - using variant (streaming)" : "A/B experiment active - using variant",
                   {{"radur", manifest.name}, {"experiment", experiment.name}, {"variant", variant.name}, {"index", index}});
  selection.context = ExperimentContext{variant.name, std::chrono::steady_clock::now(), experiment.id, variant.id};
  return selection;
}

std::optional<std::string> seeded_session_context(const memory::Session& session) {
  std::string out;
  for (const types::Message& message : session.messages) {
    if (message.role != types::Role::System) break;
    const std::string text = message.content.text_content();
    if (text.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += text;
    // Stops joining once the limit is reached; the last text may overshoot it, and the cut below
    // takes off the excess.
    if (out.size() >= kMaxSeededContextBytes) break;
  }
  if (out.empty()) return std::nullopt;
  if (out.size() > kMaxSeededContextBytes) out = std::string(core::prefix_bytes(out, kMaxSeededContextBytes));
  return out;
}

PromptSetup build_prompt_setup(const PromptSetupInputs& in) {
  const types::RadurManifest& manifest = *in.manifest;
  PromptSetup out;
  out.system_prompt = manifest.model.system_prompt;
  if (in.kernel) {
    // Tracks the manifest's own prompt, before a variant can replace it. A failure here does not
    // stop the set-up.
    if (auto tracked = in.kernel->auto_track_prompt_version(in.session->radur_id, out.system_prompt); !tracked) {
      core::log::event(Level::Warn, "auto_track_prompt_version failed", {{"error", tracked.error().display()}});
    }
  }
  if (in.kernel && in.experiment && in.experiment->context && in.experiment->experiment) {
    const ExperimentContext& context = *in.experiment->context;
    const types::PromptExperiment& experiment = *in.experiment->experiment;
    const auto variant = std::find_if(experiment.variants.begin(), experiment.variants.end(),
                                      [&](const types::ExperimentVariant& v) { return v.id == context.variant_id; });
    // If the variant or its stored version is not found, the manifest's prompt stays in place.
    if (variant != experiment.variants.end()) {
      auto version = in.kernel->get_prompt_version(variant->prompt_version_id.to_string());
      if (version && *version) {
        core::log::event(Level::Debug,
                         in.streaming ? "Using experiment variant prompt version (streaming)"
                                      : "Using experiment variant prompt version",
                         {{"radur", manifest.name},
                          {"experiment", experiment.name},
                          {"variant", variant->name},
                          {"version", (*version)->version}});
        out.system_prompt = (*version)->system_prompt;
      }
    }
  }
  // After the version tracking and the variant choice, so that neither sees
  // the per-session text.
  if (in.session) {
    if (auto seeded = seeded_session_context(*in.session)) out.system_prompt = *seeded + "\n\n" + out.system_prompt;
  }
  if (!in.memories.empty()) {
    std::vector<prompt::MemoryItem> raw, other;
    for (const auto& m : in.memories) (m.is_raw_dialogue() ? raw : other).emplace_back(std::string(), m.content);
    std::string section = prompt::format_memory_items_by_class(other, raw, in.memory_budget_pct);
    // In stable-prefix mode neither the memories nor the memory tools block enters the system
    // prompt, which therefore does not change with what was recalled.
    if (in.stable_prefix_mode) {
      out.memory_section = std::move(section);
    } else {
      std::string block = in.memory_tools_offered ? std::string(kMemoryToolsBlock) : std::string();
      if (!section.empty()) block += (block.empty() ? "" : "\n\n") + section;
      if (!block.empty()) out.system_prompt += "\n\n" + block;
    }
  }
  // The language instruction brings its own leading blank line, so a separator is added just
  // before the file receipts.
  out.system_prompt += "\n\n";
  out.system_prompt += kFileReceiptsBlock;
  out.system_prompt += kLanguageInstruction;
  return out;
}

std::optional<std::string> build_sender_prefix(const TurnSender& sender) {
  if (is_reserved_system_channel(sender.channel.value_or(""))) return std::nullopt;
  std::optional<std::string> raw = sender.display_name;
  // An empty display name gives way to the user id. An empty user id still yields a tag, "[user]:
  // ", through the fallback label; a missing one yields none.
  if (!raw || raw->empty()) raw = sender.user_id;
  if (!raw) return std::nullopt;
  return fmt::format("[{}]: ", sanitize_sender_label(*raw));
}

bool is_reserved_system_channel(std::string_view channel) {
  // The whole name has to match after trimming and lowering: " Cron " is reserved, "cron-1" is
  // not.
  const std::string name = core::ascii_lower(core::trim_white_space(channel));
  return std::find(std::begin(kReservedChannels), std::end(kReservedChannels), name) != std::end(kReservedChannels);
}

}  // namespace corvexa::runtime::turn
