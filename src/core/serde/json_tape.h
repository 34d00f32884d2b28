#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/error.h"
#include "core/serde/value.h"

namespace corvexa::core::serde {

// A JSON document read into one flat array of tokens, for readers that pick a
// few fields out of many small documents (the payloads of a streamed reply)
// without building a tree: strings stay views of the text unless they hold
// escapes, and the tape keeps its storage from one document to the next.
// It accepts exactly what parse_json accepts, with the same errors and the
// same numbers (UInt, Int, Float). Not for concurrent use.
class JsonTape {
 public:
  class Ref;
  class Cursor;

  // The longest text a tape reads ("JSON text too large").
  static constexpr std::size_t kMaxTextBytes = UINT32_MAX;

  // Reads `text`, replacing the previous document. The tape refers into
  // `text`, which must stay alive and unchanged while its Refs are used. On
  // failure the tape holds no document.
  std::expected<void, Error> parse(std::string_view text);

  // The document's top-level value; empty when the last parse failed or
  // there was none.
  Ref root() const;

  // Gives back the storage kept from earlier documents when it has grown past
  // `max_tokens` tokens or `max_string_bytes` bytes of decoded strings (the
  // current document is dropped with it), so that one huge document does not
  // stay in memory for the tape's lifetime.
  void release_beyond(std::size_t max_tokens, std::size_t max_string_bytes);

 private:
  friend class Ref;
  friend class Cursor;
  class Builder;

  struct Token {
    Kind kind;
    bool in_source;        // String: the bytes lie in the text, else in strings_
    std::uint32_t count;   // Array: elements; Map: members; String: bytes
    std::uint32_t next;    // index of the token after this value (and its contents)
    std::uint32_t offset;  // String: where its bytes start
    union {
      bool b;
      std::uint64_t u;
      std::int64_t i;
      double d;
    };
  };

  std::string_view text_;
  std::vector<Token> tokens_;
  std::vector<std::uint32_t> open_;  // containers not yet closed
  std::string strings_;              // decoded strings that held escapes
  std::string scratch_;
};

// One value of a JsonTape: a cheap handle (copy freely) valid while the tape
// holds the same document. A Ref may be empty (nothing found): every query of
// an empty Ref answers as for a missing value (kind() is Null, exists() false).
class JsonTape::Ref {
 public:
  Ref() = default;

  bool exists() const { return tape_ != nullptr; }
  Kind kind() const { return tape_ ? token().kind : Kind::Null; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_map() const { return kind() == Kind::Map; }
  bool is_integer() const { return kind() == Kind::UInt || kind() == Kind::Int; }
  bool is_number() const { return is_integer() || kind() == Kind::Float; }

  // The payload; only on a Ref of the matching kind (String, Bool, UInt,
  // Int, Float).
  std::string_view as_string() const {
    const Token& t = token();
    return std::string_view((t.in_source ? tape_->text_.data() : tape_->strings_.data()) + t.offset, t.count);
  }
  bool as_bool() const { return token().b; }
  std::uint64_t as_uint() const { return token().u; }
  std::int64_t as_int() const { return token().i; }
  double as_float() const { return token().d; }
  // Elements of an Array or members of a Map; 0 for anything else.
  std::size_t size() const { return is_array() || is_map() ? token().count : 0; }

  // The value of member `key` of a Map: the last one when the key is given
  // more than once (as parse_json_value keeps it); empty when there is none or
  // this is not a Map.
  Ref operator[](std::string_view key) const;
  // The same for several keys in one pass over the members: `found[k]` is set
  // to the value of `keys[k]` where there is one and left as it was elsewhere.
  void members(std::span<const std::string_view> keys, std::span<Ref> found) const;
  template <std::size_t N>
  std::array<Ref, N> members(const std::array<std::string_view, N>& keys) const {
    std::array<Ref, N> found{};
    members(std::span<const std::string_view>(keys), std::span<Ref>(found));
    return found;
  }

  // Elements of an Array, in order (nothing for any other kind):
  // `for (JsonTape::Ref item : ref.elements())`.
  class Iterator {
   public:
    Ref operator*() const { return Ref(tape_, index_); }
    Iterator& operator++() {
      index_ = tape_->tokens_[index_].next;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    friend class Ref;
    Iterator(const JsonTape* tape, std::uint32_t index) : tape_(tape), index_(index) {}
    const JsonTape* tape_;
    std::uint32_t index_;
  };
  struct Range {
    Iterator b, e;
    Iterator begin() const { return b; }
    Iterator end() const { return e; }
  };
  Range elements() const;

  // The value as a tree of its own (copies of its strings, every span
  // unknown), for readers that take a part of the document through a value
  // tree. An empty Ref gives null.
  Value to_value() const;

 private:
  friend class JsonTape;
  friend class JsonTape::Cursor;
  Ref(const JsonTape* tape, std::uint32_t index) : tape_(tape), index_(index) {}
  const Token& token() const { return tape_->tokens_[index_]; }

  const JsonTape* tape_ = nullptr;
  std::uint32_t index_ = 0;
};

// Walks a tape's document in order, as readers that take values straight
// from it need: next() gives the value at the cursor and steps into it (to
// its first item, if it is a container) or past it; skip() steps past the
// value at the cursor and everything inside it. A map's items come as key,
// value, key, value. Valid while the tape holds the same document; the
// caller never steps past the document's end (container counts say where
// items end).
class JsonTape::Cursor {
 public:
  explicit Cursor(const JsonTape& tape) : tape_(&tape) {}

  Ref peek() const { return Ref(tape_, at_); }
  Ref next() { return Ref(tape_, at_++); }
  void skip() { at_ = tape_->tokens_[at_].next; }
  bool at_null() const { return tape_->tokens_[at_].kind == Kind::Null; }

  std::uint32_t position() const { return at_; }
  void seek(std::uint32_t position) { at_ = position; }

 private:
  const JsonTape* tape_;
  std::uint32_t at_ = 0;
};

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
