/*
 * Serves the dashboard's account endpoints: signing in, signing out, reporting which sign-in
 * methods are on, and changing the credentials. A sign-in resolves the configured credential,
 * checks the password on the verifier pool, settles the TOTP step when the policy asks for one,
 * and only then issues a session and its cookies. A credential change checks the current password,
 * edits config.toml, reloads the kernel's config, refreshes the credential tables and drops the
 * dashboard sessions, in that order. The handlers share the session table, the credential tables
 * and the config write lock through AppState.
 */
#include "api/routes/auth/auth_routes.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "api/auth/credential_hash.h"
#include "api/auth/credential_tables.h"
#include "api/auth/session_store.h"
#include "api/http/json_body.h"
#include "api/routes/system/config_write_back.h"
#include "core/fs.h"
#include "core/toml/editor.h"
#include "kernel/api/system_port.h"
#include "kernel/config/config_write.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "kernel/api/approval_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/vault_port.h"

namespace corvexa::api::routes::auth {

namespace {

// The "=" is part of the prefix, so a cookie named corvexa_session2 does not match, and cutting
// the prefix off leaves just the token.
constexpr std::string_view kCookieName = "corvexa_session=";

// The tokens a logout names, each once.
std::vector<std::string> candidate_tokens(const HttpRequest& request) {
  // One request may carry the same token in more than one header, so tokens pass through `add`,
  // which drops repeats. The list stays empty when no header names a token.
  std::vector<std::string> tokens;
  const auto add = [&](std::string_view token) {
    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.emplace_back(token);
  };
  if (const auto cookie = request.headers.get("cookie"); cookie && is_visible_ascii(*cookie)) {
    std::string_view rest = *cookie;
    while (true) {
      // Without a further ";" `end` is npos and substr takes the whole rest. For "a=1;
      // corvexa_session=T" the first pass sees "a=1", the second sees " corvexa_session=T", which
      // trims to a match and yields "T".
      const std::size_t end = rest.find(';');
      const std::string_view item = core::trim_white_space(rest.substr(0, end));
      if (item.starts_with(kCookieName)) {
        add(item.substr(kCookieName.size()));
        // Only the first cookie of this name counts. That is why session_cookie_headers also
        // expires the copy under /dashboard, which a browser would send ahead of the one under
        // "/".
        break;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  // The scheme is matched with its exact case and one space; 7 is the length of "Bearer ".
  if (const auto auth = request.headers.get("authorization");
      auth && is_visible_ascii(*auth) && auth->starts_with("Bearer ")) {
    add(auth->substr(7));
  }
  if (const auto key = request.headers.get("x-api-key"); key && is_visible_ascii(*key)) add(*key);
  return tokens;
}

using core::log::Level;

constexpr std::string_view kUpgradeHintFile = "dashboard-pass-hash.upgrade-hint";

HttpResponse json_reply(unsigned status, const Json& body) {
  return make_response(status, body.dump(), "application/json");
}

// The failure shape shared by sign-in and credential change: {"ok": false, "error": "..."} with
// the given status.
HttpResponse login_refused(unsigned status, std::string_view error) {
  return json_reply(status, Json{{"ok", false}, {"error", error}});
}

// A string member of a JSON object; anything else counts as empty.
std::string text_member(const Json& body, std::string_view key) {
  // A member of the wrong type is not an error of its own: {"password": 5} is checked as an empty
  // password.
  if (!body.is_object()) return {};
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The configured dashboard credential as sign-in sees it: user and password
// resolved (environment, then vault reference, then the value) and trimmed.
struct DashboardCredential {
  std::string user;
  std::string password;
  std::string hash;
};

// Sign-in and credential change both go through here, so they judge the same values. The hash is
// only trimmed, with no environment or vault lookup. A value of blanks alone comes out empty,
// which both callers read as not set.
DashboardCredential configured_credential(const types::KernelConfig& config) {
  return {std::string(core::trim_white_space(
              resolve_credential(config.dashboard_user, "CORVEXA_DASHBOARD_USER", config.home_dir))),
          std::string(core::trim_white_space(
              resolve_credential(config.dashboard_pass, "CORVEXA_DASHBOARD_PASS", config.home_dir))),
          std::string(core::trim_white_space(config.dashboard_pass_hash))};
}

// Returns nothing because the outcome must not affect the sign-in: a failed write is logged and
// the login goes on. The log entries carry the path and the error, while the hash itself goes only
// into the file.
void write_login_upgrade_hint(const std::filesystem::path& home, const std::string& hash) {
  const auto path = home / kUpgradeHintFile;
  if (auto written = write_upgrade_hint(path, "dashboard_pass_hash", "dashboard_pass", hash); written) {
    core::log::event(Level::Info,
                     "Dashboard password verified via legacy plaintext. An Argon2id upgrade hash has been written to "
                     "the file above (mode 0600). Persist it as `dashboard_pass_hash = \"<value>\"` in config.toml, "
                     "remove `dashboard_pass`, then delete the hint file.",
                     {{"path", path}});
  } else {
    core::log::event(Level::Warn,
                     "Dashboard password verified via legacy plaintext but we could not write the upgrade-hint file. "
                     "The Argon2id hash is held in memory only; re-login after fixing the filesystem error to "
                     "regenerate it. The hash is NOT logged — it is the verifier and would let anyone with log access "
                     "authenticate as you.",
                     {{"path", path}, {"error", written.error()}});
  }
}

// True when sign-in must also ask for a TOTP code: the policy names the
// login, and an enrolled, confirmed secret is in the vault.
bool login_second_factor_applies(const types::ApprovalPolicy& policy, const kernel::VaultPort& vault) {
  using types::SecondFactor;
  if (policy.second_factor != SecondFactor::Login && policy.second_factor != SecondFactor::Both) return false;
  const auto secret = vault.vault_get("totp_secret");
  // An enrolment that was started but not confirmed leaves "totp_confirmed" different from "true",
  // so it does not yet demand a code that the owner may be unable to produce.
  return secret && !secret->empty() && vault.vault_get("totp_confirmed") == "true";
}

constexpr std::string_view kTotpLockedOut = "Too many failed TOTP attempts. Try again later.";
constexpr std::string_view kSecondFactorRefused = "Invalid username, password or TOTP code";

// The answer of a failed attempt once it is counted under `sender`: the
// lockout when it is (or just became) running, else `refusal`.
HttpResponse count_login_failure(kernel::ApprovalManager& approvals, std::string_view sender,
                                 HttpResponse refusal) {
  // One call both counts the failure and tells whether the limit is now reached, so the attempt
  // that reaches it already gets the lockout answer instead of `refusal`.
  switch (approvals.check_and_record_totp_failure(sender)) {
    case kernel::TotpFailureOutcome::LockedOut:
      return login_refused(401, kTotpLockedOut);
    case kernel::TotpFailureOutcome::Recorded:
      return refusal;
    case kernel::TotpFailureOutcome::PersistFailed:
      break;
  }
  // A failure that could not be stored ends in a 500 rather than the usual refusal, so an
  // uncounted attempt is not reported as an ordinary wrong guess.
  return login_refused(500, "Failed to persist TOTP failure counter");
}

// The second factor of a sign-in to the dashboard account `account`, after
// its password was checked (`password_ok`): the refusal, or none when the
// code is right and now used up. A wrong password and a missing or wrong
// code answer alike (no code: {"ok": false, "requires_totp": true}; a code:
// kSecondFactorRefused) and each counts toward the account's lockout, so
// the password cannot be guessed apart from the code. The count is the
// account's own, shared by no other account or caller.
std::optional<HttpResponse> refuse_second_factor(kernel::ApprovalPort& approval, const kernel::VaultPort& vault,
                                                 const types::ApprovalPolicy& policy,
                                                 std::string_view account, bool password_ok,
                                                 const std::string& code) {
  kernel::ApprovalManager& approvals = approval.approvals();
  // The caller passes the configured user, not the name typed into the form, so varying the
  // submitted username does not start a fresh count.
  const std::string sender = kernel::totp_account_sender(account);
  // Tested before the password or code is looked at: while the lockout runs, even a right pair is
  // refused, and the attempt is not counted again.
  if (approvals.is_totp_locked_out(sender)) return login_refused(401, kTotpLockedOut);
  if (code.empty()) {
    return count_login_failure(approvals, sender, json_reply(200, Json{{"ok", false}, {"requires_totp", true}}));
  }
  // From here on the password is known to be right. The test sits after the missing-code case so
  // that both password outcomes get the same requires_totp answer when no code was sent.
  if (!password_ok) return count_login_failure(approvals, sender, login_refused(401, kSecondFactorRefused));
  const std::string secret = vault.vault_get("totp_secret").value_or("");
  const auto verified = approvals.verify_totp_code_with_issuer(secret, code, policy.totp_issuer);
  // Two layers of result: no value means the check itself could not run, which is a 500 and is not
  // counted; a value of false means a wrong code, which is counted below.
  if (!verified) {
    core::log::event(Level::Warn, "TOTP verification error during login: " + verified.error());
    return login_refused(500, "TOTP verification failed");
  }
  if (!*verified) return count_login_failure(approvals, sender, login_refused(401, kSecondFactorRefused));
  // The code is claimed only after it proved right, so wrong guesses leave no used-code record.
  // The result holds true when the code had been claimed before, and an error when the claim could
  // not be stored; both end the sign-in.
  const auto replay = approvals.claim_totp_code_used_for(code, kernel::kLoginCodeBinding);
  if (!replay) {
    core::log::event(Level::Warn, "Failed to persist dashboard-login TOTP claim", {{"error", replay.error()}});
    return login_refused(500, "Failed to persist TOTP used-code record");
  }
  // A reused code is refused without adding to the failure count, and without clearing it either.
  if (*replay) return login_refused(401, "TOTP code has already been used. Wait for the next 30-second window.");
  // Reached only with a right password and a fresh, claimed code. Clearing any earlier would let a
  // half-correct attempt reset the lockout count.
  approvals.clear_totp_failures(sender);
  return std::nullopt;
}

// The dashboard password check, run on the verifier pool: Argon2 takes tens
// of milliseconds and about 19 MiB, which an I/O thread must never spend.
// Denied when there is no pool or it refuses the work (queue full, stopping).
DashboardVerifyResult verify_on_pool(VerifierPool* pool, std::string_view user, std::string_view password,
                                     const DashboardCredential& configured) {
  // Starts out empty, which callers read as denied. Only the job on the pool can fill it, so a job
  // the pool refuses needs no handling of its own.
  DashboardVerifyResult result;
  if (pool == nullptr) {
    core::log::event(Level::Error, "dashboard sign-in refused: no verifier pool");
    return result;
  }
  // The pool answers only after the check ran (or will never run it), so
  // the references outlive every use.
  pool->run([&] {
    result = verify_dashboard_password(user, password, configured.user, configured.password, configured.hash);
    return result.has_value();
  });
  return result;
}

// The body of a credential change. Unknown keys are refused, so a typo in a
// field name cannot silently leave a credential unchanged.
struct ChangePasswordRequest {
  std::string current_password;
  std::optional<std::string> new_password;
  std::optional<std::string> new_username;
};

constexpr auto serde_describe(core::serde::Tag<ChangePasswordRequest>) {
  using core::serde::field;
  using R = ChangePasswordRequest;
  // current_password has no default and must be present. The other two may be left out, and
  // change_password then decides whether enough was given.
  return core::serde::record<R>("ChangePasswordRequest", field("current_password", &R::current_password),
                                field("new_password", &R::new_password).defaulted(),
                                field("new_username", &R::new_username).defaulted())
      .deny_unknown_keys();
}

// Both minimums count bytes, after given_text has trimmed the value: "  abc1234  " is 11 bytes as
// sent but 7 once trimmed, so it is refused as a password.
constexpr std::size_t kMinPasswordBytes = 8;
constexpr std::size_t kMinUsernameBytes = 2;

// The 500 of a failed internal step: the operation and its error go to the
// log only, never to the caller.
HttpResponse change_password_internal_error(std::string_view operation, std::string_view error) {
  core::log::event(Level::Error, "dashboard credential update failed",
                   {{"operation", std::string(operation)}, {"error", std::string(error)}});
  return login_refused(500, "Internal server error");
}

// A trimmed optional text; blank counts as absent.
std::optional<std::string> given_text(const std::optional<std::string>& value) {
  // Turns a field sent as "" or as blanks into "leave this one unchanged", the same as omitting
  // it.
  if (!value) return std::nullopt;
  std::string trimmed(core::trim_white_space(*value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Writes the credential-bearing config.toml readable by its owner only: an
// existing file is narrowed first, so the temporary file that replaces it
// inherits the narrow bits as well.
std::expected<void, core::FsError> write_owner_only_config(const std::filesystem::path& path,
                                                           const std::string& text) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    return kernel::atomic_write_config(path, text);
  }
  // With no file to inherit permissions from, the secret mode has to be asked for explicitly.
  return core::atomic_write(path, text, core::FileMode::Secret);
}

// Signs every dashboard session out, in memory and on disk.
void drop_all_dashboard_sessions(Guarded<SessionTable>& table, const std::filesystem::path& home) {
  {
    // The lock covers just the in-memory table and is released before the disk work, so requests
    // that need the table do not wait on the filesystem.
    std::unique_lock lock(table.mutex);
    table.value.clear();
  }
  const std::filesystem::path path = home / "data" / "sessions.json";
  std::error_code ec;
  // Looks at the entry itself rather than following a link, as remove does. If its status cannot
  // be read there is nothing to clear, and the function ends without a warning.
  if (std::filesystem::symlink_status(path, ec); ec) return;
  if (!std::filesystem::remove(path, ec) && ec) {
    core::log::event(Level::Warn, "Failed to clear sessions file: " + ec.message());
  }
}

// "corvexa_session=<token>; <attributes>; Max-Age=<lifetime>".
std::string session_cookie(const SessionToken& session, const AppState& state, const HttpRequest& request) {
  return session_cookie_for(session, state, request.peer_address, request);
}

// The single-sign-on providers the sign-in page offers, in configuration
// order; none unless `[external_auth]` is enabled.
Json sso_providers(const types::KernelConfig& config) {
  Json out = Json::array();
  const auto& section = config.external_auth;
  if (!section.enabled) return out;
  // A provider list takes precedence: once it has an entry, the single issuer settings below are
  // ignored. Each label is the display name, else a fixed label for a recognised id, else the id
  // itself.
  if (!section.providers.empty()) {
    for (const auto& provider : section.providers) {
      std::string name = provider.display_name;
      if (name.empty()) name = is_ostrel_provider_id(provider.id) ? "Ostrel AI" : provider.id;
      out.push_back(Json{{"id", provider.id}, {"display_name", name}});
    }
    return out;
  }
  // The single-provider form needs both the issuer and the client id; with either one empty the
  // page is offered no provider.
  if (!section.issuer_url.empty() && !section.client_id.empty()) {
    out.push_back(Json{{"id", "default"}, {"display_name", "SSO"}});
  }
  return out;
}

}  // namespace

std::string session_cookie_for(const SessionToken& session, const AppState& state, std::string_view peer,
                               const HttpRequest& request) {
  // Max-Age uses the same constant as the expires_at that dashboard_login reports, so the two must
  // change together. The peer is a parameter so that a caller can supply the address separately
  // from the request.
  return "corvexa_session=" + session.token + "; " +
         std::string(session_cookie_attrs(peer, request.headers, state.trusted_proxies)) +
         "; Max-Age=" + std::to_string(kSessionLifetimeSecs);
}

bool is_ostrel_provider_id(std::string_view id) {
  // The whole id must match after folding; a longer id that merely begins with one of these does
  // not.
  const std::string lower = core::ascii_lower(id);
  return lower == "ostrel" || lower == "ostrel-ai";
}

// Decides whether the cookie is marked Secure. X-Forwarded-Proto can be set by any client, so it
// is believed only when the direct peer is a configured proxy; every other case gets the plain
// attributes.
std::string_view session_cookie_attrs(std::string_view peer, const Headers& headers, const TrustedProxies& proxies) {
  constexpr std::string_view kPlain = "Path=/; HttpOnly; SameSite=Lax";
  constexpr std::string_view kSecure = "Path=/; HttpOnly; SameSite=Lax; Secure";
  if (proxies.empty()) return kPlain;
  const auto address = IpAddress::parse(peer);
  if (!address || !proxies.contains(*address)) return kPlain;
  const auto proto = headers.get("x-forwarded-proto");
  if (!proto || !is_visible_ascii(*proto)) return kPlain;
  // A chain of proxies may send a list, and only its first entry counts: "https, http" gives the
  // Secure form, "http, https" the plain one. With no comma, find returns npos and the whole value
  // is used.
  const std::string_view first = core::trim_white_space(std::string_view(*proto).substr(0, proto->find(',')));
  return core::ascii_iequals(first, "https") ? kSecure : kPlain;
}

HttpResponse dashboard_login(const AppState& state, const HttpRequest& request) {
  const auto config = state.kernel->config_ref();
  const DashboardCredential configured = configured_credential(*config);
  // Sign-in needs a user plus either a password or a hash. change_password applies the same test,
  // so keep the two in step.
  if (configured.user.empty() || (configured.password.empty() && configured.hash.empty())) {
    return json_reply(200, Json{{"ok", true}, {"token", ""}, {"message", "No credentials required"}});
  }
  auto read = read_json_tree(request);
  if (!read) return std::move(read.error());
  const Json& body = *read;
  // The result is kept rather than answered at once: with a second factor in force, a wrong
  // password must be counted and answered by refuse_second_factor.
  const auto verified = verify_on_pool(state.verifier.get(), text_member(body, "username"),
                                       text_member(body, "password"), configured);
  if (verified && verified->upgrade_hash) write_login_upgrade_hint(config->home_dir, *verified->upgrade_hash);

  if (const auto& ports = state.kernel->ports(); ports.approvals && ports.vault) {
    const types::ApprovalPolicy policy = ports.approvals->approvals().policy();
    if (login_second_factor_applies(policy, *ports.vault)) {
      if (auto refusal = refuse_second_factor(*ports.approvals, *ports.vault, policy, configured.user, verified.has_value(),
                                              text_member(body, "totp_code"))) {
        return std::move(*refusal);
      }
    }
  }
  // Decides only when no second factor applied, since refuse_second_factor lets nothing but a
  // right password through.
  if (!verified) return login_refused(401, "Invalid username or password");

  // The session is issued under the configured user, not the submitted text, and only after every
  // refusal above has had its chance.
  const SessionToken session = issue_dashboard_session(*state.dashboard_sessions, state.kernel->home_dir(),
                                                       configured.user, std::string("owner"), unix_now());
  HttpResponse response =
      json_reply(200, Json{{"ok", true},
                           {"token", session.token},
                           {"created_at", session.created_at},
                           {"expires_at", session.created_at + kSessionLifetimeSecs}});
  for (auto& [name, value] : session_cookie_headers(session_cookie(session, state, request))) {
    response.headers.add(name, value);
  }
  return response;
}

namespace {

HttpResponse change_password(const AppState& state, const HttpRequest& request) {
  const std::filesystem::path path = state.kernel->config_path();
  // Asked first, so a config file that may not be written is refused before the body is read or
  // any password work is spent.
  if (auto managed = system::guard_config_write(path)) return std::move(*managed);
  auto body = read_json_body<ChangePasswordRequest>(request);
  if (!body) return std::move(body.error());
  // Held to the end of the handler, so the credential check, the file edit and the reload form one
  // step, and two changes cannot both start from the same old text and lose one edit.
  std::lock_guard lock(state.config_write_lock);

  const auto config = state.kernel->config_ref();
  const DashboardCredential configured = configured_credential(*config);
  if (configured.user.empty() || (configured.password.empty() && configured.hash.empty())) {
    return login_refused(400, "Password authentication is not configured");
  }
  // Only the password decides: the configured user is passed as the one
  // submitted. An upgrade hash it may give is dropped: the new one is written.
  if (!verify_on_pool(state.verifier.get(), configured.user, body->current_password, configured)) {
    return login_refused(401, "Current password is incorrect");
  }
  const std::optional<std::string> new_password = given_text(body->new_password);
  const std::optional<std::string> new_username = given_text(body->new_username);
  // This and the length checks come after the password check, so their answers reach only a caller
  // who knows the current password.
  if (!new_password && !new_username) return login_refused(400, "Provide at least a new password or new username");
  if (new_password && new_password->size() < kMinPasswordBytes) {
    return login_refused(400, "Password must be at least 8 characters");
  }
  if (new_username && new_username->size() < kMinUsernameBytes) {
    return login_refused(400, "Username must be at least 2 characters");
  }

  // A missing config file is not an error: the text stays empty, and the editor starts from an
  // empty document that gains just the new keys.
  std::string text;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto read = core::read_file(path);
    if (!read) return change_password_internal_error("read config", read.error().display());
    text = std::move(*read);
  }
  auto editor = core::toml::Editor::open(std::move(text));
  if (!editor) return change_password_internal_error("parse config", editor.error().message);
  // A path of one element addresses a top-level key. The edits stay in the editor's memory, so a
  // failure before write_owner_only_config leaves the file on disk as it was.
  const auto set_key = [&](std::string key, std::string value) {
    return editor->set(std::vector<std::string>{std::move(key)}, core::serde::Value::string(std::move(value)));
  };
  if (new_username) {
    if (auto set = set_key("dashboard_user", *new_username); !set) {
      return change_password_internal_error("serialize config", set.error().message);
    }
  }
  if (new_password) {
    // Argon2 is slow and memory-hungry: it runs on the verifier pool.
    std::optional<std::expected<std::string, std::string>> hashed;
    if (state.verifier) {
      state.verifier->run([&] {
        hashed = hash_password(*new_password);
        return hashed->has_value();
      });
    }
    // An empty outer optional means the job never ran, through a missing pool or a refusal; an
    // error inside it means hashing ran and failed. The two are logged as different operations.
    if (!hashed) return change_password_internal_error("join password hash task", "verifier pool refused the work");
    if (!*hashed) return change_password_internal_error("hash new password", hashed->error());
    if (auto set = set_key("dashboard_pass_hash", **hashed); !set) {
      return change_password_internal_error("serialize config", set.error().message);
    }
    // The plaintext key goes in the same edit that stores the hash, so the old password does not
    // remain in the file beside the new hash.
    if (auto removed = editor->remove(std::vector<std::string>{"dashboard_pass"}); !removed) {
      return change_password_internal_error("serialize config", removed.error().message);
    }
  }
  if (auto written = write_owner_only_config(path, editor->text()); !written) {
    return change_password_internal_error("write config", written.error().display());
  }

  // Stays false when the reload fails or cannot be tried. The file is already written by then, so
  // such a failure is logged and the handler carries on to its ok answer.
  bool swapped = false;
  if (const auto& system = state.kernel->ports().system; !system) {
    core::log::event(Level::Warn, "Config reload after credential change failed: kernel unavailable");
  } else if (auto reloaded = system->reload_config(); !reloaded) {
    core::log::event(Level::Warn, "Config reload after credential change failed: " + reloaded.error().display());
  } else {
    swapped = reloaded->config_swapped;
  }
  // Fetches the config again, because `config` above was taken before the reload and still
  // describes the old credentials.
  refresh_auth_tables(auth_snapshot_of(*state.kernel->config_ref(), state.kernel->home_dir()), state.credentials,
                      swapped);
  // Comes after the table refresh, so sessions opened under the old credentials end and their
  // holders must sign in again, the caller included.
  drop_all_dashboard_sessions(*state.dashboard_sessions, state.kernel->home_dir());
  core::log::event(Level::Info, "Dashboard credentials changed successfully");
  return json_reply(200, Json{{"ok", true}, {"message", "Credentials changed successfully"}});
}

}  // namespace

HttpResponse dashboard_auth_check(const AppState& state, bool passkey_login) {
  const auto config = state.kernel->config_ref();
  const ApiAuthSnapshot snapshot = auth_snapshot_of(*config, state.kernel->home_dir());
  const bool credentials = has_dashboard_credentials(snapshot);
  // A master key or a single user with a key hash is enough to count as API key access.
  const bool api_key = state.credentials.master_key->is_configured() ||
                       std::any_of(snapshot.users.begin(), snapshot.users.end(),
                                   [](const ApiUserConfigSnapshot& user) { return user.api_key_hash.has_value(); });
  // Credentials and a key give "hybrid", credentials alone "credentials", a key alone "api_key",
  // and neither "none". The username in the reply is blank whatever is configured.
  const char* mode = credentials ? (api_key ? "hybrid" : "credentials") : (api_key ? "api_key" : "none");
  return json_reply(200, Json{{"mode", mode},
                              {"username", ""},
                              {"sso_providers", sso_providers(*config)},
                              {"passkey_login", passkey_login}});
}

std::vector<std::pair<std::string, std::string>> session_cookie_headers(std::string cookie) {
  // Browsers keep cookies of one name but different paths apart, so setting the cookie under "/"
  // would leave an old one under /dashboard in place. The two extra headers expire that one, with
  // and without Secure. All three share a header name, so callers must add them rather than
  // replace.
  return {{"set-cookie", std::move(cookie)},
          {"set-cookie", "corvexa_session=; Path=/dashboard; HttpOnly; SameSite=Lax; Max-Age=0"},
          {"set-cookie", "corvexa_session=; Path=/dashboard; HttpOnly; SameSite=Lax; Secure; Max-Age=0"}};
}

HttpResponse dashboard_logout(const AppState& state, const HttpRequest& request) {
  const std::vector<std::string> tokens = candidate_tokens(request);
  // A request that names no token still gets the ok answer and the expiring cookies, so signing
  // out twice does no harm.
  if (!tokens.empty()) revoke_dashboard_sessions(*state.dashboard_sessions, state.kernel->home_dir(), tokens);
  HttpResponse response = make_response(200, R"({"ok":true})", "application/json");
  for (auto& [name, value] :
       session_cookie_headers("corvexa_session=; Path=/; HttpOnly; SameSite=Lax; Secure; Max-Age=0")) {
    response.headers.add(name, value);
  }
  return response;
}

void register_auth_routes(HandlerTable& table, const std::shared_ptr<AppState>& state,
                          std::function<bool()> passkey_login) {
  // Each handler holds its own shared_ptr copy, which keeps the AppState alive for as long as the
  // table keeps the handler.
  table.add("/auth/logout", Method::Post, [state](HttpRequest& request) { return dashboard_logout(*state, request); });
  table.add("/auth/dashboard-login", Method::Post,
            [state](HttpRequest& request) { return dashboard_login(*state, request); });
  table.add("/auth/dashboard-check", Method::Get, [state, passkey_login = std::move(passkey_login)](HttpRequest&) {
    // The callback runs on each request, so a change in passkey availability shows without
    // registering again; an empty callback counts as false.
    return dashboard_auth_check(*state, passkey_login && passkey_login());
  });
  table.add("/auth/change-password", Method::Post,
            [state](HttpRequest& request) { return change_password(*state, request); });
}

}  // namespace corvexa::api::routes::auth
