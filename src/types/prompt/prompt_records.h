#pragma once

// The versioned system prompts of an agent and the A/B experiments run
// between them. The prompt store keeps them in its own tables; the API reads
// and answers them as JSON.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"
#include "core/time.h"
#include "types/identity/ids.h"

namespace corvexa::types {

// Identifies one stored prompt version.
class PromptVersionId : public UuidIdentifier<PromptVersionId> {
 public:
  using UuidIdentifier::UuidIdentifier;
};
// Identifies one prompt experiment.
class ExperimentId : public UuidIdentifier<ExperimentId> {
 public:
  using UuidIdentifier::UuidIdentifier;
};
// Identifies one arm of an experiment.
class ExperimentVariantId : public UuidIdentifier<ExperimentVariantId> {
 public:
  using UuidIdentifier::UuidIdentifier;
};

// The largest system prompt a new version may hold, in UTF-8 bytes and in
// characters (Unicode scalar values); the byte cap is checked first.
inline constexpr std::size_t kMaxSystemPromptBytes = 32768;
inline constexpr std::size_t kMaxSystemPromptChars = 16384;

// One version of an agent's system prompt. `version` is its number within
// the agent (1 for the first stored, then the highest so far plus one); only
// a record not yet stored carries 0. `content_hash` is the SHA-256 of
// `system_prompt` as 64 lower-case hex digits. A plain value.
struct PromptVersion {
  PromptVersionId id;
  RadurId radur_id = RadurId::random();
  std::uint32_t version = 0;
  std::string content_hash;
  std::string system_prompt;
  std::vector<std::string> tools;
  std::vector<std::string> variables;
  core::Timestamp created_at = core::now_utc();
  std::string created_by;
  bool is_active = false;
  std::optional<std::string> description;

  friend bool operator==(const PromptVersion&, const PromptVersion&) = default;
};

// The life-cycle state of an experiment; a new one is a draft.
enum class ExperimentStatus : std::uint8_t { Draft, Running, Paused, Completed };

// What counts as a successful run of an experiment. Keys missing inside a
// given object read as false (no score); a missing object as a whole takes
// PromptExperiment's own default, every requirement on.
struct SuccessCriteria {
  bool require_user_helpful = false;
  bool require_no_tool_errors = false;
  bool require_non_empty = false;
  std::optional<std::uint8_t> custom_min_score;

  friend bool operator==(const SuccessCriteria&, const SuccessCriteria&) = default;
};

// One arm of an experiment, serving one prompt version.
struct ExperimentVariant {
  ExperimentVariantId id;
  std::string name;
  PromptVersionId prompt_version_id;
  std::optional<std::string> description;

  friend bool operator==(const ExperimentVariant&, const ExperimentVariant&) = default;
};

// An A/B experiment between prompt versions of one agent. `traffic_split`
// holds one share in percent per variant, in the order of `variants`.
struct PromptExperiment {
  ExperimentId id;
  std::string name;
  RadurId radur_id = RadurId::random();
  ExperimentStatus status = ExperimentStatus::Draft;
  std::vector<std::uint8_t> traffic_split;
  SuccessCriteria success_criteria{true, true, true, std::nullopt};
  std::optional<core::Timestamp> started_at;
  std::optional<core::Timestamp> ended_at;
  core::Timestamp created_at = core::now_utc();
  std::vector<ExperimentVariant> variants;

  friend bool operator==(const PromptExperiment&, const PromptExperiment&) = default;
};

// One variant's counters of an experiment, as the store derives them from
// its metrics row: `success_rate` is a percentage (0 to 100) and the
// averages are per request, all 0 while the variant served none.
struct ExperimentVariantMetrics {
  ExperimentVariantId variant_id;
  std::string variant_name;
  std::uint64_t total_requests = 0;
  std::uint64_t successful_requests = 0;
  std::uint64_t failed_requests = 0;
  double success_rate = 0;
  double avg_latency_ms = 0;
  double avg_cost_usd = 0;
  double total_cost_usd = 0;

  friend bool operator==(const ExperimentVariantMetrics&, const ExperimentVariantMetrics&) = default;
};

// The refusal of a system prompt over a cap, or nothing when it fits. The
// texts report the byte length, the character count and the cap:
// "system_prompt exceeds maximum byte length: {} bytes / {} chars exceeds
// byte cap of 32768 bytes", then the same for 16384 characters. A prompt
// that is not valid UTF-8 counts each byte that starts no character as one.
std::optional<std::string> check_system_prompt_size(std::string_view system_prompt);

// Personality entries of an agent's identity file, each optional.
struct RadurPersonality {
  std::optional<std::string> archetype;
  std::optional<std::string> vibe;
  std::optional<std::string> greeting_style;

