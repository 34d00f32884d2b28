/*
 * Serves an agent's conversations: the visible history, the part behind the compaction cursor, a
 * context usage report, the list and creation of sessions, and the reset and reboot wipes. The
 * history and context handlers share one check of query, agent and visibility, and accept the
 * agent's current session even before it is stored. History is rendered in two passes: the first
 * builds the entries and notes where each tool call landed, the second attaches the results.
 * Inline images are written to the upload directory under an id derived from their content, so
 * showing a history again reuses the files. That directory and the upload registry are the state
 * shared between requests.
 */
#include "api/routes/session/session_routes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <vector>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/radur/radur_routes.h"
#include "api/server/api_files.h"
#include "api/uploads/upload_store.h"
#include "core/base64.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/time.h"
#include "core/uuid.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/session_ops_port.h"
#include "kernel/api/session_port.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::session {

namespace {

using types::l10n::ErrorTranslator;
using Level = core::log::Level;

constexpr std::string_view kSilentReply = "NO_REPLY";
constexpr std::string_view kNoReplyNeeded = "no reply needed";
constexpr std::string_view kNoReplyNeededMarker = "[no reply needed]";
// A manifest with this model name, or with an empty one, makes the context report show the
// configured default model.
constexpr std::string_view kDefaultModelName = "default";

// The "session_id" of the query: none when absent; an error when it is not
// a UUID or is given twice. Other keys are ignored.
std::expected<std::optional<types::SessionId>, std::monostate> read_session_query(std::string_view query) {
  std::optional<types::SessionId> out;
  bool seen = false;
  // Each round cuts one pair off the front, and after the last pair the query becomes empty and
  // ends the loop: "a=1&session_id=X" gives "a=1", then "session_id=X".
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    // The key is decoded before it is compared, so a percent-encoded spelling of session_id counts
    // too, also as a duplicate. Without a "=" the whole pair is the key.
    if (percent_decode(pair.substr(0, eq)) != "session_id") continue;
    if (seen) return std::unexpected(std::monostate{});
    seen = true;
    // A bare "session_id" is not treated as absent: its value is empty text, which still goes to
    // the parser.
    const std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    auto id = types::SessionId::parse(value);
    if (!id) return std::unexpected(std::monostate{});
    out = *id;
  }
  return out;
}

HttpResponse invalid_session_id(const ErrorTranslator& translator) {
  return to_response(
      ApiErrorResponse::make(400, "invalid_session_id", translator.t_args("api-error-session-invalid-id")));
}

// The kernel's error text and the agent id go to the log; the client gets only the translated text
// and the code.
HttpResponse session_load_failed(const ErrorTranslator& translator, std::string_view id_text,
                                 const kernel::KernelError& error) {
  core::log::event(Level::Warn, "Session load failed for agent " + std::string(id_text) + ": " + error.display());
  return to_response(
      ApiErrorResponse::make(500, "session_load_failed", translator.t_args("api-error-session-load-failed")));
}

// A reply is silent when it ends with one of two markers, whatever comes before: "Done. NO_REPLY"
// is silent. The form without brackets has to be the whole text, so "There is no reply needed" is
// still shown. Outer white space is ignored, letter case is not.
bool is_silent_reply(std::string_view content) {
  const std::string_view trimmed = core::trim_white_space(content);
  return trimmed == kSilentReply || trimmed.ends_with(kSilentReply) || trimmed.ends_with(kNoReplyNeededMarker) ||
         trimmed == kNoReplyNeeded;
}

std::string_view role_label(types::Role role) {
  switch (role) {
    case types::Role::System: return "System";
    case types::Role::User: return "User";
    case types::Role::Assistant: return "Assistant";
  }
  // Reached only by a value outside the enumerators. With no default case in the switch, compilers
  // can warn when a role is added and not handled.
  return "User";
}

// "image/png" gives "image.png". A type without a slash is appended whole, so "png" gives the same
// name.
std::string image_filename(std::string_view media_type) {
  const std::size_t slash = media_type.rfind('/');
  return "image." + std::string(slash == std::string_view::npos ? media_type : media_type.substr(slash + 1));
}

bool holds_tool_result(const types::MessageContent& content) {
  const auto* blocks = content.blocks();
  // Content held as plain text has no block list, and the null pointer says so.
  if (blocks == nullptr) return false;
  return std::any_of(blocks->begin(), blocks->end(),
                     [](const types::ContentBlock& block) { return block.get_if<types::ContentBlock::ToolResult>(); });
}

