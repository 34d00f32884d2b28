#pragma once

// A document holding the manifest's sub-sections under their manifest keys,
// read as the manifest reads them (lenient where it is), for the tests of the
// sub-section records; and small helpers for their forms.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/record_forms.h"
#include "support/hex.h"
#include "types/manifest/async_tasks_config.h"
#include "types/manifest/context/compaction_overrides.h"
#include "types/manifest/model/fallback_model.h"
#include "types/manifest/forms/lenient.h"
#include "types/manifest/model/manifest_capabilities.h"
#include "types/manifest/manifest_trigger.h"
#include "types/manifest/registry/orphan_policy.h"
#include "types/manifest/skill_workshop_config.h"
#include "types/manifest/tool_config.h"
#include "types/manifest/registry/workspace_decl.h"

namespace corvexa::testing {

struct SubsectionDoc {
  types::ManifestCapabilities capabilities;
  std::optional<std::vector<types::FallbackModel>> fallback_models;
  std::unordered_map<std::string, types::ToolConfig> tools;
  std::optional<types::CompactionOverrides> compaction;
  std::unordered_map<std::string, types::WorkspaceDecl> workspaces;
  types::AsyncTasksConfig async_tasks;
  types::RlExportOverride rl_export;
  types::OrphanPolicy reconcile_orphans = types::OrphanPolicy::Keep;
  types::SkillWorkshopConfig skill_workshop;
  std::vector<types::ManifestTrigger> triggers;

  friend bool operator==(const SubsectionDoc&, const SubsectionDoc&) = default;
};

constexpr auto serde_describe(serde::Tag<SubsectionDoc>) {
  using serde::field;
  using D = SubsectionDoc;
  return serde::record<D>(
             "SubsectionDoc", field("capabilities", &D::capabilities),
             field("fallback_models", &D::fallback_models)
                 .read_with(types::option_vec_lenient<types::FallbackModel>)
                 .omit_if_none(),
             field("tools", &D::tools).read_with(types::map_lenient<std::unordered_map<std::string, types::ToolConfig>>),
             field("compaction", &D::compaction).omit_if_none(), field("workspaces", &D::workspaces),
             field("async_tasks", &D::async_tasks), field("rl_export", &D::rl_export),
             field("reconcile_orphans", &D::reconcile_orphans), field("skill_workshop", &D::skill_workshop),
             field("triggers", &D::triggers).omit_if_empty())
      .defaults_from_record();
}

// The document read from TOML text, or the error's message.
inline std::expected<SubsectionDoc, std::string> read_toml(std::string_view text) {
  auto doc = serde::from_toml<SubsectionDoc>(text);
  if (!doc) return std::unexpected(doc.error().error.message);
  return std::move(*doc);
}

// The message of reading the document from TOML text.
inline std::string toml_error(std::string_view text) { return testing::toml_error<SubsectionDoc>(text); }

// The message of reading `T` from MessagePack given in hexadecimal.
template <class T>
std::string msgpack_error(std::string_view hex_text) {
  auto r = serde::from_msgpack<T>(corvexa::testing::unhex(hex_text));
  return r ? std::string(testing::kNoError) : r.error().message;
}

// The value's TOML document, or the writer's error message.
template <class T>
std::string toml_text(const T& v) {
  auto text = serde::to_toml(v);
  return text ? *text : "error: " + text.error().message;
}

template <class T>
std::string msgpack_hex(const T& v) {
  return corvexa::testing::hex(serde::to_msgpack(v));
}

}  // namespace corvexa::testing
