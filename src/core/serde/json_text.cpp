#include "core/serde/json_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/serde/float_text.h"
#include "core/utf8.h"

namespace corvexa::core::serde {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";

// Bytes that end a plain run inside a string: the quote, the backslash,
// control characters and the first byte of every multi-byte sequence.
constexpr auto kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// Word-at-a-time tests over 8 bytes: whether any byte is below 0x20, is a
// quote or a backslash, or (for the reader) has its high bit set. They may
// flag a word falsely only in the bytes after a real match, so callers scan
// a flagged word byte by byte.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline std::uint64_t zero_byte(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }
inline bool json_special(std::uint64_t w) {
  return (((w - kOnes * 0x20) & ~w & kHighs) | zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\'))) != 0;
}

// The first byte at or after `p` that a plain run must stop at (or `end`).
inline const char* skip_plain(const char* p, const char* end, bool stop_at_non_ascii) {
  while (end - p >= 8) {
    const std::uint64_t w = load8(p);
    if (json_special(w) || (stop_at_non_ascii && (w & kHighs) != 0)) break;
    p += 8;
  }
  return p;
}

class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  std::expected<Value, Error> run() {
    Value root;
    if (!value(root)) return std::unexpected(std::move(error_));
    skip_ws();
    if (p_ != end_) {
      fail_at(p_, "trailing characters");
      return std::unexpected(std::move(error_));
    }
    return root;
  }

 private:
  std::uint32_t offset(const char* at) const { return static_cast<std::uint32_t>(at - begin_); }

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

  bool value(Value& out) {
    skip_ws();
    if (p_ == end_) return fail_eof(kEofValue);
    const char* start = p_;
    bool ok;
    switch (*p_) {
      case '{': ok = object(out); break;
      case '[': ok = array(out); break;
      case '"': {
        std::string s;
        ok = string(s);
        if (ok) out = Value::string(std::move(s));
        break;
      }
      case 't': ok = ident("true", Value::boolean(true), out); break;
      case 'f': ok = ident("false", Value::boolean(false), out); break;
      case 'n': ok = ident("null", Value(), out); break;
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          ok = number(out);
        } else {
          return fail_at(p_, "expected value");
        }
    }
    if (ok) out.set_span(Span{offset(start), offset(p_)});
    return ok;
  }

  bool ident(std::string_view word, Value v, Value& out) {
    for (const char c : word) {
      if (p_ == end_) return fail_eof(kEofValue);
      if (*p_ != c) return fail_at(p_, "expected ident");
      ++p_;
    }
    out = std::move(v);
    return true;
  }

