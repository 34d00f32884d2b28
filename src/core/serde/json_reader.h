#pragma once

// The JSON grammar shared by the readers that build something from JSON text
// (the value tree of parse_json, the token tape of JsonTape): one parser that
// checks the text and reports what it finds to an output type, so both accept
// exactly the same documents and fail with exactly the same errors. Internal to
// core/serde.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/serde/error.h"
#include "core/serde/json_text.h"
#include "core/utf8.h"

namespace corvexa::core::serde::detail {

// Bytes that end a plain run inside a string: the quote, the backslash,
// control characters and the first byte of every multi-byte sequence.
inline constexpr auto kJsonStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// Word-at-a-time tests over 8 bytes: whether any byte is below 0x20, is a
// quote or a backslash, or has its high bit set. They may flag a word falsely
// only in the bytes after a real match, so callers scan a flagged word byte by
// byte.
inline constexpr std::uint64_t kJsonOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kJsonHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline std::uint64_t zero_byte(std::uint64_t w) { return (w - kJsonOnes) & ~w & kJsonHighs; }
inline bool json_special(std::uint64_t w) {
  return (((w - kJsonOnes * 0x20) & ~w & kJsonHighs) | zero_byte(w ^ (kJsonOnes * '"')) |
          zero_byte(w ^ (kJsonOnes * '\\')) | (w & kJsonHighs)) != 0;
}

// Skips the plain bytes of a string (ASCII other than control characters, the
// quote and the backslash) from `p`: the first byte a run must stop at, or
// `end`, or a point shortly before the stop that the caller then scans byte by
// byte. Sixteen bytes at a time where SSE2 exists, else eight.
inline const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare flags control characters and every byte from 0x80.
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    if (json_special(load8(p))) break;
    p += 8;
  }
  return p;
}

inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";

// Reads one JSON document (see parse_json for the grammar and the errors) and
// reports it to `Out` in document order:
//   null(Span), boolean(bool, Span), uinteger(uint64_t, Span),
//   integer(int64_t, Span) for negative integers only, floating(double, Span),
//   string(std::string_view, Span, bool in_source), key(same arguments),
//   begin_array(), end_array(Span), begin_object(), end_object(Span).
// A string's view lies in the text when `in_source`, else in the parser's
// scratch buffer, valid only until the next call. After a failure `Out` may
// hold a partial document; error() tells why.
template <typename Out>
class JsonReader {
 public:
  // `max_depth`: the first level of nesting refused ("recursion limit
  // exceeded").
  JsonReader(std::string_view text, Out& out, std::string& scratch, int max_depth = kJsonMaxDepth)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        out_(out),
        scratch_(scratch),
        max_depth_(max_depth) {}

  // True when the text is exactly one valid document.
  bool run() {
    if (!value()) return false;
    skip_ws();
    if (p_ != end_) return fail_at(p_, "trailing characters");
    return true;
  }

  Error& error() { return error_; }

 private:
  std::uint32_t offset(const char* at) const { return static_cast<std::uint32_t>(at - begin_); }
  Span span_from(const char* start) const { return Span{offset(start), offset(p_)}; }

