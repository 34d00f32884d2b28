// Edits of a user's TOML text (config.toml written back by the settings
// routes): the input is a key path, a value made from a few bytes and a
// document. An edit that reports success leaves a document that parses to
// the tree before it with exactly that change: the value set reads back at
// its path, a key removed is gone, and nothing else differs. A failed edit
// leaves the text as it was.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/toml/toml.h"
#include "fuzz_check.h"
#include "core/serde/value_compare.h"

namespace {

using namespace corvexa::core;

struct Cursor {
  std::string_view rest;
  std::uint8_t byte() {
    if (rest.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    return b;
  }
  std::string_view line() {
    const auto end = rest.find('\n');
    const auto taken = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return taken;
  }
};

// A value built from the input's leading bytes, at most a few levels deep.
serde::Value make_value(Cursor& recipe, int depth) {
  const std::uint8_t b = recipe.byte();
  switch (b % 8) {
    case 0: return serde::Value::integer(static_cast<std::int8_t>(recipe.byte()));
    case 1: return serde::Value::boolean(b & 8);
    case 2: return serde::Value::floating(static_cast<double>(recipe.byte()) / 7.0);
    case 3: return serde::Value::string(std::string(recipe.rest.substr(0, b % 5)));
    case 4: return serde::Value::datetime("1979-05-27T07:32:00Z");
    case 5:
    case 6: {
      if (depth >= 4) return serde::Value::uinteger(b);
      const bool map = b % 8 == 5;
      serde::Array items;
      serde::Map entries;
      for (int n = recipe.byte() % 4; n > 0; --n) {
        if (map) {
          // A table holds each key once.
          std::string key(1, static_cast<char>('a' + recipe.byte() % 4));
          serde::Value item = make_value(recipe, depth + 1);
          const bool taken = std::any_of(entries.begin(), entries.end(),
                                         [&](const auto& entry) { return entry.first.as_string() == key; });
          if (!taken) entries.emplace_back(serde::Value::string(std::move(key)), std::move(item));
        } else {
          items.push_back(make_value(recipe, depth + 1));
        }
      }
      return map ? serde::Value::map(std::move(entries)) : serde::Value::array(std::move(items));
    }
    default: return serde::Value::null();
  }
}

// The table a path step walks into, as the editor finds it: a table, the
// last element of an array of tables, or (anything else, or nothing) a new
// table in its place.
serde::Value& walk_into(serde::Value& node) {
  if (node.kind() == serde::Kind::Array && !node.as_array().empty()) {
    serde::Value& last = node.as_array().back();
    const bool of_tables = std::all_of(node.as_array().begin(), node.as_array().end(),
                                       [](const serde::Value& v) { return v.kind() == serde::Kind::Map; });
    if (of_tables) return last;
  }
  if (node.kind() != serde::Kind::Map) node = serde::Value::map();
  return node;
}

serde::Value* member(serde::Value& table, const std::string& key) {
  for (auto& [k, v] : table.as_map()) {
    if (k.kind() == serde::Kind::String && k.as_string() == key) return &v;
  }
  return nullptr;
}

// The tree the editor promises after setting `value` at `path` (or removing
// the key there when `value` is empty).
void apply(serde::Value& root, const std::vector<std::string>& path, const std::optional<serde::Value>& value) {
  serde::Value* table = &walk_into(root);
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    serde::Value* next = member(*table, path[i]);
    if (next == nullptr) {
      if (!value) return;
      table->as_map().emplace_back(serde::Value::string(path[i]), serde::Value::map());
      next = &table->as_map().back().second;
    }
    table = &walk_into(*next);
  }
  auto& entries = table->as_map();
  const auto at = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
    return entry.first.kind() == serde::Kind::String && entry.first.as_string() == path.back();
  });
  if (!value) {
    if (at != entries.end()) entries.erase(at);
  } else if (at != entries.end()) {
    at->second = *value;
  } else {
    entries.emplace_back(serde::Value::string(path.back()), *value);
  }
}

// `node` without its empty tables (nor tables that only held empty ones). A
// table named only by the dotted keys of one line goes with its last key, as
// TOML gives it no existence of its own; the check compares what remains.
void drop_empty_tables(serde::Value& node) {
  if (node.kind() == serde::Kind::Array) {
    for (auto& item : node.as_array()) drop_empty_tables(item);
    return;
  }
  if (node.kind() != serde::Kind::Map) return;
  auto& entries = node.as_map();
  for (auto& entry : entries) drop_empty_tables(entry.second);
  std::erase_if(entries, [](const auto& entry) {
    return entry.second.kind() == serde::Kind::Map && entry.second.as_map().empty();
  });
}

std::vector<std::string> split_path(std::string_view text) {
  std::vector<std::string> path;
  for (;;) {
    const auto dot = text.find('.');
    path.emplace_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return path;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

// Input: a flags byte, then the key path ("a.b.c") on one line, the value's
// bytes on the next, and the document after them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  Cursor input{std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
  const auto path_text = input.line();
  Cursor recipe{input.line()};
  const std::string document(input.rest);

  auto editor = toml::Editor::open(document);
  if (!editor) return 0;
  const std::vector<std::string> path = path_text.empty() ? std::vector<std::string>{} : split_path(path_text);
  const std::string before = editor->text();

  auto tree = toml::parse_to_value(before);
  FUZZ_CHECK(tree.has_value());
  std::optional<serde::Value> change;
  if (flags & 1) {
    auto removed = editor->remove(path);
    if (!removed || !*removed) {
      FUZZ_CHECK(editor->text() == before);
      return 0;
    }
  } else {
    serde::Value value = make_value(recipe, 0);
    if ((flags & 4) != 0) value.set_inline(true);
    auto set = editor->set(path, value, toml::EditOptions{.tables_as_headers = (flags & 2) != 0});
    if (!set) {
      FUZZ_CHECK(editor->text() == before);
      return 0;
    }
    change = std::move(value);
  }
  const auto after = toml::parse_to_value(editor->text());
  FUZZ_CHECK(after.has_value());
  apply(*tree, path, change);
  serde::Value expected = std::move(*tree);
  serde::Value found = *after;
  drop_empty_tables(expected);
  drop_empty_tables(found);
  FUZZ_CHECK(corvexa::core::serde::same_value(found, expected, corvexa::core::serde::MapOrder::Any));
  return 0;
}
