#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::types {

// The access an agent gets to a declared workspace.
enum class WorkspaceMode : std::uint8_t {
  ReadWrite,  // the default
  ReadOnly,   // writes into the workspace are refused by the file and shell tools
};

// Written "readwrite" or "readonly"; read also as "read-write" and "rw", or
// "read-only", "read" and "r", matched exactly. An unknown name lists the
// seven spellings in this order.
constexpr auto serde_describe(serde::Tag<WorkspaceMode>) {
  using M = WorkspaceMode;
  return serde::enumeration<M>("WorkspaceMode", {{M::ReadWrite, "readwrite"}, {M::ReadOnly, "readonly"}})
      .accepting({{M::ReadWrite, "read-write"},
                  {M::ReadWrite, "readwrite"},
                  {M::ReadWrite, "rw"},
                  {M::ReadOnly, "r"},
                  {M::ReadOnly, "read"},
                  {M::ReadOnly, "read-only"},
                  {M::ReadOnly, "readonly"}});
}

// A further directory an agent reaches under a name (the manifest's
// `workspaces` map, name to declaration). A usable declaration sets exactly one
// of `path` and `mount`; the record does not enforce that or check either
// form: the kernel's workspace set-up skips unusable declarations. A plain
// value.
struct WorkspaceDecl {
  // Relative to the shared workspaces root, created there when missing.
  std::optional<std::string> path;
  // An existing absolute directory of the host, admitted below an allowed
  // mount root.
  std::optional<std::string> mount;
  WorkspaceMode mode = WorkspaceMode::ReadWrite;

  friend bool operator==(const WorkspaceDecl&, const WorkspaceDecl&) = default;
};

// "path" and "mount" only when set, "mode" always; readers also take the
// array form [path, mount, mode].
constexpr auto serde_describe(serde::Tag<WorkspaceDecl>) {
  using serde::field;
  return serde::record<WorkspaceDecl>("WorkspaceDecl", field("path", &WorkspaceDecl::path).omit_if_none(),
                                      field("mount", &WorkspaceDecl::mount).omit_if_none(),
                                      field("mode", &WorkspaceDecl::mode).defaulted());
}

// Why a declaration cannot be written: a path that is not UTF-8 text.
inline constexpr std::string_view kWorkspacePathNotUtf8 = "path contains invalid UTF-8 characters";

// True when both paths (where set) are valid UTF-8, so the declaration can be
// written. Writers of a manifest check every declaration first and fail with
// kWorkspacePathNotUtf8 otherwise; readers never make such a path.
bool workspace_paths_are_utf8(const WorkspaceDecl& decl);

}  // namespace corvexa::types
