/*
 * Turns one spawn request into a running agent. spawn_radur_inner parses the JSON body, has
 * resolve_manifest produce a manifest and final name, and passes the manifest with the caller's
 * rights to the kernel's lifecycle port. The manifest text is either inline or the first template
 * found under the home directory; both kinds then meet the same size cap and parser, but only
 * inline text may carry a signed envelope. Refusals travel as a translated message with a code,
 * from which refusal_status finds the HTTP status. The registered handler runs this under the
 * idempotency wrapper and then passes the answer through the dashboard snapshot refresh.
 */
#include "api/routes/radur/spawn_routes.h"
#include "api/routes/system/dashboard_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "api/errors/api_error.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/utf8.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lifecycle_port.h"
#include "types/l10n/error_translator.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::api::routes::radur {

namespace {

using core::log::Level;
using types::l10n::ErrorTranslator;

// The status of each refusal code of manifest resolution.
struct CodeStatus {
  std::string_view code;
  unsigned status;
};
// The codes must match the strings that resolve_manifest and read_template put into a
// ManifestRefusal; a new code that needs a status other than 400 has to be added here.
constexpr std::array<CodeStatus, 8> kRefusalStatus = {{
    {"template_required", 400},
    {"invalid_template_name", 400},
    {"invalid_manifest", 400},
    {"template_not_found", 404},
    {"manifest_too_large", 413},
    {"signature_invalid", 403},
    {"template_read_failed", 500},
    {"service_unavailable", 503},
}};

unsigned refusal_status(std::string_view code) {
  for (const auto& entry : kRefusalStatus) {
    if (entry.code == code) return entry.status;
  }
  // A code without an entry is treated as the caller's mistake.
  return 400;
}

JsonAnswer json_error(unsigned status, std::string_view code, std::string_view message) {
  return {status, flat_json_error(code, message)};
}

// The id selects the translated sentence, while the code is the fixed value clients and
// refusal_status compare. Several ids may share a code: "invalid_manifest" covers both a parse
// failure and an envelope sent with a template.
ManifestRefusal refuse(const ErrorTranslator& t, std::string_view id, std::string_view code,
                       types::l10n::FluentArgs args = {}) {
  return {t.t_args(id, args), std::string(code)};
}

// The code point at `at` of valid UTF-8 `text`, and its length in bytes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  // Needs `at` on a lead byte of text already checked as UTF-8, since the continuation bytes are
  // read without a bounds check.
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = core::utf8_expected_length(lead);
  // The shift leaves just the payload bits of the lead byte. For "é" (C3 A9) the length is 2, the
  // mask 0x1F and the start 3; adding the low six bits of A9 gives 3 * 64 + 41 = 233.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {c, length};
}

bool valid_template_name(std::string_view name) {
  // The UTF-8 test has to come before the loop, because code_point_at relies on it.
  if (name.empty() || !core::is_valid_utf8(name)) return false;
  for (std::size_t at = 0; at < name.size();) {
    const auto [c, length] = code_point_at(name, at);
    // Letters and digits of any script pass, but "." and "/" don't, so the name stays a single
    // path component below the template folders.
    if (!(core::is_alphanumeric(c) || c == '-' || c == '_')) return false;
    at += length;
  }
  return true;
}

// The three places a template may live, in the order they are tried.
std::array<std::filesystem::path, 3> template_candidates(std::string_view name) {
  const std::string n(name);
  // When the same name exists in several places, the earlier one hides the later: an agent type
  // wins over a workspace manifest, and that over the registry's.
  return {std::filesystem::path("radur-types") / (n + ".toml"),
          std::filesystem::path("workspaces") / "agents" / n / "radur.toml",
          std::filesystem::path("registry") / "agents" / n / "radur.toml"};
}

