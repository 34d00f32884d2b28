/*
 * Edits TOML text by turning a change into byte-range replacements, taken from the spans of the
 * parsed tree, and parsing the spliced result. Text and tree are replaced together, and only when
 * that parse succeeds. Setting a key walks its parents, removes what stands in the way, then
 * overwrites a value in place or inserts a line, a member in braces or a new header section. A
 * successful splice rebuilds the tree, so node pointers and spans taken before it are dead and the
 * path must be walked again.
 */
#include "core/toml/editor.h"

#include <algorithm>

#include "core/toml/format.h"
#include "core/toml/writer.h"

namespace corvexa::core::toml {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool has_statement(const Entry& entry) { return entry.statement.end > entry.statement.begin; }

// An empty array does not count: with no element there is no [[header]] to write, so it has to
// stay a plain value.
bool is_array_of_maps(const serde::Value& v) {
  return v.is_array() && !v.as_array().empty() &&
         std::all_of(v.as_array().begin(), v.as_array().end(), [](const serde::Value& e) { return e.is_map(); });
}

// The statements and the headers that make up an entry and everything
// under it. Values written by a statement are not entered: the statement
// covers them.
void gather(const Entry& entry, std::vector<Span>& statements, std::vector<Span>& headers);

void gather_table(const Node& table, std::vector<Span>& statements, std::vector<Span>& headers) {
  for (const Entry& child : table.table().entries) gather(child, statements, headers);
}

void gather(const Entry& entry, std::vector<Span>& statements, std::vector<Span>& headers) {
  if (has_statement(entry)) {
    statements.push_back(entry.statement);
    return;
  }
  const Node& value = entry.value;
  if (value.is_table()) {
    // Only a table opened by its own header adds one here. The span of an implicit or dotted table
    // is just a key inside some other header or statement, so such a table is represented by its
    // children alone.
    if (value.table().style == TableStyle::Header) headers.push_back(value.span);
    gather_table(value, statements, headers);
  } else if (value.is_array_of_tables()) {
    for (const Node& item : value.array().items) {
      headers.push_back(item.span);
      gather_table(item, statements, headers);
    }
  }
}

// Testing `out` for emptiness is enough to place the dots, because format_key quotes an empty key
// and so returns some text for it too. The keys a and "b c" give a."b c".
std::string join_keys(std::span<const std::string> keys) {
  std::string out;
  for (const auto& key : keys) {
    if (!out.empty()) out += '.';
    out += format_key(key);
  }
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

Error edit_error(std::string message) { return Error{std::move(message), {}, {}}; }

}  // namespace

// The tree refers to the text by byte offsets, so moving the string into the editor keeps the
// spans valid.
std::expected<Editor, Error> Editor::open(std::string text, const ParseOptions& options) {
  auto document = parse(text, options);
  if (!document) return std::unexpected(std::move(document.error()));
  return Editor(std::move(text), std::move(*document), options);
}

// The search starts one before `pos`, so a newline at `pos` itself still belongs to the line it
// ends. In "a\nb" position 1 gives 0 and position 2 gives 2.
std::size_t Editor::line_start(std::size_t pos) const {
  if (pos == 0) return 0;
  const std::size_t newline = text_.rfind('\n', pos - 1);
  return newline == std::string::npos ? 0 : newline + 1;
}

// The result is just past the newline, so [line_start, line_end) covers whole lines; a last line
// without a newline ends at the text's size.
std::size_t Editor::line_end(std::size_t pos) const {
  const std::size_t newline = text_.find('\n', pos);
  return newline == std::string::npos ? text_.size() : newline + 1;
}

// A line holding only blanks, or (when allowed) only blanks and a comment.
bool Editor::blank_or_comment_line(std::size_t begin, std::size_t end, bool allow_comment) const {
  std::size_t p = begin;
  while (p < end && is_blank(text_[p])) ++p;
  if (p == end || text_[p] == '\r' || text_[p] == '\n') return true;
  if (!allow_comment || text_[p] != '#') return false;
  // Only a real comment counts, not a '#' inside a multi-line string.
  const auto& comments = document_.comments;
  // Comparing by `begin` alone lets a probe with a dummy end match. The search needs the comments
  // in ascending order of position.
  return std::binary_search(comments.begin(), comments.end(), Span{static_cast<std::uint32_t>(p), 0},
                            [](const Span& a, const Span& b) { return a.begin < b.begin; });
}

// Takes the first match, which is the nearest header because the list is in text order. Without a
// later header the section runs to the end of the text.
std::size_t Editor::next_header_line(std::size_t after) const {
  for (const Span& header : document_.headers) {
    if (header.begin >= after) return line_start(header.begin);
  }
  return text_.size();
}

std::pair<std::size_t, std::size_t> Editor::section_body(const Node& section) const {
  if (section.table().style == TableStyle::Root) {
    // The root's body starts after a byte order mark, so a line inserted at its start cannot end
    // up in front of the mark.
    const std::size_t begin = text_.starts_with(kBom) ? kBom.size() : 0;
    return {begin, document_.headers.empty() ? text_.size() : line_start(document_.headers.front().begin)};
  }
  return {line_end(section.span.end), next_header_line(section.span.end)};
}

// A header's section: its header line with the comment lines directly
// above, and its body up to the blank and comment lines that lead into the
// next header.
std::pair<std::size_t, std::size_t> Editor::section_range(Span header) const {
  std::size_t begin = line_start(header.begin);
  while (begin > 0) {
    const std::size_t above = line_start(begin - 1);
    // True for a comment line only: a blank line passes both tests and stops the climb, so a
    // comment set apart by a blank line stays behind.
    if (blank_or_comment_line(above, begin, true) && !blank_or_comment_line(above, begin, false)) {
      begin = above;
    } else {
      break;
    }
  }
  std::size_t end = next_header_line(header.end);
  const std::size_t floor = line_end(header.end);
  // In "[a]\nx = 1\n\n# b\n[b]\n" the section of [a] first ends at 15, where [b] starts, then
  // steps back over the comment to 11 and the blank line to 10. `floor` keeps the header's own
  // line inside the range.
  while (end > floor) {
    const std::size_t above = line_start(end - 1);
    if (!blank_or_comment_line(above, end, true)) break;
    end = above;
  }
  return {begin, end};
}

// The chain starts with the root, so depth() counts the keys resolved to tables. A missing key
// simply ends the walk: for a.b.c with only table a present the depth is 1. Callers compare the
// depth with the path length to tell this from a full match.
Editor::Walk Editor::walk(std::span<const std::string> path, std::optional<std::size_t> element) const {
  Walk walk;
  walk.chain.push_back(&document_.root);
  for (const std::string& key : path) {
    const Entry* entry = walk.chain.back()->table().find(key);
    if (entry == nullptr) break;
    if (entry->value.is_table()) {
      walk.chain.push_back(&entry->value);
    } else if (entry->value.is_array_of_tables()) {
      const auto& items = entry->value.array().items;
      if (element && *element >= items.size()) {
        walk.missing_element = true;
        break;
      }
      walk.chain.push_back(element ? &items[*element] : &items.back());
    } else {
      walk.blocker = entry;
      break;
    }
  }
  return walk;
}

std::expected<void, Error> Editor::set(std::span<const std::string> path, const serde::Value& value,
                                       const EditOptions& options) {
  if (path.empty()) return std::unexpected(edit_error("empty key path"));
  // Formatting comes first so that a value TOML cannot hold fails before anything is removed.
  auto text = format_value(value);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto parents = path.first(path.size() - 1);
  // Obstacles on the path are removed before the value goes in; when the
  // value then cannot go in, the removals are undone so that a failed set
  // leaves the text as it was.
  std::string before = text_;
  auto done = [&]() -> std::expected<void, Error> {
    // Each round either finishes or removes one obstacle on the path.
    for (std::size_t round = 0; round <= path.size(); ++round) {
      // Walked afresh each round, since a removal replaces the tree that the previous chain
      // pointed into. Setting a.b over "a = 1" removes a in the first round; the second finds the
      // root alone and inserts a new table.
      const Walk found = walk(parents, options.array_element);
      if (found.missing_element) return std::unexpected(edit_error("no such element of the array of tables"));
      if (found.blocker != nullptr) {
        if (auto r = remove(path.first(found.depth() + 1)); !r) return std::unexpected(std::move(r.error()));
        continue;
      }
      // The leaf is looked up only when all parents were found. Otherwise the last table in the
      // chain is a mere ancestor, and a key of the same name in it would be a different key.
      const Entry* leaf = found.depth() == parents.size() ? found.chain.back()->table().find(path.back()) : nullptr;
      if (leaf == nullptr) return insert(found, path, value, options);
      // Only the value's bytes change, so the key, the spacing and a trailing comment on the line
      // remain.
      if (has_statement(*leaf)) return apply({Splice{leaf->value.span.begin, leaf->value.span.end, *text}});
      // A leaf without a statement is spread over headers or dotted lines, with no single value
      // span to overwrite. It is removed here and inserted by the next round.
      if (auto r = remove(path); !r) return std::unexpected(std::move(r.error()));
    }
    return std::unexpected(edit_error("the key path could not be cleared"));
  }();
  // A removal that succeeded has already replaced both text and tree, so the saved text is parsed
  // again to get a tree whose spans match it. The caller still receives the original error.
  if (!done && text_ != before) {
    auto restored = parse(before, options_);
    if (restored) {
      text_ = std::move(before);
      document_ = *std::move(restored);
    }
  }
  return done;
}

// The first `depth` keys of the path name existing tables; the keys after them are what the new
// text has to create.
std::expected<void, Error> Editor::insert(const Walk& found, std::span<const std::string> path,
                                          const serde::Value& value, const EditOptions& options) {
  const std::size_t depth = found.depth();
  const TableStyle style = found.chain.back()->table().style;
  auto text = format_value(value);
  if (!text) return std::unexpected(std::move(text.error()));

  if (style == TableStyle::Dotted || style == TableStyle::Inline) {
    // Dotted keys relative to the nearest table that holds statements.
    std::size_t holder = depth;
    while (holder > 0 && found.chain[holder]->table().style == TableStyle::Dotted) --holder;
    const Node& container = *found.chain[holder];
    // `holder` indexes chain and path alike, as chain[i] is the table that the first i keys lead
    // to. With "[t]\na.b = 1", setting t.a.c climbs from a to t and writes the key a.c among the
    // lines of [t].
    const std::string key = join_keys(path.subspan(holder));
    if (container.table().style == TableStyle::Inline) return apply({insert_in_braces(container, key, *text)});
    return apply({insert_line(container, key, *text)});
  }
  // A value marked inline is written on the key's line whatever the
  // options say, so it goes where a line of its table goes: appended at the
  // end, it would land in whatever table the document ends with.
  const bool as_headers =
      options.tables_as_headers && !value.is_inline() && (value.is_map() || is_array_of_maps(value));
  // A plain line needs a table with a body of its own, which an implicit one lacks, and exactly
  // one missing key. Everything else becomes a new section.
  if (style != TableStyle::Implicit && path.size() - depth == 1 && !as_headers) {
    return apply({insert_line(*found.chain.back(), format_key(path.back()), *text)});
  }

  // A new header table at the end, holding the key.
  serde::Map holder;
  holder.emplace_back(serde::Value::string(path.back()), value);
  WriteOptions write_options;
  write_options.table_path.assign(path.begin(), path.end() - 1);
  auto section = write_document(serde::Value::map(std::move(holder)), write_options);
  if (!section) return std::unexpected(std::move(section.error()));
  std::string added;
  // The first newline ends an unterminated last line, which the new header would otherwise be
  // glued to; the second leaves a blank line between the sections.
  if (!text_.empty() && text_.back() != '\n') added += '\n';
  if (!text_.empty()) added += '\n';
  added += *section;
  return apply({Splice{text_.size(), text_.size(), std::move(added)}});
}

Editor::Splice Editor::insert_line(const Node& section, const std::string& key, const std::string& value) const {
  const auto [begin, end] = section_body(section);
  std::vector<Span> statements;
  std::vector<Span> headers;
  gather_table(section, statements, headers);
  const Span* last = nullptr;
  for (const Span& s : statements) {
    // Gathering also returns the statements of subtables under their own headers, which for the
    // root can be the whole document. Only those within this section's body may decide the
    // position, or the line would land in another table.
    if (s.begin >= begin && s.end <= end && (last == nullptr || s.end > last->end)) last = &s;
  }
  // Without a statement to follow, the line goes to the top of the body, directly below the
  // header.
  std::size_t pos = begin;
  std::string_view indent;
  if (last != nullptr) {
    pos = line_end(last->end);
    // Keep the indentation of the statement above.
    const std::size_t start = line_start(last->begin);
    indent = std::string_view(text_).substr(start, last->begin - start);
    // On the first line the text before the statement can be a byte order mark, which must not be
    // copied as indentation.
    if (!std::all_of(indent.begin(), indent.end(), is_blank)) indent = {};
  }
  std::string line;
  if (pos == text_.size() && pos > 0 && text_.back() != '\n') line += '\n';
  line += indent;
  line += key + " = " + value + "\n";
  return Splice{pos, pos, std::move(line)};
}

Editor::Splice Editor::insert_in_braces(const Node& table, const std::string& key, const std::string& value) const {
  std::vector<Span> statements;
  std::vector<Span> headers;
  gather_table(table, statements, headers);
  if (statements.empty()) return Splice{table.span.begin, table.span.end, "{ " + key + " = " + value + " }"};
  // The gathered order follows the tree, not the text: "{ a.x = 1, b = 2, a.y = 3 }" yields a.x,
  // a.y, b. The greatest end finds a.y, the real last member.
  const auto last = std::max_element(statements.begin(), statements.end(),
                                     [](const Span& a, const Span& b) { return a.end < b.end; });
  return Splice{last->end, last->end, ", " + key + " = " + value};
}

std::vector<Editor::Splice> Editor::removal(const Entry& entry, bool in_braces) const {
  std::vector<Span> statements;
  std::vector<Span> headers;
  gather(entry, statements, headers);
  const std::size_t size = text_.size();
  const auto space = [&](std::size_t p) { return p < size && (is_blank(text_[p]) || text_[p] == '\r' || text_[p] == '\n'); };

  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const Span& s : statements) {
    if (!in_braces) {
      // Whole lines go, so a multi-line value and a comment after the statement disappear with it.
      ranges.emplace_back(line_start(s.begin), line_end(s.end));
      continue;
    }
    // Inside braces the statement takes one neighbouring comma with it.
    std::size_t end = s.end;
    while (space(end)) ++end;
    // Removing a from "{ a = 1, b = 2 }" takes the comma and the blank after it, leaving "{ b = 2
    // }". Removing b finds no comma behind it and takes the one in front, leaving "{ a = 1 }".
    if (end < size && text_[end] == ',') {
      ++end;
      while (end < size && is_blank(text_[end])) ++end;
      ranges.emplace_back(s.begin, end);
      continue;
    }
    std::size_t begin = s.begin;
    while (begin > 0 && space(begin - 1)) --begin;
    ranges.emplace_back(begin > 0 && text_[begin - 1] == ',' ? begin - 1 : s.begin, s.end);
  }
  for (const Span& h : headers) ranges.push_back(section_range(h));

