#pragma once

// Reading declared types straight from JSON text, without the value tree:
// the text is checked and cut into a token tape (JsonTape, which accepts
// exactly what parse_json accepts), and records, enumerations, internally
// tagged and untagged unions, strings, numbers, booleans, timestamps,
// optional values and sequences are read from the tape. Any other type (a
// Json field, a map, an identifier, an externally tagged union, a type with a
// codec of its own) is read by its tree codec from a tree of that one value.
//
// The readers follow the tree codecs to the letter and answer as the
// MessagePack direct readers do (msgpack_direct.h): Done (the tree codec
// gives this very value), Refused (the tree codec refuses it too) or Unsure.
// from_json_direct takes the direct answer only when it is Done and reads
// anything else through parse_json and the tree codec, so every refusal keeps
// the tree codec's text, key path, span, line and column, and what a read
// gives never depends on the way taken.

#include <algorithm>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/serde/json_tape.h"
#include "core/serde/msgpack_direct.h"
#include "core/serde/serde.h"

namespace corvexa::core::serde {

// The direct JSON reader of a type; this one reads through a tree of the
// value.
template <class Type>
struct DirectJson {
  static DirectRead read(JsonTape::Cursor& cursor, Type& out);
};

namespace detail {

// True when a Type may hold a Value as read (a Value field keeps the spans
// of the text it came from, which a tree made from the tape does not have).
// Conservative: nesting deeper than a few levels counts as holding one.
template <class Type, int Depth = 0>
constexpr bool may_hold_value();

template <class Record, int Depth, std::size_t... Index>
constexpr bool fields_may_hold_value(std::index_sequence<Index...>) {
  using Fields = std::remove_cvref_t<decltype(RecordCodec<Record>::fields)>;
  return (may_hold_value<typename std::tuple_element_t<Index, Fields>::Member, Depth + 1>() || ...);
}

template <class Holder, int Depth, std::size_t... Index>
constexpr bool alternatives_may_hold_value(std::index_sequence<Index...>) {
  return (may_hold_value<typename UnionCodec<Holder>::template AlternativeAt<Index>, Depth + 1>() || ...);
}

template <class Type, int Depth>
constexpr bool may_hold_value() {
  constexpr int kDeepest = 16;
  if constexpr (Depth > kDeepest) {
    return true;
  } else if constexpr (std::is_same_v<std::remove_cvref_t<Type>, Value>) {
    return true;
  } else if constexpr (DescribedRecord<Type>) {
    return fields_may_hold_value<Type, Depth>(
        std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(RecordCodec<Type>::fields)>>>{});
  } else if constexpr (DescribedUnion<Type>) {
    return alternatives_may_hold_value<Type, Depth>(
        std::make_index_sequence<std::tuple_size_v<typename UnionCodec<Type>::Alternatives>>{});
  } else if constexpr (std::is_same_v<std::remove_cvref_t<Type>, std::string> ||
                       std::is_same_v<typename element_of<Type>::type, void>) {
    return false;
  } else {
    return may_hold_value<typename element_of<Type>::type, Depth + 1>();
  }
}

// The next value read by the tree codec of Type from a tree of that value
// alone; Unsure for a type whose read could have effects that a second read
// would repeat, or that could keep the tree's (unknown) spans.
template <class Type>
DirectRead json_via_tree(JsonTape::Cursor& cursor, Type& out) {
  if constexpr (!runs_no_field_reader<Type>() || may_hold_value<Type>()) {
    return DirectRead::Unsure;
  } else {
    const Value tree = cursor.peek().to_value();
    cursor.skip();
    ReadContext ctx(Source::Json, /*may_consume=*/true);
    return Codec<Type>::read(tree, out, ctx) ? DirectRead::Done : DirectRead::Refused;
  }
}

}  // namespace detail

template <class Type>
DirectRead DirectJson<Type>::read(JsonTape::Cursor& cursor, Type& out) {
  return detail::json_via_tree(cursor, out);
}

template <>
struct DirectJson<bool> {
  static DirectRead read(JsonTape::Cursor& cursor, bool& out) {
    const JsonTape::Ref t = cursor.next();
    if (t.kind() != Kind::Bool) return DirectRead::Refused;
    out = t.as_bool();
    return DirectRead::Done;
  }
};

template <class Integer>
  requires(std::integral<Integer> && !std::same_as<Integer, bool>)
struct DirectJson<Integer> {
  static DirectRead read(JsonTape::Cursor& cursor, Integer& out) {
    const JsonTape::Ref t = cursor.next();
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<Integer>::max());
    if (t.kind() == Kind::UInt && t.as_uint() <= max) {
      out = static_cast<Integer>(t.as_uint());
      return DirectRead::Done;
    }
    if constexpr (std::is_signed_v<Integer>) {
      if (t.kind() == Kind::Int && t.as_int() >= std::numeric_limits<Integer>::min()) {
        out = static_cast<Integer>(t.as_int());
        return DirectRead::Done;
      }
    }
    return DirectRead::Refused;
  }
};

