#pragma once

// The authentication sections of config.toml beside the users: how chat
// platform roles map onto the daemon's roles (`[channel_role_mapping]`),
// device pairing (`[pairing]`), OAuth client ids for PKCE sign-in
// (`[oauth]`), and sign-in through outside identity providers
// (`[external_auth]` with its `providers` entries). Plain data: reading
// checks shapes only; the checks that give the values force run at start-up,
// on reload and in the code that uses them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// The defaults `[external_auth]` and its provider entries share; each call
// gives a fresh value.
std::string default_oauth_client_secret_env();
std::string default_redirect_url();
std::vector<std::string> default_oauth_scopes();
std::vector<std::string> default_idp_claim_paths();

// Telegram chat-member status to role string.
struct TelegramRoleMapping {
  std::optional<std::string> admin_role;
  std::optional<std::string> creator_role;
  std::optional<std::string> member_role;
  friend bool operator==(const TelegramRoleMapping&, const TelegramRoleMapping&) = default;
};

// Discord guild role name to role string.
struct DiscordRoleMapping {
  std::map<std::string, std::string> role_map;
  friend bool operator==(const DiscordRoleMapping&, const DiscordRoleMapping&) = default;
};

// Slack workspace tier to role string.
struct SlackRoleMapping {
  std::optional<std::string> owner_role;
  std::optional<std::string> admin_role;
  std::optional<std::string> member_role;
  std::optional<std::string> guest_role;
  friend bool operator==(const SlackRoleMapping&, const SlackRoleMapping&) = default;
};

// `[channel_role_mapping]`: one optional table per platform; an absent one
// derives no role.
struct ChannelRoleMapping {
  std::optional<TelegramRoleMapping> telegram;
  std::optional<DiscordRoleMapping> discord;
  std::optional<SlackRoleMapping> slack;
  // True when no platform is set (the section is then not written).
  bool empty() const { return !telegram && !discord && !slack; }
  friend bool operator==(const ChannelRoleMapping&, const ChannelRoleMapping&) = default;
};

// `[pairing]`: device pairing and push delivery to paired devices.
struct PairingConfig {
  bool enabled = false;
  std::uint64_t max_devices = 10;
  std::uint64_t token_expiry_secs = 300;
  std::optional<std::string> public_base_url;
  std::string push_provider = "none";  // "none", "ntfy" or "gotify"
  std::optional<std::string> ntfy_url;
  std::optional<std::string> ntfy_topic;
  friend bool operator==(const PairingConfig&, const PairingConfig&) = default;
};

// `[oauth]`: client ids (never secrets) for PKCE sign-in.
struct OAuthConfig {
  std::optional<std::string> google_client_id;
  std::optional<std::string> github_client_id;
  std::optional<std::string> microsoft_client_id;
  std::optional<std::string> slack_client_id;
  friend bool operator==(const OAuthConfig&, const OAuthConfig&) = default;
};

// One identity provider of `[external_auth]`.
struct OidcProvider {
  std::string id;
  std::string display_name;
  std::string issuer_url;
  std::string auth_url;
  std::string token_url;
  std::string userinfo_url;
  std::string jwks_uri;
  std::string client_id;
  std::string client_secret_env = default_oauth_client_secret_env();
  std::string redirect_url = default_redirect_url();
  std::vector<std::string> redirect_urls;
  std::vector<std::string> scopes = default_oauth_scopes();
  std::vector<std::string> allowed_domains;
  std::vector<std::string> allowed_subs;
  std::string audience;
  std::optional<bool> require_email_verified;  // unset: the section's setting
  friend bool operator==(const OidcProvider&, const OidcProvider&) = default;
};

