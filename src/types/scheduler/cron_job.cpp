/*
 * Decides whether a scheduled job is acceptable, and masks and restores the webhook credentials in
 * its delivery targets. CronJob::validate_with_home runs the checks in a fixed order, from job
 * count over name, schedule, action and delivery to the delivery targets, and passes on the first
 * problem as text; an empty optional means none was found. Script paths are resolved on the file
 * system below the "scripts" folder of the home directory. Webhook URLs go through a small parser
 * that normalises the host before the block lists are consulted. The checks share nothing but
 * constant tables.
 */
#include "types/scheduler/cron_job.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/text.h"
#include "core/utf8.h"

namespace corvexa::types {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNameCharacters =
    "name may only contain alphanumeric characters, spaces, hyphens, and underscores";

// Variables that steer the dynamic loader on Linux (LD_*) or macOS (DYLD_*), the program lookup
// (PATH) or word splitting in shells (IFS). Each can make an allowed script run something else, so
// validate_pre_script_env refuses them in any ASCII case.
constexpr std::array<std::string_view, 8> kDangerousEnvKeys = {
    "LD_PRELOAD",        "LD_LIBRARY_PATH",            "LD_AUDIT", "DYLD_INSERT_LIBRARIES",
    "DYLD_LIBRARY_PATH", "DYLD_FALLBACK_LIBRARY_PATH", "PATH",     "IFS"};

// Hosts of the machine itself and of cloud instance-metadata services.
constexpr std::array<std::string_view, 6> kBlockedHosts = {
    "metadata", "localhost", "instance-data", "metadata.ec2.amazonaws.com", "metadata.google.internal",
    "instance-data.ec2.internal"};

// There are no letters here, so month and weekday names such as "MON" are refused.
constexpr std::string_view kCronFieldCharacters = "0123456789*,-/?";

// The code point at `p` (or -1 for a byte that starts no well-formed
// sequence) and its length.
std::pair<char32_t, std::size_t> next_code_point(const char* p, const char* end) {
  const std::size_t n = core::utf8_sequence_length(p, end);
  if (n == 0) return {static_cast<char32_t>(-1), 1};
  const auto b0 = static_cast<unsigned char>(p[0]);
  // A single byte must return here, because the mask below would cut a payload bit off it (0x7F >>
  // 1 is 0x3F).
  if (n == 1) return {b0, 1};
  // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. The bytes C3 A9 give 3 from the lead, then (3 << 6) | 0x29 = 0xE9.
  char32_t cp = b0 & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
  return {cp, n};
}

std::optional<std::string> check_name(const std::string& name) {
  if (name.empty()) return "name must not be empty";
  // The size is in bytes, so a name of two-byte letters reaches the limit at half as many
  // characters.
  if (name.size() > kMaxJobNameBytes) return fmt::format("name too long ({} chars, max {})", name.size(), kMaxJobNameBytes);
  const char* p = name.data();
  const char* end = p + name.size();
  while (p < end) {
    const auto [cp, n] = next_code_point(p, end);
    p += n;
    if (cp == U' ' || cp == U'-' || cp == U'_') continue;
    // The marker -1 is tested first, so is_alphanumeric is not asked about a value that is no code
    // point.
    if (cp == static_cast<char32_t>(-1) || !core::is_alphanumeric(cp)) return std::string(kNameCharacters);
  }
  return std::nullopt;
}

std::optional<std::string> check_cron_expr(const std::string& expr) {
  const std::string_view trimmed = core::trim_white_space(expr);
  if (trimmed.empty()) return "cron expression must not be empty";
  const auto fields = core::split_white_space(trimmed);
  if (fields.size() != 5) {
    return fmt::format("cron expression must have exactly 5 fields (got {}): \"{}\"", fields.size(), trimmed);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].find_first_not_of(kCronFieldCharacters) != std::string_view::npos) {
      return fmt::format("cron field {} contains invalid characters: \"{}\"", i, fields[i]);
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_schedule(const CronSchedule& schedule) {
  if (const auto* at = schedule.get_if<CronSchedule::At>()) {
    // The clock is read once, so both limits are measured from the same instant. A time equal to
    // now already counts as past.
    const auto now = core::now_utc();
    if (at->at <= now) return "scheduled time must be in the future";
    const auto ahead = std::chrono::duration_cast<std::chrono::seconds>(at->at - now).count();
    if (ahead > kMaxAtAheadSecs) {
      return fmt::format("scheduled time too far in the future (max {}s / ~1 year)", kMaxAtAheadSecs);
    }
    return std::nullopt;
  }
  if (const auto* every = schedule.get_if<CronSchedule::Every>()) {
    // Both bounds are inclusive: an interval of exactly the minimum or the maximum passes.
    if (every->every_secs < kMinEverySecs)
      return fmt::format("every_secs too small ({}, min {})", every->every_secs, kMinEverySecs);
    if (every->every_secs > kMaxEverySecs)
      return fmt::format("every_secs too large ({}, max {})", every->every_secs, kMaxEverySecs);
    return std::nullopt;
  }
  // At and Every have returned by now, so the pointer is used without a test. A new kind of
  // schedule needs its own branch above this line.
  return check_cron_expr(schedule.get_if<CronSchedule::Cron>()->expr);
}

// Without a home directory no path can be resolved: a pre_script then has just its environment
// checked, and a pre_check_script just that it is not empty. An unset timeout is accepted; a set
// one must lie within the two limits, both inclusive.
std::optional<std::string> check_radur_turn(const CronAction::RadurTurn& turn,
                                            const std::optional<fs::path>& home) {
  if (turn.message.empty()) return "radur turn message must not be empty";
  if (turn.message.size() > kMaxRadurTurnMessageBytes) {
    return fmt::format("radur turn message too long ({} chars, max {})", turn.message.size(),
                       kMaxRadurTurnMessageBytes);
  }
  if (turn.timeout_secs) {
    if (*turn.timeout_secs < kMinTurnTimeoutSecs)
      return fmt::format("timeout_secs too small ({}, min {})", *turn.timeout_secs, kMinTurnTimeoutSecs);
    if (*turn.timeout_secs > kMaxTurnTimeoutSecs)
      return fmt::format("timeout_secs too large ({}, max {})", *turn.timeout_secs, kMaxTurnTimeoutSecs);
  }
  if (turn.pre_script) {
    if (home) {
      auto checked = validate_pre_script(*turn.pre_script, *home);
      if (!checked) {
        const auto kind = checked.error().kind;
        // The other errors that can arrive here already begin with or name "pre_script.argv" or
        // "pre_script.env". These two speak only of a script binary, so the prefix tells which
        // setting is meant.
        const bool prefixed = kind == PreScriptValidationError::Kind::ScriptMissing ||
                              kind == PreScriptValidationError::Kind::OutsideAllowlist;
        return prefixed ? "pre_script: " + checked.error().display() : checked.error().display();
      }
    } else if (auto env = validate_pre_script_env(turn.pre_script->env); !env) {
      return env.error().display();
    }
  }
  if (turn.pre_check_script) {
    // The empty path needs its own test, with or without a home: joined to the scripts root it
    // would resolve to that folder itself, which lies inside the allowed tree.
    if (turn.pre_check_script->empty()) {
      return "pre_check_script: " +
             PreScriptValidationError{.kind = PreScriptValidationError::Kind::EmptyScriptPath}.display();
    }
    if (home) {
      if (auto resolved = resolve_under_scripts_root(*turn.pre_check_script, *home); !resolved) {
        return "pre_check_script: " + resolved.error().display();
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_action(const CronAction& action, const std::optional<fs::path>& home) {
  if (const auto* event = action.get_if<CronAction::SystemEvent>()) {
    if (event->text.empty()) return "system event text must not be empty";
    if (event->text.size() > kMaxSystemEventTextBytes) {
      return fmt::format("system event text too long ({} chars, max {})", event->text.size(),
                         kMaxSystemEventTextBytes);
    }
    return std::nullopt;
  }
  if (const auto* turn = action.get_if<CronAction::RadurTurn>()) return check_radur_turn(*turn, home);
  // The last kind is taken without a test, so a new kind of action must be handled before this
  // line.
  const auto& workflow = *action.get_if<CronAction::Workflow>();
  if (workflow.workflow_id.empty()) return "workflow_id must not be empty";
  if (workflow.workflow_id.size() > kMaxWorkflowIdBytes) {
    return fmt::format("workflow_id too long ({} chars, max {})", workflow.workflow_id.size(), kMaxWorkflowIdBytes);
  }
  if (workflow.timeout_secs) {
    // Leaving the timeout out is fine, but an explicit 0 is refused.
    if (*workflow.timeout_secs == 0) return "workflow timeout_secs must be > 0";
    if (*workflow.timeout_secs > kMaxWorkflowTimeoutSecs)
      return fmt::format("workflow timeout_secs too large ({}, max 3600)", *workflow.timeout_secs);
  }
  return std::nullopt;
}

// Channel and webhook deliveries are inspected; a delivery of another kind passes unchecked
// because it matches no branch.
std::optional<std::string> check_delivery(const CronDelivery& delivery) {
  if (const auto* channel = delivery.get_if<CronDelivery::Channel>()) {
    if (channel->channel.empty()) return "delivery channel must not be empty";
    if (channel->to.empty()) return "delivery recipient must not be empty";
  } else if (const auto* hook = delivery.get_if<CronDelivery::Webhook>()) {
    return validate_webhook_url(hook->url);
  }
  return std::nullopt;
}

bool blank(std::string_view text) { return core::trim_white_space(text).empty(); }

// Judges the text of the path alone, without touching the file system, so the file need not exist
// yet. `i` is the target's position and appears in each message.
std::optional<std::string> check_local_path(std::size_t i, const std::string& path) {
  if (blank(path)) return fmt::format("delivery_targets[{}]: file path must not be empty", i);
  // front() is defined here because blank() has already refused the empty path.
  if (path.front() == '/') {
    return fmt::format("delivery_targets[{}]: LocalFile path must be workspace-relative, not absolute ({})", i, path);
  }
  const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // Catches a Windows drive prefix, as in "C:\x" or "C:/x", on any platform.
  if (path.size() > 2 && ascii_letter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
    return fmt::format("delivery_targets[{}]: LocalFile path must be workspace-relative ({})", i, path);
  }
  std::string_view rest = path;
  while (true) {
    const auto slash = rest.find('/');
    // Whole pieces are compared, so "a/../b" fails at its second piece while "a..b" passes. When
    // no slash is left, substr(0, npos) yields the last piece, so a final ".." is tested before
    // the loop ends.
    if (rest.substr(0, slash) == "..") {
      return fmt::format("delivery_targets[{}]: LocalFile path must not contain '..' ({})", i, path);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::nullopt;
}

// Each message carries the position of the target, counted from 0, because a job can have several.
// Webhook problems come without it from validate_webhook_url and get it added here.
std::optional<std::string> check_target(std::size_t i, const CronDeliveryTarget& target) {
  if (const auto* channel = target.get_if<CronDeliveryTarget::Channel>()) {
    if (blank(channel->channel_type)) return fmt::format("delivery_targets[{}]: channel_type must not be empty", i);
    if (blank(channel->recipient)) return fmt::format("delivery_targets[{}]: recipient must not be empty", i);
  } else if (const auto* hook = target.get_if<CronDeliveryTarget::Webhook>()) {
    if (auto problem = validate_webhook_url(hook->url)) return fmt::format("delivery_targets[{}]: {}", i, *problem);
  } else if (const auto* file = target.get_if<CronDeliveryTarget::LocalFile>()) {
    return check_local_path(i, file->path);
  } else if (const auto* mail = target.get_if<CronDeliveryTarget::Email>()) {
    if (blank(mail->to)) return fmt::format("delivery_targets[{}]: email recipient must not be empty", i);
  }
  return std::nullopt;
}

// --- URL host reading, after the WHATWG URL Standard's host rules ---

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal; none when it is
// not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  // Only a bare "0x" arrives here empty, and it reads as 0. A lone "0" is too short for the octal
  // branch and is read as decimal.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  // A number too big for 64 bits is still a number. Returning the largest value lets the range
  // checks of parse_ipv4_host refuse it, and keeps ends_in_number from taking a huge hexadecimal
  // label for a domain.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  // A leftover character fails the whole part: "08" is read as octal, where 8 is no digit.
  if (ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
  return value;
}

enum class HostKind { Domain, Ipv4, Ipv6 };
struct UrlHost {
  HostKind kind = HostKind::Domain;
  std::string text;  // dotted IPv4, IPv6 as written, or the lower-cased domain
};

// The host as the URL parser reads it, or the parse error.
std::expected<UrlHost, std::string> parse_ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts;
  std::string_view rest = host;
  if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  while (true) {
    const auto dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() > 4) return std::unexpected(std::string("invalid IPv4 address"));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::unexpected(std::string("invalid IPv4 address"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(std::string("invalid IPv4 address"));
  }
  // The last number fills all the bytes that the earlier parts leave. "127.1" has two numbers, so
  // the last has 3 bytes, must stay below 2^24, and the address becomes (127 << 24) + 1, which is
  // 127.0.0.1. The single number 2130706433 has all 4 bytes and gives the same address.
  const std::size_t rest_bytes = 5 - numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * rest_bytes))) {
    return std::unexpected(std::string("invalid IPv4 address"));
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return UrlHost{HostKind::Ipv4, fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255,
                                             (address >> 8) & 255, address & 255)};
}

// Whether the last label of a host makes it an IPv4 address.
bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const auto dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  // Digits alone are enough, even where they form no valid number: a host ending in "09" goes to
  // parse_ipv4_host and is refused there, rather than passing as a domain.
  if (last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && (last.starts_with("0x") || last.starts_with("0X"));
}

// `host` stays unset for a scheme other than http and https when no "//" follows or the host is
// empty. For http and https an empty host is a parse error instead.
struct ParsedUrl {
  std::string scheme;
  std::optional<UrlHost> host;
};

std::expected<ParsedUrl, std::string> parse_url(std::string_view url) {
  url = core::trim_white_space(url);
  const auto colon = url.find(':');
  const auto scheme_ok = [&] {
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    return std::all_of(url.begin(), url.begin() + colon, [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
  };
  if (!scheme_ok()) return std::unexpected(std::string("relative URL without a base"));
  ParsedUrl parsed{core::ascii_lower(url.substr(0, colon)), std::nullopt};
  std::string_view rest = url.substr(colon + 1);
  const bool special = parsed.scheme == "http" || parsed.scheme == "https";
  if (!special) {
    if (!rest.starts_with("//")) return parsed;
  }
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // A backslash ends the authority just as a slash does. Were it left in, an "@" further on in the
  // path would move the start of the host.
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  // User information ends at the last "@", so "a@b@c" has the host "c". It must go before the port
  // is cut off, since "user:word@host" has a colon of its own.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("invalid IPv6 address"));
    host = authority.substr(1, close - 1);
    in6_addr address{};
    // inet_pton needs a terminated string, and `host` is a view into the URL, hence the copy.
    if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) {
      return std::unexpected(std::string("invalid IPv6 address"));
    }
    // The address is written back from its bytes, so different spellings of one IPv6 address end
    // in the same text.
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &address, text, sizeof text);
    parsed.host = UrlHost{HostKind::Ipv6, text};
    return parsed;
  }
  host = authority.substr(0, authority.find(':'));
  if (host.empty()) {
    if (special) return std::unexpected(std::string("empty host"));
    return parsed;
  }
  // Lower case is needed for the block list, whose entries are compared exactly, and for the "0x"
  // form of numbers.
  const std::string lowered = core::ascii_lower(host);
  // Since "%" is refused, a percent-encoded host is rejected and not decoded.
  if (lowered.find_first_of(" <>^|%") != std::string::npos) {
    return std::unexpected(std::string("invalid domain character"));
  }
  // Short, octal and hexadecimal IPv4 forms become dotted text here, so that is_blocked_ip, which
  // reads dotted decimal, can judge them.
  if (special && ends_in_number(lowered)) {
    auto v4 = parse_ipv4_host(lowered);
    if (!v4) return std::unexpected(v4.error());
    parsed.host = std::move(*v4);
    return parsed;
  }
  parsed.host = UrlHost{HostKind::Domain, lowered};
  return parsed;
}

// Expects a lower-case host, as parse_url delivers it. The dot in each suffix demands a label
// boundary: "db.internal" is blocked, "myinternal" is not.
bool blocked_domain(const std::string& host) {
  if (std::ranges::find(kBlockedHosts, host) != kBlockedHosts.end()) return true;
  return host.ends_with(".localhost") || host.ends_with(".internal");
}

// Takes the bytes in network order, the first being the leftmost number. The masks test ranges
// within the second byte: & 0xF0 == 16 covers 172.16 to 172.31, and & 0xC0 == 64 covers 100.64 to
// 100.127. 169.254 is the link-local range, where cloud metadata services answer.
bool blocked_v4(const std::array<unsigned char, 4>& b) {
  if (b[0] == 0 || b[0] == 127 || b[0] == 10) return true;
  if (b[0] == 172 && (b[1] & 0xF0) == 16) return true;
  if (b[0] == 192 && b[1] == 168) return true;
  if (b[0] == 100 && (b[1] & 0xC0) == 64) return true;
  return b[0] == 169 && b[1] == 254;
}

}  // namespace

// Doubled braces print as single ones. A cron schedule without a time zone reads: Cron { expr: "0
// 9 * * *", tz: None }.
std::string CronSchedule::debug() const {
  if (const auto* at = get_if<At>()) return "At { at: " + core::format_rfc3339(at->at) + " }";
  if (const auto* every = get_if<Every>()) return fmt::format("Every {{ every_secs: {} }}", every->every_secs);
  const auto& cron = *get_if<Cron>();
  return fmt::format("Cron {{ expr: \"{}\", tz: {} }}", cron.expr, cron.tz ? "Some(\"" + *cron.tz + "\")" : "None");
}

// Each kind reads its own fields, so whoever builds the error must fill them: `path` and `root`
// for OutsideAllowlist, `path` for ScriptMissing, `key` for DangerousEnvKey.
std::string PreScriptValidationError::display() const {
  switch (kind) {
    case Kind::EmptyArgv:
      return "pre_script.argv must not be empty";
    case Kind::EmptyScriptPath:
      return "script path must not be empty";
    case Kind::OutsideAllowlist:
      return fmt::format("script binary `{}` is outside the scripts allowlist (must be under {})", path, root);
    case Kind::ScriptMissing:
      return fmt::format("script binary `{}` does not exist", path);
    case Kind::DangerousEnvKey:
      return fmt::format("pre_script.env contains dangerous key `{}` that would defeat the path allowlist", key);
  }
  return {};
}

// The map is walked in key order, so of several dangerous keys the first in that order is
// reported, spelled as it was given.
std::expected<void, PreScriptValidationError> validate_pre_script_env(const std::map<std::string, std::string>& env) {
  for (const auto& [key, value] : env) {
    for (auto dangerous : kDangerousEnvKeys) {
      if (core::ascii_iequals(key, dangerous)) {
        return std::unexpected(
            PreScriptValidationError{.kind = PreScriptValidationError::Kind::DangerousEnvKey, .key = key});
      }
    }
  }
  return {};
}

std::expected<void, PreScriptValidationError> validate_pre_script(const PreScript& script, const fs::path& home) {
  // The environment goes first, so a dangerous key is reported even if argv is empty as well.
  if (auto env = validate_pre_script_env(script.env); !env) return env;
  if (script.argv.empty() || script.argv.front().empty()) {
    return std::unexpected(PreScriptValidationError{.kind = PreScriptValidationError::Kind::EmptyArgv});
  }
  // Only the program, the first element of argv, is resolved against the scripts root.
  if (auto resolved = resolve_under_scripts_root(script.argv.front(), home); !resolved) {
    return std::unexpected(std::move(resolved.error()));
  }
  return {};
}

std::expected<fs::path, PreScriptValidationError> resolve_under_scripts_root(std::string_view path,
                                                                             const fs::path& home) {
  const fs::path root = home / "scripts";
  // An absolute path is taken as it stands; whether it lies below the root is decided by the
  // comparison further down.
  const fs::path candidate = path.starts_with('/') ? fs::path(path) : root / fs::path(path);
  std::error_code ec;
  // canonical() follows symbolic links and removes "..", so a link inside the folder is judged by
  // where it leads. It needs the file to exist, and any failure is reported as ScriptMissing.
  const fs::path canonical = fs::canonical(candidate, ec);
  if (ec) {
    return std::unexpected(PreScriptValidationError{.kind = PreScriptValidationError::Kind::ScriptMissing,
                                                    .path = core::utf8_repaired(candidate.string())});
  }
  // The root is resolved as well, because the home directory may itself lie behind a link, and
  // then no resolved script would begin with the unresolved root.
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) {
    return std::unexpected(PreScriptValidationError{.kind = PreScriptValidationError::Kind::OutsideAllowlist,
                                                    .path = core::utf8_repaired(canonical.string()),
                                                    .root = core::utf8_repaired(root.string())});
  }
  auto c = canonical.begin();
  // The paths are compared piece by piece. As plain text "/h/scripts-old/x" begins with
  // "/h/scripts", but its second piece differs and it is refused.
  for (auto r = canonical_root.begin(); r != canonical_root.end(); ++r, ++c) {
    if (c == canonical.end() || *c != *r) {
      return std::unexpected(PreScriptValidationError{.kind = PreScriptValidationError::Kind::OutsideAllowlist,
                                                      .path = core::utf8_repaired(canonical.string()),
                                                      .root = core::utf8_repaired(canonical_root.string())});
    }
  }
  return canonical;
}

bool is_blocked_ip(std::string_view address) {
  const std::string text(address);
  std::array<unsigned char, 4> v4{};
  if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return blocked_v4(v4);
  std::array<unsigned char, 16> v6{};
  // A text that is no address at all is not blocked here; host names are the business of
  // blocked_domain.
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) return false;
  const bool zero_prefix = std::all_of(v6.begin(), v6.begin() + 10, [](unsigned char b) { return b == 0; });
  const bool unspecified = std::all_of(v6.begin(), v6.end(), [](unsigned char b) { return b == 0; });
  const bool loopback = std::all_of(v6.begin(), v6.begin() + 15, [](unsigned char b) { return b == 0; }) && v6[15] == 1;
  if (unspecified || loopback) return true;
  const bool mapped = v6[10] == 0xFF && v6[11] == 0xFF;
  const bool compatible = v6[10] == 0 && v6[11] == 0;
  if (zero_prefix && (mapped || compatible)) return blocked_v4({v6[12], v6[13], v6[14], v6[15]});
  if ((v6[0] & 0xFE) == 0xFC) return true;                    // fc00::/7
  if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) return true;   // fe80::/10
  return v6[0] == 0xFF;                                       // ff00::/8
}

