#pragma once

// A small formatter for the subset of the Fluent message syntax that our
// message packs use: one message per line ("id = text"), variable references
// "{ $name }" as the only placeables, "#" comment lines and blank lines. Terms,
// attributes, selectors, message references and multi-line values are refused
// as syntax errors, so a pack that needs more fails loudly instead of being
// half understood.

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvexa::types::l10n {

// A resource larger than this is refused whole.
inline constexpr std::size_t kMaxResourceBytes = 256 * 1024;
// Messages after this many in one resource are refused.
inline constexpr std::size_t kMaxResourceMessages = 4096;
// Arguments after this many in one formatting call are ignored (and reported).
inline constexpr std::size_t kMaxFormatArgs = 32;

// A problem found while parsing, adding or formatting. `line` is the 1-based
// line of the resource for syntax errors and 0 otherwise.
struct FluentError {
  enum class Kind { Syntax, TooLarge, Duplicate, UnknownVariable, TooManyArgs };
  Kind kind;
  std::size_t line = 0;
  std::string text;

  std::string display() const;
};

// One piece of a message value: literal text, or the name of a variable.
struct PatternElement {
  bool is_variable = false;
  std::string text;
};

struct FluentMessage {
  std::string id;
  std::vector<PatternElement> value;
};

// Named arguments, each value a text inserted exactly as given (never
// reformatted as a number). Name first, value second.
using FluentArgs = std::span<const std::pair<std::string_view, std::string_view>>;

// The messages of one source, in source order. Lines with errors are skipped
// and reported; the rest are kept.
struct FluentResource {
  std::vector<FluentMessage> messages;

  // Parses `source`. Never fails as a whole: `errors` lists every refused line,
  // and a source over kMaxResourceBytes or not valid UTF-8 gives no messages
  // and one error.
  static FluentResource parse(std::string_view source, std::vector<FluentError>& errors);
};

// The messages of one locale. Not safe for concurrent use; cheap to move.
class FluentBundle {
 public:
  explicit FluentBundle(std::string locale) : locale_(std::move(locale)) {}

  const std::string& locale() const { return locale_; }

  // When on, each inserted value is wrapped in U+2068 ... U+2069 so that
  // right-to-left text cannot reorder its surroundings. On by default.
  void set_use_isolating(bool on) { use_isolating_ = on; }

  // Adds the messages of `resource`. A message whose id is already present is
  // left out and reported; the first definition stays.
  std::vector<FluentError> add_resource(FluentResource resource);

  // The message with `id`, or null.
  const FluentMessage* get_message(std::string_view id) const;

  // The text of `message` with its variables replaced by the values of the
  // arguments of the same name (the first one when a name repeats). A variable
  // without an argument is written as "{$name}" and reported in `errors`.
  std::string format(const FluentMessage& message, FluentArgs args,
                     std::vector<FluentError>& errors) const;

 private:
  std::string locale_;
  bool use_isolating_ = true;
  std::map<std::string, FluentMessage, std::less<>> messages_;
};

}  // namespace corvexa::types::l10n
