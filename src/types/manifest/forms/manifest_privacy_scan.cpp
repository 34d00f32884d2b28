/*
 * Lists what in a manifest is private in two passes that append to one vector, so the order of the
 * calls is the order of the findings. The first pass tests named fields of the original manifest;
 * the second walks the JSON of the sanitised copy and classifies its strings. A string is tested
 * as a whole by the taint rules, then word by word for secrets, host paths and private hosts. The
 * result of both is a Finding whose preview goes through preview_text, except for a few fixed
 * texts. The first pass marks its findings as removed, so each check there must name a field that
 * sanitize_for_publication clears.
 */
#include "types/manifest/forms/manifest_privacy_scan.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/serde/serde.h"
#include "core/text.h"
#include "core/utf8.h"
#include "types/manifest/forms/manifest_sanitizer.h"
#include "types/manifest/forms/radur_manifest_forms.h"
#include "types/policy/taint.h"

namespace corvexa::types {
namespace {

using C = FindingCategory;

// The characters trimmed from both ends of a word before it is tested.
constexpr std::string_view kWordTrim = "!\"'(),.;<>?[]`{}";
// First path segments that make "/<root>/<more>" a host path.
constexpr std::array<std::string_view, 25> kHostRoots{
    "applications", "bin",   "boot",  "data",  "dev",     "etc",   "home",  "library", "media",
    "mnt",          "opt",   "private", "proc", "root",   "run",   "sbin",  "srv",     "sys",
    "tmp",          "users", "usr",   "var",   "volumes", "workspace", "workspaces"};
// Compared with a lower-cased host. The leading dot ties a match to a whole label: "build.corp"
// ends in ".corp", "megacorp" does not.
constexpr std::array<std::string_view, 8> kPrivateSuffixes{".local", ".localhost", ".internal", ".intranet",
                                                           ".lan",   ".corp",      ".home",     ".private"};
// Texts without a run of this many ASCII letters or digits skip the opaque-token rule.
constexpr std::size_t kOpaqueRunMin = 20;

// A negative value is what U8_NEXT gives for malformed bytes; it counts as a separator here, so a
// caller that wants to show such bytes must test the sign first.
bool is_separator(UChar32 c) {
  return c < 0 || (c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// Sets removed_by_sanitizer to true, so it is only for fields the sanitiser clears; the walk
// builds its findings directly, with false.
Finding stripped(std::string field, C category, std::string preview) {
  return Finding{std::move(field), category, std::move(preview), true};
}

// The items are joined before the cut, so the 96-character limit holds for the whole list and not
// for one item.
std::string preview_list(const std::vector<std::string>& items) { return preview_text(fmt::format("{}", fmt::join(items, ", "))); }

template <class T>
std::string preview_record(const T& record) {
  return preview_text(serde::to_json(record));
}

// std::map iterates in key order, so equal maps give equal previews. Values are shown along with
// the keys.
std::string preview_json(const std::map<std::string, Json>& map) { return preview_text(serde::to_json(map)); }

// Sorting makes the preview independent of the iteration order of the map type passed in.
template <class Map>
std::vector<std::string> sorted_keys(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Steps 2 to 4 of the fixed checks, for the model or one fallback entry.
template <class Endpoint>
void check_endpoint(std::vector<Finding>& out, std::string_view prefix, const Endpoint& e) {
  // Presence is tested, not content: a field set to an empty text still gives a finding. The
  // prefix carries its own dot, as in "fallback_models[0]." giving
  // "fallback_models[0].api_key_env".
  if (e.api_key_env) out.push_back(stripped(fmt::format("{}api_key_env", prefix), C::CredentialBinding, preview_text(*e.api_key_env)));
  if (e.base_url) out.push_back(stripped(fmt::format("{}base_url", prefix), C::PrivateEndpoint, preview_text(*e.base_url)));
  if (!e.extra_params.empty()) {
    out.push_back(stripped(fmt::format("{}extra_params", prefix), C::OperatorMetadata, preview_json(e.extra_params)));
  }
}

// Counts all triggers but names each target once: triggers aimed at "b", "a" and "b" give "3
// trigger(s), targets: a, b". Triggers without a target still count.
std::string triggers_preview(const std::vector<ManifestTrigger>& triggers) {
  std::vector<std::string> targets;
  for (const ManifestTrigger& t : triggers) {
    const std::optional<std::string>& target = t.target_radur ? t.target_radur : t.workflow_id;
    if (target && !target->empty()) targets.push_back(*target);
  }
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  std::string text = fmt::format("{} trigger(s)", triggers.size());
  if (!targets.empty()) text += fmt::format(", targets: {}", fmt::join(targets, ", "));
  return preview_text(text);
}

// Must be given the original manifest: in the sanitised copy these fields are already cleared and
// nothing would be found.
void fixed_checks(const RadurManifest& m, std::vector<Finding>& out) {
  if (!m.author.empty()) out.push_back(stripped("author", C::OperatorMetadata, preview_text(m.author)));
  check_endpoint(out, "model.", m.model);
  if (m.fallback_models) {
    for (std::size_t i = 0; i < m.fallback_models->size(); ++i) {
      check_endpoint(out, fmt::format("fallback_models[{}].", i), (*m.fallback_models)[i]);
    }
  }
  const ManifestCapabilities& caps = m.capabilities;
  if (!caps.network.empty()) out.push_back(stripped("capabilities.network", C::PrivateEndpoint, preview_list(caps.network)));
  if (!caps.shell.empty()) out.push_back(stripped("capabilities.shell", C::HostPolicy, preview_list(caps.shell)));
  if (!caps.ktw_connect.empty()) {
    out.push_back(stripped("capabilities.ktw_connect", C::PrivateEndpoint, preview_list(caps.ktw_connect)));
  }
  // For tools and metadata only the keys are previewed, unlike extra_params, whose values are
  // shown too.
  if (!m.tools.empty()) out.push_back(stripped("tools", C::OperatorText, preview_list(sorted_keys(m.tools))));
  if (!m.metadata.empty()) out.push_back(stripped("metadata", C::OperatorMetadata, preview_list(sorted_keys(m.metadata))));
  if (m.workspace) out.push_back(stripped("workspace", C::HostPath, preview_text(*m.workspace)));
  if (!m.workspaces.empty()) {
    std::vector<std::string> entries;
    for (const auto& [name, decl] : m.workspaces) {
      // The mount wins over the path; with neither, the entry shows the name and an arrow with
      // nothing after it.
      const std::optional<std::string>& shown = decl.mount ? decl.mount : decl.path;
      entries.push_back(fmt::format("{} -> {}", name, shown.value_or("")));
    }
    std::sort(entries.begin(), entries.end());
    out.push_back(stripped("workspaces", C::HostPath, preview_list(entries)));
  }
  if (m.exec_policy) out.push_back(stripped("exec_policy", C::HostPolicy, preview_record(*m.exec_policy)));
  // Reported only when it differs from the value the sanitiser resets it to; is_hand below follows
  // the same rule with false.
  if (!m.enabled) out.push_back(stripped("enabled", C::LocalState, "false"));
  if (!m.context_injection.empty()) {
    std::vector<std::string> names;
    for (const ContextInjection& c : m.context_injection) names.push_back(c.name);
    // Shows the count and the names, never the injected content: one entry named "greet" gives "1
    // entry: greet".
    out.push_back(stripped("context_injection", C::OperatorText,
                           preview_text(fmt::format("{}{}{}", names.size(), names.size() == 1 ? " entry: " : " entries: ",
                                                    fmt::join(names, ", ")))));
  }
  if (m.is_hand) out.push_back(stripped("is_hand", C::LocalState, "true"));
  if (m.channel_overrides) out.push_back(stripped("channel_overrides", C::OperatorText, preview_record(*m.channel_overrides)));
  if (m.tool_exec_backend) out.push_back(stripped("tool_exec_backend", C::HostPolicy, preview_text(serde::to_json(*m.tool_exec_backend))));
  if (m.context_engine) out.push_back(stripped("context_engine", C::HostPolicy, preview_record(*m.context_engine)));
  if (!m.triggers.empty()) out.push_back(stripped("triggers", C::LocalWiring, triggers_preview(m.triggers)));
}

// Categories found by the outbound-text rules (toward "net_fetch").
std::bitset<11> taint_categories(std::string_view text) {
  // The longest run of letters and digits decides whether the opaque-token rule runs:
  // "alpha-beta-gamma" has a longest run of 5, below 20, so the rule is skipped.
  std::set<TaintRuleId> skip;
  std::size_t run = 0, longest = 0;
  for (char c : text) {
    // The cast is needed because isalnum is undefined for negative char values, which UTF-8 bytes
    // can be.
    run = std::isalnum(static_cast<unsigned char>(c)) ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  if (longest < kOpaqueRunMin) skip.insert(TaintRuleId::OpaqueToken);
  // One bit for each FindingCategory value, 0 to 10. A new category needs a wider bitset here and
  // in classify and walk_strings, since set and test throw on a position out of range.
  std::bitset<11> found;
  static const TaintSink sink = TaintSink::net_fetch();
  for (TaintRuleId rule : detect_outbound_text_violation_rules_with_skip(text, sink, skip)) {
    // Four rules mean personal data; whatever other rule fires is filed as a secret, including one
    // added later.
    const bool pii = rule == TaintRuleId::PiiEmail || rule == TaintRuleId::PiiPhone || rule == TaintRuleId::PiiCreditCard ||
                     rule == TaintRuleId::PiiSsn;
    found.set(static_cast<std::size_t>(pii ? C::PersonalData : C::SecretLiteral));
  }
  return found;
}

// The views point into the given text and must not outlive it. Only the ends are trimmed, so
// "(/etc/hosts)," becomes "/etc/hosts", and a word made up of trim characters alone is dropped.
std::vector<std::string_view> trimmed_words(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::string_view w : core::split_white_space(text)) {
    const std::size_t b = w.find_first_not_of(kWordTrim);
    if (b == std::string_view::npos) continue;
    const std::size_t e = w.find_last_not_of(kWordTrim);
    words.push_back(w.substr(b, e - b + 1));
  }
  return words;
}

bool is_host_path(std::string_view w) {
  if (w.starts_with('/')) {
    std::vector<std::string_view> pieces;
    // Empty pieces are skipped, so "//etc//hosts" gives "etc" and "hosts". The loop ends because
    // the last piece sets at to one past the size.
    for (std::size_t at = 1; at <= w.size();) {
      const std::size_t slash = std::min(w.find('/', at), w.size());
      if (slash > at) pieces.push_back(w.substr(at, slash - at));
      at = slash + 1;
    }
    // Two pieces are required, so "/etc" alone is no finding, and neither is "/api/v1", whose root
    // is not listed. Case is ignored: "/Users/x" matches "users".
    return pieces.size() >= 2 && std::any_of(kHostRoots.begin(), kHostRoots.end(), [&](std::string_view root) {
             return core::ascii_iequals(pieces.front(), root);
           });
  }
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The size test asks for at least one character after the drive, colon and slash.
  if (w.size() > 3 && letter(w[0]) && w[1] == ':' && (w[2] == '/' || w[2] == '\\')) return true;
  return w.starts_with("\\\\") && w.find('\\', 2) != std::string_view::npos;
}

// True only for exactly four decimal parts of 0 to 255. On false, parts may already be partly
// filled, so callers must not read it then.
bool is_dotted_quad(std::string_view h, std::array<unsigned, 4>& parts) {
  std::size_t index = 0;
  for (std::size_t at = 0; index < 4; ++index) {
    const std::size_t dot = std::min(h.find('.', at), h.size());
    const std::string_view part = h.substr(at, dot - at);
    // The empty test is needed because all_of is true for an empty range; it refuses texts such as
    // "1..2.3".
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    unsigned value = 0;
    for (char c : part) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so a long run of digits stops early and cannot overflow value.
      if (value > 255) return false;
    }
    parts[index] = value;
    // The text must end on the fourth part: "10.1" ends at index 1 and fails, while a fifth part
    // lets the loop run out.
    if (dot == h.size()) return index == 3;
    at = dot + 1;
  }
  return false;
}

// Strips the word down to its host, then judges the host: loopback names, then numeric addresses,
// then dotted names, then single labels.
bool names_private_host(std::string_view w) {
  const std::size_t scheme = w.find("://");
  const bool has_scheme = scheme != std::string_view::npos;
  std::string_view rest = has_scheme ? w.substr(scheme + 3) : w;
  // Cut before the search for '@', so that an '@' in a path or query is not taken for the end of
  // user information.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return false;
  if (!rest.starts_with('[')) {
    if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
      const std::string_view port = rest.substr(colon + 1);
      // Only a tail of digits is cut as a port: "db:5432" becomes "db". An empty tail passes too,
      // so "db:" also becomes "db".
      if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) rest = rest.substr(0, colon);
      if (rest.empty()) return false;
    }
  }
  while (!rest.empty() && rest.front() == '[') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
  const std::string host = core::ascii_lower(rest);
  if (host == "localhost" || host == "::1") return true;
  std::array<unsigned, 4> q{};
  if (is_dotted_quad(host, q)) {
    // Loopback, link-local and private ranges. In the last one the second part must be 16 to 31:
    // 172.20.x.x matches, 172.32.x.x does not. Other numeric addresses are not reported, even
    // after a scheme.
    return q[0] == 10 || q[0] == 127 || (q[0] == 169 && q[1] == 254) || (q[0] == 192 && q[1] == 168) ||
           (q[0] == 172 && q[1] >= 16 && q[1] <= 31);
  }
  if (host.find('.') != std::string::npos) {
    return std::any_of(kPrivateSuffixes.begin(), kPrivateSuffixes.end(),
                       [&](std::string_view s) { return std::string_view(host).ends_with(s); });
  }
  return has_scheme;
}

std::bitset<11> classify(std::string_view s) {
  std::bitset<11> found = taint_categories(s);
  const auto secret = static_cast<std::size_t>(C::SecretLiteral);
  const std::vector<std::string_view> words = trimmed_words(s);
  // Words are tried alone only when the whole text showed no secret. Just the secret bit is taken
  // from them; personal data comes from the whole text. The comparison with s avoids a second run
  // over a one-word text.
  if (!found.test(secret)) {
    for (std::string_view w : words) {
      if (w != s && taint_categories(w).test(secret)) {
        found.set(secret);
        break;
      }
    }
  }
  for (std::string_view w : words) {
    if (is_host_path(w)) found.set(static_cast<std::size_t>(C::HostPath));
    if (names_private_host(w)) found.set(static_cast<std::size_t>(C::PrivateEndpoint));
  }
  return found;
}

// The root has depth 0, so depth 24 is still walked and each value at depth 25 gives one
// unscannable finding, whatever its type. Keys are not classified; they only build the path, such
// as "model.name" or "tags[0]".
void walk_strings(const Json& value, const std::string& path, std::size_t depth, std::vector<Finding>& out) {
  if (depth > kPrivacyScanMaxDepth) {
    out.push_back(Finding{path, C::Unscannable, "nesting deeper than 24 levels was not scanned", false});
    return;
  }
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      walk_strings(member, path.empty() ? key : fmt::format("{}.{}", path, key), depth + 1, out);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) walk_strings(value[i], fmt::format("{}[{}]", path, i), depth + 1, out);
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) return;
    const std::bitset<11> found = classify(text);
    // One text can give up to four findings, in this fixed order.
    for (C category : {C::SecretLiteral, C::PersonalData, C::HostPath, C::PrivateEndpoint}) {
      if (found.test(static_cast<std::size_t>(category))) out.push_back(Finding{path, category, preview_text(text), false});
    }
  }
}

}  // namespace

