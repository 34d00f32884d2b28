#include "desktop/connection_preference.h"

#include "core/fs.h"
#include "core/fs_capped.h"
#include "core/log.h"
#include "core/serde/toml_codec.h"

namespace corvexa::desktop {

// A preference file is a few lines; a larger one is not ours to read.
inline constexpr std::uintmax_t kMaxPreferenceFileBytes = 64 * 1024;

std::optional<ConnectionPreference> read_preference(const std::filesystem::path& home) {
  const std::filesystem::path path = home / kDesktopPreferenceFile;
  const auto text = core::read_file_capped(path, kMaxPreferenceFileBytes);
  if (!text) return std::nullopt;
  auto document = core::serde::from_toml<DesktopPreferences>(*text);
  if (!document) return std::nullopt;
  return std::move(document->connection);
}

void save_preference(const std::filesystem::path& home, const ConnectionPreference& preference) {
  const auto text = core::serde::to_toml(DesktopPreferences{preference});
  if (!text) return;
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  if (auto written = core::atomic_write(home / kDesktopPreferenceFile, *text); !written) {
    core::log::event(core::log::Level::Warn, "Failed to save desktop preference: " + written.error().display());
  }
}

}  // namespace corvexa::desktop
