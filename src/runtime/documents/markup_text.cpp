#include "runtime/documents/markup_text.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/utf8.h"

namespace corvexa::runtime::documents {
namespace {

constexpr std::size_t kMaxReference = 12;  // "&#x10FFFF;" and the names fit

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool listed(const std::vector<std::string_view>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The end of the tag opened at `lt` (the position of its ">"), quotes in
// attribute values respected; npos when unterminated.
std::size_t tag_end(std::string_view xml, std::size_t lt) {
  char quote = 0;
  for (std::size_t i = lt + 1; i < xml.size(); ++i) {
    const char c = xml[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

MarkupTag parse_tag(std::string_view body) {
  MarkupTag tag;
  if (body.starts_with('/')) {
    tag.closing = true;
    body.remove_prefix(1);
  }
  if (body.ends_with('/')) {
    tag.empty = true;
    body.remove_suffix(1);
  }
  std::size_t name_end = 0;
  while (name_end < body.size() && !is_space(body[name_end])) ++name_end;
  std::string_view name = body.substr(0, name_end);
  if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  tag.name = name;
  tag.attributes = body.substr(name_end);
  return tag;
}

// Markdown of one document, built as the tags arrive.
class Renderer {
 public:
  explicit Renderer(const MarkupRules& rules) : rules_(rules) {}

  void tag(const MarkupTag& tag) {
    const std::string_view name = tag.name;
    if (listed(rules_.skipped, name)) {
      if (!tag.empty) skip_ += tag.closing ? -1 : 1;
      skip_ = std::max(skip_, 0);
      return;
    }
    if (listed(rules_.text_runs, name) && !tag.empty) {
      runs_ = std::max(0, runs_ + (tag.closing ? -1 : 1));
    }
    if (tag.closing) {
      close(name);
      return;
    }
    if (listed(rules_.tabs, name)) append("\t");
    if (listed(rules_.breaks, name)) append(cell_depth_ > 0 ? " " : "\n");
    if (listed(rules_.spaces, name)) append(" ");
    if (listed(rules_.rows, name)) {
      flush_paragraph();
      cells_.clear();
      in_row_ = true;
    }
    if (listed(rules_.cells, name)) {
      if (cell_depth_++ == 0) cell_.clear();
      if (tag.empty) close(name);
    }
    if (listed(rules_.paragraphs, name)) {
      if (cell_depth_ > 0) {
        append(" ");
      } else {
        flush_paragraph();
      }
    }
    if (cell_depth_ == 0 && rules_.heading_level) {
      if (const int level = rules_.heading_level(tag); level > 0) heading_ = std::min(level, 6);
    }
    if (rules_.caption) {
      if (auto caption = rules_.caption(tag)) {
        flush_paragraph();
        paragraph_ = std::move(*caption);
        heading_ = 2;
        flush_paragraph();
      }
    }
    if (tag.empty && listed(rules_.paragraphs, name) && cell_depth_ == 0) flush_paragraph();
  }

  void text(std::string_view data) {
    if (skip_ > 0 || (!rules_.text_runs.empty() && runs_ == 0)) return;
    std::string collapsed;
    bool blank = false;
    for (char c : data) {
      if (is_space(c)) {
        blank = true;
        continue;
      }
      if (blank) collapsed.push_back(' ');
      blank = false;
      collapsed.push_back(c);
    }
    if (blank) collapsed.push_back(' ');
    append(collapsed);
  }

  std::string finish() {
    flush_paragraph();
    while (!out_.empty() && is_space(out_.back())) out_.pop_back();
    return std::move(out_);
  }

 private:
  void close(std::string_view name) {
    if (listed(rules_.cells, name) && cell_depth_ > 0 && --cell_depth_ == 0) cells_.push_back(cell_text());
    if (listed(rules_.rows, name) && in_row_) emit_row();
    if (listed(rules_.paragraphs, name) && cell_depth_ == 0) flush_paragraph();
  }

  void append(std::string_view text) {
    if (cell_depth_ > 0) {
      cell_ += text;
    } else {
      paragraph_ += text;
    }
  }

  std::string cell_text() {
    std::string out;
    for (char c : trimmed(cell_)) {
      if (c == '|') out += "\\|";
      else out.push_back(c == '\n' || c == '\t' ? ' ' : c);
    }
    return out;
  }

  static std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
  }

  void emit_row() {
    in_row_ = false;
    const bool empty = std::all_of(cells_.begin(), cells_.end(), [](const std::string& c) { return c.empty(); });
    if (cells_.empty() || empty) return;
    if (table_rows_ == 0) {
      separate();
      columns_ = cells_.size();
    }
    std::string line = "|";
    for (std::size_t i = 0; i < std::max(columns_, cells_.size()); ++i) {
      line += " " + (i < cells_.size() ? cells_[i] : std::string()) + " |";
    }
    out_ += line + "\n";
    if (table_rows_++ == 0) {
      std::string rule = "|";
      for (std::size_t i = 0; i < columns_; ++i) rule += " --- |";
      out_ += rule + "\n";
    }
  }

  void separate() {
    if (!out_.empty()) out_ += out_.ends_with('\n') ? "\n" : "\n\n";
  }

  void flush_paragraph() {
    const std::string_view text = trimmed(paragraph_);
    if (!text.empty()) {
      if (table_rows_ > 0) table_rows_ = 0;
      separate();
      if (heading_ > 0) out_ += std::string(static_cast<std::size_t>(heading_), '#') + " ";
      out_ += text;
      out_ += "\n";
    }
    paragraph_.clear();
    heading_ = 0;
  }

  const MarkupRules& rules_;
  std::string out_;
  std::string paragraph_;
  int heading_ = 0;
  int skip_ = 0;
  int runs_ = 0;
  int cell_depth_ = 0;
  std::string cell_;
  std::vector<std::string> cells_;
  bool in_row_ = false;
  std::size_t table_rows_ = 0;
  std::size_t columns_ = 0;
};

}  // namespace

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed = {
      {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}}};
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    // References are short, so only a few bytes are searched; a lone "&"
    // stays as it is.
    const std::size_t near = text.substr(amp, kMaxReference).find(';');
    const std::size_t semi = near == std::string_view::npos ? near : amp + near;
    if (semi == std::string_view::npos) {
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    const std::string_view ref = text.substr(amp + 1, semi - amp - 1);
    bool decoded = false;
    for (const auto& [name, c] : kNamed) {
      if (ref == name) {
        out.push_back(c);
        decoded = true;
      }
    }
    if (!decoded && ref.starts_with('#')) {
      const bool hex = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
        const bool valid = value > 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        core::append_utf8(out, valid ? value : 0xFFFD);
        decoded = true;
      }
    }
    if (!decoded) out.append(text.substr(amp, semi - amp + 1));
    i = semi + 1;
  }
  return out;
}

std::optional<std::string> markup_attribute(std::string_view attributes, std::string_view local_name) {
  std::size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() && is_space(attributes[i])) ++i;
    const std::size_t eq = attributes.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = attributes.substr(i, eq - i);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    std::size_t v = eq + 1;
    while (v < attributes.size() && is_space(attributes[v])) ++v;
    if (v >= attributes.size() || (attributes[v] != '"' && attributes[v] != '\'')) return std::nullopt;
    const std::size_t close = attributes.find(attributes[v], v + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    if (name == local_name) return decode_entities(attributes.substr(v + 1, close - v - 1));
    i = close + 1;
  }
  return std::nullopt;
}

