/*
 * Converts between three forms of the same data: decoded Value trees, nlohmann Json values and
 * streams of Sink calls. Text is parsed into a tree first and then turned into Json by convert,
 * which can move strings out of a tree that is no longer needed. The other direction either
 * rebuilds a tree, with a nesting limit, or replays the Json into a sink. JsonValueSink closes the
 * circle by collecting such calls on a stack of open containers. Both it and convert add object
 * members through JsonObjectBuilder, so repeated keys end up the same way on either route.
 */
#include "core/serde/json_value.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "core/serde/json_text.h"
#include "core/utf8.h"

namespace corvexa::core::serde {
namespace {

Json binary_array(std::string_view bytes) {
  Json a = Json::array();
  a.get_ref<Json::array_t&>().reserve(bytes.size());
  // The cast matters where char is signed: byte 0xff must become 255, not -1.
  for (const char c : bytes) a.push_back(static_cast<unsigned char>(c));
  return a;
}

// `consume`: strings may be moved out of `value`.
Json convert(Value& value, bool consume) {
  switch (value.kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return value.as_bool();
    case Kind::UInt: return value.as_uint();
    case Kind::Int: return value.as_int();
    case Kind::WideInt: return std::strtod(value.as_string().c_str(), nullptr);
    // JSON has no notation for NaN or infinity, so these become null here, as they do in
    // JsonValueSink::floating.
    case Kind::Float: return std::isfinite(value.as_float()) ? Json(value.as_float()) : Json(nullptr);
    case Kind::String:
    case Kind::Datetime:
      return consume ? Json(std::move(value.as_string())) : Json(value.as_string());
    case Kind::Binary: return binary_array(value.as_string());
    case Kind::Array: {
      Json a = Json::array();
      auto& items = a.get_ref<Json::array_t&>();
      items.reserve(value.as_array().size());
      // The recursion has no depth check of its own; parse_json_value and, for sources other than
      // MessagePack, read_json_value limit the nesting before they call it.
      for (auto& item : value.as_array()) items.push_back(convert(item, consume));
      return a;
    }
    case Kind::Map: {
      Json o = Json::object();
      auto& object = o.get_ref<Json::object_t&>();
      object.reserve(value.as_map().size());
      // The builder points at the object itself, not at its elements, so it stays valid while the
      // members grow.
      JsonObjectBuilder builder(object);
      for (auto& [k, v] : value.as_map()) {
        // Only a string key can be moved out; a key of another kind has to be rendered to new
        // text, whatever `consume` says.
        builder.set(consume && k.is_string() ? std::move(k.as_string()) : json_key_text(k), convert(v, consume));
      }
      return o;
    }
  }
  return nullptr;
}

// TOML tables carry no member order of their own: a JSON value read from TOML
// holds the members of every object in ascending byte order of their keys.
void sort_members(Json& json) {
  if (json.is_array()) {
    for (auto& item : json) sort_members(item);
    return;
  }
  if (!json.is_object()) return;
  // The cast works because nlohmann's ordered_map derives from a std::vector of pairs. The keys in
  // those pairs are const, so the members can't be sorted in place, which is why a second vector
  // with mutable keys is used below.
  auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(json.get_ref<Json::object_t&>());
  // Children come first, because the early return below would otherwise leave nested objects
  // unsorted whenever this one is already in order.
  for (auto& member : members) sort_members(member.second);
  // std::string compares its characters as unsigned bytes, so "Z" (0x5a) comes before "a" (0x61),
  // and both come before any key that starts with a non-ASCII byte.
  if (std::is_sorted(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; })) {
    return;
  }
  std::vector<std::pair<std::string, Json>> sorted;
  sorted.reserve(members.size());
  for (auto& member : members) sorted.emplace_back(member.first, std::move(member.second));
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  // emplace_back appends without the linear key search of ordered_map's own emplace. That is sound
  // here because convert built the object through JsonObjectBuilder, so its keys are already
  // unique.
  for (auto& [key, value] : sorted) out.get_ref<Json::object_t&>().emplace_back(std::move(key), std::move(value));
  json = std::move(out);
}

// Checks strings at any depth, map keys included. Binary falls under the default because it turns
// into an array of numbers and never becomes JSON text.
bool all_text_valid(const Value& v) {
  switch (v.kind()) {
    case Kind::String: return core::utf8_valid(v.as_string());
    case Kind::Array:
      for (const auto& item : v.as_array()) {
        if (!all_text_valid(item)) return false;
      }
      return true;
    case Kind::Map:
      for (const auto& [k, item] : v.as_map()) {
        if (!all_text_valid(k) || !all_text_valid(item)) return false;
      }
      return true;
    default: return true;
  }
}

// Whether `v`, standing at nesting level `level` (0 for a whole value),
// holds no array or map at level `max_depth` or deeper. The recursion stops
// at that level, so it is bounded whatever the value.
bool nests_below(const Value& v, int level, int max_depth) {
  switch (v.kind()) {
    case Kind::Array:
      // Tested before the children are visited, so an empty container counts as a level too. With
      // max_depth 3, [[1]] passes, but in [[[]]] the innermost array stands at level 2, and 2 + 1
      // >= 3 refuses it.
      if (level + 1 >= max_depth) return false;
      for (const auto& item : v.as_array()) {
        if (!nests_below(item, level + 1, max_depth)) return false;
      }
      return true;
    case Kind::Map:
      if (level + 1 >= max_depth) return false;
      for (const auto& [k, item] : v.as_map()) {
        if (!nests_below(k, level + 1, max_depth) || !nests_below(item, level + 1, max_depth)) return false;
      }
      return true;
    default: return true;
  }
}

// The tree of `json` at nesting level `level`; nothing once a container
// would stand at kJsonMaxDepth.
std::optional<Value> to_tree(const Json& json, int level) {
  switch (json.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return Value();
    case Json::value_t::boolean: return Value::boolean(json.get<bool>());
    case Json::value_t::number_unsigned: return Value::uinteger(json.get<std::uint64_t>());
    case Json::value_t::number_integer: return Value::integer(json.get<std::int64_t>());
    case Json::value_t::number_float: return Value::floating(json.get<double>());
    case Json::value_t::string: return Value::string(json.get_ref<const std::string&>());
    case Json::value_t::binary: {
      const auto& b = json.get_binary();
      return Value::binary(std::string(b.begin(), b.end()));
    }
    case Json::value_t::array: {
      // The outermost container is level 0, so kJsonMaxDepth - 1 nested containers are accepted.
      // Scalars add no level.
      if (level + 1 >= kJsonMaxDepth) return std::nullopt;
      Array a;
      a.reserve(json.size());
      for (const auto& item : json) {
        auto child = to_tree(item, level + 1);
        // A refusal deep inside is passed up through each caller, and the partly built containers
        // are dropped on the way.
        if (!child) return std::nullopt;
        a.push_back(std::move(*child));
      }
      return Value::array(std::move(a));
    }
    case Json::value_t::object: {
      if (level + 1 >= kJsonMaxDepth) return std::nullopt;
      Map m;
      m.reserve(json.size());
      for (const auto& [k, v] : json.items()) {
        auto child = to_tree(v, level + 1);
        if (!child) return std::nullopt;
        m.emplace_back(Value::string(k), std::move(*child));
      }
      return Value::map(std::move(m));
    }
  }
  return Value();
}

}  // namespace

