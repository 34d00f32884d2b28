#pragma once

// The records of the chat-message road over HTTP: the body that makes an agent
// run one turn, the references it carries, the blocking endpoint's reply and
// the small bodies of the neighbouring message endpoints. Request records
// refuse unknown and repeated keys and also read their positional (array)
// form; the reply is written only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "types/identity/radur.h"
#include "types/memory/memory.h"
#include "types/model/thinking.h"
#include "types/tool/tool_deferred.h"

namespace corvexa::api {

// Mention names and ids are cut to this many characters in the context line.
inline constexpr std::size_t kMaxMentionPartChars = 64;

// A structured `@`-mention: context for the model only, never a dispatch.
struct MentionRef {
  std::string radur_id;
  std::string name;

  // `message`, followed by two line feeds and "[Mentioned agents: Name (id), ...]"
  // when `mentions` is not empty; the message unchanged otherwise.
  static std::string render_context(std::string_view message, const std::vector<MentionRef>& mentions);

  friend bool operator==(const MentionRef&, const MentionRef&) = default;
};

constexpr auto serde_describe(serde::Tag<MentionRef>) {
  using serde::field;
  using R = MentionRef;
  return serde::record<R>("MentionRef", field("radur_id", &R::radur_id), field("name", &R::name))
      .deny_unknown_keys()
      .surplus_fewer_in_array();
}

// One mention part made safe for the context line: line breaks and square
// brackets removed, white-space runs collapsed to one space and trimmed, cut
// to kMaxMentionPartChars characters.
std::string sanitize_mention_part(std::string_view part);

// A file uploaded earlier through the upload endpoint.
struct AttachmentRef {
  std::string file_id;
  std::string filename;
  std::string content_type;

  friend bool operator==(const AttachmentRef&, const AttachmentRef&) = default;
};

constexpr auto serde_describe(serde::Tag<AttachmentRef>) {
  using serde::field;
  using R = AttachmentRef;
  return serde::record<R>("AttachmentRef", field("file_id", &R::file_id), field("filename", &R::filename).defaulted(),
                          field("content_type", &R::content_type).defaulted())
      .deny_unknown_keys()
      .surplus_fewer_in_array();
}

// One member of a group chat's roster, as a chat gateway forwards it. Unknown
// keys are ignored: gateways may send more than these.
struct ParticipantRef {
  std::string jid;
  std::string display_name;

  friend bool operator==(const ParticipantRef&, const ParticipantRef&) = default;
};

constexpr auto serde_describe(serde::Tag<ParticipantRef>) {
  using serde::field;
  using R = ParticipantRef;
  return serde::record<R>("ParticipantRef", field("jid", &R::jid), field("display_name", &R::display_name));
}

// The body that makes an agent run one turn.
struct MessageRequest {
  std::string message;
  std::vector<AttachmentRef> attachments;
  // Derived from the visible `@Name` tokens, which stay in `message`.
  std::vector<MentionRef> mentions;
  std::optional<std::string> sender_id;
  std::optional<std::string> sender_name;
  std::optional<std::string> channel_type;
  bool is_group = false;
  bool was_mentioned = false;
  std::optional<std::vector<ParticipantRef>> group_participants;
  // A side question: no session history is loaded or saved.
  bool ephemeral = false;
  std::optional<bool> thinking;
  // Wins over `thinking` when both are given.
  std::optional<types::ReasoningMode> reasoning_mode;
  std::optional<bool> show_thinking;
  // A UUID in text form; the routes check it and its owner.
  std::optional<std::string> session_id;
  // No session messages and no proactive-memory writes for this turn.
  bool incognito = false;

  friend bool operator==(const MessageRequest&, const MessageRequest&) = default;
};

constexpr auto serde_describe(serde::Tag<MessageRequest>) {
  using serde::field;
  using R = MessageRequest;
  return serde::record<R>(
             "MessageRequest", field("message", &R::message), field("attachments", &R::attachments).defaulted(),
             field("mentions", &R::mentions).defaulted(), field("sender_id", &R::sender_id),
             field("sender_name", &R::sender_name), field("channel_type", &R::channel_type),
             field("is_group", &R::is_group).defaulted(), field("was_mentioned", &R::was_mentioned).defaulted(),
             field("group_participants", &R::group_participants), field("ephemeral", &R::ephemeral).defaulted(),
             field("thinking", &R::thinking), field("reasoning_mode", &R::reasoning_mode),
             field("show_thinking", &R::show_thinking), field("session_id", &R::session_id),
             field("incognito", &R::incognito).defaulted())
      .deny_unknown_keys()
      .surplus_fewer_in_array();
}

// The reply of the blocking message endpoints (status 200).
struct MessageResponse {
  std::string response;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint32_t iterations = 0;
  // In the currency named by `currency`.
  std::optional<double> cost;
  std::optional<std::string> currency;
  std::optional<double> cost_usd;
  std::vector<types::DecisionTrace> decision_traces;
  std::vector<std::string> memories_saved;
  std::vector<std::string> memories_used;
  std::vector<types::MemoryConflict> memory_conflicts;
  std::optional<std::string> thinking;
  // For the agent's owner only; adapters never send it to the source chat.
  std::optional<std::string> owner_notice;
  // The session the kernel used, only when the request pinned none.
  std::optional<std::string> session_id;