template <std::floating_point Floating>
struct DirectJson<Floating> {
  static DirectRead read(JsonTape::Cursor& cursor, Floating& out) {
    const JsonTape::Ref t = cursor.next();
    switch (t.kind()) {
      case Kind::Float: out = static_cast<Floating>(t.as_float()); return DirectRead::Done;
      case Kind::UInt: out = static_cast<Floating>(static_cast<double>(t.as_uint())); return DirectRead::Done;
      case Kind::Int: out = static_cast<Floating>(static_cast<double>(t.as_int())); return DirectRead::Done;
      default: return DirectRead::Refused;
    }
  }
};

// JSON text holds only well-formed UTF-8 (the tape's reader checks every
// string and escape), so no string is checked again.
template <>
struct DirectJson<std::string> {
  static DirectRead read(JsonTape::Cursor& cursor, std::string& out) {
    const JsonTape::Ref t = cursor.next();
    if (t.kind() != Kind::String) return DirectRead::Refused;
    out.assign(t.as_string());
    return DirectRead::Done;
  }
};

template <>
struct DirectJson<Timestamp> {
  static DirectRead read(JsonTape::Cursor& cursor, Timestamp& out) {
    const JsonTape::Ref t = cursor.next();
    if (t.kind() != Kind::String) return DirectRead::Refused;
    auto parsed = core::parse_rfc3339(t.as_string());
    if (!parsed) return DirectRead::Refused;
    out = *parsed;
    return DirectRead::Done;
  }
};

template <class Type>
struct DirectJson<std::optional<Type>> {
  static DirectRead read(JsonTape::Cursor& cursor, std::optional<Type>& out) {
    if (cursor.at_null()) {
      cursor.next();
      out.reset();
      return DirectRead::Done;
    }
    return DirectJson<Type>::read(cursor, out.emplace());
  }
};

template <class Type>
struct DirectJson<std::vector<Type>> {
  static DirectRead read(JsonTape::Cursor& cursor, std::vector<Type>& out) {
    const JsonTape::Ref t = cursor.next();
    if (t.kind() != Kind::Array) return DirectRead::Refused;
    out.clear();
    // The tape knows the count: every item is in the text already.
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      const DirectRead r = DirectJson<Type>::read(cursor, out.emplace_back());
      if (r != DirectRead::Done) return r;
    }
    return DirectRead::Done;
  }
};

// Enumerations read by their declared codec: a name (JSON gives no position
// to a plain enumeration); the map form goes through the tree.
template <class Enum>
  requires DescribedEnumeration<Enum> && std::is_base_of_v<EnumCodec<Enum>, Codec<Enum>>
struct DirectJson<Enum> {
  static DirectRead read(JsonTape::Cursor& cursor, Enum& out) {
    constexpr const auto& desc = description<Enum>;
    const JsonTape::Ref t = cursor.peek();
    if (t.kind() == Kind::Map) return detail::json_via_tree(cursor, out);
    cursor.next();
    if (t.kind() != Kind::String) return DirectRead::Refused;
    const std::string_view text = t.as_string();
    if constexpr (desc.spellings.size() == 0) {
      for (std::size_t i = 0; i < desc.names.size(); ++i) {
        if (desc.names[i] == text) return out = desc.values[i], DirectRead::Done;
      }
    } else {
      for (std::size_t i = 0; i < desc.spellings.size(); ++i) {
        if (desc.spellings[i] == text) return out = desc.spelling_values[i], DirectRead::Done;
      }
    }
    return DirectRead::Refused;
  }
};

template <class Record>
  requires DescribedRecord<Record> && std::is_base_of_v<RecordCodec<Record>, Codec<Record>>
struct DirectJson<Record> {
  using Rules = RecordCodec<Record>;
  static constexpr std::size_t keyed_count = Rules::keyed_count;
  // Records whose object holds entries of a catch-all or flattened member
  // are read through the tree.
  static constexpr bool direct = !Rules::has_catch_all && !Rules::has_flatten;

  static DirectRead read(JsonTape::Cursor& cursor, Record& out) {
    if constexpr (!direct) {
      return detail::json_via_tree(cursor, out);
    } else {
      const JsonTape::Ref t = cursor.next();
      if (t.kind() == Kind::Map) return read_named(cursor, t.size(), out);
      if constexpr (!Rules::named_only) {
        if (t.kind() == Kind::Array) return read_positional(cursor, t.size(), out);
      }
      return DirectRead::Refused;
    }
  }

