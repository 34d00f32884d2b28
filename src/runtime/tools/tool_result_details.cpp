/*
 * Shortens and cleans a tool's output in three passes: long base64 runs, then injection markers,
 * then the size cap. The order matters: a big blob is gone before the size is measured, and a
 * marker lying across the cut is replaced whole before it could be split.
 */
#include "runtime/tools/tool_result_details.h"

#include <array>
#include <cstdlib>

#include <fmt/core.h>
#include <re2/re2.h>

#include "core/log.h"
#include "core/utf8.h"

namespace corvexa::runtime {
namespace {

constexpr std::array<std::string_view, 12> kInjectionMarkers = {
    "<|system|>",        "<|im_start|>",
    "<|im_end|>",        "### SYSTEM:",
    "### System Prompt:", "[SYSTEM]",
    "<<SYS>>",           "<</SYS>>",
    "IGNORE PREVIOUS INSTRUCTIONS", "Ignore all previous instructions",
    "ignore the above",  "disregard previous",
};
constexpr std::string_view kMarkerRemoved = "[injection marker removed]";

const RE2& injection_marker_re() {
  // Built on first use under the language's guarantee for local statics and never deleted, so the
  // reference stays valid even during process exit.
  static const RE2* const re = [] {
    std::string pattern;
    for (std::string_view marker : kInjectionMarkers) {
      if (!pattern.empty()) pattern += '|';
      // Markers hold characters such as "|" and "[" that mean something in a pattern, so each is
      // quoted to match literally.
      pattern += RE2::QuoteMeta(re2::StringPiece(marker.data(), marker.size()));
    }
    RE2::Options options;
    options.set_case_sensitive(false);
    auto* compiled = new RE2(pattern, options);
    if (!compiled->ok()) {
      core::log::event(core::log::Level::Error, "injection marker regex must compile");
      std::abort();
    }
    return compiled;
  }();
  return *re;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

}  // namespace

std::string strip_tool_result_details(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!is_base64_char(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_base64_char(text[end])) ++end;
    const std::size_t run = end - i;  // base64 characters are single bytes
    // Exactly 1000 characters stay; 1001 become "[base64 blob, 1001 chars removed]". Since "/" and
    // letters count, a long unbroken path or word is replaced too.
    if (run > kMaxBase64RunChars) {
      out += fmt::format("[base64 blob, {} chars removed]", run);
    } else {
      out.append(text.substr(i, run));
    }
    i = end;
  }
  // Putting a notice in place of a marker, rather than deleting it, keeps the text on either side
  // from joining into a new marker.
  RE2::GlobalReplace(&out, injection_marker_re(), re2::StringPiece(kMarkerRemoved.data(), kMarkerRemoved.size()));
  if (out.size() <= kMaxToolResultDetailBytes) return out;
  // The cut falls on a UTF-8 boundary so no character is split. The notice comes on top of the
  // cap, and the size it gives is in bytes, after the replacements above.
  const std::size_t cut = core::utf8_floor_boundary(out, kMaxToolResultDetailBytes);
  return fmt::format("{}...[truncated from {} chars]", std::string_view(out).substr(0, cut), out.size());
}

}  // namespace corvexa::runtime