  if (!in_braces) {
    // Do not leave a run of blank lines where the text went.
    const std::size_t floor = text_.starts_with(kBom) ? kBom.size() : 0;
    for (auto& [begin, end] : ranges) {
      begin = std::max(begin, floor);
      // When a blank line or the start of the text precedes the range, the blank lines after it go
      // too, so one gap remains instead of two. At the end of the text the blank lines in front
      // are taken instead, so that none trail.
      const bool after_blank = begin <= floor || blank_or_comment_line(line_start(begin - 1), begin, false);
      while (after_blank && end < size && blank_or_comment_line(end, line_end(end), false)) end = line_end(end);
      while (end >= size && begin > floor && blank_or_comment_line(line_start(begin - 1), begin, false)) {
        begin = line_start(begin - 1);
      }
    }
  }

  std::sort(ranges.begin(), ranges.end());
  std::vector<Splice> splices;
  for (const auto& [begin, end] : ranges) {
    // Ranges that touch or overlap are merged, because apply replaces each one by its original
    // offsets and would cut wrong bytes if two shared any.
    if (!splices.empty() && begin <= splices.back().end) {
      splices.back().end = std::max(splices.back().end, end);
    } else {
      splices.push_back(Splice{begin, end, {}});
    }
  }
  return splices;
}