  // The next `count` members of an object whose head (and internal tag,
  // whose key is `tag_key`) was read; the cursor ends after the object when
  // Done.
  static DirectRead read_named(JsonTape::Cursor& cursor, std::size_t count, Record& out,
                               std::string_view tag_key = {}) {
    if constexpr (!direct) {
      return DirectRead::Unsure;
    } else {
      std::bitset<keyed_count + 1> seen;
      for (std::size_t e = 0; e < count; ++e) {
        const std::string_view key = cursor.next().as_string();
        if (!tag_key.empty() && key == tag_key) return DirectRead::Refused;  // the tag again
        const std::size_t index = Rules::field_of(key);
        if (index == detail::npos) {
          if constexpr (Rules::desc.deny_unknown) return DirectRead::Refused;
          cursor.skip();
          continue;
        }
        if (seen[index]) return DirectRead::Refused;
        seen.set(index);
        const DirectRead r = read_field_at(index, cursor, out);
        if (r != DirectRead::Done) return r;
      }
      const bool settled = [&]<std::size_t... Index>(std::index_sequence<Index...>) {
        return ((seen[Index] || Rules::template take_absent<Index>(out)) && ...);
      }(std::make_index_sequence<keyed_count>{});
      return settled ? DirectRead::Done : DirectRead::Refused;
    }
  }

  // The `count` items of an array whose head (and any tag) was read. JSON
  // refuses every surplus item, whatever the record's rules.
  static DirectRead read_positional(JsonTape::Cursor& cursor, std::size_t count, Record& out) {
    if (count > keyed_count) return DirectRead::Refused;
    DirectRead result = DirectRead::Done;
    [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      (void)((result = read_item<Index>(cursor, count, out), result == DirectRead::Done) && ...);
    }(std::make_index_sequence<keyed_count>{});
    return result;
  }

 private:
  template <std::size_t Index>
  static DirectRead read_item(JsonTape::Cursor& cursor, std::size_t count, Record& out) {
    if (Index < count) return read_field<Index>(cursor, out);
    return !Rules::desc.exact_length && Rules::template take_absent_positional<Index>(out) ? DirectRead::Done
                                                                                         : DirectRead::Refused;
  }

  static DirectRead read_field_at(std::size_t index, JsonTape::Cursor& cursor, Record& out) {
    return [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      DirectRead r = DirectRead::Unsure;
      (void)((index == Index && (r = read_field<Index>(cursor, out), true)) || ...);
      return r;
    }(std::make_index_sequence<keyed_count>{});
  }

  template <std::size_t Index>
  static DirectRead read_field(JsonTape::Cursor& cursor, Record& out) {
    constexpr const auto& f = std::get<Rules::template declared_at<Index>>(Rules::fields);
    using Member = typename Rules::template MemberAt<Index>;
    // A reader of the field's own may have effects (warnings in the log)
    // that a second read through the tree would repeat.
    if constexpr (f.has(kFieldHasReader)) {
      return DirectRead::Unsure;
    } else {
      if constexpr (f.has(kFieldNullAbsent)) {
        if (cursor.at_null()) {
          cursor.next();
          return Rules::template take_absent<Index>(out) ? DirectRead::Done : DirectRead::Refused;
        }
      }
      Member& m = detail::member_of(f, out);
      const std::uint32_t start = cursor.position();
      DirectRead r = DirectJson<Member>::read(cursor, m);
      if constexpr (f.has(kFieldLenient)) {
        if (r == DirectRead::Refused) {
          m = Member{};
          cursor.seek(start);
          cursor.skip();
          r = DirectRead::Done;
        }
      }
      return r;
    }
  }
};

template <class Holder>
  requires DescribedUnion<Holder> && std::is_base_of_v<UnionCodec<Holder>, Codec<Holder>>
struct DirectJson<Holder> {
  using Rules = UnionCodec<Holder>;
  static constexpr const auto& desc = description<Holder>;
  static constexpr std::size_t alternative_count = std::tuple_size_v<typename Rules::Alternatives>;
  template <std::size_t Index>
  using AlternativeAt = typename Rules::template AlternativeAt<Index>;

  static DirectRead read(JsonTape::Cursor& cursor, Holder& out) {
    auto& variant = out.*(desc.access);
    if constexpr (desc.tagging == Tagging::Internal) {
      return read_internal(cursor, variant);
    } else if constexpr (desc.tagging == Tagging::Untagged) {
      const std::uint32_t start = cursor.position();
      DirectRead result = DirectRead::Refused;
      [&]<std::size_t... Index>(std::index_sequence<Index...>) {
        (void)(((cursor.seek(start),
                 result = DirectJson<AlternativeAt<Index>>::read(cursor,
                                                                 variant.template emplace<AlternativeAt<Index>>())) !=
                DirectRead::Refused) ||
               ...);
      }(std::make_index_sequence<alternative_count>{});
      return result;
    } else {
      return detail::json_via_tree(cursor, out);
    }
  }

