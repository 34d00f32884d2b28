#include "core/toml/parser.h"

#include "core/toml/lexer.h"

namespace corvexa::core::toml {

namespace {

// Keys of more parts than the nesting bound are refused outright; tables and
// arrays deeper than kMaxNestingDepth are refused wherever they are made, so
// hostile input cannot build a tree deep enough to exhaust the stack of the
// code that walks it.
constexpr std::size_t kMaxKeyParts = kMaxNestingDepth;

Node table_node(TableStyle style, Span span) {
  Node node;
  node.type = Type::Table;
  node.span = span;
  Table table;
  table.style = style;
  node.data = std::move(table);
  return node;
}

Span span_of(std::size_t begin, std::size_t end) {
  return Span{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
}

class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& options) : lex_(text, options.max_integer) {}

  std::expected<Document, Error> run() {
    doc_.root = table_node(TableStyle::Root, span_of(0, lex_.text().size()));
    current_ = &doc_.root.table();
    if (!lex_.start() || !statements()) return std::unexpected(std::move(*lex_.error()));
    return std::move(doc_);
  }

 private:
  bool statements() {
    for (;;) {
      lex_.skip_blanks();
      if (lex_.at_end()) return true;
      if (lex_.at_newline()) {
        lex_.skip_newline();
        continue;
      }
      bool ok = true;
      if (lex_.peek() == '[') {
        ok = header();
      } else if (lex_.peek() != '#') {
        ok = key_value(*current_, current_level_);
      }
      if (!ok || !statement_end()) return false;
    }
  }

  // After a statement: blanks, an optional comment, then a newline or the end.
  bool statement_end() {
    lex_.skip_blanks();
    if (lex_.peek() == '#' && !lex_.skip_comment(doc_.comments)) return false;
    if (lex_.at_end()) return true;
    if (!lex_.at_newline()) return lex_.fail_here("expected newline");
    lex_.skip_newline();
    return true;
  }

  bool duplicate(const KeyPart& key) { return lex_.fail("duplicate key", key.span); }

  // Dotted key parts, blanks around the dots allowed; leaves blanks after.
  bool key(std::vector<KeyPart>& parts) {
    parts.clear();
    for (;;) {
      KeyPart part;
      if (!lex_.key_part(part)) return false;
      parts.push_back(std::move(part));
      if (parts.size() > kMaxKeyParts) return lex_.fail("keys nested too deeply", parts.back().span);
      lex_.skip_blanks();
      if (lex_.peek() != '.') return true;
      lex_.advance();
      lex_.skip_blanks();
    }
  }

  // A statement of the table at nesting level `level`: its value stands one
  // level below the table per key part.
  bool key_value(Table& into, std::size_t level) {
    const std::size_t begin = lex_.pos();
    std::vector<KeyPart> parts;
    if (!key(parts)) return false;
    // The parents a dotted key makes are tables too.
    if (level + parts.size() - 1 > kMaxNestingDepth) return lex_.fail("keys nested too deeply", parts.back().span);
    if (lex_.peek() != '=') return lex_.fail_here("expected `=`");
    lex_.advance();
    lex_.skip_blanks();
    Node value;
    if (!parse_value(value, level + parts.size())) return false;

    // Parents named by a dotted key: new ones are made; existing ones may
    // only be tables that dotted keys made or that a header path named
    // without opening.
    Table* table = &into;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      Entry* entry = table->find(parts[i].name);
      if (entry == nullptr) {
        const Span span = parts[i].span;
        entry = &table->add(Entry{std::move(parts[i]), {}, table_node(TableStyle::Dotted, span)});
      } else if (entry->value.is_table() && (entry->value.table().style == TableStyle::Dotted ||
                                             entry->value.table().style == TableStyle::Implicit)) {
        entry->value.table().style = TableStyle::Dotted;
      } else {
        return duplicate(parts[i]);
      }
      table = &entry->value.table();
    }
    if (table->find(parts.back().name) != nullptr) return duplicate(parts.back());
    table->add(Entry{std::move(parts.back()), span_of(begin, lex_.pos()), std::move(value)});
    return true;
  }

