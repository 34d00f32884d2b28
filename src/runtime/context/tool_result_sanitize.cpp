/*
 * Applies three passes in a fixed order: collapse long base64 runs, replace the listed markers,
 * then cap the size. The cap is tested last, on text that already holds the notices, so one huge
 * blob shrinks to a short notice instead of pushing the text around it past the limit.
 */
#include "runtime/context/tool_result_sanitize.h"

#include <re2/re2.h>

#include <array>
#include <cstdlib>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text_cut.h"
#include "core/utf8.h"

namespace corvexa::runtime::context {
namespace {

constexpr std::array<std::string_view, 12> kInjectionMarkers = {
    "<|system|>",    "<|im_start|>", "<|im_end|>",        "### SYSTEM:",
    "### System Prompt:", "[SYSTEM]", "<<SYS>>",           "<</SYS>>",
    "IGNORE PREVIOUS INSTRUCTIONS",  "Ignore all previous instructions", "ignore the above", "disregard previous"};

// Built on first use, which the language makes thread-safe, and never freed, so it stays usable
// while other statics are destroyed at exit.
const re2::RE2& injection_marker_re() {
  static const re2::RE2* const re = [] {
    std::string pattern;
    for (const auto marker : kInjectionMarkers) {
      if (!pattern.empty()) pattern += '|';
      // Markers contain characters such as "|" and "[" that the pattern would otherwise read as
      // operators.
      pattern += re2::RE2::QuoteMeta(marker);
    }
    re2::RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    auto* compiled = new re2::RE2(pattern, options);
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

// Base64 characters are ASCII, so runs are measured in bytes and characters alike.
std::string without_base64_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_base64_char(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_base64_char(text[end])) ++end;
    const std::size_t run = end - i;
    // A run of exactly 1000 characters is kept; one of 1001 becomes "[base64 blob, 1001 chars
    // removed]". Any unbroken run of letters and digits counts, whether or not it decodes.
    if (run <= kMaxBase64RunChars) {
      out.append(text.substr(i, run));
    } else {
      out.append(fmt::format("[base64 blob, {} chars removed]", run));
    }
    i = end;
  }
  return out;
}

}  // namespace

std::string strip_tool_result_details(std::string_view text) {
  std::string out = without_base64_runs(text);
  re2::RE2::GlobalReplace(&out, injection_marker_re(), "[injection marker removed]");
  if (out.size() <= kMaxSanitizedResultBytes) return out;
  // The notice is added after the cut, so the returned string is longer than the kept prefix.
  return fmt::format("{}...[truncated from {} chars]", core::prefix_bytes(out, kMaxSanitizedResultBytes), out.size());
}

}  // namespace corvexa::runtime::context
