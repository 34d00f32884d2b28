/*
 * Writes a first-run config.toml from text templates, or hands an existing one to the migration,
 * then sees to the state secret in secrets.env and last to the provider file. seed_official_home
 * drives the steps in that order, and an error on config.toml ends the run before the later ones,
 * while trouble with secrets.env is only logged. The credentials all come from random UUIDs: the
 * password one character at a time, the API key and the state secret as separate draws from one
 * generator. The steps keep no state in memory apart from the environment entry set for a new
 * state secret.
 */
#include "desktop/home_seed.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/secrets_file.h"
#include "core/text.h"
#include "core/uuid.h"
#include "desktop/home_migration.h"
#include "runtime/catalog/provider_seed.h"

namespace corvexa::desktop {

namespace {

using core::log::Level;

// Written on the line above a newly added secret. It starts with "#", so holds_state_secret does
// not take it for an entry.
constexpr std::string_view kStateSecretComment = "# OIDC state HMAC — do not share";

// The main part of the first-run file; {0} issuer, {1} dashboard password,
// {2} API key, {3} gateway URL, {4} registry host, {5} registry repository,
// {6} port.
constexpr std::string_view kMainTemplate = R"(# Radur Ostrel — boxed first-run config
api_listen = "127.0.0.1:{6}"
log_level = "info"
mode = "default"
update_channel = "stable"
dashboard_user = "operator"
dashboard_pass = "{1}"
api_key = "{2}"

prompt_caching = true
stable_prefix_mode = true
usage_footer = "full"

# The default provider is the Ostrel AI gateway; its entry lives in
# providers/ostrel.toml. Enter its API key in the dashboard on first run
# (Настройки → Провайдеры → Ostrel AI).
[default_model]
provider = "ostrel"
model = "Qwen3.8-Flash"
api_key_env = "OSTREL_API_KEY"
base_url = "{3}"
context_window = 131072 # bounds the effective context so compaction fires

# Embeddings use the same gateway: bge-m3 is a 1024-dimension multilingual
# model served at the gateway's OpenAI-compatible /v1/embeddings, so semantic
# memory works once OSTREL_API_KEY is present (the sign-in flow sets it).
[memory]
decay_rate = 0.05
embedding_provider = "ostrel"
embedding_model = "bge-m3"
embedding_api_key_env = "OSTREL_API_KEY"

# Automatic memorising and retrieval, file read receipts included, so the
# desktop agent remembers what it read without tuning.
[proactive_memory]
enabled = true
auto_memorize = true
auto_retrieve = true
max_retrieve = 10
file_receipts = true
file_receipts_shell_reads = true
file_receipts_max_recall = 6
file_receipts_recall_timeout_ms = 300

# The built-in web tools stay off: they need a search-provider key. Search
# and page reading come from the "ostrel-search" MCP server at the end of
# this file, which authenticates with OSTREL_API_KEY.
[web]
enabled = false
search_provider = "auto"

[web.fetch]
max_chars = 50000
timeout_secs = 30
readability = true

[queue.concurrency]
main_lane = 3
cron_lane = 2
subagent_lane = 3
trigger_lane = 8
default_per_radur = 1

[exec_policy]
mode = "allowlist"
safe_bins = ["cat", "head", "tail", "wc", "pwd", "echo"]
allowed_commands = ["ls", "grep", "find", "date", "git", "cargo", "python3", "node", "pnpm", "mkdir", "cp"]
timeout_secs = 30
max_output_bytes = 16384

[reload]
mode = "hybrid"
debounce_ms = 500

[budget]
max_tokens_per_turn = 300000

[harness]
convergence_tool_only_turns = 12
synthesize_thinking_only = true
empty_content_nudge = true

# The Ostrel gateway is the only preconfigured provider. The registry points
# at the Ostrel Gitea mirror, so the dashboard's Skills, Radur Types, MCP and
# Hands marketplaces are filled from the start rather than from the upstream
# Corvexa registry. Other providers stay configurable on the Providers page
# or with `radur-ostrel models connect`.
[registry]
registry_host = "{4}"
registry_repo = "{5}"
auto_sync = true

# Promotion (propose skill, propose agent type) opens its pull request
# against the Ostrel mirror, never against the upstream registry.
[skills]
registry_repo = "{5}"

[skills.promotion]
api_base_url = "{4}/api/v1"

[external_auth]
enabled = true
require_email_verified = true

[[external_auth.providers]]
id = "ostrel"
display_name = "Ostrel AI"
issuer_url = "{0}"
client_id = "radur-ostrel"
redirect_url = "http://127.0.0.1:{6}/api/auth/callback"
redirect_urls = ["http://localhost:{6}/api/auth/callback"]
scopes = ["openid", "user_info", "api_key"]

# A fixed, conservative rouble-to-dollar rate used as the fallback of budget
# conversion (not a live exchange-rate feed); override it here. Without a
# rate, spending on the Ostrel gateway in roubles is not converted and does
# not count against dollar budgets.
[fx]
rub_per_usd = 80.0

# Image, video and music generation and text-to-speech go through the Ostrel
# gateway's media driver, transcription through its OpenAI-compatible Whisper
# endpoint; only OSTREL_API_KEY is needed.
[provider_urls]
ostrel = "{3}"

[capabilities]
image_generation = "ostrel"
video_generation = "ostrel"
music_generation = "ostrel"

[tts]
enabled = true
provider = "ostrel"

[media]
audio_provider = "ostrel"

[media.custom_stt]
base_url = "{3}/audio/transcriptions"
api_key_env = "OSTREL_API_KEY"
key_required = true
model = "whisper-large-v3"
)";

// Appended as it stands, without a pass through fmt, so a brace written here would reach the file
// as typed, whereas the search template has to double its literal braces. The newline at the start
// leaves a blank line after the main part.
constexpr std::string_view kRoutingSection = R"(
[default_routing]
simple_model = "Qwen3.8-Flash"
medium_model = "Qwen3.8-Flash"
complex_model = "Qwen3.8-Flash"
simple_threshold = 100
complex_threshold = 500
)";

