/*
 * Breaks a text into units no longer than the chunk size and packs them, in order, into chunks
 * joined by a blank line. The units are views into the caller's text and are copied only when a
 * chunk is built. Limits are counted in characters but cuts are made at byte offsets;
 * char_boundaries translates between the two, so that a window or an overlap does not start inside
 * a multi-byte character.
 */
#include "memory/knowledge/content_chunker.h"

#include "core/text.h"
#include "core/text_cut.h"

namespace corvexa::memory {

namespace {

// The text's characters [from, to), by the offsets of char_boundaries.
std::string_view chars(std::string_view text, const std::vector<std::size_t>& at, std::size_t from, std::size_t to) {
  // Needs from <= to < at.size(). The closing offset in `at` lets `to` be the character count
  // itself.
  return text.substr(at[from], at[to] - at[from]);
}

void push_trimmed(std::vector<std::string_view>& out, std::string_view piece) {
  piece = core::trim_white_space(piece);
  if (!piece.empty()) out.push_back(piece);
}

// The sentences of one long paragraph: a full stop ends one only before a
// space or a line feed (which is skipped); the ideographic full stop and the
// fullwidth exclamation and question marks always end one.
std::vector<std::string_view> sentences(std::string_view piece) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < piece.size()) {
    // "a. b" gives "a." and "b", while "3.14" stays whole. A full stop at the very end of the
    // piece is left to the last push below.
    if (piece[i] == '.' && i + 1 < piece.size() && (piece[i + 1] == ' ' || piece[i + 1] == '\n')) {
      push_trimmed(out, piece.substr(start, i + 1 - start));
      start = i + 2;
      i += 2;
      continue;
    }
    // U+3002 is E3 80 82; U+FF01 is EF BC 81; U+FF1F is EF BC 9F.
    const std::string_view rest = piece.substr(i);
    // Each mark is three bytes long and stays with its sentence. Testing at every byte is sound
    // because E3 and EF are lead bytes and do not occur inside a UTF-8 character.
    if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x81") || rest.starts_with("\xEF\xBC\x9F")) {
      push_trimmed(out, piece.substr(start, i + 3 - start));
      start = i + 3;
      i += 3;
      continue;
    }
    ++i;
  }
  if (start < piece.size()) push_trimmed(out, piece.substr(start));
  return out;
}

// Windows of exactly `max` characters, the last holding the rest.
void push_windows(std::vector<std::string_view>& units, std::string_view sentence, std::size_t max) {
  // Ten characters with a `max` of 4 give the windows 0-4, 4-8 and 8-10. `max` must be above 0 or
  // the loop would not advance; chunk_text returns early for a size of 0.
  const std::vector<std::size_t> at = char_boundaries(sentence);
  const std::size_t n = at.size() - 1;
  for (std::size_t from = 0; from < n; from += max) units.push_back(chars(sentence, at, from, std::min(n, from + max)));
}

std::vector<std::string_view> units_of(std::string_view text, std::size_t max) {
  std::vector<std::string_view> units;
  std::size_t start = 0;
  for (;;) {
    // With three line feeds in a row the third begins the next piece, where the trimming removes
    // it.
    const std::size_t end = text.find("\n\n", start);
    const std::string_view piece = core::trim_white_space(text.substr(start, end == std::string_view::npos
                                                                                   ? std::string_view::npos
                                                                                   : end - start));
    if (!piece.empty()) {
      if (core::char_count(piece) <= max) {
        units.push_back(piece);
      } else {
        for (const std::string_view sentence : sentences(piece)) {
          if (core::char_count(sentence) <= max) {
            units.push_back(sentence);
          } else {
            push_windows(units, sentence, max);
          }
        }
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return units;
}

// The last `n` characters of `text`, or all of it when it is not longer.
std::string_view tail_chars(std::string_view text, std::size_t n) {
  const std::vector<std::size_t> at = char_boundaries(text);
  const std::size_t len = at.size() - 1;
  // For "abcde" and an `n` of 2 the length is 5, and the text from at[3] on is "de".
  if (len <= n) return text;
  return text.substr(at[len - n]);
}

}  // namespace

std::vector<std::size_t> char_boundaries(std::string_view text) {
  std::vector<std::size_t> at;
  at.reserve(text.size() + 1);
  // "aé" takes three bytes and gives 0, 1, 3: the second byte of "é" is a continuation and starts
  // nothing.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!core::is_utf8_continuation(text[i])) at.push_back(i);
  }
  at.push_back(text.size());
  return at;
}

std::vector<std::string> chunk_text(std::string_view text, std::size_t max_chunk_size, std::size_t overlap) {
  std::vector<std::string> chunks;
  if (text.empty() || max_chunk_size == 0) return chunks;
  if (core::char_count(text) <= max_chunk_size) {
    chunks.emplace_back(text);
    return chunks;
  }
  std::string current;
  std::size_t current_len = 0;
  for (const std::string_view unit : units_of(text, max_chunk_size)) {
    const std::size_t unit_len = core::char_count(unit);
    // Units are not empty, so an empty `current` can only mean that this is the first one.
    if (current.empty()) {
      current = unit;
      // The 2 stands for the blank line between units. At a size of 10, a chunk of 5 takes a unit
      // of 3 (5 + 3 + 2 = 10) but not one of 4.
      current_len = unit_len;
    } else if (current_len + unit_len + 2 <= max_chunk_size) {
      current += "\n\n";
      current += unit;
      current_len += unit_len + 2;
    } else {
      chunks.push_back(current);
      std::string next;
      if (overlap > 0) {
        // The tail is a view into the chunk just stored, so it must be copied into `next` before
        // `chunks` grows again.
        const std::string_view tail = tail_chars(chunks.back(), overlap);
        const std::size_t joined = core::char_count(tail) + 2 + unit_len;
        // The overlap is taken whole or not at all. At a size of 10 and an overlap of 3, a unit of
        // 5 gives 10 and keeps it; a unit of 6 gives 11 and starts the chunk alone.
        if (joined <= max_chunk_size) {
          next = std::string(tail) + "\n\n" + std::string(unit);
          current_len = joined;
        }
      }
      if (next.empty()) {
        next = std::string(unit);
        current_len = unit_len;
      }
      current = std::move(next);
    }
  }
  // The loop stores a chunk only when the next unit does not fit, so the last one is stored here.
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

}  // namespace corvexa::memory