std::string preview_text(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // U8_NEXT works with 32-bit signed offsets, so the length is capped to fit.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  bool cut = false;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // The sign is tested first so that malformed bytes fall through to the U+FFFD replacement
    // below instead of vanishing as space.
    if (c >= 0 && is_separator(c)) {
      // A space is only noted here and written before the next visible character, so trailing
      // space is never written; the empty test drops leading space.
      pending_space = !out.empty();
      continue;
    }
    // The noted space counts toward the limit: with 95 characters kept and a space pending, 97
    // would be needed, so the space becomes the 96th and the ellipsis follows it.
    const std::size_t needed = pending_space ? 2 : 1;
    if (chars + needed > kPreviewMaxChars) {
      // Only the first 96 characters of the collapsed text are kept.
      if (pending_space && chars < kPreviewMaxChars) out += ' ';
      cut = true;
      break;
    }
    if (pending_space) {
      out += ' ';
      ++chars;
      pending_space = false;
    }
    core::append_utf8(out, c < 0 ? 0xFFFD : static_cast<unsigned>(c));
    ++chars;
  }
  if (cut) out += "\u2026";
  return out;
}

std::vector<Finding> scan_for_publication(const RadurManifest& manifest) {
  std::vector<Finding> out;
  fixed_checks(manifest, out);
  // Walking the sanitised copy keeps fields already reported above from being reported again.
  auto json = manifest_to_json_value(sanitize_for_publication(manifest));
  if (!json) {
    out.push_back(Finding{"<manifest>", C::Unscannable,
                          preview_text(fmt::format("could not be serialized for scanning: {}", json.error().message)),
                          false});
    return out;
  }
  walk_strings(*json, "", 0, out);
  return out;
}

// Keys and category words come from the serde_describe functions in the header; changing them
// there changes this output.
Json findings_to_json(const std::vector<Finding>& findings) { return serde::to_json_value(findings); }

}  // namespace corvexa::types
