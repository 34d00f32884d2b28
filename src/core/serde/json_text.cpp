#include "core/serde/json_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/serde/float_text.h"
#include "core/serde/json_reader.h"
#include "core/utf8.h"

namespace corvexa::core::serde {
namespace {

using detail::skip_plain;

// Builds the value tree from the reader's calls. Every value is made once, in
// place at the top of one stack; a container takes its own tail of the stack
// when it closes, so its vector is allocated once at its final size and each
// element moves exactly once, into it.
class TreeBuilder {
 public:
  TreeBuilder(std::vector<Value>& stack, std::vector<std::size_t>& bases) : stack_(stack), bases_(bases) {}

  void null(Span span) { push(Value(), span); }
  void boolean(bool b, Span span) { push(Value::boolean(b), span); }
  void uinteger(std::uint64_t u, Span span) { push(Value::uinteger(u), span); }
  void integer(std::int64_t i, Span span) { push(Value::integer(i), span); }
  void floating(double d, Span span) { push(Value::floating(d), span); }
  void string(std::string_view s, Span span, bool) { push(Value::string(std::string(s)), span); }
  void key(std::string_view s, Span span, bool in_source) { string(s, span, in_source); }
  void begin_array() { bases_.push_back(stack_.size()); }
  void begin_object() { bases_.push_back(stack_.size()); }

  void end_array(Span span) {
    const std::size_t base = take_base();
    Array a;
    a.reserve(stack_.size() - base);
    for (std::size_t i = base; i < stack_.size(); ++i) a.push_back(std::move(stack_[i]));
    stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(base), stack_.end());
    push(Value::array(std::move(a)), span);
  }

  void end_object(Span span) {
    const std::size_t base = take_base();
    Map m;
    m.reserve((stack_.size() - base) / 2);
    for (std::size_t i = base; i < stack_.size(); i += 2) m.emplace_back(std::move(stack_[i]), std::move(stack_[i + 1]));
    stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(base), stack_.end());
    push(Value::map(std::move(m)), span);
  }

  Value take_root() { return std::move(stack_.front()); }

 private:
  void push(Value&& v, Span span) { stack_.emplace_back(std::move(v)).set_span(span); }
  std::size_t take_base() {
    const std::size_t base = bases_.back();
    bases_.pop_back();
    return base;
  }

  // Values read and not yet taken by their container, in document order
  // (an object's keys and values alternate).
  std::vector<Value>& stack_;
  std::vector<std::size_t>& bases_;  // where each open container's items start
};

// What a reading keeps between documents on its thread: the builder's stacks
// and the reader's escape buffer. Request bodies and stored records are read
// by the thousand on the same few threads; growing and freeing these for each
// document cost page faults on every one. A document that grew them past the
// caps gives the memory back, so one huge body does not pin it to a thread.
struct ReadBuffers {
  std::vector<Value> stack;
  std::vector<std::size_t> bases;
  std::string scratch;
  bool busy = false;
};
constexpr std::size_t kKeptStackValues = 8192;  // 384 KiB of nodes
constexpr std::size_t kKeptBases = 1024;
constexpr std::size_t kKeptScratchBytes = std::size_t{256} << 10;

thread_local ReadBuffers t_read_buffers;

// Lends the thread's buffers for one document (or fresh ones if they are
// lent already), and leaves them empty and within their caps.
class LentBuffers {
 public:
  LentBuffers() : buffers_(t_read_buffers.busy ? own_ : t_read_buffers) { buffers_.busy = true; }
  ~LentBuffers() {
    buffers_.stack.clear();
    buffers_.bases.clear();
    buffers_.scratch.clear();
    if (buffers_.stack.capacity() > kKeptStackValues) std::vector<Value>().swap(buffers_.stack);
    if (buffers_.bases.capacity() > kKeptBases) std::vector<std::size_t>().swap(buffers_.bases);
    if (buffers_.scratch.capacity() > kKeptScratchBytes) std::string().swap(buffers_.scratch);
    buffers_.busy = false;
  }
  LentBuffers(const LentBuffers&) = delete;
  LentBuffers& operator=(const LentBuffers&) = delete;
  ReadBuffers* operator->() { return &buffers_; }

 private:
  ReadBuffers own_;
  ReadBuffers& buffers_;
};

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::expected<Value, Error> parse_json(std::string_view text, int max_depth) {
  LentBuffers buffers;
  TreeBuilder tree(buffers->stack, buffers->bases);
  detail::JsonReader reader(text, tree, buffers->scratch, max_depth);
  if (!reader.run()) return std::unexpected(std::move(reader.error()));
  return tree.take_root();
}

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
    p = skip_plain(p, end);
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

namespace {

// The longest text json_key_text gives a key that is not text. MessagePack
// allows a map or an array as a key; the text of a key nested inside such a
// key is escaped once more at every level, so uncut it would double in
// length with each level of a few bytes of input. Cut, the work is linear in
// the key's size.
constexpr std::size_t kMaxNonTextKeyBytes = 1024;

}  // namespace

std::string json_key_text(const Value& key) {
  switch (key.kind()) {
    case Kind::String:
    case Kind::Binary:
    case Kind::Datetime: return key.as_string();
    default: {
      std::string text = write_json(key);
      text.resize(utf8_floor_boundary(text, kMaxNonTextKeyBytes));  // on a character boundary
      return text;
    }
  }
}

namespace {

// About the length of `value` as compact JSON text (exact for plain ASCII
// strings and short numbers), so the writer allocates its output once.
std::size_t compact_size_hint(const Value& value) {
  switch (value.kind()) {
    case Kind::String:
    case Kind::Datetime:
    case Kind::WideInt: return value.as_string().size() + 2;
    case Kind::Binary: return value.as_string().size() * 4 + 2;
    case Kind::Array: {
      std::size_t n = 2 + value.as_array().size();
      for (const auto& item : value.as_array()) n += compact_size_hint(item);
      return n;
    }
    case Kind::Map: {
      std::size_t n = 2 + value.as_map().size() * 2;
      for (const auto& [k, v] : value.as_map()) n += compact_size_hint(k) + compact_size_hint(v);
      return n;
    }
    default: return 8;
  }
}

}  // namespace

std::string write_json(const Value& value, JsonStyle style) {
  std::string out;
  // Pretty text adds indentation that the hint leaves out; it grows as needed.
  out.reserve(compact_size_hint(value) + 16);
  JsonSink sink(out, style);
  write_value(value, sink);
  return out;
}

}  // namespace corvexa::core::serde