  bool digits(bool& any) {
    any = false;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      ++p_;
      any = true;
    }
    return true;
  }

  bool number(Value& out) {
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
      bool any;
      digits(any);
      if (!any) return p_ == end_ ? fail_eof(kEofValue) : fail_at(p_, "invalid number");
      is_float = true;
    }
    bool negative_exponent = false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
        negative_exponent = *p_ == '-';
        ++p_;
      }
      bool any;
      digits(any);
      if (!any) return p_ == end_ ? fail_eof(kEofValue) : fail_at(p_, "invalid number");
      is_float = true;
    }
    if (!is_float) {
      if (!negative) {
        out = Value::uinteger(mag);
        return true;
      }
      if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        out = Value::integer(mag == static_cast<std::uint64_t>(INT64_MAX) + 1
                                 ? INT64_MIN
                                 : -static_cast<std::int64_t>(mag));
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
    out = Value::floating(d);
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

  // After the opening quote has been seen.
  bool string(std::string& out) {
    ++p_;
    for (;;) {
      const char* run = p_;
      p_ = skip_plain(p_, end_, true);
      while (p_ != end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return fail_eof(kEofString);
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return fail_at(p_, "control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        const std::size_t n = core::utf8_sequence_length(p_, end_);
        if (n == 0) {
          if (truncated_sequence(c)) return fail_eof(kEofString);
          return fail_at(p_, "invalid unicode code point");
        }
        out.append(p_, n);
        p_ += n;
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
    if (++depth_ >= kJsonMaxDepth) return fail_at(at, "recursion limit exceeded");
    return true;
  }

  bool array(Value& out) {
    if (!enter(p_)) return false;
    ++p_;
    const std::size_t base = items_.size();
    skip_ws();
    if (p_ == end_) return fail_eof(kEofList);
    if (*p_ != ']') {
      for (;;) {
        Value item;
        if (!value(item)) return false;
        items_.push_back(std::move(item));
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
    Array a;
    a.reserve(items_.size() - base);
    for (std::size_t i = base; i < items_.size(); ++i) a.push_back(std::move(items_[i]));
    items_.resize(base);
    out = Value::array(std::move(a));
    --depth_;
    return true;
  }

  bool object(Value& out) {
    if (!enter(p_)) return false;
    ++p_;
    const std::size_t base = entries_.size();
    skip_ws();
    if (p_ == end_) return fail_eof(kEofObject);
    if (*p_ != '}') {
      for (;;) {
        if (p_ == end_) return fail_eof(kEofObject);
        if (*p_ != '"') return fail_at(p_, *p_ == '}' ? "trailing comma" : "key must be a string");
        const char* key_start = p_;
        std::string key_text;
        if (!string(key_text)) return false;
        Value key = Value::string(std::move(key_text));
        key.set_span(Span{offset(key_start), offset(p_)});
        skip_ws();
        if (p_ == end_) return fail_eof(kEofObject);
        if (*p_ != ':') return fail_at(p_, "expected `:`");
        ++p_;
        Value item;
        if (!value(item)) return false;
        entries_.emplace_back(std::move(key), std::move(item));
        skip_ws();
        if (p_ == end_) return fail_eof(kEofObject);
        if (*p_ == '}') break;
        if (*p_ != ',') return fail_at(p_, "expected `,` or `}`");
        ++p_;
        skip_ws();
      }
    }
    ++p_;
    Map m;
    m.reserve(entries_.size() - base);
    for (std::size_t i = base; i < entries_.size(); ++i) m.push_back(std::move(entries_[i]));
    // erase, not resize: a resize would need a default-constructed pair,
    // which some standard libraries cannot make while Value is incomplete.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(base), entries_.end());
    out = Value::map(std::move(m));
    --depth_;
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  // Elements of the arrays and objects being read, in nesting order; each
  // container takes its own tail when it closes, so that its vector is
  // allocated once at its final size.
  std::vector<Value> items_;
  Map entries_;
  Error error_;
};

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::expected<Value, Error> parse_json(std::string_view text) { return Parser(text).run(); }

void locate_in_text(Error& error, std::string_view text) {
  const std::size_t end = std::min<std::size_t>(error.span.end, text.size());
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error.line = line;
  error.column = static_cast<std::uint32_t>(end - line_start);
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p != end; ++p) {
    p = skip_plain(p, end, true);
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // Well-formed sequences are kept; a byte that starts none becomes
      // U+FFFD, so the text written is always valid JSON.
      const std::size_t n = core::utf8_sequence_length(p, end);
      if (n != 0) {
        p += n - 1;
        continue;
      }
      out.append(run, static_cast<std::size_t>(p - run));
      out += "\xEF\xBF\xBD";
      run = p + 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  out.append(run, static_cast<std::size_t>(p - run));
  out += '"';
}

void JsonSink::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

bool JsonSink::before_item() {
  if (stack_.empty()) return false;
  Frame& top = stack_.back();
  const bool key = top.map && top.items % 2 == 0;
  if (key || !top.map) {
    if (top.items) out_ += ',';
    if (pretty_) newline_indent(stack_.size());
  } else {
    out_ += pretty_ ? ": " : ":";
  }
  ++top.items;
  return key;
}

void JsonSink::scalar(std::string_view text) {
  if (before_item()) {
    out_ += '"';
    out_ += text;
    out_ += '"';
  } else {
    out_ += text;
  }
}

void JsonSink::null() { scalar("null"); }
void JsonSink::boolean(bool b) { scalar(b ? "true" : "false"); }

void JsonSink::uinteger(std::uint64_t u) {
  char buf[24];
  scalar(std::string_view(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, u).ptr - buf)));
}

void JsonSink::integer(std::int64_t i) {
  char buf[24];
  scalar(std::string_view(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf)));
}

void JsonSink::floating(double d, bool single) {
  if (!std::isfinite(d)) return scalar("null");
  char buf[kFloatTextCapacity];
  const std::size_t n =
      single ? format_float_json(buf, static_cast<float>(d)) : format_double_json(buf, d);
  scalar(std::string_view(buf, n));
}

void JsonSink::string(std::string_view s) {
  before_item();
  append_json_string(out_, s);
}

void JsonSink::binary(std::string_view bytes) {
  begin_array(bytes.size());
  for (const char c : bytes) uinteger(static_cast<unsigned char>(c));
  end_array();
}

void JsonSink::begin_array(std::size_t) {
  before_item();
  out_ += '[';
  stack_.push_back(Frame{false, 0});
}

void JsonSink::begin_map(std::size_t) {
  before_item();
  out_ += '{';
  stack_.push_back(Frame{true, 0});
}

void JsonSink::end_array() {
  const bool any = stack_.back().items != 0;
  stack_.pop_back();
  if (pretty_ && any) newline_indent(stack_.size());
  out_ += ']';
}

void JsonSink::end_map() {
  const bool any = stack_.back().items != 0;
  stack_.pop_back();
  if (pretty_ && any) newline_indent(stack_.size());
  out_ += '}';
}

std::string json_key_text(const Value& key) {
  switch (key.kind()) {
    case Kind::String:
    case Kind::Binary:
    case Kind::Datetime: return key.as_string();
    default: return write_json(key);
  }
}

std::string write_json(const Value& value, JsonStyle style) {
  std::string out;
  JsonSink sink(out, style);
  write_value(value, sink);
  return out;
}

}  // namespace corvexa::core::serde