  bool header() {
    const std::size_t begin = lex_.pos();
    const bool array = lex_.peek(1) == '[';
    lex_.advance(array ? 2 : 1);
    lex_.skip_blanks();
    std::vector<KeyPart> parts;
    if (!key(parts)) return false;
    if (array) {
      if (lex_.peek() != ']' || lex_.peek(1) != ']') return lex_.fail_here("expected `]]`");
      lex_.advance(2);
    } else {
      if (lex_.peek() != ']') return lex_.fail_here("expected `]`");
      lex_.advance();
    }
    const Span span = span_of(begin, lex_.pos());
    doc_.headers.push_back(span);

    // Parents on the header path: made implicitly when missing; an array of
    // tables stands for its last element.
    Table* table = &doc_.root.table();
    // Levels of the header's table: one per key part, and one more for the
    // element of each array of tables on the path.
    std::size_t level = parts.size() + (array ? 1 : 0);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      Entry* entry = table->find(parts[i].name);
      if (entry == nullptr) {
        const Span key_span = parts[i].span;
        entry = &table->add(Entry{std::move(parts[i]), {}, table_node(TableStyle::Implicit, key_span)});
      }
      Node& node = entry->value;
      if (node.is_table() && node.table().style != TableStyle::Inline) {
        table = &node.table();
      } else if (node.is_array_of_tables()) {
        table = &node.array().items.back().table();
        ++level;
      } else {
        return duplicate(parts[i]);
      }
    }
    if (level > kMaxNestingDepth) return lex_.fail("keys nested too deeply", parts.back().span);
    current_level_ = level;

    KeyPart& last = parts.back();
    Entry* entry = table->find(last.name);
    if (!array) {
      if (entry == nullptr) {
        entry = &table->add(Entry{std::move(last), {}, table_node(TableStyle::Header, span)});
      } else if (entry->value.is_table() && entry->value.table().style == TableStyle::Implicit) {
        entry->value.table().style = TableStyle::Header;
        entry->value.span = span;
        entry->key = std::move(last);
      } else {
        return duplicate(last);
      }
      current_ = &entry->value.table();
      return true;
    }
    if (entry == nullptr) {
      Node node;
      node.type = Type::Array;
      node.span = span;
      node.data = Array{ArrayStyle::Tables, {}};
      entry = &table->add(Entry{std::move(last), {}, std::move(node)});
    } else if (!entry->value.is_array_of_tables()) {
      return duplicate(last);
    }
    auto& items = entry->value.array().items;
    items.push_back(table_node(TableStyle::ArrayElement, span));
    current_ = &items.back().table();
    return true;
  }

  // A value that stands at nesting level `level` (when it is a container).
  bool parse_value(Node& out, std::size_t level) {
    const char c = lex_.peek();
    if ((c == '[' || c == '{') && level > kMaxNestingDepth) return lex_.fail_here("values nested too deeply");
    switch (c) {
      case '[': return array(out, level);
      case '{': return inline_table(out, level);
      default: return lex_.scalar(out);
    }
  }

  bool array(Node& out, std::size_t level) {
    const std::size_t begin = lex_.pos();
    Array array;
    const bool ok = comma_separated(']', [&] {
      Node item;
      if (!parse_value(item, level + 1)) return false;
      array.items.push_back(std::move(item));
      return true;
    });
    if (!ok) return false;
    out.type = Type::Array;
    out.span = span_of(begin, lex_.pos());
    out.data = std::move(array);
    return true;
  }

  bool inline_table(Node& out, std::size_t level) {
    const std::size_t begin = lex_.pos();
    out = table_node(TableStyle::Inline, {});
    if (!comma_separated('}', [&] { return key_value(out.table(), level); })) return false;
    out.span = span_of(begin, lex_.pos());
    return true;
  }

  // Items between an opening bracket (at the current position) and `close`,
  // separated by commas, a trailing comma allowed; newlines and comments may
  // stand between them.
  template <typename ParseItem>
  bool comma_separated(char close, ParseItem parse_item) {
    lex_.advance();
    for (;;) {
      if (!lex_.skip_trivia(doc_.comments)) return false;
      if (lex_.peek() == close) break;
      if (!parse_item() || !lex_.skip_trivia(doc_.comments)) return false;
      if (lex_.peek() == close) break;
      if (lex_.peek() != ',') return lex_.fail_here(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
      lex_.advance();
    }
    lex_.advance();
    return true;
  }

  detail::Lexer lex_;
  Document doc_;
  Table* current_ = nullptr;
  std::size_t current_level_ = 0;  // nesting level of *current_
};

}  // namespace

std::expected<Document, Error> parse(std::string_view text, const ParseOptions& options) {
  return Parser(text, options).run();
}

}  // namespace corvexa::core::toml