// {0} the search service's base URL.
constexpr std::string_view kSearchServerTemplate = R"(
# ── Web search and page reading through the Ostrel search service ──
# A plain HTTP/JSON tool backend wrapped through http_compat, authenticated
# with the Ostrel key sent as X-Api-Key (OSTREL_API_KEY from secrets.env).
[[mcp_servers]]
name = "ostrel-search"
timeout_secs = 60

[mcp_servers.transport]
type = "http_compat"
base_url = "{0}"

[[mcp_servers.transport.headers]]
name = "X-Api-Key"
value_env = "OSTREL_API_KEY"

[[mcp_servers.transport.tools]]
name = "search"
description = "Web search — ranked results with title, url, snippet"
path = "/search"
method = "get"
request_mode = "query"
response_mode = "json"
input_schema = {{ type = "object", properties = {{ q = {{ type = "string" }} }}, required = ["q"] }}

[[mcp_servers.transport.tools]]
name = "read"
description = "Fetch and read a web page as clean text/markdown"
path = "/fetch"
method = "get"
request_mode = "query"
response_mode = "json"
input_schema = {{ type = "object", properties = {{ url = {{ type = "string" }} }}, required = ["url"] }}
)";

// The 16 bytes of a fresh random UUID.
std::string uuid_bytes() {
  // The array is held in a local so that its data pointer stays valid while the string is built.
  // The size is passed along because the bytes may include zeros, which would cut short a string
  // built from the pointer alone.
  const auto bytes = core::Uuid::new_v4().bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The environment wins over the built-in issuer, but a value of nothing but white space counts as
// unset, so it cannot put an empty issuer into the config.
std::string issuer_url() {
  if (auto configured = core::env_get("OSTREL_ISSUER_URL")) {
    const std::string trimmed(core::trim_white_space(*configured));
    if (!trimmed.empty()) return trimmed;
  }
  return std::string(kOfficialIssuerUrl);
}

// True when a line of secrets.env already sets the state secret (an empty
// value counts).
bool holds_state_secret(std::string_view text) {
  // The "=" belongs to the prefix so that a longer name does not match: with key K, the line
  // "K=abc" counts and "K_OLD=abc" does not. A commented line, or one with a space before the "=",
  // does not count either.
  const std::string prefix = std::string(kStateSecretKey) + "=";
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Indented entries count too. A blank line gives npos, which has to be ruled out before
    // substr, since substr throws on a start past the end.
    const std::size_t start = line.find_first_not_of(" \t\v\f\r");
    if (start != std::string_view::npos && line.substr(start).starts_with(prefix)) return true;
    // The last line has no newline. Without this break, npos + 1 would wrap to 0, remove_prefix
    // would take nothing off, and the loop would read the same line for ever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::string generate_dashboard_password() {
  std::string password;
  password.reserve(kDashboardPasswordLength);
  for (std::size_t i = 0; i < kDashboardPasswordLength; ++i) {
    // The 16 bytes fill the 128 bits exactly, first byte highest, so no shift pushes a set bit
    // out. The remainder is an index from 0 to 55: 0 gives "a", 24 gives "A", 48 gives "2" and 55
    // gives "9".
    unsigned __int128 value = 0;
    const core::Uuid uuid = core::Uuid::new_v4();
    for (const std::uint8_t byte : uuid.bytes()) value = (value << 8) | byte;
    password.push_back(kPasswordAlphabet[static_cast<std::size_t>(value % kPasswordAlphabet.size())]);
  }
  return password;
}

// The length follows from the 32 bytes: ten groups of three give 40 characters, and the two bytes
// left over give three more and one "=". boxed_config_toml uses the same generator for the API
// key.
std::string generate_state_secret_b64() { return core::base64_encode(uuid_bytes() + uuid_bytes()); }

std::string boxed_config_toml() {
  // The arguments are matched to {0} to {6} by position, so their order must follow the list above
  // kMainTemplate. fmt::runtime moves the check of the template to run time, where an index
  // without an argument throws. The password and the base64 key contain no quote or backslash, so
  // they fit into TOML strings without escaping. Every call draws new credentials.
  std::string text = fmt::format(fmt::runtime(kMainTemplate), issuer_url(), generate_dashboard_password(),
                                 generate_state_secret_b64(), kOstrelGatewayUrl, kOstrelGitUrl, kOstrelRegistryRepo,
                                 kEmbeddedPort);
  text += kRoutingSection;
  text += fmt::format(fmt::runtime(kSearchServerTemplate), kOstrelSearchUrl);
  return text;
}

// Sets the mode outright instead of masking it, so a 0400 file would gain owner write. chmod
// follows a symbolic link and changes its target.
void restrict_file_mode(const std::filesystem::path& file) { ::chmod(file.c_str(), 0600); }

// Reads the whole file, adds the entry to the text in memory and writes everything back in one
// atomic replacement. With no file there the text starts empty, and the new file holds just the
// comment and the secret.
void ensure_state_secret(const std::filesystem::path& home) {
  const std::filesystem::path path = home / "secrets.env";
  std::string text;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    const auto size = std::filesystem::file_size(path, ec);
    // The size is checked before the read, so an oversized file is never loaded; one of exactly
    // the limit is still accepted. ec comes first because the size means nothing after an error.
    if (ec || size > core::kMaxSecretsFileBytes) {
      core::log::event(Level::Warn, "Failed to read " + path.string() + ": too large or not a regular file");
      return;
    }
    auto read = core::read_file(path);
    if (!read) {
      // Rewriting a file we could not read would drop what it holds.
      core::log::event(Level::Warn, "Failed to read " + path.string() + ": " + read.error().display());
      return;
    }
    text = std::move(*read);
  }
  // An entry already present ends the work here, so a second run changes neither the file nor the
  // environment, and the secret stays the same from one start to the next.
  if (holds_state_secret(text)) return;
  const std::string secret = generate_state_secret_b64();
  // Without this newline the added comment would run on from an unfinished last line: "A=1" would
  // become "A=1# OIDC…" and alter that entry.
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += std::string(kStateSecretComment) + "\n" + std::string(kStateSecretKey) + "=" + secret + "\n";
  if (auto written = core::atomic_write(path, text, core::FileMode::Secret); !written) {
    core::log::event(Level::Warn, "Failed to write " + path.string() + ": " + written.error().display());
    return;
  }
  restrict_file_mode(path);
  // Reached only after a successful write, so the environment never gets a new secret that the
  // file lacks.
  core::env_set(kStateSecretKey, secret);
}

