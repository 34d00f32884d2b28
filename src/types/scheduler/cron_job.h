#pragma once

// The cron job record: one scheduled piece of agent work with its schedule,
// its action (a system event, an agent turn or a workflow run), where its
// output goes, whom it belongs to and the times of its firings. It is the
// "job" member of every entry of the jobs file and what the cron and schedule
// routes and the agents' cron tools hand around.
//
// JSON: tagged unions name their alternative in "kind" ("type" for delivery
// targets), written first and read from anywhere in the object; unknown
// members are skipped (a pre-script refuses them); each also reads from an
// array of the tag followed by the fields in order. Read with
// serde::from_json (the jobs file; repeated members are refused) or
// serde::from_json_value (API bodies, tool arguments). Plain values; any
// thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/serde/describe.h"
#include "core/time.h"
#include "types/identity/ids.h"
#include "types/identity/principal.h"
#include "types/identity/radur.h"

namespace corvexa::types {

class CronJobId : public UuidIdentifier<CronJobId> {
 public:
  using UuidIdentifier::UuidIdentifier;
};

// When a job fires: once at an instant, at a fixed interval, or by a cron
// expression in an IANA time zone (none: UTC).
struct CronSchedule {
  struct At {
    // No default member initialisers in the alternatives: the variant's
    // default constructor needs the first one default-constructible while
    // the enclosing record is still incomplete.
    core::Timestamp at;
    friend bool operator==(const At&, const At&) = default;
  };
  struct Every {
    std::uint64_t every_secs = 0;
    friend bool operator==(const Every&, const Every&) = default;
  };
  struct Cron {
    std::string expr;
    std::optional<std::string> tz;
    friend bool operator==(const Cron&, const Cron&) = default;
  };
  std::variant<At, Every, Cron> value;

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  // "At { at: ... }", "Every { every_secs: 300 }", "Cron { expr: ..., tz: ... }".
  std::string debug() const;
  friend bool operator==(const CronSchedule&, const CronSchedule&) = default;
};

// A command run before an agent-turn fire; its binary lies under the
// scripts root of the home directory.
struct PreScript {
  std::vector<std::string> argv;
  std::optional<std::string> cwd;
  std::map<std::string, std::string> env;
  friend bool operator==(const PreScript&, const PreScript&) = default;
};

// What a firing does.
struct CronAction {
  struct SystemEvent {
    std::string text;
    friend bool operator==(const SystemEvent&, const SystemEvent&) = default;
  };
  struct RadurTurn {
    std::string message;
    std::optional<std::string> model_override;
    std::optional<std::uint64_t> timeout_secs;
    std::optional<std::string> pre_check_script;
    std::optional<PreScript> pre_script;
    std::optional<std::string> silent_marker;
    friend bool operator==(const RadurTurn&, const RadurTurn&) = default;
  };
  struct Workflow {
    std::string workflow_id;
    std::optional<std::string> input;
    std::optional<std::uint64_t> timeout_secs;
    friend bool operator==(const Workflow&, const Workflow&) = default;
  };
  std::variant<SystemEvent, RadurTurn, Workflow> value;

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  friend bool operator==(const CronAction&, const CronAction&) = default;
};

// The single (legacy) destination of a firing's output.
struct CronDelivery {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct Channel {
    std::string channel;
    std::string to;
    friend bool operator==(const Channel&, const Channel&) = default;
  };
  struct LastChannel {
    friend bool operator==(const LastChannel&, const LastChannel&) = default;
  };
  struct Webhook {
    std::string url;
    friend bool operator==(const Webhook&, const Webhook&) = default;
  };
  std::variant<None, Channel, LastChannel, Webhook> value;

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  friend bool operator==(const CronDelivery&, const CronDelivery&) = default;
};

// One further destination the output is fanned out to.
struct CronDeliveryTarget {
  struct Channel {
    std::string channel_type;
    std::string recipient;
    std::optional<std::string> thread_id;
    std::optional<std::string> account_id;
    friend bool operator==(const Channel&, const Channel&) = default;
  };
  struct Webhook {
    std::string url;
    std::optional<std::string> auth_header;
    friend bool operator==(const Webhook&, const Webhook&) = default;
  };
  struct LocalFile {
    std::string path;
    bool append = false;
    friend bool operator==(const LocalFile&, const LocalFile&) = default;
  };
  struct Email {
    std::string to;
    std::optional<std::string> subject_template;
    friend bool operator==(const Email&, const Email&) = default;
  };
  std::variant<Channel, Webhook, LocalFile, Email> value;

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  friend bool operator==(const CronDeliveryTarget&, const CronDeliveryTarget&) = default;
};

// The most jobs one agent may hold.
inline constexpr std::uint64_t kMaxJobsPerRadur = 50;
inline constexpr std::size_t kMaxJobNameBytes = 128;
inline constexpr std::uint64_t kMinEverySecs = 60;
inline constexpr std::uint64_t kMaxEverySecs = 86'400;
inline constexpr std::int64_t kMaxAtAheadSecs = 31'536'000;
inline constexpr std::size_t kMaxSystemEventTextBytes = 4096;
inline constexpr std::size_t kMaxRadurTurnMessageBytes = 16'384;
inline constexpr std::uint64_t kMinTurnTimeoutSecs = 10;
inline constexpr std::uint64_t kMaxTurnTimeoutSecs = 600;
inline constexpr std::size_t kMaxWorkflowIdBytes = 256;
inline constexpr std::uint64_t kMaxWorkflowTimeoutSecs = 3600;
inline constexpr std::size_t kMaxWebhookUrlBytes = 2048;

struct CronJob {
  CronJobId id;
  RadurId radur_id;
  std::string name;
  bool enabled = true;
  CronSchedule schedule;
  CronAction action;
  CronDelivery delivery;
  std::vector<CronDeliveryTarget> delivery_targets;
  std::optional<std::string> peer_id;
  std::optional<SessionMode> session_mode;
  std::optional<Principal> owner;
  core::Timestamp created_at{};
  std::optional<core::Timestamp> last_run;
  std::optional<core::Timestamp> next_run;

