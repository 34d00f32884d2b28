/*
 * Turns the JSON body of a POST or PUT into a TOML file under the home directory, one file for
 * each content type and identifier. Both handlers end in write_content, which checks the caller,
 * the identifier and the type, renders the TOML, and only then takes the configuration write lock
 * and touches the disk. A provider takes two extra steps: plan_provider parts the key from the
 * body before the write, and apply_provider afterwards loads the new file into the model catalogue
 * or has the previous bytes put back.
 */
#include "api/routes/system/registry_content_routes.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/system/registry_content.h"
#include "api/server/api_files.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/secrets_file.h"
#include "core/text.h"
#include "core/toml/writer.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/catalogue_port.h"
#include "kernel/api/kernel_ports.h"
#include "types/identity/user_role.h"

namespace corvexa::api::routes::system {

namespace {

namespace fs = std::filesystem;
using Level = core::log::Level;

// This also bounds a name derived from the identifier: "_API_KEY" takes 8 bytes, so an identifier
// longer than 56 bytes gives a derived name that check_provider_api_key_env refuses.
constexpr std::size_t kMaxApiKeyEnvBytes = 64;

HttpResponse bad_request(std::string message) { return to_response(ApiErrorResponse::bad_request(std::move(message))); }

// Only an owner writes content whose files run code or start programs; a
// refusal is audited.
std::optional<HttpResponse> require_owner_for_registry_write(const AppState& state, const HttpRequest& request,
                                                             std::string_view content_type) {
  // Other content types pass here without a look at the caller, even when the request has no user.
  if (!registry_content_is_privileged(content_type)) return std::nullopt;
  const auto& caller = request.user;
  if (caller && caller->role == types::UserRole::Owner) return std::nullopt;
  std::string detail =
      caller ? fmt::format("registry {} content write denied for role {}", content_type, types::role_name(caller->role))
             : fmt::format("registry {} content write denied for anonymous caller", content_type);
  // The audit port may be absent; the 403 is returned either way.
  if (const auto& audit = state.kernel->ports().audit) {
    audit->record_audit("system", memory::AuditAction::PermissionDenied, std::move(detail), "denied",
                        caller ? std::optional<core::Uuid>(caller->user_id.uuid()) : std::nullopt, "api");
  }
  return radur::plain_error(403, fmt::format("Owner role required to write {} registry content", content_type));
}

// The refusal text of a key variable name, or none when it may be used.
std::optional<std::string> check_provider_api_key_env(std::string_view name) {
  // This test must come first, because the next one calls front(), which needs a non-empty name.
  if (name.empty() || name.size() > kMaxApiKeyEnvBytes) return "api_key_env must be 1-64 characters";
  const bool shaped = name.front() >= 'A' && name.front() <= 'Z' && std::ranges::all_of(name, [](char c) {
                        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                      });
  if (!shaped) return "api_key_env must start with an uppercase ASCII letter and contain only [A-Z0-9_]";
  // The suffix keeps a request body from naming an unrelated environment variable, since
  // apply_provider sets the name in this process: "PATH" has the right shape but is refused here.
  if (!name.ends_with("_KEY") && !name.ends_with("_KEY_ID") && !name.ends_with("_TOKEN") &&
      !name.ends_with("_SECRET")) {
    return "api_key_env must end with _KEY, _KEY_ID, _TOKEN or _SECRET";
  }
  // These names can pass every test above: "GITHUB_TOKEN" ends in _TOKEN, and "CORVEXA_X_KEY" ends
  // in _KEY.
  if (name == "GITHUB_TOKEN" || name.starts_with("CORVEXA_")) {
    return fmt::format("api_key_env '{}' is reserved for the daemon", name);
  }
  return std::nullopt;
}

// A key waiting for its provider file to be written; apply_provider is what stores it.
struct PendingSecret {
  std::string variable;
  std::string value;  // never logged, returned or written into the provider file
};

// What plan_provider decides before any write: the body goes to the TOML writer, the secret to
// apply_provider.
struct ProviderPlan {
  Json body;  // the provider file form, without any key
  std::optional<PendingSecret> secret;
};

// The key, the body to store and the key variable checks; nothing is
// written yet.
std::expected<ProviderPlan, HttpResponse> plan_provider(const AppState& state, const Json& body,
                                                        const std::string& identifier) {
  ProviderPlan plan;
  if (body.is_object()) {
    // Only a string that is not blank after trimming counts as a key. A form sent with an empty
    // key field therefore plans no secret, and the stored key is left alone.
    if (const auto key = body.find("api_key"); key != body.end() && key->is_string()) {
      std::string value(core::trim_white_space(key->get<std::string>()));
      if (!value.empty()) {
        std::string variable;
        if (const auto env = body.find("api_key_env"); env != body.end() && env->is_string()) {
          variable = std::string(core::trim_white_space(env->get<std::string>()));
        }
        // Without a usable api_key_env the name comes from the identifier: "my-llm" gives
        // MY_LLM_API_KEY. "9llm" gives 9LLM_API_KEY, which the checks below refuse for its leading
        // digit.
        if (variable.empty()) variable = default_provider_key_env(identifier);
        plan.secret = PendingSecret{std::move(variable), std::move(value)};
      }
    }
  }
  // The key is erased from a copy before the body is reshaped; otherwise normalize_provider_body
  // would carry it along as a member of "provider".
  Json stored = body;
  if (stored.is_object()) stored.erase("api_key");
  plan.body = normalize_provider_body(stored);
  if (plan.body.is_object()) {
    if (auto provider = plan.body.find("provider"); provider != plan.body.end() && provider->is_object()) {
      // A body that already has "provider" comes back from normalize_provider_body unchanged, so a
      // key nested there has to be erased separately or it would reach the file.
      provider->erase("api_key");
    }
  }

  // The variable the catalogue already uses for this provider, empty when the provider is unknown
  // or there is no catalogue.
  std::string current;
  if (auto* catalogue = state.kernel->ports().catalogue.get()) {
    if (const auto* known = catalogue->model_catalog()->get_provider(identifier)) current = known->api_key_env;
  }
  // Both the variable the key would be stored under and the one the file would name are checked,
  // so a body without a key cannot bring in a refused name either.
  std::vector<std::string> candidates;
  if (plan.secret) candidates.push_back(plan.secret->variable);
  if (plan.body.is_object()) {
    if (const auto provider = plan.body.find("provider"); provider != plan.body.end() && provider->is_object()) {
      if (const auto env = provider->find("api_key_env"); env != provider->end() && env->is_string()) {
        candidates.push_back(env->get<std::string>());
      }
    }
  }
  for (const std::string& candidate : candidates) {
    // A name already in use for this provider is exempt, so its definition can be saved again even
    // if that name would fail the checks.
    if (!current.empty() && candidate == current) continue;
    if (auto refusal = check_provider_api_key_env(candidate)) return std::unexpected(bad_request(*refusal));
  }
  return plan;
}

enum class WriteFailure { AlreadyExists, Io };

// Kept by write_content so that a rejected provider file can be undone.
struct WriteOutcome {
  std::optional<std::string> previous;  // the bytes replaced, none for a new file
};

// AlreadyExists leaves io_error empty; the text is for the log, not for the client.
struct WriteError {
  WriteFailure kind;
  std::string io_error;
};

// Expects the caller to hold the configuration write lock, because the existence test, the read of
// the old bytes and the write are separate steps.
std::expected<WriteOutcome, WriteError> write_registry_content_file(const fs::path& target, std::string_view text,
                                                                    bool overwrite) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at the target still counts as
  // existing.
  const bool exists = fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec;
  if (exists && !overwrite) return std::unexpected(WriteError{WriteFailure::AlreadyExists, {}});
  WriteOutcome outcome;
  if (exists) {
    // A file that cannot be read stops the write, since its content could not be restored later.
    auto previous = core::read_file(target);
    if (!previous) return std::unexpected(WriteError{WriteFailure::Io, previous.error().display()});
    outcome.previous = std::move(*previous);
  }
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(WriteError{WriteFailure::Io, ec.message()});
  }
  if (auto written = core::atomic_write(target, text); !written) {
    return std::unexpected(WriteError{WriteFailure::Io, written.error().display()});
  }
  return outcome;
}