  // The set entries as (key, value) pairs in the order archetype, vibe,
  // greeting_style; an empty but set text is kept. The values borrow from
  // this record.
  std::vector<std::pair<std::string_view, std::string_view>> front_matter_fields() const;

  friend bool operator==(const RadurPersonality&, const RadurPersonality&) = default;
};

// Written as "draft", "running", "paused", "completed"; the store's status
// column holds the same name as JSON text (quotes included).
constexpr auto serde_describe(serde::Tag<ExperimentStatus>) {
  using S = ExperimentStatus;
  return serde::enumeration<S>("ExperimentStatus", {{S::Draft, "draft"},
                                                     {S::Running, "running"},
                                                     {S::Paused, "paused"},
                                                     {S::Completed, "completed"}});
}

// JSON forms: every key written, absent optional values as null; arrays of
// the values in declaration order, where an optional value must be given.
constexpr auto serde_describe(serde::Tag<SuccessCriteria>) {
  using serde::field;
  using R = SuccessCriteria;
  // Read into a record whose own default holds true, so a missing key
  // sets false explicitly.
  constexpr auto no = +[] { return false; };
  return serde::record<R>("SuccessCriteria", field("require_user_helpful", &R::require_user_helpful).default_with(no),
                          field("require_no_tool_errors", &R::require_no_tool_errors).default_with(no),
                          field("require_non_empty", &R::require_non_empty).default_with(no),
                          field("custom_min_score", &R::custom_min_score))
      .optionals_required_in_array();
}

constexpr auto serde_describe(serde::Tag<ExperimentVariant>) {
  using serde::field;
  using R = ExperimentVariant;
  return serde::record<R>("ExperimentVariant", field("id", &R::id).defaulted(), field("name", &R::name),
                          field("prompt_version_id", &R::prompt_version_id).defaulted(),
                          field("description", &R::description))
      .optionals_required_in_array();
}

constexpr auto serde_describe(serde::Tag<ExperimentVariantMetrics>) {
  using serde::field;
  using R = ExperimentVariantMetrics;
  return serde::record<R>("ExperimentVariantMetrics", field("variant_id", &R::variant_id),
                          field("variant_name", &R::variant_name), field("total_requests", &R::total_requests),
                          field("successful_requests", &R::successful_requests),
                          field("failed_requests", &R::failed_requests), field("success_rate", &R::success_rate),
                          field("avg_latency_ms", &R::avg_latency_ms), field("avg_cost_usd", &R::avg_cost_usd),
                          field("total_cost_usd", &R::total_cost_usd));
}

constexpr auto serde_describe(serde::Tag<PromptVersion>) {
  using serde::field;
  using R = PromptVersion;
  return serde::record<R>("PromptVersion", field("id", &R::id).defaulted(),
                          field("radur_id", &R::radur_id).default_with(+[] { return RadurId::random(); }),
                          field("version", &R::version).defaulted(),
                          field("content_hash", &R::content_hash).defaulted(),
                          field("system_prompt", &R::system_prompt), field("tools", &R::tools).defaulted(),
                          field("variables", &R::variables).defaulted(),
                          field("created_at", &R::created_at).default_with(core::now_utc),
                          field("created_by", &R::created_by).defaulted(),
                          field("is_active", &R::is_active).defaulted(), field("description", &R::description))
      .optionals_required_in_array();
}

constexpr auto serde_describe(serde::Tag<PromptExperiment>) {
  using serde::field;
  using R = PromptExperiment;
  return serde::record<R>(
             "PromptExperiment", field("id", &R::id).defaulted(), field("name", &R::name),
             field("radur_id", &R::radur_id).default_with(+[] { return RadurId::random(); }),
             field("status", &R::status).defaulted(), field("traffic_split", &R::traffic_split).defaulted(),
             field("success_criteria", &R::success_criteria).defaulted(), field("started_at", &R::started_at),
             field("ended_at", &R::ended_at), field("created_at", &R::created_at).default_with(core::now_utc),
             field("variants", &R::variants).defaulted())
      .optionals_required_in_array();
}

}  // namespace corvexa::types

namespace corvexa::core::serde {
template <class T>
struct Codec;
template <>
struct Codec<types::PromptVersionId> : UuidIdentifierCodec<types::PromptVersionId> {};
template <>
struct Codec<types::ExperimentId> : UuidIdentifierCodec<types::ExperimentId> {};
template <>
struct Codec<types::ExperimentVariantId> : UuidIdentifierCodec<types::ExperimentVariantId> {};
}  // namespace corvexa::core::serde
