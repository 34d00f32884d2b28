/*
 * Turns the bytes of an office document, PDF, e-book, RTF or CSV file into Markdown or plain text.
 * tool_document_convert resolves, opens and reads the file within a size limit, then
 * convert_document_bytes picks a path by the detected kind. CSV and RTF are parsed here, PDF and
 * the 97-era Office formats go through a helper program, and the rest are opened as ZIP packages.
 * Package renderers turn markup into text directly or collect rows for MarkdownTableWriter. A
 * failure travels up as a ConversionError until the tool wraps it.
 */
#include "runtime/documents/document_convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "core/env.h"
#include "core/fs.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/context/bounded_read.h"
#include "runtime/documents/binary_workbook.h"
#include "runtime/documents/document_kind.h"
#include "runtime/documents/markup_text.h"
#include "runtime/documents/zip_package.h"
#include "runtime/tools/process/child_process.h"
#include "runtime/tools/workspace/workspace_paths.h"

namespace corvexa::runtime::documents {
namespace {

namespace fs = std::filesystem;
using Converted = std::expected<std::string, ConversionError>;
using Table = std::vector<std::vector<std::string>>;

// The upstream error's source: the converter's error, named as such.
struct DocumentConversionFailure {
  ConversionError error;
  std::string display() const { return "document converter: conversion failed: " + error.display(); }
};

// Nesting of RTF groups followed; deeper groups are read as flat text.
constexpr std::size_t kRtfMaxDepth = 1000;

// The bytes of a required part of `package`.
Converted required_part(ZipPackage& package, std::string_view name) {
  auto read = package.read(name);
  // Only an absent part becomes this error; a part that is present but fails to read passes on its
  // own error.
  if (!read) return std::unexpected(ConversionError::missing_part(std::string(name)));
  return std::move(*read);
}

// The parts named "<prefix><number><suffix>", ordered by number.
std::vector<std::string> numbered_parts(const ZipPackage& package, std::string_view prefix, std::string_view suffix) {
  std::vector<std::pair<unsigned, std::string>> found;
  for (const std::string& name : package.names()) {
    // The size test drops names with nothing between prefix and suffix, and keeps the subtraction
    // below from wrapping around.
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) continue;
    const std::string_view digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole middle must be a number, so "slide1a.xml" is left out.
    if (ec == std::errc() && end == digits.data() + digits.size()) found.emplace_back(number, name);
  }
  // Sorting on the number puts slide2 before slide10, which sorting by name would not. Equal
  // numbers fall back to the name.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [number, name] : found) out.push_back(std::move(name));
  return out;
}

// Both limits are inclusive. Callers pass the counts with the new row already included, so the
// first row past the limit fails.
std::expected<void, ConversionError> check_table(std::size_t rows, std::size_t columns) {
  if (rows > kDocumentMaxTableRows) {
    return std::unexpected(ConversionError::resource_limit("table rows", fmt::format("more than {}", kDocumentMaxTableRows)));
  }
  if (columns > kDocumentMaxTableColumns) {
    return std::unexpected(
        ConversionError::resource_limit("table columns", fmt::format("more than {}", kDocumentMaxTableColumns)));
  }
  return {};
}

// A table row has to stay on one line and a bare pipe would start a new cell, so line breaks and
// tabs become spaces and pipes are escaped: "a|b" becomes "a\|b".
std::string cell_text(std::string_view text) {
  std::string out;
  for (char c : core::trim_white_space(text)) {
    if (c == '|') out += "\\|";
    else out.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
  }
  return out;
}

ConversionError output_too_long() {
  return ConversionError::resource_limit(
      "output size", fmt::format("the Markdown text is longer than {} bytes", kDocumentMaxOutputBytes));
}

// Writes a Markdown table row by row into `out` and fails as soon as the
// text would pass kDocumentMaxOutputBytes, so that a table is never built
// whole before the limit is seen. The first row that is not all blank is the
// header; blank rows are dropped and short rows padded to `columns`.
class MarkdownTableWriter {
 public:
  // Keeps a reference to `out`, which must outlive the writer. The width is fixed here, so callers
  // have to know the widest row before the first add.
  MarkdownTableWriter(std::string& out, std::size_t columns) : out_(out), columns_(columns) {}

