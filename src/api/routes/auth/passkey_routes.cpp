/*
 * Registers, lists, revokes and signs in with passkeys. Both ceremonies take two requests: an
 * options route has the engine start one and returns its id, and a verify route hands that id and
 * the client's credential back to the engine before anything is stored or a session is issued. The
 * engine speaks for a single dashboard principal and is null when passkey login is off, whereas
 * the store may exist without it. A sign-in writes the updated credential back by
 * compare-and-swap, and only a successful write leads to an owner session with its cookies.
 */
#include "api/routes/auth/passkey_routes.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "api/auth/credential_tables.h"
#include "api/auth/session_store.h"
#include "api/http/json_body.h"
#include "api/oauth/jwt_validation.h"
#include "api/passkey/passkey_engine.h"
#include "memory/passkey_store.h"
#include "api/routes/auth/auth_routes.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

namespace corvexa::api::routes::auth {

namespace {

using Level = core::log::Level;
using memory::PasskeyRecord;
using memory::SqlitePasskeyStore;

constexpr int kMaxCasAttempts = 3;
constexpr std::string_view kDisabled =
    "Passkey login is not enabled on this server (set passkey_enabled and the RP config).";
constexpr std::string_view kExpired = "The passkey ceremony expired or was already used. Start again.";
constexpr std::string_view kUnknownCredential = "The asserted passkey is no longer registered.";

// The real error goes to the log only; the client sees the code and a fixed sentence, so store and
// parsing details don't leave the server.
HttpResponse internal_error_response(std::string_view code, std::string_view operation, const std::string& error) {
  core::log::event(Level::Error, "passkey request failed", {{"error", error}, {"operation", operation}});
  return json_err(500, code, "Internal server error.");
}

// A corrupt stored credential is a server fault and answers 500 without details. The other two
// kinds are 400s, and a WebAuthn failure passes the engine's own message on to the client.
HttpResponse engine_error_response(PasskeyError error) {
  switch (error.kind) {
    case PasskeyError::Kind::CeremonyExpired: return json_err(400, "ceremony_expired", kExpired);
    case PasskeyError::Kind::CorruptCredential:
      return internal_error_response("corrupt_credential", "deserialize stored credential", error.message);
    case PasskeyError::Kind::Webauthn: break;
  }
  return json_err(400, "webauthn_failed", error.message);
}

HttpResponse disabled() { return json_err(503, "passkey_disabled", kDisabled); }
HttpResponse unauthenticated() { return json_err(401, "unauthenticated", "Login required."); }

HttpResponse principal_mismatch_response(const std::string& caller) {
  return json_err(409, "principal_mismatch",
                  "Passkeys authenticate as the configured dashboard user, which is not this session's identity ('" +
                      caller + "'). Sign in with the dashboard username and password before adding a passkey.");
}

// Whole seconds since the epoch, with the fraction cut off; a clock set before 1970 yields 0
// instead of a negative time.
std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The optional body of the options routes: unread without a content type,
// else it must be JSON.
std::optional<HttpResponse> optional_body_refusal(const HttpRequest& request) {
  // A body sent without a content type is ignored, not refused. With one, the body only has to
  // parse: its content is dropped either way.
  if (!request.headers.get("content-type")) return std::nullopt;
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  return std::nullopt;
}

// The verify body: an object with a text "ceremony_id" and an object
// "credential"; other members are ignored.
struct VerifyBody {
  std::string ceremony_id;
  Json credential;
  // Filled only when the reader is asked for labels; for a sign-in it stays empty even if the
  // client sent one.
  std::optional<std::string> label;
};
std::expected<VerifyBody, HttpResponse> read_verify_body(const HttpRequest& request, bool with_label) {
  auto tree = read_json_tree(request);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (!tree->is_object()) return std::unexpected(json_shape_refusal("invalid type: expected an object"));
  const auto id = tree->find("ceremony_id");
  if (id == tree->end()) return std::unexpected(json_shape_refusal("missing field `ceremony_id`"));
  if (!id->is_string()) return std::unexpected(json_shape_refusal("`ceremony_id`: invalid type: expected a string"));
  const auto credential = tree->find("credential");
  if (credential == tree->end()) return std::unexpected(json_shape_refusal("missing field `credential`"));
  if (!credential->is_object()) {
    return std::unexpected(json_shape_refusal("`credential`: invalid type: expected an object"));
  }
  // Only the credential's value is moved out, so the tree is still intact for the label lookup
  // below.
  VerifyBody out{id->get<std::string>(), std::move(*credential), std::nullopt};
  if (with_label) {
    // An explicit null counts as no label. Without `with_label` the member isn't looked at, so
    // even a wrong type there causes no refusal.
    if (const auto label = tree->find("label"); label != tree->end() && !label->is_null()) {
      if (!label->is_string()) return std::unexpected(json_shape_refusal("`label`: invalid type: expected a string"));
      out.label = label->get<std::string>();
    }
  }
  return out;
}

// The decodable stored passkeys of `records`; the rest are skipped with a warning.
std::vector<Passkey> parse_stored_passkeys(const std::vector<PasskeyRecord>& records) {
  std::vector<Passkey> out;
  for (const PasskeyRecord& record : records) {
    auto passkey = passkey_from_json(record.cred);
    if (!passkey) {
      core::log::event(Level::Warn, "skipping corrupt stored passkey credential",
                       {{"credential_id", record.credential_id}, {"error", passkey.error()}});
      // One unreadable record must not block the account's other passkeys, so it is left out and
      // the loop goes on.
      continue;
    }
    out.push_back(std::move(*passkey));
  }
  return out;
}

HttpResponse options_answer(const CeremonyStart& start) {
  return json_response(Json{{"ceremony_id", start.ceremony_id}, {"options", start.options}});
}

// The checks run from the general to the personal: body, then 503 when switched off, 401 without a
// user, 409 for the wrong identity.
HttpResponse registration_options(const PasskeyRoutes& routes, const HttpRequest& request) {
  if (auto refusal = optional_body_refusal(request)) return std::move(*refusal);
  if (!routes.engine) return disabled();
  if (!request.user) return unauthenticated();
  if (request.user->name != routes.engine->principal()) return principal_mismatch_response(request.user->name);
  // The store is used unchecked after the engine test because make_passkey_routes never sets an
  // engine without a store. A PasskeyRoutes built another way must keep that rule.
  auto records = routes.store->list_for_user(routes.engine->principal());
  if (!records) return internal_error_response("store_error", "list credentials", records.error().display());
  auto start = routes.engine->start_registration(routes.engine->principal(), parse_stored_passkeys(*records));
  if (!start) return engine_error_response(std::move(start.error()));
  return options_answer(*start);
}

HttpResponse registration_verify(const PasskeyRoutes& routes, const HttpRequest& request) {
  auto body = read_verify_body(request, true);
  if (!body) return std::move(body.error());
  if (!routes.engine) return disabled();
  if (!request.user) return unauthenticated();
  const std::string& principal = routes.engine->principal();
  // Checked again although the options route did so already, since this request may come from
  // another session than the one that started the ceremony.
  if (request.user->name != principal) return principal_mismatch_response(request.user->name);
  auto passkey = routes.engine->finish_registration(body->ceremony_id, principal, body->credential);
  if (!passkey) return engine_error_response(std::move(passkey.error()));
  // This encoding is the record's key. authentication_verify encodes the asserted id the same way
  // to find the record, so the two must not drift apart.
  const std::string credential_id = base64url_encode(passkey->cred_id);
  std::optional<std::string> label;
  // "  Laptop " is stored as "Laptop", and a label of white space only is stored as none.
  if (body->label) {
    const std::string_view trimmed = core::trim_white_space(*body->label);
    if (!trimmed.empty()) label = std::string(trimmed);
  }
  if (auto stored = routes.store->insert(memory::new_record(credential_id, principal, passkey_to_json(*passkey), label));
      !stored) {
    return internal_error_response("store_error", "insert credential", stored.error().display());
  }
  core::log::event(Level::Info, "passkey registered", {{"user", principal}, {"credential_id", credential_id}});
  return json_response(Json{{"ok", true}, {"credential_id", credential_id}});
}

HttpResponse list_credentials(const PasskeyRoutes& routes, const HttpRequest& request) {
  if (!request.user) return unauthenticated();
  // Listing and revoking test the store, not the engine, so users can still see and remove their
  // passkeys while passkey login is switched off.
  if (!routes.store) return disabled();
  auto records = routes.store->list_for_user(request.user->name);
  if (!records) return internal_error_response("store_error", "list credentials", records.error().display());
  Json list = Json::array();
  for (const PasskeyRecord& record : *records) {
    // The stored credential itself is not part of the answer. A missing label or last use is
    // written as null, so each entry has the same four fields.
    list.push_back(Json{{"credential_id", record.credential_id},
                        {"label", record.label ? Json(*record.label) : Json()},
                        {"created_at", record.created_at},
                        {"last_used_at", record.last_used_at ? Json(*record.last_used_at) : Json()}});
  }
  return json_response(Json{{"credentials", list}});
}

HttpResponse revoke_credential(const PasskeyRoutes& routes, const HttpRequest& request) {
  if (!request.user) return unauthenticated();
  if (!routes.store) return disabled();
  const std::string id(request.param("id").value_or(""));
  // The caller's name goes along with the id, which ties the removal to the caller's own account.
  auto removed = routes.store->remove(id, request.user->name);
  if (!removed) return internal_error_response("store_error", "delete credential", removed.error().display());
  // Two levels of result: the outer one reports a store failure (500), the inner bool whether a
  // record was removed (404 if not).
  if (!*removed) return json_err(404, "not_found", "No such passkey credential for this account.");
  core::log::event(Level::Info, "passkey revoked", {{"user", request.user->name}, {"credential_id", id}});
  return json_response(Json{{"ok", true}});
}

// No signed-in user is required, since this route starts a sign-in; the account is always the
// engine's principal.
HttpResponse authentication_options(const PasskeyRoutes& routes, const HttpRequest& request) {
  if (auto refusal = optional_body_refusal(request)) return std::move(*refusal);
  if (!routes.engine) return disabled();
  auto records = routes.store->list_for_user(routes.engine->principal());
  if (!records) return internal_error_response("store_error", "list credentials", records.error().display());
  const std::vector<Passkey> passkeys = parse_stored_passkeys(*records);
  // Unreadable records were skipped above, so an account whose records are all corrupt gets this
  // answer too.
  if (passkeys.empty()) return json_err(400, "no_passkeys", "No passkeys are registered for this account.");
  auto start = routes.engine->start_authentication(passkeys);
  if (!start) return engine_error_response(std::move(start.error()));
  return options_answer(*start);
}

HttpResponse authentication_verify(const PasskeyRoutes& routes, const HttpRequest& request) {
  auto body = read_verify_body(request, false);
  if (!body) return std::move(body.error());
  if (!routes.engine) return disabled();
  // The assertion is verified once, here. The loop below only applies its result to the stored
  // record and never repeats the ceremony.
  auto result = routes.engine->finish_authentication(body->ceremony_id, body->credential);
  if (!result) return engine_error_response(std::move(result.error()));
  const std::string credential_id = base64url_encode(result->cred_id);

  auto loaded = routes.store->get(credential_id);
  if (!loaded) return internal_error_response("store_error", "load credential", loaded.error().display());
  // The outer result reports store errors; an empty optional means that the passkey is no longer
  // there, for example revoked after the ceremony started.
  if (!*loaded) return json_err(400, "unknown_credential", kUnknownCredential);
  PasskeyRecord record = std::move(**loaded);
  // Each round applies the result to the record as last read and writes only if the store still
  // holds that text. Rounds 1 and 2 reload after losing to another writer; a third loss answers
  // 409 without reloading.
  for (int attempt = 1;; ++attempt) {
    auto passkey = passkey_from_json(record.cred);
    if (!passkey) return internal_error_response("corrupt_credential", "deserialize asserted credential", passkey.error());
    // Compares the id inside the stored credential with the asserted one, in case the record was
    // filed under a key that doesn't match its content.
    if (passkey->cred_id != result->cred_id) {
      return json_err(400, "credential_mismatch", "The asserted passkey does not match the stored credential.");
    }
    apply_authentication(*passkey, *result);
    const std::string updated = passkey_to_json(*passkey);
    // `record.cred` must be passed exactly as it was read: it is the expected old value, and
    // re-encoding it could make an unchanged record look changed.
    auto won = routes.store->compare_and_update_cred(credential_id, record.cred, updated, unix_now());
    if (!won) return internal_error_response("store_error", "update credential", won.error().display());
    if (*won) break;
    if (attempt == kMaxCasAttempts) {
      return json_err(409, "concurrent_authentication", "The passkey changed during authentication; retry login.");
    }
    auto reloaded = routes.store->get(credential_id);
    if (!reloaded) return internal_error_response("store_error", "reload credential", reloaded.error().display());
    // A passkey revoked while the loop runs ends the sign-in here, before any session exists.
    if (!*reloaded) return json_err(400, "unknown_credential", kUnknownCredential);
    record = std::move(**reloaded);
  }
  core::log::event(Level::Info, "passkey login succeeded", {{"user", record.user_name}, {"credential_id", credential_id}});

  const AppState& state = *routes.state;
  // Reached only after the credential update was stored, so a failed or lost write never leaves a
  // session behind. The session belongs to the record's user and carries the owner role.
  const SessionToken session = issue_dashboard_session(*state.dashboard_sessions, state.kernel->home_dir(),
                                                       record.user_name, std::string("owner"), unix_now());
  HttpResponse response = json_response(Json{{"ok", true},
                                             {"token", session.token},
                                             {"created_at", session.created_at},
                                             {"expires_at", session.created_at + kSessionLifetimeSecs}});
  // The headers are added one by one because each cookie needs its own "set-cookie" line.
  for (auto& [name, value] : session_cookie_headers(session_cookie_for(session, state, request.peer_address, request))) {
    response.headers.add(name, value);
  }
  return response;
}

// The engine the configuration asks for, or null (with the log line saying why).
std::shared_ptr<PasskeyEngine> configured_engine(const types::KernelConfig& config) {
  // Each null return below means "switched off" to the handlers, which then answer 503; a faulty
  // passkey setting doesn't stop the server from starting.
  if (!config.passkey_enabled) return nullptr;
  const std::string user(
      core::trim_white_space(resolve_credential(config.dashboard_user, "CORVEXA_DASHBOARD_USER", config.home_dir)));
  // A name of white space only was trimmed to nothing and counts as missing. Without a name the
  // engine would have no principal to compare callers with or to look passkeys up by.
  if (user.empty()) {
    core::log::event(Level::Error,
                     "passkey_enabled = true but no dashboard user is configured; passkey login is DISABLED. Passkeys "
                     "authenticate as the dashboard principal — set dashboard_user (or CORVEXA_DASHBOARD_USER) in "
                     "config.toml. Password login is unaffected.");
    return nullptr;
  }
  auto engine = PasskeyEngine::create(config.passkey_rp_id, config.passkey_rp_origin, user);
  if (!engine) {
    core::log::event(Level::Error,
                     "passkey_enabled = true but the RP configuration is invalid; passkey login is DISABLED. Fix "
                     "passkey_rp_id / passkey_rp_origin in config.toml. Password login is unaffected.",
                     {{"error", engine.error().display()}});
    return nullptr;
  }
  core::log::event(Level::Info, "passkey (WebAuthn) login enabled",
                   {{"rp_id", config.passkey_rp_id}, {"rp_origin", config.passkey_rp_origin}});
  return std::move(*engine);
}

}  // namespace

// The passkey routes' own error body: "ok" is false, "error" holds a short code for programs and
// "message" a sentence for people.
HttpResponse json_err(unsigned status, std::string_view code, std::string_view message) {
  return json_response(Json{{"ok", false}, {"error", code}, {"message", message}}, status);
}

std::shared_ptr<PasskeyRoutes> make_passkey_routes(const std::shared_ptr<AppState>& state) {
  auto routes = std::make_shared<PasskeyRoutes>();
  routes->state = state;
  // A table assembled without a kernel (the route census) serves the
  // routes as switched off rather than reaching for a database it lacks.
  if (state->kernel) {
    // The configuration is read once, when the routes are built, so a later change to the passkey
    // settings doesn't reach this engine.
    routes->engine = configured_engine(*state->kernel->config_ref());
    // Created even when the engine is null, which is what lets the credential list and revocation
    // work without passkey login.
    routes->store = std::make_shared<SqlitePasskeyStore>(state->kernel->connection_pool());
  }
  return routes;
}

// Mirrors what authentication_options needs to succeed: an engine, a readable store and at least
// one decodable passkey. With two records, both corrupt, it returns false, and that route would
// answer "no_passkeys". A store error also counts as unavailable.
bool passkey_sign_in_available(const PasskeyRoutes& routes) {
  if (!routes.engine || !routes.store) return false;
  const auto records = routes.store->list_for_user(routes.engine->principal());
  if (!records) return false;
  // Quietly: the sign-in options log each unreadable record when they skip it.
  return std::any_of(records->begin(), records->end(),
                     [](const PasskeyRecord& record) { return passkey_from_json(record.cred).has_value(); });
}

void register_passkey_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  register_passkey_routes(table, make_passkey_routes(state));
}

// Takes ready-made routes, so a caller can keep the same object for passkey_sign_in_available.
// Each handler shares ownership of it, which keeps engine and store alive as long as the table.
void register_passkey_routes(HandlerTable& table, std::shared_ptr<PasskeyRoutes> routes) {
  const auto add = [&](std::string_view path, Method method,
                       HttpResponse (*handler)(const PasskeyRoutes&, const HttpRequest&)) {
    table.add(path, method, [routes, handler](HttpRequest& request) { return handler(*routes, request); });
  };
  add("/auth/passkey/registration-options", Method::Post, registration_options);
  add("/auth/passkey/registration-verify", Method::Post, registration_verify);
  add("/auth/passkey/authentication-options", Method::Post, authentication_options);
  add("/auth/passkey/authentication-verify", Method::Post, authentication_verify);
  add("/auth/passkey/credentials", Method::Get, list_credentials);
  add("/auth/passkey/credentials/{id}", Method::Delete, revoke_credential);
}

}  // namespace corvexa::api::routes::auth
