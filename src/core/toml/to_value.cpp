/*
 * Converts the parser's node tree into the serde value tree and finds positions in it. convert
 * recurses through arrays and tables in document order and attaches the span of each key and
 * value. It copies the strings of a const tree, as for to_value, and moves them out of one being
 * consumed, as for parse_to_value. find_span walks a finished tree along a path and reports where
 * a key or value stood.
 */
#include "core/toml/to_value.h"

#include <charconv>

namespace corvexa::core::toml {

namespace {

// Joins high and magnitude as the upper and lower 64 bits, then peels decimal digits off the low
// end, so the text is built backwards and reversed on return. High 1 with magnitude 0 gives
// 18446744073709551616. The do-while yields "0" for zero.
std::string wide_decimal(const Integer& i) {
  __extension__ using Wide = unsigned __int128;
  Wide magnitude = (static_cast<Wide>(i.high) << 64) | i.magnitude;
  std::string digits;
  do {
    digits += static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (i.negative) digits += '-';
  return {digits.rbegin(), digits.rend()};
}

// Text of a string or date-time node: moved out of a node being consumed,
// copied from one that is kept.
std::string take_text(Node& node) { return std::move(std::get<std::string>(node.data)); }
std::string take_text(const Node& node) { return node.text(); }
std::string take_name(KeyPart& key) { return std::move(key.name); }
std::string take_name(const KeyPart& key) { return key.name; }

// `N` is Node (its strings are moved into the tree) or const Node.
template <typename N>
serde::Value convert(N& node) {
  serde::Value out;
  switch (node.type) {
    case Type::String: out = serde::Value::string(take_text(node)); break;
    case Type::Integer: {
      const Integer& i = node.integer();
      // Tested before the 64-bit cases, because magnitude alone is just the lower half of a wide
      // number.
      if (i.wide) {
        out = serde::Value::wide_integer(wide_decimal(i));
        break;
      }
      // Two's complement conversion keeps -9223372036854775808 exact.
      out = i.negative ? serde::Value::integer(static_cast<std::int64_t>(0 - i.magnitude))
                       : serde::Value::uinteger(i.magnitude);
      break;
    }
    case Type::Float: out = serde::Value::floating(node.floating()); break;
    case Type::Boolean: out = serde::Value::boolean(node.boolean()); break;
    case Type::OffsetDateTime:
    case Type::LocalDateTime:
    case Type::LocalDate:
    case Type::LocalTime: out = serde::Value::datetime(take_text(node)); break;
    case Type::Array: {
      serde::Array items;
      items.reserve(node.array().items.size());
      // auto& keeps the constness of the node, so a whole subtree is either copied or moved.
      for (auto& item : node.array().items) items.push_back(convert(item));
      out = serde::Value::array(std::move(items));
      out.set_inline(node.array().style == ArrayStyle::Inline);
      break;
    }
    case Type::Table: {
      serde::Map entries;
      entries.reserve(node.table().entries.size());
      for (auto& entry : node.table().entries) {
        serde::Value key = serde::Value::string(take_name(entry.key));
        key.set_span(entry.key.span);
        entries.emplace_back(std::move(key), convert(entry.value));
      }
      out = serde::Value::map(std::move(entries));
      out.set_inline(node.table().style == TableStyle::Inline || node.table().style == TableStyle::Dotted);
      break;
    }
  }
  // Set last, because each case replaces `out` as a whole.
  out.set_span(node.span);
  return out;
}

}  // namespace

serde::Value to_value(const Node& node) { return convert(node); }

serde::Value to_value(const Document& document) { return to_value(document.root); }

std::expected<serde::Value, Error> parse_to_value(std::string_view text, const ParseOptions& options) {
  // Must not be const: convert would then deduce const Node and copy the strings.
  auto document = parse(text, options);
  if (!document) return std::unexpected(std::move(document.error()));
  // The document is dropped here, so its strings move into the tree.
  return convert(document->root);
}

std::optional<serde::Span> find_span(const serde::Value& root, std::span<const std::string> path, SpanOf what) {
  const serde::Value* current = &root;
  const serde::Value* key = nullptr;
  for (const std::string& part : path) {
    // Cleared on each step, so after an array index it stays null and SpanOf::Key finds nothing
    // for an array element.
    key = nullptr;
    if (current->is_map()) {
      const serde::Value* next = nullptr;
      for (const auto& [k, v] : current->as_map()) {
        if (k.is_string() && k.as_string() == part) {
          key = &k;
          next = &v;
          break;
        }
      }
      if (next == nullptr) return std::nullopt;
      current = next;
    } else if (current->is_array()) {
      std::size_t index = 0;
      const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
      // The whole part must be a number within bounds: "1" picks the second element, while "1x",
      // "-1" and an empty part lead nowhere.
      if (ec != std::errc() || end != part.data() + part.size() || index >= current->as_array().size()) {
        return std::nullopt;
      }
      current = &current->as_array()[index];
    } else {
      return std::nullopt;
    }
  }
  const serde::Value* target = what == SpanOf::Key ? key : current;
  if (target == nullptr || !target->span().known()) return std::nullopt;
  return target->span();
}

}  // namespace corvexa::core::toml
