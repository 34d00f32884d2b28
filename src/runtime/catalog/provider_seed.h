#pragma once

// The brand gateway's provider catalogue file, written into a home that has
// none, so that a new user finds the gateway and its two starter models in
// the provider and model lists. Once written the file is the operator's:
// it is never written again while anything exists at its path.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvexa::runtime::catalog {

// The seeded file's text, line for line.
std::string_view ostrel_provider_file_text();

// Writes `<home>/providers/ostrel.toml` (creating the folder) when nothing
// exists at that path; the I/O error's text when the folder or the file
// cannot be written.
std::expected<void, std::string> seed_ostrel_provider(const std::filesystem::path& home);

}  // namespace corvexa::runtime::catalog
