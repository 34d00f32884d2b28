#include "kernel/tovrinet/tovrinet_credentials.h"

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/env.h"
#include "core/fs.h"
#include "core/fs_capped.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/tools/process/child_process.h"
#include "types/identity/home.h"

namespace corvexa::kernel::tovrinet {

namespace fs = std::filesystem;
using Kind = CredentialError::Kind;

namespace {

// What the program prints: one object, unknown keys ignored.
struct ModelCatalogProcessEntry {
  std::string id;
  std::vector<std::string> supported_endpoint_types;
};

struct CredentialProcessOutput {
  std::uint64_t version = 0;
  std::string base_url;
  std::string api_key;
  std::optional<std::string> expires_at;
  // Printed only when asked for with "--include-models".
  std::optional<std::vector<ModelCatalogProcessEntry>> models;
};

struct LegacyCredentials {
  std::string api_base;
  std::string relay_key;
  std::int64_t relay_key_expires_at = 0;
};

struct LegacySettings {
  std::optional<std::string> gateway_region;
};

constexpr auto serde_describe(core::serde::Tag<ModelCatalogProcessEntry>) {
  using core::serde::field;
  using E = ModelCatalogProcessEntry;
  return core::serde::record<E>("ModelCatalogProcessEntry", field("id", &E::id),
                                field("supported_endpoint_types", &E::supported_endpoint_types).defaulted());
}

constexpr auto serde_describe(core::serde::Tag<CredentialProcessOutput>) {
  using core::serde::field;
  using O = CredentialProcessOutput;
  return core::serde::record<O>("CredentialProcessOutput", field("version", &O::version),
                                field("base_url", &O::base_url), field("api_key", &O::api_key),
                                field("expires_at", &O::expires_at), field("models", &O::models));
}

constexpr auto serde_describe(core::serde::Tag<LegacyCredentials>) {
  using core::serde::field;
  using L = LegacyCredentials;
  return core::serde::record<L>("LegacyCredentials", field("api_base", &L::api_base),
                                field("relay_key", &L::relay_key),
                                field("relay_key_expires_at", &L::relay_key_expires_at).defaulted());
}

constexpr auto serde_describe(core::serde::Tag<LegacySettings>) {
  using core::serde::field;
  return core::serde::record<LegacySettings>("LegacySettings",
                                             field("gateway_region", &LegacySettings::gateway_region));
}

// The caches and the program's answers are small; larger files are not theirs.
constexpr std::uintmax_t kMaxLegacyFileBytes = 1024 * 1024;

bool blank(const std::optional<std::string>& value) {
  return !value || core::trim_white_space(*value).empty();
}

std::string trim_slashes(std::string text) {
  text = std::string(core::trim_white_space(text));
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::expected<std::string, std::string> read_small(const fs::path& path) {
  auto text = core::read_file_capped(path, kMaxLegacyFileBytes);
  if (!text) return std::unexpected(text.error().display());
  return std::move(*text);
}

std::optional<std::string> find_on_path(const std::string& name) {
  const auto path = core::env_get("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / name;
      std::error_code code;
      if (fs::is_regular_file(candidate, code)) return candidate.string();
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::expected<TovrinetCredential, CredentialError> interpret_success(const std::string& stdout_bytes) {
  auto parsed = core::serde::from_json<CredentialProcessOutput>(stdout_bytes);
  if (!parsed) return std::unexpected(CredentialError(Kind::InvalidResponse, parsed.error().display()));
  if (parsed->version != 1) return std::unexpected(CredentialError(Kind::UnsupportedVersion, {}, parsed->version));
  TovrinetCredential credential;
  credential.base_url = trim_slashes(parsed->base_url);
  if (credential.base_url.empty() || core::trim_white_space(parsed->api_key).empty()) {
    return std::unexpected(CredentialError(Kind::InvalidResponse, "base_url and api_key must be non-empty"));
  }
  credential.api_key = std::move(parsed->api_key);
  if (!blank(parsed->expires_at)) {
    auto at = core::parse_rfc3339(*parsed->expires_at);
    if (!at) return std::unexpected(CredentialError(Kind::InvalidResponse, at.error().display()));
    credential.expires_at = *at;
  }
  return credential;
}

}  // namespace

std::string CredentialError::display() const {
  switch (kind_) {
    case Kind::NotInstalled:
      return "Tovrinet CLI is not installed and no compatible cached credential exists";
    case Kind::NotLoggedIn:
      return "Tovrinet is not logged in";
    case Kind::NoRelayKey:
      return "Tovrinet account has no enabled relay key";
    case Kind::InvalidCredentials:
      return "Tovrinet credentials are invalid: " + detail_;
    case Kind::UnsupportedVersion:
      return fmt::format("unsupported Tovrinet credential protocol version {}", number_);
    case Kind::InvalidResponse:
      return "invalid Tovrinet credential response: " + detail_;
    case Kind::Timeout:
      return "Tovrinet credential command timed out";
    case Kind::Unavailable:
      return "Tovrinet credential command is unavailable";
    case Kind::ExecutableNotFound:
      return "Tovrinet executable was not found";
    case Kind::Io:
      return "Tovrinet credential command I/O failed: " + detail_;
    case Kind::OutputTooLarge:
      return fmt::format("Tovrinet credential command {} exceeded the {}-byte limit", detail_, number_);
  }
  return detail_;
}

std::vector<std::string> candidate_executables() {
  if (auto path = core::env_get("TOVRINET_CLI_PATH"); !blank(path)) return {*path};
  std::vector<std::string> out{"tovrinet"};
  if (auto home = types::user_home()) out.push_back((*home / ".local" / "bin" / "tovrinet").string());
  out.emplace_back("/usr/local/bin/tovrinet");
  out.emplace_back("/opt/homebrew/bin/tovrinet");
  return out;
}

std::optional<fs::path> config_dir() {
  if (auto xdg = core::env_get("XDG_CONFIG_HOME"); !blank(xdg)) return fs::path(*xdg) / "tovrinet";
  if (auto home = types::user_home()) return *home / ".config" / "tovrinet";
  return std::nullopt;
}

std::expected<CredentialCommandOutput, CredentialError> SystemCredentialCommand::run(
    const std::string& executable, const std::vector<std::string>& args) {
  std::string program = executable;
  if (program.find('/') == std::string::npos) {
    auto found = find_on_path(program);
    if (!found) return std::unexpected(CredentialError(Kind::ExecutableNotFound));
    program = *found;
  } else if (std::error_code code; !fs::exists(program, code)) {
    return std::unexpected(CredentialError(Kind::ExecutableNotFound));
  }
  runtime::tools::process::ChildLaunch launch;
  launch.program = program;
  launch.args = args;
  std::error_code code;
  launch.cwd = fs::current_path(code);
  const std::vector<std::string> xdg{"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"};
  launch.env = core::child_environment(xdg);
  launch.separate_stderr = true;
  auto child = runtime::tools::process::ChildProcess::spawn(launch);
  if (!child) return std::unexpected(CredentialError(Kind::Unavailable));

  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  struct Stream {
    const char* name;
    int fd;
    std::string bytes;
    bool open = true;
  };
  Stream streams[2] = {{"stdout", child->output().get(), {}, true}, {"stderr", child->error_output().get(), {}, true}};
  std::optional<int> exit_code;
  char buffer[8192];
  while (true) {
    if (!exit_code) exit_code = child->try_reap();
    if (exit_code && !streams[0].open && !streams[1].open) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      child->kill_and_reap();
      return std::unexpected(CredentialError(Kind::Timeout));
    }
    pollfd fds[2];
    nfds_t count = 0;
    Stream* polled[2];
    for (auto& s : streams) {
      if (!s.open) continue;
      fds[count] = {s.fd, POLLIN, 0};
      polled[count++] = &s;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    const int wait = static_cast<int>(std::min<long long>(count == 0 ? 20 : left, 20));
    const int ready = count == 0 ? (::poll(nullptr, 0, wait), 0) : ::poll(fds, count, wait);
    if (ready < 0 && errno != EINTR) {
      child->kill_and_reap();
      return std::unexpected(CredentialError(Kind::Io, fmt::format("failed to wait for child process: {}",
                                                                    std::generic_category().message(errno))));
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Stream& s = *polled[i];
      const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        child->kill_and_reap();
        return std::unexpected(CredentialError(
            Kind::Io, fmt::format("failed to read {}: {}", s.name, std::generic_category().message(errno))));
      }
      if (n == 0) {
        s.open = false;
        continue;
      }
      if (s.bytes.size() + static_cast<std::size_t>(n) > kMaxCommandOutputBytes) {
        child->kill_and_reap();
        return std::unexpected(CredentialError(Kind::OutputTooLarge, s.name, kMaxCommandOutputBytes));
      }
      s.bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return CredentialCommandOutput{std::move(streams[0].bytes), std::move(streams[1].bytes), *exit_code == 0};
}

std::expected<TovrinetCredential, CredentialError> resolve_legacy_cache(const fs::path& dir) {
  const fs::path path = dir / "credentials.json";
  std::error_code code;
  if (!fs::exists(path, code)) return std::unexpected(CredentialError(Kind::NotLoggedIn));
  auto text = read_small(path);
  if (!text) return std::unexpected(CredentialError(Kind::InvalidCredentials, text.error()));
  auto cached = core::serde::from_json<LegacyCredentials>(*text);
  if (!cached) return std::unexpected(CredentialError(Kind::InvalidCredentials, cached.error().display()));
  if (core::trim_white_space(cached->relay_key).empty()) return std::unexpected(CredentialError(Kind::NoRelayKey));

  TovrinetCredential credential;
  constexpr std::int64_t kLatestSeconds = 253402300799;  // 9999-12-31T23:59:59Z
  if (cached->relay_key_expires_at > 0 && cached->relay_key_expires_at <= kLatestSeconds) {
    const core::Timestamp at{std::chrono::seconds(cached->relay_key_expires_at)};
    const auto now = std::chrono::floor<std::chrono::seconds>(core::now_utc());
    if (now >= at) {
      return std::unexpected(
          CredentialError(Kind::InvalidCredentials, "the cached relay key has expired; log in again"));
    }
    credential.expires_at = at;
  }

  const std::string base = trim_slashes(cached->api_base);
  std::string origin;
  if (base.empty() || base == kGlobalOrigin) {
    origin = kGlobalOrigin;
    if (auto settings_text = read_small(dir / "settings.json")) {
      if (auto settings = core::serde::from_json<LegacySettings>(*settings_text); settings && settings->gateway_region) {
        const std::string region = core::ascii_lower(core::trim_white_space(*settings->gateway_region));
        if (region == "cn" || region == "china") origin = kChinaOrigin;
      }
    }
  } else if (base == kChinaOrigin) {
    origin = kChinaOrigin;
  } else {
    auto url = boost::urls::parse_absolute_uri(base);
    if (!url) {
      return std::unexpected(
          CredentialError(Kind::InvalidCredentials, "legacy api_base is not a valid URL: " + url.error().message()));
    }
    if (url->scheme() != "https" || url->has_userinfo() || url->has_query() || url->has_fragment()) {
      return std::unexpected(CredentialError(
          Kind::InvalidCredentials, "legacy api_base must be an HTTPS URL without credentials, query, or fragment"));
    }
    boost::urls::url normal(*url);
    normal.normalize();
    origin = trim_slashes(std::string(normal.buffer()));
  }
  credential.base_url = origin + "/v1";
  credential.api_key = std::move(cached->relay_key);
  return credential;
}

namespace {

// The output of the first candidate program that exists, run with `args`;
// none when no candidate exists. A failure other than a missing program ends
// the search.
std::expected<std::optional<CredentialCommandOutput>, CredentialError> run_first_candidate(
    CredentialCommand& command, const std::vector<std::string>& args) {
  for (const auto& candidate : candidate_executables()) {
    auto ran = command.run(candidate, args);
    if (ran) return std::move(*ran);
    if (ran.error().kind() != Kind::ExecutableNotFound) return std::unexpected(std::move(ran.error()));
  }
  return std::nullopt;
}

}  // namespace

std::expected<TovrinetCredential, CredentialError> resolve(bool invalidate, CredentialCommand& command) {
  const auto dir = config_dir();
  if (!dir) return std::unexpected(CredentialError(Kind::NotInstalled));
  std::vector<std::string> args{"auth", "credential", "--format=json"};
  if (invalidate) args.emplace_back("--invalidate");

  auto ran = run_first_candidate(command, args);
  if (!ran) return std::unexpected(std::move(ran.error()));
  std::optional<CredentialCommandOutput> output = std::move(*ran);
  const auto legacy = [&]() -> std::expected<TovrinetCredential, CredentialError> {
    auto cached = resolve_legacy_cache(*dir);
    if (!cached && cached.error().kind() == Kind::NotLoggedIn && !output) {
      return std::unexpected(CredentialError(Kind::NotInstalled));
    }
    return cached;
  };
  if (!output) {
    if (invalidate) return std::unexpected(CredentialError(Kind::NotInstalled));
    return legacy();
  }
  if (output->success) return interpret_success(output->stdout_bytes);

  const std::string err = core::utf8_repaired(output->stderr_bytes);
  if (err.find("TOVRINET_CREDENTIAL_ERROR:not_logged_in") != std::string::npos) {
    return std::unexpected(CredentialError(Kind::NotLoggedIn));
  }
  if (err.find("TOVRINET_CREDENTIAL_ERROR:no_relay_key") != std::string::npos) {
    return std::unexpected(CredentialError(Kind::NoRelayKey));
  }
  if (err.find("TOVRINET_CREDENTIAL_ERROR:invalid_credentials") != std::string::npos) {
    return std::unexpected(
        CredentialError(Kind::InvalidCredentials, "the Tovrinet CLI rejected its credential file"));
  }
  if (err.find("unknown") != std::string::npos && err.find("credential") != std::string::npos && !invalidate) {
    return legacy();
  }
  return std::unexpected(CredentialError(Kind::Unavailable));
}

std::expected<TovrinetCredential, CredentialError> resolve(bool invalidate) {
  SystemCredentialCommand command;
  return resolve(invalidate, command);
}

std::optional<std::vector<std::string>> account_model_ids(bool credential_present, CredentialCommand& command) {
  if (!credential_present) return std::nullopt;
  const std::vector<std::string> args{"auth", "credential", "--format=json", "--include-models"};
  auto ran = run_first_candidate(command, args);
  if (!ran) return std::nullopt;
  const std::optional<CredentialCommandOutput>& output = *ran;
  if (!output || !output->success) return std::nullopt;
  auto parsed = core::serde::from_json<CredentialProcessOutput>(output->stdout_bytes);
  if (!parsed || !parsed->models) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& model : *parsed->models) {
    const bool openai = std::ranges::any_of(model.supported_endpoint_types,
                                            [](const std::string& type) { return core::ascii_iequals(type, "openai"); });
    const std::string_view id = core::trim_white_space(model.id);
    if (openai && !id.empty()) ids.emplace_back(id);
  }
  return ids;
}

std::optional<std::vector<std::string>> account_model_ids(bool credential_present) {
  SystemCredentialCommand command;
  return account_model_ids(credential_present, command);
}

}  // namespace corvexa::kernel::tovrinet