// A failed removal is only logged, since the caller has already settled its own result. A file
// that is not there counts as removed and logs nothing.
void remove_history_image_temp(const std::filesystem::path& path) {
  std::error_code code;
  if (!std::filesystem::remove(path, code) && code && code != std::errc::no_such_file_or_directory) {
    core::log::event(Level::Warn, "failed to clean up session history image",
                     {{"path", path.string()}, {"error", code.message()}});
  }
}

// The session's agent entry, checked against the caller: the entry, or the
// 404 that a missing agent and a hidden one share.
std::expected<std::shared_ptr<const types::RadurEntry>, HttpResponse> visible_entry(
    const radur::RadurTarget& target, const HttpRequest& request, const ErrorTranslator& translator) {
  auto entry = target.ports->agents->radur_entry(target.id);
  if (!entry || !radur::can_access_radur(*entry, request.user)) return std::unexpected(radur::radur_not_found(translator));
  return entry;
}

// What the history view and the context report check first, in order: the
// query, the path id, then the agent and whether the caller may see it.
struct SessionRequest {
  radur::RadurTarget target;
  // The shared pointer keeps this entry alive for the whole request, even if the agent is removed
  // or replaced meanwhile.
  std::shared_ptr<const types::RadurEntry> entry;
  std::optional<types::SessionId> session;  // from the query
};
std::expected<SessionRequest, HttpResponse> session_request(const AppState& state, const HttpRequest& request,
                                                            const ErrorTranslator& translator) {
  const auto query = read_session_query(request.query);
  if (!query) return std::unexpected(invalid_session_id(translator));
  auto target = radur::radur_target(state, request, translator);
  if (!target) return std::unexpected(std::move(target.error()));
  auto entry = visible_entry(*target, request, translator);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // `query` has two levels: the expected said whether the query was valid, and the optional
  // inside, copied here, says whether it named a session.
  return SessionRequest{std::move(*target), std::move(*entry), *query};
}

// The plain {"error": text} answer the list, create and wipe routes use for
// a path id that is not a UUID.
std::expected<radur::RadurTarget, HttpResponse> plain_target(const AppState& state, const HttpRequest& request,
                                                      const ErrorTranslator& translator) {
  auto target = radur::radur_target(state, request, translator);
  // Only the 400 is reworded; any other failure passes through with the status and body it came
  // with.
  if (!target && target.error().status == 400) {
    return std::unexpected(radur::plain_error(400, translator.t_args("api-error-agent-invalid-id")));
  }
  return target;
}

// Used by the list and create handlers; the same status goes into the answer and into the body
// builder, so the two match.
HttpResponse kernel_failure(const kernel::KernelError& error, const ErrorTranslator& translator) {
  const std::uint16_t status = radur::kernel_err_to_status(error);
  return radur::plain_error(status, radur::kernel_err_body(status, error, translator));
}

using SessionWipe = std::expected<void, kernel::KernelError> (kernel::SessionOpsPort::*)(const types::RadurId&,
                                                                                    std::optional<types::SessionId>);

// Reset and reboot differ only in the kernel operation, passed as a pointer to member, and in the
// closing text. Both operations must keep the SessionWipe signature to fit here.
HttpResponse wipe_sessions(const AppState& state, const HttpRequest& request, SessionWipe wipe,
                           std::string_view done) {
  const ErrorTranslator translator(request.language);
  auto target = plain_target(state, request, translator);
  if (!target) return std::move(target.error());
  // No session is named, so the choice of what to wipe for this agent is left to the kernel
  // operation.
  auto wiped = ((*target->ports->session_ops).*wipe)(target->id, std::nullopt);
  if (!wiped) {
    const auto* core_error = wiped.error().corvexa();
    // InvalidInput means the kernel refused the request itself, so its text is shown with a 400.
    // Other errors become a 500 whose body kernel_err_body words.
    if (core_error != nullptr && core_error->kind() == types::CorvexaError::Kind::InvalidInput) {
      return radur::generic_error(400, wiped.error().display(), translator);
    }
    return radur::plain_error(500, radur::kernel_err_body(500, wiped.error(), translator));
  }
  Json body = Json::object();
  body["status"] = "ok";
  body["message"] = done;
  return json_response(body);
}

}  // namespace