struct JsonObjectBuilder::Index {
  // Maps a key to its position in the vector rather than to a pointer, because growing the vector
  // moves its elements. Positions stay right as long as members are only appended or overwritten.
  std::unordered_map<std::string, std::size_t> positions;
};

JsonObjectBuilder::JsonObjectBuilder(Json::object_t& object) : object_(&object) {}
JsonObjectBuilder::~JsonObjectBuilder() = default;
JsonObjectBuilder::JsonObjectBuilder(JsonObjectBuilder&&) noexcept = default;

// Setting a, b and then a again leaves a with the last value, still ahead of b. Below 16 members
// the search finds the old entry; afterwards the index does.
void JsonObjectBuilder::set(std::string key, Json value) {
  // Small objects are searched; from kIndexFrom members on, an index of the
  // keys keeps each set constant in time.
  constexpr std::size_t kIndexFrom = 16;
  auto& entries = static_cast<std::vector<std::pair<const std::string, Json>>&>(*object_);
  if (!index_) {
    for (auto& e : entries) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    entries.emplace_back(std::move(key), std::move(value));
    // Runs once, on the append that brings the object to 16 members. It indexes the members added
    // so far, and from then on each new key must also be entered in the index.
    if (entries.size() == kIndexFrom) {
      index_ = std::make_unique<Index>();
      for (std::size_t i = 0; i < entries.size(); ++i) index_->positions.emplace(entries[i].first, i);
    }
    return;
  }
  if (auto it = index_->positions.find(key); it != index_->positions.end()) {
    entries[it->second].second = std::move(value);
    return;
  }
  // The key is copied into the index before it is moved into the entry, and entries.size() is the
  // position the new entry is about to take.
  index_->positions.emplace(key, entries.size());
  entries.emplace_back(std::move(key), std::move(value));
}

// The const_cast is sound because, with `consume` false, convert only reads from the value and
// copies its strings.
Json value_to_json(const Value& value) { return convert(const_cast<Value&>(value), false); }

std::expected<Json, Error> parse_json_value(std::string_view text) {
  auto tree = parse_json(text, kJsonValueMaxDepth);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // The tree is local to this call, so its strings can be moved out instead of copied.
  return convert(*tree, /*consume=*/true);
}

std::expected<Value, Error> json_to_value(const Json& json) {
  auto tree = to_tree(json, 0);
  if (!tree) {
    // A Json carries no source positions, so only the message is filled in.
    Error too_deep;
    too_deep.message = "recursion limit exceeded";
    return std::unexpected(std::move(too_deep));
  }
  return std::move(*tree);
}

