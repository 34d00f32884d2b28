#pragma once

// The saved choice between the embedded daemon and a remote one, kept as the
// `connection` table of "desktop.toml" in the home directory. Read at start,
// written by the connection commands when the user ticks "Remember this
// choice". Any thread; two saves at once leave the later one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::desktop {

inline constexpr std::string_view kDesktopPreferenceFile = "desktop.toml";

struct ConnectionPreference {
  std::string mode;  // "local" or "remote", compared exactly
  std::optional<std::string> server_url;
  friend bool operator==(const ConnectionPreference&, const ConnectionPreference&) = default;
};

constexpr auto serde_describe(core::serde::Tag<ConnectionPreference>) {
  using core::serde::field;
  return core::serde::record<ConnectionPreference>("ConnectionPreference",
                                                   field("mode", &ConnectionPreference::mode),
                                                   field("server_url", &ConnectionPreference::server_url)
                                                       .omit_if_none());
}

// The whole "desktop.toml": other tables are ignored when read and dropped
// when written.
struct DesktopPreferences {
  std::optional<ConnectionPreference> connection;
};

constexpr auto serde_describe(core::serde::Tag<DesktopPreferences>) {
  using core::serde::field;
  return core::serde::record<DesktopPreferences>(
      "DesktopPreferences", field("connection", &DesktopPreferences::connection).omit_if_none());
}

// The saved preference in `home`, or nothing when the file is missing, does
// not read as TOML, has no `connection` table, or its table lacks `mode` or
// holds a value of the wrong type. Reports nothing.
std::optional<ConnectionPreference> read_preference(const std::filesystem::path& home);

// Writes `preference` as the whole "desktop.toml" in `home` (created when
// missing), replacing the file atomically. Never fails towards the caller: a
// failed write is the warning "Failed to save desktop preference: <error>".
void save_preference(const std::filesystem::path& home, const ConnectionPreference& preference);

}  // namespace corvexa::desktop
