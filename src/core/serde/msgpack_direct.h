#pragma once

// Reading declared types straight from MessagePack bytes, without the value
// tree: records, enumerations, internally tagged and untagged unions,
// strings, numbers, booleans, timestamps, optional values and sequences are
// read from a cursor; any other type (a Json or Value field, a map, an
// identifier, an externally tagged union, a type with a codec of its own) is
// read by its tree codec from a tree of that one value. A field with a reader
// of its own sends the whole document the tree way.
//
// Every direct reader follows its tree codec to the letter, and says when it
// cannot: it answers Done (the tree codec gives this very value), Refused
// (the tree codec refuses this value too) or Unsure. from_msgpack (serde.h)
// takes the direct answer only when it is Done; anything else reads the whole
// document through the tree, so a refusal carries the tree codec's own error
// text, span and key path, and what a read gives never depends on the way
// taken.

#include <algorithm>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/serde/codec.h"
#include "core/serde/json_codec.h"
#include "core/serde/msgpack.h"
#include "core/serde/msgpack_cursor.h"
#include "core/utf8.h"

namespace corvexa::core::serde {

enum class DirectRead : std::uint8_t {
  Done,     // read; the tree codec gives the same value
  Refused,  // the tree codec refuses this value too
  Unsure,   // not settled here: read the whole document through the tree
};

// The direct reader of a type; this one reads through a tree of the value.
template <class Type>
struct DirectMsgpack {
  static DirectRead read(MsgpackCursor& cursor, Type& out);
};

namespace detail {

// The next value read by `read(tree, ctx)` from a tree of that value alone.
template <class Read>
DirectRead direct_via_tree(MsgpackCursor& cursor, Read&& read) {
  const std::size_t start = cursor.position();
  cursor.skip();
  auto tree = parse_msgpack(cursor.bytes().subspan(start, cursor.position() - start),
                            MsgpackReadOptions{.max_depth = cursor.max_depth()});
  if (!tree) return DirectRead::Unsure;
  ReadContext ctx(Source::MessagePack, /*may_consume=*/true);
  return read(*tree, ctx) ? DirectRead::Done : DirectRead::Refused;
}

// True when reading a Type runs no field reader of its own (lenient readers
// log what they drop): a read through the tree that could be read again, in
// full, when the direct read is not settled, must not repeat such effects.
// Conservative: nesting deeper than a few levels, and declared types with a
// codec of their own, count as running one.
template <class Type, int Depth = 0>
constexpr bool runs_no_field_reader();

template <class Record, int Depth, std::size_t... Index>
constexpr bool fields_run_no_reader(std::index_sequence<Index...>) {
  constexpr const auto& fields = RecordCodec<Record>::fields;
  using Fields = std::remove_cvref_t<decltype(fields)>;
  return ((!std::get<Index>(fields).has(kFieldHasReader) &&
           runs_no_field_reader<typename std::tuple_element_t<Index, Fields>::Member, Depth + 1>()) &&
          ...);
}

template <class Holder, int Depth, std::size_t... Index>
constexpr bool alternatives_run_no_reader(std::index_sequence<Index...>) {
  return (runs_no_field_reader<typename UnionCodec<Holder>::template AlternativeAt<Index>, Depth + 1>() && ...);
}

template <class Type>
struct element_of {
  using type = void;
};
template <template <class...> class Container, class Element, class... Rest>
  requires(!Described<Container<Element, Rest...>>)
struct element_of<Container<Element, Rest...>> {
  using type = Element;
};
template <class Key, class Mapped, class... Rest>
struct element_of<std::map<Key, Mapped, Rest...>> {
  using type = Mapped;
};
template <class Key, class Mapped, class... Rest>
struct element_of<std::unordered_map<Key, Mapped, Rest...>> {
  using type = Mapped;
};

template <class Type, int Depth>
constexpr bool runs_no_field_reader() {
  constexpr int kDeepest = 16;
  if constexpr (Depth > kDeepest) {
    return false;
  } else if constexpr (DescribedRecord<Type>) {
    return std::is_base_of_v<RecordCodec<Type>, Codec<Type>> &&
           fields_run_no_reader<Type, Depth>(
               std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(RecordCodec<Type>::fields)>>>{});
  } else if constexpr (DescribedUnion<Type>) {
    return std::is_base_of_v<UnionCodec<Type>, Codec<Type>> &&
           alternatives_run_no_reader<Type, Depth>(
               std::make_index_sequence<std::tuple_size_v<typename UnionCodec<Type>::Alternatives>>{});
  } else if constexpr (Described<Type>) {
    return std::is_base_of_v<EnumCodec<Type>, Codec<Type>>;
  } else if constexpr (std::is_same_v<std::remove_cvref_t<Type>, std::string> ||
                       std::is_same_v<typename element_of<Type>::type, void>) {
    return true;  // a leaf: text, numbers, Json, Value, identifiers
  } else {
    return runs_no_field_reader<typename element_of<Type>::type, Depth + 1>();
  }
}

// The next value read by the tree codec of Type; Unsure for a type whose
// read could have effects that a second read would repeat.
template <class Type>
DirectRead read_via_tree(MsgpackCursor& cursor, Type& out) {
  if constexpr (!runs_no_field_reader<Type>()) {
    return DirectRead::Unsure;
  } else {
    return direct_via_tree(cursor, [&](const Value& v, ReadContext& ctx) { return Codec<Type>::read(v, out, ctx); });
  }
}

inline bool is_text(const MsgpackToken& t) { return t.kind == Kind::String || t.kind == Kind::Binary; }

// Items a sequence reserves room for before they are read.
inline constexpr std::size_t kMaxDirectReserve = 256;

}  // namespace detail

template <class Type>
DirectRead DirectMsgpack<Type>::read(MsgpackCursor& cursor, Type& out) {
  return detail::read_via_tree(cursor, out);
}

template <>
struct DirectMsgpack<bool> {
  static DirectRead read(MsgpackCursor& cursor, bool& out) {
    const MsgpackToken t = cursor.next();
    if (t.kind != Kind::Bool) return DirectRead::Refused;
    out = t.boolean;
    return DirectRead::Done;
  }
};

template <class Integer>
  requires(std::integral<Integer> && !std::same_as<Integer, bool>)
struct DirectMsgpack<Integer> {
  static DirectRead read(MsgpackCursor& cursor, Integer& out) {
    const MsgpackToken t = cursor.next();
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<Integer>::max());
    if (t.kind == Kind::UInt && t.uint <= max) {
      out = static_cast<Integer>(t.uint);
      return DirectRead::Done;
    }
    if constexpr (std::is_signed_v<Integer>) {
      if (t.kind == Kind::Int && t.sint >= std::numeric_limits<Integer>::min()) {
        out = static_cast<Integer>(t.sint);
        return DirectRead::Done;
      }
    }
    return DirectRead::Refused;
  }
};

