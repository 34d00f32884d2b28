#include "runtime/turn/prompt_setup.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace corvexa::runtime {
namespace {

using core::log::Level;

constexpr std::uint32_t kBuckets = 100;
constexpr std::string_view kReservedChannels[] = {"cron", "autonomous", "webui"};
constexpr std::string_view kFallbackSenderLabel = "user";

// The memory section's budget in characters, the first list's default share
// of it, and the limits of one bullet.
constexpr std::size_t kMemoryBudgetChars = 5'730;
constexpr std::size_t kDefaultFirstClassChars = 4'011;
constexpr std::size_t kMaxBulletsPerClass = 40;
constexpr std::size_t kMinBulletRoom = 80;
constexpr std::size_t kMaxBulletChars = 500;
constexpr std::size_t kMaxMemoryLabelChars = 64;
constexpr std::string_view kTruncatedMarker = " […truncated]";
constexpr std::size_t kTruncatedMarkerChars = 13;
constexpr std::string_view kMemoryIntro =
    "You have the following understanding of this person from previous conversations. This is knowledge you have — "
    "not a list to recite. Let it naturally shape how you respond:\n\n"
    "- Reference relevant context when it helps (\"since you're working in Rust...\", \"keeping it concise like you "
    "prefer...\") but only when it genuinely adds value.\n"
    "- Let remembered preferences silently guide your style, format, and depth — you don't need to announce that "
    "you're doing so.\n"
    "- NEVER say \"based on my memory\", \"according to my records\", \"I recall that you...\", or mechanically list "
    "what you know. A friend doesn't preface every remark with \"I remember you told me...\".\n"
    "- NEVER quote, echo, or reproduce the literal text of these memory bullets in your reply. Paraphrase only what "
    "is relevant. These bullets are private context, not chat content to surface back to the user.\n"
    "- If a memory is clearly outdated or the user contradicts it, trust the current conversation over stored "
    "context.\n\n";

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The byte index where character `n` starts, or the length.
std::size_t char_boundary_at(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == n) return i;
    ++seen;
  }
  return text.size();
}

std::optional<std::string> metadata_string(const types::RadurManifest& manifest, std::string_view key) {
  const auto found = manifest.metadata.find(std::string(key));
  if (found == manifest.metadata.end() || !found->second.is_string()) return std::nullopt;
  return found->second.get<std::string>();
}

std::uint32_t session_bucket(const types::SessionId& id) {
  std::uint32_t rest = 0;
  for (const std::uint8_t byte : id.uuid().bytes()) rest = (rest * 256 + byte) % kBuckets;
  return rest;
}

std::size_t variant_index(std::span<const std::uint8_t> split, std::uint32_t bucket, std::size_t variants) {
  std::uint8_t sum = 0;
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < split.size(); ++i) {
    sum = static_cast<std::uint8_t>(std::min<unsigned>(255U, unsigned{sum} + split[i]));
    if (bucket < sum) {
      chosen = i;
      break;
    }
  }
  return std::min(chosen, variants - 1);
}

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
      if (chars > 0) pending_space = true;
    } else {
      if (pending_space) {
        out += ' ';
        ++chars;
        pending_space = false;
        if (chars >= kMaxSenderLabelChars) break;
      }
      if (valid) {
        out.append(p, length);
      } else {
        out += "\xEF\xBF\xBD";
      }
      ++chars;
    }
    p += length;
  }
  std::string trimmed(core::trim_white_space(out));
  return trimmed.empty() ? std::string(kFallbackSenderLabel) : trimmed;
}

