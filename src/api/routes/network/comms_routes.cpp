// The communication routes: agent-to-agent sends and task posts.

#include "api/routes/network/comms_routes.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/base64.h"
#include "core/http/http_client.h"
#include "core/http/ssrf.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/kernel_api.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/messaging_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "runtime/handle/kernel_handle.h"
#include "types/message/comms_request.h"

namespace corvexa::api::routes::network {

using core::log::Level;
using types::CorvexaError;

namespace {

// The most one message may hold, in bytes and in characters.
constexpr std::size_t kMaxCommsMessageBytes = 262144;
// Both caps are needed: 100001 ASCII letters pass the byte cap but not this one, while 100000
// characters of three bytes each make 300000 bytes and fail the byte cap.
constexpr std::size_t kMaxCommsMessageChars = 100000;
// One fetched attachment: its largest body and its whole time.
constexpr std::size_t kMaxAttachmentBytes = 20971520;
// Counted per attachment, so a message with several slow ones may wait a multiple of this.
constexpr std::chrono::seconds kAttachmentFetchTime{30};

constexpr std::string_view kNotOwner =
    "caller does not own from_radur_id; comms_send may only be invoked from an agent owned by the calling user (or by "
    "an Admin/Owner caller)";

// Builds the usual bad-request body and then replaces its status, so 403 and 404 answers have the
// same shape as a 400.
HttpResponse error(std::uint16_t status, std::string message) {
  return to_response(ApiErrorResponse::bad_request(std::move(message)).with_status(status));
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is 0xC3 0xA9 and counts
// once. Malformed text is not rejected; stray continuation bytes simply add nothing.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The size refusal of a message, or none when it fits.
std::optional<std::string> message_size_refusal(std::string_view message) {
  // Both sizes are computed first because either refusal reports both. The byte cap is tested
  // first, so a message over both caps is refused for its bytes.
  const std::size_t bytes = message.size();
  const std::size_t chars = char_count(message);
  if (bytes > kMaxCommsMessageBytes) {
    return fmt::format("message body too large: {} bytes / {} chars exceeds byte cap of {} bytes", bytes, chars,
                       kMaxCommsMessageBytes);
  }
  if (chars > kMaxCommsMessageChars) {
    return fmt::format("message body too long: {} chars / {} bytes exceeds character cap of {} chars", chars, bytes,
                       kMaxCommsMessageChars);
  }
  return std::nullopt;
}

// Admins and owners send from any agent; anyone else only from an agent they
// authored (names compared with ASCII case folded).
bool may_send_from(const std::optional<AuthenticatedApiUser>& caller, const types::RadurEntry& from) {
  // A request without an authenticated user is refused here, before any role or name is looked at.
  if (!caller) return false;
  // Relies on the order of the UserRole values: roles ranked at or above Admin pass.
  if (caller->role >= types::UserRole::Admin) return true;
  return core::ascii_iequals(caller->name, from.manifest.author);
}

// Guesses from the extension after cutting the query, so "photo.JPG?w=80" gives "image/jpeg". An
// unknown extension gives an empty string, which the caller treats as no image.
std::string guess_media_type(std::string_view url) {
  std::string_view path = url.substr(0, url.find('?'));
  const std::size_t dot = path.rfind('.');
  const std::string ext = core::ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  return {};
}

// One attachment as an image block, or none (logged) when it is no image,
// fails the address check, or cannot be fetched within its limits.
std::optional<types::ContentBlock> fetch_attachment(const types::Attachment& attachment) {
  const std::string& url = attachment.url;
  // A declared content type wins over the guess from the URL, even when the two disagree.
  const std::string media_type = attachment.content_type.value_or(guess_media_type(url));
  if (media_type.size() < 6 || !media_type.starts_with("image/")) {
    core::log::event(Level::Debug, "Skipping non-image attachment", {{"url", url}, {"content_type", media_type}});
    return std::nullopt;
  }
  // The check comes before any connection is made, so a refused URL is never contacted.
  auto checked = core::http::check_ssrf(url, {});
  if (!checked) {
    core::log::event(Level::Warn, "Refusing attachment URL — failed SSRF validation",
                     {{"url", url}, {"error", checked.error()}});
    return std::nullopt;
  }
  // Redirects are answered as they are, so a 3xx is a failed download.
  const core::http::HttpClient client;
  core::http::Request request;
  request.url = url;
  // The deadline is a fixed moment counted from here, after the address check.
  request.deadline = core::http::Clock::now() + kAttachmentFetchTime;
  request.max_body_bytes = kMaxAttachmentBytes;
  // When the check yields a pin, the request carries it so that the connection goes to the address
  // that was checked and not to the result of a later lookup.
  if (const std::string pin = checked->pin(); !pin.empty()) request.pinned_addresses.push_back(pin);
  auto response = client.send(request);
  if (!response) {
    // The distinction only selects the log text; an oversized body and a failed fetch both skip
    // the attachment.
    const bool too_large = response.error().kind == core::http::HttpErrorKind::TooLarge;
    core::log::event(Level::Warn, too_large ? "Attachment exceeds size cap while streaming, skipping"
                                            : "Failed to fetch attachment URL",
                     {{"url", url}, {"error", response.error().display()}});
    return std::nullopt;
  }
  if (response->status < 200 || response->status > 299) {
    core::log::event(Level::Warn, "Attachment download failed", {{"url", url}, {"status", response->status}});
    return std::nullopt;
  }
  // The block keeps the media type decided at the top; neither the response's own content type nor
  // its bytes are consulted.
  return types::ContentBlock{types::ContentBlock::Image{media_type, core::base64_encode(response->body)}};
}

// The body as a T; a body that does not read is refused naming the path of
// the offending member (an attachment's index, say).
template <class T>
std::expected<T, HttpResponse> read_body(const HttpRequest& request) {
  // The request is first screened by json_body_refusal, and only then is the body parsed as a T.
  if (auto refusal = json_body_refusal(request)) return std::unexpected(std::move(*refusal));
  auto record = core::serde::from_json<T>(request.body);
  if (!record) {
    const std::string path = record.error().path_text();
    const std::string shown = record.error().display();
    // The path is put before the message only when there is one; an error without a path shows its
    // text alone.
    return std::unexpected(json_shape_refusal(path.empty() ? shown : path + ": " + shown));
  }
  return std::move(*record);
}

// References to the ports comms_send needs, listed in the same order as the port pointers given at
// registration. The struct owns nothing, so the kernel behind it must outlive the call.
struct CommsPorts {
  kernel::KernelApi& messaging;
  kernel::RadurLookupPort& agents;
  kernel::AuditPort& audit;
};

// Sends a message as one agent to another and answers with the reply. The sender is resolved and
// the caller's right to it checked before the target is looked up, so a caller without that right
// learns nothing about the target. Attachments are fetched only once every refusal is behind, and
// the audit entry follows a successful send.
HttpResponse comms_send(CommsPorts ports, const HttpRequest& request) {
  auto body = read_body<types::CommsSendRequest>(request);
  if (!body) return std::move(body.error());
  const auto from_id = types::RadurId::parse(body->from_radur_id);
  if (!from_id) return error(400, "Invalid from_radur_id");
  const auto from = ports.agents.radur_entry(*from_id);
  if (!from) return error(404, "Source agent not found");
  if (!may_send_from(request.user, *from)) {
    core::log::event(Level::Warn, "comms_send refused — caller does not own from_radur_id",
                     {{"from_radur", from_id->to_string()},
                      {"from_author", from->manifest.author},
                      {"caller", request.user ? request.user->name : std::string("none")},
                      {"caller_role", request.user ? std::string(types::role_name(request.user->role))
                                                   : std::string("none")}});
    return error(403, std::string(kNotOwner));
  }
  const auto to_id = types::RadurId::parse(body->to_radur_id);
  if (!to_id) return error(400, "Invalid to_radur_id");
  if (!ports.agents.radur_entry(*to_id)) return error(404, "Target agent not found");
  if (auto refused = message_size_refusal(body->message)) return radur::plain_error(413, *refused);

  kernel::SendOptions options;
  std::vector<types::ContentBlock> images;
  for (const types::Attachment& attachment : body->attachments) {
    // An attachment that yields no block is dropped and the message still goes out; the answer
    // does not mention it.
    if (auto block = fetch_attachment(attachment)) images.push_back(std::move(*block));
  }
  if (!images.empty()) {
    // With images present the text is repeated as the first block, so the blocks hold the whole
    // message in order. Without images the list stays empty and only the plain message is passed.
    options.content_blocks.push_back(types::ContentBlock{types::ContentBlock::Text{body->message, std::nullopt}});
    for (auto& image : images) options.content_blocks.push_back(std::move(image));
  }
  if (request.user) options.caller_user = request.user->user_id;
  // Characters, not bytes, so the audited "len" of "é" is 1.
  const std::size_t length = char_count(body->message);
  auto sent = ports.messaging.messaging().send(*to_id, body->message, options);
  if (!sent) return to_response(internal_scrub(sent.error().display()));

  // The audit detail records both ids and the length, but not the message text.
  Json detail = Json::object();
  detail["from"] = from_id->to_string();
  detail["to"] = to_id->to_string();
  detail["len"] = length;
  std::optional<core::Uuid> user;
  if (request.user) user = request.user->user_id.uuid();
  ports.audit.record_audit(from_id->to_string(), memory::AuditAction::RadurMessage, "comms_send " + detail.dump(), "ok",
                           user, std::string("api"));

  Json answer = Json::object();
  answer["ok"] = true;
  answer["response"] = sent->result.response;
  answer["input_tokens"] = sent->result.usage.input_tokens;
  answer["output_tokens"] = sent->result.usage.output_tokens;
  // Echoed only when the request carried one; the send above does not receive it.
  if (body->thread_id) answer["thread_id"] = *body->thread_id;
  return json_response(answer);
}

// Posts a task to the board under the fixed creator name "ui-user" and answers 201 with its id. An
// empty title is refused before the board is obtained.
HttpResponse comms_task(const AppState& state, const HttpRequest& request) {
  auto body = read_body<types::CommsTaskRequest>(request);
  if (!body) return std::move(body.error());
  if (body->title.empty()) return error(400, "Title is required");
  auto board = radur::kernel_handle_of(state);
  if (!board) return std::move(board.error());
  runtime::handle::TaskPostOptions options;
  options.timeout_secs = body->timeout_secs;
  // The queue orders by a signed weight; a larger request stays the largest.
  constexpr auto kTop = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // An absent priority becomes 0. A request of 9223372036854775808 is stored as
  // 9223372036854775807, where a plain cast would turn it negative.
  options.priority = static_cast<std::int64_t>(std::min(body->priority.value_or(0), kTop));
  // Copied first because the call below moves the assignee out of the body, and the refusal text
  // still has to name it.
  const std::optional<std::string> assignee = body->assigned_to;
  auto id = (*board)->task_post(std::move(body->title), std::move(body->description), std::move(body->assigned_to),
                                std::string("ui-user"), options);
  if (!id) {
    // An unknown assignee is the caller's mistake and gets a 400 naming the field; other failures
    // are answered as scrubbed internal errors.
    if (id.error().kind() == CorvexaError::Kind::RadurNotFound) {
      return radur::plain_error(400,
                                fmt::format("Field 'assigned_to' names no known agent: '{}'", assignee.value_or("")));
    }
    return to_response(internal_scrub(id.error()));
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["task_id"] = *id;
  return json_response(answer, 201);
}

}  // namespace

void register_comms_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  using P = kernel::KernelPorts;
  table.add("/comms/send", Method::Post,
            radur::with_port_group<CommsPorts>(state, comms_send, &P::messaging, &P::agents, &P::audit));
  // The lambda captures the shared pointer by value, so the state lives at least as long as the
  // registered handler.
  table.add("/comms/task", Method::Post, [state](HttpRequest& request) { return comms_task(*state, request); });
}

}  // namespace corvexa::api::routes::network