std::expected<bool, Error> Editor::remove(std::span<const std::string> path) {
  if (path.empty()) return std::unexpected(edit_error("empty key path"));
  const Walk found = walk(path.first(path.size() - 1));
  // A path that does not lead to an existing parent table is no error: there is nothing to remove.
  if (found.blocker != nullptr || found.depth() + 1 != path.size()) return false;
  const Entry* leaf = found.chain.back()->table().find(path.back());
  if (leaf == nullptr) return false;
  // The whole chain is checked, not just the parent: in "t = { a.b = 1 }" the parent of b is a
  // dotted table, yet its text lies within braces.
  const bool in_braces = std::any_of(found.chain.begin(), found.chain.end(),
                                     [](const Node* n) { return n->table().style == TableStyle::Inline; });
  // The splices are computed before apply replaces the tree that `leaf` points into.
  if (auto r = apply(removal(*leaf, in_braces)); !r) return std::unexpected(std::move(r.error()));
  return true;
}

std::expected<void, Error> Editor::apply(std::vector<Splice> splices) {
  // Working from the back of the text to the front keeps the offsets of the remaining splices
  // valid, as a replacement shifts only what follows it.
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.begin > b.begin; });
  std::string next = text_;
  for (const Splice& s : splices) next.replace(s.begin, s.end - s.begin, s.text);
  auto document = parse(next, options_);
  if (!document) {
    return std::unexpected(edit_error("the edit would make the document invalid: " + document.error().message));
  }
  text_ = std::move(next);
  document_ = std::move(*document);
  return {};
}

}  // namespace corvexa::core::toml