  template <typename Row>
  std::expected<void, ConversionError> add(const Row& row) {
    // An empty row counts as blank too. Returning before header_ is touched leaves the header role
    // to the next row with text.
    if (std::all_of(row.begin(), row.end(), [](const std::string& c) { return core::trim_white_space(c).empty(); })) {
      return {};
    }
    out_ += "|";
    for (std::size_t i = 0; i < columns_; ++i) {
      out_ += " ";
      // Cells past columns_ would be dropped silently, which is why callers pass the widest row's
      // size.
      if (i < row.size()) out_ += cell_text(row[i]);
      out_ += " |";
      // Tested after each cell so that one very wide row cannot run far past the limit. On failure
      // `out` holds a partial row, and callers return the error instead of the text.
      if (out_.size() > kDocumentMaxOutputBytes) return std::unexpected(output_too_long());
    }
    out_ += "\n";
    // Markdown expects the separator line directly below the header, so it follows the first row
    // written and no other.
    if (header_) {
      out_ += "|";
      for (std::size_t i = 0; i < columns_; ++i) out_ += " --- |";
      out_ += "\n";
      header_ = false;
    }
    if (out_.size() > kDocumentMaxOutputBytes) return std::unexpected(output_too_long());
    return {};
  }

 private:
  std::string& out_;
  const std::size_t columns_;
  bool header_ = true;
};

// Rows as a Markdown table (see MarkdownTableWriter).
Converted markdown_table(const Table& rows) {
  std::size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::string out;
  MarkdownTableWriter writer(out, columns);
  for (const auto& row : rows) {
    if (auto ok = writer.add(row); !ok) return std::unexpected(ok.error());
  }
  return out;
}

// Parses CSV text (RFC 4180 quoting; CR, LF and CRLF end a record) and
// hands each record to `visit` in turn; the first error `visit` returns ends
// the walk. A final record without a line end is visited as well.
template <typename Visit>
std::expected<void, ConversionError> for_each_csv_row(std::string_view csv, Visit&& visit) {
  std::vector<std::string> row;
  std::string field;
  // True between quotes, where commas and line ends are ordinary text. A quote that is never
  // closed makes the rest of the input one field.
  bool quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      // A doubled quote inside quotes stands for one quote: "a""b" in quotes gives a"b. The extra
      // step keeps the second one from closing the field.
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
      continue;
    }
    // Quoting may also begin in the middle of a field: ab"c,d" is read as the single field abc,d.
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // collected.
      field.clear();
    } else if (c == '\n' || c == '\r') {
      // CRLF is taken as one line end; otherwise each such line would be followed by an extra
      // blank record.
      if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') ++i;
      row.push_back(std::move(field));
      field.clear();
      if (auto ok = visit(row); !ok) return ok;
      row.clear();
    } else {
      field.push_back(c);
    }
  }
  // Text that ends in a line break leaves both empty, so no extra record appears. "a," without one
  // still has a row in progress and yields two cells, the second empty.
  if (!field.empty() || !row.empty()) {
    row.push_back(std::move(field));
    if (auto ok = visit(row); !ok) return ok;
  }
  return {};
}

// A blank section adds nothing, not even the separator, so sections are always one blank line
// apart and the output never starts with one.
void append_section(std::string& out, std::string_view section) {
  section = core::trim_white_space(section);
  if (section.empty()) return;
  if (!out.empty()) out += "\n\n";
  out += section;
}

MarkupRules word_rules() {
  MarkupRules rules;
  rules.paragraphs = {"p"};
  rules.rows = {"tr"};
  rules.cells = {"tc"};
  rules.tabs = {"tab"};
  rules.breaks = {"br", "cr"};
  rules.text_runs = {"t"};
  rules.heading_level = [](const MarkupTag& tag) {
    if (tag.name != "pStyle") return 0;
    const std::string style = markup_attribute(tag.attributes, "val").value_or("");
    if (style == "Title") return 1;
    // The length test admits exactly one digit: "Heading3" gives 3, while "Heading7" and
    // "Heading10" give 0.
    if (style.size() == 8 && style.starts_with("Heading") && style[7] >= '1' && style[7] <= '6') return style[7] - '0';
    return 0;
  };
  return rules;
}

MarkupRules open_document_rules() {
  MarkupRules rules;
  rules.paragraphs = {"p", "h"};
  rules.rows = {"table-row"};
  rules.cells = {"table-cell"};
  rules.tabs = {"tab"};
  rules.breaks = {"line-break"};
  rules.spaces = {"s"};
  rules.skipped = {"annotation", "tracked-changes", "notes"};
  rules.heading_level = [](const MarkupTag& tag) {
    if (tag.name != "h") return 0;
    // from_chars leaves the level unchanged when it cannot parse the text, so a bad attribute
    // reads as level 1. The max below lifts zero and negative levels to 1 as well.
    int level = 1;
    const std::string text = markup_attribute(tag.attributes, "outline-level").value_or("1");
    std::from_chars(text.data(), text.data() + text.size(), level);
    return std::max(level, 1);
  };
  rules.caption = [](const MarkupTag& tag) -> std::optional<std::string> {
    if (tag.name != "table" && tag.name != "page") return std::nullopt;
    return markup_attribute(tag.attributes, "name");
  };
  return rules;
}

