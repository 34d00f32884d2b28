#pragma once

// One MCP server template of the catalogue: a TOML file under "mcp/catalog"
// describing what the server is, how it is started or reached, which
// settings and credentials it needs and which HTTP headers it sends. Read
// only from TOML; nothing writes it back. Plain values.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

enum class McpCategory : std::uint8_t { DevTools, Productivity, Communication, Data, Cloud, Ai };

// The text listings show: "Dev Tools", ..., "AI & Search".
std::string_view mcp_category_display_name(McpCategory category);

// One setting or credential the server needs, supplied under `name`.
struct McpCatalogRequiredEnv {
  std::string name;
  std::string label;
  std::string help;
  bool is_secret = true;
  std::optional<std::string> get_url;

  friend bool operator==(const McpCatalogRequiredEnv&, const McpCatalogRequiredEnv&) = default;
};

// One HTTP header sent to an sse or http server; the value may hold
// "${NAME}" placeholders naming required settings.
struct McpCatalogHeader {
  std::string name;
  std::string value;

  friend bool operator==(const McpCatalogHeader&, const McpCatalogHeader&) = default;
};

// The declared health-check cadence; carried with the entry only.
struct McpHealthCheckConfig {
  std::uint64_t interval_secs = 60;
  std::uint32_t unhealthy_threshold = 3;

  friend bool operator==(const McpHealthCheckConfig&, const McpHealthCheckConfig&) = default;
};

// Display texts of one language, each replacing the entry's own when set.
struct McpCatalogI18n {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> setup_instructions;

  friend bool operator==(const McpCatalogI18n&, const McpCatalogI18n&) = default;
};

// The OAuth template of a server that authorises by OAuth.
struct OAuthTemplate {
  std::string provider;
  std::vector<std::string> scopes;
  std::string auth_url;
  std::string token_url;

  friend bool operator==(const OAuthTemplate&, const OAuthTemplate&) = default;
};

// How the server is started (stdio) or reached (sse, http).
struct McpCatalogTransport {
  struct Stdio {
    std::string command;
    std::vector<std::string> args;
    friend bool operator==(const Stdio&, const Stdio&) = default;
  };
  struct Sse {
    std::string url;
    friend bool operator==(const Sse&, const Sse&) = default;
  };
  struct Http {
    std::string url;
    friend bool operator==(const Http&, const Http&) = default;
  };
  std::variant<Stdio, Sse, Http> value;

  friend bool operator==(const McpCatalogTransport&, const McpCatalogTransport&) = default;
};

struct McpCatalogEntry {
  std::string id;
  std::string name;
  std::string description;
  McpCategory category = McpCategory::DevTools;
  std::string icon;
  McpCatalogTransport transport;
  std::vector<McpCatalogRequiredEnv> required_env;
  std::vector<McpCatalogHeader> headers;
  std::optional<OAuthTemplate> oauth;
  std::vector<std::string> tags;
  std::string setup_instructions;
  McpHealthCheckConfig health_check;
  std::map<std::string, McpCatalogI18n> i18n;  // language tag to its texts

  // Success, or the first failure of the headers' checks as its message:
  // headers only on sse and http, valid and distinct (ASCII case-blind)
  // names, no NUL, CR or LF in a value, well-formed placeholders that each
  // name a required setting.
  std::expected<void, std::string> validate() const;

  friend bool operator==(const McpCatalogEntry&, const McpCatalogEntry&) = default;
};

// The entry's display texts in `language` ("en" or "ru"): the i18n record
// under exactly that tag replaces each text it holds.
struct McpCatalogTexts {
  std::string_view name;
  std::string_view description;
  std::string_view setup_instructions;
};
McpCatalogTexts translate(const McpCatalogEntry& entry, std::string_view language);

// Reads one catalogue file's text; the error is the TOML reader's report.
std::expected<McpCatalogEntry, std::string> mcp_catalog_entry_from_toml(std::string_view text);

// Placeholder names: an ASCII letter or "_", then ASCII letters, digits or
// "_"; no length limit.
bool is_valid_placeholder_name(std::string_view name);
// Header names: non-empty HTTP token characters (RFC 9110).
bool is_valid_header_name(std::string_view name);

// The replacement of one placeholder name, or an error text.
using PlaceholderResolver = std::function<std::expected<std::string, std::string>(std::string_view name)>;