// The template text, nothing when no candidate exists, or the refusal.
std::expected<std::optional<std::string>, ManifestRefusal> read_template(const std::filesystem::path& home,
                                                                         std::string_view name,
                                                                         const ErrorTranslator& t) {
  for (const auto& relative : template_candidates(name)) {
    auto fd = core::open_beneath(home, relative, O_RDONLY);
    // Only a missing file moves the search on. Any other failure ends it, so a template further
    // down never silently stands in for one that exists but couldn't be opened.
    if (!fd && fd.error().code() == std::errc::no_such_file_or_directory) continue;
    // The limit is one byte above the cap, which leaves the exact judgement to the size test in
    // resolve_manifest.
    std::expected<std::string, core::FsError> text = fd ? core::read_regular_file(*fd, home / relative,
                                                                                  kMaxManifestBytes + 1)
                                                        : std::unexpected(std::move(fd.error()));
    if (!text) {
      // The read failed; the size on disk separates a regular file above the cap (413) from every
      // other failure, which is logged and answered 500.
      struct stat st {};
      if (::stat((home / relative).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          static_cast<std::uint64_t>(st.st_size) > kMaxManifestBytes) {
        return std::unexpected(refuse(t, "api-error-manifest-too-large", "manifest_too_large"));
      }
      core::log::event(Level::Warn, "Failed to read agent template",
                       {{"template", name}, {"path", home / relative}, {"error", text.error().display()}});
      return std::unexpected(refuse(t, "api-error-template-read-failed", "template_read_failed"));
    }
    if (!core::is_valid_utf8(*text)) {
      core::log::event(Level::Warn, "Failed to read agent template",
                       {{"template", name}, {"path", home / relative}, {"error", "not valid UTF-8"}});
      return std::unexpected(refuse(t, "api-error-template-read-failed", "template_read_failed"));
    }
    // A file that exists but is empty still counts as found and ends the search; only the return
    // after the loop means "no template".
    return std::optional<std::string>(std::move(*text));
  }
  return std::optional<std::string>();
}

}  // namespace

std::expected<ResolvedManifest, ManifestRefusal> resolve_manifest(const AppState& state, const SpawnRequest& request,
                                                                  std::string_view language) {
  const ErrorTranslator t(language);
  const auto config = state.kernel->config_ref();
  std::string text;
  std::optional<std::string> from_template;
  // Inline text takes precedence: when both are given, the template name is ignored and isn't
  // recorded as the source. Text of white space alone counts as not given.
  if (!core::is_blank(request.manifest_toml)) {
    text = request.manifest_toml;
  } else {
    // An envelope is compared with the inline text below, so it can't accompany a template.
    if (request.signed_manifest) {
      return std::unexpected(refuse(t, "api-error-manifest-signed-template-conflict", "invalid_manifest"));
    }
    if (!request.template_name) {
      return std::unexpected(refuse(t, "api-error-template-required", "template_required"));
    }
    const std::string& name = *request.template_name;
    if (!valid_template_name(name)) {
      return std::unexpected(refuse(t, "api-error-template-invalid-name", "invalid_template_name"));
    }
    auto read = read_template(config->home_dir, name, t);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) {
      const std::pair<std::string_view, std::string_view> args[] = {{"name", name}};
      return std::unexpected(refuse(t, "api-error-template-not-found", "template_not_found", args));
    }
    text = std::move(**read);
    from_template = name;
  }
  // Applies to both sources, and before any signature check or parse.
  if (text.size() > kMaxManifestBytes) {
    return std::unexpected(refuse(t, "api-error-manifest-too-large", "manifest_too_large"));
  }
  if (request.signed_manifest) {
    // The kernel checks the envelope against its live trusted signers.
    const auto& lifecycle = state.kernel->ports().lifecycle;
    // Without the port the envelope can't be checked, so the request is refused instead of going
    // on as if it were unsigned.
    if (lifecycle == nullptr) {
      return std::unexpected(ManifestRefusal{std::string(kServiceUnavailable), "service_unavailable"});
    }
    auto vouched = lifecycle->verify_signed_manifest(*request.signed_manifest);
    if (!vouched) {
      const std::string reason = vouched.error().display();
      core::log::event(Level::Warn, "Manifest signature verification failed: " + reason);
      // A forged or untrusted envelope is an authentication attempt, kept in
      // the trail without the caller's identity or channel: the signature,
      // not the caller, is what was refused.
      if (const auto& audit = state.kernel->ports().audit) {
        audit->record_audit("system", memory::AuditAction::AuthAttempt, "manifest signature verification failed",
                            "error: " + reason, std::nullopt, std::nullopt);
      }
      return std::unexpected(refuse(t, "api-error-manifest-signature-failed", "signature_invalid"));
    }
    // A good signature isn't enough: the signed content must also be the text that gets parsed, or
    // an envelope for one manifest could accompany another. White space around either is ignored.
    if (core::trim_white_space(*vouched) != core::trim_white_space(text)) {
      core::log::event(Level::Warn, "Signed manifest content does not match manifest_toml");
      return std::unexpected(refuse(t, "api-error-manifest-signature-mismatch", "signature_invalid"));
    }
  }
  auto manifest = types::manifest_from_toml_text(text);
  if (!manifest) {
    core::log::event(Level::Warn, "Failed to parse agent manifest TOML: " + manifest.error().display());
    return std::unexpected(refuse(t, "api-error-manifest-invalid-format", "invalid_manifest"));
  }
  // The request's name overrides the manifest's, trimmed: " scout " becomes "scout". A blank one
  // leaves the manifest's name as it is.
  if (request.name && !core::is_blank(*request.name)) {
    manifest->name = std::string(core::trim_white_space(*request.name));
  }
  if (from_template) manifest->source_template = *from_template;
  // Copied before the manifest is moved out; the spawn answer needs the name after the kernel has
  // taken the manifest.
  std::string name = manifest->name;
  return ResolvedManifest{std::move(*manifest), std::move(name)};
}

