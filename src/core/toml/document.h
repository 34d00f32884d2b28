#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/serde/value.h"

namespace corvexa::core::toml {

using serde::Span;

// The document tree a TOML text parses into. Besides the values it keeps what
// an editor needs to change one key without disturbing the rest: the byte
// span of every key, value, statement and header, the quoting style of keys
// and strings, the base of integers, whether a table came from a header, a
// dotted key or braces, and the comments. Whitespace is not stored: it is
// the text between the spans. A plain value: not thread-safe to mutate,
// const use from several threads is fine.

enum class Type : std::uint8_t {
  String,
  Integer,
  Float,
  Boolean,
  OffsetDateTime,
  LocalDateTime,
  LocalDate,
  LocalTime,
  Array,
  Table,
};

enum class KeyStyle : std::uint8_t { Bare, Basic, Literal };
enum class StringStyle : std::uint8_t { Basic, Literal, MultiLineBasic, MultiLineLiteral };
enum class IntegerBase : std::uint8_t { Decimal, Hex, Octal, Binary };

enum class TableStyle : std::uint8_t {
  Root,          // the document itself
  Header,        // opened by a [a.b] header
  Implicit,      // a parent named by a header path only ([a.b] makes a); a header may open it once
  Dotted,        // made by a dotted key (a.b = 1 makes a)
  Inline,        // { ... }; closed once its braces end
  ArrayElement,  // one [[a]] element
};

enum class ArrayStyle : std::uint8_t { Inline, Tables };

struct KeyPart {
  std::string name;  // decoded
  Span span;         // as written, quotes included
  KeyStyle style = KeyStyle::Bare;
};

struct Integer {
  std::uint64_t magnitude = 0;
  bool negative = false;
  IntegerBase base = IntegerBase::Decimal;
  // A literal beyond 64 bits but within 128 is kept (as its decimal text in
  // the value tree), so a record reader reports it as out of range for the
  // field rather than the parser refusing the whole document. `high` holds
  // the upper 64 bits of the magnitude.
  bool wide = false;
  std::uint64_t high = 0;
};

struct Entry;
class Node;

// Keys of one table in the order they were first defined.
class Table {
 public:
  TableStyle style = TableStyle::Root;
  // Read freely; add only through add(), which keeps find() right.
  std::vector<Entry> entries;

  Entry* find(std::string_view key);
  const Entry* find(std::string_view key) const;
  // Appends an entry whose key is not present yet; returns it.
  Entry& add(Entry entry);

 private:
  // Built once a table grows past a handful of keys, so large tables do not
  // make parsing quadratic.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>>;
  std::unique_ptr<Index> index_;
};

struct Array {
  ArrayStyle style = ArrayStyle::Inline;
  std::vector<Node> items;
};

class Node {
 public:
  Type type = Type::Table;
  // The value's text. A header table: its header ("[a.b]" or "[[a]]"); an
  // implicit or dotted table: the key that first made it; an array of
  // tables: its first header; the root: the whole document.
  Span span;
  StringStyle string_style = StringStyle::Basic;
  // String text (decoded) or date-time text (as written), integer, float,
  // boolean, array or table, following `type`.
  std::variant<std::string, Integer, double, bool, Array, Table> data;

  const std::string& text() const { return std::get<std::string>(data); }
  const Integer& integer() const { return std::get<Integer>(data); }
  double floating() const { return std::get<double>(data); }
  bool boolean() const { return std::get<bool>(data); }
  const Array& array() const { return std::get<Array>(data); }
  Array& array() { return std::get<Array>(data); }
  const Table& table() const { return std::get<Table>(data); }
  Table& table() { return std::get<Table>(data); }
  bool is_table() const { return type == Type::Table; }
  bool is_array_of_tables() const { return type == Type::Array && array().style == ArrayStyle::Tables; }
};

struct Entry {
  KeyPart key;
  // "key = value" from the first key part to the end of the value; empty for
  // tables made by a header or as the parent of a dotted key.
  Span statement;
  Node value;
};

struct Document {
  Node root;                  // a Table of style Root
  std::vector<Span> headers;  // every [table] and [[array]] header, in text order
  std::vector<Span> comments; // every comment, '#' to end of line excluded
};

}  // namespace corvexa::core::toml
