/*
 * Turns a set of files into a pull request on a GitHub repository through the REST API.
 * propose_files_to_registry drives the sequence: input checks, a client from make, resolve_target,
 * one new branch, one put_file per file and at last the pull request. Each HTTP exchange passes
 * through call, which turns the answer into JSON, "absent" or a SkillError, and the first error
 * ends the run. The later steps share the PromotionTarget that resolve_target fills: it decides
 * which repository the branch and files are written to and which commit the branch starts from.
 */
#include "runtime/registry/registry_promotion.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/http/http_client.h"
#include "core/log.h"
#include "core/text.h"

namespace corvexa::runtime::registry {

namespace {

using Kind = SkillError::Kind;
namespace http = core::http;

constexpr std::string_view kUserAgent = "corvexa-skills/registry-pr";
// The longest piece of a refused answer that an error text quotes.
constexpr std::size_t kQuotedAnswerChars = 300;

// Returning std::unexpected lets functions with different std::expected value types share this one
// helper.
std::unexpected<SkillError> fail(Kind kind, std::string message) {
  return std::unexpected(SkillError(kind, std::move(message)));
}

// Plain range checks do not depend on the locale, and a byte above 0x7F is simply rejected, which
// std::isalnum does not promise for a negative char.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A set text that is not blank, trimmed.
std::optional<std::string> set_text(const std::optional<std::string>& value) {
  // Unset and blank both come back as none, so a caller that must tell them apart also looks at
  // the raw optional, as resolve_target does.
  if (!value || core::is_blank(*value)) return std::nullopt;
  return std::string(core::trim_white_space(*value));
}

// The host of an absolute URL after `scheme_end` ("://"): up to the first
// "/", "?" or "#", without user info or port.
std::string url_host(std::string_view rest) {
  // The path goes first, so an "@" or ":" in it cannot be taken for user info or a port:
  // "example.com/@localhost" gives "example.com".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // An IPv6 host keeps its brackets, because its own colons would otherwise read as the port
  // separator: "[::1]:8080" gives "[::1]". Without a "]" the length is npos + 1, which is 0, so
  // the host is empty and make refuses it.
  if (rest.starts_with('[')) return std::string(rest.substr(0, rest.find(']') + 1));
  return core::ascii_lower(rest.substr(0, rest.find(':')));
}

// "localhost", an IPv4 address in 127.0.0.0/8 or the IPv6 loopback address
// (in brackets). A name that merely begins with "127." is no address.
bool is_loopback_host(std::string_view host) {
  // An exact comparison is enough, since url_host has already lower-cased names.
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    // inet_pton reads a NUL-terminated string, which a string_view does not guarantee, hence the
    // copy without the brackets.
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr v6{};
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  const std::string text(host);
  in_addr v4{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// A git ref name as the settings may give it: no blanks or control
// characters, none of the characters git refuses, no "..", no empty
// component, no leading or trailing "/" or ".", not ending in ".lock".
bool is_ref_name(std::string_view ref) {
  // Git gives "@{" and a lone "@" meanings of their own, and a leading "-" looks like an option on
  // a command line.
  if (ref.empty() || ref.size() > 255 || ref.starts_with('/') || ref.ends_with('/') || ref.ends_with('.') ||
      ref.ends_with(".lock") || ref.find("..") != std::string_view::npos || ref.find("//") != std::string_view::npos ||
      ref.find("@{") != std::string_view::npos || ref.starts_with('-') || ref == "@") {
    return false;
  }
  return std::ranges::none_of(ref, [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, pass the "<=
    // 0x20" test and rule out names with UTF-8 letters.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' ||
           c == '\\';
  });
}

// A GitHub login or organisation: ASCII letters, digits and single inner
// "-", at most 39 characters.
bool is_login(std::string_view login) {
  if (login.empty() || login.size() > 39 || login.starts_with('-') || login.ends_with('-')) return false;
  if (login.find("--") != std::string_view::npos) return false;
  return std::ranges::all_of(login, [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

// Replacement works byte by byte, so "My Skill!" becomes "My-Skill-" and then "My-Skill", while a
// two-byte UTF-8 letter becomes two "-". Dots and slashes are replaced as well, so a part adds no
// further level to the branch name and cannot bring in "..".
std::string cleaned_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) out.push_back(is_ascii_alnum(c) || c == '_' ? c : '-');
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "skill";
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

// gmtime_r fills the caller's own struct, whereas gmtime shares a static one between threads. The
// stamp has 14 digits for a four-digit year and a resolution of one second.
std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &parts);
  return std::string(buffer, n);
}

// An absent key, a value that is not a string and a JSON value that is not an object all give the
// empty string, so callers need only one emptiness check for an unusable answer.
std::string string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Expects a slug that passed validate_repo_slug: "owner/name" gives "name".
std::string repo_name_of(std::string_view slug) { return std::string(slug.substr(slug.find('/') + 1)); }

// Path segments and query values as the API expects them in a URL.
std::string escaped(std::string_view text, bool keep_slash) {
  // Encodes byte by byte, so a multi-byte UTF-8 character becomes several escapes. File and ref
  // paths keep their slashes; in a query value "a/b" must become "a%2Fb".
  std::string out;
  for (const char c : text) {
    if (is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace

std::string SkillError::display() const {
  // There is no default case, so a compiler can warn when a new Kind is not handled. Network
  // leaves the switch to reach the final return, which gives every path a result.
  switch (kind_) {
    case Kind::NotFound:
      return "Not found: " + message_;
    case Kind::InvalidManifest:
      return "Invalid manifest: " + message_;
    case Kind::InvalidConfiguration:
      return "Invalid configuration: " + message_;
    case Kind::SecurityBlocked:
      return "Security blocked: " + message_;
    case Kind::Network:
      break;
  }
  return "Network error: " + message_;
}

// The name becomes a folder in the repository path. As neither "/" nor "." passes, it stays a
// single component and cannot be "..".
std::expected<void, SkillError> validate_registry_skill_name(std::string_view name) {
  const bool valid =
      !name.empty() && std::ranges::all_of(name, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
  if (valid) return {};
  return fail(Kind::InvalidManifest,
              fmt::format("Invalid registry skill name '{}' (expected one [A-Za-z0-9_-] path component)", name));
}

// The split is at the first "/", and the second part may not hold another, so "a/b/c" fails. The
// client puts the slug into URL paths without escaping, and relies on this check for that.
std::expected<void, SkillError> validate_repo_slug(std::string_view slug) {
  const auto part_ok = [](std::string_view part) {
    return !part.empty() &&
           std::ranges::all_of(part, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
  };
  const auto slash = slug.find('/');
  if (slash != std::string_view::npos && part_ok(slug.substr(0, slash)) && part_ok(slug.substr(slash + 1))) return {};
  return fail(Kind::InvalidManifest, fmt::format("Invalid registry repo slug '{}' (expected owner/name)", slug));
}

// GitHub finds a head branch in another repository by the "owner:" before it; a plain branch name
// refers to the upstream repository itself.
std::string PromotionTarget::head_ref(std::string_view branch) const {
  return fork_owner ? fmt::format("{}:{}", *fork_owner, branch) : std::string(branch);
}

// The fork is taken to have the same repository name as the upstream; resolve_target polls for it
// under that name too.
std::string PromotionTarget::head_repo() const {
  return fork_owner ? fmt::format("{}/{}", *fork_owner, repo_name_of(upstream)) : upstream;
}

std::string build_head_branch(const RegistryPromotionConfig& config, std::string_view content_folder,
                              std::string_view name) {
  // Must outlive the format call, because the string_view passed to cleaned_component points into
  // it. The stamp lets a later proposal of the same name get a branch of its own.
  const auto prefix = set_text(config.head_branch_prefix);
  return fmt::format("{}/{}-{}", cleaned_component(prefix ? std::string_view(*prefix) : content_folder),
                     cleaned_component(name), utc_stamp());
}

// Expects a base that make has checked and stripped of trailing slashes, since call appends paths
// that begin with "/".
RegistryGithubClient::RegistryGithubClient(std::string token, RegistryPromotionConfig config, std::string base)
    : token_(std::move(token)), config_(std::move(config)), base_(std::move(base)) {
  http::ClientOptions options;
  options.user_agent = std::string(kUserAgent);
  options.connect_timeout = std::chrono::seconds(10);
  options.default_timeout = std::chrono::seconds(60);
  options.max_body_bytes = kMaxGithubAnswerBytes;
  http_ = std::make_unique<http::HttpClient>(std::move(options));
}

// The destructor and moves are defaulted here because the header only forward-declares HttpClient,
// and unique_ptr needs the complete type to delete it.
RegistryGithubClient::~RegistryGithubClient() = default;
RegistryGithubClient::RegistryGithubClient(RegistryGithubClient&&) noexcept = default;
RegistryGithubClient& RegistryGithubClient::operator=(RegistryGithubClient&&) noexcept = default;

std::expected<RegistryGithubClient, SkillError> RegistryGithubClient::make(std::string token,
                                                                           RegistryPromotionConfig config) {
  std::string base(set_text(config.api_base_url).value_or(std::string(kDefaultApiBaseUrl)));
  while (base.ends_with('/')) base.pop_back();
  // Only the scheme is compared in lower case; base keeps its spelling, as a URL path can be
  // case-sensitive.
  const std::string lowered = core::ascii_lower(base);
  bool allowed = false;
  if (core::split_white_space(base).size() != 1) {
    allowed = false;  // white space inside the URL
  } else if (lowered.starts_with("https://")) {
    allowed = !url_host(std::string_view(base).substr(8)).empty();
  } else if (lowered.starts_with("http://")) {
    allowed = is_loopback_host(url_host(std::string_view(base).substr(7)));
  }
  if (!allowed) {
    return fail(Kind::InvalidConfiguration,
                fmt::format("Invalid skills.promotion.api_base_url '{}' (expected an https URL; plain http only "
                            "for loopback hosts)",
                            base));
  }
  // Half an identity is no error: put_file then sends neither author nor committer.
  if (set_text(config.commit_author_name).has_value() != set_text(config.commit_author_email).has_value()) {
    core::log::event(core::log::Level::Warn,
                     "skills.promotion sets only one of commit_author_name / commit_author_email; GitHub requires "
                     "both, so the commit will be attributed to the token owner",
                     {});
  }
  return RegistryGithubClient(std::move(token), std::move(config), std::move(base));
}

// Sends one request and judges its answer. The path must begin with "/" and be escaped already; a
// null body sends none. A successful result holds a value unless missing_ok is set and the answer
// was 404, which is why callers without missing_ok may dereference it twice unchecked.
std::expected<std::optional<Json>, SkillError> RegistryGithubClient::call(Verb verb, const std::string& path,
                                                                          const Json* body, bool missing_ok) const {
  http::Request request;
  request.method = verb == Verb::Get ? http::Method::Get : verb == Verb::Post ? http::Method::Post : http::Method::Put;
  request.url = base_ + path;
  request.headers = {{"Authorization", "Bearer " + token_},
                     {"Accept", "application/json"},
                     {"X-GitHub-Api-Version", "2022-11-28"}};
  if (body != nullptr) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->dump();
  }
  const auto answer = http_->send(request);
  if (!answer) {
    return fail(Kind::Network, fmt::format("GitHub request to {} failed: {}", request.url, answer.error().display()));
  }
  // Tested before missing_ok, so a refused token is reported as such and never mistaken for an
  // absent file or fork.
  if (answer->status == 401 || answer->status == 403) {
    return fail(Kind::SecurityBlocked, fmt::format("GitHub rejected the token ({}) for {}", answer->status, request.url));
  }
  if (missing_ok && answer->status == 404) return std::optional<Json>();
  if (!answer->is_success()) {
    // The quote is cut at a character boundary, so the text stays UTF-8.
    std::string quoted = answer->body.substr(0, kQuotedAnswerChars);
    while (!quoted.empty() && !core::is_valid_utf8(quoted)) quoted.pop_back();
    return fail(Kind::Network,
                fmt::format("GitHub request to {} returned {}: {}", request.url, answer->status, quoted));
  }
  // An empty body is read as "{}", so a success without content does not count as a parse error.
  // The final false turns off exceptions; malformed text yields a discarded value instead.
  Json parsed = Json::parse(answer->body.empty() ? std::string("{}") : answer->body, nullptr, false);
  if (parsed.is_discarded()) return fail(Kind::Network, "parse GitHub response: the answer is not JSON");
  return std::optional<Json>(std::move(parsed));
}

std::expected<Json, SkillError> RegistryGithubClient::get(const std::string& path) const {
  auto answer = call(Verb::Get, path, nullptr);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // missing_ok keeps its default of false, so a 404 has already become an error and the inner
  // optional is filled.
  return std::move(**answer);
}

// Settles where the promotion goes, in a fixed order: settings, upstream repository, fork if
// wanted, base commit. The settings are checked before the first request, so a bad one causes no
// network traffic and no fork.
std::expected<PromotionTarget, SkillError> RegistryGithubClient::resolve_target(std::string_view upstream) const {
  const auto base_branch = set_text(config_.base_branch);
  // A base_branch that is set but blank is an error here and does not fall back to the default
  // branch.
  if (config_.base_branch && !(base_branch && is_ref_name(*base_branch))) {
    return fail(Kind::InvalidConfiguration,
                fmt::format("Invalid skills.promotion.base_branch '{}' (expected a git ref name such as 'main' or "
                            "'release/1.0')",
                            *config_.base_branch));
  }
  const auto configured_owner = set_text(config_.fork_owner);
  const bool forking = config_.mode == RegistryPromotionMode::Fork;
  // fork_owner is checked only in fork mode; otherwise its value has no effect.
  if (forking && config_.fork_owner && !(configured_owner && is_login(*configured_owner))) {
    return fail(Kind::InvalidConfiguration,
                fmt::format("Invalid skills.promotion.fork_owner '{}' (expected a GitHub login or org name)",
                            *config_.fork_owner));
  }
  PromotionTarget target;
  target.upstream = std::string(upstream);
  auto repo = get("/repos/" + target.upstream);
  if (!repo) return std::unexpected(std::move(repo.error()));
  // The configured branch wins, then the repository's default branch, then "main". The repository
  // is requested even when a branch is configured, so an unreachable upstream fails before a fork
  // is made.
  std::string branch = base_branch.value_or(string_member(*repo, "default_branch"));
  if (branch.empty()) branch = "main";
  target.base_branch = branch;

  if (forking) {
    auto user = get("/user");
    if (!user) return std::unexpected(std::move(user.error()));
    const std::string login = string_member(*user, "login");
    const std::string owner = configured_owner.value_or(login);
    // A configured owner has already passed this check, so a failure here comes from the login in
    // the answer.
    if (!is_login(owner)) return fail(Kind::Network, "GitHub did not report the token's login");
    Json fork_request = Json::object();
    // Without "organization" GitHub forks into the token owner's account, so it is sent only for a
    // different owner. Logins ignore case: "Acme" and "acme" are the same account.
    if (core::ascii_lower(owner) != core::ascii_lower(login)) fork_request["organization"] = owner;
    if (auto forked = call(Verb::Post, "/repos/" + target.upstream + "/forks", &fork_request); !forked) {
      return std::unexpected(std::move(forked.error()));
    }
    const std::string fork_slug = owner + "/" + repo_name_of(target.upstream);
    bool ready = false;
    // GitHub creates forks asynchronously, so the fork is polled for. The first check is immediate
    // and 19 pauses of 2 seconds can follow, up to 38 seconds plus the time of the requests.
    for (int check = 0; check < kForkChecks && !ready; ++check) {
      if (check > 0) std::this_thread::sleep_for(std::chrono::seconds(kForkCheckIntervalSeconds));
      auto fork = call(Verb::Get, "/repos/" + fork_slug, nullptr, /*missing_ok=*/true);
      if (!fork) return std::unexpected(std::move(fork.error()));
      // A 404 only means "not yet"; any other failure has ended the wait above.
      if (!*fork) continue;
      const Json& found = **fork;
      const auto parent_is = [&](std::string_view member) {
        return found.contains(member) && string_member(found[std::string(member)], "full_name") == target.upstream;
      };
      // An unrelated repository of the same name must not receive the branch. "parent" is the
      // repository forked from directly and "source" the root of the fork network, so a fork of a
      // fork of the upstream also counts.
      ready = found.value("fork", false) && (parent_is("parent") || parent_is("source"));
    }
    if (!ready) return fail(Kind::Network, fmt::format("fork {} did not become available in time", fork_slug));
    // Set only once the fork is ready; from here on head_repo and head_ref point to the fork.
    target.fork_owner = owner;
  }

  // Read from the upstream even in fork mode, so the branch starts at the registry's current
  // commit although an older fork may lag behind. Slashes stay, as in "release/1.0".
  auto ref = get("/repos/" + target.upstream + "/git/ref/heads/" + escaped(branch, true));
  if (!ref) return std::unexpected(std::move(ref.error()));
  target.base_sha = ref->is_object() && ref->contains("object") ? string_member((*ref)["object"], "sha") : "";
  if (target.base_sha.empty()) {
    return fail(Kind::Network, fmt::format("ref heads/{} on {} missing sha", branch, target.upstream));
  }
  return target;
}

std::expected<void, SkillError> RegistryGithubClient::create_branch(const PromotionTarget& target,
                                                                    std::string_view branch) const {
  // The JSON library reads a list of pairs that each begin with a string as an object. Creating a
  // ref takes the full "refs/heads/..." name, unlike the lookup path in resolve_target.
  const Json body{{"ref", fmt::format("refs/heads/{}", branch)}, {"sha", target.base_sha}};
  auto made = call(Verb::Post, "/repos/" + target.head_repo() + "/git/refs", &body);
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

std::expected<void, SkillError> RegistryGithubClient::put_file(const PromotionTarget& target, std::string_view branch,
                                                               std::string_view path, std::string_view content,
                                                               std::string_view message) const {
  const std::string at = "/repos/" + target.head_repo() + "/contents/" + escaped(path, true);
  // Looks on the promotion branch itself, so the sha belongs to the version that the write
  // replaces. A 404 means that the file is new.
  auto current = call(Verb::Get, at + "?ref=" + escaped(branch, false), nullptr, /*missing_ok=*/true);
  if (!current) return std::unexpected(std::move(current.error()));
  Json body{{"message", message}, {"content", core::base64_encode(content)}, {"branch", branch}};
  if (*current) {
    // GitHub demands the current blob's sha when a file is replaced; a new file is sent without
    // one.
    if (const std::string sha = string_member(**current, "sha"); !sha.empty()) body["sha"] = sha;
  }
  const auto name = set_text(config_.commit_author_name);
  const auto email = set_text(config_.commit_author_email);
  // The identity is sent whole or not at all; without it GitHub attributes the commit to the
  // token's owner.
  if (name && email) {
    const Json who{{"name", *name}, {"email", *email}};
    body["author"] = who;
    body["committer"] = who;
  }
  auto written = call(Verb::Put, at, &body);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

std::expected<std::string, SkillError> RegistryGithubClient::open_pull_request(const PromotionTarget& target,
                                                                               std::string_view branch,
                                                                               std::string_view title,
                                                                               std::string_view body) const {
  const Json request{{"title", title},
                     {"head", target.head_ref(branch)},
                     {"base", target.base_branch},
                     {"body", body},
                     {"maintainer_can_modify", true}};
  // Posted to the upstream even when the branch lives in a fork; the "head" value carries the
  // fork's owner.
  auto opened = call(Verb::Post, "/repos/" + target.upstream + "/pulls", &request);
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::string url = string_member(**opened, "html_url");
  // The request itself succeeded by now, so this error concerns the answer and does not mean that
  // no pull request exists.
  if (url.empty()) return fail(Kind::Network, "parse GitHub response: the pull request has no html_url");
  return url;
}

std::expected<ProposeOutcome, SkillError> propose_files_to_registry(const GenericProposeRequest& request) {
  // The checks down to the empty file list need no network, so bad input leaves nothing behind on
  // the server.
  if (auto named = validate_registry_skill_name(request.name); !named) return std::unexpected(named.error());
  if (auto slug = validate_repo_slug(request.repo); !slug) return std::unexpected(slug.error());
  if (core::is_blank(request.token)) {
    return fail(Kind::InvalidManifest, "A GitHub token is required to propose content to the registry");
  }
  if (request.files.empty()) {
    return fail(Kind::InvalidManifest, fmt::format("'{}' has no files to propose", request.name));
  }
  auto client = RegistryGithubClient::make(request.token, request.promotion);
  if (!client) return std::unexpected(std::move(client.error()));
  auto target = client->resolve_target(request.repo);
  if (!target) return std::unexpected(std::move(target.error()));
  // Built once and reused, because a second call could carry a later stamp and name another
  // branch.
  const std::string branch = build_head_branch(request.promotion, request.content_folder, request.name);
  if (auto made = client->create_branch(*target, branch); !made) return std::unexpected(std::move(made.error()));
  // The files go up one after another, since each write adds a commit on top of the one before on
  // the same branch.
  for (const ProposedFile& file : request.files) {
    const std::string path = fmt::format("{}/{}/{}", request.content_folder, request.name, file.name);
    if (auto put = client->put_file(*target, branch, path, file.content, "Add " + path); !put) {
      return std::unexpected(std::move(put.error()));
    }
  }
  auto url = client->open_pull_request(*target, branch, request.title, request.body);
  if (!url) return std::unexpected(std::move(url.error()));
  // repo is the registry the request named, even when the branch lives in a fork.
  return ProposeOutcome{std::move(*url), request.repo, branch};
}

}  // namespace corvexa::runtime::registry
