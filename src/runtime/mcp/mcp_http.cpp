/*
 * Vets server URLs and turns configured header lines into request headers. check_ssrf and
 * is_local_url take the same path: parse the URL, reduce its host with normalized_host, then
 * classify the resulting text. Header lines go through two steps: resolve_header_templates fills
 * in placeholders and gives up at the first problem, while header_map parses finished lines and
 * silently drops those it cannot use. Both steps and put_bearer_token share valid_header_line, and
 * put_header keeps names unique whatever their case.
 */
#include "runtime/mcp/mcp_http.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <cstring>

#include "core/env.h"
#include "core/text.h"

namespace corvexa::runtime::mcp {
namespace {

// Host names of the cloud providers' instance-metadata services.
constexpr std::string_view kMetadataHosts[] = {"metadata.google.internal", "metadata.goog", "metadata",
                                               "instance-data", "instance-data.ec2.internal", "metadata.azure.com"};

// Gives equal hosts one spelling, so "Metadata.Google.Internal." matches the lower-case table. A
// host made of dots alone ends up empty, which check_ssrf refuses. Brackets go because inet_pton
// takes a bare IPv6 address.
std::string normalized_host(std::string_view host) {
  std::string out = core::ascii_lower(host);
  while (!out.empty() && out.back() == '.') out.pop_back();
  if (out.size() >= 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
  return out;
}

// The IPv4 address a host names, directly or as an IPv4-mapped IPv6 address.
std::optional<std::array<unsigned char, 4>> ipv4_of(const std::string& host) {
  std::array<unsigned char, 4> v4{};
  if (inet_pton(AF_INET, host.c_str(), v4.data()) == 1) return v4;
  std::array<unsigned char, 16> v6{};
  if (inet_pton(AF_INET6, host.c_str(), v6.data()) != 1) return std::nullopt;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6.data(), kMapped, sizeof(kMapped)) != 0) return std::nullopt;
  std::copy(v6.begin() + 12, v6.end(), v4.begin());
  return v4;
}

bool blocked_host(const std::string& host) {
  if (std::ranges::find(kMetadataHosts, host) != std::end(kMetadataHosts)) return true;
  const auto v4 = ipv4_of(host);
  if (!v4) return false;
  const auto [a, b, c, d] = *v4;
  if (a == 0) return true;                           // 0.0.0.0/8
  if (a == 169 && b == 254) return true;             // link-local, the metadata address among them
  if (a == 100 && b == 100 && c == 100 && d == 200) return true;
  if (a == 192 && b == 0 && c == 0 && d == 192) return true;
  return false;
}

// API_KEY2 passes; 2KEY and API-KEY do not. The casts matter because the character functions are
// undefined for negative char values.
bool valid_variable_name(std::string_view name) {
  if (name.empty() || (std::isdigit(static_cast<unsigned char>(name[0])) != 0)) return false;
  return std::ranges::all_of(name, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; });
}