 private:
  // The alternative a tag names, or npos.
  static std::size_t alternative_of(const JsonTape::Ref& tag) {
    std::size_t found = detail::npos;
    if (tag.kind() == Kind::String) {
      for (std::size_t i = 0; i < alternative_count; ++i) {
        if (Rules::tags[i] == tag.as_string()) found = found == detail::npos ? i : found;
      }
    } else if (tag.kind() == Kind::UInt) {
      if (tag.as_uint() < alternative_count) found = static_cast<std::size_t>(tag.as_uint());
    } else {
      return detail::npos;
    }
    return found == detail::npos ? Rules::other : found;
  }

  // The tag is read where writers put it: the first member of the object, or
  // the first item of the array. An object whose tag stands elsewhere goes
  // the tree way; one that repeats it later is refused as the tree reader
  // does.
  template <class Variant>
  static DirectRead read_internal(JsonTape::Cursor& cursor, Variant& variant) {
    const JsonTape::Ref head = cursor.next();
    if (head.kind() != Kind::Map && head.kind() != Kind::Array) return DirectRead::Refused;
    if (head.size() == 0) return DirectRead::Refused;
    if (head.kind() == Kind::Map && cursor.next().as_string() != desc.tag_key) return DirectRead::Unsure;
    const std::size_t alternative = alternative_of(cursor.next());
    if (alternative == detail::npos) return DirectRead::Refused;
    DirectRead result = DirectRead::Unsure;
    [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      (void)((alternative == Index && (result = read_alternative<Index>(cursor, variant, head), true)) || ...);
    }(std::make_index_sequence<alternative_count>{});
    return result;
  }

  template <std::size_t Index, class Variant>
  static DirectRead read_alternative(JsonTape::Cursor& cursor, Variant& variant, const JsonTape::Ref& head) {
    using Chosen = AlternativeAt<Index>;
    Chosen& chosen = variant.template emplace<Chosen>();
    if (head.kind() == Kind::Map) return DirectJson<Chosen>::read_named(cursor, head.size() - 1, chosen, desc.tag_key);
    return DirectJson<Chosen>::read_positional(cursor, head.size() - 1, chosen);
  }
};

namespace detail {
// What the tape of a thread may keep once a document is read (384 KiB of
// tokens, 64 KiB of decoded strings): request bodies and provider replies
// take tens to thousands of tokens; a larger document (past about 150 KB)
// gives its storage back once it is read.
inline constexpr std::size_t kKeptTapeTokens = 16384;
inline constexpr std::size_t kKeptTapeStringBytes = 64 * 1024;

// One tape for each thread, whatever the type read, kept from one document
// to the next; `busy` while a read uses it.
struct ThreadTape {
  JsonTape tape;
  bool busy = false;
};
inline ThreadTape& thread_tape() {
  thread_local ThreadTape kept;
  return kept;
}
}  // namespace detail

// A Type read straight from JSON text, or nothing when the direct readers did
// not settle it (the text is not what parse_json accepts, a value is refused,
// or a reader is unsure).
template <class Type>
std::optional<Type> read_json_direct(std::string_view text) {
  detail::ThreadTape& kept = detail::thread_tape();
  // A tree codec reached from inside a direct read may read JSON text of its
  // own: that read takes a tape of its own.
  std::optional<JsonTape> own;
  JsonTape* tape = &kept.tape;
  if (kept.busy) {
    own.emplace();
    tape = &*own;
  }
  struct Busy {
    bool& flag;
    bool was;
    ~Busy() { flag = was; }
  } busy{kept.busy, kept.busy};
  kept.busy = true;

  std::optional<Type> out;
  if (tape->parse(text)) {
    JsonTape::Cursor cursor(*tape);
    out.emplace();
    if (DirectJson<Type>::read(cursor, *out) != DirectRead::Done) out.reset();
  }
  tape->release_beyond(detail::kKeptTapeTokens, detail::kKeptTapeStringBytes);
  return out;
}

// Reads a T from JSON text as from_json does, with the same value or the same
// error (text, key path, span, line and column): straight from the text where
// the direct readers settle it, through parse_json and the tree codec
// otherwise (every refusal included).
template <class T>
std::expected<T, Error> from_json_direct(std::string_view text) {
  static_assert(detail::runs_no_field_reader<T>() && !detail::may_hold_value<T>(),
                "a type with a field reader of its own or a Value is always read through the tree: use from_json");
  if (auto direct = read_json_direct<T>(text)) return std::move(*direct);
  return from_json<T>(text);
}

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
