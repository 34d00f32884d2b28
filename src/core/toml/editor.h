#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/serde/value.h"
#include "core/toml/document.h"
#include "core/toml/error.h"
#include "core/toml/parser.h"

namespace corvexa::core::toml {

struct EditOptions {
  // A map, or a non-empty array of maps, set where a header may stand is
  // written as [header] tables appended to the document instead of an
  // inline table on the key's line. A value marked inline
  // (serde::Value::is_inline) stays on the key's line.
  bool tables_as_headers = false;
  // An array of tables on the path of set() stands for its element at this
  // index (from 0) rather than its last; set() fails when that element does
  // not exist.
  std::optional<std::size_t> array_element;
};

// Changes single keys of a user's TOML text and keeps every other byte:
// comments, blank lines, key order, quoting and layout of everything not
// touched. Each change is checked by parsing the new text again; a change
// that fails leaves the text as it was. Not thread-safe.
class Editor {
 public:
  // Fails with the parse error when `text` is not a valid document.
  static std::expected<Editor, Error> open(std::string text, const ParseOptions& options = {});

  const std::string& text() const { return text_; }
  const Document& document() const { return document_; }

  // Sets the key at `path` to `value`, written as format_value writes it.
  // - An existing "key = value" keeps its place; only the value's text
  //   changes. An existing table or array of tables is removed and the
  //   value written anew.
  // - A missing key goes after the last statement of its table: inside the
  //   braces of an inline table, as a dotted key beside the statements of a
  //   dotted table. Missing tables under a [header] table or the root, and
  //   keys of a table only named by a header path, are added as a new
  //   header table at the end of the document.
  // - A value or array standing where the path needs a table is replaced by
  //   a table; an array of tables stands for its last element.
  // Fails on an empty path or a value TOML cannot hold (a null).
  std::expected<void, Error> set(std::span<const std::string> path, const serde::Value& value,
                                 const EditOptions& options = {});

  // Removes the key at `path` with all it holds: its statement lines (a
  // trailing comment on them included), or its header sections and those
  // of the tables under it (comment lines directly above a removed header
  // go with it). False, with nothing changed, when there is no such key.
  std::expected<bool, Error> remove(std::span<const std::string> path);

 private:
  struct Splice {
    std::size_t begin;
    std::size_t end;
    std::string text;
  };
  struct Walk {
    std::vector<const Node*> chain;  // chain[i]: the table path[0..i) leads to
    const Entry* blocker = nullptr;  // a non-table entry at path[chain.size() - 1]
    bool missing_element = false;    // an array of tables lacks the element asked for
    std::size_t depth() const { return chain.size() - 1; }
  };

  Editor(std::string text, Document document, ParseOptions options)
      : text_(std::move(text)), document_(std::move(document)), options_(options) {}

  Walk walk(std::span<const std::string> path, std::optional<std::size_t> element = std::nullopt) const;
  std::expected<void, Error> insert(const Walk& walk, std::span<const std::string> path, const serde::Value& value,
                                    const EditOptions& options);
  Splice insert_line(const Node& section, const std::string& key, const std::string& value) const;
  Splice insert_in_braces(const Node& table, const std::string& key, const std::string& value) const;
  std::vector<Splice> removal(const Entry& entry, bool in_braces) const;
  std::pair<std::size_t, std::size_t> section_range(Span header) const;
  std::pair<std::size_t, std::size_t> section_body(const Node& section) const;
  std::size_t next_header_line(std::size_t after) const;
  std::expected<void, Error> apply(std::vector<Splice> splices);

  std::size_t line_start(std::size_t pos) const;
  std::size_t line_end(std::size_t pos) const;
  bool blank_or_comment_line(std::size_t begin, std::size_t end, bool allow_comment) const;

  std::string text_;
  Document document_;
  ParseOptions options_;
};

}  // namespace corvexa::core::toml