template <std::floating_point Floating>
struct DirectMsgpack<Floating> {
  static DirectRead read(MsgpackCursor& cursor, Floating& out) {
    const MsgpackToken t = cursor.next();
    switch (t.kind) {
      case Kind::Float: out = static_cast<Floating>(t.number); return DirectRead::Done;
      case Kind::UInt: out = static_cast<Floating>(static_cast<double>(t.uint)); return DirectRead::Done;
      case Kind::Int: out = static_cast<Floating>(static_cast<double>(t.sint)); return DirectRead::Done;
      default: return DirectRead::Refused;
    }
  }
};

template <>
struct DirectMsgpack<std::string> {
  static DirectRead read(MsgpackCursor& cursor, std::string& out) {
    const MsgpackToken t = cursor.next();
    if (!detail::is_text(t) || !core::utf8_valid(t.text)) return DirectRead::Refused;
    out.assign(t.text);
    return DirectRead::Done;
  }
};

template <>
struct DirectMsgpack<Timestamp> {
  static DirectRead read(MsgpackCursor& cursor, Timestamp& out) {
    const MsgpackToken t = cursor.next();
    if (!detail::is_text(t)) return DirectRead::Refused;
    auto parsed = core::parse_rfc3339(t.text);
    if (!parsed) return DirectRead::Refused;
    out = *parsed;
    return DirectRead::Done;
  }
};

