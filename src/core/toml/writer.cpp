/*
 * Writes a value tree as TOML text: a depth check, then two passes. Writer::collect walks the map
 * and appends one TableText per table in pre-order, formatting plain keys into the body of the
 * table that holds them; Writer::render joins these under their headers. The bodies are kept apart
 * because a plain key that follows a child table in the map must still be printed above the
 * child's header, or it would be read as the child's key.
 */
#include "core/toml/writer.h"

#include <algorithm>

#include "core/toml/format.h"
#include "core/toml/layout.h"
#include "core/toml/parser.h"

namespace corvexa::core::toml {

namespace {

struct TableText {
  std::vector<std::string> path;
  bool array_element = false;
  bool has_children = false;
  std::string body;
};

// A map written as its own table ([a.b]) rather than inline.
bool is_table(const serde::Value& v) { return v.is_map() && !v.is_inline(); }

// The empty test is needed because all_of holds for no elements, and an empty array has no element
// to print a [[header]] for; it is written as a plain key instead.
bool is_array_of_maps(const serde::Value& v) {
  return v.is_array() && !v.is_inline() && !v.as_array().empty() &&
         std::all_of(v.as_array().begin(), v.as_array().end(), [](const serde::Value& e) { return e.is_map(); });
}

class Writer {
 public:
  explicit Writer(ArrayLayout layout) : layout_(layout) {}

  // `path` is a copy owned by this level; each key is pushed for its value and popped again before
  // the next.
  std::expected<void, Error> collect(const serde::Map& map, std::vector<std::string> path, bool array_element) {
    // An index, not a reference: the nested collect calls push onto tables_ and may move its
    // elements.
    const std::size_t index = tables_.size();
    tables_.push_back(TableText{path, array_element, false, {}});
    for (const auto& [key, value] : map) {
      if (!key.is_string()) return std::unexpected(Error{"map key was not a string", {}, {}});
      path.push_back(key.as_string());
      if (is_table(value)) {
        tables_[index].has_children = true;
        if (auto r = collect(value.as_map(), path, false); !r) return r;
      } else if (is_array_of_maps(value)) {
        tables_[index].has_children = true;
        for (const auto& element : value.as_array()) {
          if (auto r = collect(element.as_map(), path, true); !r) return r;
        }
      } else {
        auto text = format_value(value, layout_);
        if (!text) return std::unexpected(std::move(text.error()));
        std::string& body = tables_[index].body;
        body += format_key(key.as_string());
        body += " = ";
        body += *text;
        body += '\n';
      }
      path.pop_back();
    }
    return {};
  }

  std::string render() const {
    std::string out;
    bool first = true;
    for (const TableText& table : tables_) {
      if (table.path.empty()) {
        if (table.body.empty()) continue;
      } else if (table.body.empty() && !table.array_element && table.has_children) {
        continue;
      }
      if (!first) out += '\n';
      first = false;
      if (!table.path.empty()) {
        out += table.array_element ? "[[" : "[";
        for (std::size_t i = 0; i < table.path.size(); ++i) {
          if (i > 0) out += '.';
          out += format_key(table.path[i]);
        }
        out += table.array_element ? "]]\n" : "]\n";
      }
      out += table.body;
    }
    return out;
  }

 private:
  const ArrayLayout layout_;
  std::vector<TableText> tables_;
};

// Whether no table or array of `value`, standing at nesting level `level`,
// lies deeper than the parser accepts.
bool within_depth(const serde::Value& value, std::size_t level) {
  switch (value.kind()) {
    case serde::Kind::Binary: return level <= kMaxNestingDepth;  // written as an array of numbers
    case serde::Kind::Array:
      // Checked before descending, so the recursion itself stops one level past the limit. An
      // array at level 128 may hold numbers but no further array.
      if (level > kMaxNestingDepth) return false;
      for (const auto& item : value.as_array()) {
        if (!within_depth(item, level + 1)) return false;
      }
      return true;
    case serde::Kind::Map:
      if (level > kMaxNestingDepth) return false;
      for (const auto& [key, item] : value.as_map()) {
        if (!within_depth(item, level + 1)) return false;
      }
      return true;
    default: return true;
  }
}

}  // namespace

std::expected<std::string, Error> write_document(const serde::Value& root, ArrayLayout layout,
                                                 const WriteOptions& options) {
  if (!root.is_map()) return std::unexpected(Error{"a TOML document must be a table", {}, {}});
  // Counting starts at the length of the table path, the level at which the map will stand. This
  // has to run before collect, which recurses with no limit of its own.
  if (!within_depth(root, options.table_path.size())) {
    return std::unexpected(Error{"values nested too deeply", {}, {}});
  }
  Writer writer(layout);
  if (auto r = writer.collect(root.as_map(), options.table_path, false); !r) return std::unexpected(std::move(r.error()));
  return writer.render();
}

std::expected<std::string, Error> write_document(const serde::Value& root, const WriteOptions& options) {
  return write_document(root, ArrayLayout::OnePerLine, options);
}

}  // namespace corvexa::core::toml