struct CodePoint {
  std::size_t at = 0, size = 1;
  char32_t value = 0xFFFD;  // an undecodable byte stands alone
};

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* p = begin; p != end;) {
    CodePoint cp{static_cast<std::size_t>(p - begin), core::utf8_sequence_length(p, end), 0xFFFD};
    if (cp.size == 0) {
      cp.size = 1;
    } else {
      const auto lead = static_cast<unsigned char>(*p);
      cp.value = cp.size == 1 ? lead : lead & (0x7F >> cp.size);
      for (std::size_t k = 1; k < cp.size; ++k) cp.value = (cp.value << 6) | (static_cast<unsigned char>(p[k]) & 0x3F);
    }
    out.push_back(cp);
    p += cp.size;
  }
  return out;
}

bool is_sentence_end(char32_t c) {
  switch (c) {
    case '\n': case '!': case '.': case ';': case '?':
    case 0x2026: case 0x3002: case 0xFF01: case 0xFF1B: case 0xFF1F:
      return true;
    default:
      return false;
  }
}

// A memory text cut to `limit` characters at the last sentence end (or
// else word break) in its last two fifths, marked as truncated.
std::string shorten_memory_text(std::string_view text, std::size_t limit) {
  const std::vector<CodePoint> cps = code_points(text);
  if (cps.size() <= limit) return std::string(text);
  const std::size_t cut_chars = limit > kTruncatedMarkerChars ? limit - kTruncatedMarkerChars : 0;
  const std::size_t threshold = cut_chars * 60 / 100;
  std::optional<std::size_t> after_sentence, before_space;
  for (std::size_t i = 0; i < cut_chars; ++i) {
    const CodePoint& cp = cps[i];
    if (is_sentence_end(cp.value) && i + 1 >= threshold) after_sentence = cp.at + cp.size;
    if (i >= threshold && core::is_blank(text.substr(cp.at, cp.size))) before_space = cp.at;
  }
  std::size_t cut = after_sentence ? *after_sentence : before_space ? *before_space : cps[cut_chars].at;
  // Trailing white space goes before the marker.
  std::size_t kept = 0;
  for (const CodePoint& cp : cps) {
    if (cp.at >= cut) break;
    if (!core::is_blank(text.substr(cp.at, cp.size))) kept = cp.at + cp.size;
  }
  return std::string(text.substr(0, kept)) + std::string(kTruncatedMarker);
}

void push_memory_omission_note(std::string& text, std::size_t omitted) {
  if (omitted > 0) text += fmt::format("\n({} further remembered details are not shown here.)\n", omitted);
}

struct BulletBudget {
  std::size_t spent = 0;
};

// Bullets of `items` in order, stopping at `max` or at the first that no
// longer fits `budget`; answers how many were shown.
std::size_t fill_memory_bullets(std::span<const std::pair<std::string, std::string>> items, std::size_t max,
                                std::size_t budget, BulletBudget& counter, std::string& out) {
  std::size_t shown = 0;
  for (const auto& [label, text] : items) {
    if (shown >= max) break;
    const std::string capped_label(std::string_view(label).substr(0, char_boundary_at(label, kMaxMemoryLabelChars)));
    const std::string prefix = capped_label.empty() ? std::string() : fmt::format("[{}] ", capped_label);
    std::size_t room = budget > counter.spent ? budget - counter.spent : 0;
    const std::size_t overhead = char_count(prefix) + 3;
    room = room > overhead ? room - overhead : 0;
    if (room < kMinBulletRoom) break;
    const std::size_t limit = std::min(room, kMaxBulletChars);
    const std::string body = shorten_memory_text(text, limit);
    const std::string bullet = fmt::format("- {}{}\n", prefix, body);
    counter.spent += char_count(bullet);
    out += bullet;
    ++shown;
  }
  return shown;
}

}  // namespace

ExperimentSelection select_running_experiment(const types::RadurManifest& manifest, const memory::Session& session,
                                              KernelHandle* kernel, bool streaming) {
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
  if (experiment.variants.empty()) return selection;
  const std::size_t index = variant_index(experiment.traffic_split, session_bucket(session.id), experiment.variants.size());
  const types::ExperimentVariant& variant = experiment.variants[index];
  core::log::event(Level::Info,
                   streaming ? "A/B experiment active - using variant (streaming)" : "A/B experiment active - using variant",
                   {{"radur", manifest.name}, {"experiment", experiment.name}, {"variant", variant.name}, {"index", index}});
  selection.context = ExperimentContext{variant.name, std::chrono::steady_clock::now(), experiment.id, variant.id};
  return selection;
}