template <class Type>
struct DirectMsgpack<std::optional<Type>> {
  static DirectRead read(MsgpackCursor& cursor, std::optional<Type>& out) {
    if (cursor.at_null()) {
      cursor.next();
      out.reset();
      return DirectRead::Done;
    }
    return DirectMsgpack<Type>::read(cursor, out.emplace());
  }
};

template <class Type>
struct DirectMsgpack<std::vector<Type>> {
  static DirectRead read(MsgpackCursor& cursor, std::vector<Type>& out) {
    const std::size_t start = cursor.position();
    const MsgpackToken t = cursor.next();
    if (t.kind == Kind::Binary) {
      cursor.seek(start);
      return detail::read_via_tree(cursor, out);
    }
    if (t.kind != Kind::Array) return DirectRead::Refused;
    out.clear();
    // A header may claim as many items as there are bytes left, each of
    // which may still be refused: room grows with the items read.
    out.reserve(std::min(t.count, detail::kMaxDirectReserve));
    for (std::size_t i = 0; i < t.count; ++i) {
      const DirectRead r = DirectMsgpack<Type>::read(cursor, out.emplace_back());
      if (r != DirectRead::Done) return r;
    }
    return DirectRead::Done;
  }
};

// Declared types read by a codec of their own (not the declared one) go
// through the tree.
template <class Enum>
  requires DescribedEnumeration<Enum> && std::is_base_of_v<EnumCodec<Enum>, Codec<Enum>>
struct DirectMsgpack<Enum> {
  static DirectRead read(MsgpackCursor& cursor, Enum& out) {
    constexpr const auto& desc = description<Enum>;
    const std::size_t start = cursor.position();
    const MsgpackToken t = cursor.next();
    if (detail::is_text(t)) {
      if constexpr (desc.spellings.size() == 0) {
        for (std::size_t i = 0; i < desc.names.size(); ++i) {
          if (desc.names[i] == t.text) return out = desc.values[i], DirectRead::Done;
        }
      } else {
        for (std::size_t i = 0; i < desc.spellings.size(); ++i) {
          if (desc.spellings[i] == t.text) return out = desc.spelling_values[i], DirectRead::Done;
        }
      }
      return DirectRead::Refused;
    }
    if (t.kind == Kind::UInt && !t.signed_form) {
      if (t.uint >= desc.values.size()) return DirectRead::Refused;
      out = desc.values[static_cast<std::size_t>(t.uint)];
      return DirectRead::Done;
    }
    if (t.kind == Kind::Map) {
      cursor.seek(start);
      return detail::read_via_tree(cursor, out);
    }
    return DirectRead::Refused;
  }
};

template <class Record>
  requires DescribedRecord<Record> && std::is_base_of_v<RecordCodec<Record>, Codec<Record>>
struct DirectMsgpack<Record> {
  using Rules = RecordCodec<Record>;
  static constexpr std::size_t keyed_count = Rules::keyed_count;
  // Records whose map holds entries of a catch-all or flattened member are
  // read through the tree.
  static constexpr bool direct = !Rules::has_catch_all && !Rules::has_flatten;

  static DirectRead read(MsgpackCursor& cursor, Record& out) {
    if constexpr (!direct) {
      return detail::read_via_tree(cursor, out);
    } else {
      const std::size_t start = cursor.position();
      const MsgpackToken t = cursor.next();
      if (t.kind == Kind::Map) return read_named(cursor, t.count, out);
      if constexpr (!Rules::named_only) {
        if (t.kind == Kind::Array) return read_positional(cursor, t.count, out);
        if (t.kind == Kind::Binary) {
          cursor.seek(start);
          return detail::read_via_tree(cursor, out);
        }
      }
      return DirectRead::Refused;
    }
  }

