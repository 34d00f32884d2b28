#pragma once

// The personality fields (archetype, vibe, greeting_style) an agent keeps in
// the front matter of its ".identity/IDENTITY.md", and the one process-wide
// lock every rewrite of that file's front matter holds. Stateless apart from
// the lock; any thread may call these.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "types/error.h"
#include "types/prompt/prompt_records.h"

namespace corvexa::kernel {

// The most bytes an identity file is read or written at.
inline constexpr std::size_t kMaxIdentityFileBytes = 32768;

// Held by every rewrite of an ".identity/IDENTITY.md" front matter, and by
// whoever replaces that file whole, so the two never interleave.
std::mutex& identity_front_matter_lock();

// `text` with each field of `personality` written as the line "key: value"
// ("key:" for an empty value) into its front matter: the line of that key is
// replaced, a missing key is added before the closing "---". A text without
// front matter gets a block at the top (after a byte-order mark), in the
// text's own line-ending style. Conflict when a block is opened and never
// closed.
std::expected<std::string, types::CorvexaError> with_personality_front_matter(
    std::string_view text, const types::RadurPersonality& personality);

// Rewrites the front matter of `workspace`/.identity/IDENTITY.md under the
// lock above. Conflict when the file is missing or not a regular file
// (a symbolic link is not followed); InvalidInput when a value holds a line
// break or the file would grow past kMaxIdentityFileBytes; an I/O error when
// it cannot be read or written. An unchanged text is not written.
std::expected<void, types::CorvexaError> rewrite_personality(const std::filesystem::path& workspace,
                                                             const types::RadurPersonality& personality);

// `text` with the front matter's first "name:" line (the key at column 0,
// blanks allowed before the colon) set to `new_name`, unquoted, when that
// line holds `old_name` (bare, or in matching single or double quotes);
// every other byte, the line's own ending included, stays. None when there
// is no closed front matter at the top, no name line, or it holds another
// name (one the user set by hand).
std::optional<std::string> with_renamed_front_matter(std::string_view text, std::string_view old_name,
                                                     std::string_view new_name);

// Moves the `name` of `workspace`/.identity/IDENTITY.md from `old_name` to
// `new_name` under the lock above, as with_renamed_front_matter does. True
// when the file was rewritten; false for equal names, a name with a line
// break, a missing or irregular file (symbolic links are not followed), a
// file that cannot be read or does not name the agent, and a failed write
// (logged). Blocking; never fails otherwise.
bool reconcile_identity_name(const std::filesystem::path& workspace, std::string_view old_name,
                             std::string_view new_name);

}  // namespace corvexa::kernel
