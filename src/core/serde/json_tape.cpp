/*
 * Turns the reader's callbacks into a flat, preorder token array and answers lookups on it by
 * index arithmetic. parse() clears the vectors, then runs a reader that drives Builder, which
 * appends tokens and keeps the indices of unclosed containers in open_. Each token's next index
 * lets lookups, element ranges and tree conversion hop over a whole value without visiting its
 * contents. For [1,[2]] the tokens are Array, UInt, Array, UInt, and both arrays end with next =
 * 4.
 */
#include "core/serde/json_tape.h"

#include <cstring>

#include "core/serde/json_reader.h"

namespace corvexa::core::serde {

// Appends the reader's calls to the tape: one token per value, a container's
// token completed (its count and the index after its contents) when it closes.
class JsonTape::Builder {
 public:
  explicit Builder(JsonTape& tape) : tape_(tape) {}

  void null(Span) { scalar(Kind::Null); }
  void boolean(bool b, Span) { scalar(Kind::Bool).b = b; }
  void uinteger(std::uint64_t u, Span) { scalar(Kind::UInt).u = u; }
  void integer(std::int64_t i, Span) { scalar(Kind::Int).i = i; }
  void floating(double d, Span) { scalar(Kind::Float).d = d; }
  void string(std::string_view s, Span, bool in_source) {
    Token& t = scalar(Kind::String);
    t.count = static_cast<std::uint32_t>(s.size());
    t.in_source = in_source;
    if (in_source) {
      // The offset is relative to text_, so parse() must set text_ before the reader runs.
      t.offset = static_cast<std::uint32_t>(s.data() - tape_.text_.data());
    } else {
      t.offset = static_cast<std::uint32_t>(tape_.strings_.size());
      tape_.strings_.append(s);
    }
  }
  // A key is an ordinary String token directly before its value, so it also raises the open map's
  // count.
  void key(std::string_view s, Span span, bool in_source) { string(s, span, in_source); }
  void begin_array() { open(Kind::Array); }
  void begin_object() { open(Kind::Map); }
  void end_array(Span) { close(1); }
  void end_object(Span) { close(2); }

 private:
  Token& scalar(Kind kind) {
    // Counts the new value in its parent before appending. The returned reference lasts only until
    // the next append, which may move the tokens.
    if (!tape_.open_.empty()) ++tape_.tokens_[tape_.open_.back()].count;
    Token& t = tape_.tokens_.emplace_back();
    t.kind = kind;
    t.in_source = true;
    t.count = 0;
    t.offset = 0;
    t.u = 0;
    t.next = static_cast<std::uint32_t>(tape_.tokens_.size());
    return t;
  }
  void open(Kind kind) {
    scalar(kind);
    // Stores an index rather than a pointer because tokens_ can reallocate while the container is
    // open.
    tape_.open_.push_back(static_cast<std::uint32_t>(tape_.tokens_.size() - 1));
  }
  // `per_item`: tokens that each element adds at the container's own level
  // (a member is a key and a value).
  void close(std::uint32_t per_item) {
    const std::uint32_t at = tape_.open_.back();
    tape_.open_.pop_back();
    Token& t = tape_.tokens_[at];
    t.next = static_cast<std::uint32_t>(tape_.tokens_.size());
    // {"a":1,"b":2} has counted 4 tokens by now; divided by 2 that gives 2 members.
    t.count /= per_item;  // until now: values and keys directly inside
  }

  JsonTape& tape_;
};

std::expected<void, Error> JsonTape::parse(std::string_view text) {
  text_ = text;
  // Clearing comes before the size check, so a text refused as too large also drops the previous
  // document.
  tokens_.clear();
  open_.clear();
  strings_.clear();
  // Tokens address the text with 32-bit offsets.
  if (text.size() > kMaxTextBytes) {
    Error too_large;
    too_large.message = "JSON text too large";
    return std::unexpected(std::move(too_large));
  }
  Builder builder(*this);
  detail::JsonReader reader(text, builder, scratch_);
  if (!reader.run()) {
    // Containers still open at the error have unfinished counts and next indices; with no tokens
    // left, root() returns an empty Ref.
    tokens_.clear();
    return std::unexpected(std::move(reader.error()));
  }
  return {};
}

void JsonTape::release_beyond(std::size_t max_tokens, std::size_t max_string_bytes) {
  if (tokens_.capacity() <= max_tokens && strings_.capacity() <= max_string_bytes &&
      scratch_.capacity() <= max_string_bytes) {
    return;
  }
  tokens_ = {};
  open_ = {};
  strings_ = {};
  scratch_ = {};
}

JsonTape::Ref JsonTape::root() const { return tokens_.empty() ? Ref() : Ref(this, 0); }

JsonTape::Ref JsonTape::Ref::operator[](std::string_view key) const {
  Ref found;
  members({&key, 1}, {&found, 1});
  return found;
}

// `found` needs at least as many slots as `keys`. If `keys` repeats a name, only its first slot is
// filled.
void JsonTape::Ref::members(std::span<const std::string_view> keys, std::span<Ref> found) const {
  if (!is_map()) return;
  const std::uint32_t end = token().next;
  for (std::uint32_t i = index_ + 1; i < end;) {
    const std::uint32_t value = i + 1;
    const std::string_view name = Ref(tape_, i).as_string();
    for (std::size_t k = 0; k < keys.size(); ++k) {
      // Length and first byte first: most members differ there.
      if (keys[k].size() == name.size() &&
          (name.empty() || (keys[k][0] == name[0] && std::memcmp(keys[k].data(), name.data(), name.size()) == 0))) {
        // The scan goes on after a match, so a later duplicate overwrites this: {"a":1,"a":2}
        // yields 2.
        found[k] = Ref(tape_, value);
        break;
      }
    }
    // Jumps over nested contents: in {"a":[1,2],"b":3} the array at index 2 has next = 5, the key
    // "b".
    i = tape_->tokens_[value].next;
  }
}

Value JsonTape::Ref::to_value() const {
  switch (kind()) {
    case Kind::Bool: return Value::boolean(as_bool());
    case Kind::UInt: return Value::uinteger(as_uint());
    case Kind::Int: return Value::integer(as_int());
    case Kind::Float: return Value::floating(as_float());
    case Kind::String: return Value::string(std::string(as_string()));
    case Kind::Array: {
      Array items;
      items.reserve(size());
      for (const Ref item : elements()) items.push_back(item.to_value());
      return Value::array(std::move(items));
    }
    case Kind::Map: {
      Map entries;
      entries.reserve(size());
      const std::uint32_t end = token().next;
      // Duplicate members are all kept here, unlike in operator[], which yields just the last.
      for (std::uint32_t i = index_ + 1; i < end;) {
        const Ref key(tape_, i);
        const Ref value(tape_, i + 1);
        entries.emplace_back(Value::string(std::string(key.as_string())), value.to_value());
        i = value.token().next;
      }
      return Value::map(std::move(entries));
    }
    // Covers null and the empty Ref, whose kind() is Null.
    default: return Value();
  }
}

JsonTape::Ref::Range JsonTape::Ref::elements() const {
  // Equal indices end the loop before any dereference, so a null tape_ is fine here.
  if (!is_array()) return Range{Iterator(tape_, 0), Iterator(tape_, 0)};
  return Range{Iterator(tape_, index_ + 1), Iterator(tape_, token().next)};
}

}  // namespace corvexa::core::serde