// The same session, media type and bytes give the same id on each call, which is what lets a
// repeated view find the file already written. The zero byte after the type keeps the parts apart:
// without it, "image/p" with data "ngX" and "image/png" with data "X" would hash the same input.
// Any change to this layout gives existing images new ids.
std::string history_image_file_id(const types::SessionId& session, std::string_view media_type,
                                  std::string_view bytes) {
  const auto& id = session.uuid().bytes();
  std::string input(reinterpret_cast<const char*>(id.data()), id.size());
  input.push_back('\0');
  input.append(media_type);
  input.push_back('\0');
  input.append(bytes);
  const std::string digest = core::sha256_raw(input);
  core::Uuid::Bytes raw{};
  // Only the first 16 of the digest's 32 bytes are used, as many as a UUID holds.
  std::copy_n(reinterpret_cast<const std::uint8_t*>(digest.data()), raw.size(), raw.begin());
  // Sets the UUID's version to 8, the one for custom layouts, and its variant bits to 10, leaving
  // the other bits of the hash alone: 0x5C in byte 6 becomes 0x8C, 0xFF in byte 8 becomes 0xBF.
  raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0F) | 0x80);
  raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3F) | 0x80);
  return core::Uuid(raw).to_string();
}

// Decodes one inline image, puts it in the upload directory unless it is there already, registers
// it and returns its id and file name. Each failure is logged and gives no value; the history is
// still shown, with the image's "[Image]" text but without a file reference.
std::optional<Json> materialize_history_image(const std::filesystem::path& dir, const types::SessionId& session,
                                              std::string_view media_type, std::string_view base64_data) {
  auto bytes = core::base64_decode(base64_data);
  if (!bytes) {
    core::log::event(Level::Warn, "failed to decode session history image", {{"error", bytes.error()}});
    return std::nullopt;
  }
  const std::string file_id = history_image_file_id(session, media_type, *bytes);
  const std::string name = uploads::on_disk_name(file_id, media_type, "");
  if (auto ready = uploads::ensure_upload_dir(dir); !ready) {
    core::log::event(Level::Warn, "failed to create session image directory", {{"error", ready.error().display()}});
    return std::nullopt;
  }
  const std::filesystem::path final_path = dir / name;
  std::error_code code;
  // A missing file is reported as false with no error code, so a code that is set means the check
  // itself failed.
  const bool exists = std::filesystem::exists(final_path, code);
  if (code) {
    core::log::event(Level::Warn, "failed to inspect session history image", {{"error", code.message()}});
    return std::nullopt;
  }
  // The name is derived from the content, so a file already under it is taken to hold these bytes
  // and is not written again.
  if (!exists) {
    // The random part keeps two requests that write the same image from sharing a temporary file.
    // It lies in the target directory so that the rename stays on one file system and the final
    // name appears only with the full content.
    const std::string temp_name = "." + file_id + "." + core::Uuid::new_v4().to_string() + ".tmp";
    const std::filesystem::path temp_path = dir / temp_name;
    if (auto written = uploads::write_upload(dir, temp_name, *bytes); !written) {
      core::log::event(Level::Warn, "failed to write temporary session history image",
                       {{"error", written.error().display()}});
      // A failed write may still have left part of the file behind.
      remove_history_image_temp(temp_path);
      return std::nullopt;
    }
    std::filesystem::rename(temp_path, final_path, code);
    if (code) {
      // A failed rename does no harm when another request has put the same image in place first,
      // since an equal name means equal content. The second error code keeps the first one intact
      // for the log.
      std::error_code again;
      const bool published = std::filesystem::exists(final_path, again) && !again;
      remove_history_image_temp(temp_path);
      if (!published) {
        core::log::event(Level::Warn, "failed to publish session history image", {{"error", code.message()}});
        return std::nullopt;
      }
    }
  }
  const std::string filename = image_filename(media_type);
  auto& registry = uploads::UploadRegistry::instance();
  // Runs also when the file was already on disk, so the id gets registered no matter which request
  // wrote the file. An existing registration is left as it is.
  if (!registry.get(file_id)) registry.insert(file_id, uploads::UploadMetadata{filename, std::string(media_type), {}});
  Json out = Json::object();
  out["file_id"] = file_id;
  out["filename"] = filename;
  return out;
}

