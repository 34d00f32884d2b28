/*
 * Turns the claims of a token into local rights. Each configured path first has its client
 * placeholder filled in and is then split at dots and walked through the claims, and the texts
 * found are merged into one sorted list. That list is the input for the two grant functions, which
 * look its values up in the role map or the group map. Both refuse an empty map first and then ask
 * the same gate about audience and verified e-mail, so a caller has to collect the values before
 * asking for a grant. No state is kept between calls.
 */
#include "api/oauth/claim_mapping.h"

#include <set>

#include "core/log.h"

namespace corvexa::api {

namespace {

using core::log::Level;

// Unicode white space, as UTF-8: the ASCII set and the spaces of U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  // Plain char may be signed, and then a byte such as 0xc2 would compare as a negative number and
  // never match.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && i + 1 < text.size() && (byte(i + 1) == 0x85 || byte(i + 1) == 0xa0)) return 2;
  // All remaining forms are three bytes long, so a shorter tail can't be one and must not be read
  // past its end.
  if (i + 2 >= text.size()) return 0;
  const unsigned char b1 = byte(i + 1);
  const unsigned char b2 = byte(i + 2);
  if (c == 0xe1 && b1 == 0x9a && b2 == 0x80) return 3;
  // U+2000 to U+200A end in 0x80 to 0x8a. The zero width space U+200B ends in 0x8b and so stays
  // part of a word.
  if (c == 0xe2 && b1 == 0x80 && (b2 <= 0x8a || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)) return 3;
  if (c == 0xe2 && b1 == 0x81 && b2 == 0x9f) return 3;
  if (c == 0xe3 && b1 == 0x80 && b2 == 0x80) return 3;
  return 0;
}

// Appends to `out` without clearing it. For "read  write" the first space at 4 yields "read" and
// moves start to 5; the second space finds i equal to start and adds nothing; the tail from 6
// yields "write". Runs of white space therefore never produce empty words.
void split_words(std::string_view text, std::vector<std::string>& out) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t space = white_space_at(text, i);
    if (space == 0) {
      ++i;
      continue;
    }
    if (i > start) out.emplace_back(text.substr(start, i - start));
    i += space;
    start = i;
  }
  if (start < text.size()) out.emplace_back(text.substr(start));
}

// Returns at least one segment, which lets values_of_path read segments[0] unchecked: "" gives one
// empty segment, "a.b" gives two, and "a..b" gives three with an empty one in the middle.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    segments.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return segments;
}

std::string replace_client(std::string path, std::string_view client_id) {
  constexpr std::string_view kClient = "<client>";
  std::size_t at = 0;
  while ((at = path.find(kClient, at)) != std::string::npos) {
    path.replace(at, kClient.size(), client_id);
    // Continues after the inserted text. A client id that itself contained the placeholder would
    // otherwise be replaced again without end.
    at += client_id.size();
  }
  return path;
}

std::vector<std::string> values_of_path(const IdTokenClaims& claims, const std::vector<std::string>& segments) {
  // These three names live in typed fields of the claims, so a lone segment reads them there. A
  // longer path starting with one of them goes to the extra claims instead.
  if (segments.size() == 1) {
    if (segments[0] == "roles") return claims.roles;
    if (segments[0] == "groups") return claims.groups;
    if (segments[0] == "scope") {
      std::vector<std::string> words;
      if (claims.scope) split_words(*claims.scope, words);
      return words;
    }
  }
  const auto first = claims.extra_claims.find(segments[0]);
  if (first == claims.extra_claims.end()) return {};
  const Json* current = &first->second;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    // A path that runs into a text, an array or a missing member yields no values rather than an
    // error.
    if (!current->is_object()) return {};
    const auto next = current->find(segments[i]);
    if (next == current->end()) return {};
    current = &*next;
  }
  return flatten_claim_value(*current);
}

}  // namespace

// The two shapes differ on white space: the string "Team A" gives "Team" and "A", while the array
// ["Team A"] keeps the one value "Team A". Array items that are not strings are skipped.
std::vector<std::string> flatten_claim_value(const Json& value) {
  std::vector<std::string> out;
  if (value.is_string()) {
    split_words(value.get_ref<const std::string&>(), out);
  } else if (value.is_array()) {
    for (const Json& item : value) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
  }
  return out;
}

