#pragma once

// A configured user's memory rights and the two pure tests the memory
// namespace guard applies with them.

#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// Which memory namespaces a user may read and write (glob patterns), whether
// PII-tagged memories may be shown unredacted, and whether bulk export and
// deletion are allowed. Empty lists deny everything.
struct UserMemoryAccess {
  std::vector<std::string> readable_namespaces;
  std::vector<std::string> writable_namespaces;
  bool pii_access = false;
  bool export_allowed = false;
  bool delete_allowed = false;

  friend bool operator==(const UserMemoryAccess&, const UserMemoryAccess&) = default;
};

constexpr auto serde_describe(serde::Tag<UserMemoryAccess>) {
  using serde::field;
  using R = UserMemoryAccess;
  return serde::record<R>(
             "UserMemoryAccess",
             field("readable_namespaces", &R::readable_namespaces)
                 .describe("Namespaces this user may read. Empty list with `pii_access=false` is a meaningful "
                           "\"no-read\" deny-all — see [`Self::can_read`]."),
             field("writable_namespaces", &R::writable_namespaces)
                 .describe("Namespaces this user may write to. Empty list = no-write (read-only)."),
             field("pii_access", &R::pii_access)
                 .describe("Whether PII-tagged fragments may be returned to this user. When `false`, PII fields are "
                           "redacted on read."),
             field("export_allowed", &R::export_allowed).describe("Whether the user may export memory in bulk."),
             field("delete_allowed", &R::delete_allowed)
                 .describe("Whether the user may delete memory entries they can otherwise read."))
      .defaults_from_record()
      .describe("Memory namespace ACL. Memory is partitioned by namespace: typically the agent id for key-value "
                "and proactive entries plus a few well-known shared scopes (\"shared\", \"proactive\", \"kv\"). "
                "This list gates which of them a user may read or write through the model-facing memory tools; "
                "when `pii_access` is false, fragments tagged with the `Pii` taint label are redacted where memory "
                "is called before they reach the user.");
}

// Tool-name patterns one user may, or may never, invoke. An empty allow list
// defers to the other layers; the deny list always wins.
struct UserToolPolicy {
  std::vector<std::string> allowed_tools;
  std::vector<std::string> denied_tools;

  friend bool operator==(const UserToolPolicy&, const UserToolPolicy&) = default;
};

constexpr auto serde_describe(serde::Tag<UserToolPolicy>) {
  using serde::field;
  using R = UserToolPolicy;
  return serde::record<R>(
             "UserToolPolicy",
             field("allowed_tools", &R::allowed_tools)
                 .describe("Tool name patterns this user may invoke. Empty list means \"no allow-list — defer to "
                           "other layers\". When non-empty, every invocation must match at least one pattern."),
             field("denied_tools", &R::denied_tools)
                 .describe("Tool name patterns this user must never invoke. Always wins."))
      .defaults_from_record()
      .describe("Per-user tool allow/deny lists, layered on top of the per-agent `ToolPolicy` and the per-agent "
                "channel rules of `ApprovalPolicy`: all layers must agree (fail-closed conjunction) for a call to "
                "proceed without approval.");
}

// Whole tool groups (named in `[tool_policy] groups`) allowed or denied for
// one user.
struct UserToolCategories {
  std::vector<std::string> allowed_groups;
  std::vector<std::string> denied_groups;

  friend bool operator==(const UserToolCategories&, const UserToolCategories&) = default;
};

constexpr auto serde_describe(serde::Tag<UserToolCategories>) {
  using serde::field;
  using R = UserToolCategories;
  return serde::record<R>(
             "UserToolCategories",
             field("allowed_groups", &R::allowed_groups)
                 .describe("Group names whose tools are allowed for this user. Empty = no category-level allow-list."),
             field("denied_groups", &R::denied_groups)
                 .describe("Group names whose tools are denied for this user. Always wins."))
      .defaults_from_record()
      .describe("Bulk allow/deny of tools by category, naming existing `ToolGroup` definitions (e.g. "
                "\"web_tools\", \"code_tools\") declared in the `groups` list of `[tool_policy]`, so "
                "administrators can give a user only read-only categories without listing every tool.");
}

// Tool patterns allowed or denied when one user speaks through one channel;
// inside a rule the deny list wins.
struct ChannelToolPolicy {
  std::vector<std::string> allowed_tools;
  std::vector<std::string> denied_tools;

  friend bool operator==(const ChannelToolPolicy&, const ChannelToolPolicy&) = default;
};

constexpr auto serde_describe(serde::Tag<ChannelToolPolicy>) {
  using serde::field;
  using R = ChannelToolPolicy;
  return serde::record<R>(
             "ChannelToolPolicy",
             field("allowed_tools", &R::allowed_tools)
                 .describe("Tool patterns explicitly allowed when this user speaks via this channel. Empty = no "
                           "allow-list (rule is deny-only or no-op)."),
             field("denied_tools", &R::denied_tools)
                 .describe("Tool patterns explicitly denied for this user on this channel. Always wins over "
                           "`allowed_tools`."))
      .defaults_from_record()
      .describe("Per-user, per-channel tool allow/deny lists: a more permissive variant of the approval policy's "
                "`ChannelToolRule` (which is global to the agent), keyed off the user identity resolved from the "
                "inbound message's channel binding. Inside one rule the deny list wins.");
}

// True when `text` holds a parent-directory step: split at "/", ":" and
// white space, some piece contains "..". Since "." never separates, that is
// exactly when ".." occurs anywhere ("a..b" and "..." included). Pure.
bool has_path_traversal(std::string_view text);

// Whether `name_space` matches the one pattern: "*" matches everything; a
// pattern matches itself; otherwise a single "*" (the first, or a leading or
// trailing one) stands for a run of bytes, possibly empty, that holds
// neither ":" nor "/". Byte-wise and case-sensitive. Pure; linear time.
bool namespace_glob_matches(std::string_view pattern, std::string_view name_space);

}  // namespace corvexa::types
