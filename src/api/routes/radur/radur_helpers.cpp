/*
 * Turns request text into checked values and kernel results into HTTP answers for the agent and
 * message routes. Lookups build on each other: radur_target parses the id and finds the ports,
 * addressed_radur adds the registry entry, and either one hands back a value or a finished
 * response that the route returns as it is. The guards, such as guard_provisioned_radur,
 * stale_version and validate_bulk_size, read the other way round: an empty optional means carry
 * on, a response means stop. Query parsing, channel clean-up and sender selection work on their
 * arguments alone.
 */
#include "api/routes/radur/radur_helpers.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "kernel/api/system_port.h"
#include "api/server/api_files.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"

namespace corvexa::api::routes::radur {

namespace {

// Limits the characters kept, not the characters read: dropped ones use up none of it.
constexpr std::size_t kMaxChannelNameChars = 64;
constexpr std::string_view kBuiltinRootName = "root";

}  // namespace

std::uint16_t kernel_err_to_status(const kernel::KernelError& error) {
  const auto* core_error = error.corvexa();
  // An error without a core error inside has no kind to map, so it counts as internal.
  if (core_error == nullptr) return 500;
  using Kind = types::CorvexaError::Kind;
  switch (core_error->kind()) {
    case Kind::RadurNotFound:
    case Kind::SessionNotFound:
    case Kind::ResourceNotFound:
      return 404;
    case Kind::RadurAlreadyExists:
      return 409;
    case Kind::InvalidInput:
      return 400;
    // A kind not listed above ends as 500, and kernel_err_body then keeps its text out of the
    // answer. Giving a kind its own status therefore also shows its text to clients.
    default:
      return 500;
  }
}

// Pass the status the response will really carry, because it alone decides what the client reads:
// the same error gives its own text under 400 and only the internal-error text under 500.
std::string kernel_err_body(std::uint16_t status, const kernel::KernelError& error,
                            const types::l10n::ErrorTranslator& translator) {
  const std::string text = error.display();
  if (status == 500) {
    core::log::event(core::log::Level::Error, "kernel error scrubbed before response", {{"error", text}});
    return translator.t_args("api-error-internal");
  }
  // The pairs hold views into `text`, which must stay alive until t_args has returned.
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"error", text}}};
  return translator.t_args("api-error-generic", args);
}

HttpResponse json_error(std::uint16_t status, std::string_view code, std::string_view message) {
  return make_response(status, flat_json_error(code, message), "application/json");
}

HttpResponse plain_error(std::uint16_t status, std::string_view message) {
  Json body = Json::object();
  body["error"] = std::string(message);
  return make_response(status, dump_json(body), "application/json");
}

bool can_access_radur(const types::RadurEntry& entry, const std::optional<AuthenticatedApiUser>& caller) {
  // Relies on the UserRole values rising with privilege: from Admin upwards the author is not
  // looked at. The test for a missing caller comes first because the role is read through the
  // optional.
  if (!caller || caller->role >= types::UserRole::Admin) return true;
  // Letter case does not matter: an agent by "Ann" is visible to the user "ann".
  return core::ascii_iequals(entry.manifest.author, caller->name);
}

// The ranges are tested by hand, so the result does not depend on the locale, and the bytes of
// non-ASCII characters are dropped. "My Chat#1" becomes "mychat1". Different names can meet in one
// result: "a.b" and "ab" both give "ab".
std::string sanitize_channel_name(std::string_view channel) {
  std::string out;
  for (const char c : channel) {
    if (out.size() == kMaxChannelNameChars) break;
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out.push_back(c);
    }
  }
  return out.empty() ? std::string("api") : out;
}

// Any change to the manifest's JSON form, a new or renamed field included, changes the token.
// Clients that still hold the old one then get the 409 of stale_version.
std::string manifest_version(const types::RadurManifest& manifest) {
  Json value = serde::to_json_value(manifest);
  // Left out so that two manifests differing only in this member share one token.
  if (value.is_object()) value.erase("exec_policy_inherited");
  // The standard JSON type keeps object members sorted by key, at every depth.
  const nlohmann::json canonical = nlohmann::json::parse(value.dump());
  // The round trip through text moved the members into the sorted type, so the order in which they
  // were first written has no effect on the digest.
  return core::sha256_hex(canonical.dump());
}