  // The next `count` entries of a map whose head (and internal tag, whose
  // key is `tag_key`) was read; the cursor ends after the map when Done.
  static DirectRead read_named(MsgpackCursor& cursor, std::size_t count, Record& out, std::string_view tag_key = {}) {
    if constexpr (!direct) {
      return DirectRead::Unsure;
    } else {
      std::bitset<keyed_count + 1> seen;
      for (std::size_t e = 0; e < count; ++e) {
        const MsgpackToken key = cursor.next();
        std::size_t index;
        if (detail::is_text(key)) {
          if (!tag_key.empty() && key.text == tag_key) return DirectRead::Refused;  // the tag again
          index = key.kind == Kind::String ? Rules::field_of(key.text) : binary_key_field(key.text);
        } else if (key.kind == Kind::UInt && !key.signed_form) {
          index = key.uint < keyed_count ? static_cast<std::size_t>(key.uint) : detail::npos;
        } else {
          return DirectRead::Refused;
        }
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

  // The `count` items of an array whose head (and any tag) was read. In
  // MessagePack every surplus item is refused, whatever the record's rules.
  static DirectRead read_positional(MsgpackCursor& cursor, std::size_t count, Record& out) {
    if (count > keyed_count) return DirectRead::Refused;
    DirectRead result = DirectRead::Done;
    [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      (void)((result = read_item<Index>(cursor, count, out), result == DirectRead::Done) && ...);
    }(std::make_index_sequence<keyed_count>{});
    return result;
  }

 private:
  // The field a bin key names: the first whose key or legacy key it is, as
  // the tree reader looks it up.
  static std::size_t binary_key_field(std::string_view text) {
    for (std::size_t i = 0; i < keyed_count; ++i) {
      if (Rules::keys[i] == text || (!Rules::legacy_keys[i].empty() && Rules::legacy_keys[i] == text)) return i;
    }
    return detail::npos;
  }

  template <std::size_t Index>
  static DirectRead read_item(MsgpackCursor& cursor, std::size_t count, Record& out) {
    if (Index < count) return read_field<Index>(cursor, out);
    return !Rules::desc.exact_length && Rules::template take_absent_positional<Index>(out) ? DirectRead::Done
                                                                                         : DirectRead::Refused;
  }

  static DirectRead read_field_at(std::size_t index, MsgpackCursor& cursor, Record& out) {
    return [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      DirectRead r = DirectRead::Unsure;
      (void)((index == Index && (r = read_field<Index>(cursor, out), true)) || ...);
      return r;
    }(std::make_index_sequence<keyed_count>{});
  }

  template <std::size_t Index>
  static DirectRead read_field(MsgpackCursor& cursor, Record& out) {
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
      const std::size_t start = cursor.position();
      DirectRead r = DirectMsgpack<Member>::read(cursor, m);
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
struct DirectMsgpack<Holder> {
  using Rules = UnionCodec<Holder>;
  static constexpr const auto& desc = description<Holder>;
  static constexpr std::size_t alternative_count = std::tuple_size_v<typename Rules::Alternatives>;
  template <std::size_t Index>
  using AlternativeAt = typename Rules::template AlternativeAt<Index>;

  static DirectRead read(MsgpackCursor& cursor, Holder& out) {
    auto& variant = out.*(desc.access);
    if constexpr (desc.tagging == Tagging::Internal) {
      return read_internal(cursor, variant);
    } else if constexpr (desc.tagging == Tagging::Untagged) {
      const std::size_t start = cursor.position();
      DirectRead result = DirectRead::Refused;
      [&]<std::size_t... Index>(std::index_sequence<Index...>) {
        (void)(((cursor.seek(start),
                 result = DirectMsgpack<AlternativeAt<Index>>::read(
                     cursor, variant.template emplace<AlternativeAt<Index>>())) != DirectRead::Refused) ||
               ...);
      }(std::make_index_sequence<alternative_count>{});
      return result;
    } else {
      return detail::read_via_tree(cursor, out);
    }
  }

 private:
  // The alternative a tag names, or npos.
  static std::size_t alternative_of(const MsgpackToken& tag) {
    std::size_t found = detail::npos;
    if (detail::is_text(tag)) {
      for (std::size_t i = 0; i < alternative_count; ++i) {
        if (Rules::tags[i] == tag.text) found = found == detail::npos ? i : found;
      }
    } else if (tag.kind == Kind::UInt && !tag.signed_form) {
      if (tag.uint < alternative_count) found = static_cast<std::size_t>(tag.uint);
    } else {
      return detail::npos;
    }
    return found == detail::npos ? Rules::other : found;
  }

  // The tag is read where writers put it: the first entry of the map, or
  // the first item of the array. A map whose tag stands elsewhere goes the
  // tree way; one that repeats it later is refused as the tree reader does.
  // (Scanning a map for its tag would read every nested tag map again.)
  template <class Variant>
  static DirectRead read_internal(MsgpackCursor& cursor, Variant& variant) {
    const MsgpackToken head = cursor.next();
    if (head.kind != Kind::Map && head.kind != Kind::Array) return DirectRead::Refused;
    if (head.count == 0) return DirectRead::Refused;
    if (head.kind == Kind::Map) {
      const MsgpackToken key = cursor.next();
      if (!detail::is_text(key) || key.text != desc.tag_key) return DirectRead::Unsure;
    }
    const std::size_t alternative = alternative_of(cursor.next());
    if (alternative == detail::npos) return DirectRead::Refused;
    DirectRead result = DirectRead::Unsure;
    [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      (void)((alternative == Index && (result = read_alternative<Index>(cursor, variant, head), true)) || ...);
    }(std::make_index_sequence<alternative_count>{});
    return result;
  }

  template <std::size_t Index, class Variant>
  static DirectRead read_alternative(MsgpackCursor& cursor, Variant& variant, const MsgpackToken& head) {
    using Chosen = AlternativeAt<Index>;
    Chosen& chosen = variant.template emplace<Chosen>();
    if (head.kind == Kind::Map) return DirectMsgpack<Chosen>::read_named(cursor, head.count - 1, chosen, desc.tag_key);
    return DirectMsgpack<Chosen>::read_positional(cursor, head.count - 1, chosen);
  }
};

// A Type read straight from MessagePack bytes, or nothing when the direct
// readers did not settle it (the bytes are not what parse_msgpack accepts,
// a value is refused, or a reader is unsure): from_msgpack then reads the
// tree, and gives the value or the error it always gave.
template <class Type>
std::optional<Type> read_msgpack_direct(std::span<const std::uint8_t> bytes, const MsgpackReadOptions& options) {
  if (!msgpack_well_formed(bytes, options)) return std::nullopt;
  MsgpackCursor cursor(bytes, options.max_depth);
  std::optional<Type> out(std::in_place);
  if (DirectMsgpack<Type>::read(cursor, *out) != DirectRead::Done) return std::nullopt;
  return out;
}

// A sequence of Element read one element at a time: each straight from the
// bytes, or, where the direct readers do not settle it, through a tree of
// that element alone. It gives what the tree codec of the whole sequence
// gives (the elements, or the first refusal with its key path and its span in
// `bytes`), but a refused element costs only its own tree: a stored array of
// millions of items is refused at its first bad one without a tree of the
// rest. Nothing when `bytes` are not a well-formed array (the whole-tree
// reader answers then).
template <class Element>
std::optional<std::expected<std::vector<Element>, Error>> read_msgpack_sequence(
    std::span<const std::uint8_t> bytes, const MsgpackReadOptions& options) {
  if (!msgpack_well_formed(bytes, options)) return std::nullopt;
  MsgpackCursor cursor(bytes, options.max_depth);
  const MsgpackToken head = cursor.next();
  if (head.kind != Kind::Array) return std::nullopt;
  std::vector<Element> out;
  out.reserve(std::min(head.count, detail::kMaxDirectReserve));
  for (std::size_t i = 0; i < head.count; ++i) {
    const std::size_t start = cursor.position();
    Element& element = out.emplace_back();
    if (DirectMsgpack<Element>::read(cursor, element) == DirectRead::Done) continue;
    cursor.seek(start);
    cursor.skip();
    // The element stands one level down in the document.
    auto tree = parse_msgpack(bytes.subspan(start, cursor.position() - start),
                              MsgpackReadOptions{.max_depth = options.max_depth - 1});
    if (!tree) return std::nullopt;
    ReadContext ctx(Source::MessagePack, /*may_consume=*/true);
    element = Element{};
    if (!Codec<Element>::read(*tree, element, ctx)) {
      ctx.push_index(i);
      Error error = ctx.take_error();
      if (error.span.known()) {
        error.span.begin += static_cast<std::uint32_t>(start);
        error.span.end += static_cast<std::uint32_t>(start);
      }
      return std::unexpected(std::move(error));
    }
  }
  return out;
}

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