std::expected<void, std::string> seed_official_home(const std::filesystem::path& home) {
  const std::filesystem::path config = home / "config.toml";
  std::error_code ec;
  // This test separates the first run from later ones. Once the file is there, new credentials are
  // not generated, and later starts go through the migration instead.
  if (!std::filesystem::exists(config, ec)) {
    // Secret from the first byte: the file holds the dashboard password and
    // the API key.
    if (auto written = core::atomic_write(config, boxed_config_toml(), core::FileMode::Secret); !written) {
      return std::unexpected(written.error().display());
    }
    restrict_file_mode(config);
    // Only the path is logged, not the password or the API key just generated.
    core::log::event(Level::Info, "Wrote boxed Radur Ostrel config (Sign in with Ostrel, client_id=agent-ostrel)",
                     {{"path", config.string()}});
  } else {
    auto migrated = migrate_existing_home(config);
    if (!migrated) return std::unexpected(migrated.error());
    // False means the file needed no change, which is a success without a log line.
    if (*migrated) {
      core::log::event(Level::Info, "Migrated existing home to official Ostrel SSO (client_id=agent-ostrel)",
                       {{"path", config.string()}});
    }
  }
  // Runs after both branches, for a new home and an existing one alike. It returns nothing, so its
  // failures do not keep the provider file from being made, and that last step's result becomes
  // the result of the whole seeding.
  ensure_state_secret(home);
  return runtime::catalog::seed_ostrel_provider(home);
}

}  // namespace corvexa::desktop