// Returns the reason for refusal, or nothing when the URL is accepted. Only the text is examined,
// and no name is looked up.
std::optional<std::string> validate_webhook_url(std::string_view url) {
  // The length comes first, so the parser works on bounded input.
  if (url.size() > kMaxWebhookUrlBytes) {
    return fmt::format("webhook URL too long ({} chars, max {})", url.size(), kMaxWebhookUrlBytes);
  }
  auto parsed = parse_url(url);
  if (!parsed) return "webhook URL is not parseable: " + parsed.error();
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return fmt::format("webhook URL scheme '{}' is not allowed, only http/https", parsed->scheme);
  }
  if (!parsed->host) return "webhook URL has no host component";
  const UrlHost& host = *parsed->host;
  // Addresses and names have separate lists: an address is judged by its numeric range, a name by
  // exact entries and suffixes.
  if (host.kind != HostKind::Domain) {
    if (is_blocked_ip(host.text)) {
      return fmt::format(
          "webhook host '{}' is not allowed (loopback / unspecified / private / link-local / metadata)", host.text);
    }
    return std::nullopt;
  }
  if (blocked_domain(host.text)) {
    return fmt::format("webhook host '{}' is not allowed (loopback / metadata / .internal)", host.text);
  }
  return std::nullopt;
}

