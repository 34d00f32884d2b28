// Parser and formatter of the one-line message syntax (see fluent.h).
#include "types/l10n/fluent.h"

#include "core/text.h"

#include <fmt/format.h>

#include <expected>

namespace corvexa::types::l10n {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_identifier_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Length of the identifier at the start of `text` ([a-zA-Z][a-zA-Z0-9_-]*), 0 when none.
std::size_t identifier_length(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return 0;
  std::size_t n = 1;
  while (n < text.size() && is_identifier_char(text[n])) ++n;
  return n;
}

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

std::string_view trim_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The pattern of one message value; an error text when it uses syntax
// outside the subset.
std::expected<std::vector<PatternElement>, std::string> parse_pattern(std::string_view text) {
  std::vector<PatternElement> elements;
  std::string literal;
  while (!text.empty()) {
    const std::size_t brace = text.find_first_of("{}");
    literal.append(text.substr(0, brace));
    if (brace == std::string_view::npos) break;
    if (text[brace] == '}') return std::unexpected("unbalanced closing brace");
    text.remove_prefix(brace);
    std::string_view rest = skip_blanks(text.substr(1));
    if (rest.empty() || rest.front() != '$') {
      return std::unexpected("only variable references \"{ $name }\" are supported in placeables");
    }
    rest.remove_prefix(1);
    const std::size_t n = identifier_length(rest);
    if (n == 0) return std::unexpected("expected a variable name after \"$\"");
    const std::string_view name = rest.substr(0, n);
    rest = skip_blanks(rest.substr(n));
    if (rest.empty() || rest.front() != '}') return std::unexpected("expected \"}\" after the variable name");
    if (!literal.empty()) elements.push_back({false, std::move(literal)});
    literal.clear();
    elements.push_back({true, std::string(name)});
    text = rest.substr(1);
  }
  if (!literal.empty()) elements.push_back({false, std::move(literal)});
  return elements;
}

// Reads one non-blank, non-comment line as a message.
std::expected<FluentMessage, std::string> parse_message(std::string_view line) {
  const std::size_t n = identifier_length(line);
  if (n == 0) return std::unexpected("expected a message id at the start of the line");
  FluentMessage message{std::string(line.substr(0, n)), {}};
  std::string_view rest = skip_blanks(line.substr(n));
  if (rest.empty() || rest.front() != '=') return std::unexpected("expected \"=\" after the message id");
  rest = trim_trailing_blanks(skip_blanks(rest.substr(1)));
  if (rest.empty()) return std::unexpected(fmt::format("message \"{}\" has no value", message.id));
  auto value = parse_pattern(rest);
  if (!value) return std::unexpected(std::move(value.error()));
  message.value = std::move(*value);
  return message;
}

bool is_comment(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && hashes < 3 && line[hashes] == '#') ++hashes;
  return hashes > 0 && (hashes == line.size() || line[hashes] == ' ');
}

}  // namespace

std::string FluentError::display() const {
  return line == 0 ? text : fmt::format("line {}: {}", line, text);
}

FluentResource FluentResource::parse(std::string_view source, std::vector<FluentError>& errors) {
  FluentResource resource;
  if (source.size() > kMaxResourceBytes) {
    errors.push_back({FluentError::Kind::TooLarge, 0,
                      fmt::format("resource of {} bytes exceeds the limit of {} bytes", source.size(),
                                  kMaxResourceBytes)});
    return resource;
  }
  if (!core::is_valid_utf8(source)) {
    errors.push_back({FluentError::Kind::Syntax, 0, "resource is not valid UTF-8"});
    return resource;
  }
  std::size_t line_number = 0;
  while (!source.empty()) {
    ++line_number;
    const std::size_t end = source.find('\n');
    std::string_view line = source.substr(0, end);
    source = end == std::string_view::npos ? std::string_view{} : source.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (skip_blanks(line).empty() || is_comment(line)) continue;
    if (resource.messages.size() == kMaxResourceMessages) {
      errors.push_back({FluentError::Kind::TooLarge, line_number,
                        fmt::format("more than {} messages", kMaxResourceMessages)});
      break;
    }
    auto message = parse_message(line);
    if (!message) {
      errors.push_back({FluentError::Kind::Syntax, line_number, std::move(message.error())});
      continue;
    }
    resource.messages.push_back(std::move(*message));
  }
  return resource;
}

std::vector<FluentError> FluentBundle::add_resource(FluentResource resource) {
  std::vector<FluentError> errors;
  for (FluentMessage& message : resource.messages) {
    const auto found = messages_.find(message.id);
    if (found != messages_.end()) {
      errors.push_back({FluentError::Kind::Duplicate, 0,
                        fmt::format("message \"{}\" is already defined", message.id)});
      continue;
    }
    std::string id = message.id;
    messages_.emplace(std::move(id), std::move(message));
  }
  return errors;
}

const FluentMessage* FluentBundle::get_message(std::string_view id) const {
  const auto found = messages_.find(id);
  return found == messages_.end() ? nullptr : &found->second;
}

std::string FluentBundle::format(const FluentMessage& message, FluentArgs args,
                                 std::vector<FluentError>& errors) const {
  if (args.size() > kMaxFormatArgs) {
    errors.push_back({FluentError::Kind::TooManyArgs, 0,
                      fmt::format("{} arguments exceed the limit of {}; the rest are ignored",
                                  args.size(), kMaxFormatArgs)});
    args = args.first(kMaxFormatArgs);
  }
  std::string out;
  for (const PatternElement& element : message.value) {
    if (!element.is_variable) {
      out += element.text;
      continue;
    }
    const std::pair<std::string_view, std::string_view>* arg = nullptr;
    for (const auto& candidate : args) {
      if (candidate.first == element.text) {
        arg = &candidate;
        break;
      }
    }
    if (arg == nullptr) {
      errors.push_back({FluentError::Kind::UnknownVariable, 0, fmt::format("Unknown variable: ${}", element.text)});
      out += fmt::format("{{${}}}", element.text);
      continue;
    }
    if (use_isolating_) out += "\u2068";
    out += arg->second;
    if (use_isolating_) out += "\u2069";
  }
  return out;
}

}  // namespace corvexa::types::l10n
