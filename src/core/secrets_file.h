#pragma once

// The home directory's `secrets.env`: one "NAME=value" line per secret, mode
// 0600. The provider key routes add and remove lines; the daemon lays the
// file's values under its environment at start. Every change holds one
// process-wide lock for the whole read and rewrite, so two changes never
// interleave inside the file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvexa::core {

// The largest secrets file read; a larger one counts as unreadable.
inline constexpr std::size_t kMaxSecretsFileBytes = 1024 * 1024;

// Replaces the line of `key` (every earlier "key=" line is dropped, the new
// one appended), keeping the other lines; creates the folder. Refuses a key
// or value with a line break, a value with a NUL byte, leading or trailing
// white space or a leading quote, with the fixed texts of the refusal.
std::expected<void, std::string> write_secret_env(const std::filesystem::path& file, std::string_view key,
                                                  std::string_view value);

// Drops every line that starts with "key=", rewriting the file with line
// feeds only and a final one. A missing file is left alone.
std::expected<void, std::string> remove_secret_env(const std::filesystem::path& file, std::string_view key);

// The (name, value) pairs of the file in order, skipping blank lines,
// comments and lines without "="; empty when the file is missing,
// unreadable or too large.
std::vector<std::pair<std::string, std::string>> read_secret_env(const std::filesystem::path& file);

}  // namespace corvexa::core
