#pragma once

// The relay gateway's credential, asked of the gateway's own command-line
// program whenever it is needed ("tovrinet auth credential --format=json"),
// with the credential cache that older versions of that program left in its
// configuration folder as the fallback. Nothing here stores a credential.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace corvexa::kernel::tovrinet {

struct TovrinetCredential {
  std::string base_url;  // OpenAI-compatible, no trailing slash
  std::string api_key;   // exactly as the source gave it; never logged
  std::optional<core::Timestamp> expires_at;
};

class CredentialError {
 public:
  enum class Kind : std::uint8_t {
    NotInstalled,  // the first three mean: no credential is set up
    NotLoggedIn,
    NoRelayKey,
    InvalidCredentials,
    UnsupportedVersion,
    InvalidResponse,
    Timeout,
    Unavailable,
    ExecutableNotFound,
    Io,
    OutputTooLarge,
  };
  explicit CredentialError(Kind kind, std::string detail = {}, std::uint64_t number = 0)
      : kind_(kind), detail_(std::move(detail)), number_(number) {}
  Kind kind() const { return kind_; }
  bool means_not_set_up() const { return kind_ <= Kind::NoRelayKey; }
  std::string display() const;

 private:
  Kind kind_;
  std::string detail_;   // detail text, or the stream name of OutputTooLarge
  std::uint64_t number_;  // the version, or the byte limit
};

// What one run of the program gave.
struct CredentialCommandOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool success = false;
};

// Runs the program; replaceable for tests.
class CredentialCommand {
 public:
  virtual ~CredentialCommand() = default;
  virtual std::expected<CredentialCommandOutput, CredentialError> run(const std::string& executable,
                                                                      const std::vector<std::string>& args) = 0;
};

// Each stream of the program is read up to this many bytes.
inline constexpr std::size_t kMaxCommandOutputBytes = 65536;
inline constexpr std::chrono::seconds kCommandDeadline{45};

// A real child process: stdin from /dev/null, both outputs drained at once,
// killed and reaped at the deadline. The child gets the usual child
// environment plus the XDG folders, never the daemon's secrets.
class SystemCredentialCommand final : public CredentialCommand {
 public:
  explicit SystemCredentialCommand(std::chrono::milliseconds deadline = kCommandDeadline) : deadline_(deadline) {}
  std::expected<CredentialCommandOutput, CredentialError> run(const std::string& executable,
                                                              const std::vector<std::string>& args) override;

 private:
  std::chrono::milliseconds deadline_;
};

// Where the program is looked for: TOVRINET_CLI_PATH alone when set, else
// "tovrinet" on PATH, ~/.local/bin, /usr/local/bin, /opt/homebrew/bin.
std::vector<std::string> candidate_executables();

// The gateway program's configuration folder ($XDG_CONFIG_HOME/tovrinet,
// else ~/.config/tovrinet), or nothing when neither is known.
std::optional<std::filesystem::path> config_dir();

// The credential cache of older versions of the program in `dir`.
std::expected<TovrinetCredential, CredentialError> resolve_legacy_cache(const std::filesystem::path& dir);

// The current credential; `invalidate` after the gateway refused the last one.
std::expected<TovrinetCredential, CredentialError> resolve(bool invalidate, CredentialCommand& command);
std::expected<TovrinetCredential, CredentialError> resolve(bool invalidate);

// The ids of the models the account may use over the OpenAI-compatible
// endpoint type, in the program's order, trimmed, blank ones dropped; asked
// of the program ("auth credential --format=json --include-models") only
// when `credential_present`. None when no credential is present, no
// candidate program exists, the one found fails or exits unsuccessfully,
// or its output does not read or lists no models; a missing candidate
// passes to the next, any other outcome ends the search.
std::optional<std::vector<std::string>> account_model_ids(bool credential_present, CredentialCommand& command);
std::optional<std::vector<std::string>> account_model_ids(bool credential_present);

// The gateway's two API origins.
inline constexpr std::string_view kGlobalOrigin = "https://api.tovrinet.com";
inline constexpr std::string_view kChinaOrigin = "https://api.tovrinet.cn";

}  // namespace corvexa::kernel::tovrinet
