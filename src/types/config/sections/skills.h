#pragma once

// The `[skills]` section: which skill directories load and which skills are
// skipped, the operator's gate over the environment variables a skill may
// receive, the upstream registry that skills and agent types are proposed
// to, and the forge-side settings of that promotion (`[skills.promotion]`).
// Plain values; copies are deep. No value is checked when read: the
// promotion client refuses an unusable forge setting when a promotion runs,
// and the configuration itself still loads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// How the promotion flow gets a branch onto the registry repository.
enum class RegistryPromotionMode : std::uint8_t {
  Fork,        // a fork under the promoting account, and a cross-repository pull request
  DirectPush,  // the branch straight onto the registry, and a same-repository pull request
};

constexpr auto serde_describe(serde::Tag<RegistryPromotionMode>) {
  using M = RegistryPromotionMode;
  return serde::enumeration<M>("RegistryPromotionMode", {{M::Fork, "fork"}, {M::DirectPush, "direct_push"}});
}

// `[skills.promotion]`: every text unset reproduces the flow's built-in
// behaviour (the public API, a fork under the token's owner, the default
// branch, a path-derived head-branch prefix, no explicit author). No forge
// credential lives here: the token comes from the environment or the vault,
// so nothing secret can be read back out of the configuration view.
struct RegistryPromotionConfig {
  std::optional<std::string> api_base_url;
  std::optional<std::string> fork_owner;   // ignored in direct_push mode
  std::optional<std::string> release_org;  // read by the release path only
  std::optional<std::string> base_branch;
  std::optional<std::string> head_branch_prefix;
  std::optional<std::string> commit_author_name;   // applies only with the email
  std::optional<std::string> commit_author_email;  // applies only with the name
  RegistryPromotionMode mode = RegistryPromotionMode::Fork;

  friend bool operator==(const RegistryPromotionConfig&, const RegistryPromotionConfig&) = default;
};

// The operator's deny list over requested variables when `[skills]` names
// none, as a new list: credential-shaped names and the two forge and cloud
// prefixes.
std::vector<std::string> default_env_passthrough_denied_patterns();

// `[skills]`. An absent `env_passthrough_denied_patterns` is the default
// list; only an explicit empty list turns the operator's deny check off.
struct SkillsConfig {
  bool load_user = true;
  std::vector<std::string> extra_dirs;  // absolute; scanned read-only after the primary folder
  std::vector<std::string> disabled;    // skill names, compared exactly
  std::vector<std::string> env_passthrough_denied_patterns = default_env_passthrough_denied_patterns();
  std::map<std::string, std::vector<std::string>> env_passthrough_per_skill;  // skill name to allowed variables
  std::optional<std::string> registry_repo;  // "owner/name"; none: the built-in registry
  RegistryPromotionConfig promotion;