std::optional<std::string> CronJob::validate_with_home(std::uint64_t existing,
                                                       const std::optional<fs::path>& home) const {
  // `existing` does not count this job: with one job fewer than the maximum it still fits, with
  // the maximum reached it does not.
  if (existing > kMaxJobsPerRadur - 1) {
    return fmt::format("radur already has {} jobs (max {})", existing, kMaxJobsPerRadur);
  }
  if (auto problem = check_name(name)) return problem;
  if (auto problem = check_schedule(schedule)) return problem;
  if (auto problem = check_action(action, home)) return problem;
  if (auto problem = check_delivery(delivery)) return problem;
  for (std::size_t i = 0; i < delivery_targets.size(); ++i) {
    if (auto problem = check_target(i, delivery_targets[i])) return problem;
  }
  return std::nullopt;
}

// validate_with_home does not call this, so a caller that wants both checks must run both. A
// session mode is refused on workflow actions alone.
std::optional<std::string> CronJob::validate_session_mode() const {
  if (session_mode && action.get_if<CronAction::Workflow>()) {
    return "session_mode is ignored on a workflow schedule and is not accepted there; omit it and set "
           "session_mode on the workflow's steps instead (WorkflowStep.session_mode, which falls back to the "
           "target agent's manifest)";
  }
  return std::nullopt;
}