HttpResponse generic_error(std::uint16_t status, std::string_view text, const types::l10n::ErrorTranslator& translator) {
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"error", text}}};
  return plain_error(status, translator.t_args("api-error-generic", args));
}

// Null covers both a server without the system port and an agent without a record; a reader of the
// view cannot tell the two apart.
Json provisioned_json(const AppState& state, std::string_view name) {
  const auto& system = ports_of(state).system;
  if (!system) return Json(nullptr);
  const auto record = system->provisioned_resource(kernel::ResourceKind::Radur, name);
  return record ? Json{{"source", record->source}} : Json(nullptr);
}

// Provisioning records are found by name while the route holds an id, so the registry entry is
// fetched first to get the name. A missing port or entry lets the request go on to the route's own
// checks.
std::optional<HttpResponse> guard_provisioned_radur(const AppState& state, const types::RadurId& radur) {
  const auto& ports = ports_of(state);
  if (!ports.system || !ports.agents) return std::nullopt;
  const auto entry = ports.agents->radur_entry(radur);
  if (!entry) return std::nullopt;
  const auto record = ports.system->provisioned_resource(kernel::ResourceKind::Radur, entry->name);
  if (!record) return std::nullopt;
  Json body = Json::object();
  body["ok"] = false;
  body["error"] = "this resource is provisioned by the deployment";
  body["code"] = "resource_provisioned";
  body["kind"] = "radur";
  body["name"] = record->name;
  body["source"] = record->source;
  return json_response(body, 423);
}

HttpResponse kernel_unavailable() {
  return to_response(ApiErrorResponse::make(503, "service_unavailable", std::string(kServiceUnavailable)));
}

std::expected<kernel::KernelHandlePtr, HttpResponse> kernel_handle_of(const AppState& state) {
  const auto kernel = state.kernel->kernel_api();
  // A kernel without a facade and a facade without a handle both end as a null handle here, and so
  // as the same 503.
  kernel::KernelHandlePtr handle = kernel ? kernel->kernel_handle() : nullptr;
  if (!handle) return std::unexpected(kernel_unavailable());
  return handle;
}

// The id is checked before the ports, so a malformed id answers 400 even on a server without a
// kernel. `form` shapes only that 400; the 503 has the uniform body in both forms.
std::expected<RadurTarget, HttpResponse> radur_target(const AppState& state, const HttpRequest& request,
                                                      const types::l10n::ErrorTranslator& translator,
                                                      IdErrorForm form) {
  RadurTarget target;
  // Copied out of the request, so the target does not depend on the request's lifetime. An absent
  // segment becomes empty text and goes through the same parse.
  target.id_text = std::string(request.param("id").value_or(""));
  auto id = types::RadurId::parse(target.id_text);
  if (!id) {
    const std::string text = translator.t_args("api-error-agent-invalid-id");
    if (form == IdErrorForm::Plain) return std::unexpected(plain_error(400, text));
    return std::unexpected(to_response(ApiErrorResponse::make(400, "invalid_radur_id", text)));
  }
  target.id = *id;
  target.ports = &ports_of(state);
  if (!target.ports->agents) return std::unexpected(kernel_unavailable());
  return target;
}

HttpResponse radur_not_found(const types::l10n::ErrorTranslator& translator) {
  return to_response(ApiErrorResponse::make(404, "radur_not_found", translator.t_args("api-error-agent-not-found")));
}

// Only existence is checked. A route that limits who may see the agent has to call
// can_access_radur on the returned entry itself.
std::expected<AddressedRadur, HttpResponse> addressed_radur(const AppState& state, const HttpRequest& request,
                                                            const types::l10n::ErrorTranslator& translator,
                                                            IdErrorForm form) {
  auto target = radur_target(state, request, translator, form);
  if (!target) return std::unexpected(std::move(target.error()));
  auto entry = target->ports->agents->radur_entry(target->id);
  if (!entry) {
    if (form == IdErrorForm::Uniform) return std::unexpected(radur_not_found(translator));
    return std::unexpected(plain_error(404, translator.t_args("api-error-agent-not-found")));
  }
  // The shared pointer keeps this entry alive for the caller, even if the registry lets go of it
  // meanwhile.
  return AddressedRadur{std::move(*target), std::move(entry)};
}

