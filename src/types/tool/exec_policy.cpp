/*
 * Reads an execution policy from its different spellings. The lenient reader picks a path by the
 * kind of value: a map goes to the record codec, a text to the shorthand lookup, which
 * parse_exec_policy_shorthand shares. Both paths report failure through the read context.
 */
#include "types/tool/exec_policy.h"

#include <array>
#include <utility>

#include "core/serde/serde.h"
#include "core/text.h"
#include "types/manifest/forms/lenient.h"

namespace corvexa::types {
namespace {

constexpr std::array<std::string_view, 18> kDefaultSafeBins = {
    "sleep", "true", "false", "cat", "sort", "uniq", "cut", "tr", "head",
    "tail", "wc", "date", "echo", "printf", "basename", "dirname", "pwd", "env",
};

// The words of the shorthand, in the order its error lists them.
constexpr std::array<std::string_view, 9> kShorthandWords = {
    "deny", "none", "disabled", "allowlist", "restricted", "full", "allow", "all", "unrestricted",
};
// Paired with kShorthandWords by index, so the two must change together: "restricted" at index 4
// gives Allowlist, "full" at index 5 gives Full.
constexpr std::array<ExecSecurityMode, 9> kShorthandModes = {
    ExecSecurityMode::Deny,      ExecSecurityMode::Deny, ExecSecurityMode::Deny,
    ExecSecurityMode::Allowlist, ExecSecurityMode::Allowlist, ExecSecurityMode::Full,
    ExecSecurityMode::Full,      ExecSecurityMode::Full, ExecSecurityMode::Full,
};

bool read_shorthand(const serde::Value& at, std::string_view text, ExecPolicy& out, serde::ReadContext& ctx) {
  const std::string lowered = core::to_lower(text);
  for (std::size_t i = 0; i < kShorthandWords.size(); ++i) {
    if (kShorthandWords[i] == lowered) {
      // Drops whatever `out` held before, so only the mode can differ from the defaults. An
      // unknown word leaves `out` untouched.
      out = ExecPolicy{};
      out.mode = kShorthandModes[i];
      return true;
    }
  }
  return ctx.unknown_variant(at, lowered, kShorthandWords);
}

}  // namespace

std::string_view display_name(ExecSecurityMode mode) {
  switch (mode) {
    case ExecSecurityMode::Deny: return "Deny";
    case ExecSecurityMode::Allowlist: return "Allowlist";
    case ExecSecurityMode::Full: return "Full";
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return "Allowlist";
}

// Unlike the shorthand, this does not lower-case: "Full" fails here but is accepted there.
std::expected<ExecSecurityMode, serde::Error> parse_exec_security_mode(std::string_view text) {
  return serde::from_value<ExecSecurityMode>(serde::Value::string(std::string(text)), serde::Source::Json);
}

std::vector<std::string> default_safe_bins() { return {kDefaultSafeBins.begin(), kDefaultSafeBins.end()}; }

std::expected<ExecPolicy, serde::Error> parse_exec_policy_shorthand(std::string_view text) {
  serde::ReadContext ctx(serde::Source::Json);
  ExecPolicy policy;
  if (!read_shorthand(serde::Value::string(std::string(text)), text, policy, ctx)) {
    return std::unexpected(ctx.take_error());
  }
  return policy;
}

bool exec_policy_lenient(const serde::Value& v, std::optional<ExecPolicy>& out, serde::ReadContext& ctx) {
  switch (v.kind()) {
    case serde::Kind::Null:
      out.reset();
      return true;
    case serde::Kind::Map:
      // emplace() fills `out` before the read, so after a failure it still holds a policy; go by
      // the returned bool, not by has_value().
      return serde::Codec<ExecPolicy>::read(v, out.emplace(), ctx);
    case serde::Kind::String:
    case serde::Kind::Datetime: {
      std::string_view text = v.as_string();
      // Only a String goes through read_text, which can refuse it; a Datetime's text goes straight
      // to the lookup and is judged there.
      if (v.kind() == serde::Kind::String && !serde::detail::read_text(v, text, ctx)) return false;
      return read_shorthand(v, text, out.emplace(), ctx);
    }
    default:
      return ctx.invalid_type(v, kExecPolicyLenientExpecting);
  }
}

}  // namespace corvexa::types