// Works on its own copy of the list, so a caller that passes a copy keeps the real headers. A
// target without a header is left without one, so the output still shows which webhooks have a
// credential.
std::vector<CronDeliveryTarget> mask_delivery_targets(std::vector<CronDeliveryTarget> targets) {
  for (auto& target : targets) {
    if (auto* hook = std::get_if<CronDeliveryTarget::Webhook>(&target.value); hook && hook->auth_header) {
      hook->auth_header = std::string(kMaskedAuthHeader);
    }
  }
  return targets;
}

// The reverse of mask_delivery_targets, for a list that was read masked and is sent back. A header
// other than the mask is a new value and is kept as given.
std::vector<CronDeliveryTarget> unmask_delivery_targets(std::vector<CronDeliveryTarget> incoming,
                                                        const std::vector<CronDeliveryTarget>& stored) {
  for (auto& target : incoming) {
    auto* hook = std::get_if<CronDeliveryTarget::Webhook>(&target.value);
    if (!hook || hook->auth_header != kMaskedAuthHeader) continue;
    // The mask is cleared before the search, so it is not kept as a real header when no stored
    // webhook has this URL.
    hook->auth_header.reset();
    for (const auto& old : stored) {
      const auto* kept = old.get_if<CronDeliveryTarget::Webhook>();
      // Targets are paired by exact URL and not by position, so reordering the list keeps the
      // headers, while changing a URL loses its header. If several stored webhooks share the URL,
      // the first one decides.
      if (kept && kept->url == hook->url) {
        hook->auth_header = kept->auth_header;
        break;
      }
    }
  }
  return incoming;
}

}  // namespace corvexa::types