  friend bool operator==(const SkillsConfig&, const SkillsConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<RegistryPromotionConfig>) {
  using serde::field;
  using R = RegistryPromotionConfig;
  return serde::record<R>(
             "RegistryPromotionConfig",
             field("api_base_url", &R::api_base_url)
                 .describe("Base URL of the GitHub REST API, without a trailing slash. Defaults to "
                           "`https://api.github.com`; a GitHub Enterprise Server installation uses its own, such as "
                           "`https://github.example.com/api/v3`, which was out of reach while the host was a "
                           "compiled-in constant. The value must use `https://`; plain `http://` is accepted only "
                           "for loopback hosts. Not writable through `POST /api/config/set`: the promotion flow "
                           "attaches the repo-scoped GitHub token to every request built from it, which makes the "
                           "value an edit-on-disk destination field (#8180)."),
             field("fork_owner", &R::fork_owner)
                 .describe("Account or organisation the fork is created under. Defaults to the login `GET /user` "
                           "reports for the token, which is the right answer whenever the fork belongs to the "
                           "token's owner and the wrong one whenever an organisation owns it. Ignored in "
                           "`direct_push` mode, where there is no fork."),
             field("release_org", &R::release_org)
                 .describe("GitHub organisation or account that holds one repository per skill, which `corvexa "
                           "skill publish` creates its releases on and the marketplace install fallback downloads "
                           "them from. Defaults to `radur-ostrel-skills`. Only the default repository is derived "
                           "from it: `skill publish --repo owner/name` still names the repository outright. Unused "
                           "by the promotion flow, which targets `skills.registry_repo`. Like `api_base_url` it is "
                           "not writable through `POST /api/config/set`, because it picks the repository the "
                           "operator's GitHub token uploads release assets to (#8180)."),
             field("base_branch", &R::base_branch)
                 .describe("Branch the pull request targets on the upstream registry, and the branch the head "
                           "branch is cut from. Defaults to the default branch of the repository being pushed to."),
             field("head_branch_prefix", &R::head_branch_prefix)
                 .describe("First path component of the generated head branch name, which is otherwise "
                           "`<prefix>/<name>-<timestamp>`. Defaults to `skill` for skill promotions and to the "
                           "registry directory (`radur-types`, …) for everything else."),
             field("commit_author_name", &R::commit_author_name)
                 .describe("Name recorded as the commit author and committer. Takes effect only together with "
                           "`commit_author_email`; with either half missing, no author is sent and GitHub "
                           "attributes the commit to the account that owns the token."),
             field("commit_author_email", &R::commit_author_email)
                 .describe("Email recorded as the commit author and committer. See `commit_author_name` — both are "
                           "required for either to apply."),
             field("mode", &R::mode).describe("Whether to fork the registry or push to it directly."))
      .defaults_from_record()
      .describe("GitHub-side settings for promoting a skill or an agent type to the registry repository named by "
                "`skills.registry_repo`.\n\nThe engine lives in `corvexa-skills::registry_pr` and is shared by "
                "`POST /api/skills/{name}/propose` and `POST /api/templates/{name}/promote`. Each field is optional "
                "and, when unset, reproduces exactly what the flow did before this section existed: the public API "
                "host, a fork under whoever owns the token, the fork's own default branch as the PR base, a "
                "path-derived head-branch prefix, and no explicit commit author.\n\n`api_base_url` and "
                "`release_org` are also read by the release path — `corvexa skill publish` and the GitHub-releases "
                "fallback of `corvexa skill install` (`corvexa-skills::marketplace`) — so one setting points both "
                "flows at the same GitHub, GitHub Enterprise Server included (#8180). That path creates a release "
                "on a repository and uploads an asset to it rather than opening a pull request, and ignores every "
                "other field here.\n\nThe GitHub token is deliberately *not* configured here. It continues to "
                "resolve from the `GITHUB_TOKEN` environment variable and then the vault, so no credential is "
                "readable back out of `GET /api/config`.");
}

constexpr auto serde_describe(serde::Tag<SkillsConfig>) {
  using serde::field;
  using R = SkillsConfig;
  return serde::record<R>(
             "SkillsConfig",
             field("load_user", &R::load_user)
                 .describe("Whether user-installed skills from the skills directory are loaded. Default: true."),
             field("extra_dirs", &R::extra_dirs)
                 .describe("Extra skill directories to scan in addition to `~/.corvexa/skills/`. Each entry must be "
                           "an absolute path. Scanned read-only after the primary skills dir; local skills with the "
                           "same name win."),
             field("disabled", &R::disabled)
                 .describe("Names of skills to skip at load time. Useful for quickly disabling a skill "
                           "(agent-evolved or marketplace-installed) without deleting its directory. Matching is "
                           "case-sensitive on the skill manifest name."),
             field("env_passthrough_denied_patterns", &R::env_passthrough_denied_patterns)
                 .describe("Operator-side gate over skill `env_passthrough` requests: glob patterns that block "
                           "matching env-var names regardless of what the skill manifest declares. Defaults to a "
                           "deny list covering common credential conventions (`*_KEY`, `*_TOKEN`, `*_PASSWORD`, "
                           "`*_SECRET`, `*_API_KEY`, `AWS_*`, `GITHUB_*`). Set to an empty list to disable the "
                           "operator deny check; the built-in `FORBIDDEN_PASSTHROUGH` and kernel-reserved hard "
                           "blocks still apply."),
             field("env_passthrough_per_skill", &R::env_passthrough_per_skill)
                 .describe("Per-skill explicit allow overrides. Lets the operator grant a specific skill an env var "
                           "that would otherwise be blocked by `env_passthrough_denied_patterns`. Cannot bypass the "
                           "built-in `FORBIDDEN_PASSTHROUGH` hard block.\n\nExample: `{ \"gog\" = "
                           "[\"GOG_KEYRING_PASSWORD\"] }`."),
             field("registry_repo", &R::registry_repo)
                 .describe("Upstream registry repository, in GitHub `owner/name` form, targeted by the \"Propose to "
                           "Registry\" actions for skills (`POST /api/skills/{name}/propose`) and agent types (`POST "
                           "/api/templates/{name}/promote`). When unset the API falls back to the built-in default "
                           "(`radur-ostrel/registry`). The proposal flow forks this repo under the authenticated "
                           "GitHub user, pushes the files to a branch, and opens a pull request back upstream."),
             field("promotion", &R::promotion)
                 .describe("GitHub-side settings for the promotion flow that `registry_repo` names its target for. "
                           "Every field defaults to the behaviour the flow had before the section existed, so an "
                           "installation that omits `[skills.promotion]` entirely is unaffected."))
      .defaults_from_record()
      .describe("Skills configuration.");
}

}  // namespace corvexa::types
