#pragma once

// The codecs of the built-in types: bool, the integer and floating-point
// types, strings, paths, Value, Timestamp, std::optional, std::vector,
// std::set, string-keyed and enumeration-keyed maps, OrderedMap, and types
// with a text form of their own (to_string() and parse()).

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/serde/codec_common.h"
#include "core/serde/enum_codec.h"
#include "core/serde/ordered_map.h"
#include "core/serde/record_codec.h"

namespace corvexa::core::serde {


template <>
struct Codec<bool> {
  static bool read(const Value& v, bool& out, ReadContext& ctx) { return detail::read_bool(v, out, ctx); }
  static void write(bool v, Sink& sink) { sink.boolean(v); }
};

namespace detail {
template <class Type>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<Type>;
  switch (sizeof(Type)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

template <class Type>
  requires(std::integral<Type> && !std::same_as<Type, bool>)
struct Codec<Type> {
  static bool read(const Value& v, Type& out, ReadContext& ctx) {
    if constexpr (std::is_signed_v<Type>) {
      std::int64_t i;
      if (!detail::read_signed(v, std::numeric_limits<Type>::min(), std::numeric_limits<Type>::max(),
                               detail::integer_name<Type>(), i, ctx)) {
        return false;
      }
      out = static_cast<Type>(i);
    } else {
      std::uint64_t u;
      if (!detail::read_unsigned(v, std::numeric_limits<Type>::max(), detail::integer_name<Type>(), u, ctx)) return false;
      out = static_cast<Type>(u);
    }
    return true;
  }
  static void write(Type v, Sink& sink) {
    if constexpr (std::is_signed_v<Type>) {
      sink.integer(v);
    } else {
      sink.uinteger(v);
    }
  }
};

template <std::floating_point Type>
struct Codec<Type> {
  static bool read(const Value& v, Type& out, ReadContext& ctx) {
    double d;
    if (!detail::read_float(v, sizeof(Type) == 4 ? "f32" : "f64", d, ctx)) return false;
    out = static_cast<Type>(d);
    return true;
  }
  static void write(Type v, Sink& sink) { sink.floating(static_cast<double>(v), sizeof(Type) == 4); }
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

template <class Type>
struct Codec<std::optional<Type>> {
  static bool read(const Value& v, std::optional<Type>& out, ReadContext& ctx) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Codec<Type>::read(v, out.emplace(), ctx);
  }
  static void write(const std::optional<Type>& v, Sink& sink) {
    if (v) {
      Codec<Type>::write(*v, sink);
    } else {
      sink.null();
    }
  }
};

template <class Type>
struct Codec<std::vector<Type>> {
  static bool read(const Value& v, std::vector<Type>& out, ReadContext& ctx) {
    if (detail::bytes_read_as_sequence(v, ctx)) return read(detail::bytes_as_sequence(v), out, ctx);
    if (!v.is_array()) return ctx.invalid_type(v, "a sequence");
    const Array& items = v.as_array();
    out.clear();
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!Codec<Type>::read(items[i], out.emplace_back(), ctx)) {
        ctx.push_index(i);
        return false;
      }
    }
    return true;
  }
  static void write(const std::vector<Type>& v, Sink& sink) {
    sink.begin_array(v.size());
    for (const auto& item : v) Codec<Type>::write(item, sink);
    sink.end_array();
  }
};

// A sorted set, written as an array in ascending order; an element given
// twice is kept once.
template <class Type, class Compare>
struct Codec<std::set<Type, Compare>> {
  static bool read(const Value& v, std::set<Type, Compare>& out, ReadContext& ctx) {
    if (!v.is_array()) return ctx.invalid_type(v, "a sequence");
    const Array& items = v.as_array();
    out.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
      Type item{};
      if (!Codec<Type>::read(items[i], item, ctx)) {
        ctx.push_index(i);
        return false;
      }
      out.insert(std::move(item));
    }
    return true;
  }
  static void write(const std::set<Type, Compare>& v, Sink& sink) {
    sink.begin_array(v.size());
    for (const auto& item : v) Codec<Type>::write(item, sink);
    sink.end_array();
  }
};

namespace detail {
// std::map and OrderedMap: string keys; a key given twice keeps the later value.
template <class StringMap, class Mapped>
struct StringMapCodec {
  static bool read(const Value& v, StringMap& out, ReadContext& ctx) {
    if (!v.is_map()) return ctx.invalid_type(v, "a map");
    out.clear();
    for (const auto& [k, item] : v.as_map()) {
      std::string key;
      if (!read_key(k, key, ctx)) return false;
      if (!StringMapCatchAll<StringMap, Mapped>::insert(out, key, item, ctx)) {
        ctx.push_key(key);
        return false;
      }
    }
    return true;
  }
  static void write(const StringMap& v, Sink& sink) {
    sink.begin_map(v.size());
    StringMapCatchAll<StringMap, Mapped>::write_entries(v, sink);
    sink.end_map();
  }
};
}  // namespace detail

template <class Mapped>
struct Codec<std::map<std::string, Mapped>> : detail::StringMapCodec<std::map<std::string, Mapped>, Mapped> {};

// A map keyed by an enumeration: each key is read as the enumeration (its
// name, "unknown variant ..." otherwise); entries are kept, and written, in
// the order of the enumeration's values.
template <class Enum, class Mapped>
  requires DescribedEnumeration<Enum>
struct Codec<std::map<Enum, Mapped>> {
  static bool read(const Value& v, std::map<Enum, Mapped>& out, ReadContext& ctx) {
    if (!v.is_map()) return ctx.invalid_type(v, "a map");
    out.clear();
    for (const auto& [k, item] : v.as_map()) {
      Enum key{};
      if (!Codec<Enum>::read(k, key, ctx)) return false;
      Mapped value{};
      if (!Codec<Mapped>::read(item, value, ctx)) {
        ctx.push_key(name_of(key));
        return false;
      }
      out.insert_or_assign(key, std::move(value));
    }
    return true;
  }
  static void write(const std::map<Enum, Mapped>& v, Sink& sink) {
    sink.begin_map(v.size());
    for (const auto& [k, item] : v) {
      Codec<Enum>::write(k, sink);
      Codec<Mapped>::write(item, sink);
    }
    sink.end_map();
  }
};
template <class Mapped>
struct Codec<OrderedMap<Mapped>> : detail::StringMapCodec<OrderedMap<Mapped>, Mapped> {};

// Types with a text form of their own: `to_string()` and a static
// `parse(std::string_view)` answering std::expected<Type, Enum> (Enum with display())
// or std::optional<Type>. Written as a string in every format.
template <class Type>
concept TextForm = !Described<Type> && requires(const Type& t, std::string_view s) {
  { t.to_string() } -> std::convertible_to<std::string>;
  { Type::parse(s) };
};

template <class Type>
  requires TextForm<Type>
struct Codec<Type> {
  static bool read(const Value& v, Type& out, ReadContext& ctx) {
    std::string_view text;
    if (!detail::read_text(v, text, ctx)) return false;
    auto parsed = Type::parse(text);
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
  static void write(const Type& v, Sink& sink) { sink.string(v.to_string()); }
};


}  // namespace corvexa::core::serde
