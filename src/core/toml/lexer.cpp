/*
 * Turns the bytes of a TOML document into keys, comments and values by moving one shared position
 * forward through the text. start() has to run first: it proves that the text is UTF-8 and short
 * enough for 32-bit spans, and the scanners after it copy bytes without checking either again.
 * key_part and scalar look at the first character to choose between a quoted string and bare text,
 * and the string readers append decoded bytes to the string they are given. A failure is recorded
 * once and travels back through the callers as false, with the position left where scanning
 * stopped.
 */
#include "core/toml/lexer.h"

#include "core/utf8.h"

namespace corvexa::core::toml::detail {

namespace {

constexpr std::string_view kUnterminated = "unterminated string";
constexpr std::string_view kControl = "control characters must be escaped";

// Tab is exempt, but newline and carriage return count as control characters, so string runs stop
// at them. The parameter is unsigned because a signed char of 0x80 or more would be negative and
// pass the `< 0x20` test.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Length of the UTF-8 sequence starting at `i`, or 0 when it is malformed
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8_length(std::string_view s, std::size_t i) {
  return core::utf8_sequence_length(s.data() + i, s.data() + s.size());
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Span span_of(std::size_t begin, std::size_t end) {
  return Span{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
}

}  // namespace

// Always false, so a scanner can write `return fail(...)`. A later call leaves the first error in
// place.
bool Lexer::fail(std::string message, Span span) {
  if (!error_) error_ = Error{std::move(message), span, {}};
  return false;
}

Span Lexer::here() const { return span_of(pos_, at_end() ? pos_ : pos_ + 1); }

bool Lexer::start() {
  // Spans hold 32-bit offsets, which span_of would silently truncate for a longer text.
  if (text_.size() > UINT32_MAX) return fail("document too large", span_of(0, 0));
  for (std::size_t i = 0; i < text_.size();) {
    if (static_cast<unsigned char>(text_[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(text_, i);
    if (n == 0) return fail("invalid UTF-8", span_of(i, i + 1));
    i += n;
  }
  // The mark's three bytes are skipped but still counted, so spans remain offsets into the text as
  // it was passed in.
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  return true;
}

void Lexer::skip_blanks() {
  while (peek() == ' ' || peek() == '\t') advance();
}

bool Lexer::skip_comment(std::vector<Span>& comments) {
  const std::size_t begin = pos_;
  while (!at_end() && !at_newline()) {
    // A carriage return without a newline after it also ends up here, since at_newline() accepts
    // it only as part of CRLF.
    if (is_control(static_cast<unsigned char>(peek()))) return fail("control characters are not allowed in comments", here());
    advance();
  }
  comments.push_back(span_of(begin, pos_));
  return true;
}

bool Lexer::skip_trivia(std::vector<Span>& comments) {
  for (;;) {
    skip_blanks();
    if (at_newline()) {
      skip_newline();
    } else if (peek() == '#') {
      if (!skip_comment(comments)) return false;
    } else {
      return true;
    }
  }
}

bool Lexer::key_part(KeyPart& out) {
  const std::size_t begin = pos_;
  const char c = peek();
  if (c == '"' || c == '\'') {
    out.style = c == '"' ? KeyStyle::Basic : KeyStyle::Literal;
    out.name.clear();
    // Keys have no multi-line form: `"""a"""` reads as an empty key that ends at the second quote,
    // and the parser then meets a third quote where it wants a dot, `=` or bracket.
    if (!single_line_string(out.name, c)) return false;
  } else {
    while (is_bare_key_char(peek())) advance();
    if (pos_ == begin) return fail_here("expected a key");
    out.style = KeyStyle::Bare;
    out.name.assign(text_.substr(begin, pos_ - begin));
  }
  out.span = span_of(begin, pos_);
  return true;
}

bool Lexer::scalar(Node& out) {
  const std::size_t begin = pos_;
  if (peek() == '"' || peek() == '\'') {
    std::string text;
    if (!string(text, out.string_style)) return false;
    out.type = Type::String;
    out.data = std::move(text);
    out.span = span_of(begin, pos_);
    return true;
  }
  return bare_scalar(out);
}

bool Lexer::string(std::string& out, StringStyle& style) {
  const char quote = peek();
  // Two quotes alone are an empty single-line string; only a third one opens the multi-line form.
  const bool multi = peek(1) == quote && peek(2) == quote;
  if (quote == '"') {
    style = multi ? StringStyle::MultiLineBasic : StringStyle::Basic;
  } else {
    style = multi ? StringStyle::MultiLineLiteral : StringStyle::Literal;
  }
  return multi ? multi_line_string(out, quote) : single_line_string(out, quote);
}

bool Lexer::single_line_string(std::string& out, char quote) {
  const std::size_t begin = pos_;
  advance();
  for (;;) {
    const std::size_t run = pos_;
    while (!at_end() && peek() != quote && peek() != '\\' && !is_control(static_cast<unsigned char>(peek()))) advance();
    out.append(text_.substr(run, pos_ - run));
    const char c = peek();
    // at_end() is tested as well because peek() gives '\0' both past the end and for a real NUL
    // byte; the latter is reported as a control character below.
    if (at_end() || c == '\n' || c == '\r') return fail(std::string(kUnterminated), span_of(begin, begin + 1));
    if (c == quote) {
      advance();
      return true;
    }
    if (c == '\\') {
      if (quote == '\'') {
        out += '\\';
        advance();
      } else if (!escape(out)) {
        return false;
      }
      continue;
    }
    return fail(std::string(kControl), here());
  }
}

bool Lexer::multi_line_string(std::string& out, char quote) {
  const std::size_t begin = pos_;
  advance(3);
  if (at_newline()) skip_newline();
  for (;;) {
    const std::size_t run = pos_;
    while (!at_end() && peek() != quote && peek() != '\\' && !is_control(static_cast<unsigned char>(peek())) &&
           peek() != '\r' && peek() != '\n') {
      advance();
    }
    out.append(text_.substr(run, pos_ - run));
    if (at_end()) return fail(std::string(kUnterminated), span_of(begin, begin + 3));
    const char c = peek();
    if (c == quote) {
      // Counts the whole run of quotes, since one or two are plain text and three or more close
      // the string.
      std::size_t n = 0;
      while (peek(n) == quote) ++n;
      if (n < 3) {
        out.append(n, quote);
        advance(n);
        continue;
      }
      // Up to two quotes may stand just inside the closing delimiter.
      const std::size_t extra = std::min<std::size_t>(n - 3, 2);
      // With five quotes, n is 5 and extra is 2, so the value ends in two quotes. With six, five
      // are consumed and the last is left for the caller to trip over.
      out.append(extra, quote);
      advance(3 + extra);
      return true;
    }
    if (at_newline()) {
      // CRLF reads as LF, so a file's line endings do not leak into values.
      out += '\n';
      skip_newline();
      continue;
    }
    if (c == '\\' && quote == '"') {
      // A backslash ending a line joins the next non-blank text.
      std::size_t k = 1;
      while (peek(k) == ' ' || peek(k) == '\t') ++k;
      // Blanks after the backslash count only if a newline follows them; otherwise escape() sees
      // the blank and refuses it.
      if (peek(k) == '\n' || (peek(k) == '\r' && peek(k + 1) == '\n')) {
        advance(k);
        while (peek() == ' ' || peek() == '\t' || at_newline()) at_newline() ? skip_newline() : advance();
        continue;
      }
      if (!escape(out)) return false;
      continue;
    }
    if (c == '\\') {
      out += '\\';
      advance();
      continue;
    }
    return fail(std::string(kControl), here());
  }
}

bool Lexer::escape(std::string& out) {
  const std::size_t begin = pos_;
  advance();
  const char c = peek();
  // The end is clamped because the text may stop in the middle of an escape.
  const auto bad = [&] { return fail("invalid escape sequence", span_of(begin, std::min(pos_ + 1, text_.size()))); };
  int digits = 0;
  switch (c) {
    case 'b': out += '\b'; break;
    case 't': out += '\t'; break;
    case 'n': out += '\n'; break;
    case 'f': out += '\f'; break;
    case 'r': out += '\r'; break;
    case 'e': out += '\x1B'; break;
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case 'x': digits = 2; break;
    case 'u': digits = 4; break;
    case 'U': digits = 8; break;
    default: return bad();
  }
  advance();
  if (digits == 0) return true;
  std::uint32_t cp = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = hex_value(peek());
    if (v < 0) return bad();
    // Eight hex digits fill 32 bits exactly, so this cannot overflow; the range is checked once
    // all digits are in.
    cp = cp * 16 + static_cast<std::uint32_t>(v);
    advance();
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("invalid escape sequence", span_of(begin, pos_));
  core::append_utf8(out, cp);
  return true;
}

}  // namespace corvexa::core::toml::detail
