#pragma once

// The generic reader and writer of every type the records hold.
//
// Codec<T> has two static functions:
//   bool read(const Value& v, T& out, ReadContext& ctx);  // false: ctx holds the error
//   void write(const T& v, Sink& sink);
// `out` starts as a value-initialised T (or the member as the enclosing
// record's initializer left it); readers replace its content, never append.
//
// Built in: bool, the integer types (range-checked: "invalid value: integer
// `-1`, expected u32"), float and double (integers accepted), std::string,
// std::filesystem::path (a string),
// std::optional (null is absent), std::vector, std::set, std::map<std::string, T>,
// OrderedMap<T>, Value (any value as is), Timestamp (RFC 3339 text), types with
// `to_string()` and a static `parse(std::string_view)` (such as a UUID), and
// every type declared with `serde_describe` (records, enumerations, unions;
// see describe.h). Json has its codec in json_codec.h.

#include <algorithm>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/serde/describe.h"
#include "core/serde/error.h"
#include "core/serde/ordered_map.h"
#include "core/serde/sink.h"
#include "core/time.h"
#include "core/serde/value.h"

namespace corvexa::core::serde {
using core::Timestamp;

template <class T>
struct Codec;

// ---------------------------------------------------------------------------
// Out-of-line pieces shared by all instantiations (codec.cpp).
namespace detail {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

bool read_bool(const Value& v, bool& out, ReadContext& ctx);
bool read_unsigned(const Value& v, std::uint64_t max, std::string_view name, std::uint64_t& out,
                   ReadContext& ctx);
bool read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view name,
                 std::int64_t& out, ReadContext& ctx);
bool read_float(const Value& v, std::string_view name, double& out, ReadContext& ctx);
bool read_string(const Value& v, std::string& out, ReadContext& ctx);
// A string as a path ("invalid type: {found}, expected path string").
bool read_path(const Value& v, std::filesystem::path& out, ReadContext& ctx);
bool read_timestamp(const Value& v, Timestamp& out, ReadContext& ctx);
bool read_any(const Value& v, Value& out, ReadContext& ctx);
// The text of a map key that names an entry of a string-keyed map.
bool read_key(const Value& key, std::string& out, ReadContext& ctx);
// The text of a string-like value for a parser of its own (UUIDs, say).
bool read_text(const Value& v, std::string_view& out, ReadContext& ctx);

// Which field a map key names: a string (or MessagePack bin) by key or legacy
// key, an unsigned integer by position; npos for a key no field has. False,
// with the error recorded, for a key of another kind.
bool match_field_key(const Value& key, std::span<const std::string_view> keys,
                     std::span<const std::string_view> legacy, std::size_t& index, ReadContext& ctx);

// The head of an externally tagged value (also every enumeration): a plain
// name, a one-entry map {name: payload}, or (MessagePack) a position.
// `payload` is null for the plain forms.
bool read_external_head(const Value& v, std::span<const std::string_view> names, std::size_t& index,
                        const Value*& payload, ReadContext& ctx);
// The same where names and positions differ (an enumeration with more
// spellings than values): a text is looked up in `names`, a position must lie
// below `positions`; `by_position` says which one `index` is.
bool read_external_head(const Value& v, std::span<const std::string_view> names, std::size_t positions,
                        std::size_t& index, bool& by_position, const Value*& payload, ReadContext& ctx);
// The payload of a unit variant in map form: null, or in TOML (which has no
// null) an empty table or an empty array ("expected empty table", "expected
// empty array", "expected table, found integer").
bool check_unit_payload(const Value& payload, ReadContext& ctx);

// The TOML name of a value's type: "string", "integer", "float", "boolean",
// "datetime", "array", "table".
std::string_view toml_type_name(const Value& v);

// TOML text only: the table of a struct variant may hold only the variant's
// fields; any other key fails the read, before any field is read, with
// "unexpected keys in table: {keys}, available keys: {fields}" (the unknown
// keys sorted, the fields in declaration order, each list joined by ", ").
bool check_struct_variant_keys(const Map& entries, std::span<const std::string_view> keys,
                               std::span<const std::string_view> legacy, ReadContext& ctx);

// The tag of an internally tagged value: the `tag_key` entry of a map (its
// position in `tag_entry`) or the first element of an array, naming an
// alternative by tag or position; `other` (or npos) takes every unknown tag.
bool read_internal_tag(const Value& v, std::string_view tag_key, std::span<const std::string_view> tags,
                       std::size_t other, std::string_view union_name, std::size_t& alternative,
                       std::size_t& tag_entry, ReadContext& ctx);

bool untagged_mismatch(const Value& v, std::string_view union_name, ReadContext& ctx);

// MessagePack readers take binary data where a sequence is expected: one
// unsigned integer element per byte.
inline bool bytes_read_as_sequence(const Value& v, const ReadContext& ctx) {
  return v.kind() == Kind::Binary && ctx.source() == Source::MessagePack;
}
Value bytes_as_sequence(const Value& v);

template <class D>
struct is_record : std::false_type {};
template <class C, class... Fs>
struct is_record<Record<C, Fs...>> : std::true_type {};
template <class D>
struct is_enumeration : std::false_type {};
template <class E, std::size_t N, std::size_t A>
struct is_enumeration<Enumeration<E, N, A>> : std::true_type {};
template <class D>
struct is_union : std::false_type {};
template <class U, class V, class... As>
struct is_union<Union<U, V, As...>> : std::true_type {};

}  // namespace detail

