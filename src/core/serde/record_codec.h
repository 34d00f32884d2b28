#pragma once

// The codec of declared records (see describe.h): the named shape (a map
// keyed by field names) and the positional shape (an array in declaration
// order), the field rules, embedded member records, the catch-all member and
// the flattened member.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/serde/codec_common.h"
#include "core/serde/ordered_map.h"

namespace corvexa::core::serde {

// The map types a catch-all field may have.
template <class StringMap>
struct CatchAll;

namespace detail {
// std::map and OrderedMap as catch-alls.
template <class StringMap, class Mapped>
struct StringMapCatchAll {
  // Reads `v` and sets it under `key` (a later key replaces an earlier one);
  // `key` is taken only on success.
  static bool insert(StringMap& m, std::string& key, const Value& v, ReadContext& ctx) {
    Mapped value{};
    if (!Codec<Mapped>::read(v, value, ctx)) return false;
    m.insert_or_assign(std::move(key), std::move(value));
    return true;
  }
  static std::size_t size(const StringMap& m) { return m.size(); }
  static void write_entries(const StringMap& m, Sink& sink) {
    for (const auto& [k, v] : m) {
      sink.string(k);
      Codec<Mapped>::write(v, sink);
    }
  }
};
}  // namespace detail

template <class Mapped>
struct CatchAll<std::map<std::string, Mapped>> : detail::StringMapCatchAll<std::map<std::string, Mapped>, Mapped> {};
template <class Mapped>
struct CatchAll<OrderedMap<Mapped>> : detail::StringMapCatchAll<OrderedMap<Mapped>, Mapped> {};

// Embedded members (serde::embed): before any other work a record's field
// list is expanded, each embedded member giving way to its record's own
// fields (themselves expanded), so every reader and writer below sees them as
// fields of the enclosing record at the embedded member's place.
namespace detail {

// A field of an embedded record as the enclosing record sees it: the inner
// field's key and rules, its member reached through the embedding member.
template <class Via, class Inner>
struct EmbeddedField : Inner {
  using InnerField = Inner;
  Via via;
};

template <class Field>
struct is_embedded_field : std::false_type {};
template <class Via, class Inner>
struct is_embedded_field<EmbeddedField<Via, Inner>> : std::true_type {};

// The member `field` names in `object`, through any embedding members.
template <class Field, class Object>
constexpr auto& member_of(const Field& field, Object& object) {
  if constexpr (is_embedded_field<Field>::value) {
    return member_of(static_cast<const typename Field::InnerField&>(field), object.*(field.via));
  } else {
    return object.*(field.member);
  }
}

template <class Via, class Inner>
constexpr EmbeddedField<Via, Inner> embedded_field(Via via, Inner inner, bool defaulted) {
  if (defaulted) inner.flags = static_cast<std::uint16_t>(inner.flags | kFieldDefaulted);
  return EmbeddedField<Via, Inner>{inner, via};
}

template <class Via, class Inner, std::size_t... Index>
constexpr auto embedded_fields(Via via, const Inner& inner, bool defaulted, std::index_sequence<Index...>) {
  return std::tuple<decltype(embedded_field(via, std::get<Index>(inner), defaulted))...>{
      embedded_field(via, std::get<Index>(inner), defaulted)...};
}

template <class Record>
constexpr auto expanded_fields();

// Declared field `Position` of `Record`: itself, or the fields of the record
// it embeds. An embedded record's own `defaults_from_record()` (or the
// embedding field's `defaulted()`) makes each of its fields defaulted.
template <class Record, std::size_t Position>
constexpr auto expand_field() {
  constexpr const auto& declared = std::get<Position>(description<Record>.fields);
  using Declared = std::remove_cvref_t<decltype(declared)>;
  if constexpr (declared.has(kFieldEmbed)) {
    using Embedded = typename Declared::Member;
    static_assert(DescribedRecord<Embedded>, "an embedded member is a declared record");
    constexpr auto inner = expanded_fields<Embedded>();
    constexpr bool defaulted = declared.has(kFieldDefaulted) || description<Embedded>.all_defaulted;
    return embedded_fields(declared.member, inner, defaulted,
                           std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(inner)>>>{});
  } else {
    return std::tuple<Declared>{declared};
  }
}

template <class Record>
constexpr auto expanded_fields() {
  constexpr std::size_t declared = std::tuple_size_v<std::remove_cvref_t<decltype(description<Record>.fields)>>;
  return []<std::size_t... Position>(std::index_sequence<Position...>) {
    return std::tuple_cat(expand_field<Record, Position>()...);
  }(std::make_index_sequence<declared>{});
}

}  // namespace detail

// Records.
template <class Record>
struct RecordCodec {
  static constexpr const auto& desc = description<Record>;
  // The declared fields with every embedded member replaced by its own
  // fields, in place.
  static constexpr auto fields = detail::expanded_fields<Record>();
  using Fields = std::remove_cvref_t<decltype(fields)>;
  static constexpr std::size_t field_count = std::tuple_size_v<Fields>;

