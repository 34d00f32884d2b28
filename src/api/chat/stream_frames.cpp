/*
 * Maps model stream events to the JSON frames a chat client receives, and cleans text for display
 * or input. map_stream_event decides by event type, verbosity and the thinking switch whether a
 * frame is sent and how much of it, while the other functions work on plain strings. Nothing here
 * keeps state between calls.
 */
#include "api/chat/stream_frames.h"

#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"

namespace corvexa::api::chat {

namespace {

constexpr std::string_view kOpenTag = "<think>";
constexpr std::string_view kCloseTag = "</think>";
constexpr std::string_view kApprovalMarker = "Request submitted (ID: ";
constexpr std::size_t kApprovalIdBytes = 36;
constexpr std::size_t kInputCharsOn = 100;
constexpr std::size_t kInputCharsFull = 500;
constexpr std::size_t kResultCharsOn = 200;
constexpr std::string_view kCanvasTool = "canvas_present";

// From "Request submitted (ID: X)" this takes the X up to the first closing bracket. Only its
// trimmed length of 36 bytes is checked, not its characters; any other length counts as no
// approval.
std::optional<std::string> approval_request_id(std::string_view result) {
  const std::size_t at = result.find(kApprovalMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = result.substr(at + kApprovalMarker.size());
  const std::size_t close = rest.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view id = core::trim_white_space(rest.substr(0, close));
  if (id.size() != kApprovalIdBytes) return std::nullopt;
  return std::string(id);
}

Json canvas_frame(const Json& input) {
  // A missing field or one that is not a string keeps its default, so odd tool input still gives a
  // complete frame.
  Json html = "";
  Json title = "Canvas";
  if (input.is_object()) {
    if (const auto it = input.find("html"); it != input.end() && it->is_string()) html = *it;
    if (const auto it = input.find("title"); it != input.end() && it->is_string()) title = *it;
  }
  return Json{{"type", "canvas"}, {"canvas_id", core::Uuid::new_v4().to_string()}, {"html", html}, {"title", title}};
}

// The code point at `p` (well-formed UTF-8 of length `n`).
char32_t decode(const char* p, std::size_t n) {
  // The step through unsigned char stops bytes from 0x80 up from being sign-extended where char is
  // signed.
  const auto b = [p](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(p[i])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // For the bytes E2 82 AC this gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_stripped_control(char32_t c) {
  // Tab and newline are the only characters below 0x20 that stay, so a carriage return is removed.
  if (c < 0x20) return c != U'\t' && c != U'\n';
  return c >= 0x7F && c <= 0x9F;
}

}  // namespace

VerboseLevel verbose_level_of(std::uint8_t stored) {
  if (stored == 0) return VerboseLevel::Off;
  if (stored == 1) return VerboseLevel::On;
  return VerboseLevel::Full;
}

std::string_view cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < max_chars; ++count) {
    // Moves one byte on and then up to the next character boundary, so a character is never split:
    // "éa" cut to one character gives the two bytes of "é".
    at = core::utf8_ceil_boundary(text, at + 1);
  }
  return text.substr(0, at);
}

std::optional<Json> map_stream_event(const llm::StreamEvent& event, VerboseLevel verbose, bool show_thinking) {
  using E = llm::StreamEvent;
  if (const auto* start = event.get_if<E::ToolUseStart>()) {
    return Json{{"type", "tool_start"}, {"id", start->id}, {"tool", start->name}};
  }
  if (const auto* end = event.get_if<E::ToolUseEnd>()) {
    // Tested before the verbosity, so a canvas is shown even when tool details are off.
    if (end->name == kCanvasTool) return canvas_frame(end->input);
    if (verbose == VerboseLevel::Off) return std::nullopt;
    const std::string input = dump_json(end->input);
    const std::size_t cap = verbose == VerboseLevel::On ? kInputCharsOn : kInputCharsFull;
    return Json{{"type", "tool_end"}, {"id", end->id}, {"tool", end->name}, {"input", std::string(cut_chars(input, cap))}};
  }
  if (const auto* thinking = event.get_if<E::ThinkingDelta>()) {
    if (!show_thinking) return std::nullopt;
    return Json{{"type", "thinking_delta"}, {"content", thinking->text}};
  }
  if (const auto* phase = event.get_if<E::PhaseChange>()) {
    if (phase->phase == "response_complete") return Json{{"type", "typing"}, {"state", "stop"}};
    return Json{{"type", "phase"}, {"phase", phase->phase}, {"detail", phase->detail ? Json(*phase->detail) : Json()}};
  }
  if (const auto* result = event.get_if<E::ToolExecutionResult>()) {
    // The approval id is searched in the whole preview, before any cut, so it is found even past
    // the first 200 characters. With verbosity off the frame is still sent, just without "result".
    const auto approval = approval_request_id(result->result_preview);
    Json frame{{"type", "tool_result"}, {"tool", result->name}};
    if (verbose == VerboseLevel::On) frame["result"] = std::string(cut_chars(result->result_preview, kResultCharsOn));
    if (verbose == VerboseLevel::Full) frame["result"] = result->result_preview;
    frame["is_error"] = result->is_error;
    frame["approval_request_id"] = approval ? Json(*approval) : Json();
    frame["status"] = approval ? Json("waiting_approval") : Json();
    return frame;
  }
  // Text deltas end here as well, since run_stream_forwarder batches them itself.
  return std::nullopt;
}

std::string strip_think_tags(std::string_view text) {
  std::string out;
  for (;;) {
    const std::size_t open = text.find(kOpenTag);
    if (open == std::string_view::npos) {
      out.append(text);
      return out;
    }
    out.append(text.substr(0, open));
    const std::size_t close = text.find(kCloseTag, open);
    // An unclosed block drops everything after its opening tag: "a<think>b" gives "a", while
    // "a<think>b</think>c" gives "ac".
    if (close == std::string_view::npos) return out;
    text.remove_prefix(close + kCloseTag.size());
  }
}

std::optional<std::string> extract_think_content(std::string_view text) {
  std::string out;
  bool any = false;
  for (;;) {
    const std::size_t open = text.find(kOpenTag);
    if (open == std::string_view::npos) break;
    text.remove_prefix(open + kOpenTag.size());
    const std::size_t close = text.find(kCloseTag);
    // Without a closing tag the block runs to the end of the text, so unlike strip_think_tags this
    // keeps unfinished thinking. "<think> a </think>x<think>b" gives "a" and "b" with a blank line
    // between.
    const std::string_view inner = core::trim_white_space(text.substr(0, close));
    if (!inner.empty()) {
      if (any) out += "\n\n";
      out.append(inner);
      any = true;
    }
    if (close == std::string_view::npos) break;
    text.remove_prefix(close + kCloseTag.size());
  }
  if (!any) return std::nullopt;
  return out;
}

std::string sanitize_text(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    std::size_t n = core::utf8_sequence_length(p, end);
    if (n == 0) {
      n = 1;  // not UTF-8: kept as it is; the JSON writer repairs it
      kept.push_back(*p);
    } else if (!is_stripped_control(decode(p, n))) {
      kept.append(p, n);
    }
    p += n;
  }
  // Trimming comes last because removing a control character can leave white space at the edge.
  return std::string(core::trim_white_space(kept));
}

}  // namespace corvexa::api::chat