std::optional<HttpResponse> stale_version(std::optional<std::string_view> expected,
                                          const types::RadurManifest& manifest,
                                          const types::l10n::ErrorTranslator& translator) {
  // The digest is computed only when there is a token to compare. `expected` must be the bare
  // digest: the etag of get_radur_manifest_toml has quotes around it, and with them it would not
  // match.
  if (!expected || expected->empty() || *expected == manifest_version(manifest)) return std::nullopt;
  return plain_error(409, translator.t_args("api-error-agent-manifest-conflict"));
}

std::optional<HttpResponse> validate_bulk_size(std::size_t length, std::size_t max) {
  if (length == 0) return plain_error(400, "bulk array is empty");
  // The limit itself is allowed: with a maximum of 50, a list of 50 passes and one of 51 is
  // refused.
  if (length > max) return plain_error(400, fmt::format("bulk array size {} exceeds maximum {}", length, max));
  return std::nullopt;
}

// Keys and values are compared as sent, without percent-decoding. "a=1&confirm=true" gives true
// and "a=1" gives false, while "confirm", "confirm=" and "confirm=yes" give nothing. Callers must
// test the optional before its value, since "nothing" means a bad query and not "no".
std::optional<bool> confirm_flag(std::string_view query) {
  std::optional<bool> seen;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) != "confirm") continue;
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // `seen` is tested for being set, not for its value, so a second "confirm" is refused even
    // when it repeats the first.
    if (seen || (value != "true" && value != "false")) return std::nullopt;
    seen = value == "true";
  }
  return seen.value_or(false);
}

// Splitting comes before decoding, so an encoded "&" or "=" stays inside its key or value. Only
// the first "=" divides a pair: "k=a=b&&c" gives ("k", "a=b") and ("c", ""). Repeated keys are all
// kept.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    out.emplace_back(percent_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
  }
  return out;
}

bool is_builtin_root(const AuthenticatedApiUser& user) {
  // Both parts are needed: a user named "root" with a lower role is an ordinary user, and so is an
  // owner with another name.
  return user.name == kBuiltinRootName && user.role == types::UserRole::Owner;
}

std::optional<kernel::SenderContext> request_sender_context(const MessageRequest& request,
                                                            const std::optional<AuthenticatedApiUser>& caller) {
  kernel::SenderContext sender;
  // Filled in before the branches, so every context returned below carries the group flags and
  // participants. When no sender is returned they are dropped with it.
  sender.is_group = request.is_group;
  sender.was_mentioned = request.was_mentioned;
  if (request.group_participants) {
    for (const auto& participant : *request.group_participants) {
      sender.group_participants.emplace_back(participant.jid, participant.display_name);
    }
  }
  if (!request.sender_id) {
    if (!caller || is_builtin_root(*caller)) return std::nullopt;
    sender.channel = "webui";
    sender.user_id = caller->user_id.to_string();
    sender.display_name = caller->name;
    sender.keep_radur_session = true;
    return sender;
  }
  // A viewer or user may not speak for someone else: without a channel
  // identity that binds the sender to them, the message is theirs.
  if (caller && caller->role <= types::UserRole::User) {
    sender.channel = "api";
    sender.user_id = caller->name;
    sender.display_name = caller->name;
    return sender;
  }
  // Reached by admins, owners and requests without a user. A missing channel becomes "api", and a
  // missing sender name falls back to the sender's id.
  sender.channel = sanitize_channel_name(request.channel_type.value_or("api"));
  sender.user_id = *request.sender_id;
  sender.display_name = request.sender_name.value_or(*request.sender_id);
  return sender;
}

}  // namespace corvexa::api::routes::radur
