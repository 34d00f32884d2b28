/*
 * Passes one question to the kernel's reasoning, with a level and an optional cap on facts, and
 * returns the answer as JSON text.
 */
#include "runtime/tools/agents/reasoning_tool.h"

#include <cstdint>

#include "runtime/handle/memory_reasoning.h"

namespace corvexa::runtime::tools::agents {
namespace {

constexpr std::string_view kDefaultLevel = "medium";
constexpr int kIndent = 2;

}  // namespace

std::expected<std::string, std::string> tool_memory_reason(const Json& input, handle::MemoryReasoning* kernel,
                                                           const std::optional<std::string>& caller_radur_id) {
  if (kernel == nullptr) return std::unexpected(std::string("memory_reason requires kernel access"));
  const bool object = input.is_object();
  const auto query = object ? input.find("query") : input.end();
  if (!object || query == input.end() || !query->is_string()) {
    return std::unexpected(std::string("Missing 'query' parameter"));
  }
  // From here the input is known to be an object. A level that is not a string falls back to the
  // default instead of failing.
  const auto level = input.find("level");
  const std::string level_text =
      level != input.end() && level->is_string() ? level->get<std::string>() : std::string(kDefaultLevel);
  std::optional<std::size_t> max_facts;
  // The unsigned test must come first: a value above the signed 64-bit range would read as
  // negative. So 0 and 7 become caps, while -1, 2.5 and "7" leave the cap unset.
  if (const auto cap = input.find("max_facts"); cap != input.end() && cap->is_number_integer() &&
                                                     (cap->is_number_unsigned() || cap->get<std::int64_t>() >= 0)) {
    max_facts = cap->get<std::size_t>();
  }
  auto answer = kernel->memory_reason(query->get<std::string>(), level_text, caller_radur_id, max_facts);
  if (!answer) return std::unexpected(answer.error().display());
  // Remembered text is not trusted to be valid UTF-8.
  return answer->dump(kIndent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvexa::runtime::tools::agents
