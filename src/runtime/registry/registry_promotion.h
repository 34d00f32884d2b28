#pragma once

// Proposing content to the public registry repository: a head branch (in a
// fork of the registry, or on the registry itself), one commit per file and
// a pull request, all through a GitHub-style REST API. The token travels
// only in the Authorization header of those requests and never reaches a log
// line or an error text.
//
// Threading: every call blocks on the network; call it from a handler pool
// thread, never from an io_context thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "types/config/sections/skills.h"

namespace corvexa::core::http {
class HttpClient;
}

namespace corvexa::runtime::registry {

// The registry that agent types and skills go to when `[skills]
// registry_repo` names none.
inline constexpr std::string_view kDefaultRegistryRepo = "radur-ostrel/registry";
// The hosting service's API when `[skills.promotion] api_base_url` is unset.
inline constexpr std::string_view kDefaultApiBaseUrl = "https://api.github.com";
// How often, and how far apart, a new fork is looked for before giving up.
inline constexpr int kForkChecks = 20;
inline constexpr int kForkCheckIntervalSeconds = 2;
// The largest answer of the hosting service read.
inline constexpr std::size_t kMaxGithubAnswerBytes = 4 * 1024 * 1024;

// The `[skills.promotion]` settings, read afresh from the live
// configuration for each promotion.
using types::RegistryPromotionConfig;
using types::RegistryPromotionMode;

class SkillError {
 public:
  enum class Kind : std::uint8_t { NotFound, InvalidManifest, InvalidConfiguration, SecurityBlocked, Network };
  SkillError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  // The error's own text.
  const std::string& message() const { return message_; }
  // The text with its kind: "Network error: ...", "Not found: ...", ...
  std::string display() const;

 private:
  Kind kind_;
  std::string message_;
};

std::expected<void, SkillError> validate_registry_skill_name(std::string_view name);
std::expected<void, SkillError> validate_repo_slug(std::string_view slug);

// Where a promotion's branch and pull request go.
struct PromotionTarget {
  std::string upstream;  // "owner/name"
  std::string base_branch;
  std::string base_sha;
  std::optional<std::string> fork_owner;  // set when the branch lives in a fork

  // "<fork owner>:<branch>" with a fork, the branch alone without.
  std::string head_ref(std::string_view branch) const;
  // The "owner/name" the branch is written to.
  std::string head_repo() const;
};

// "<prefix>/<name>-<UTC %Y%m%d%H%M%S>": the prefix is `head_branch_prefix`
// when set and not blank, else `content_folder`; each part keeps ASCII
// letters, digits and "_", other characters become "-", "-" is trimmed from
// both ends and an empty part becomes "skill".
std::string build_head_branch(const RegistryPromotionConfig& config, std::string_view content_folder,
                              std::string_view name);

class RegistryGithubClient {
 public:
  // Invalid configuration when `api_base_url` is not https (plain http only
  // for loopback hosts: "localhost", 127.0.0.0/8 or ::1). A blank
  // `api_base_url` is the public API. Logs a warning when only one half of
  // the commit author is set (a blank half counts as unset).
  static std::expected<RegistryGithubClient, SkillError> make(std::string token, RegistryPromotionConfig config);
  ~RegistryGithubClient();
  RegistryGithubClient(RegistryGithubClient&&) noexcept;
  RegistryGithubClient& operator=(RegistryGithubClient&&) noexcept;

  std::expected<PromotionTarget, SkillError> resolve_target(std::string_view upstream) const;
  std::expected<void, SkillError> create_branch(const PromotionTarget& target, std::string_view branch) const;
  std::expected<void, SkillError> put_file(const PromotionTarget& target, std::string_view branch,
                                           std::string_view path, std::string_view content,
                                           std::string_view message) const;
  // The pull request's web address.
  std::expected<std::string, SkillError> open_pull_request(const PromotionTarget& target, std::string_view branch,
                                                           std::string_view title, std::string_view body) const;

 private:
  RegistryGithubClient(std::string token, RegistryPromotionConfig config, std::string base);
  enum class Verb : std::uint8_t { Get, Post, Put };
  // One request, answered through the one answer check; `missing_ok` makes
  // a 404 answer none instead of failing.
  std::expected<std::optional<Json>, SkillError> call(Verb verb, const std::string& path, const Json* body,
                                                      bool missing_ok = false) const;
  std::expected<Json, SkillError> get(const std::string& path) const;

  std::string token_;
  RegistryPromotionConfig config_;
  std::string base_;
  std::unique_ptr<core::http::HttpClient> http_;
};

struct ProposedFile {
  std::string name;  // inside the content's folder
  std::string content;
};

struct GenericProposeRequest {
  std::vector<ProposedFile> files;
  std::string title;
  std::string body;
  std::string name;
  std::string repo;
  std::string token;
  std::string content_folder;
  RegistryPromotionConfig promotion;
};

struct ProposeOutcome {
  std::string pr_url;
  std::string repo;
  std::string branch;
};

// The whole sequence: checks, target, branch, each file at
// "<folder>/<name>/<file>" ("Add <path>"), the pull request. Nothing is
// rolled back after a failure.
std::expected<ProposeOutcome, SkillError> propose_files_to_registry(const GenericProposeRequest& request);

}  // namespace corvexa::runtime::registry