// ---------------------------------------------------------------------------
// Declared types.

template <class T>
concept Described = requires { serde_describe(Tag<T>{}); };

template <class T>
inline constexpr auto description = serde_describe(Tag<T>{});

template <class T>
concept DescribedRecord = Described<T> && detail::is_record<std::remove_cvref_t<decltype(description<T>)>>::value;
template <class T>
concept DescribedEnumeration =
    Described<T> && detail::is_enumeration<std::remove_cvref_t<decltype(description<T>)>>::value;
template <class T>
concept DescribedUnion = Described<T> && detail::is_union<std::remove_cvref_t<decltype(description<T>)>>::value;

// The map types a catch-all field may have.
template <class M>
struct CatchAll;

namespace detail {
// std::map and OrderedMap as catch-alls.
template <class M, class V>
struct StringMapCatchAll {
  // Reads `v` and sets it under `key` (a later key replaces an earlier one);
  // `key` is taken only on success.
  static bool insert(M& m, std::string& key, const Value& v, ReadContext& ctx) {
    V value{};
    if (!Codec<V>::read(v, value, ctx)) return false;
    m.insert_or_assign(std::move(key), std::move(value));
    return true;
  }
  static std::size_t size(const M& m) { return m.size(); }
  static void write_entries(const M& m, Sink& sink) {
    for (const auto& [k, v] : m) {
      sink.string(k);
      Codec<V>::write(v, sink);
    }
  }
};
}  // namespace detail

template <class V>
struct CatchAll<std::map<std::string, V>> : detail::StringMapCatchAll<std::map<std::string, V>, V> {};
template <class V>
struct CatchAll<OrderedMap<V>> : detail::StringMapCatchAll<OrderedMap<V>, V> {};

// Records.
template <class T>
struct RecordCodec {
  static constexpr const auto& desc = description<T>;
  using Fields = std::remove_cvref_t<decltype(desc.fields)>;
  static constexpr std::size_t N = std::tuple_size_v<Fields>;