  // An error at the offending byte `at` (its column counts it).
  bool fail_at(const char* at, std::string_view message) {
    error_.message = std::string(message);
    error_.span = Span{offset(at), offset(at) + 1};
    locate_in_text(error_, std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)));
    return false;
  }
  // An error at the end of the input.
  bool fail_eof(std::string_view message) {
    error_.message = std::string(message);
    error_.span = Span{offset(end_), offset(end_)};
    locate_in_text(error_, std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)));
    return false;
  }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool value() {
    skip_ws();
    if (p_ == end_) return fail_eof(kEofValue);
    const char* start = p_;
    switch (*p_) {
      case '{': return object();
      case '[': return array();
      case '"': {
        std::string_view s;
        bool in_source;
        if (!string(s, in_source)) return false;
        out_.string(s, span_from(start), in_source);
        return true;
      }
      case 't':
        if (!ident("true")) return false;
        out_.boolean(true, span_from(start));
        return true;
      case 'f':
        if (!ident("false")) return false;
        out_.boolean(false, span_from(start));
        return true;
      case 'n':
        if (!ident("null")) return false;
        out_.null(span_from(start));
        return true;
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number();
        return fail_at(p_, "expected value");
    }
  }

  bool ident(std::string_view word) {
    for (const char c : word) {
      if (p_ == end_) return fail_eof(kEofValue);
      if (*p_ != c) return fail_at(p_, "expected ident");
      ++p_;
    }
    return true;
  }

  // True when at least one digit was skipped.
  bool digits() {
    const char* from = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != from;
  }

  bool number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return fail_eof(kEofValue);
    std::uint64_t mag = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return fail_at(p_, "invalid number");
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
        const unsigned d = static_cast<unsigned>(*p_ - '0');
        if (mag > (UINT64_MAX - d) / 10) overflow = true;
        mag = mag * 10 + d;
        ++p_;
      }
    } else {
      return fail_at(p_, "invalid number");
    }
    bool is_float = overflow;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return p_ == end_ ? fail_eof(kEofValue) : fail_at(p_, "invalid number");
      is_float = true;
    }
    bool negative_exponent = false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
        negative_exponent = *p_ == '-';
        ++p_;
      }
      if (!digits()) return p_ == end_ ? fail_eof(kEofValue) : fail_at(p_, "invalid number");
      is_float = true;
    }
    if (!is_float) {
      // "-0" is the unsigned zero, as Value::integer stores it.
      if (!negative || mag == 0) {
        out_.uinteger(mag, span_from(start));
        return true;
      }
      if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        out_.integer(mag == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(mag),
                     span_from(start));
        return true;
      }
    }
    double d = 0;
    const auto res = std::from_chars(start, p_, d);
    if (res.ec == std::errc::result_out_of_range) {
      // Too small underflows to zero, as every JSON reader does; too large is
      // an error.
      if (!negative_exponent) return fail_at(p_ - 1, "number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || std::isinf(d)) {
      return fail_at(p_ - 1, "number out of range");
    }
    out_.floating(d, span_from(start));
    return true;
  }

  bool hex4(unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_eof(kEofString);
      const char c = *p_;
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail_at(p_, "invalid escape");
      }
      out = out * 16 + d;
      ++p_;
    }
    return true;
  }

  bool escape(std::string& out) {
    ++p_;  // the backslash
    if (p_ == end_) return fail_eof(kEofString);
    const char c = *p_++;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail_at(p_ - 1, "invalid escape");
    }
    unsigned cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(p_ - 1, "lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
        if (p_ == end_ || (p_ + 1 == end_ && *p_ == '\\')) return fail_eof(kEofString);
        return fail_at(p_ - 1, "lone leading surrogate in hex escape");
      }
      p_ += 2;
      unsigned low;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail_at(p_ - 1, "lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    core::append_utf8(out, cp);
    return true;
  }

  // After the opening quote has been seen. A string without escapes is
  // handed out as a view of the text itself; one with escapes is decoded into
  // the scratch buffer.
  bool string(std::string_view& text, bool& in_source) {
    ++p_;
    const char* first = p_;
    bool copying = false;
    for (;;) {
      const char* run = p_;
      p_ = skip_plain(p_, end_);
      while (p_ != end_ && !kJsonStringStop[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return fail_eof(kEofString);
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (copying) {
          scratch_.append(run, static_cast<std::size_t>(p_ - run));
          text = scratch_;
        } else {
          text = std::string_view(first, static_cast<std::size_t>(p_ - first));
        }
        in_source = !copying;
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!copying) {
          scratch_.assign(first, static_cast<std::size_t>(run - first));
          copying = true;
        }
        scratch_.append(run, static_cast<std::size_t>(p_ - run));
        if (!escape(scratch_)) return false;
      } else if (c < 0x20) {
        return fail_at(p_, "control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        const std::size_t n = core::utf8_sequence_length(p_, end_);
        if (n == 0) {
          if (truncated_sequence(c)) return fail_eof(kEofString);
          return fail_at(p_, "invalid unicode code point");
        }
        p_ += n;
        if (copying) {
          scratch_.append(run, static_cast<std::size_t>(p_ - run));
        }
      }
    }
  }

  // A sequence that would be well-formed if the input did not end inside it.
  bool truncated_sequence(unsigned char lead) const {
    if (lead < 0xC2 || lead > 0xF4 || p_ + core::utf8_expected_length(lead) <= end_) return false;
    for (const char* q = p_ + 1; q != end_; ++q) {
      if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) return false;
    }
    return true;
  }

  bool enter(const char* at) {
    if (++depth_ >= max_depth_) return fail_at(at, "recursion limit exceeded");
    return true;
  }

  bool array() {
    const char* start = p_;
    if (!enter(p_)) return false;
    ++p_;
    out_.begin_array();
    skip_ws();
    if (p_ == end_) return fail_eof(kEofList);
    if (*p_ != ']') {
      for (;;) {
        if (!value()) return false;
        skip_ws();
        if (p_ == end_) return fail_eof(kEofList);
        if (*p_ == ']') break;
        if (*p_ != ',') return fail_at(p_, "expected `,` or `]`");
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == ']') return fail_at(p_, "trailing comma");
      }
    }
    ++p_;
    --depth_;
    out_.end_array(span_from(start));
    return true;
  }

  bool object() {
    const char* start = p_;
    if (!enter(p_)) return false;
    ++p_;
    out_.begin_object();
    skip_ws();
    if (p_ == end_) return fail_eof(kEofObject);
    if (*p_ != '}') {
      for (;;) {
        if (p_ == end_) return fail_eof(kEofObject);
        if (*p_ != '"') return fail_at(p_, *p_ == '}' ? "trailing comma" : "key must be a string");
        const char* key_start = p_;
        std::string_view key;
        bool in_source;
        if (!string(key, in_source)) return false;
        out_.key(key, span_from(key_start), in_source);
        skip_ws();
        if (p_ == end_) return fail_eof(kEofObject);
        if (*p_ != ':') return fail_at(p_, "expected `:`");
        ++p_;
        if (!value()) return false;
        skip_ws();
        if (p_ == end_) return fail_eof(kEofObject);
        if (*p_ == '}') break;
        if (*p_ != ',') return fail_at(p_, "expected `,` or `}`");
        ++p_;
        skip_ws();
      }
    }
    ++p_;
    --depth_;
    out_.end_object(span_from(start));
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Out& out_;
  std::string& scratch_;
  int max_depth_;
  int depth_ = 0;
  Error error_;
};

}  // namespace corvexa::core::serde::detail