kernel::SpawnCaller spawn_caller_of(const HttpRequest& request) {
  if (!request.user) return {};
  return {request.user->name, request.user->role};
}

JsonAnswer spawn_radur_inner(const AppState& state, std::string_view body, std::string_view language,
                             const kernel::SpawnCaller& caller) {
  auto request = core::serde::from_json<SpawnRequest>(body);
  if (!request) return json_error(400, "invalid_json", "Invalid JSON body: " + request.error().display());
  auto resolved = resolve_manifest(state, *request, language);
  if (!resolved) return json_error(refusal_status(resolved.error().code), resolved.error().code,
                                   resolved.error().message);

  const ErrorTranslator t(language);
  const auto& lifecycle = state.kernel->ports().lifecycle;
  // Tested here as well, since resolve_manifest looks at the port only when an envelope was sent.
  if (lifecycle == nullptr) return json_error(503, "service_unavailable", kServiceUnavailable);
  auto spawned = lifecycle->spawn_radur(std::move(resolved->manifest), std::nullopt, caller);
  if (spawned) {
    Json answer;
    answer["radur_id"] = spawned->to_string();
    answer["name"] = resolved->name;
    return {201, answer.dump()};
  }
  const kernel::KernelError& error = spawned.error();
  core::log::event(Level::Warn, "Spawn failed: " + error.display());
  // Null when the kernel error wraps no CorvexaError, so both tests below check it before using
  // its kind.
  const types::CorvexaError* core_error = error.corvexa();
  const std::string text = error.display();
  const std::pair<std::string_view, std::string_view> args[] = {{"error", text}};
  if (core_error != nullptr && core_error->kind() == types::CorvexaError::Kind::RadurAlreadyExists) {
    return json_error(409, "radur_already_exists", t.t_args("api-error-agent-error", args));
  }
  // Internal failures get a general message; their text goes only to the log above. Other kinds
  // show the caller the error text.
  if (core_error == nullptr || kernel_op_status(core_error->kind()) == 500) {
    return json_error(500, "spawn_failed", t.t_args("api-error-internal"));
  }
  return json_error(kernel_op_status(core_error->kind()), kernel_op_code(core_error->kind()),
                    t.t_args("api-error-agent-error", args));
}

void register_spawn_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // The captured shared_ptr keeps the state alive as long as the handler. The spawn is an argument
  // of the refresh call, so its answer is settled before the refresh runs.
  table.add("/agents", Method::Post, [state](HttpRequest& request) {
    return system::refreshing_dashboard_snapshot(
        *state, run_idempotent(state->idempotency_store.get(), request, "POST /agents", [&](std::string_view body) {
          return spawn_radur_inner(*state, body, request.language, spawn_caller_of(request));
        }));
  });
}

}  // namespace corvexa::api::routes::radur
