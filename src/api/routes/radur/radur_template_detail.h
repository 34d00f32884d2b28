#pragma once

// What the agent-type routes answer about one agent type: the detail object
// the dashboard's editor reads (where it was found, whether it may be
// written, the flat editor fields, a summary, the stored text and a preview
// of what a promotion to the shared registry would publish), and the three
// texts every template route answers a missing, unreadable or unparsable
// type with. Pure functions; callable from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "core/json.h"
#include "memory/versions/radur_type_store.h"
#include "types/l10n/error_translator.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::api::routes::radur {

// The detail of `name` (as requested) resolved from `source`: "name",
// "source", "editable", "spec", "promotion_preview", "manifest" and
// "manifest_toml" (`toml_text` unchanged), in this order. Never fails: a
// publishable copy that cannot be rendered is logged and previewed as null.
Json radur_type_detail(std::string_view name, memory::TemplateSource source, const types::RadurManifest& manifest,
                       std::string_view toml_text);

// The texts of a missing, unparsable and unreadable agent type, in the
// caller's language.
struct TemplateErrorMessages {
  std::string not_found;
  std::string invalid_manifest;
  std::string read_failed;
};
TemplateErrorMessages template_error_messages(std::string_view language, std::string_view name);

// An agent type (or live agent) as stored under `home`, and its manifest.
struct ReadTemplate {
  memory::ResolvedRadurType resolved;
  types::RadurManifest manifest;
};
// `name` (checked by the caller) resolved and read; else the answer: 404
// when absent, 500 when unreadable or not a manifest (both logged).
std::expected<ReadTemplate, HttpResponse> read_template(const std::filesystem::path& home, std::string_view name,
                                                        const TemplateErrorMessages& texts);

// The uniform error body with `code` and the translated text of `id`, whose
// `$name` is `name`.
HttpResponse template_coded_error(std::uint16_t status, std::string_view code,
                                  const types::l10n::ErrorTranslator& translator, std::string_view id,
                                  std::string_view name);

// The answer to a failed create of the agent type `name`: 400
// "template_invalid_name", 409 "template_name_taken" or "template_exists",
// and for a write failure the scrubbed 500 (its text only logged).
HttpResponse create_refusal(const types::CreateRadurTypeError& error, const types::l10n::ErrorTranslator& translator,
                            std::string_view name);

// Whether the file's metadata reads (it exists and may be looked at); false
// for a path the name rule refused.
bool template_file_present(const std::expected<std::filesystem::path, types::CreateRadurTypeError>& path);

}  // namespace corvexa::api::routes::radur