MarkupRules html_rules() {
  MarkupRules rules;
  rules.paragraphs = {"p", "div", "li", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "dt", "dd", "caption"};
  rules.rows = {"tr"};
  rules.cells = {"td", "th"};
  rules.breaks = {"br"};
  rules.skipped = {"script", "style", "head"};
  rules.heading_level = [](const MarkupTag& tag) {
    const std::string_view name = tag.name;
    // The leading letter is accepted in both cases, so "H2" and "h2" both give 2.
    if (name.size() == 2 && (name[0] == 'h' || name[0] == 'H') && name[1] >= '1' && name[1] <= '6') return name[1] - '0';
    return 0;
  };
  return rules;
}

Converted render_word(ZipPackage& package, const std::optional<std::string>& main_part) {
  auto xml = required_part(package, main_part.value_or("word/document.xml"));
  if (!xml) return xml;
  return markup_to_markdown(*xml, word_rules());
}

Converted render_presentation(ZipPackage& package) {
  MarkupRules rules;
  rules.paragraphs = {"p"};
  rules.rows = {"tr"};
  rules.cells = {"tc"};
  rules.breaks = {"br"};
  rules.text_runs = {"t"};
  const std::vector<std::string> slides = numbered_parts(package, "ppt/slides/slide", ".xml");
  if (slides.empty()) return std::unexpected(ConversionError::missing_part("ppt/slides/slide1.xml"));
  std::string out;
  for (std::size_t i = 0; i < slides.size(); ++i) {
    auto xml = required_part(package, slides[i]);
    if (!xml) return xml;
    // The heading counts positions and not file numbers: with only slide1.xml and slide3.xml
    // present, the second is "Slide 2". A slide without text keeps its heading.
    append_section(out, fmt::format("## Slide {}\n\n{}", i + 1, markup_to_markdown(*xml, rules)));
  }
  return out;
}

// The column number (0-based) of a cell reference such as "B3".
std::optional<std::size_t> column_of(std::string_view reference) {
  std::size_t column = 0;
  std::size_t letters = 0;
  for (char c : reference) {
    if (c < 'A' || c > 'Z') break;
    // Letters act as base-26 digits from 1 to 26, without a zero: "AB3" gives 1 * 26 + 2 = 28,
    // returned as 27.
    column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
    // Stopping after three letters keeps the number small: the largest result is "ZZZ", 18277.
    // render_sheet applies the table limit itself.
    if (++letters > 3) return std::nullopt;
  }
  if (letters == 0) return std::nullopt;
  return column - 1;
}

std::vector<std::string> shared_strings(ZipPackage& package) {
  std::vector<std::string> strings;
  auto read = package.read("xl/sharedStrings.xml");
  // A workbook without this part, or with one that cannot be read, gets an empty list, and its
  // cells that refer to shared strings come out empty.
  if (!read || !*read) return strings;
  // Nesting depths, held at zero or above so that a stray closing tag cannot unbalance the
  // elements after it.
  int in_item = 0;
  int in_text = 0;
  int phonetic = 0;
  scan_markup(
      **read,
      [&](const MarkupTag& tag) {
        if (tag.empty) return;
        const int step = tag.closing ? -1 : 1;
        if (tag.name == "si") {
          in_item = std::max(0, in_item + step);
          // The entry is created at the opening tag and text is appended to it, so an item made of
          // several formatted runs remains one string at one index.
          if (!tag.closing) strings.emplace_back();
        } else if (tag.name == "t") {
          in_text = std::max(0, in_text + step);
        } else if (tag.name == "rPh") {
          phonetic = std::max(0, phonetic + step);
        }
      },
      [&](std::string_view text) {
        // Text inside "rPh" is a reading aid for the string beside it and would repeat it, so it
        // is left out.
        if (in_item > 0 && in_text > 0 && phonetic == 0 && !strings.empty()) strings.back() += text;
      });
  return strings;
}

