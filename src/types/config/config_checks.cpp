// Bounds clamping and validation warnings of the configuration root.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/env.h"
#include "core/text.h"
#include "core/utf8.h"
#include "types/config/kernel_config.h"

namespace corvexa::types {

namespace {

namespace fs = std::filesystem;

// Beyond these the daemon would do too much at once or wait too long.
constexpr std::size_t kMaxCronJobsCeiling = 10000;
constexpr std::size_t kDefaultMaxCronJobs = 500;
// A workflow's time limit is held between ten seconds and one day.
constexpr std::uint64_t kMinWorkflowSecs = 10;
constexpr std::uint64_t kMaxWorkflowSecs = 86400;
constexpr double kDefaultAlertThreshold = 0.8;
// Messages per session the memory substrate persists.
constexpr std::size_t kSubstratePersistCeiling = 2000;

// Zero becomes `zero`; above `ceiling` (0: none) becomes the ceiling.
template <class T>
void clamp_field(T& value, T zero, T ceiling) {
  // Zero is tested first, so the substitute is stored without being compared with the ceiling.
  // With `zero` 30 and `ceiling` 300, 0 becomes 30, 45 stays and 900 becomes 300.
  if (value == 0) {
    value = zero;
  } else if (ceiling != 0 && value > ceiling) {
    value = ceiling;
  }
}

// NaN and both infinities take the default instead of the nearest bound: infinity gives 0.8, while
// 1.7 gives 1.0 and -0.5 gives 0.0.
void clamp_alert_threshold(double& t) {
  if (!std::isfinite(t)) {
    t = kDefaultAlertThreshold;
  } else if (t < 0.0) {
    t = 0.0;
  } else if (t > 1.0) {
    t = 1.0;
  }
}

// A provider with a key is judged by its environment variable alone, and the early return keeps it
// away from the Searxng test. The warning names the variable and does not print its value.
void check_web_search(const WebConfig& web, std::vector<std::string>& out) {
  if (const auto key = web_search_key(web)) {
    const auto value = core::env_get(key->env);
    // A variable that exists but is empty or holds invalid UTF-8 is reported as not set, just like
    // an absent one.
    if (!value || value->empty() || !core::is_valid_utf8(*value)) {
      out.push_back(fmt::format("{} search selected but {} is not set", key->label, key->env));
    }
    return;
  }
  if (web.search_provider == SearchProvider::Searxng && web.searxng.url.empty()) {
    out.emplace_back("Searxng search selected but searxng.url is not configured");
  }
}

// An optional "+" then one or more ASCII digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // std::from_chars accepts no leading "+", so it is dropped here. Only one is dropped: "++80"
  // still fails the digit test below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Digits alone can still overflow: "65536" is out of range for the 16-bit result and gives none,
  // while "00080" gives 80.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

void check_listen(const std::string& api_listen, std::vector<std::string>& out) {
  // The last colon separates the port, because a bracketed IPv6 host has colons of its own:
  // "[::1]:8080" gives the port text "8080".
  const std::size_t colon = api_listen.rfind(':');
  if (colon == std::string::npos) {
    out.push_back(fmt::format("api_listen '{}' does not contain a port (expected host:port)", api_listen));
    return;
  }
  const std::string_view port_text = std::string_view(api_listen).substr(colon + 1);
  const auto port = parse_port(port_text);
  if (!port) {
    out.push_back(fmt::format("api_listen port '{}' is not a valid u16", port_text));
  } else if (*port == 0) {
    // Port 0 parses as a valid number, so it gets its own wording instead of the invalid-port
    // warning.
    out.emplace_back("api_listen port is 0 (OS will assign a random port)");
  }
}

bool path_exists(const fs::path& p) {
  // The error_code overload reports a failure through `ec` instead of throwing, so an unreadable
  // location cannot abort validation.
  std::error_code ec;
  (void)fs::status(p, ec);  // follows links; any failure counts as missing
  return !ec;
}

// A path as displayed in a warning: invalid UTF-8 shown as U+FFFD.
std::string display_path(const fs::path& p) {
  const std::string raw = p.string();
  if (core::is_valid_utf8(raw)) return raw;
  std::string out;
  // The header has no increment because each branch advances by what it consumed. A byte that
  // starts no valid sequence yields one replacement character and moves on by one, so the bytes
  // 'a', 0xFF, 'b' come out as three characters.
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t n = core::utf8_sequence_length(raw.data() + i, raw.data() + raw.size());
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

void check_terminal(const TerminalConfig& t, const std::string& api_listen, std::vector<std::string>& out) {
  // A disabled terminal gives no warnings, whatever its other settings hold.
  if (!t.enabled) return;
  for (const auto& origin : t.allowed_origins) {
    // The wildcard is handled before the scheme test, so it is not reported as an invalid URL.
    // With allow_remote on, it passes this loop without a warning.
    if (origin == "*") {
      if (!t.allow_remote) {
        out.emplace_back(
            "terminal.allowed_origins contains \"*\" (wildcard) but terminal.allow_remote is false \u2014 wildcard is "
            "incoherent without allow_remote, set allow_remote = true or remove \"*\"");
      }
    } else if (!origin.starts_with("http://") && !origin.starts_with("https://")) {
      out.push_back(fmt::format(
          "terminal.allowed_origins entry '{}' is not a valid URL (must use http:// or https:// scheme)", origin));
    }
  }
  if (t.allow_remote) {
    out.emplace_back(
        "terminal.allow_remote is true \u2014 the terminal WebSocket will accept connections from non-local origins; "
        "ensure authentication is configured (api_key, dashboard credentials, or users)");
  }
  // Each prefix ends in the colon before the port, so it matches the whole host: "localhost:8080"
  // is loopback, "localhost.example:8080" is not.
  constexpr std::array<std::string_view, 3> kLoopbackPrefixes{"127.0.0.1:", "localhost:", "[::1]:"};
  const bool loopback = std::any_of(kLoopbackPrefixes.begin(), kLoopbackPrefixes.end(),
                                    [&](std::string_view prefix) { return api_listen.starts_with(prefix); });
  if (t.require_proxy_headers && loopback) {
    out.emplace_back(
        "terminal.require_proxy_headers is true but api_listen is loopback-only \u2014 proxy headers have no effect "
        "when only local connections can reach the server");
  }
}

// The read side and the write side are tested independently, so one user can receive two warnings.
// Users without a memory_access block are skipped.
void check_memory_access(const std::vector<UserConfig>& users, std::vector<std::string>& out) {
  for (const auto& user : users) {
    if (!user.memory_access) continue;
    const UserMemoryAccess& m = *user.memory_access;
    if (m.readable_namespaces.empty()) {
      // Flags that are set share one warning: with both on, the text lists "pii_access",
      // "export_allowed" between the brackets.
      std::vector<std::string> flags;
      if (m.pii_access) flags.emplace_back("\"pii_access\"");
      if (m.export_allowed) flags.emplace_back("\"export_allowed\"");
      if (!flags.empty()) {
        out.push_back(fmt::format(
            "[users.{}.memory_access] sets [{}] = true but `readable_namespaces` is empty \u2014 these flags are "
            "no-ops without read access. Likely a typo: did you mean to add `readable_namespaces = [\"...\"]`?",
            user.name, fmt::join(flags, ", ")));
      }
    }
    if (m.delete_allowed && m.writable_namespaces.empty()) {
      out.push_back(fmt::format(
          "[users.{}.memory_access] sets `delete_allowed` = true but `writable_namespaces` is empty \u2014 delete is "
          "gated on write access (not read). Likely a typo: did you mean to add `writable_namespaces = [\"...\"]`?",
          user.name));
    }
  }
}

}  // namespace

// Pairs a key-based provider with its label and the configured variable name, not the key itself.
// Because of the `default`, compilers do not point out an enumerator without a case, so a new
// key-based provider must be added here or check_web_search will not look for its key.
std::optional<WebSearchKey> web_search_key(const WebConfig& web) {
  switch (web.search_provider) {
    case SearchProvider::Brave: return WebSearchKey{"Brave", web.brave.api_key_env};
    case SearchProvider::Tavily: return WebSearchKey{"Tavily", web.tavily.api_key_env};
    case SearchProvider::Perplexity: return WebSearchKey{"Perplexity", web.perplexity.api_key_env};
    case SearchProvider::Jina: return WebSearchKey{"Jina", web.jina.api_key_env};
    default: return std::nullopt;
  }
}

// Corrects out-of-range values in place and reports nothing. Running it again on its own result
// changes none of the fields clamped here directly.
void KernelConfig::clamp_bounds() {
  clamp_field<std::uint64_t>(browser.timeout_secs, 30, 300);
  clamp_field<std::size_t>(browser.max_sessions, 3, 100);
  clamp_field<std::size_t>(web.fetch.max_response_bytes, 5000000, 50000000);
  clamp_field<std::uint64_t>(web.fetch.timeout_secs, 30, 120);
  clamp_field<std::uint64_t>(web.timeout_secs, 15, 120);
  queue.concurrency.clamp_bounds();
  // A ceiling of 0 leaves these two open at the top; only a zero is replaced, by 1.
  clamp_field<std::size_t>(triggers.max_per_event, 1, 0);
  clamp_field<std::size_t>(triggers.max_depth, 1, 0);
  // Zero does not select a default here as it does for the fields above; it is simply too low. 0
  // becomes 10 and 100000 becomes 86400.
  triggers.max_workflow_secs = std::clamp(triggers.max_workflow_secs, kMinWorkflowSecs, kMaxWorkflowSecs);
  clamp_field(max_cron_jobs, kDefaultMaxCronJobs, kMaxCronJobsCeiling);
  for (auto& user : users) {
    if (user.budget) clamp_alert_threshold(user.budget->alert_threshold);
  }
}

// Collects warnings in a fixed order and changes nothing; an empty list means that no check
// objected. The result depends on the process environment and the file system as well as on the
// fields, so the same configuration can give different warnings later.
std::vector<std::string> KernelConfig::validate() const {
  std::vector<std::string> out;
  check_web_search(web, out);
  check_listen(api_listen, out);
  constexpr std::array<std::string_view, 6> kLevels{"trace", "debug", "info", "warn", "error", "off"};
  // Lower-casing makes the comparison ignore case, so "INFO" passes. The warning shows the lowered
  // spelling, not the one configured.
  const std::string level = core::to_lower(log_level);
  if (std::find(kLevels.begin(), kLevels.end(), level) == kLevels.end()) {
    out.push_back(fmt::format(
        "log_level '{}' is not a recognised level (expected trace/debug/info/warn/error/off)", level));
  }
  if (!home_dir.empty() && !path_exists(home_dir)) {
    out.push_back(fmt::format("home_dir '{}' does not exist (will be created on first use)", display_path(home_dir)));
  }
  // A missing data_dir is not reported by itself, only a missing parent. A relative path of one
  // component, such as "data", has an empty parent and gives no warning.
  if (!data_dir.empty() && !path_exists(data_dir)) {
    const fs::path parent = data_dir.parent_path();
    if (!parent.empty() && !path_exists(parent)) {
      out.push_back(fmt::format("data_dir parent '{}' does not exist", display_path(parent)));
    }
  }
  // This fires only on a configuration that has not been clamped, since clamp_bounds() lowers the
  // value to this same ceiling.
  if (max_cron_jobs > kMaxCronJobsCeiling) {
    out.push_back(fmt::format("max_cron_jobs {} exceeds reasonable limit ({})", max_cron_jobs, kMaxCronJobsCeiling));
  }
  if (network_enabled && network.shared_secret.empty()) {
    out.emplace_back("network_enabled is true but network.shared_secret is empty");
  }
  check_terminal(terminal, api_listen, out);
  check_memory_access(users, out);
  // An unset limit gives no warning, nor does one of exactly 2000; 2001 does.
  if (cron_session_max_messages && *cron_session_max_messages > kSubstratePersistCeiling) {
    out.push_back(fmt::format(
        "cron_session_max_messages = {} exceeds the substrate persistence ceiling of {} messages per session; "
        "history beyond {} is silently truncated on save and will not survive a daemon restart (#5138)",
        *cron_session_max_messages, kSubstratePersistCeiling, kSubstratePersistCeiling));
  }
  if (tts.output_format && std::ranges::find(TTS_OUTPUT_FORMATS, *tts.output_format) == TTS_OUTPUT_FORMATS.end()) {
    out.push_back(fmt::format(
        "[tts] output_format = \"{}\" is not one of [\"mp3\", \"ogg_opus\"]; text_to_speech will skip the conversion "
        "step and save the provider's own format, exactly as \"mp3\" does, so audio meant for a voice note may be "
        "rejected on delivery (#8272)",
        *tts.output_format));
  }
  return out;
}

}  // namespace corvexa::types