  // Declaration position of the catch-all or flattened member, N when there
  // is none.
  static constexpr std::size_t S = []<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t found = N;
    ((found = (found == N && (std::get<I>(desc.fields).flags & (kFieldCatchAll | kFieldFlatten)) != 0) ? I : found),
     ...);
    return found;
  }(std::make_index_sequence<N>{});
  static constexpr bool special_has(FieldFlag flag) {
    if constexpr (S == N) {
      return false;
    } else {
      return (std::get<S>(desc.fields).flags & flag) != 0;
    }
  }
  static constexpr bool has_catch_all = special_has(kFieldCatchAll);
  static constexpr bool has_flatten = special_has(kFieldFlatten);
  // Fields other than the catch-all or flattened member: the ones with a key
  // and a position.
  static constexpr std::size_t P = S < N ? N - 1 : N;

  static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
    return (((std::get<I>(desc.fields).flags & (kFieldCatchAll | kFieldFlatten)) != 0 ? 1 : 0) + ... + 0) <= 1;
  }(std::make_index_sequence<N>{}), "a record has at most one catch-all or flattened member");
  static_assert(!has_flatten || S == N - 1, "the flattened member must be the last field");

  // Declaration position of the keyed field I (the catch-all or flattened
  // member is skipped).
  template <std::size_t I>
  static constexpr std::size_t D = I < S ? I : I + 1;

  template <std::size_t I>
  using MemberAt = typename std::tuple_element_t<D<I>, Fields>::Member;

  static constexpr std::array<std::string_view, P> keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, P>{std::get<D<I>>(desc.fields).key...};
  }(std::make_index_sequence<P>{});
  static constexpr std::array<std::string_view, P> legacy_keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, P>{std::get<D<I>>(desc.fields).legacy_key...};
  }(std::make_index_sequence<P>{});

  // Every key and legacy key with its field, in byte order, for lookups by
  // binary search (records of the configuration have over a hundred keys).
  struct KeyEntry {
    std::string_view key;
    std::size_t index;
  };
  static constexpr std::size_t key_count = [] {
    std::size_t n = P;
    for (std::string_view legacy : legacy_keys) n += legacy.empty() ? 0 : 1;
    return n;
  }();
  static constexpr std::array<KeyEntry, key_count> sorted_keys = [] {
    std::array<KeyEntry, key_count> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < P; ++i) {
      out[n++] = KeyEntry{keys[i], i};
      if (!legacy_keys[i].empty()) out[n++] = KeyEntry{legacy_keys[i], i};
    }
    std::sort(out.begin(), out.end(), [](const KeyEntry& a, const KeyEntry& b) { return a.key < b.key; });
    return out;
  }();

  // The field a text key names, or npos.
  static std::size_t field_of(std::string_view key) {
    const auto it = std::lower_bound(sorted_keys.begin(), sorted_keys.end(), key,
                                     [](const KeyEntry& e, std::string_view k) { return e.key < k; });
    return it != sorted_keys.end() && it->key == key ? it->index : detail::npos;
  }

  static constexpr bool is_unit = P == 0 && !has_catch_all;
  // Read from a map only, and always written as one.
  static constexpr bool named_only = desc.named_only || has_catch_all || has_flatten;

  static bool read(const Value& v, T& out, ReadContext& ctx) {
    return read_as(v, out, ctx, RecordLabel{{}, desc.name});
  }

  // Reads from a map (named shape) or an array (positional shape); `label`
  // names the record in texts ("struct variant ContentBlock::Text").
  static bool read_as(const Value& v, T& out, ReadContext& ctx, const RecordLabel& label) {
    if (v.is_map()) return read_named(v, v.as_map(), detail::npos, out, ctx);
    if constexpr (!named_only) {
      constexpr Surplus surplus = desc.surplus_fewer ? Surplus::Fewer : Surplus::ByFormat;
      if (v.is_array()) return read_positional(v, std::span<const Value>(v.as_array()), out, ctx, label, surplus);
      if (detail::bytes_read_as_sequence(v, ctx)) {
        const Value items = detail::bytes_as_sequence(v);
        return read_positional(items, std::span<const Value>(items.as_array()), out, ctx, label, surplus);
      }
    }
    return ctx.invalid_type(v, label);
  }

  // Reads the entries of `whole` except the one at `skip` (an internal tag).
  static bool read_named(const Value& whole, const Map& entries, std::size_t skip, T& out, ReadContext& ctx) {
    std::bitset<P + 1> seen;
    [[maybe_unused]] Map rest;  // the flattened member's entries
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (e == skip) continue;
      const Value& key = entries[e].first;
      if constexpr (has_flatten) {
        if (key.kind() == Kind::UInt || key.kind() == Kind::Int) continue;
      }
      std::size_t index;
      if (key.kind() == Kind::String) {
        index = field_of(key.as_string());
      } else if (!detail::match_field_key(key, keys, legacy_keys, index, ctx)) {
        return false;
      }
      if (index == detail::npos) {
        if constexpr (desc.deny_unknown) {
          return ctx.unknown_field(key, key.is_string() ? std::string_view(key.as_string()) : std::string_view(),
                                   keys);
        } else if constexpr (has_catch_all) {
          if (!collect(key, entries[e].second, out, ctx)) return false;
        } else if constexpr (has_flatten) {
          rest.emplace_back(key, entries[e].second);
        }
        continue;
      }
      if (seen[index]) return ctx.duplicate_field(key, keys[index]);
      seen.set(index);
      if (!read_field_at(index, entries[e].second, out, ctx)) {
        // The key as written: a legacy key names itself in the path.
        ctx.push_key(key.is_string() ? std::string_view(key.as_string()) : keys[index]);
        return false;
      }
    }
    const bool settled = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (settle_absent<I>(seen[I], whole, out, ctx) && ...);
    }(std::make_index_sequence<P>{});
    if constexpr (has_flatten) {
      if (!settled) return false;
      using F = SpecialMember<>;
      static_assert(DescribedRecord<F>, "a flattened member is a declared record");
      Value flat = Value::map(std::move(rest));
      flat.set_span(whole.span());
      return RecordCodec<F>::read_named(flat, flat.as_map(), detail::npos, special_member(out), ctx);
    } else {
      return settled;
    }
  }

  // What values beyond the last field meet: `InSequence` (the content of a
  // union alternative) "expected {P} elements in sequence"; `ByFormat` (a
  // record read on its own) the same, except that TOML text drops them and a
  // TOML tree refuses them as "expected fewer elements in array"; `Fewer`
  // (a record that asks for it) that refusal in every format.
  enum class Surplus : std::uint8_t { InSequence, ByFormat, Fewer };

  static bool read_positional(const Value& whole, std::span<const Value> items, T& out, ReadContext& ctx,
                              const RecordLabel& label, Surplus surplus = Surplus::InSequence) {
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (read_item<I>(whole, items, out, ctx, label) && ...);
    }(std::make_index_sequence<P>{});
    if (!ok) return false;
    if (items.size() <= P) return true;
    if (surplus == Surplus::ByFormat && ctx.source() == Source::Toml) return true;
    if (surplus == Surplus::Fewer || (surplus == Surplus::ByFormat && ctx.source() == Source::TomlValue)) {
      return ctx.invalid_length(whole, items.size(), "fewer elements in array");
    }
    return ctx.invalid_length_in_sequence(whole, items.size(), P);
  }

  static void write(const T& v, Sink& sink) { write_tagged(v, sink, {}, {}); }

  // Writes the record, led by the entry `tag_key: tag` when `tag` is not
  // empty (internally tagged unions).
  static void write_tagged(const T& v, Sink& sink, std::string_view tag_key, std::string_view tag) {
    if (sink.shape() == Shape::Named || named_only) {
      write_named(v, sink, tag_key, tag);
    } else {
      const std::size_t lead = tag.empty() ? 0 : 1;
      // Only a tail of left-out fields is dropped, so positions stay right.
      std::size_t written = 0;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((written = omitted<I>(v, sink) ? written : I + 1), ...);
      }(std::make_index_sequence<P>{});
      sink.begin_array(lead + written);
      if (lead) sink.string(tag);
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I < written ? write_field<I>(v, sink) : void()), ...);
      }(std::make_index_sequence<P>{});
      sink.end_array();
    }
  }

  // Writes the record as a map keyed by field names, whatever the sink's shape.
  static void write_named(const T& v, Sink& sink, std::string_view tag_key = {}, std::string_view tag = {}) {
    const std::size_t lead = tag.empty() ? 0 : 1;
    sink.begin_map(lead + entry_count(v, sink));
    if (lead) {
      sink.string(tag_key);
      sink.string(tag);
    }
    write_entries(v, sink);
    sink.end_map();
  }

  // The number of map entries the named form of `v` has, and those entries
  // (the catch-all's or flattened member's at its place in the declaration).
  static std::size_t entry_count(const T& v, const Sink& sink) {
    std::size_t count = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((count += omitted<I>(v, sink) ? 0u : 1u), ...);
    }(std::make_index_sequence<P>{});
    if constexpr (has_catch_all) count += CatchAll<SpecialMember<>>::size(special_member(v));
    if constexpr (has_flatten) count += RecordCodec<SpecialMember<>>::entry_count(special_member(v), sink);
    return count;
  }
  static void write_entries(const T& v, Sink& sink) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((write_special_at<I>(v, sink), omitted<I>(v, sink) ? void() : (sink.string(keys[I]), write_field<I>(v, sink))),
       ...);
    }(std::make_index_sequence<P>{});
    write_special_at<P>(v, sink);
  }

 private:
  // The catch-all's or flattened member's type (used only when there is one).
  template <class U = T>
  using SpecialMember = typename std::tuple_element_t<S, std::remove_cvref_t<decltype(description<U>.fields)>>::Member;

  template <class U>
  static auto& special_member(U& v) {
    return v.*(std::get<S>(desc.fields).member);
  }

  // Writes the catch-all's or flattened member's entries when it stands just
  // before keyed field I (I == P: after the last keyed field).
  template <std::size_t I>
  static void write_special_at(const T& v, Sink& sink) {
    if constexpr (has_catch_all && I == S) {
      CatchAll<SpecialMember<>>::write_entries(special_member(v), sink);
    } else if constexpr (has_flatten && I == S) {
      RecordCodec<SpecialMember<>>::write_entries(special_member(v), sink);
    }
  }

  // Field I of a positional record: its value, or its default past the end.
  // A required field past the end fails with its own position as the count.
  template <std::size_t I>
  static bool read_item(const Value& whole, std::span<const Value> items, T& out, ReadContext& ctx,
                        const RecordLabel& label) {
    if (I >= items.size()) return (!desc.exact_length && take_absent_positional<I>(out)) || ctx.invalid_length(whole, I, label, P);
    if (read_field<I>(items[I], out, ctx)) return true;
    ctx.push_key(keys[I]);
    return false;
  }

  // Field I of a named record after all entries: seen, defaulted, or missing.
  template <std::size_t I>
  static bool settle_absent(bool seen, const Value& whole, T& out, ReadContext& ctx) {
    return seen || take_absent<I>(out) || ctx.missing_field(whole, keys[I]);
  }

  static bool read_field_at(std::size_t index, const Value& v, T& out, ReadContext& ctx) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool ok = true;
      (void)((index == I && (ok = read_field<I>(v, out, ctx), true)) || ...);
      return ok;
    }(std::make_index_sequence<P>{});
  }

  template <std::size_t I>
  static bool read_field(const Value& v, T& out, ReadContext& ctx) {
    constexpr const auto& f = std::get<D<I>>(desc.fields);
    using M = MemberAt<I>;
    M& m = out.*(f.member);
    if constexpr (f.has(kFieldNullAbsent)) {
      if (v.is_null()) return take_absent<I>(out) || ctx.missing_field(v, f.key);
    }
    std::string_view saved;
    if constexpr (!f.expecting.empty()) {
      saved = ctx.expecting_override();
      ctx.set_expecting_override(f.expecting);
    }
    bool ok;
    if constexpr (f.has(kFieldHasReader)) {
      ok = f.reader(v, m, ctx);
    } else {
      ok = Codec<M>::read(v, m, ctx);
    }
    if constexpr (!f.expecting.empty()) ctx.set_expecting_override(saved);
    if constexpr (f.has(kFieldLenient)) {
      if (!ok) {
        m = M{};
        ctx.clear_error();
        ok = true;
      }
    }
    return ok;
  }

  // take_absent for a field past the end of a positional record.
  template <std::size_t I>
  static bool take_absent_positional(T& out) {
    constexpr const auto& f = std::get<D<I>>(desc.fields);
    if constexpr (desc.optionals_positional && detail::is_optional<MemberAt<I>>::value &&
                  !f.has(kFieldHasDefault) && !f.has(kFieldDefaulted)) {
      return false;
    } else {
      return take_absent<I>(out);
    }
  }
  // Gives an absent field its default; false when it has none (required).
  template <std::size_t I>
  static bool take_absent(T& out) {
    constexpr const auto& f = std::get<D<I>>(desc.fields);
    if constexpr (f.has(kFieldHasDefault)) {
      out.*(f.member) = f.make_default();
      return true;
    } else {
      return f.has(kFieldDefaulted) || desc.all_defaulted || detail::is_optional<MemberAt<I>>::value;
    }
  }

  static bool collect(const Value& key, const Value& v, T& out, ReadContext& ctx) {
    std::string text;
    if (!detail::read_key(key, text, ctx)) return false;
    if (CatchAll<SpecialMember<>>::insert(special_member(out), text, v, ctx)) return true;
    ctx.push_key(text);
    return false;
  }

  // Field I is left out: by its own rule, or because it is an absent
  // optional value and the sink has no null (TOML).
  template <std::size_t I>
  static bool omitted(const T& v, const Sink& sink) {
    constexpr const auto& f = std::get<D<I>>(desc.fields);
    const auto& m = v.*(f.member);
    if constexpr (detail::is_optional<MemberAt<I>>::value) {
      if (!m.has_value() && sink.omits_absent()) return true;
    }
    if constexpr (f.has(kFieldHasOmit)) {
      return f.omit(m);
    } else {
      return false;
    }
  }

  template <std::size_t I>
  static void write_field(const T& v, Sink& sink) {
    constexpr const auto& f = std::get<D<I>>(desc.fields);
    if constexpr (f.has(kFieldHasWriter)) {
      f.writer(v.*(f.member), sink);
    } else {
      Codec<MemberAt<I>>::write(v.*(f.member), sink);
    }
  }
};

