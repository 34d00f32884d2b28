#include "runtime/tools/text_calls/text_tool_calls.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/utf8.h"
#include "llm/provider_error_text.h"
#include "types/policy/taint.h"

namespace corvexa::runtime::tools::text_calls {
namespace {

constexpr std::array<std::string_view, 3> kNameKeys = {"name", "function", "tool"};
constexpr std::array<std::string_view, 4> kArgumentKeys = {"arguments", "parameters", "args", "input"};
constexpr std::string_view kParameterOpen = "<parameter=";
constexpr std::string_view kParameterClose = "</parameter>";

// One line break (CR LF, or LF alone) removed from the front, then the back.
std::string_view strip_one_line_break(std::string_view value) {
  if (value.starts_with("\r\n")) {
    value.remove_prefix(2);
  } else if (value.starts_with('\n')) {
    value.remove_prefix(1);
  }
  if (value.ends_with("\r\n")) {
    value.remove_suffix(2);
  } else if (value.ends_with('\n')) {
    value.remove_suffix(1);
  }
  return value;
}

// A sign the standard readers do not take ("+") dropped; the rest must be
// read whole.
std::string_view without_plus(std::string_view text) {
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

std::optional<Json> typed_number(std::string_view text) {
  const std::string_view digits = without_plus(text);
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return Json(value);
}

std::optional<Json> typed_integer(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::string_view signed_text = without_plus(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return Json(value);
}

// The value typed by the schema's entry for `name`; a string otherwise.
Json typed_parameter(std::string_view name, std::string_view value, const Json* schema) {
  const Json* type = nullptr;
  if (schema && schema->is_object()) {
    const auto props = schema->find("properties");
    if (props != schema->end() && props->is_object()) {
      const auto entry = props->find(std::string(name));
      if (entry != props->end() && entry->is_object()) {
        const auto t = entry->find("type");
        if (t != entry->end() && t->is_string()) type = &*t;
      }
    }
  }
  if (type) {
    const auto& kind = type->get_ref<const std::string&>();
    std::optional<Json> typed;
    if (kind == "number") {
      typed = typed_number(value);
    } else if (kind == "integer") {
      typed = typed_integer(value);
    } else if (kind == "boolean" && (value == "true" || value == "false")) {
      typed = Json(value == "true");
    }
    if (typed) return *std::move(typed);
  }
  return Json(std::string(value));
}

// The next opener at or after `from`, caching each opener's next position so
// that the whole strip reads the text once per opener.
struct OpenerCursor {
  std::array<std::size_t, kToolCallTagPairs.size()> next{};
  std::array<bool, kToolCallTagPairs.size()> known{};

  // Index of the earliest opener at or after `from`, and its position.
  std::optional<std::pair<std::size_t, std::size_t>> earliest(std::string_view text, std::size_t from) {
    std::optional<std::pair<std::size_t, std::size_t>> best;
    for (std::size_t i = 0; i < kToolCallTagPairs.size(); ++i) {
      if (!known[i] || (next[i] != std::string_view::npos && next[i] < from)) {
        next[i] = text.find(kToolCallTagPairs[i].opener, from);
        known[i] = true;
      }
      if (next[i] != std::string_view::npos && (!best || next[i] < best->second)) best = {{i, next[i]}};
    }
    return best;
  }
};

}  // namespace

bool could_be_tool_call_opener(std::string_view text) {
  if (text.empty()) return true;
  return std::any_of(kToolCallTagPairs.begin(), kToolCallTagPairs.end(), [&](const ToolCallTagPair& pair) {
    return pair.opener.starts_with(text) || text.starts_with(pair.opener);
  });
}

std::optional<std::pair<std::string, Json>> parse_json_tool_call_object(std::string_view text,
                                                                        std::span<const std::string> tool_names) {
  auto parsed = serde::parse_json_value(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& object = *parsed;
  const Json* name = nullptr;
  for (std::string_view key : kNameKeys) {
    if (const auto found = object.find(std::string(key)); found != object.end()) {
      name = &*found;
      break;
    }
  }
  if (!name || !name->is_string()) return std::nullopt;
  const auto& tool = name->get_ref<const std::string&>();
  if (std::find(tool_names.begin(), tool_names.end(), tool) == tool_names.end()) return std::nullopt;
  Json input = Json::object();
  for (std::string_view key : kArgumentKeys) {
    if (const auto found = object.find(std::string(key)); found != object.end()) {
      if (found->is_string()) {
        auto inner = serde::parse_json_value(found->get_ref<const std::string&>());
        if (inner) input = *std::move(inner);
      } else {
        input = *found;
      }
      break;
    }
  }
  return std::pair<std::string, Json>{tool, std::move(input)};
}

std::optional<Json> parse_parameter_style_body(std::string_view body, const Json* schema) {
  Json object = Json::object();
  bool stored = false;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = body.find(kParameterOpen, pos);
    if (open == std::string_view::npos) break;
    const std::size_t name_start = open + kParameterOpen.size();
    const std::size_t gt = body.find('>', name_start);
    if (gt == std::string_view::npos) break;
    const std::size_t close = body.find(kParameterClose, gt + 1);
    if (close == std::string_view::npos) break;
    pos = close + kParameterClose.size();
    const std::string_view name = core::trim_white_space(body.substr(name_start, gt - name_start));
    if (name.empty()) continue;
    const std::string_view value = strip_one_line_break(body.substr(gt + 1, close - gt - 1));
    object[std::string(name)] = typed_parameter(name, value, schema);
    stored = true;
  }
  if (!stored) return std::nullopt;
  return object;
}

const Json* tool_input_schema(std::string_view name, std::span<const types::ToolDefinition> tools) {
  for (const auto& tool : tools) {
    if (tool.name == name) return &tool.input_schema;
  }
  return nullptr;
}

bool is_markup_only_tool_call_reply(std::string_view text) {
  // Trailing white space never changes the answer, so trimming both ends is
  // the same as removing the leading one.
  const std::string_view rest = core::trim_white_space(text);
  if (std::none_of(kToolCallTagPairs.begin(), kToolCallTagPairs.end(),
                   [&](const ToolCallTagPair& pair) { return rest.starts_with(pair.opener); })) {
    return false;
  }
  OpenerCursor cursor;
  std::size_t pos = 0;
  while (true) {
    const auto found = cursor.earliest(rest, pos);
    const std::size_t kept_end = found ? found->second : rest.size();
    if (!core::is_blank(rest.substr(pos, kept_end - pos))) return false;
    if (!found) return true;
    const ToolCallTagPair& pair = kToolCallTagPairs[found->first];
    const std::size_t closer = rest.find(pair.closer, found->second + pair.opener.size());
    if (closer == std::string_view::npos) return true;
    pos = closer + pair.closer.size();
  }
}

std::string replace_unrecoverable_tool_call_reply(std::string_view text) {
  return is_markup_only_tool_call_reply(text) ? std::string(kUnrecoverableToolCallReply) : std::string(text);
}

std::optional<std::string> replace_unrecoverable_tool_call_reply_logged(std::string_view text,
                                                                        std::string_view radur_id,
                                                                        std::string_view session_id,
                                                                        std::uint32_t iteration) {
  if (!is_markup_only_tool_call_reply(text)) return std::nullopt;
  core::log::event(core::log::Level::Warn, "Unrecoverable tool-call reply replaced with honest fallback",
                   {{"radur_id", radur_id},
                    {"session_id", session_id},
                    {"iteration", iteration},
                    {"raw_len", text.size()},
                    {"raw_truncated", redact_and_truncate_for_log(text, kRawReplyLogBytes)},
                    {"reason", "markup-only reply; no recoverable tool call"}});
  return std::string(kUnrecoverableToolCallReply);
}

std::string redact_and_truncate_for_log(std::string_view text, std::size_t max_bytes) {
  const std::string redacted = llm::redact_secrets(types::redact_pii_in_text(core::utf8_repaired(text), "[REDACTED]"));
  std::string clean;
  clean.reserve(redacted.size());
  for (std::size_t i = 0; i < redacted.size();) {
    const auto byte = static_cast<unsigned char>(redacted[i]);
    if (byte < 0x20 || byte == 0x7F) {
      clean += ' ';
      ++i;
    } else if (byte == 0xC2 && i + 1 < redacted.size() && static_cast<unsigned char>(redacted[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(redacted[i + 1]) <= 0x9F) {
      clean += ' ';  // U+0080 to U+009F
      i += 2;
    } else {
      clean += redacted[i];
      ++i;
    }
  }
  if (clean.size() <= max_bytes) return clean;
  const std::size_t cut = core::utf8_floor_boundary(clean, max_bytes);
  return fmt::format("{}... [+{} bytes]", std::string_view(clean).substr(0, cut), clean.size() - max_bytes);
}

}  // namespace corvexa::runtime::tools::text_calls