Converted render_sheet(std::string_view xml, const std::vector<std::string>& strings) {
  // The scan reports tags and text in document order, and these variables carry the state between
  // callbacks: a cell is collected in `value`, stored in `row` at its closing tag, and the row
  // moves to `rows` at its own.
  Table rows;
  std::vector<std::string> row;
  std::optional<std::size_t> column;
  std::string type;
  std::string value;
  bool in_cell = false;
  int in_value = 0;
  std::optional<ConversionError> failed;
  scan_markup(
      xml,
      [&](const MarkupTag& tag) {
        // The scan runs on to the end of the markup, so after the first failure the remaining tags
        // are ignored.
        if (failed) return;
        if (tag.name == "row") {
          if (!tag.closing) row.clear();
          // A self-closing row has no closing tag of its own and is finished here, as a blank row
          // that still counts towards the row limit.
          if (tag.closing || tag.empty) {
            if (auto ok = check_table(rows.size() + 1, row.size()); !ok) failed = ok.error();
            rows.push_back(std::move(row));
            row.clear();
          }
        } else if (tag.name == "c") {
          if (!tag.closing) {
            in_cell = true;
            value.clear();
            type = markup_attribute(tag.attributes, "t").value_or("");
            const auto reference = markup_attribute(tag.attributes, "r");
            // A cell without a reference goes to the next free column. One whose reference has no
            // usable letters ends up there too, through value_or below.
            column = reference ? column_of(*reference) : std::optional<std::size_t>(row.size());
          }
          if (tag.closing || tag.empty) {
            in_cell = false;
            const std::size_t at = column.value_or(row.size());
            // Tested before the resize, since a single cell with a far reference such as "ZZZ1"
            // would otherwise allocate a whole row of empty cells.
            if (at >= kDocumentMaxTableColumns) {
              failed = ConversionError::resource_limit("table columns", fmt::format("more than {}", kDocumentMaxTableColumns));
              return;
            }
            std::string text = value;
            if (type == "s") {
              std::size_t index = 0;
              const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
              // Type "s" stores an index into the shared strings. An index that does not parse or
              // lies past the list gives an empty cell, not an error.
              text = ec == std::errc() && index < strings.size() ? strings[index] : std::string();
            }
            // Skipped columns are filled with empty text: a cell in column C after one in A grows
            // the row from 1 to 3. A second cell with the same reference replaces the first.
            if (row.size() <= at) row.resize(at + 1);
            row[at] = std::move(text);
          }
        } else if ((tag.name == "v" || tag.name == "t") && in_cell && !tag.empty) {
          // Both "v" and "t" count, so stored values and inline strings are collected alike, while
          // formula text in other elements is not.
          in_value = std::max(0, in_value + (tag.closing ? -1 : 1));
        }
      },
      [&](std::string_view text) {
        if (in_cell && in_value > 0) value += text;
      });
  if (failed) return std::unexpected(*failed);
  return markdown_table(rows);
}

Converted render_binary_workbook(ZipPackage& package, std::string_view workbook_part) {
  auto workbook = read_binary_workbook(package, workbook_part);
  if (!workbook) return std::unexpected(workbook.error());
  if (workbook->sheet_parts.empty()) return std::unexpected(ConversionError::missing_part("xl/worksheets/sheet1.bin"));
  std::string out;
  for (std::size_t i = 0; i < workbook->sheet_parts.size(); ++i) {
    // Each sheet's bytes, rows and table live for one pass of the loop, so only the finished
    // Markdown adds up.
    auto bytes = required_part(package, workbook->sheet_parts[i]);
    if (!bytes) return bytes;
    auto rows = read_binary_sheet(*bytes, workbook->strings, workbook->sheet_parts[i]);
    if (!rows) return std::unexpected(rows.error());
    auto table = markdown_table(*rows);
    if (!table) return table;
    append_section(out, fmt::format("## Sheet {}\n\n{}", i + 1, *table));
    // markdown_table limits a single sheet; this test limits the sum of them and stops before the
    // next sheet is read.
    if (out.size() > kDocumentMaxOutputBytes) return std::unexpected(output_too_long());
  }
  return out;
}

Converted render_workbook(ZipPackage& package, const std::optional<std::string>& main_part) {
  // The main part's suffix separates binary workbooks from XML ones, whose sheets are found by
  // file name instead.
  if (main_part && main_part->ends_with(".bin")) return render_binary_workbook(package, *main_part);
  const std::vector<std::string> strings = shared_strings(package);
  const std::vector<std::string> sheets = numbered_parts(package, "xl/worksheets/sheet", ".xml");
  if (sheets.empty()) return std::unexpected(ConversionError::missing_part("xl/worksheets/sheet1.xml"));
  std::string out;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    auto xml = required_part(package, sheets[i]);
    if (!xml) return xml;
    auto table = render_sheet(*xml, strings);
    if (!table) return table;
    append_section(out, fmt::format("## Sheet {}\n\n{}", i + 1, *table));
  }
  return out;
}