std::vector<std::string> identity_claim_values(const IdTokenClaims& claims, const std::vector<std::string>& claim_paths,
                                               std::string_view client_id) {
  std::set<std::string> merged;
  for (const std::string& entry : claim_paths) {
    for (std::string& value : values_of_path(claims, split_path(replace_client(entry, client_id)))) {
      merged.insert(std::move(value));
    }
  }
  return {merged.begin(), merged.end()};
}

bool provider_grant_gates_pass(std::optional<bool> email_verified, const ResolvedProvider& provider,
                               std::string_view kind) {
  if (provider.audience.empty()) {
    core::log::event(Level::Debug,
                     "external_auth claim mapping is configured but this provider has no audience to bind tokens "
                     "to; refusing to derive a grant from an unbound token",
                     {{"provider", provider.id}, {"grant", kind}});
    return false;
  }
  // Comparing the optional with true also refuses an absent claim, not just an explicit false.
  if (provider.require_email_verified && email_verified != true) {
    core::log::event(Level::Debug, "refusing to derive a grant from a token whose email is unverified",
                     {{"provider", provider.id}, {"grant", kind}});
    return false;
  }
  return true;
}

std::optional<OidcRoleGrant> role_grant_from_claims(const IdTokenClaims& claims, const ResolvedProvider& provider,
                                                    const std::map<std::string, std::string>& role_map,
                                                    const std::vector<std::string>& values) {
  if (role_map.empty()) return std::nullopt;
  if (!provider_grant_gates_pass(claims.email_verified, provider, "role")) return std::nullopt;
  std::optional<types::UserRole> best;
  for (const std::string& value : values) {
    const auto mapped = role_map.find(value);
    if (mapped == role_map.end()) continue;
    const auto role = types::try_from_str_role(mapped->second);
    // Only a strictly higher role replaces the best one, so the order of the values doesn't
    // matter. A map target that is no known role name is passed over and the search goes on.
    if (role && (!best || *role > *best)) best = role;
  }
  if (!best) return std::nullopt;
  OidcRoleGrant grant;
  // An empty e-mail counts as none. The user id is derived from this same name, so the two have to
  // be set in this order.
  grant.name = claims.email && !claims.email->empty() ? *claims.email : claims.sub;
  grant.user_id = types::UserId::from_name(grant.name);
  grant.role = *best;
  core::log::event(Level::Debug, "OIDC role claim resolved to a Corvexa role",
                   {{"provider", provider.id}, {"role", types::role_name(*best)}});
  return grant;
}

std::optional<IdpGroupMembership> group_membership_from_claims(std::optional<bool> email_verified,
                                                               const ResolvedProvider& provider,
                                                               const std::map<std::string, std::string>& group_map,
                                                               const std::vector<types::GroupConfig>& groups,
                                                               const std::vector<std::string>& values) {
  if (group_map.empty()) return std::nullopt;
  if (!provider_grant_gates_pass(email_verified, provider, "group")) return std::nullopt;
  IdpGroupMembership membership;
  for (const std::string& value : values) {
    const auto mapped = group_map.find(value);
    if (mapped == group_map.end()) continue;
    const bool declared =
        std::any_of(groups.begin(), groups.end(), [&](const types::GroupConfig& g) { return g.name == mapped->second; });
    if (declared) {
      membership.groups.insert(mapped->second);
    } else {
      core::log::event(Level::Debug,
                       "external_auth.group_map names a group that is not declared in [[groups]]; the claim confers "
                       "no membership",
                       {{"claim", value}, {"target", mapped->second}});
    }
  }
  // No usable group is reported as no membership at all, so a returned membership holds at least
  // one group.
  if (membership.groups.empty()) return std::nullopt;
  core::log::event(Level::Debug, "OIDC claims resolved to local group membership via external_auth.group_map",
                   {{"provider", provider.id}, {"count", membership.groups.size()}});
  return membership;
}

std::string email_domain(std::string_view email) {
  const std::size_t at = email.rfind('@');
  return std::string(at == std::string_view::npos ? email : email.substr(at + 1));
}

}  // namespace corvexa::api
