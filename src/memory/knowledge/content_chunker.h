#pragma once

// Cutting a long memory into smaller, overlapping ones: paragraphs first,
// then sentences, then fixed windows, merged back up to the chunk size. All
// lengths are in characters (Unicode scalar values), never bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::memory {

// The byte offset of every character start of `text`, then its byte length
// (n characters give n + 1 offsets).
std::vector<std::size_t> char_boundaries(std::string_view text);

// The chunks of `text`, in order, each at most `max_chunk_size` characters;
// after the first, each starts with up to `overlap` characters of the one
// before when that still fits. Empty for an empty text, a size of 0 or a text
// of white space only longer than the size; a text that fits is returned
// alone, unchanged.
std::vector<std::string> chunk_text(std::string_view text, std::size_t max_chunk_size, std::size_t overlap);

}  // namespace corvexa::memory