Converted render_epub(ZipPackage& package) {
  auto container = required_part(package, "META-INF/container.xml");
  if (!container) return container;
  std::optional<std::string> opf_path;
  scan_markup(
      *container,
      [&](const MarkupTag& tag) {
        // Keeps the first "rootfile" that has a path. One without the attribute leaves opf_path
        // empty, so a later one can still supply it.
        if (!opf_path && !tag.closing && tag.name == "rootfile") opf_path = markup_attribute(tag.attributes, "full-path");
      },
      [](std::string_view) {});
  if (!opf_path) return std::unexpected(ConversionError::malformed("no rootfile", "META-INF/container.xml"));
  auto opf = required_part(package, *opf_path);
  if (!opf) return opf;
  // Items map ids to files and the spine lists ids in reading order. Both are gathered first and
  // joined after the scan, so their order in the OPF does not matter.
  std::map<std::string, std::string> hrefs;
  std::vector<std::string> spine;
  scan_markup(
      *opf,
      [&](const MarkupTag& tag) {
        if (tag.closing) return;
        if (tag.name == "item") {
          auto id = markup_attribute(tag.attributes, "id");
          auto href = markup_attribute(tag.attributes, "href");
          if (id && href) hrefs[*id] = *href;
        } else if (tag.name == "itemref") {
          if (auto id = markup_attribute(tag.attributes, "idref")) spine.push_back(*id);
        }
      },
      [](std::string_view) {});
  const MarkupRules rules = html_rules();
  std::string out;
  for (const std::string& id : spine) {
    const auto href = hrefs.find(id);
    // A spine id without an item is passed over, but an item whose file is absent from the package
    // fails the conversion.
    if (href == hrefs.end()) continue;
    // Hrefs in an OPF are relative to the OPF itself, so its path is needed to find the chapter.
    auto chapter = required_part(package, package_path(*opf_path, href->second));
    if (!chapter) return chapter;
    append_section(out, markup_to_markdown(*chapter, rules));
  }
  return out;
}

Converted render_package(std::string_view bytes, const DetectedDocument& detected) {
  auto package = ZipPackage::open(bytes);
  if (!package) return std::unexpected(package.error());
  switch (detected.kind) {
    case DocumentKind::Word:
      return render_word(*package, detected.main_part);
    case DocumentKind::PowerPoint:
      return render_presentation(*package);
    case DocumentKind::Spreadsheet:
      return render_workbook(*package, detected.main_part);
    case DocumentKind::Epub:
      return render_epub(*package);
    // Every other kind that reaches this function is read as OpenDocument, whose body is in
    // content.xml.
    default: {
      auto xml = required_part(*package, "content.xml");
      if (!xml) return xml;
      return markup_to_markdown(*xml, open_document_rules());
    }
  }
}

