#include "core/toml/writer.h"

#include <algorithm>
#include <optional>

#include "core/toml/format.h"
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

bool is_array_of_maps(const serde::Value& v) {
  return v.is_array() && !v.is_inline() && !v.as_array().empty() &&
         std::all_of(v.as_array().begin(), v.as_array().end(), [](const serde::Value& e) { return e.is_map(); });
}

class Writer {
 public:
  std::expected<void, Error> collect(const serde::Map& map, std::vector<std::string> path, bool array_element) {
    // Sub-tables that come before the table's first plain key are written
    // before its header, so a table read back keeps its order: a reader meets
    // "[a.b]" before "[a]" just as it was written. An element of an array of
    // tables cannot: its "[[a]]" header starts it, and the root has none.
    const std::size_t lead = path.empty() || array_element ? 0 : leading_tables(map);
    for (std::size_t e = 0; e < lead; ++e) {
      if (auto r = entry(map[e].first, map[e].second, path, std::nullopt); !r) return r;
    }
    const std::size_t index = tables_.size();
    tables_.push_back(TableText{path, array_element, lead > 0, {}});
    for (std::size_t e = lead; e < map.size(); ++e) {
      if (auto r = entry(map[e].first, map[e].second, path, index); !r) return r;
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
  // The entries before the first plain key (none when every entry is a table).
  static std::size_t leading_tables(const serde::Map& map) {
    std::size_t n = 0;
    while (n < map.size() && (is_table(map[n].second) || is_array_of_maps(map[n].second))) ++n;
    return n == map.size() ? 0 : n;
  }

  // Writes one entry of the table whose text is tables_[*table], or (none)
  // one that is itself a table written ahead of that table's header.
  std::expected<void, Error> entry(const serde::Value& key, const serde::Value& value, std::vector<std::string>& path,
                                   std::optional<std::size_t> table) {
    if (!key.is_string()) return std::unexpected(Error{"map key was not a string", {}, {}});
    path.push_back(key.as_string());
    std::expected<void, Error> done;
    if (is_table(value)) {
      if (table) tables_[*table].has_children = true;
      done = collect(value.as_map(), path, false);
    } else if (is_array_of_maps(value)) {
      if (table) tables_[*table].has_children = true;
      for (const auto& element : value.as_array()) {
        if (done = collect(element.as_map(), path, true); !done) break;
      }
    } else if (auto text = format_value(value); !text) {
      done = std::unexpected(std::move(text.error()));
    } else {
      std::string& body = tables_[*table].body;
      body += format_key(key.as_string());
      body += " = ";
      body += *text;
      body += '\n';
    }
    path.pop_back();
    return done;
  }

  std::vector<TableText> tables_;
};

// Whether no table or array of `value`, standing at nesting level `level`,
// lies deeper than the parser accepts.
bool within_depth(const serde::Value& value, std::size_t level) {
  switch (value.kind()) {
    case serde::Kind::Binary: return level <= kMaxNestingDepth;  // written as an array of numbers
    case serde::Kind::Array:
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

std::expected<std::string, Error> write_document(const serde::Value& root, const WriteOptions& options) {
  if (!root.is_map()) return std::unexpected(Error{"a TOML document must be a table", {}, {}});
  if (!within_depth(root, options.table_path.size())) {
    return std::unexpected(Error{"values nested too deeply", {}, {}});
  }
  Writer writer;
  if (auto r = writer.collect(root.as_map(), options.table_path, false); !r) return std::unexpected(std::move(r.error()));
  return writer.render();
}

}  // namespace corvexa::core::toml
