#pragma once

// Brings the config.toml of an existing home (an earlier version, or the
// unbranded product) to the desktop build's brand set-up: sign-in through
// the brand's identity provider, the brand's registry mirror, and
// embeddings through the brand gateway. A choice the user made is never
// overridden: a custom sign-in provider, an explicitly configured registry,
// an explicitly chosen embedding provider or model. The file is edited in
// place (comments, layout and key order kept) and written only when
// something changed. Runs under the home's exclusive lock.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvexa::desktop {

// True when the client id is non-empty and not the brand's, or the issuer
// is non-empty and not the brand's; exact, case-sensitive comparisons.
bool is_custom_oidc_pair(std::string_view client_id, std::string_view issuer_url);

// Migrates the file at `config`. True when it was rewritten (then with mode
// 0600); false, without writing, when nothing needed a change. The error
// text when the file cannot be read, is not valid TOML (the file is left
// untouched) or cannot be written.
std::expected<bool, std::string> migrate_existing_home(const std::filesystem::path& config);

}  // namespace corvexa::desktop