// Works in two passes because a tool's result sits in another message than its call, and messages
// with results get no entry of their own. The session is not changed. "index" is the position in
// the whole session, not in the output: a range starting at 10 yields indexes from 10 up, with
// gaps where messages were left out.
Json build_session_messages(const memory::Session& session, std::size_t first, std::size_t end,
                            const HistoryImageWriter& write_image) {
  // Where each shown call sits: its message's entry and its place in "tools".
  struct CallSlot {
    // Stays empty until the message holding the call turns out to be shown; the second pass
    // ignores slots without it.
    std::optional<std::size_t> entry;
    std::size_t position = 0;
  };
  std::map<std::string, CallSlot> calls;
  Json entries = Json::array();
  // Both passes rely on this clamp. When `first` is at or past the clamped end, neither loop runs
  // and the result is an empty array.
  end = std::min(end, session.messages.size());
  for (std::size_t i = first; i < end; ++i) {
    const types::Message& message = session.messages[i];
    // One result block is enough to leave out the whole message, including any text beside it. The
    // second pass picks up the results.
    if (holds_tool_result(message.content)) continue;
    std::string content;
    Json tools = Json::array();
    Json images = Json::array();
    std::vector<std::string> thinking;
    std::vector<std::string> pending_calls;
    // Content is either text or a block list, so the else branch may dereference blocks() without
    // a test.
    if (const auto* text = message.content.text()) {
      content = *text;
    } else {
      std::vector<std::string> texts;
      for (const auto& block : *message.content.blocks()) {
        if (const auto* part = block.get_if<types::ContentBlock::Text>()) {
          texts.push_back(part->text);
        } else if (const auto* image = block.get_if<types::ContentBlock::Image>()) {
          // The placeholder goes in before the write is tried, so the reader sees that an image
          // was there even if its file cannot be made or no writer was passed.
          texts.emplace_back("[Image]");
          if (write_image) {
            if (auto written = write_image(image->media_type, image->data)) images.push_back(std::move(*written));
          }
        } else if (const auto* call = block.get_if<types::ContentBlock::ToolUse>()) {
          Json tool = Json::object();
          tool["name"] = call->name;
          tool["input"] = call->input;
          // Both flags are fixed for history. "result" and "is_error" come from the second pass,
          // so a call whose result lies outside the range has neither.
          tool["running"] = false;
          tool["expanded"] = false;
          // The position is read before the push, so the first call of a message gets 0. If an id
          // occurs again, the later call takes over the slot and with it the result.
          calls[call->id] = CallSlot{std::nullopt, tools.size()};
          pending_calls.push_back(call->id);
          tools.push_back(std::move(tool));
        } else if (const auto* thought = block.get_if<types::ContentBlock::Thinking>()) {
          thinking.push_back(thought->thinking);
        }
      }
      content = fmt::format("{}", fmt::join(texts, "\n"));
    }
    // An assistant's silent reply is hidden even when the message also holds tool calls or
    // thinking. A message with only an image is not empty, since its placeholder is part of
    // `content`.
    const bool hidden = (message.role == types::Role::Assistant && is_silent_reply(content)) ||
                        (content.empty() && tools.empty() && thinking.empty());
    if (hidden) {
      // The slots of a hidden message must go now: otherwise the binding loop below would tie them
      // to the next shown message, and their results would land in the wrong entry.
      for (const auto& id : pending_calls) {
        if (const auto it = calls.find(id); it != calls.end() && !it->second.entry) calls.erase(it);
      }
      continue;
    }
    // entries.size() is the place this message's entry takes when it is pushed below, so the
    // binding has to happen before the push. Slots still unbound here belong to this message,
    // since earlier ones were either bound or erased.
    for (auto& [id, slot] : calls) {
      if (!slot.entry) slot.entry = entries.size();
    }
    Json entry = Json::object();
    entry["role"] = role_label(message.role);
    entry["content"] = std::move(content);
    // Empty lists are left out of the entry, so a client must treat these members as optional.
    if (!tools.empty()) entry["tools"] = std::move(tools);
    if (!images.empty()) entry["images"] = std::move(images);
    if (!thinking.empty()) entry["thinking"] = fmt::format("{}", fmt::join(thinking, "\n\n"));
    if (message.timestamp) entry["timestamp"] = core::format_rfc3339(*message.timestamp);
    entry["index"] = i;
    // Routing records are keyed by the message's position in the session, hence the lookup by `i`
    // and not by the entry's number.
    if (const auto it = session.routing_records.find(i); it != session.routing_records.end()) {
      entry["served_model"] = it->second.served_model;
      entry["routing_reason"] = it->second.routing_reason;
    }
    entries.push_back(std::move(entry));
  }
  // Covers the same range as the first pass. If message 0 holds call "a" as its second tool, the
  // slot is entry 0, position 1, and the result for "a" in message 1 is written to
  // entries[0]["tools"][1].
  for (std::size_t i = first; i < end; ++i) {
    const auto* blocks = session.messages[i].content.blocks();
    if (blocks == nullptr) continue;
    for (const auto& block : *blocks) {
      const auto* result = block.get_if<types::ContentBlock::ToolResult>();
      if (result == nullptr) continue;
      const auto it = calls.find(result->tool_use_id);
      // Drops results whose call was made before `first` or sat in a hidden message.
      if (it == calls.end() || !it->second.entry) continue;
      Json& tools = entries[*it->second.entry]["tools"];
      if (!tools.is_array() || it->second.position >= tools.size()) continue;
      Json& tool = tools[it->second.position];
      // Only the copy in the answer is cut to the byte limit; the stored result keeps its length.
      tool["result"] = std::string(core::prefix_bytes(result->content, kHistoryToolResultMaxBytes));
      tool["is_error"] = result->is_error;
    }
  }
  return entries;
}