void write_json_value(const Json& json, Sink& sink) {
  switch (json.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: sink.null(); return;
    case Json::value_t::boolean: sink.boolean(json.get<bool>()); return;
    case Json::value_t::number_unsigned: sink.uinteger(json.get<std::uint64_t>()); return;
    case Json::value_t::number_integer: sink.integer(json.get<std::int64_t>()); return;
    case Json::value_t::number_float: sink.floating(json.get<double>(), false); return;
    case Json::value_t::string: sink.string(json.get_ref<const std::string&>()); return;
    case Json::value_t::binary: {
      const auto& b = json.get_binary();
      sink.binary(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      return;
    }
    case Json::value_t::array:
      sink.begin_array(json.size());
      for (const auto& item : json) write_json_value(item, sink);
      sink.end_array();
      return;
    case Json::value_t::object:
      sink.begin_map(json.size());
      // Follows the sink's protocol for maps: after begin_map come exactly size() pairs, each a
      // key followed by its value.
      for (const auto& [k, v] : json.items()) {
        sink.string(k);
        write_json_value(v, sink);
      }
      sink.end_map();
      return;
  }
}

// One container that has been begun but not yet ended. In an object, `key` holds a key whose value
// is still to come, and has_key tells which of the two the next put supplies.
struct JsonValueSink::Frame {
  Json value;
  std::optional<JsonObjectBuilder> builder;  // objects only
  std::string key;
  bool has_key = false;
};

JsonValueSink::JsonValueSink(Shape shape) : Sink(shape) {}
JsonValueSink::~JsonValueSink() = default;

// Delivers a finished value to wherever it belongs: the root if no container is open, the end of
// an open array, or the key or value slot of an open object. Calls for keys and values look alike,
// so has_key flips with each one.
void JsonValueSink::put(Json j) {
  if (stack_.empty()) {
    root_ = std::move(j);
    return;
  }
  Frame& top = stack_.back();
  if (top.value.is_array()) {
    top.value.push_back(std::move(j));
  } else if (!top.has_key) {
    // A key that is not a string, even a whole array or map, is stored as its JSON text.
    top.key = j.is_string() ? j.get<std::string>() : dump_json(j);
    top.has_key = true;
  } else {
    top.builder->set(std::move(top.key), std::move(j));
    top.has_key = false;
  }
}

void JsonValueSink::null() { put(nullptr); }
void JsonValueSink::boolean(bool b) { put(b); }
void JsonValueSink::uinteger(std::uint64_t u) { put(u); }
void JsonValueSink::integer(std::int64_t i) { put(i); }
void JsonValueSink::floating(double d, bool) { put(std::isfinite(d) ? Json(d) : Json(nullptr)); }
void JsonValueSink::string(std::string_view s) { put(std::string(s)); }
void JsonValueSink::binary(std::string_view bytes) { put(binary_array(bytes)); }

void JsonValueSink::begin_array(std::size_t size) {
  stack_.push_back(Frame{Json::array(), std::nullopt, {}, false});
  stack_.back().value.get_ref<Json::array_t&>().reserve(size);
}

void JsonValueSink::begin_map(std::size_t size) {
  stack_.push_back(Frame{Json::object(), std::nullopt, {}, false});
  auto& object = stack_.back().value.get_ref<Json::object_t&>();
  object.reserve(size);
  // Made only after the frame is on the stack. Json keeps its object on the heap, so the builder's
  // pointer survives when stack_ grows and moves its frames.
  stack_.back().builder.emplace(object);
}

void JsonValueSink::end_array() {
  Json done = std::move(stack_.back().value);
  // The frame must be popped before put, so that the finished container goes to its parent and not
  // into itself.
  stack_.pop_back();
  put(std::move(done));
}

// The same steps serve for objects, as put looks only at the parent's kind and the builder goes
// away with the frame.
void JsonValueSink::end_map() { end_array(); }

Json JsonValueSink::take() { return std::move(root_); }

namespace detail {

bool read_json_value(const Value& v, Json& out, ReadContext& ctx) {
  // Stored MessagePack keeps the bound its writer checked (a session's
  // history saves what it loads again); text formats hold what outside
  // readers give.
  if (ctx.source() != Source::MessagePack && !nests_below(v, 0, kJsonValueMaxDepth)) {
    return ctx.too_deep(v);
  }
  if (ctx.source() == Source::MessagePack && !all_text_valid(v)) {
    return ctx.invalid_type_named(v, "byte array", "any valid JSON value");
  }
  // `v` is modified only when the context allows it to be consumed; otherwise convert just reads
  // it.
  out = convert(const_cast<Value&>(v), ctx.may_consume());
  if (ctx.source() == Source::Toml) sort_members(out);
  return true;
}

}  // namespace detail
}  // namespace corvexa::core::serde