  // Declaration position of the catch-all or flattened member, field_count when there
  // is none.
  static constexpr std::size_t special_at = []<std::size_t... Index>(std::index_sequence<Index...>) {
    std::size_t found = field_count;
    ((found = (found == field_count && (std::get<Index>(fields).flags & (kFieldCatchAll | kFieldFlatten)) != 0) ? Index : found),
     ...);
    return found;
  }(std::make_index_sequence<field_count>{});
  static constexpr bool special_has(FieldFlag flag) {
    if constexpr (special_at == field_count) {
      return false;
    } else {
      return (std::get<special_at>(fields).flags & flag) != 0;
    }
  }
  static constexpr bool has_catch_all = special_has(kFieldCatchAll);
  static constexpr bool has_flatten = special_has(kFieldFlatten);
  // Fields other than the catch-all or flattened member: the ones with a key
  // and a position.
  static constexpr std::size_t keyed_count = special_at < field_count ? field_count - 1 : field_count;

  static_assert([]<std::size_t... Index>(std::index_sequence<Index...>) {
    return (((std::get<Index>(fields).flags & (kFieldCatchAll | kFieldFlatten)) != 0 ? 1 : 0) + ... + 0) <= 1;
  }(std::make_index_sequence<field_count>{}), "a record has at most one catch-all or flattened member");
  static_assert(!has_flatten || special_at == field_count - 1, "the flattened member must be the last field");

  // Declaration position of the keyed field Index (the catch-all or flattened
  // member is skipped).
  template <std::size_t Index>
  static constexpr std::size_t declared_at = Index < special_at ? Index : Index + 1;

  template <std::size_t Index>
  using MemberAt = typename std::tuple_element_t<declared_at<Index>, Fields>::Member;

  static constexpr std::array<std::string_view, keyed_count> keys = []<std::size_t... Index>(std::index_sequence<Index...>) {
    return std::array<std::string_view, keyed_count>{std::get<declared_at<Index>>(fields).key...};
  }(std::make_index_sequence<keyed_count>{});
  static constexpr std::array<std::string_view, keyed_count> legacy_keys = []<std::size_t... Index>(std::index_sequence<Index...>) {
    return std::array<std::string_view, keyed_count>{std::get<declared_at<Index>>(fields).legacy_key...};
  }(std::make_index_sequence<keyed_count>{});

  // Every key and legacy key with its field, ordered by length and then by
  // bytes, for lookups by binary search (records of the configuration have
  // over a hundred keys): most probes are settled by the length alone, and
  // only keys of the same length compare their bytes.
  struct KeyEntry {
    std::string_view key;
    std::size_t index;
  };
  static constexpr bool key_before(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }
  static constexpr std::size_t key_count = [] {
    std::size_t n = keyed_count;
    for (std::string_view legacy : legacy_keys) n += legacy.empty() ? 0 : 1;
    return n;
  }();
  static constexpr std::array<KeyEntry, key_count> sorted_keys = [] {
    std::array<KeyEntry, key_count> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < keyed_count; ++i) {
      out[n++] = KeyEntry{keys[i], i};
      if (!legacy_keys[i].empty()) out[n++] = KeyEntry{legacy_keys[i], i};
    }
    std::sort(out.begin(), out.end(), [](const KeyEntry& a, const KeyEntry& b) { return key_before(a.key, b.key); });
    return out;
  }();

  // The field a text key names, or npos.
  static std::size_t field_of(std::string_view key) {
    const auto it = std::lower_bound(sorted_keys.begin(), sorted_keys.end(), key,
                                     [](const KeyEntry& e, std::string_view k) { return key_before(e.key, k); });
    return it != sorted_keys.end() && it->key == key ? it->index : detail::npos;
  }

  static constexpr bool is_unit = keyed_count == 0 && !has_catch_all;
  // Read from a map only, and always written as one.
  static constexpr bool named_only = desc.named_only || has_catch_all || has_flatten;

  static bool read(const Value& v, Record& out, ReadContext& ctx) {
    return read_as(v, out, ctx, RecordLabel{{}, desc.name});
  }