// A private folder for one helper run, removed when it goes away.
class ScratchDir {
 public:
  static std::expected<ScratchDir, ConversionError> make() {
    std::string pattern = (fs::temp_directory_path() / "corvexa-doc-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder for the current user only,
    // so `pattern` must be writable and holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(ConversionError::io(std::strerror(errno)));
    return ScratchDir(pattern);
  }
  // The source's path is cleared because its destructor still runs; with the path left in place,
  // returning the object from make() could delete the folder it hands over.
  ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir() {
    // The error_code overload reports failures without throwing, as a destructor must not let an
    // exception out.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit ScratchDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// `program` and `package` are views and must stay valid through the run; the callers here pass
// literals. `package` only serves the message about a program that is not installed.
struct Helper {
  std::string_view program;
  std::string_view package;
  std::vector<std::string> args;  // before the file name
  bool output_to_stdout_dash = false;
};

// The output of `helper` run on a private copy of `bytes`.
Converted run_helper(const Helper& helper, std::string_view bytes, std::string_view extension) {
  // Stays in scope until the function returns, so the input copy outlives the child and is removed
  // on every return path.
  auto scratch = ScratchDir::make();
  if (!scratch) return std::unexpected(scratch.error());
  const fs::path input = scratch->path() / fmt::format("input.{}", extension);
  if (auto written = core::atomic_write(input, bytes, core::FileMode::Secret); !written) {
    return std::unexpected(ConversionError::io(written.error().display()));
  }
  tools::process::ChildLaunch launch;
  launch.program = std::string(helper.program);
  launch.args = helper.args;
  // The order matters to the programs: options, then the file, then the dash, as in "pdftotext
  // -enc UTF-8 -q input.pdf -".
  launch.args.push_back(input.string());
  if (helper.output_to_stdout_dash) launch.args.push_back("-");
  launch.cwd = scratch->path();
  launch.env = core::child_environment();
  // With stderr not kept apart, a failing helper's message is in the same output that the
  // malformed error below quotes.
  launch.separate_stderr = false;
  tools::process::RunLimits limits;
  limits.deadline = std::chrono::steady_clock::now() + kDocumentHelperTimeout;
  limits.max_output_bytes = kDocumentMaxOutputBytes;
  auto ran = tools::process::run_child_to_end(launch, limits);
  if (!ran) {
    // A missing program is reported as unsupported input with the package to install, so it can be
    // told from a failed run.
    if (tools::process::is_program_not_found(ran.error())) {
      return std::unexpected(ConversionError::unsupported(fmt::format(
          "the program '{}' (Debian package {}) is not installed", helper.program, helper.package)));
    }
    return std::unexpected(ConversionError::io(ran.error()));
  }
  if (ran->end != tools::process::ChildEnd::Exited) {
    return std::unexpected(ConversionError::resource_limit(
        "time", fmt::format("'{}' ran longer than {}s", helper.program, kDocumentHelperTimeout.count())));
  }
  // Cut-off output is refused even if the helper exits with 0, since a partial text would look
  // like the whole document.
  if (ran->truncated) {
    return std::unexpected(ConversionError::resource_limit(
        "output size", fmt::format("'{}' wrote more than {} bytes", helper.program, kDocumentMaxOutputBytes)));
  }
  // Repaired before the exit code is looked at, because the bytes become either the result or the
  // text of an error.
  std::string output = core::utf8_repaired(ran->output);
  if (ran->exit_code != 0) {
    return std::unexpected(
        ConversionError::malformed(std::string(core::trim_white_space(output)), std::string(helper.program)));
  }
  return output;
}

Converted render_with_helper(DocumentKind kind, std::string_view bytes) {
  switch (kind) {
    case DocumentKind::Pdf:
      // The last field asks for the "-" argument: pdftotext writes to a file unless told to use
      // standard output, whereas the catdoc tools print there by default.
      return run_helper({"pdftotext", "poppler-utils", {"-enc", "UTF-8", "-q"}, true}, bytes, "pdf");
    case DocumentKind::Word97:
      return run_helper({"catdoc", "catdoc", {"-d", "utf-8", "-w"}, false}, bytes, "doc");
    case DocumentKind::PowerPoint97:
      return run_helper({"catppt", "catdoc", {"-d", "utf-8"}, false}, bytes, "ppt");
    default: {
      auto csv = run_helper({"xls2csv", "catdoc", {"-d", "utf-8"}, false}, bytes, "xls");
      if (!csv) return csv;
      // Sheets are separated by form feeds.
      std::string out;
      std::size_t number = 0;
      std::string_view rest = *csv;
      while (!rest.empty()) {
        const std::size_t feed = rest.find('\f');
        // Without a further feed, find returns npos and substr takes all that remains. "A\fB\f"
        // gives two sheets: the final feed leaves `rest` empty and the loop ends.
        auto table = csv_to_markdown(rest.substr(0, feed));
        if (!table) return table;
        append_section(out, fmt::format("## Sheet {}\n\n{}", ++number, *table));
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
      }
      return out;
    }
  }
}

// The control word or symbol at `at` (just after a backslash): its name,
// its numeric parameter and the position after it.
struct RtfControl {
  // Points into the RTF text, so it is valid only as long as that is.
  std::string_view name;
  std::optional<long> parameter;
  std::size_t next = 0;
};

// Given "fs24 Hi", the name is "fs", the parameter is 24 and `next` is at the "H".
RtfControl rtf_control(std::string_view rtf, std::size_t at) {
  RtfControl control;
  std::size_t end = at;
  while (end < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[end]))) ++end;
  if (end == at) {
    // A control symbol is a single character that is not a letter. After a backslash at the very
    // end the name is empty and `next` is the text's size, which ends the caller's loop.
    control.name = rtf.substr(at, std::min<std::size_t>(1, rtf.size() - at));
    control.next = at + control.name.size();
    return control;
  }
  control.name = rtf.substr(at, end - at);
  // The number may take up ten characters including its sign; further digits are left as text.
  std::size_t digits = end;
  if (digits < rtf.size() && rtf[digits] == '-') ++digits;
  while (digits < rtf.size() && digits - end < 10 && std::isdigit(static_cast<unsigned char>(rtf[digits]))) ++digits;
  // A minus sign with no digit after it is not a parameter and stays in the text.
  if (digits > end && !(digits == end + 1 && rtf[end] == '-')) {
    long value = 0;
    std::from_chars(rtf.data() + end, rtf.data() + digits, value);
    control.parameter = value;
    end = digits;
  }
  // One space only ends the control word and is not text; a second one is kept.
  if (end < rtf.size() && rtf[end] == ' ') ++end;
  control.next = end;
  return control;
}

// Groups that begin with one of these words hold tables, pictures, page margins or metadata, not
// body text. Keep the array's size equal to the list: a larger one compiles and adds empty names.
constexpr std::array<std::string_view, 18> kRtfSkippedDestinations = {
    "fonttbl", "colortbl", "stylesheet", "info",  "pict",     "header",    "footer",  "headerl",   "headerr",
    "footerl", "footerr",  "object",     "themedata", "datastore", "latentstyles", "listtable", "listoverridetable",
    "rsidtbl"};

}  // namespace

