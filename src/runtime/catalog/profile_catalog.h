#pragma once
// The model profiles the profile router chooses among: a builtin set compiled
// into the program, with the user's profiles file (`model_profiles.toml`, a
// `[[profiles]]` array) merged over it by name.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "types/model/model_profile.h"

namespace corvexa::runtime::catalog {

// The largest profiles file read; a larger one counts as unreadable.
inline constexpr std::size_t kMaxProfilesFileBytes = 1024 * 1024;

inline constexpr std::string_view kProfilesUnreadable = "model_profiles.toml unreadable \u2014 using builtin profiles";
inline constexpr std::string_view kProfilesMalformed = "model_profiles.toml malformed \u2014 using builtin profiles";

// A resolved profile catalogue: profiles sorted by name ascending, each with
// its tags lower-cased. A plain value.
struct ProfileCatalog {
  std::vector<types::ModelProfile> profiles;

  // The four builtin profiles ("architect", "coder", "quick", "researcher").
  static ProfileCatalog builtin();

  // The catalogue for `home` and `profiles_path` (joined to `home` unless
  // absolute): the builtin profiles, each replaced by the file's profile of
  // the same name, plus the file's other profiles. A missing file gives the
  // builtin set; an unreadable or malformed one gives it too, with the
  // warning kProfilesUnreadable or kProfilesMalformed. The last answer is
  // kept process-wide and reused while the file's path and modification
  // time stay the same. Never fails; any thread may call it.
  static ProfileCatalog load_cached(const std::filesystem::path& home, std::string_view profiles_path);

  // The profiles of a profiles file's text (tags lower-cased), or the reader's
  // error text.
  static std::expected<std::vector<types::ModelProfile>, std::string> parse(std::string_view text);
};

}  // namespace corvexa::runtime::catalog