namespace {

// An id that is not stored and a session of another agent get this same answer in the two history
// views, so a caller cannot tell from it whether the id exists.
HttpResponse session_radur_mismatch() {
  return to_response(ApiErrorResponse::make(404, "session_radur_mismatch", "session not found for this agent"));
}

// Messages [first, end) of `session` as the history views show them, with
// inline images written out as uploads.
Json render_messages(const AppState& state, const memory::Session& session, std::size_t first, std::size_t end) {
  const auto config = state.kernel->config_ref();
  const auto dir = uploads::upload_dir(*config, state.kernel->home_dir());
  // The writer captures locals by reference, which holds because build_session_messages uses it
  // only during the call below.
  const HistoryImageWriter writer = [&](std::string_view media_type, std::string_view data) {
    return materialize_history_image(dir, session.id, media_type, data);
  };
  return build_session_messages(session, first, end, writer);
}

}  // namespace

// Shows the session named in the query, or the agent's current one, from the compaction cursor on.
// The messages before the cursor come from get_radur_session_shadowed.
HttpResponse get_radur_session(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto checked = session_request(state, request, translator);
  if (!checked) return std::move(checked.error());
  const radur::RadurTarget* target = &checked->target;
  const auto& entry = checked->entry;
  const auto& query = checked->session;
  const types::SessionId current = entry->session_id;
  const types::SessionId wanted = query.value_or(current);
  auto loaded = target->ports->sessions->load_session(wanted);
  if (!loaded) return session_load_failed(translator, target->id_text, loaded.error());

  const auto summary_of = [&](const types::SessionId& session) {
    auto summary = target->ports->sessions->compacted_summary_for_session(target->id, session);
    // A failed lookup and a missing summary both give null, so trouble with the summary does not
    // cost the caller the history.
    return summary && *summary ? Json(**summary) : Json(nullptr);
  };
  Json body = Json::object();
  // Nothing is stored under the id. For the agent's current session that is answered as an empty
  // history; for any other id named in the query it is a 404.
  if (!*loaded) {
    if (query && *query != current) return session_radur_mismatch();
    body["session_id"] = current.to_string();
    body["radur_id"] = target->id.to_string();
    body["message_count"] = 0;
    body["context_window_tokens"] = 0;
    body["label"] = nullptr;
    body["messages"] = Json::array();
    body["compacted_summary"] = summary_of(current);
    body["compaction_cursor"] = 0;
    body["compacted_count"] = 0;
  } else {
    const memory::Session& session = **loaded;
    // load_session is given only the session id, so the owner has to be compared here before
    // anything of the session is shown.
    if (session.radur_id != target->id) return session_radur_mismatch();
    // With 10 messages and a cursor of 4 the list starts at message 4 while "message_count" still
    // says 10. A cursor of 12 is clamped to 10 and gives an empty list.
    const std::size_t first = std::min(session.compaction_cursor, session.messages.size());
    body["session_id"] = session.id.to_string();
    body["radur_id"] = session.radur_id.to_string();
    body["message_count"] = session.messages.size();
    body["context_window_tokens"] = session.context_window_tokens;
    body["label"] = session.label ? Json(*session.label) : Json(nullptr);
    body["messages"] = render_messages(state, session, first, session.messages.size());
    body["compacted_summary"] = summary_of(session.id);
    body["compaction_cursor"] = session.compaction_cursor;
    body["compacted_count"] = session.compaction_cursor;
  }
  HttpResponse response = json_response(body);
  // Read back from the body because the two branches above take the ids from different places.
  response.radur_id = body["radur_id"].get<std::string>();
  response.session_id = body["session_id"].get<std::string>();
  return response;
}