// Undoes write_registry_content_file: without previous bytes the file was new and is removed,
// otherwise the old bytes are written back. A failure is only logged, as the caller is already
// answering with a rejection.
void restore_registry_content_file(const fs::path& target, const std::optional<std::string>& previous) {
  std::string failure;
  if (!previous) {
    std::error_code ec;
    fs::remove(target, ec);
    if (ec) failure = ec.message();
  } else if (auto written = core::atomic_write(target, *previous); !written) {
    failure = written.error().display();
  }
  if (!failure.empty()) {
    core::log::event(Level::Error, "failed to roll back rejected provider definition",
                     {{"path", target.string()}, {"error", failure}});
  }
}

// The text follows "already exists" directly in the 409 message, so it brings its own leading
// space and dash.
std::string conflict_hint(std::string_view content_type, std::string_view identifier) {
  if (content_type == "provider") {
    return fmt::format(
        " — set its API key with POST /api/providers/{0}/key, its endpoint with PUT /api/providers/{0}/url, or "
        "replace the whole definition with PUT /api/registry/content/provider",
        identifier);
  }
  return fmt::format(" — replace the whole definition with PUT /api/registry/content/{}", content_type);
}

// The key, the catalogue load and its roll-back, after the file is written:
// none when the definition is accepted, else the 400.
std::optional<HttpResponse> apply_provider(const AppState& state, const fs::path& target, const ProviderPlan& plan,
                                           const WriteOutcome& written) {
  if (plan.secret) {
    const fs::path secrets = state.kernel->home_dir() / "secrets.env";
    // A failed write to secrets.env is only a warning: the key is still set in the environment
    // below, so the running process has it.
    if (auto stored = core::write_secret_env(secrets, plan.secret->variable, plan.secret->value); !stored) {
      core::log::event(Level::Warn, "Failed to write API key to secrets.env: " + stored.error());
    }
    core::env_set(plan.secret->variable, plan.secret->value);
  }
  auto* catalogue = state.kernel->ports().catalogue.get();
  if (catalogue == nullptr) return radur::kernel_unavailable();
  // The callback hands its result out through this local by reference, so it has to run before
  // update_model_catalog returns.
  std::expected<std::size_t, std::string> loaded = 0;
  catalogue->update_model_catalog(
      [&](runtime::catalog::ModelCatalog& catalog) { loaded = catalog.load_catalog_file(target); });
  // Provider auth is detected again only after the key is in the environment and the load has been
  // tried. This and the cache clearing also run when the load failed.
  catalogue->redetect_provider_auth();
  catalogue->clear_driver_cache();
  if (!loaded) {
    restore_registry_content_file(target, written.previous);
    return bad_request("Provider definition was rejected and not saved: " + loaded.error());
  }
  // Reached only for an accepted definition, and only when this request brought a key.
  if (plan.secret) catalogue->spawn_key_validation();
  return std::nullopt;
}