template <class T>
  requires DescribedRecord<T>
struct Codec<T> : RecordCodec<T> {};

// Enumerations: written as their name; read from the name, a one-entry map
// {name: null}, or (MessagePack) the position.
template <class E>
struct EnumCodec {
  static constexpr const auto& desc = description<E>;

  static bool read(const Value& v, E& out, ReadContext& ctx) {
    std::size_t index;
    const Value* payload;
    if constexpr (desc.spellings.size() == 0) {
      if (!detail::read_external_head(v, desc.names, index, payload, ctx)) return false;
      out = desc.values[index];
    } else {
      bool by_position;
      if (!detail::read_external_head(v, desc.spellings, desc.values.size(), index, by_position, payload, ctx)) {
        return false;
      }
      out = by_position ? desc.values[index] : desc.spelling_values[index];
    }
    return payload == nullptr || detail::check_unit_payload(*payload, ctx);
  }
  static void write(const E& v, Sink& sink) {
    for (std::size_t i = 0; i < desc.values.size(); ++i) {
      if (desc.values[i] == v) return sink.string(desc.names[i]);
    }
    sink.integer(static_cast<std::int64_t>(v));
  }
};

template <class E>
  requires DescribedEnumeration<E>
struct Codec<E> : EnumCodec<E> {};