// Shows the range [0, cursor), which the history view leaves out. Both views clamp the cursor in
// the same way, so the two ranges meet with no gap or overlap; change them together.
HttpResponse get_radur_session_shadowed(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto checked = session_request(state, request, translator);
  if (!checked) return std::move(checked.error());
  const radur::RadurTarget* target = &checked->target;
  const types::SessionId current = checked->entry->session_id;
  const auto& query = checked->session;
  auto loaded = target->ports->sessions->load_session(query.value_or(current));
  if (!loaded) return session_load_failed(translator, target->id_text, loaded.error());
  Json body = Json::object();
  if (!*loaded) {
    // The agent's current session before its first save has nothing shadowed.
    if (query && *query != current) return session_radur_mismatch();
    body["session_id"] = current.to_string();
    body["radur_id"] = target->id.to_string();
    body["compaction_cursor"] = 0;
    body["messages"] = Json::array();
  } else {
    const memory::Session& session = **loaded;
    if (session.radur_id != target->id) return session_radur_mismatch();
    // A history cut after its compaction may hold fewer messages than the
    // cursor counts; only what is there is shadowed.
    const std::size_t cursor = std::min(session.compaction_cursor, session.messages.size());
    body["session_id"] = session.id.to_string();
    body["radur_id"] = session.radur_id.to_string();
    body["compaction_cursor"] = cursor;
    body["messages"] = render_messages(state, session, 0, cursor);
  }
  HttpResponse response = json_response(body);
  response.radur_id = target->id.to_string();
  response.session_id = body["session_id"].get<std::string>();
  return response;
}

HttpResponse get_radur_session_context(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto checked = session_request(state, request, translator);
  if (!checked) return std::move(checked.error());
  const radur::RadurTarget* target = &checked->target;
  const auto& entry = checked->entry;
  const auto& query = checked->session;

  std::string model = entry->manifest.model.model;
  if (model.empty() || model == kDefaultModelName) {
    model = radur::effective_default_model(state.kernel->config_ref()->default_model).model;
  }
  // Without a session in the query the report is about the agent's own current session, which
  // needs no check of ownership.
  if (query) {
    auto meta = target->ports->sessions->session_meta(*query);
    if (!meta) return session_load_failed(translator, target->id_text, meta.error());
    // Stored metadata decides by its agent id. With none stored, only the agent's current session
    // is accepted, which may not have been saved yet.
    const bool owned = *meta ? (*meta)->radur_id == target->id : *query == entry->session_id;
    if (!owned) {
      return to_response(
          ApiErrorResponse::make(404, "session_radur_mismatch", translator.t_args("api-error-session-not-found")));
    }
  }
  auto report = target->ports->sessions->context_report_for_session(target->id, query.value_or(entry->session_id));
  if (!report) {
    core::log::event(Level::Warn,
                     "Context report failed for agent " + target->id.to_string() + ": " + report.error().display());
    return to_response(
        ApiErrorResponse::make(500, "context_report_failed", translator.t_args("api-error-context-report-failed")));
  }
  // The default applies when the report lacks the member, so an unnamed source is shown as
  // "fallback" and the window size is flagged as assumed.
  const std::string source = core::ascii_lower(report->value("window_source", std::string("fallback")));
  Json body = Json::object();
  body["used_tokens"] = report->value("total_tokens", std::uint64_t{0});
  body["max_context_tokens"] = report->value("context_window", std::uint64_t{1});
  body["max_context_tokens_source"] = source;
  body["max_context_tokens_assumed"] = source == "fallback";
  body["pct"] = report->value("usage_percent", 0.0);
  body["model"] = model;
  body["pressure"] = core::ascii_lower(report->value("pressure", std::string("low")));
  HttpResponse response = json_response(body);
  response.radur_id = target->id.to_string();
  return response;
}