  // The checks a job passes before it is stored: `existing` is the number
  // of jobs its agent already holds; with a home directory the script paths
  // are confined to "<home>/scripts". The first problem as one plain text;
  // none when the job is valid. Reads the clock (an "at" schedule) and the
  // file system (script paths).
  std::optional<std::string> validate_with_home(std::uint64_t existing,
                                                const std::optional<std::filesystem::path>& home) const;
  // A session mode on a workflow job is refused (its steps carry their own).
  std::optional<std::string> validate_session_mode() const;

  friend bool operator==(const CronJob&, const CronJob&) = default;
};

// Why a pre-script is refused; display() gives the message.
struct PreScriptValidationError {
  enum class Kind : std::uint8_t { EmptyArgv, EmptyScriptPath, OutsideAllowlist, ScriptMissing, DangerousEnvKey };
  Kind kind = Kind::EmptyArgv;
  std::string path;  // OutsideAllowlist, ScriptMissing
  std::string root;  // OutsideAllowlist
  std::string key;   // DangerousEnvKey
  std::string display() const;
};

std::expected<void, PreScriptValidationError> validate_pre_script(const PreScript& script,
                                                                  const std::filesystem::path& home);
std::expected<void, PreScriptValidationError> validate_pre_script_env(const std::map<std::string, std::string>& env);
// The canonical path of `path` (absolute, or relative to "<home>/scripts"),
// which must exist and lie under the canonical scripts root.
std::expected<std::filesystem::path, PreScriptValidationError> resolve_under_scripts_root(
    std::string_view path, const std::filesystem::path& home);
// http or https with a host that is not loopback, private, link-local or a
// cloud metadata service (by address or by name); the first problem.
std::optional<std::string> validate_webhook_url(std::string_view url);
// Takes an IPv4 or IPv6 address text; an IPv6 form embedding IPv4 is judged
// as that IPv4 address. False for text that is no address.
bool is_blocked_ip(std::string_view address);

// The value `auth_header` shows in job answers: a stored header is never
// shown back; an update that sends this text keeps the stored one.
inline constexpr std::string_view kMaskedAuthHeader = "********";
// Copies of `targets` with every webhook `auth_header` masked.
std::vector<CronDeliveryTarget> mask_delivery_targets(std::vector<CronDeliveryTarget> targets);
// `incoming` with each webhook target whose `auth_header` is the mask given
// back the stored value of the webhook target with the same URL in `stored`
// (none when no stored target has that URL).
std::vector<CronDeliveryTarget> unmask_delivery_targets(std::vector<CronDeliveryTarget> incoming,
                                                        const std::vector<CronDeliveryTarget>& stored);

constexpr auto serde_describe(serde::Tag<CronSchedule::At>) {
  return serde::record<CronSchedule::At>("At", serde::field("at", &CronSchedule::At::at));
}
constexpr auto serde_describe(serde::Tag<CronSchedule::Every>) {
  return serde::record<CronSchedule::Every>("Every", serde::field("every_secs", &CronSchedule::Every::every_secs));
}
constexpr auto serde_describe(serde::Tag<CronSchedule::Cron>) {
  using C = CronSchedule::Cron;
  return serde::record<C>("Cron", serde::field("expr", &C::expr), serde::field("tz", &C::tz));
}
constexpr auto serde_describe(serde::Tag<CronSchedule>) {
  using S = CronSchedule;
  return serde::internally_tagged("CronSchedule", "kind", &S::value, serde::alternative<S::At>("At", "at"),
                                  serde::alternative<S::Every>("Every", "every"),
                                  serde::alternative<S::Cron>("Cron", "cron"));
}

constexpr auto serde_describe(serde::Tag<PreScript>) {
  using serde::field;
  return serde::record<PreScript>("PreScript", field("argv", &PreScript::argv),
                                  field("cwd", &PreScript::cwd).omit_if_none(),
                                  field("env", &PreScript::env).defaulted().omit_if_empty())
      .deny_unknown_keys();
}

constexpr auto serde_describe(serde::Tag<CronAction::SystemEvent>) {
  return serde::record<CronAction::SystemEvent>("SystemEvent",
                                                serde::field("text", &CronAction::SystemEvent::text));
}
constexpr auto serde_describe(serde::Tag<CronAction::RadurTurn>) {
  using serde::field;
  using R = CronAction::RadurTurn;
  return serde::record<R>("RadurTurn", field("message", &R::message), field("model_override", &R::model_override),
                          field("timeout_secs", &R::timeout_secs),
                          field("pre_check_script", &R::pre_check_script).omit_if_none(),
                          field("pre_script", &R::pre_script).omit_if_none(),
                          field("silent_marker", &R::silent_marker).omit_if_none());
}
constexpr auto serde_describe(serde::Tag<CronAction::Workflow>) {
  using serde::field;
  using W = CronAction::Workflow;
  return serde::record<W>("Workflow", field("workflow_id", &W::workflow_id), field("input", &W::input),
                          field("timeout_secs", &W::timeout_secs));
}
constexpr auto serde_describe(serde::Tag<CronAction>) {
  using A = CronAction;
  return serde::internally_tagged("CronAction", "kind", &A::value,
                                  serde::alternative<A::SystemEvent>("SystemEvent", "system_event"),
                                  serde::alternative<A::RadurTurn>("RadurTurn", "radur_turn"),
                                  serde::alternative<A::Workflow>("Workflow", "workflow"));
}

constexpr auto serde_describe(serde::Tag<CronDelivery::None>) { return serde::record<CronDelivery::None>("None"); }
constexpr auto serde_describe(serde::Tag<CronDelivery::Channel>) {
  using C = CronDelivery::Channel;
  return serde::record<C>("Channel", serde::field("channel", &C::channel), serde::field("to", &C::to));
}
constexpr auto serde_describe(serde::Tag<CronDelivery::LastChannel>) {
  return serde::record<CronDelivery::LastChannel>("LastChannel");
}
constexpr auto serde_describe(serde::Tag<CronDelivery::Webhook>) {
  return serde::record<CronDelivery::Webhook>("Webhook", serde::field("url", &CronDelivery::Webhook::url));
}
constexpr auto serde_describe(serde::Tag<CronDelivery>) {
  using D = CronDelivery;
  return serde::internally_tagged("CronDelivery", "kind", &D::value, serde::alternative<D::None>("None", "none"),
                                  serde::alternative<D::Channel>("Channel", "channel"),
                                  serde::alternative<D::LastChannel>("LastChannel", "last_channel"),
                                  serde::alternative<D::Webhook>("Webhook", "webhook"));
}

constexpr auto serde_describe(serde::Tag<CronDeliveryTarget::Channel>) {
  using serde::field;
  using C = CronDeliveryTarget::Channel;
  return serde::record<C>("Channel", field("channel_type", &C::channel_type), field("recipient", &C::recipient),
                          field("thread_id", &C::thread_id).omit_if_none(),
                          field("account_id", &C::account_id).omit_if_none());
}
constexpr auto serde_describe(serde::Tag<CronDeliveryTarget::Webhook>) {
  using W = CronDeliveryTarget::Webhook;
  return serde::record<W>("Webhook", serde::field("url", &W::url), serde::field("auth_header", &W::auth_header));
}
constexpr auto serde_describe(serde::Tag<CronDeliveryTarget::LocalFile>) {
  using L = CronDeliveryTarget::LocalFile;
  return serde::record<L>("LocalFile", serde::field("path", &L::path),
                          serde::field("append", &L::append).defaulted());
}
constexpr auto serde_describe(serde::Tag<CronDeliveryTarget::Email>) {
  using E = CronDeliveryTarget::Email;
  return serde::record<E>("Email", serde::field("to", &E::to),
                          serde::field("subject_template", &E::subject_template));
}
constexpr auto serde_describe(serde::Tag<CronDeliveryTarget>) {
  using T = CronDeliveryTarget;
  return serde::internally_tagged("CronDeliveryTarget", "type", &T::value,
                                  serde::alternative<T::Channel>("Channel", "channel"),
                                  serde::alternative<T::Webhook>("Webhook", "webhook"),
                                  serde::alternative<T::LocalFile>("LocalFile", "local_file"),
                                  serde::alternative<T::Email>("Email", "email"));
}

constexpr auto serde_describe(serde::Tag<CronJob>) {
  using serde::field;
  using J = CronJob;
  return serde::record<J>("CronJob", field("id", &J::id), field("radur_id", &J::radur_id), field("name", &J::name),
                          field("enabled", &J::enabled), field("schedule", &J::schedule),
                          field("action", &J::action), field("delivery", &J::delivery),
                          field("delivery_targets", &J::delivery_targets).defaulted(),
                          field("peer_id", &J::peer_id), field("session_mode", &J::session_mode).omit_if_none(),
                          field("owner", &J::owner).omit_if_none(), field("created_at", &J::created_at),
                          field("last_run", &J::last_run), field("next_run", &J::next_run));
}

}  // namespace corvexa::types

namespace corvexa::core::serde {
template <class T>
struct Codec;
template <>
struct Codec<types::CronJobId> : UuidIdentifierCodec<types::CronJobId> {};
}  // namespace corvexa::core::serde

template <>
struct std::hash<corvexa::types::CronJobId> : corvexa::types::UuidIdentifierHash {};