// The declared name of an enumeration value (empty for an undeclared one).
template <class E>
  requires DescribedEnumeration<E>
constexpr std::string_view name_of(E value) {
  const auto& desc = description<E>;
  for (std::size_t i = 0; i < desc.values.size(); ++i) {
    if (desc.values[i] == value) return desc.names[i];
  }
  return {};
}

// The enumeration value whose declared name is exactly `name`, or nothing.
template <class E>
  requires DescribedEnumeration<E>
constexpr std::optional<E> from_name(std::string_view name) {
  const auto& desc = description<E>;
  for (std::size_t i = 0; i < desc.names.size(); ++i) {
    if (desc.names[i] == name) return desc.values[i];
  }
  return std::nullopt;
}

// Unions.
template <class T>
struct UnionCodec {
  static constexpr const auto& desc = description<T>;
  using Alternatives = std::remove_cvref_t<decltype(desc.alternatives)>;
  static constexpr std::size_t K = std::tuple_size_v<Alternatives>;
  template <std::size_t I>
  using Alt = typename std::tuple_element_t<I, Alternatives>::Type;

  static constexpr std::array<std::string_view, K> names = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, K>{std::get<I>(desc.alternatives).name...};
  }(std::make_index_sequence<K>{});
  static constexpr std::array<std::string_view, K> tags = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, K>{std::get<I>(desc.alternatives).wire()...};
  }(std::make_index_sequence<K>{});
  static constexpr std::size_t other = [] {
    std::size_t found = detail::npos;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((std::get<I>(desc.alternatives).other ? (found = I, 0) : 0), ...);
    }(std::make_index_sequence<K>{});
    return found;
  }();

  template <std::size_t I>
  static constexpr bool unit_alternative() {
    if constexpr (std::is_same_v<Alt<I>, std::monostate>) {
      return true;
    } else if constexpr (DescribedRecord<Alt<I>>) {
      return RecordCodec<Alt<I>>::is_unit;
    } else {
      return false;
    }
  }

  static bool read(const Value& v, T& out, ReadContext& ctx) {
    auto& variant = out.*(desc.access);
    if constexpr (desc.tagging == Tagging::Internal) {
      std::size_t alt, tag_entry;
      if (!detail::read_internal_tag(v, desc.tag_key, tags, other, desc.name, alt, tag_entry, ctx)) return false;
      return dispatch(alt, [&]<std::size_t I>() {
        using A = Alt<I>;
        static_assert(DescribedRecord<A>, "alternatives of an internally tagged union are records");
        A& a = variant.template emplace<A>();
        const RecordLabel label{desc.name, names[I]};
        if (v.is_map()) return RecordCodec<A>::read_named(v, v.as_map(), tag_entry, a, ctx);
        return RecordCodec<A>::read_positional(v, std::span<const Value>(v.as_array()).subspan(1), a, ctx, label);
      });
    } else if constexpr (desc.tagging == Tagging::External) {
      std::size_t alt;
      const Value* payload;
      if (!detail::read_external_head(v, tags, alt, payload, ctx)) return false;
      return dispatch(alt, [&]<std::size_t I>() {
        using A = Alt<I>;
        if constexpr (unit_alternative<I>()) {
          variant.template emplace<A>();
          return payload == nullptr || detail::check_unit_payload(*payload, ctx);
        } else {
          if (payload == nullptr) {
            return ctx.invalid_type_named(v, "unit variant",
                                          DescribedRecord<A> ? "struct variant" : "newtype variant");
          }
          A& a = variant.template emplace<A>();
          bool ok;
          if constexpr (DescribedRecord<A>) {
            ok = read_struct_variant<A>(*payload, a, ctx, RecordLabel{desc.name, names[I]});
          } else {
            ok = Codec<A>::read(*payload, a, ctx);
          }
          if (!ok) ctx.push_key(tags[I]);
          return ok;
        }
      });
    } else {
      // Every alternative but the last is tried quietly; the last one is
      // read for real (it may take strings out of the tree), and its error
      // gives way to the union's own.
      const bool matched = [&]<std::size_t... I>(std::index_sequence<I...>) {
        const bool was_probing = ctx.probing();
        ctx.set_probing(true);
        const bool found = ((Codec<Alt<I>>::read(v, variant.template emplace<Alt<I>>(), ctx)) || ...);
        ctx.set_probing(was_probing);
        return found;
      }(std::make_index_sequence<K - 1>{});
      if (matched || Codec<Alt<K - 1>>::read(v, variant.template emplace<Alt<K - 1>>(), ctx)) return true;
      return detail::untagged_mismatch(v, desc.name, ctx);
    }
  }

  static void write(const T& v, Sink& sink) {
    const auto& variant = v.*(desc.access);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((std::holds_alternative<Alt<I>>(variant) && (write_alternative<I>(std::get<Alt<I>>(variant), sink), true)) ||
             ...);
    }(std::make_index_sequence<K>{});
  }

 private:
  // The fields of an externally tagged struct variant: a map, or (not in
  // JSON) an array in declaration order. In TOML text the map may hold only
  // the variant's fields.
  template <class A>
  static bool read_struct_variant(const Value& payload, A& a, ReadContext& ctx, const RecordLabel& label) {
    if (payload.is_array() && ctx.source() == Source::Json) return ctx.invalid_type(payload, label);
    if (payload.is_map() && ctx.source() == Source::Toml &&
        !detail::check_struct_variant_keys(payload.as_map(), RecordCodec<A>::keys, RecordCodec<A>::legacy_keys, ctx)) {
      return false;
    }
    return RecordCodec<A>::read_as(payload, a, ctx, label);
  }

  // Calls fn.template operator()<I>() for the alternative at runtime position `index`.
  template <class F>
  static bool dispatch(std::size_t index, F&& fn) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool ok = false;
      (void)((index == I && (ok = fn.template operator()<I>(), true)) || ...);
      return ok;
    }(std::make_index_sequence<K>{});
  }

  template <std::size_t I>
  static void write_alternative(const Alt<I>& a, Sink& sink) {
    if constexpr (desc.tagging == Tagging::Internal) {
      RecordCodec<Alt<I>>::write_tagged(a, sink, desc.tag_key, tags[I]);
    } else if constexpr (desc.tagging == Tagging::External) {
      if constexpr (unit_alternative<I>()) {
        sink.string(tags[I]);
      } else {
        sink.begin_map(1);
        sink.string(tags[I]);
        Codec<Alt<I>>::write(a, sink);
        sink.end_map();
      }
    } else {
      Codec<Alt<I>>::write(a, sink);
    }
  }
};

