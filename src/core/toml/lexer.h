#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/toml/document.h"
#include "core/toml/error.h"

namespace corvexa::core::toml::detail {

// Scans the tokens of a TOML text (trivia, keys, strings, numbers, booleans
// and date-times) for the parser, which owns the structure. Every scanning
// function returns false after recording the first error; the parser stops
// there. Not thread-safe; one per parse.
class Lexer {
 public:
  Lexer(std::string_view text, std::uint64_t max_integer) : text_(text), max_integer_(max_integer) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  // The byte `ahead` places on, or '\0' past the end.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  void advance(std::size_t n = 1) { pos_ += n; }
  std::string_view text() const { return text_; }

  // Checks that the whole text is UTF-8; skips a byte order mark.
  bool start();
  void skip_blanks();  // spaces and tabs
  bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
  void skip_newline() { advance(peek() == '\r' ? 2 : 1); }
  // At '#': skips the comment up to its newline and records its span.
  bool skip_comment(std::vector<Span>& comments);
  // Blanks, newlines and comments, as allowed inside arrays and inline tables.
  bool skip_trivia(std::vector<Span>& comments);

  bool key_part(KeyPart& out);
  // A string, number, boolean or date-time.
  bool scalar(Node& out);

  bool fail(std::string message, Span span);
  bool fail_here(std::string message) { return fail(std::move(message), here()); }
  // One character at the current position (or an empty span at the end).
  Span here() const;
  std::optional<Error>& error() { return error_; }

 private:
  bool string(std::string& out, StringStyle& style);
  bool single_line_string(std::string& out, char quote);
  bool multi_line_string(std::string& out, char quote);
  bool escape(std::string& out);
  bool bare_scalar(Node& out);
  bool number(std::string_view run, Span span, Node& out);
  bool float_number(std::string_view run, Span span, Node& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t max_integer_;
  std::optional<Error> error_;
};

// The kind of date-time `run` spells, or nothing when it is not a valid one.
std::optional<Type> date_time_type(std::string_view run);

}  // namespace corvexa::core::toml::detail