PromptSetup build_prompt_setup(const PromptSetupInputs& in) {
  const types::RadurManifest& manifest = *in.manifest;
  PromptSetup out;
  out.system_prompt = manifest.model.system_prompt;
  if (in.kernel) {
    if (auto tracked = in.kernel->auto_track_prompt_version(in.session->radur_id, out.system_prompt); !tracked) {
      core::log::event(Level::Warn, "auto_track_prompt_version failed", {{"error", tracked.error().display()}});
    }
  }
  if (in.kernel && in.experiment && in.experiment->context && in.experiment->experiment) {
    const ExperimentContext& context = *in.experiment->context;
    const types::PromptExperiment& experiment = *in.experiment->experiment;
    const auto variant = std::find_if(experiment.variants.begin(), experiment.variants.end(),
                                      [&](const types::ExperimentVariant& v) { return v.id == context.variant_id; });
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
  if (!in.memories.empty()) {
    std::vector<std::pair<std::string, std::string>> raw, other;
    for (const auto& m : in.memories) (m.is_raw_dialogue() ? raw : other).emplace_back(std::string(), m.content);
    std::string section = format_memory_items_by_class(other, raw, in.memory_budget_pct);
    if (in.stable_prefix_mode) {
      out.memory_section = std::move(section);
    } else {
      std::string block(kMemoryToolsBlock);
      if (!section.empty()) block += "\n\n" + section;
      out.system_prompt += "\n\n" + block;
    }
  }
  out.system_prompt += "\n\n";
  out.system_prompt += kFileReceiptsBlock;
  out.system_prompt += kLanguageInstruction;
  return out;
}

std::optional<std::string> build_sender_prefix(const types::RadurManifest& manifest,
                                               const std::optional<std::string>& sender_user_id) {
  if (is_reserved_system_channel(metadata_string(manifest, "sender_channel").value_or(""))) return std::nullopt;
  std::optional<std::string> raw = metadata_string(manifest, "sender_display_name");
  if (!raw || raw->empty()) raw = sender_user_id;
  if (!raw) return std::nullopt;
  return fmt::format("[{}]: ", sanitize_sender_label(*raw));
}

bool is_reserved_system_channel(std::string_view channel) {
  const std::string name = core::ascii_lower(core::trim_white_space(channel));
  return std::find(std::begin(kReservedChannels), std::end(kReservedChannels), name) != std::end(kReservedChannels);
}

std::string format_memory_items_by_class(std::span<const std::pair<std::string, std::string>> items,
                                         std::span<const std::pair<std::string, std::string>> raw_dialogue,
                                         std::optional<std::uint8_t> budget_pct) {
  if (items.empty() && raw_dialogue.empty()) return {};
  BulletBudget counter;
  const std::size_t first_budget =
      budget_pct ? std::min<std::size_t>(*budget_pct, 100) * kMemoryBudgetChars / 100 : kDefaultFirstClassChars;
  std::string first, second;
  std::size_t shown = fill_memory_bullets(items, kMaxBulletsPerClass, first_budget, counter, first);
  const std::size_t raw_shown = fill_memory_bullets(raw_dialogue, kMaxBulletsPerClass, kMemoryBudgetChars, counter, second);
  if (shown < items.size()) {
    shown += fill_memory_bullets(items.subspan(shown), kMaxBulletsPerClass - shown, kMemoryBudgetChars, counter, first);
  }
  std::string section = std::string(kMemoryIntro) + first + second;
  push_memory_omission_note(section, items.size() + raw_dialogue.size() - shown - raw_shown);
  return section;
}

}  // namespace corvexa::runtime