template <class T>
  requires DescribedUnion<T>
struct Codec<T> : UnionCodec<T> {};

// ---------------------------------------------------------------------------
// Built-in types.

template <>
struct Codec<bool> {
  static bool read(const Value& v, bool& out, ReadContext& ctx) { return detail::read_bool(v, out, ctx); }
  static void write(bool v, Sink& sink) { sink.boolean(v); }
};

namespace detail {
template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
struct Codec<T> {
  static bool read(const Value& v, T& out, ReadContext& ctx) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t i;
      if (!detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                               detail::integer_name<T>(), i, ctx)) {
        return false;
      }
      out = static_cast<T>(i);
    } else {
      std::uint64_t u;
      if (!detail::read_unsigned(v, std::numeric_limits<T>::max(), detail::integer_name<T>(), u, ctx)) return false;
      out = static_cast<T>(u);
    }
    return true;
  }
  static void write(T v, Sink& sink) {
    if constexpr (std::is_signed_v<T>) {
      sink.integer(v);
    } else {
      sink.uinteger(v);
    }
  }
};

template <std::floating_point T>
struct Codec<T> {
  static bool read(const Value& v, T& out, ReadContext& ctx) {
    double d;
    if (!detail::read_float(v, sizeof(T) == 4 ? "f32" : "f64", d, ctx)) return false;
    out = static_cast<T>(d);
    return true;
  }
  static void write(T v, Sink& sink) { sink.floating(static_cast<double>(v), sizeof(T) == 4); }
};