std::string rtf_to_text(std::string_view rtf) {
  std::string out;
  // One flag for each open group, the last for the innermost. The first stands for text outside
  // all groups and is never popped, so back() is always valid.
  std::vector<bool> skipping{false};
  int unicode_skip = 1;
  int pending_skip = 0;
  for (std::size_t i = 0; i < rtf.size();) {
    const char c = rtf[i];
    const bool skip = skipping.back();
    if (c == '{') {
      // A new group starts with its parent's flag, so everything nested in a skipped group is
      // skipped as well.
      if (skipping.size() < kRtfMaxDepth) skipping.push_back(skip);
      ++i;
      continue;
    }
    if (c == '}') {
      // An extra closing brace is ignored, so the bottom flag is kept.
      if (skipping.size() > 1) skipping.pop_back();
      ++i;
      continue;
    }
    // Raw line breaks only wrap the RTF source; those of the document come from control words such
    // as \par.
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '\\') {
      if (pending_skip > 0) {
        --pending_skip;
      } else if (!skip) {
        out.push_back(c);
      }
      ++i;
      continue;
    }
    const RtfControl control = rtf_control(rtf, i + 1);
    // The position moves past the control before it is interpreted, so each `continue` below makes
    // progress.
    i = control.next;
    const std::string_view name = control.name;
    if (name == "*" || std::find(kRtfSkippedDestinations.begin(), kRtfSkippedDestinations.end(), name) !=
                           kRtfSkippedDestinations.end()) {
      // Marks the current group from this point on; its closing brace pops the flag and the outer
      // group's text resumes.
      skipping.back() = true;
      continue;
    }
    if (skip) continue;
    // A hex escape: "\'e9" is 0xE9 and gives "é". If the two characters are not both hex digits,
    // only the "\'" is dropped and they are read as text.
    if (name == "'" && i + 2 <= rtf.size()) {
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(rtf.data() + i, rtf.data() + i + 2, value, 16);
      if (ec == std::errc() && end == rtf.data() + i + 2) {
        // An escaped byte counts as one fallback character, like a plain one.
        if (pending_skip > 0) {
          --pending_skip;
        } else {
          core::append_utf8(out, value);  // the common Latin code pages agree with Latin-1 here
        }
        i += 2;
      }
      continue;
    }
    if (name == "u" && control.parameter) {
      long code = *control.parameter;
      // The parameter is a signed 16-bit number, so codes above 32767 arrive negative: -3913
      // stands for 61623.
      if (code < 0) code += 65536;
      core::append_utf8(out, code > 0 && code <= 0xFFFF && !(code >= 0xD800 && code <= 0xDFFF)
                                 ? static_cast<unsigned>(code)
                                 : 0xFFFDu);
      pending_skip = unicode_skip;
      continue;
    }
    if (name == "uc" && control.parameter) unicode_skip = static_cast<int>(std::clamp(*control.parameter, 0L, 10L));
    // With rows ending in a line break and cells in a tab, a table comes out as tab-separated
    // lines.
    if (name == "par" || name == "line" || name == "sect" || name == "page" || name == "row") out.push_back('\n');
    if (name == "tab" || name == "cell") out.push_back('\t');
    // For an escaped backslash or brace the name is the character itself.
    if (name == "\\" || name == "{" || name == "}") out += name;
    if (name == "~") out.push_back(' ');
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

std::expected<std::string, ConversionError> csv_to_markdown(std::string_view csv) {
  if (csv.empty()) return std::string();
  // Two passes keep memory to one row and the output: the first finds the
  // table's width (and refuses an oversized table), the second writes it.
  std::size_t rows = 0;
  std::size_t columns = 0;
  auto counted = for_each_csv_row(csv, [&](const std::vector<std::string>& row) -> std::expected<void, ConversionError> {
    ++rows;
    columns = std::max(columns, row.size());
    // Checked at each record, so the first pass stops at the first row past a limit instead of
    // reading the whole input.
    return check_table(rows, row.size());
  });
  if (!counted) return std::unexpected(counted.error());
  std::string out;
  MarkdownTableWriter writer(out, columns);
  // Both passes parse the same text, so `columns` covers every row handed to the writer.
  auto written = for_each_csv_row(csv, [&](const std::vector<std::string>& row) { return writer.add(row); });
  if (!written) return std::unexpected(written.error());
  return out;
}

std::expected<std::string, ConversionError> convert_document_bytes(std::string_view bytes, const fs::path& path) {
  auto detected = detect_document_kind(bytes, path);
  if (!detected) return std::unexpected(detected.error());
  Converted text;
  switch (detected->kind) {
    case DocumentKind::Csv:
      text = csv_to_markdown(bytes);
      break;
    case DocumentKind::Rtf:
      text = rtf_to_text(bytes);
      break;
    case DocumentKind::Pdf:
    case DocumentKind::Word97:
    case DocumentKind::PowerPoint97:
    case DocumentKind::Spreadsheet97:
      text = render_with_helper(detected->kind, bytes);
      break;
    // Kinds not named above are ZIP packages, and render_package tells them apart.
    default:
      text = render_package(bytes, *detected);
      break;
  }
  if (!text) return text;
  // The last word on size for every path: the RTF, Word and EPUB renderers have no such test of
  // their own.
  if (text->size() > kDocumentMaxOutputBytes) return std::unexpected(output_too_long());
  return core::utf8_repaired(*text);
}

tools::ToolOutcome tool_document_convert(const std::string& path, const std::optional<fs::path>& workspace_root,
                                  std::span<const fs::path> extra_roots) {
  auto resolved = tools::workspace::resolve_file_path_ext(path, workspace_root, extra_roots);
  if (!resolved) return std::unexpected(tools::ToolError::invalid_parameter("path", std::move(resolved.error())));
  struct stat info {};
  // Looked up first so that a path that cannot be found is reported as a bad parameter; failures
  // after this point come from the converter.
  if (::stat(resolved->c_str(), &info) != 0) {
    return std::unexpected(tools::ToolError::invalid_parameter("path", "File not found: " + resolved->string()));
  }
  auto failed = [](ConversionError error) {
    return std::unexpected(tools::ToolError::upstream_from(DocumentConversionFailure{std::move(error)}));
  };
  // O_NONBLOCK matters for a named pipe: a plain open for reading would wait for a writer, while
  // this one returns and the regular-file test below refuses it.
  auto fd = tools::workspace::open_confined(*resolved, workspace_root, extra_roots, O_RDONLY | O_NONBLOCK);
  if (!fd) return failed(ConversionError::io(fd.error()));
  // Asked again on the open descriptor, because the path may have come to name another file since
  // the stat above.
  if (::fstat(fd->get(), &info) != 0) return failed(ConversionError::io(std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return failed(ConversionError::io(resolved->string() + " is not a regular file"));
  if (static_cast<std::uint64_t>(info.st_size) > kDocumentMaxBytes) {
    return failed(ConversionError::resource_limit(
        "file size", fmt::format("{} bytes, more than {}", info.st_size, kDocumentMaxBytes)));
  }
  // One byte more than the limit is requested so that a file that grew after fstat shows up as too
  // large, not as silently cut off. The size from fstat is passed along but not relied on.
  auto bytes = context::read_at_most(fd->get(), kDocumentMaxBytes + 1, static_cast<std::size_t>(info.st_size));
  if (!bytes) return failed(ConversionError::io(bytes.error().message()));
  if (bytes->size() > kDocumentMaxBytes) {
    return failed(ConversionError::resource_limit("file size", fmt::format("more than {} bytes", kDocumentMaxBytes)));
  }
  auto converted = convert_document_bytes(*bytes, *resolved);
  if (!converted) return failed(std::move(converted.error()));
  return std::move(*converted);
}

}  // namespace corvexa::runtime::documents
