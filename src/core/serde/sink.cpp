/*
 * Replays a Value tree as sink calls and, in ValueSink, rebuilds a tree from such calls. The
 * builder keeps a stack of open containers. A finished value goes through put() into the innermost
 * one, or into the root when none is open; close() pops a container and hands it to put() as an
 * item of its parent.
 */
#include "core/serde/sink.h"

#include <cstdlib>

#include "core/serde/json_text.h"

namespace corvexa::core::serde {
void write_value(const Value& value, Sink& sink) {
  if (sink.take_tree(value)) return;
  switch (value.kind()) {
    case Kind::Null: sink.null(); return;
    case Kind::Bool: sink.boolean(value.as_bool()); return;
    case Kind::UInt: sink.uinteger(value.as_uint()); return;
    case Kind::Int: sink.integer(value.as_int()); return;
    // Formats without integers this wide carry the nearest float, as JSON
    // readers do with such a number.
    case Kind::WideInt: sink.floating(std::strtod(value.as_string().c_str(), nullptr), false); return;
    case Kind::Float: sink.floating(value.as_float(), value.is_single_float()); return;
    case Kind::String: sink.string(value.as_string()); return;
    case Kind::Binary: sink.binary(value.as_string()); return;
    case Kind::Datetime: sink.datetime(value.as_string()); return;
    case Kind::Array:
      sink.begin_array(value.as_array().size());
      for (const auto& item : value.as_array()) write_value(item, sink);
      sink.end_array();
      return;
    case Kind::Map: {
      sink.begin_map(value.as_map().size());
      const bool text_keys = sink.string_keys_only();
      for (const auto& [k, v] : value.as_map()) {
        if (text_keys && !k.is_string()) {
          sink.string(json_key_text(k));
        } else {
          write_value(k, sink);
        }
        write_value(v, sink);
      }
      sink.end_map();
      return;
    }
  }
}

void ValueSink::begin_array(std::size_t size) {
  Array a;
  // The size only reserves room; put() appends however many items arrive.
  a.reserve(size);
  stack_.push_back(Frame{Value::array(std::move(a))});
}

void ValueSink::begin_map(std::size_t size) {
  Map m;
  m.reserve(size);
  stack_.push_back(Frame{Value::map(std::move(m))});
}

// For {"a": [1]}, "a" adds an entry with a null placeholder and sets has_key, 1 joins the array's
// own frame, and end_array() stores that array over the placeholder and clears has_key.
void ValueSink::put(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return;
  }
  Frame& top = stack_.back();
  if (top.value.is_array()) {
    top.value.as_array().push_back(std::move(v));
  } else if (!top.has_key) {
    top.value.as_map().emplace_back(std::move(v), Value());
    top.has_key = true;
  } else {
    top.value.as_map().back().second = std::move(v);
    top.has_key = false;
  }
}

void ValueSink::close() {
  // Moved out before the pop destroys the frame; needs an open container.
  Value done = std::move(stack_.back().value);
  stack_.pop_back();
  put(std::move(done));
}

}  // namespace corvexa::core::serde
