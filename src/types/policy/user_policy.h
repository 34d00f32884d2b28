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