void scan_markup(std::string_view xml, const std::function<void(const MarkupTag&)>& visit,
                 const std::function<void(std::string_view)>& text) {
  std::size_t i = 0;
  while (i < xml.size()) {
    const std::size_t lt = xml.find('<', i);
    if (lt == std::string_view::npos) {
      text(decode_entities(xml.substr(i)));
      return;
    }
    if (lt > i) text(decode_entities(xml.substr(i, lt - i)));
    const std::string_view rest = xml.substr(lt);
    if (rest.starts_with("<!--")) {
      const std::size_t end = xml.find("-->", lt + 4);
      i = end == std::string_view::npos ? xml.size() : end + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = xml.find("]]>", lt + 9);
      text(xml.substr(lt + 9, (end == std::string_view::npos ? xml.size() : end) - lt - 9));
      i = end == std::string_view::npos ? xml.size() : end + 3;
      continue;
    }
    const std::size_t gt = tag_end(xml, lt);
    if (gt == std::string_view::npos) return;
    if (rest.size() > 1 && (rest[1] == '?' || rest[1] == '!')) {
      i = gt + 1;
      continue;
    }
    visit(parse_tag(xml.substr(lt + 1, gt - lt - 1)));
    i = gt + 1;
  }
}

std::string markup_to_markdown(std::string_view xml, const MarkupRules& rules) {
  Renderer renderer(rules);
  scan_markup(
      xml, [&](const MarkupTag& tag) { renderer.tag(tag); }, [&](std::string_view data) { renderer.text(data); });
  return renderer.finish();
}

}  // namespace corvexa::runtime::documents
