#pragma once

// Declaring records, enumerations and unions for the record codec.
//
// A type takes part by a `serde_describe` function beside it, in its own
// namespace (found by argument-dependent lookup), that returns its declaration
// as a constant:
//
//   struct Message { Role role; MessageContent content; bool pinned = false;
//                    std::optional<Timestamp> timestamp; };
//
//   constexpr auto serde_describe(serde::Tag<Message>) {
//     using serde::field;
//     return serde::record<Message>("Message",
//         field("role", &Message::role),
//         field("content", &Message::content),
//         field("pinned", &Message::pinned).defaulted(),
//         field("timestamp", &Message::timestamp).omit_if_none());
//   }
//
// Enumerations name their values once, in position order:
//
//   constexpr auto serde_describe(serde::Tag<Role>) {
//     return serde::enumeration<Role>("Role", {{Role::System, "system"}, ...});
//   }
//
// Unions wrap a std::variant member and list their alternatives in the order
// readers try them (which is also the position an integer tag selects):
//
//   constexpr auto serde_describe(serde::Tag<ContentBlock>) {
//     return serde::internally_tagged("ContentBlock", "type", &ContentBlock::value,
//         serde::alternative<ContentBlock::Text>("Text", "text"), ...);
//   }
//
// This header is light (no codec templates): record headers include it; code
// that reads or writes includes "core/serde/serde.h".

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace corvexa::core::serde {

class Value;
class ReadContext;
class Sink;

// The argument by which `serde_describe` overloads are told apart.
template <class T>
struct Tag {
  using type = T;
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// Per-field rules, combined by the builder methods of Field.
// (The Has* flags say which hooks are set: comparing a hook with nullptr is
// not a constant expression for every compiler.)
enum FieldFlag : std::uint16_t {
  kFieldCatchAll = 1,     // collects the keys no other field takes
  kFieldNullAbsent = 2,   // null reads as if the key were absent
  kFieldLenient = 4,      // an unreadable value reads as the member's empty value
  kFieldDefaulted = 8,    // absent: keep the member's initial value
  kFieldHasDefault = 16,  // make_default is set
  kFieldHasOmit = 32,     // omit is set
  kFieldHasReader = 64,   // reader is set
  kFieldHasWriter = 128,  // writer is set
  kFieldFlatten = 256,    // a record whose keys sit in the enclosing record's map
  kFieldEmbed = 512,      // a record whose fields stand in the enclosing record's place
};

// One field of a record: its key, its member and its rules. Built with
// `field(key, &Record::member)` and the builder methods, all constexpr.
//
// When a key is absent a reader takes, in this order: the `default_with`
// function's value; the member's initial value when `defaulted()` (or the
// whole record is `defaults_from_record()`); nothing for a std::optional
// member; otherwise it fails with "missing field `key`".
template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;

  std::string_view key;
  M C::*member = nullptr;
  std::string_view legacy_key{};   // a second key read as this field
  std::string_view doc{};          // description, for schema emission
  std::string_view expecting{};    // number type name in errors ("usize")
  M (*make_default)() = nullptr;
  bool (*omit)(const M&) = nullptr;
  bool (*reader)(const Value&, M&, ReadContext&) = nullptr;
  void (*writer)(const M&, Sink&) = nullptr;
  std::uint16_t flags = 0;

  constexpr bool has(FieldFlag flag) const { return (flags & flag) != 0; }

  // Absent: keep the member's initial value (from the record's initializer).
  constexpr Field defaulted() const { return with_flag(kFieldDefaulted); }
  // Absent: the value of `fn`, which may differ from the record's initializer.
  constexpr Field default_with(M (*fn)()) const {
    Field f = with_flag(kFieldHasDefault);
    f.make_default = fn;
    return f;
  }
  // Writers leave the field out when `fn` says so. In the positional shape only
  // a tail of left-out fields is dropped; one before a written field is written.
  constexpr Field omit_if(bool (*fn)(const M&)) const {
    Field f = with_flag(kFieldHasOmit);
    f.omit = fn;
    return f;
  }
  constexpr Field omit_if_none() const
    requires detail::is_optional<M>::value
  {
    return omit_if([](const M& m) { return !m.has_value(); });
  }
  constexpr Field omit_if_empty() const {
    return omit_if([](const M& m) { return m.empty(); });
  }
  // Null reads as if the key were absent (a std::optional member does this
  // by itself).
  constexpr Field null_as_absent() const { return with_flag(kFieldNullAbsent); }
  // A value the member's reader refuses reads as the member's empty value
  // (M{}) instead of failing the record.
  constexpr Field lenient() const { return with_flag(kFieldLenient); }
  // Reads the member with `fn` in place of its type's reader. `fn` reports a
  // failure through the context (ctx.invalid_type(...), ctx.custom(...)).
  constexpr Field read_with(bool (*fn)(const Value&, M&, ReadContext&)) const {
    Field f = with_flag(kFieldHasReader);
    f.reader = fn;
    return f;
  }
  // Writes the member with `fn` (exactly one value) in place of its type's writer.
  constexpr Field write_with(void (*fn)(const M&, Sink&)) const {
    Field f = with_flag(kFieldHasWriter);
    f.writer = fn;
    return f;
  }
  // A legacy key read as this field; given together with the key it is a
  // duplicate. Writers use only the key.
  constexpr Field alias(std::string_view legacy) const {
    Field f = *this;
    f.legacy_key = legacy;
    return f;
  }
  constexpr Field describe(std::string_view text) const {
    Field f = *this;
    f.doc = text;
    return f;
  }
  // The type name used in this field's number errors ("usize" for a
  // std::size_t, whose C++ type is the same as u64's).
  constexpr Field expect_as(std::string_view name) const {
    Field f = *this;
    f.expecting = name;
    return f;
  }

 private:
  constexpr Field with_flag(std::uint16_t flag) const {
    Field f = *this;
    f.flags = static_cast<std::uint16_t>(f.flags | flag);
    return f;
  }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return Field<C, M>{key, member};
}

// The member that collects every key the record does not declare (a
// std::map<std::string, T>, an OrderedMap<T> or a JSON object). At most one per
// record; writers put its entries at its place in the declaration order. It
// takes no part in the positional shape, and a record that has one is read
// from a map only (an array is refused as a wrong type).
template <class C, class M>
constexpr Field<C, M> catch_all(M C::*member) {
  Field<C, M> f{{}, member};
  f.flags = kFieldCatchAll;
  return f;
}

// A member record whose keys stand in the enclosing record's own map, after
// the enclosing record's fields, instead of under a key of its own. It must be
// the last field (a record has either a catch-all or a flattened member).
// Readers hand it the entries with text keys that no other field took, once
// the map has been read; entries with integer keys are dropped (such a record
// has no positions), and an array is refused. Writers always write the
// enclosing record as a map, whatever shape the sink asks for.
template <class C, class M>
constexpr Field<C, M> flatten(M C::*member) {
  Field<C, M> f{{}, member};
  f.flags = kFieldFlatten;
  return f;
}

// A member record whose fields stand in the enclosing record at the member's
// place, exactly as if they were declared there: in the named shape under
// their own keys (aliases, defaults, readers, writers and omission rules
// included), in the positional shape at their positions among the enclosing
// record's fields. A group of fields several records share is declared once
// this way, and the stored forms are those of the records that spelled the
// fields out. The embedded record's own record-wide rules do not apply,
// except that `defaults_from_record()` makes each of its fields defaulted
// (as `defaulted()` on the embedding field does); the enclosing record's
// rules apply to them. Any number of members may be embedded, at any place,
// in records with or without a catch-all or a flattened member.
template <class C, class M>
constexpr Field<C, M> embed(M C::*member) {
  Field<C, M> f{{}, member};
  f.flags = kFieldEmbed;
  return f;
}

// A record: a name (used in "struct Name" texts) and its fields in declaration
// order.
template <class C, class... Fs>
struct Record {
  using Class = C;
  std::string_view name;
  std::tuple<Fs...> fields;
  bool all_defaulted = false;
  bool surplus_fewer = false;
  bool named_only = false;
  bool optionals_positional = false;
  bool exact_length = false;
  bool deny_unknown = false;
  std::string_view doc{};

  // Every absent key keeps the member's initial value, as settings records
  // want (a missing section reads as the default record).
  constexpr Record defaults_from_record() const {
    Record r = *this;
    r.all_defaulted = true;
    return r;
  }
  // Values beyond the last field of the positional shape are refused with
  // "invalid length {n}, expected fewer elements in array" in every format
  // (TOML text included, which otherwise drops them).
  constexpr Record surplus_fewer_in_array() const {
    Record r = *this;
    r.surplus_fewer = true;
    return r;
  }
  // The positional shape must hold every field: a shorter array is refused
  // ("invalid length {n}, expected struct Name with {P} elements") even when
  // the missing fields could be absent in the named shape.
  constexpr Record exact_length_in_array() const {
    Record r = *this;
    r.exact_length = true;
    return r;
  }
  // The record has no positional form: readers refuse an array ("invalid
  // type: sequence, expected struct Name") and writers always write a map
  // keyed by field names, whatever shape the sink asks for.
  // In the positional shape an optional field with no default of its own
  // must be given (null for absent): an array that ends before it is refused
  // with "invalid length". The named shape still reads its absence as none.
  constexpr Record optionals_required_in_array() const {
    Record r = *this;
    r.optionals_positional = true;
    return r;
  }
  constexpr Record named_only_form() const {
    Record r = *this;
    r.named_only = true;
    return r;
  }
  // A key the record does not declare fails the read with "unknown field
  // `k`, expected ..." (listing the keys) instead of being skipped.
  constexpr Record deny_unknown_keys() const {
    Record r = *this;
    r.deny_unknown = true;
    return r;
  }
  constexpr Record describe(std::string_view text) const {
    Record r = *this;
    r.doc = text;
    return r;
  }
};

template <class C, class... Fs>
constexpr Record<C, Fs...> record(std::string_view name, Fs... fields) {
  static_assert((std::is_base_of_v<typename Fs::Class, C> && ...), "fields of another type");
  return Record<C, Fs...>{name, std::tuple<Fs...>{fields...}};
}

// An enumeration: its values with their names, in position order (the
// position is what MessagePack readers accept as an unsigned integer).
// `accepting` lists, when an enumeration has more spellings than names, every
// spelling that readers take, in the order their errors list them; writers
// still write the names.
template <class E, std::size_t N, std::size_t A = 0>
struct Enumeration {
  std::string_view name;
  std::array<E, N> values;
  std::array<std::string_view, N> names;
  std::array<E, A> spelling_values{};
  std::array<std::string_view, A> spellings{};

  template <std::size_t M>
  constexpr Enumeration<E, N, M> accepting(const std::pair<E, std::string_view> (&entries)[M]) const {
    Enumeration<E, N, M> e{name, values, names, {}, {}};
    for (std::size_t i = 0; i < M; ++i) {
      e.spelling_values[i] = entries[i].first;
      e.spellings[i] = entries[i].second;
    }
    return e;
  }
};

template <class E, std::size_t N>
constexpr Enumeration<E, N> enumeration(std::string_view name,
                                        const std::pair<E, std::string_view> (&entries)[N]) {
  Enumeration<E, N> e{name, {}, {}};
  for (std::size_t i = 0; i < N; ++i) {
    e.values[i] = entries[i].first;
    e.names[i] = entries[i].second;
  }
  return e;
}

// One alternative of a union: `name` is the variant's own name (used in
// "struct variant Union::Name" texts), `tag` the text written as an internal
// tag or as the key of an externally tagged union (the name when empty).
template <class A>
struct Alternative {
  using Type = A;
  std::string_view name;
  std::string_view tag;
  bool other = false;

  constexpr std::string_view wire() const { return tag.empty() ? name : tag; }
  // This (unit) alternative takes every tag no other alternative has.
  constexpr Alternative otherwise() const {
    Alternative a = *this;
    a.other = true;
    return a;
  }
};

template <class A>
constexpr Alternative<A> alternative(std::string_view name, std::string_view tag = {}) {
  return Alternative<A>{name, tag};
}

enum class Tagging : std::uint8_t {
  External,  // {"tag": value}; unit alternatives as the plain tag
  Internal,  // {"tag_key": "tag", fields...} or [tag, fields...]
  Untagged,  // the alternative's own form; readers try them in order
};

template <class U, class V, class... As>
struct Union {
  using Class = U;
  using Variant = V;
  Tagging tagging;
  std::string_view name;
  std::string_view tag_key;
  V U::*access;
  std::tuple<Alternative<As>...> alternatives;
};

template <class U, class V, class... As>
constexpr Union<U, V, As...> externally_tagged(std::string_view name, V U::*access,
                                               Alternative<As>... alternatives) {
  return {Tagging::External, name, {}, access, {alternatives...}};
}

template <class U, class V, class... As>
constexpr Union<U, V, As...> internally_tagged(std::string_view name, std::string_view tag_key,
                                               V U::*access, Alternative<As>... alternatives) {
  return {Tagging::Internal, name, tag_key, access, {alternatives...}};
}

template <class U, class V, class... As>
constexpr Union<U, V, As...> untagged(std::string_view name, V U::*access,
                                      Alternative<As>... alternatives) {
  return {Tagging::Untagged, name, {}, access, {alternatives...}};
}

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