  friend bool operator==(const MessageResponse&, const MessageResponse&) = default;
};

constexpr auto serde_describe(serde::Tag<MessageResponse>) {
  using serde::field;
  using R = MessageResponse;
  return serde::record<R>(
             "MessageResponse", field("response", &R::response), field("input_tokens", &R::input_tokens),
             field("output_tokens", &R::output_tokens), field("iterations", &R::iterations),
             field("cost", &R::cost).omit_if_none(), field("currency", &R::currency).omit_if_none(),
             field("cost_usd", &R::cost_usd).omit_if_none(),
             field("decision_traces", &R::decision_traces).defaulted().omit_if_empty(),
             field("memories_saved", &R::memories_saved).defaulted().omit_if_empty(),
             field("memories_used", &R::memories_used).defaulted().omit_if_empty(),
             field("memory_conflicts", &R::memory_conflicts).defaulted().omit_if_empty(),
             field("thinking", &R::thinking).omit_if_none(), field("owner_notice", &R::owner_notice).omit_if_none(),
             field("session_id", &R::session_id).omit_if_none())
      .named_only_form();
}

// A text sent straight through a channel adapter, without an agent turn.
struct PushMessageRequest {
  std::string channel;
  std::string recipient;
  std::string message;
  std::optional<std::string> thread_id;

  friend bool operator==(const PushMessageRequest&, const PushMessageRequest&) = default;
};

constexpr auto serde_describe(serde::Tag<PushMessageRequest>) {
  using serde::field;
  using R = PushMessageRequest;
  return serde::record<R>("PushMessageRequest", field("channel", &R::channel), field("recipient", &R::recipient),
                          field("message", &R::message), field("thread_id", &R::thread_id))
      .deny_unknown_keys()
      .surplus_fewer_in_array();
}

struct SetModeRequest {
  types::RadurMode mode = types::RadurMode::Full;

  friend bool operator==(const SetModeRequest&, const SetModeRequest&) = default;
};

constexpr auto serde_describe(serde::Tag<SetModeRequest>) {
  return serde::record<SetModeRequest>("SetModeRequest", serde::field("mode", &SetModeRequest::mode))
      .deny_unknown_keys()
      .surplus_fewer_in_array();
}

// A text put between the tool calls of a running turn; without a session it
// goes to every live session of the agent.
struct InjectMessageRequest {
  std::string message;
  std::optional<std::string> session_id;

  friend bool operator==(const InjectMessageRequest&, const InjectMessageRequest&) = default;
};

constexpr auto serde_describe(serde::Tag<InjectMessageRequest>) {
  using serde::field;
  using R = InjectMessageRequest;
  return serde::record<R>("InjectMessageRequest", field("message", &R::message), field("session_id", &R::session_id))
      .deny_unknown_keys()
      .surplus_fewer_in_array();
}

struct InjectMessageResponse {
  // False when no tool loop was running.
  bool injected = false;

  friend bool operator==(const InjectMessageResponse&, const InjectMessageResponse&) = default;
};

constexpr auto serde_describe(serde::Tag<InjectMessageResponse>) {
  return serde::record<InjectMessageResponse>("InjectMessageResponse",
                                              serde::field("injected", &InjectMessageResponse::injected));
}

struct RewriteTurnRequest {
  std::uint64_t turn_index = 0;

  friend bool operator==(const RewriteTurnRequest&, const RewriteTurnRequest&) = default;
};

constexpr auto serde_describe(serde::Tag<RewriteTurnRequest>) {
  return serde::record<RewriteTurnRequest>("RewriteTurnRequest",
                                           serde::field("turn_index", &RewriteTurnRequest::turn_index))
      .deny_unknown_keys()
      .surplus_fewer_in_array();
}

// The elements of `array` that read as a T (MentionRef or AttachmentRef) by
// the record's own rules, in order; an element that does not read is dropped
// silently. Not an array gives an empty list.
template <class T>
std::vector<T> collect_valid_refs(const Json& array);
extern template std::vector<MentionRef> collect_valid_refs<MentionRef>(const Json&);
extern template std::vector<AttachmentRef> collect_valid_refs<AttachmentRef>(const Json&);

}  // namespace corvexa::api