bool valid_header_line(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  const bool token = std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
  // A CR or LF in the value would end the header line early and let the rest be read as a further
  // header.
  const bool clean = std::ranges::none_of(value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  return token && clean;
}

// The value the entry list gives `name`: the text after '=' of NAME=value,
// the daemon's variable for a bare NAME (empty when unset); none when no
// entry names it.
std::optional<std::string> entry_value(std::string_view name, std::span<const std::string> env) {
  for (const std::string& entry : env) {
    const auto equals = entry.find('=');
    // For a bare NAME, `equals` is npos and substr yields the whole entry, so one comparison
    // serves both forms. The first matching entry decides; later duplicates are not looked at.
    if (std::string_view(entry).substr(0, equals) != name) continue;
    // Splitting at the first '=' keeps later ones in the value: TOKEN=a=b gives "a=b".
    if (equals != std::string::npos) return entry.substr(equals + 1);
    return core::env_get(name).value_or("");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_ssrf(std::string_view url, std::string_view label) {
  const auto refuse = [&](const std::string& reason) {
    return "SSRF: " + std::string(label) + " URL rejected \u2014 " + reason;
  };
  // An absolute URI needs a scheme, so "example.com/mcp" is refused here and the checks below can
  // rely on parsed parts.
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return refuse("invalid URL: " + parsed.error().message());
  const std::string scheme = core::ascii_lower(parsed->scheme());
  if (scheme != "http" && scheme != "https") return refuse("scheme '" + scheme + "' is not allowed");
  if (parsed->has_userinfo()) return refuse("URLs with userinfo are not permitted");
  const std::string host = normalized_host(parsed->encoded_host_address());
  if (host.empty()) return refuse("invalid URL: empty host");
  if (blocked_host(host)) return refuse("host '" + host + "' is a blocked address");
  return std::nullopt;
}

bool is_local_url(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  const std::string host = normalized_host(parsed->encoded_host_address());
  if (host == "localhost") return true;
  if (const auto v4 = ipv4_of(host)) return (*v4)[0] == 127;
  return host == "::1";
}

std::expected<std::vector<std::string>, std::string> resolve_header_templates(std::span<const std::string> headers,
                                                                             std::span<const std::string> env) {
  std::vector<std::string> out;
  for (const std::string& line : headers) {
    // Lines without a placeholder are copied as they stand and skip the checks below; header_map
    // later leaves out the malformed ones.
    if (line.find("${") == std::string::npos) {
      out.push_back(line);
      continue;
    }
    std::string filled;
    std::size_t at = 0;
    while (true) {
      const auto open = line.find("${", at);
      if (open == std::string::npos) break;
      const auto close = line.find('}', open + 2);
      if (close == std::string::npos) return std::unexpected(std::string("unterminated '${' placeholder in header value"));
      // In "Authorization: Bearer ${TOKEN}", open is 22 and close is 29, so the name is the 5
      // characters from 24 and scanning resumes at 30.
      const std::string name = line.substr(open + 2, close - open - 2);
      if (!valid_variable_name(name)) return std::unexpected("invalid placeholder '${" + name + "}' in header value");
      const std::optional<std::string> value = entry_value(name, env);
      if (!value) return std::unexpected("credential '${" + name + "}' is not declared in this server's env list");
      // An undeclared name was refused above. A bare NAME the daemon lacks arrives here as an
      // empty string and is refused too, so no header goes out with a blank credential.
      if (core::is_blank(*value)) return std::unexpected("credential '${" + name + "}' is not set");
      // The search continues in `line`, not in `filled`, so a "${" inside a substituted value is
      // not expanded again.
      filled += line.substr(at, open - at) + *value;
      at = close + 1;
    }
    filled += line.substr(at);
    const auto colon = filled.find(':');
    if (colon == std::string::npos) {
      return std::unexpected(std::string("an MCP header references a credential but has no 'Name: value' separator"));
    }
    const std::string name(core::trim_white_space(std::string_view(filled).substr(0, colon)));
    const std::string value(core::trim_white_space(std::string_view(filled).substr(colon + 1)));
    // Checked after substitution because the value may itself bring in a line break. The trimmed
    // parts serve this check alone; the filled line is stored untrimmed.
    if (!valid_header_line(name, value)) {
      return std::unexpected("MCP header '" + name + "' is not a valid HTTP header once its credential is substituted");
    }
    out.push_back(std::move(filled));
  }
  return out;
}

namespace {

void put_header(core::http::Headers& headers, std::string name, std::string value) {
  const auto same = [&](const auto& field) { return core::ascii_lower(field.first) == core::ascii_lower(name); };
  // The lambda refers to `name`, so the erase has to come before the move below. A replaced header
  // moves to the end of the list.
  std::erase_if(headers, same);
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

core::http::Headers header_map(std::span<const std::string> lines) {
  core::http::Headers out;
  for (const std::string& line : lines) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name(core::trim_white_space(std::string_view(line).substr(0, colon)));
    std::string value(core::trim_white_space(std::string_view(line).substr(colon + 1)));
    if (!valid_header_line(name, value)) continue;
    // "X-A: 1" followed by "x-a: 2" leaves one header, x-a with value 2, in the later line's
    // spelling.
    put_header(out, std::move(name), std::move(value));
  }
  return out;
}

bool put_bearer_token(core::http::Headers& headers, std::string_view token) {
  std::string value = "Bearer " + std::string(token);
  // Tested before put_header, so a refused token leaves an earlier authorization header in place.
  if (!valid_header_line("authorization", value)) return false;
  put_header(headers, "authorization", std::move(value));
  return true;
}

}  // namespace corvexa::runtime::mcp
