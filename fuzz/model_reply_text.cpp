// A model's reply text as the end of a turn reads it: tool calls written as
// text, the markup-only test and its replacement, reply directives, silent
// markers, leak checks and the log form. Recovered calls name an offered tool
// and carry a fresh identifier; the log form is valid UTF-8 within its bound.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "fuzz_check.h"
#include "runtime/turn/end_turn.h"
#include "runtime/turn/reply_directives.h"
#include "runtime/turn/silent_response.h"
#include "runtime/tools/text_calls/text_tool_calls.h"
#include "runtime/tools/text_calls/text_tool_recovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa;
  using namespace corvexa::runtime;
using namespace corvexa::runtime::tools::text_calls;
using namespace corvexa::runtime::turn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<types::ToolDefinition> tools = {
      {"web_search", "", Json::parse(R"({"properties":{"limit":{"type":"integer"},"ok":{"type":"boolean"}}})")},
      {"shell_exec", "", Json::object()}};

  for (const auto& call : recover_text_tool_calls(text, tools)) {
    FUZZ_CHECK(call.name == "web_search" || call.name == "shell_exec");
    FUZZ_CHECK(call.id.starts_with(kRecoveredCallIdPrefix));
  }
  const bool markup_only = is_markup_only_tool_call_reply(text);
  FUZZ_CHECK((replace_unrecoverable_tool_call_reply(text) == kUnrecoverableToolCallReply) ==
             (markup_only || text == kUnrecoverableToolCallReply));
  (void)could_be_tool_call_opener(text);
  if (const auto end = find_json_object_end(text)) FUZZ_CHECK(*end <= text.size() && text[*end - 1] == '}');

  const ParsedReply parsed = parse_directives(text);
  FUZZ_CHECK(parsed.text.size() <= text.size());
  (void)is_silent_response_with_rules(text, true);
  (void)is_silent_response_with_rules(text, false);
  (void)is_cascade_leak(text);
  (void)is_progress_text_leak(text);

  const std::string logged = redact_and_truncate_for_log(text, 64);
  FUZZ_CHECK(core::utf8_valid(logged));
  return 0;
}