// Refusals come cheapest first, and everything that can fail without the disk is done before the
// lock is taken. The overwrite flag is the only difference between the two handlers.
HttpResponse write_content(const AppState& state, const HttpRequest& request, bool overwrite) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const std::string content_type = percent_decode(request.param("content_type").value_or(""));
  if (auto refused = require_owner_for_registry_write(state, request, content_type)) return std::move(*refused);
  const fs::path home = state.kernel->home_dir();
  const auto identifier = extract_registry_identifier(*body);
  if (!identifier) return bad_request("Missing required 'id' or 'name' field");
  if (!is_valid_registry_identifier(*identifier)) {
    return bad_request("Invalid identifier: must be 1-128 characters of [a-zA-Z0-9._-]");
  }
  const auto target = registry_content_path(home, content_type, *identifier);
  if (!target) return radur::plain_error(400, fmt::format("Unknown content type '{}'", content_type));

  std::optional<ProviderPlan> provider;
  // Points at the request body, or for a provider at the body inside the plan; it is set after the
  // plan has moved into the optional, so the address stays valid.
  const Json* to_store = &*body;
  if (content_type == "provider") {
    auto planned = plan_provider(state, *body, *identifier);
    if (!planned) return std::move(planned.error());
    provider = std::move(*planned);
    to_store = &provider->body;
  }
  auto text = core::toml::write_document(json_to_toml_value(*to_store));
  if (!text) return to_response(internal_scrub_text("registry content TOML write failed: " + text.error().message));

  // Held to the end of the function, so that no other holder of this lock can write between the
  // existence test and the write, or between a provider's write and its roll-back.
  std::lock_guard lock(state.config_write_lock);
  auto written = write_registry_content_file(*target, *text, overwrite);
  if (!written) {
    if (written.error().kind == WriteFailure::AlreadyExists) {
      return radur::plain_error(409, fmt::format("{} '{}' already exists{}", content_type, *identifier,
                                                 conflict_hint(content_type, *identifier)));
    }
    // The path and the system's error text go to the log; the client gets only a fixed message.
    core::log::event(Level::Error, "failed to persist registry content",
                     {{"path", target->string()}, {"error", written.error().io_error}});
    return radur::plain_error(500, "failed to persist registry content");
  }
  if (provider) {
    if (auto rejected = apply_provider(state, *target, *provider, *written)) return std::move(*rejected);
  }
  return json_response(Json{{"ok", true},
                            {"content_type", content_type},
                            {"identifier", *identifier},
                            {"path", registry_display_path(home, *target)}});
}

}  // namespace

// Without allow_overwrite, or with a value other than exactly "true" or "1" (such as "TRUE"), an
// existing file gives a 409.
HttpResponse create_registry_content(const AppState& state, const HttpRequest& request) {
  auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(query.error());
  const auto allow = query->text("allow_overwrite");
  return write_content(state, request, allow && (*allow == "true" || *allow == "1"));
}

HttpResponse update_registry_content(const AppState& state, const HttpRequest& request) {
  return write_content(state, request, true);
}

// Each handler holds its own shared_ptr copy, so the state lives at least as long as the table
// keeps the handlers.
void register_registry_content_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/registry/content/{content_type}", Method::Post,
            [state](HttpRequest& request) { return create_registry_content(*state, request); });
  table.add("/registry/content/{content_type}", Method::Put,
            [state](HttpRequest& request) { return update_registry_content(*state, request); });
}

}  // namespace corvexa::api::routes::system
