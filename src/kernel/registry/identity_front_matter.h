#pragma once

// The personality fields (archetype, vibe, greeting_style) an agent keeps in
// the front matter of its ".identity/IDENTITY.md", and the one process-wide
// lock every rewrite of that file's front matter holds. Stateless apart from
// the lock; any thread may call these.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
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

}  // namespace corvexa::kernel
