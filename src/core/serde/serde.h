#pragma once

// Reading and writing declared types: the entry points of the record codec.
//
//   auto m = serde::from_json<Message>(text);          // std::expected<Message, serde::Error>
//   auto m = serde::from_msgpack<Message>(bytes);
//   auto m = serde::from_value<Message>(tree, serde::Source::Toml);
//   std::string text = serde::to_json(m);               // or JsonStyle::Pretty
//   auto bytes = serde::to_msgpack(m, serde::Shape::Positional);
//   serde::Value tree = serde::to_value(m);             // for the TOML writer
//   Json j = serde::to_json_value(m);
//
// Every reader stops at the first error and returns it with its key path and
// the span of the offending value; readers of JSON text also give its line
// and column (Error::display() appends them). Writers cannot fail.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <concepts>
#include <vector>

#include "core/serde/codec.h"
#include "core/serde/json_codec.h"
#include "core/serde/json_text.h"
#include "core/serde/msgpack.h"
#include "core/serde/msgpack_direct.h"
#include "core/serde/sorted_map.h"

namespace corvexa::core::serde {

// Reads a T from a decoded tree (a TOML tree, say); `source` picks the
// format-dependent texts and rules.
template <class T>
std::expected<T, Error> from_value(const Value& tree, Source source) {
  ReadContext ctx(source);
  T out{};
  if (!Codec<T>::read(tree, out, ctx)) return std::unexpected(ctx.take_error());
  return out;
}

template <class T>
std::expected<T, Error> from_json(std::string_view text) {
  auto tree = parse_json(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  ReadContext ctx(Source::Json, /*may_consume=*/true);
  T out{};
  if (!Codec<T>::read(*tree, out, ctx)) {
    Error e = ctx.take_error();
    locate_in_text(e, text);
    return std::unexpected(std::move(e));
  }
  return out;
}

namespace detail {
template <class T>
concept MsgpackSequence = std::same_as<T, std::vector<typename T::value_type>>;
}  // namespace detail

template <class T>
std::expected<T, Error> from_msgpack(std::span<const std::uint8_t> bytes, const MsgpackReadOptions& options = {}) {
  // Straight from the bytes where the direct readers settle it (see
  // msgpack_direct.h), a sequence one element at a time; the tree reader
  // answers everything else, errors included.
  if constexpr (detail::MsgpackSequence<T>) {
    if (auto read = read_msgpack_sequence<typename T::value_type>(bytes, options)) {
      return std::move(*read);
    }
  }
  if (auto direct = read_msgpack_direct<T>(bytes, options)) return std::move(*direct);
  auto tree = parse_msgpack(bytes, options);
  if (!tree) return std::unexpected(std::move(tree.error()));
  ReadContext ctx(Source::MessagePack, /*may_consume=*/true);
  T out{};
  if (!Codec<T>::read(*tree, out, ctx)) return std::unexpected(ctx.take_error());
  return out;
}

template <class T>
std::expected<T, Error> from_msgpack(std::string_view bytes) {
  return from_msgpack<T>(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Reads a T from a JSON value (a request body already parsed, say); a value
// nested kJsonMaxDepth deep is refused as JSON text is.
template <class T>
std::expected<T, Error> from_json_value(const Json& json) {
  auto tree = json_to_value(json);
  if (!tree) return std::unexpected(std::move(tree.error()));
  ReadContext ctx(Source::Json, /*may_consume=*/true);
  T out{};
  if (!Codec<T>::read(*tree, out, ctx)) return std::unexpected(ctx.take_error());
  return out;
}

// Writes `v` to any sink; the sink decides the record shape.
template <class T>
void write(const T& v, Sink& sink) {
  Codec<T>::write(v, sink);
}

template <class T>
std::string to_json(const T& v, JsonStyle style = JsonStyle::Compact) {
  std::string out;
  JsonSink sink(out, style);
  Codec<T>::write(v, sink);
  return out;
}

template <class T>
std::vector<std::uint8_t> to_msgpack(const T& v, Shape shape = Shape::Named) {
  std::vector<std::uint8_t> out;
  MsgpackSink sink(out, shape);
  Codec<T>::write(v, sink);
  return out;
}

template <class T>
Value to_value(const T& v, Shape shape = Shape::Named) {
  ValueSink sink(shape);
  Codec<T>::write(v, sink);
  return sink.take();
}

// The value tree of `v` as TOML holds it: the fields whose optional value is
// absent are left out (TOML has no null), always in the named shape.
template <class T>
Value to_toml_value(const T& v) {
  ValueSink sink(Shape::Named, /*omit_absent=*/true);
  Codec<T>::write(v, sink);
  return sink.take();
}

template <class T>
Json to_json_value(const T& v) {
  JsonValueSink sink;
  Codec<T>::write(v, sink);
  return sink.take();
}

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