  // Reads from a map (named shape) or an array (positional shape); `label`
  // names the record in texts ("struct variant ContentBlock::Text").
  static bool read_as(const Value& v, Record& out, ReadContext& ctx, const RecordLabel& label) {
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
  static bool read_named(const Value& whole, const Map& entries, std::size_t skip, Record& out, ReadContext& ctx) {
    std::bitset<keyed_count + 1> seen;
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
    const bool settled = [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      return (settle_absent<Index>(seen[Index], whole, out, ctx) && ...);
    }(std::make_index_sequence<keyed_count>{});
    if constexpr (has_flatten) {
      if (!settled) return false;
      using Flattened = SpecialMember<>;
      static_assert(DescribedRecord<Flattened>, "a flattened member is a declared record");
      Value flat = Value::map(std::move(rest));
      flat.set_span(whole.span());
      return RecordCodec<Flattened>::read_named(flat, flat.as_map(), detail::npos, special_member(out), ctx);
    } else {
      return settled;
    }
  }

  // What values beyond the last field meet: `InSequence` (the content of a
  // union alternative) "expected {keyed_count} elements in sequence"; `ByFormat` (a
  // record read on its own) the same, except that TOML text drops them and a
  // TOML tree refuses them as "expected fewer elements in array"; `Fewer`
  // (a record that asks for it) that refusal in every format.
  enum class Surplus : std::uint8_t { InSequence, ByFormat, Fewer };

  static bool read_positional(const Value& whole, std::span<const Value> items, Record& out, ReadContext& ctx,
                              const RecordLabel& label, Surplus surplus = Surplus::InSequence) {
    const bool ok = [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      return (read_item<Index>(whole, items, out, ctx, label) && ...);
    }(std::make_index_sequence<keyed_count>{});
    if (!ok) return false;
    if (items.size() <= keyed_count) return true;
    if (surplus == Surplus::ByFormat && ctx.source() == Source::Toml) return true;
    if (surplus == Surplus::Fewer || (surplus == Surplus::ByFormat && ctx.source() == Source::TomlValue)) {
      return ctx.invalid_length(whole, items.size(), "fewer elements in array");
    }
    return ctx.invalid_length_in_sequence(whole, items.size(), keyed_count);
  }

  static void write(const Record& v, Sink& sink) { write_tagged(v, sink, {}, {}); }

  // Writes the record, led by the entry `tag_key: tag` when `tag` is not
  // empty (internally tagged unions).
  static void write_tagged(const Record& v, Sink& sink, std::string_view tag_key, std::string_view tag) {
    if (sink.shape() == Shape::Named || named_only) {
      write_named(v, sink, tag_key, tag);
    } else {
      const std::size_t lead = tag.empty() ? 0 : 1;
      // Only a tail of left-out fields is dropped, so positions stay right.
      std::size_t written = 0;
      [&]<std::size_t... Index>(std::index_sequence<Index...>) {
        ((written = omitted<Index>(v, sink) ? written : Index + 1), ...);
      }(std::make_index_sequence<keyed_count>{});
      sink.begin_array(lead + written);
      if (lead) sink.string(tag);
      [&]<std::size_t... Index>(std::index_sequence<Index...>) {
        ((Index < written ? write_field<Index>(v, sink) : void()), ...);
      }(std::make_index_sequence<keyed_count>{});
      sink.end_array();
    }
  }

  // Writes the record as a map keyed by field names, whatever the sink's shape.
  static void write_named(const Record& v, Sink& sink, std::string_view tag_key = {}, std::string_view tag = {}) {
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
  static std::size_t entry_count(const Record& v, const Sink& sink) {
    std::size_t count = 0;
    [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      ((count += omitted<Index>(v, sink) ? 0u : 1u), ...);
    }(std::make_index_sequence<keyed_count>{});
    if constexpr (has_catch_all) count += CatchAll<SpecialMember<>>::size(special_member(v));
    if constexpr (has_flatten) count += RecordCodec<SpecialMember<>>::entry_count(special_member(v), sink);
    return count;
  }
  static void write_entries(const Record& v, Sink& sink) {
    [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      ((write_special_at<Index>(v, sink), omitted<Index>(v, sink) ? void() : (sink.string(keys[Index]), write_field<Index>(v, sink))),
       ...);
    }(std::make_index_sequence<keyed_count>{});
    write_special_at<keyed_count>(v, sink);
  }

  // take_absent for a field past the end of a positional record.
  template <std::size_t Index>
  static bool take_absent_positional(Record& out) {
    constexpr const auto& f = std::get<declared_at<Index>>(fields);
    if constexpr (desc.optionals_positional && detail::is_optional<MemberAt<Index>>::value &&
                  !f.has(kFieldHasDefault) && !f.has(kFieldDefaulted)) {
      return false;
    } else {
      return take_absent<Index>(out);
    }
  }
  // Gives an absent field its default; false when it has none (required).
  template <std::size_t Index>
  static bool take_absent(Record& out) {
    constexpr const auto& f = std::get<declared_at<Index>>(fields);
    if constexpr (f.has(kFieldHasDefault)) {
      detail::member_of(f, out) = f.make_default();
      return true;
    } else {
      return f.has(kFieldDefaulted) || desc.all_defaulted || detail::is_optional<MemberAt<Index>>::value;
    }
  }

 private:
  // The catch-all's or flattened member's type (used only when there is one).
  template <class Owner = Record>
  using SpecialMember =
      typename std::tuple_element_t<special_at, std::remove_cvref_t<decltype(detail::expanded_fields<Owner>())>>::Member;

  template <class Owner>
  static auto& special_member(Owner& v) {
    return detail::member_of(std::get<special_at>(fields), v);
  }

  // Writes the catch-all's or flattened member's entries when it stands just
  // before keyed field Index (Index == keyed_count: after the last keyed field).
  template <std::size_t Index>
  static void write_special_at(const Record& v, Sink& sink) {
    if constexpr (has_catch_all && Index == special_at) {
      CatchAll<SpecialMember<>>::write_entries(special_member(v), sink);
    } else if constexpr (has_flatten && Index == special_at) {
      RecordCodec<SpecialMember<>>::write_entries(special_member(v), sink);
    }
  }

  // Field Index of a positional record: its value, or its default past the end.
  // A required field past the end fails with its own position as the count.
  template <std::size_t Index>
  static bool read_item(const Value& whole, std::span<const Value> items, Record& out, ReadContext& ctx,
                        const RecordLabel& label) {
    if (Index >= items.size()) return (!desc.exact_length && take_absent_positional<Index>(out)) || ctx.invalid_length(whole, Index, label, keyed_count);
    if (read_field<Index>(items[Index], out, ctx)) return true;
    ctx.push_key(keys[Index]);
    return false;
  }

  // Field Index of a named record after all entries: seen, defaulted, or missing.
  template <std::size_t Index>
  static bool settle_absent(bool seen, const Value& whole, Record& out, ReadContext& ctx) {
    return seen || take_absent<Index>(out) || ctx.missing_field(whole, keys[Index]);
  }

  static bool read_field_at(std::size_t index, const Value& v, Record& out, ReadContext& ctx) {
    return [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      bool ok = true;
      (void)((index == Index && (ok = read_field<Index>(v, out, ctx), true)) || ...);
      return ok;
    }(std::make_index_sequence<keyed_count>{});
  }

  template <std::size_t Index>
  static bool read_field(const Value& v, Record& out, ReadContext& ctx) {
    constexpr const auto& f = std::get<declared_at<Index>>(fields);
    using Member = MemberAt<Index>;
    Member& m = detail::member_of(f, out);
    if constexpr (f.has(kFieldNullAbsent)) {
      if (v.is_null()) return take_absent<Index>(out) || ctx.missing_field(v, f.key);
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
      ok = Codec<Member>::read(v, m, ctx);
    }
    if constexpr (!f.expecting.empty()) ctx.set_expecting_override(saved);
    if constexpr (f.has(kFieldLenient)) {
      if (!ok) {
        m = Member{};
        ctx.clear_error();
        ok = true;
      }
    }
    return ok;
  }

  static bool collect(const Value& key, const Value& v, Record& out, ReadContext& ctx) {
    std::string text;
    if (!detail::read_key(key, text, ctx)) return false;
    if (CatchAll<SpecialMember<>>::insert(special_member(out), text, v, ctx)) return true;
    ctx.push_key(text);
    return false;
  }

  // Field Index is left out: by its own rule, or because it is an absent
  // optional value and the sink has no null (TOML).
  template <std::size_t Index>
  static bool omitted(const Record& v, const Sink& sink) {
    constexpr const auto& f = std::get<declared_at<Index>>(fields);
    const auto& m = detail::member_of(f, v);
    if constexpr (detail::is_optional<MemberAt<Index>>::value) {
      if (!m.has_value() && sink.omits_absent()) return true;
    }
    if constexpr (f.has(kFieldHasOmit)) {
      return f.omit(m);
    } else {
      return false;
    }
  }

  template <std::size_t Index>
  static void write_field(const Record& v, Sink& sink) {
    constexpr const auto& f = std::get<declared_at<Index>>(fields);
    if constexpr (f.has(kFieldHasWriter)) {
      f.writer(detail::member_of(f, v), sink);
    } else {
      Codec<MemberAt<Index>>::write(detail::member_of(f, v), sink);
    }
  }
};

template <class Record>
  requires DescribedRecord<Record>
struct Codec<Record> : RecordCodec<Record> {};

}  // namespace corvexa::core::serde