HttpResponse list_radur_sessions(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = plain_target(state, request, translator);
  if (!target) return std::move(target.error());
  // Only a user below admin is checked against the agent. For that user an unknown agent and a
  // forbidden one give the same 404.
  if (request.user && request.user->role < types::UserRole::Admin) {
    const auto entry = target->ports->agents->radur_entry(target->id);
    if (!entry || !radur::can_access_radur(*entry, request.user)) {
      return radur::plain_error(404, translator.t_args("api-error-agent-not-found"));
    }
  }
  auto sessions = target->ports->sessions->list_radur_sessions(target->id);
  if (!sessions) return kernel_failure(sessions.error(), translator);
  Json list = Json::array();
  for (const auto& row : *sessions) {
    Json item = serde::to_json_value(row);
    // JSON has no notation for infinity or NaN, so such a cost is turned into null before the row
    // goes out.
    if (const auto& cost = item["cost_usd"]; cost.is_number_float() && !std::isfinite(cost.get<double>())) {
      item["cost_usd"] = nullptr;
    }
    list.push_back(std::move(item));
  }
  Json body = Json::object();
  body["sessions"] = std::move(list);
  return json_response(body);
}

HttpResponse create_radur_session(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = plain_target(state, request, translator);
  if (!target) return std::move(target.error());
  auto read = read_json_tree(request);
  if (!read) return std::move(read.error());
  const Json& body = *read;
  std::optional<std::string> label;
  // A body that is no object, or a label or workspace_id that is no string, is ignored and not
  // refused. Only a workspace_id given as a string is checked.
  if (body.is_object()) {
    if (const auto it = body.find("label"); it != body.end() && it->is_string()) label = it->get<std::string>();
    if (const auto it = body.find("workspace_id"); it != body.end() && it->is_string()) {
      const auto workspace = core::Uuid::parse(it->get<std::string>());
      if (!workspace) return radur::generic_error(400, "workspace_id must be a valid UUID",translator);
      // An agent has its default workspace only, and a session without a
      // workspace of its own already resolves to it: naming it needs no
      // assignment, and any other id names no workspace of this agent.
      auto own = target->ports->sessions->default_workspace_id(target->id);
      if (!own) {
        return to_response(internal_scrub_text(own.error().display()));
      }
      if (*own != *workspace) return radur::generic_error(400, "workspace_id does not belong to this agent", translator);
    }
  }
  // The workspace is not passed on: once the check has passed, it can only be the agent's default
  // one.
  auto created = target->ports->session_ops->create_radur_session(target->id, label);
  if (!created) return kernel_failure(created.error(), translator);
  Json answer = Json::object();
  answer["session_id"] = created->to_string();
  answer["label"] = label ? Json(*label) : Json(nullptr);
  return json_response(answer);
}

HttpResponse reset_session(const AppState& state, const HttpRequest& request) {
  return wipe_sessions(state, request, &kernel::SessionOpsPort::reset_session, "Session reset");
}

HttpResponse reboot_session(const AppState& state, const HttpRequest& request) {
  return wipe_sessions(state, request, &kernel::SessionOpsPort::reboot_session, "Session rebooted. Context cleared.");
}

// Each lambda holds its own shared pointer, so the AppState lives at least as long as the table
// keeps the handlers. "/agents/{id}/sessions" is added twice and told apart by the method: GET
// lists, POST creates.
void register_session_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/agents/{id}/session", Method::Get,
            [state](HttpRequest& request) { return get_radur_session(*state, request); });
  table.add("/agents/{id}/session/shadowed", Method::Get,
            [state](HttpRequest& request) { return get_radur_session_shadowed(*state, request); });
  table.add("/agents/{id}/session/context", Method::Get,
            [state](HttpRequest& request) { return get_radur_session_context(*state, request); });
  table.add("/agents/{id}/sessions", Method::Get,
            [state](HttpRequest& request) { return list_radur_sessions(*state, request); });
  table.add("/agents/{id}/sessions", Method::Post,
            [state](HttpRequest& request) { return create_radur_session(*state, request); });
  table.add("/agents/{id}/session/reset", Method::Post,
            [state](HttpRequest& request) { return reset_session(*state, request); });
  table.add("/agents/{id}/session/reboot", Method::Post,
            [state](HttpRequest& request) { return reboot_session(*state, request); });
}

}  // namespace corvexa::api::routes::session
