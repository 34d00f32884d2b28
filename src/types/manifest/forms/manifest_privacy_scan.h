#pragma once

// The publication privacy scan: before an agent type is shared, the list of
// what in its manifest is private or local. Fixed checks report the fields the
// sanitiser clears (removed_by_sanitizer true); a walk over the JSON form of
// the sanitised copy reports every text that would still be published and
// looks like a secret, personal data, a host path or a private endpoint
// (removed_by_sanitizer false). Pure: it never fails and may run on any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::types {

enum class FindingCategory : std::uint8_t {
  HostPath,
  CredentialBinding,
  PrivateEndpoint,
  HostPolicy,
  OperatorText,
  OperatorMetadata,
  LocalWiring,
  LocalState,
  SecretLiteral,
  PersonalData,
  Unscannable,
};

constexpr auto serde_describe(serde::Tag<FindingCategory>) {
  using C = FindingCategory;
  return serde::enumeration<C>("FindingCategory", {{C::HostPath, "host_path"},
                                                   {C::CredentialBinding, "credential_binding"},
                                                   {C::PrivateEndpoint, "private_endpoint"},
                                                   {C::HostPolicy, "host_policy"},
                                                   {C::OperatorText, "operator_text"},
                                                   {C::OperatorMetadata, "operator_metadata"},
                                                   {C::LocalWiring, "local_wiring"},
                                                   {C::LocalState, "local_state"},
                                                   {C::SecretLiteral, "secret_literal"},
                                                   {C::PersonalData, "personal_data"},
                                                   {C::Unscannable, "unscannable"}});
}

// One finding: where the value sits, what kind of private data it is, a
// one-line preview, and whether the sanitiser removes it.
struct Finding {
  std::string field;
  FindingCategory category = FindingCategory::Unscannable;
  std::string preview;
  bool removed_by_sanitizer = false;

  friend bool operator==(const Finding&, const Finding&) = default;
};

constexpr auto serde_describe(serde::Tag<Finding>) {
  using serde::field;
  return serde::record<Finding>("Finding", field("field", &Finding::field), field("category", &Finding::category),
                                field("preview", &Finding::preview),
                                field("removed_by_sanitizer", &Finding::removed_by_sanitizer));
}

// Nesting deeper than this is reported as unscannable, not walked.
inline constexpr std::size_t kPrivacyScanMaxDepth = 24;
// Previews keep this many characters, then an ellipsis.
inline constexpr std::size_t kPreviewMaxChars = 96;

// The findings for `manifest`: the fixed checks in their order, then the walk's
// findings in walk order (or one unscannable "<manifest>" finding when the
// sanitised copy has no JSON form).
std::vector<Finding> scan_for_publication(const RadurManifest& manifest);

// The findings as the API sends them: an array of {"field", "category",
// "preview", "removed_by_sanitizer"} objects.
Json findings_to_json(const std::vector<Finding>& findings);

// The one-line preview of a text: runs of white space and control characters
// become one space, the ends are trimmed, and more than 96 characters are cut
// to 96 followed by "…". Bytes that are not UTF-8 show as U+FFFD.
std::string preview_text(std::string_view text);

}  // namespace corvexa::types