// `[external_auth]`: sign-in through outside OIDC / OAuth2 providers.
struct ExternalAuthConfig {
  bool enabled = false;
  std::string issuer_url;
  std::string client_id;
  std::string client_secret_env = default_oauth_client_secret_env();
  std::string redirect_url = default_redirect_url();
  std::vector<std::string> redirect_urls;
  std::vector<std::string> scopes = default_oauth_scopes();
  std::vector<std::string> allowed_domains;
  std::string audience;
  std::uint64_t session_ttl_secs = 86400;
  std::vector<OidcProvider> providers;
  bool require_email_verified = true;
  std::map<std::string, std::string> role_map;   // claim value to role string, by key
  std::map<std::string, std::string> group_map;  // claim value to `[[groups]]` name, by key
  std::vector<std::string> claim_paths = default_idp_claim_paths();
  friend bool operator==(const ExternalAuthConfig&, const ExternalAuthConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<TelegramRoleMapping>) {
  using serde::field;
  using R = TelegramRoleMapping;
  return serde::record<R>("TelegramRoleMapping", field("admin_role", &R::admin_role).omit_if_none(),
                          field("creator_role", &R::creator_role).omit_if_none(),
                          field("member_role", &R::member_role).omit_if_none());
}

constexpr auto serde_describe(serde::Tag<DiscordRoleMapping>) {
  using serde::field;
  using R = DiscordRoleMapping;
  return serde::record<R>("DiscordRoleMapping", field("role_map", &R::role_map)).defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<SlackRoleMapping>) {
  using serde::field;
  using R = SlackRoleMapping;
  return serde::record<R>("SlackRoleMapping", field("owner_role", &R::owner_role).omit_if_none(),
                          field("admin_role", &R::admin_role).omit_if_none(),
                          field("member_role", &R::member_role).omit_if_none(),
                          field("guest_role", &R::guest_role).omit_if_none());
}

constexpr auto serde_describe(serde::Tag<ChannelRoleMapping>) {
  using serde::field;
  using R = ChannelRoleMapping;
  return serde::record<R>("ChannelRoleMapping", field("telegram", &R::telegram).omit_if_none(),
                          field("discord", &R::discord).omit_if_none(), field("slack", &R::slack).omit_if_none());
}

constexpr auto serde_describe(serde::Tag<PairingConfig>) {
  using serde::field;
  using R = PairingConfig;
  return serde::record<R>("PairingConfig", field("enabled", &R::enabled), field("max_devices", &R::max_devices).expect_as("usize"),
                          field("token_expiry_secs", &R::token_expiry_secs),
                          field("public_base_url", &R::public_base_url), field("push_provider", &R::push_provider),
                          field("ntfy_url", &R::ntfy_url), field("ntfy_topic", &R::ntfy_topic))
      .defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<OAuthConfig>) {
  using serde::field;
  using R = OAuthConfig;
  return serde::record<R>("OAuthConfig", field("google_client_id", &R::google_client_id),
                          field("github_client_id", &R::github_client_id),
                          field("microsoft_client_id", &R::microsoft_client_id),
                          field("slack_client_id", &R::slack_client_id));
}

constexpr auto serde_describe(serde::Tag<OidcProvider>) {
  using serde::field;
  using R = OidcProvider;
  return serde::record<R>(
      "OidcProvider", field("id", &R::id), field("display_name", &R::display_name).defaulted(),
      field("issuer_url", &R::issuer_url).defaulted(), field("auth_url", &R::auth_url).defaulted(),
      field("token_url", &R::token_url).defaulted(), field("userinfo_url", &R::userinfo_url).defaulted(),
      field("jwks_uri", &R::jwks_uri).defaulted(), field("client_id", &R::client_id),
      field("client_secret_env", &R::client_secret_env).defaulted(),
      field("redirect_url", &R::redirect_url).defaulted(), field("redirect_urls", &R::redirect_urls).defaulted(),
      field("scopes", &R::scopes).defaulted(), field("allowed_domains", &R::allowed_domains).defaulted(),
      field("allowed_subs", &R::allowed_subs).defaulted(), field("audience", &R::audience).defaulted(),
      field("require_email_verified", &R::require_email_verified));
}

constexpr auto serde_describe(serde::Tag<ExternalAuthConfig>) {
  using serde::field;
  using R = ExternalAuthConfig;
  return serde::record<R>(
             "ExternalAuthConfig", field("enabled", &R::enabled), field("issuer_url", &R::issuer_url),
             field("client_id", &R::client_id), field("client_secret_env", &R::client_secret_env),
             field("redirect_url", &R::redirect_url), field("redirect_urls", &R::redirect_urls),
             field("scopes", &R::scopes), field("allowed_domains", &R::allowed_domains),
             field("audience", &R::audience), field("session_ttl_secs", &R::session_ttl_secs),
             field("providers", &R::providers), field("require_email_verified", &R::require_email_verified),
             field("role_map", &R::role_map), field("group_map", &R::group_map),
             field("claim_paths", &R::claim_paths))
      .defaults_from_record();
}

}  // namespace corvexa::types