// `value` with every "${NAME}" replaced by the resolver's text, scanning once
// from left to right (a replacement is not scanned again); the first failure
// ends the scan: "unterminated '${' placeholder in header value", "invalid
// placeholder '${NAME}' in header value", the resolver's own text, or, for a
// replacement holding NUL, CR or LF (which would add header lines of its
// own), "placeholder '${NAME}' resolves to a value with a control character".
std::expected<std::string, std::string> substitute_header_placeholders(std::string_view value,
                                                                       const PlaceholderResolver& resolve);

// The placeholder names of `value` in order of appearance, repeats included,
// or the substitution's error text.
std::expected<std::vector<std::string>, std::string> header_placeholder_names(std::string_view value);

// --- codec declarations -----------------------------------------------------

constexpr auto serde_describe(serde::Tag<McpCategory>) {
  using C = McpCategory;
  return serde::enumeration<C>("McpCategory", {{C::DevTools, "devtools"},
                                                {C::Productivity, "productivity"},
                                                {C::Communication, "communication"},
                                                {C::Data, "data"},
                                                {C::Cloud, "cloud"},
                                                {C::Ai, "ai"}});
}

constexpr auto serde_describe(serde::Tag<McpCatalogRequiredEnv>) {
  using serde::field;
  using R = McpCatalogRequiredEnv;
  return serde::record<R>("McpCatalogRequiredEnv", field("name", &R::name), field("label", &R::label),
                          field("help", &R::help), field("is_secret", &R::is_secret).defaulted(),
                          field("get_url", &R::get_url));
}

constexpr auto serde_describe(serde::Tag<McpCatalogHeader>) {
  using serde::field;
  using R = McpCatalogHeader;
  return serde::record<R>("McpCatalogHeader", field("name", &R::name), field("value", &R::value));
}

constexpr auto serde_describe(serde::Tag<McpHealthCheckConfig>) {
  using serde::field;
  using R = McpHealthCheckConfig;
  return serde::record<R>("McpHealthCheckConfig", field("interval_secs", &R::interval_secs),
                          field("unhealthy_threshold", &R::unhealthy_threshold))
      .defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<McpCatalogI18n>) {
  using serde::field;
  using R = McpCatalogI18n;
  return serde::record<R>("McpCatalogI18n", field("name", &R::name), field("description", &R::description),
                          field("setup_instructions", &R::setup_instructions));
}

constexpr auto serde_describe(serde::Tag<OAuthTemplate>) {
  using serde::field;
  using R = OAuthTemplate;
  return serde::record<R>("OAuthTemplate", field("provider", &R::provider), field("scopes", &R::scopes),
                          field("auth_url", &R::auth_url), field("token_url", &R::token_url));
}

constexpr auto serde_describe(serde::Tag<McpCatalogTransport::Stdio>) {
  using serde::field;
  using R = McpCatalogTransport::Stdio;
  return serde::record<R>("Stdio", field("command", &R::command), field("args", &R::args).defaulted());
}
constexpr auto serde_describe(serde::Tag<McpCatalogTransport::Sse>) {
  return serde::record<McpCatalogTransport::Sse>("Sse", serde::field("url", &McpCatalogTransport::Sse::url));
}
constexpr auto serde_describe(serde::Tag<McpCatalogTransport::Http>) {
  return serde::record<McpCatalogTransport::Http>("Http", serde::field("url", &McpCatalogTransport::Http::url));
}

// Tagged by "type" inside the table: "stdio", "sse", "http".
constexpr auto serde_describe(serde::Tag<McpCatalogTransport>) {
  using T = McpCatalogTransport;
  return serde::internally_tagged("McpCatalogTransport", "type", &T::value,
                                  serde::alternative<T::Stdio>("Stdio", "stdio"),
                                  serde::alternative<T::Sse>("Sse", "sse"),
                                  serde::alternative<T::Http>("Http", "http"));
}

constexpr auto serde_describe(serde::Tag<McpCatalogEntry>) {
  using serde::field;
  using R = McpCatalogEntry;
  return serde::record<R>("McpCatalogEntry", field("id", &R::id), field("name", &R::name),
                          field("description", &R::description), field("category", &R::category),
                          field("icon", &R::icon).defaulted(), field("transport", &R::transport),
                          field("required_env", &R::required_env).defaulted(),
                          field("headers", &R::headers).defaulted(), field("oauth", &R::oauth),
                          field("tags", &R::tags).defaulted(),
                          field("setup_instructions", &R::setup_instructions).defaulted(),
                          field("health_check", &R::health_check).defaulted(), field("i18n", &R::i18n).defaulted());
}

}  // namespace corvexa::types
