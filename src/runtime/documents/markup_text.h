#pragma once

// Markdown text from the XML (and XHTML) parts of office documents: a small
// forward scanner of tags and character data, and one renderer driven by a
// table of which elements are paragraphs, headings, table rows and cells,
// breaks and text runs. It understands just enough XML for that: comments,
// CDATA, processing instructions, attributes and the predefined and numeric
// entities. Work is linear in the input; nesting is tracked by counters, so
// deep nesting costs nothing. Stateless.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::runtime::documents {

// One start or end tag as the renderer sees it.
struct MarkupTag {
  std::string_view name;        // local name, without a namespace prefix
  std::string_view attributes;  // the raw text after the name
  bool closing = false;         // "</x>"
  bool empty = false;           // "<x/>"
};

// The value of attribute `local_name` (any prefix) in `attributes`,
// entities decoded; none when absent.
std::optional<std::string> markup_attribute(std::string_view attributes, std::string_view local_name);

// `text` with the predefined and numeric character references decoded.
std::string decode_entities(std::string_view text);

// How a document's markup maps to Markdown.
struct MarkupRules {
  std::vector<std::string_view> paragraphs;  // block elements
  std::vector<std::string_view> rows;        // table rows
  std::vector<std::string_view> cells;       // table cells
  std::vector<std::string_view> tabs;        // a tab character
  std::vector<std::string_view> breaks;      // a line break
  std::vector<std::string_view> spaces;      // a space
  std::vector<std::string_view> skipped;     // elements whose content is dropped
  // When set, character data counts only inside these elements.
  std::vector<std::string_view> text_runs;
  // The heading level (1 to 6) a start tag gives the paragraph it opens or
  // sits in; 0 for none.
  std::function<int(const MarkupTag&)> heading_level;
  // A start tag's caption, rendered as a heading of its own (a sheet's or a
  // slide's name); none for most tags.
  std::function<std::optional<std::string>(const MarkupTag&)> caption;
};

// The Markdown text of `xml`: paragraphs separated by blank lines, headings
// with "#" marks, table rows as "| a | b |" lines (the first followed by the
// separator line).
std::string markup_to_markdown(std::string_view xml, const MarkupRules& rules);

// Calls `visit` for each tag of `xml` in order, and `text` for each run of
// character data (entities decoded).
void scan_markup(std::string_view xml, const std::function<void(const MarkupTag&)>& visit,
                 const std::function<void(std::string_view)>& text);

}  // namespace corvexa::runtime::documents
