#include "api/routes/auth/totp_routes.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/auth/qr_png.h"
#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "core/serde/enum_codec.h"
#include "core/serde/json_codec.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/totp.h"
#include "kernel/api/approval_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/vault_port.h"
#include "kernel/vault/totp_keys.h"

namespace corvexa::api::routes::auth {

// The bodies; any other key is refused.
struct TotpSetupBody {
  std::optional<std::string> current_code;
};
struct TotpCodeBody {
  std::string code;
};

constexpr auto serde_describe(serde::Tag<TotpSetupBody>) {
  return serde::record<TotpSetupBody>("TotpSetupBody",
                                      serde::field("current_code", &TotpSetupBody::current_code).omit_if_none())
      .deny_unknown_keys();
}
constexpr auto serde_describe(serde::Tag<TotpCodeBody>) {
  return serde::record<TotpCodeBody>("TotpCodeBody", serde::field("code", &TotpCodeBody::code))
      .deny_unknown_keys();
}

namespace {

// The ports the second-factor routes use: the vault holds the secret and the
// recovery codes, the approval manager checks codes and counts failures.
struct TotpKernel {
  kernel::VaultPort& vault;
  kernel::ApprovalPort& approval;

  std::optional<std::string> vault_get(std::string_view key) const { return vault.vault_get(key); }
  std::expected<void, kernel::KernelError> vault_set(std::string_view key, std::string_view value) const {
    return vault.vault_set(key, value);
  }
  std::expected<bool, kernel::KernelError> vault_redeem_recovery_code(std::string_view code) const {
    return vault.vault_redeem_recovery_code(code);
  }
  kernel::ApprovalManager& approvals() const { return approval.approvals(); }
};
using kernel::TotpFailureOutcome;

constexpr std::size_t kSecretBytes = 20;
constexpr std::size_t kRecoveryCodeBytes = 8;
constexpr std::string_view kAccountName = "admin";
constexpr std::string_view kLockedOut = "Too many failed TOTP attempts. Try again later.";

HttpResponse bad_request(std::string_view text) { return to_response(ApiErrorResponse::bad_request(std::string(text))); }

// Logs `text` and answers the scrubbed internal error.
HttpResponse scrubbed(std::string_view text) { return to_response(internal_scrub_text(text)); }

bool active(const TotpKernel& kernel) { return kernel.vault_get(kernel::kTotpConfirmedKey) == "true"; }

std::optional<std::string> stored_secret(const TotpKernel& kernel) {
  auto secret = kernel.vault_get(kernel::kTotpSecretKey);
  if (!secret || secret->empty()) return std::nullopt;
  return secret;
}

// "%XX" for every byte but the unreserved ones of RFC 3986.
std::string percent_encoded(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string otpauth_uri(std::string_view secret, std::string_view issuer) {
  const std::string label = percent_encoded(issuer) + ":" + std::string(kAccountName);
  return fmt::format("otpauth://totp/{}?secret={}&issuer={}", label, secret, percent_encoded(issuer));
}

// "xxxx-xxxx-xxxx-xxxx" of 8 random bytes in lower-case hexadecimal.
std::string recovery_code() {
  const std::string bytes = core::random_bytes(kRecoveryCodeBytes);
  std::string hex;
  for (const unsigned char c : bytes) hex += fmt::format("{:02x}", c);
  return fmt::format("{}-{}-{}-{}", hex.substr(0, 4), hex.substr(4, 4), hex.substr(8, 4), hex.substr(12, 4));
}

// The refusal of a failed attempt of `sender`, by what counting it came to.
HttpResponse failed_attempt(const TotpKernel& kernel, std::string_view sender, std::string_view invalid_text) {
  switch (kernel.approvals().check_and_record_totp_failure(sender)) {
    case TotpFailureOutcome::Recorded: return bad_request(invalid_text);
    case TotpFailureOutcome::LockedOut: return bad_request(kLockedOut);
    case TotpFailureOutcome::PersistFailed: break;
  }
  return to_response(ApiErrorResponse::internal("Failed to persist TOTP failure counter"));
}

// Whether `code` is accepted as a recovery code or the current TOTP code
// (claimed so that it cannot come again): nothing when accepted, else the
// answer to give.
std::optional<HttpResponse> accept_code(const TotpKernel& kernel, std::string_view code, std::string_view sender,
                                        std::string_view issuer, std::string_view replay_text,
                                        std::string_view invalid_text) {
  auto& approvals = kernel.approvals();
  if (kernel::ApprovalManager::recovery_code_format_matches(code)) {
    auto redeemed = kernel.vault_redeem_recovery_code(core::trim_white_space(code));
    if (!redeemed) return scrubbed("TOTP recovery code redemption failed: " + redeemed.error().display());
    if (*redeemed) return std::nullopt;
    return failed_attempt(kernel, sender, invalid_text);
  }
  const auto secret = stored_secret(kernel);
  if (!secret) return failed_attempt(kernel, sender, invalid_text);
  const auto matched = approvals.verify_totp_code_with_issuer(*secret, code, issuer);
  if (!matched || !*matched) return failed_attempt(kernel, sender, invalid_text);
  auto replay = approvals.claim_totp_code_used_for(code, std::nullopt);
  if (!replay) return scrubbed(replay.error());
  if (*replay) return bad_request(replay_text);
  return std::nullopt;
}

HttpResponse totp_setup(const TotpKernel& kernel, const HttpRequest& request) {
  auto body = read_json_body<TotpSetupBody>(request);
  if (!body) return std::move(body.error());
  const std::string issuer = kernel.approvals().policy().totp_issuer;
  if (active(kernel)) {
    if (kernel.approvals().is_totp_locked_out(kTotpSetupSender)) return bad_request(kLockedOut);
    if (!body->current_code) {
      return bad_request("TOTP is already enrolled. Provide current_code (TOTP or recovery code) to reset.");
    }
    if (auto refused = accept_code(kernel, *body->current_code, kTotpSetupSender, issuer,
                                   "TOTP code has already been used. Wait for the next 30-second window.",
                                   "Invalid current_code. Provide a valid TOTP or recovery code to reset.")) {
      return std::move(*refused);
    }
  }
  if (stored_secret(kernel) && !active(kernel)) {
    Json pending = Json::object();
    pending["error"] = "TOTP enrollment already in progress \u2014 confirm the existing setup or revoke it first";
    pending["status"] = "pending_confirmation";
    return json_response(pending, 409);
  }
  const std::string secret = core::totp::base32_encode(core::random_bytes(kSecretBytes));
  if (auto generator = core::totp::Generator::create(*core::totp::base32_decode(secret), issuer); !generator) {
    return scrubbed("TOTP init error: " + generator.error());
  }
  const std::string uri = otpauth_uri(secret, issuer);
  auto png = qr_code_png(uri);
  if (!png) return scrubbed("QR generation error: " + png.error());
  std::vector<std::string> codes;
  for (std::size_t i = 0; i < kTotpRecoveryCodeCount; ++i) codes.push_back(recovery_code());

  const std::array<std::pair<std::string_view, std::string>, 3> writes = {{
      {kernel::kTotpSecretKey, secret},
      {kernel::kTotpConfirmedKey, "false"},
      {kernel::kTotpRecoveryCodesKey, core::serde::to_json(codes)},
  }};
  for (const auto& [key, value] : writes) {
    if (auto written = kernel.vault_set(key, value); !written) return scrubbed(written.error().display());
  }
  Json out = Json::object();
  out["otpauth_uri"] = uri;
  out["secret"] = secret;
  out["qr_code"] = "data:image/png;base64," + core::base64_encode(*png);
  out["recovery_codes"] = codes;
  out["message"] =
      "Scan the QR code or enter the secret in your authenticator app, then call POST /api/approvals/totp/confirm "
      "with a valid code. Save your recovery codes in a safe place.";
  return json_response(out);
}

HttpResponse totp_confirm(const TotpKernel& kernel, const HttpRequest& request) {
  auto body = read_json_body<TotpCodeBody>(request);
  if (!body) return std::move(body.error());
  auto& approvals = kernel.approvals();
  const std::string issuer = approvals.policy().totp_issuer;
  if (approvals.is_totp_locked_out(kTotpConfirmSender)) return bad_request(kLockedOut);
  const auto secret = stored_secret(kernel);
  if (!secret) return bad_request("No TOTP secret found. Run POST /api/approvals/totp/setup first.");
  const auto matched = approvals.verify_totp_code_with_issuer(*secret, body->code, issuer);
  if (!matched) return scrubbed(matched.error());
  if (!*matched) {
    return failed_attempt(kernel, kTotpConfirmSender, "Invalid TOTP code. Check your authenticator app and try again.");
  }
  auto replay = approvals.claim_totp_code_used_for(body->code, std::nullopt);
  if (!replay) return scrubbed(replay.error());
  if (*replay) return bad_request("TOTP code has already been used. Wait for the next 30-second window.");
  if (auto written = kernel.vault_set(kernel::kTotpConfirmedKey, "true"); !written) {
    return scrubbed(written.error().display());
  }
  Json out = Json::object();
  out["status"] = "confirmed";
  out["message"] = "TOTP is now active. Set second_factor = \"totp\" in your config to enforce it.";
  return json_response(out);
}

HttpResponse totp_status(const TotpKernel& kernel) {
  const auto policy = kernel.approvals().policy();
  std::size_t remaining = 0;
  if (const auto stored = kernel.vault_get(kernel::kTotpRecoveryCodesKey)) {
    if (auto codes = core::serde::from_json<std::vector<std::string>>(*stored)) remaining = codes->size();
  }
  Json out = Json::object();
  out["enrolled"] = stored_secret(kernel).has_value();
  out["confirmed"] = active(kernel);
  out["enforced"] = policy.second_factor != types::SecondFactor::None;
  out["scope"] = std::string(core::serde::name_of(policy.second_factor));
  out["remaining_recovery_codes"] = remaining;
  return json_response(out);
}

HttpResponse totp_revoke(const TotpKernel& kernel, const HttpRequest& request) {
  auto body = read_json_body<TotpCodeBody>(request);
  if (!body) return std::move(body.error());
  const std::string issuer = kernel.approvals().policy().totp_issuer;
  if (kernel.approvals().is_totp_locked_out(kTotpRevokeSender)) return bad_request(kLockedOut);
  if (!active(kernel)) return bad_request("TOTP is not enrolled.");
  if (auto refused = accept_code(kernel, body->code, kTotpRevokeSender, issuer,
                                 "TOTP code already used. Wait for a new code.",
                                 "Invalid code. Provide a valid TOTP or recovery code.")) {
    return std::move(*refused);
  }
  std::vector<std::string> errors;
  const std::array<std::pair<std::string_view, std::string_view>, 3> clears = {{
      {kernel::kTotpSecretKey, ""},
      {kernel::kTotpRecoveryCodesKey, "[]"},
      {kernel::kTotpConfirmedKey, "false"},
  }};
  for (const auto& [key, value] : clears) {
    if (auto written = kernel.vault_set(key, value); !written) {
      core::log::event(core::log::Level::Error,
                       fmt::format("totp_revoke: failed to clear {}: {}", key, written.error().display()));
      errors.push_back(fmt::format("{}: {}", key, written.error().display()));
    }
  }
  if (!errors.empty()) {
    core::log::event(core::log::Level::Error, "TOTP revocation left inconsistent vault state; retry required",
                     {{"errors", fmt::format("{}", fmt::join(errors, "; "))}});
    return to_response(
        ApiErrorResponse::internal("TOTP revocation partially failed; vault state may be inconsistent. Retry."));
  }
  Json out = Json::object();
  out["status"] = "revoked";
  out["message"] = "TOTP has been revoked. Set second_factor = \"none\" in config to disable enforcement.";
  return json_response(out);
}

}  // namespace

void register_totp_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto served = [&state](auto handler) {
    return radur::with_port_group<TotpKernel>(state, handler, &kernel::KernelPorts::vault, &kernel::KernelPorts::approvals);
  };
  table.add("/approvals/totp/setup", Method::Post, served(totp_setup));
  table.add("/approvals/totp/confirm", Method::Post, served(totp_confirm));
  table.add("/approvals/totp/status", Method::Get,
            served([](const TotpKernel& kernel, const HttpRequest&) { return totp_status(kernel); }));
  table.add("/approvals/totp/revoke", Method::Post, served(totp_revoke));
}

}  // namespace corvexa::api::routes::auth
