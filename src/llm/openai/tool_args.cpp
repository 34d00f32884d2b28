#include "llm/openai/tool_args.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "llm/openai/utf8_stream_decoder.h"

namespace corvexa::llm::openai {
namespace {

// The reader's error text may quote the bytes it stopped at, which can be
// half of a character: it goes into tool results and logs, so it is made
// valid UTF-8 first.
std::expected<Json, std::string> parse_whole(std::string_view text) {
  auto parsed = serde::parse_json_value(text);
  if (!parsed) return std::unexpected(parsed.error().display());
  return *std::move(parsed);
}

// The length of the first balanced object at the start of `text` (which
// begins with "{"), or 0 when the text ends before it closes.
std::size_t first_object_length(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (escaped) {
      escaped = false;
      continue;
    }
    if (c == '"') {
      in_string = !in_string;
    } else if (c == '\\') {
      escaped = in_string;
    } else if (!in_string && c == '{') {
      ++depth;
    } else if (!in_string && c == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return 0;
}

}  // namespace

std::expected<Json, std::string> parse_tool_args(std::string_view text) {
  // Blank text and the recovery below skip the same (Unicode) white space.
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return Json::object();
  auto whole = parse_whole(text);
  if (whole) return whole;
  const std::string_view rest = text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
  if (rest.empty() || rest.front() != '{') return whole;
  const std::size_t length = first_object_length(rest);
  if (length == 0) return whole;
  return parse_whole(rest.substr(0, length));
}

Json ensure_object(Json value) {
  if (value.is_object()) return value;
  if (value.is_null()) return Json::object();
  if (value.is_string()) {
    auto inner = parse_whole(value.get_ref<const std::string&>());
    if (inner && inner->is_object()) {
      core::log::event(core::log::Level::Warn, "Tool input was a JSON string instead of an object, parsed successfully");
      return *std::move(inner);
    }
    core::log::event(core::log::Level::Warn, "Tool input was a non-parseable string, wrapping in raw_input",
                     {{"value", value.get_ref<const std::string&>()}});
  } else {
    core::log::event(core::log::Level::Warn, "Tool input was not an object, wrapping in raw_input",
                     {{"value", dump_json(value)}});
  }
  Json wrapped = Json::object();
  wrapped["raw_input"] = std::move(value);
  return wrapped;
}

Json malformed_tool_input(std::string_view parse_error, std::size_t length) {
  Json marker = Json::object();
  marker["__args_truncated"] = true;
  marker["__error"] = fmt::format(
      "Tool call arguments were truncated ({} chars, parse error: {}). The content was too large for a single "
      "response. Try writing smaller content or splitting into multiple tool calls.",
      length, parse_error);
  return marker;
}

Json tool_input_from_arguments(std::string_view arguments, std::string_view tool_name, std::string_view warning) {
  auto parsed = parse_tool_args(arguments);
  if (parsed) return ensure_object(*std::move(parsed));
  core::log::event(core::log::Level::Warn, warning,
                   {{"tool", tool_name}, {"raw_args_len", arguments.size()}, {"error", parsed.error()}});
  return malformed_tool_input(parsed.error(), arguments.size());
}

}  // namespace corvexa::llm::openai