template <>
struct Codec<std::string> {
  static bool read(const Value& v, std::string& out, ReadContext& ctx) { return detail::read_string(v, out, ctx); }
  static void write(const std::string& v, Sink& sink) { sink.string(v); }
};

// Paths: written as their text.
template <>
struct Codec<std::filesystem::path> {
  static bool read(const Value& v, std::filesystem::path& out, ReadContext& ctx) {
    return detail::read_path(v, out, ctx);
  }
  static void write(const std::filesystem::path& v, Sink& sink) { sink.string(v.native()); }
};

template <>
struct Codec<Value> {
  static bool read(const Value& v, Value& out, ReadContext& ctx) { return detail::read_any(v, out, ctx); }
  static void write(const Value& v, Sink& sink) { write_value(v, sink); }
};

template <>
struct Codec<Timestamp> {
  static bool read(const Value& v, Timestamp& out, ReadContext& ctx) { return detail::read_timestamp(v, out, ctx); }
  static void write(const Timestamp& v, Sink& sink) { sink.string(core::format_rfc3339(v)); }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(const Value& v, std::optional<T>& out, ReadContext& ctx) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Codec<T>::read(v, out.emplace(), ctx);
  }
  static void write(const std::optional<T>& v, Sink& sink) {
    if (v) {
      Codec<T>::write(*v, sink);
    } else {
      sink.null();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(const Value& v, std::vector<T>& out, ReadContext& ctx) {
    if (detail::bytes_read_as_sequence(v, ctx)) return read(detail::bytes_as_sequence(v), out, ctx);
    if (!v.is_array()) return ctx.invalid_type(v, "a sequence");
    const Array& items = v.as_array();
    out.clear();
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!Codec<T>::read(items[i], out.emplace_back(), ctx)) {
        ctx.push_index(i);
        return false;
      }
    }
    return true;
  }
  static void write(const std::vector<T>& v, Sink& sink) {
    sink.begin_array(v.size());
    for (const auto& item : v) Codec<T>::write(item, sink);
    sink.end_array();
  }
};

// A sorted set, written as an array in ascending order; an element given
// twice is kept once.
template <class T, class C>
struct Codec<std::set<T, C>> {
  static bool read(const Value& v, std::set<T, C>& out, ReadContext& ctx) {
    if (!v.is_array()) return ctx.invalid_type(v, "a sequence");
    const Array& items = v.as_array();
    out.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
      T item{};
      if (!Codec<T>::read(items[i], item, ctx)) {
        ctx.push_index(i);
        return false;
      }
      out.insert(std::move(item));
    }
    return true;
  }
  static void write(const std::set<T, C>& v, Sink& sink) {
    sink.begin_array(v.size());
    for (const auto& item : v) Codec<T>::write(item, sink);
    sink.end_array();
  }
};

namespace detail {
// std::map and OrderedMap: string keys; a key given twice keeps the later value.
template <class M, class V>
struct StringMapCodec {
  static bool read(const Value& v, M& out, ReadContext& ctx) {
    if (!v.is_map()) return ctx.invalid_type(v, "a map");
    out.clear();
    for (const auto& [k, item] : v.as_map()) {
      std::string key;
      if (!read_key(k, key, ctx)) return false;
      if (!StringMapCatchAll<M, V>::insert(out, key, item, ctx)) {
        ctx.push_key(key);
        return false;
      }
    }
    return true;
  }
  static void write(const M& v, Sink& sink) {
    sink.begin_map(v.size());
    StringMapCatchAll<M, V>::write_entries(v, sink);
    sink.end_map();
  }
};
}  // namespace detail

template <class V>
struct Codec<std::map<std::string, V>> : detail::StringMapCodec<std::map<std::string, V>, V> {};

// A map keyed by an enumeration: each key is read as the enumeration (its
// name, "unknown variant ..." otherwise); entries are kept, and written, in
// the order of the enumeration's values.
template <class E, class V>
  requires DescribedEnumeration<E>
struct Codec<std::map<E, V>> {
  static bool read(const Value& v, std::map<E, V>& out, ReadContext& ctx) {
    if (!v.is_map()) return ctx.invalid_type(v, "a map");
    out.clear();
    for (const auto& [k, item] : v.as_map()) {
      E key{};
      if (!Codec<E>::read(k, key, ctx)) return false;
      V value{};
      if (!Codec<V>::read(item, value, ctx)) {
        ctx.push_key(name_of(key));
        return false;
      }
      out.insert_or_assign(key, std::move(value));
    }
    return true;
  }
  static void write(const std::map<E, V>& v, Sink& sink) {
    sink.begin_map(v.size());
    for (const auto& [k, item] : v) {
      Codec<E>::write(k, sink);
      Codec<V>::write(item, sink);
    }
    sink.end_map();
  }
};
template <class V>
struct Codec<OrderedMap<V>> : detail::StringMapCodec<OrderedMap<V>, V> {};

// Types with a text form of their own: `to_string()` and a static
// `parse(std::string_view)` answering std::expected<T, E> (E with display())
// or std::optional<T>. Written as a string in every format.
template <class T>
concept TextForm = !Described<T> && requires(const T& t, std::string_view s) {
  { t.to_string() } -> std::convertible_to<std::string>;
  { T::parse(s) };
};

template <class T>
  requires TextForm<T>
struct Codec<T> {
  static bool read(const Value& v, T& out, ReadContext& ctx) {
    std::string_view text;
    if (!detail::read_text(v, text, ctx)) return false;
    auto parsed = T::parse(text);
    if (parsed) {
      out = std::move(*parsed);
      return true;
    }
    if constexpr (requires { parsed.error().display(); }) {
      return ctx.custom(v, parsed.error().display());
    } else {
      return ctx.invalid_value(v, "a valid text form");
    }
  }
  static void write(const T& v, Sink& sink) { sink.string(v.to_string()); }
};

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
