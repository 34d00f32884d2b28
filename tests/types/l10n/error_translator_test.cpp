/*
 * Checks the English and Russian message packs and the translator that serves them. The pack tests
 * parse both texts directly and compare them with the id list and with each other, so that a
 * missing id or a differing argument shows up by name. The translator tests then follow a lookup
 * from language tag to pack, through the alternative spellings of an id, to the English text and
 * finally to the id itself. The last tests cover use from several threads and packs that can't be
 * used. Adding or removing a message means updating the lists and the pinned counts together.
 */
#include "types/l10n/error_translator.h"

#include "types/l10n/packs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvexa::types::l10n {
namespace {

using Args = std::vector<std::pair<std::string_view, std::string_view>>;

// Every id the API formats, spelled as the handlers' list spells them (the
// agent group with "radur-"), in the English pack's group order.
constexpr std::string_view kAllIds[] = {
    // Radur errors
    "api-error-radur-not-found", "api-error-radur-spawn-failed", "api-error-radur-invalid-id",
    "api-error-radur-already-exists", "api-error-radur-no-workspace",
    "api-error-radur-not-found-or-terminated", "api-error-radur-vanished",
    "api-error-radur-no-agents-available", "api-error-radur-no-target", "api-error-radur-source-not-found",
    "api-error-radur-target-not-found", "api-error-radur-execution-failed",
    "api-error-radur-clone-spawn-failed", "api-error-radur-error", "api-error-radur-not-found-with-id",
    "api-error-radur-invalid-sort",
    // Message errors
    "api-error-message-too-large", "api-error-message-delivery-failed", "api-error-message-required",
    "api-error-message-missing-field", "api-error-message-streaming-failed",
    // Template errors
    "api-error-template-invalid-name", "api-error-template-not-found", "api-error-template-parse-failed",
    "api-error-template-required", "api-error-template-invalid-manifest", "api-error-template-read-failed",
    "api-error-template-snapshot-failed", "api-error-template-promote-no-token",
    "api-error-template-promote-review-required", "api-error-template-promote-render-failed",
    "api-error-radur-type-exists", "api-error-radur-type-name-taken", "api-error-radur-type-not-editable",
    "api-error-registry-type-not-found",
    // Manifest errors
    "api-error-manifest-too-large", "api-error-manifest-invalid-format",
    "api-error-manifest-signature-mismatch", "api-error-manifest-signature-failed",
    "api-error-manifest-signed-template-conflict", "api-error-manifest-invalid",
    // Auth errors
    "api-error-auth-invalid-key", "api-error-auth-missing-header", "api-error-auth-missing",
    // Session errors
    "api-error-session-load-failed", "api-error-session-not-found", "api-error-session-invalid-id",
    "api-error-context-report-failed", "api-error-session-no-label",
    "api-error-session-cleanup-expired-failed", "api-error-session-cleanup-excess-failed",
    // Workflow errors
    "api-error-workflow-missing-steps", "api-error-workflow-step-needs-radur",
    "api-error-workflow-invalid-id", "api-error-workflow-execution-failed", "api-error-workflow-not-found",
    // Trigger errors
    "api-error-trigger-missing-agent-id", "api-error-trigger-invalid-agent-id",
    "api-error-trigger-invalid-pattern", "api-error-trigger-missing-pattern",
    "api-error-trigger-registration-failed", "api-error-trigger-invalid-id", "api-error-trigger-not-found",
    // Budget errors
    "api-error-budget-invalid-amount", "api-error-budget-update-failed",
    "api-error-budget-provide-at-least-one",
    // Config errors
    "api-error-config-parse-failed", "api-error-config-write-failed", "api-error-config-save-failed",
    "api-error-config-remove-failed", "api-error-config-missing-toml",
    // Profile errors
    "api-error-profile-not-found",
    // Cron errors
    "api-error-cron-invalid-id", "api-error-cron-not-found", "api-error-cron-create-failed",
    "api-error-cron-invalid-expression", "api-error-cron-invalid-expression-detail",
    "api-error-cron-missing-field",
    // Goal errors
    "api-error-goal-not-found", "api-error-goal-not-found-with-id", "api-error-goal-missing-title",
    "api-error-goal-title-too-long", "api-error-goal-description-too-long", "api-error-goal-invalid-status",
    "api-error-goal-progress-range", "api-error-goal-parent-not-found", "api-error-goal-self-parent",
    "api-error-goal-circular-parent", "api-error-goal-save-failed", "api-error-goal-update-failed",
    "api-error-goal-delete-failed", "api-error-goal-load-failed", "api-error-goal-title-empty",
    "api-error-goal-status-invalid",
    // Memory errors
    "api-error-memory-not-enabled", "api-error-memory-not-found", "api-error-memory-operation-failed",
    "api-error-memory-export-failed", "api-error-memory-import-failed", "api-error-memory-key-not-found",
    "api-error-memory-missing-kv", "api-error-memory-serialization-error", "api-error-memory-missing-ids",
    // Network and agent-to-agent errors
    "api-error-network-not-enabled", "api-error-network-peer-not-found", "api-error-network-a2a-not-found",
    "api-error-network-connection-failed", "api-error-network-auth-failed",
    "api-error-network-task-post-failed", "api-error-network-missing-url",
    // Plugin errors
    "api-error-plugin-missing-name", "api-error-plugin-missing-name-registry",
    "api-error-plugin-missing-path", "api-error-plugin-missing-url", "api-error-plugin-invalid-source",
    // Channel errors
    "api-error-channel-unknown", "api-error-channel-missing-agent-id", "api-error-channel-invalid-from",
    "api-error-channel-invalid-to",
    // Provider errors
    "api-error-provider-missing-alias", "api-error-provider-missing-model-id",
    "api-error-provider-missing-id", "api-error-provider-missing-key", "api-error-provider-alias-exists",
    "api-error-provider-alias-not-found", "api-error-provider-model-not-found",
    "api-error-provider-not-found", "api-error-provider-model-exists",
    "api-error-provider-custom-model-not-found", "api-error-provider-no-key-required",
    "api-error-provider-key-not-configured", "api-error-provider-secrets-write-failed",
    "api-error-provider-secrets-update-failed", "api-error-provider-invalid-url",
    "api-error-provider-missing-url", "api-error-provider-missing-base-url", "api-error-provider-unknown",
    "api-error-provider-base-url-invalid", "api-error-provider-missing-model",
    "api-error-provider-token-save-failed", "api-error-provider-unknown-poll",
    "api-error-provider-secret-write-failed",
    // Skill errors
    "api-error-skill-missing-name", "api-error-skill-invalid-name", "api-error-skill-not-found-source",
    "api-error-skill-only-prompt", "api-error-skill-name-too-long", "api-error-skill-description-too-long",
    "api-error-skill-dir-create-failed", "api-error-skill-toml-write-failed",
    "api-error-skill-install-failed",
    // Hand errors
    "api-error-hand-not-found", "api-error-hand-definition-not-found", "api-error-hand-instance-not-found",
    // MCP errors
    "api-error-mcp-missing-name", "api-error-mcp-missing-transport", "api-error-mcp-invalid-config",
    "api-error-mcp-not-found", "api-error-mcp-write-failed",
    // Integration and extension errors
    "api-error-integration-not-found", "api-error-integration-missing-id", "api-error-extension-not-found",
    // System errors
    "api-error-system-cli-not-found",
    // Key-value and structured memory errors
    "api-error-kv-missing-fields", "api-error-kv-missing-value", "api-error-kv-array-empty",
    "api-error-kv-missing-path",
    // Approval errors
    "api-error-approval-invalid-id", "api-error-approval-not-found",
    // Webhook errors
    "api-error-webhook-not-enabled", "api-error-webhook-invalid-id", "api-error-webhook-not-found",
    "api-error-webhook-missing-url", "api-error-webhook-missing-events", "api-error-webhook-invalid-events",
    "api-error-webhook-event-types-required", "api-error-webhook-url-unreachable",
    "api-error-webhook-event-publish-failed", "api-error-webhook-invalid-url",
    "api-error-webhook-agent-exec-failed", "api-error-webhook-reach-failed",
    "api-error-webhook-unknown-event", "api-error-webhook-triggers-not-enabled", "api-error-webhook-invalid-token",
    "api-error-webhook-no-agents", "api-error-webhook-agent-not-found", "api-error-webhook-url-unsafe",
    "api-error-webhook-events-empty", "api-error-webhook-event-not-string",
    // Backup errors
    "api-error-backup-not-found", "api-error-backup-file-not-found", "api-error-backup-invalid-filename",
    "api-error-backup-invalid-filename-zip", "api-error-backup-missing-manifest",
    "api-error-backup-dir-create-failed", "api-error-backup-file-create-failed",
    "api-error-backup-finalize-failed", "api-error-backup-open-failed", "api-error-backup-invalid-archive",
    "api-error-backup-delete-failed", "api-error-backup-invalid-keep-config",
    "api-error-backup-invalid-components", "api-error-backup-empty-components",
    "api-error-backup-unknown-component",
    // Schedule errors
    "api-error-schedule-not-found", "api-error-schedule-missing-cron", "api-error-schedule-missing-enabled",
    "api-error-schedule-invalid-cron", "api-error-schedule-invalid-cron-detail",
    "api-error-schedule-save-failed", "api-error-schedule-update-failed", "api-error-schedule-delete-failed",
    "api-error-schedule-load-failed",
    // Job errors
    "api-error-job-invalid-id", "api-error-job-not-found", "api-error-job-not-retryable",
    "api-error-job-disappeared-cancel", "api-error-job-disappeared-complete",
    // Task errors
    "api-error-task-not-found", "api-error-task-disappeared", "api-error-task-not-retryable",
    "api-error-task-transition-not-allowed",
    // Pairing errors
    "api-error-pairing-not-enabled", "api-error-pairing-invalid-token", "api-error-pairing-message-required",
    // Binding errors
    "api-error-binding-out-of-range",
    // Command errors
    "api-error-command-not-found",
    // File and upload errors
    "api-error-file-not-found", "api-error-file-not-in-whitelist", "api-error-file-too-large",
    "api-error-file-content-too-large", "api-error-file-empty-body", "api-error-file-save-failed",
    "api-error-file-missing-filename", "api-error-file-missing-path", "api-error-file-path-too-deep",
    "api-error-file-path-traversal", "api-error-file-unsupported-type", "api-error-file-upload-dir-failed",
    "api-error-file-dir-not-found", "api-error-file-workspace-error",
    // Tool errors
    "api-error-tool-provide-allowlist", "api-error-tool-not-found", "api-error-tool-invoke-disabled",
    "api-error-tool-invoke-denied", "api-error-tool-requires-radur",
    // Validation errors
    "api-error-validation-content-empty", "api-error-validation-name-empty",
    "api-error-validation-title-required", "api-error-validation-avatar-url-invalid",
    "api-error-validation-color-invalid",
    // General errors
    "api-error-not-found", "api-error-internal", "api-error-bad-request", "api-error-rate-limited",
    "api-error-generic", "api-error-radur-manifest-conflict",
    // Radur configuration
    "api-error-agent-missing-tools", "api-error-agent-missing-model", "api-error-agent-name-too-long",
    "api-error-agent-desc-too-long", "api-error-agent-prompt-too-long", "api-error-agent-name-empty",
    "api-error-agent-invalid-manifest",
};

// Ids only the English pack holds; a Russian translator answers them in English.
constexpr std::string_view kEnglishOnly[] = {
    "api-error-manifest-signed-template-conflict", "api-error-task-not-retryable",
    "api-error-task-transition-not-allowed", "api-error-agent-manifest-conflict"};

// Parses a pack and returns its ids, failing the calling test on a syntax error or a repeated id.
// The checks are EXPECTs, so the function still returns what it collected and the caller's
// comparison runs as well.
std::set<std::string> pack_ids(std::string_view pack) {
  std::vector<FluentError> errors;
  FluentResource resource = FluentResource::parse(pack, errors);
  // The message after << is evaluated only when the check fails, so front() is never called on an
  // empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front().display();
  std::set<std::string> ids;
  for (const FluentMessage& message : resource.messages) {
    // A set would silently swallow a second definition; the flag returned by insert is what
    // reveals it.
    EXPECT_TRUE(ids.insert(message.id).second) << "defined twice: " << message.id;
  }
  return ids;
}

// Collects the names of the variables in a message's text. A set is used because translations may
// place the arguments in another order or repeat one, and neither matters to the caller that
// passes them.
std::set<std::string> variables_of(const FluentMessage& message) {
  std::set<std::string> names;
  for (const PatternElement& element : message.value) {
    // For a variable element, text holds the variable's name; for other elements it is not a name
    // and must be left out.
    if (element.is_variable) names.insert(element.text);
  }
  return names;
}

// Set equality works both ways: a listed id that a pack lacks fails, and so does a pack id that is
// not listed.
TEST(ErrorPacks, HoldEveryListedIdInBothLanguagesAndNothingElse) {
  std::set<std::string> listed;
  // The packs use the "agent" spelling, so ids are converted before comparing. Two list entries
  // that differ only in spelling would collide here, for example "api-error-radur-name-empty" next
  // to the existing "api-error-agent-name-empty".
  for (std::string_view id : kAllIds) EXPECT_TRUE(listed.insert(canonical_message_id(id)).second) << id;
  // The count pins the size of the list itself, so that dropping an id from both the list and the
  // packs is noticed. It has to be changed along with the list.
  ASSERT_EQ(listed.size(), 264u);

  EXPECT_EQ(pack_ids(english_pack()), listed);
  std::set<std::string> russian = listed;
  // erase returns how many elements it removed, so 1 proves that the exception is a real listed
  // id. A misspelled entry would return 0 and be reported here instead of as a puzzling difference
  // below.
  for (std::string_view id : kEnglishOnly) EXPECT_EQ(russian.erase(std::string(id)), 1u) << id;
  EXPECT_EQ(pack_ids(russian_pack()), russian);
  // 264 listed ids less the 4 held only in English.
  EXPECT_EQ(russian.size(), 260u);
}

// Callers pass one set of arguments whatever the language, so a variable that only one text uses
// would show up unresolved in that language. Going through the Russian messages leaves out the ids
// that exist only in English.
TEST(ErrorPacks, RussianTextsTakeTheSameArgumentsAsEnglish) {
  std::vector<FluentError> errors;
  FluentBundle english{"en"};
  // The English pack goes into a bundle because it is searched by id, while the Russian one is
  // only walked through.
  english.add_resource(FluentResource::parse(english_pack(), errors));
  FluentResource russian = FluentResource::parse(russian_pack(), errors);
  // Both parses append to the same vector, so this one check covers both packs.
  ASSERT_TRUE(errors.empty());
  std::size_t with_arguments = 0;
  for (const FluentMessage& message : russian.messages) {
    const FluentMessage* counterpart = english.get_message(message.id);
    // Must stop the test, since the pointer is dereferenced on the next line.
    ASSERT_NE(counterpart, nullptr) << message.id;
    EXPECT_EQ(variables_of(message), variables_of(*counterpart)) << message.id;
    with_arguments += variables_of(message).empty() ? 0 : 1;
  }
  // Guards the comparison above against passing for nothing: if variables_of found no variables at
  // all, every pair of empty sets would be equal. A Russian text that gains its first argument or
  // loses its last changes this number.
  EXPECT_EQ(with_arguments, 83u);
}

// Only a hyphen separates the primary part, so "ru-RU" gives "ru" but "ru_RU" does not. The part
// must match in full, which is why "rus" falls to English, and blanks are not trimmed, so " ru"
// does too.
TEST(ResolveLanguage, MatchesWholeTagThenPrimaryPartElseEnglish) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ru", "ru"},    {"RU", "ru"},    {"ru-RU", "ru"}, {"Ru-by", "ru"}, {"EN-gb", "en"},
      {"en", "en"},    {"ru_RU", "en"}, {" ru", "en"},   {"de", "en"},    {"", "en"},
      {"-", "en"},     {"fr-FR", "en"}, {"rus", "en"},
  };
  // The quotes around the tag make an empty or blank-led one visible in the failure message.
  for (const auto& [tag, language] : cases) EXPECT_EQ(resolve_language(tag), language) << '"' << tag << '"';
}

// Holds views only, which is fine as long as rows are built from string literals, since those live
// for the whole run. A row made from a temporary std::string would be left dangling.
struct FormatCase {
  std::string_view language;
  std::string_view id;
  // Arguments are matched by name, not position: one row passes provider before id although its
  // text uses id first.
  Args args;
  std::string_view text;
};

// Expected texts are written out in full, so rewording a message in a pack means changing its row
// here.
TEST(ErrorTranslator, FormatsIdsThroughBothPacks) {
  const FormatCase cases[] = {
      {"en", "api-error-agent-not-found", {}, "Radur not found"},
      {"ru", "api-error-agent-not-found", {}, "Агент не найден"},
      {"ru", "api-error-agent-not-found-with-id", {{"id", "a1"}}, "Агент не найден: a1"},
      {"en", "api-error-generic", {{"error", "disk full"}}, "An error occurred: disk full"},
      {"ru", "api-error-generic", {{"error", "диск полон"}}, "Ошибка: диск полон"},
      {"ru", "api-error-bad-request", {{"reason", "x"}}, "Неверный запрос: x"},
      {"en", "api-error-file-too-large", {{"max", "10 MB"}}, "File too large (max 10 MB)"},
      {"ru", "api-error-file-too-large", {{"max", "10 MB"}}, "Файл слишком большой (макс. 10 MB)"},
      // Values are inserted as written: never reformatted as numbers.
      {"en", "api-error-network-auth-failed", {{"status", "0401"}}, "Authentication failed (HTTP 0401)"},
      {"en", "api-error-skill-description-too-long", {{"max", "1000000"}},
       "Description exceeds maximum length (1000000 characters)"},
      {"ru", "api-error-provider-model-exists", {{"provider", "p"}, {"id", "m"}},
       "Модель 'm' уже существует у провайдера 'p'"},
      {"en", "api-error-agent-invalid-sort", {{"field", "x"}, {"valid", "name, created"}},
       "Invalid sort field 'x'. Valid fields: name, created"},
      {"en", "api-error-backup-missing-manifest", {},
       "Backup archive is missing manifest.json — not a valid Radur Ostrel backup"},
      {"en", "api-error-tool-invoke-disabled", {},
       "Direct tool invocation is disabled. Enable '[tool_invoke] enabled = true' and add the tool to 'allowlist'."},
      {"en", "api-error-auth-missing-header", {}, "Missing Authorization: Bearer <api_key> header"},
      {"ru", "api-error-message-too-large", {}, "Сообщение слишком большое (макс. 64 КБ)"},
      // An argument the text does not use is ignored.
      {"en", "api-error-approval-not-found", {{"id", "7"}}, "Approval not found"},
      // A value holding placeable syntax is inserted as text, not formatted.
      {"en", "api-error-generic", {{"error", "{ $error }"}}, "An error occurred: { $error }"},
      // A variable the caller did not pass is written in its unresolved form.
      {"en", "api-error-provider-model-exists", {{"id", "m"}}, "Model 'm' already exists in provider '{$provider}'"},
      {"ru", "api-error-generic", {}, "Ошибка: {$error}"},
  };
  for (const FormatCase& c : cases) {
    // A new translator for each row keeps rows independent of one another and of their order.
    const ErrorTranslator translator{c.language};
    EXPECT_EQ(translator.t_args(c.id, c.args), c.text) << c.language << ' ' << c.id;
  }
}

// Callers may write "radur" or "agent" in these ids. Each listed id with the first spelling is
// turned into the second, and both must give the same text in both languages.
TEST(ErrorTranslator, BothSpellingsOfTheAgentIdsGiveTheSameText) {
  for (std::string_view language : {"en", "ru"}) {
    const ErrorTranslator translator{language};
    // One argument list serves every id. Names that a text doesn't use are ignored, and variables
    // missing from the list, such as field and valid in the invalid-sort text, stay unresolved in
    // the same way for both spellings, so the comparison still holds.
    const Args args = {{"id", "a1"}, {"error", "e"}, {"name", "n"}};
    for (std::string_view id : kAllIds) {
      if (!id.starts_with("api-error-radur-")) continue;
      // 16 is the length of "api-error-radur-", so "api-error-radur-not-found" becomes
      // "api-error-agent-not-found". The number must follow the prefix if that changes.
      const std::string agent = "api-error-agent-" + std::string(id.substr(16));
      const std::string text = translator.t_args(agent, args);
      // An id that no pack holds comes back unchanged, so a result different from the id shows
      // that a text was found.
      EXPECT_NE(text, agent) << language;
      EXPECT_EQ(translator.t_args(id, args), text) << language << ' ' << id;
    }
  }
  const ErrorTranslator russian{"ru"};
  // The loop only compares the spellings with each other; these lines pin actual Russian texts,
  // without and with an argument.
  EXPECT_EQ(russian.t_args("api-error-radur-not-found"), "Агент не найден");
  EXPECT_EQ(russian.t_args("api-error-radur-type-exists", Args{{"name", "x"}}), "Тип агента 'x' уже существует");
  // The backup ids also have a second spelling, with the words in another order. Only the
  // "dir-create" form is in the list above, so the loop does not reach this pair.
  EXPECT_EQ(russian.t_args("api-error-backup-create-dir-failed", Args{{"error", "e"}}),
            russian.t_args("api-error-backup-dir-create-failed", Args{{"error", "e"}}));
  EXPECT_EQ(russian.t_args("api-error-backup-create-file-failed", Args{{"error", "e"}}),
            "Не удалось создать файл резервной копии: e");
}

// Follows a lookup through its steps: the pack of the chosen language, then the English pack, then
// the id itself. A lookup therefore gives some text rather than an error.
TEST(ErrorTranslator, FallsBackToEnglishThenToTheId) {
  const ErrorTranslator russian{"ru-RU"};
  // language() reports the resolved language, not the tag that was passed in.
  EXPECT_EQ(russian.language(), "ru");
  // One of the ids in kEnglishOnly, so a Russian translator can answer it only from the English
  // pack.
  EXPECT_EQ(russian.t_args("api-error-task-not-retryable"),
            "Task is not in a retryable state (must be completed or failed)");
  // Combines two steps: the English-only list holds this id under its "agent" spelling, so the id
  // has to be converted before the fallback can find it.
  EXPECT_EQ(russian.t_args("api-error-radur-manifest-conflict"),
            "Stale manifest: this agent was saved by someone else after you loaded it. Reload and apply your change "
            "again.");
  for (std::string_view language : {"en", "ru"}) {
    const ErrorTranslator translator{language};
    // The miss must look the same in both languages, since for Russian it has gone through one
    // more pack.
    EXPECT_EQ(translator.t_args("api-error-does-not-exist"), "api-error-does-not-exist");
    // Ids callers format that no pack holds answer themselves, in the caller's spelling.
    EXPECT_EQ(translator.t_args("api-error-kv-key-not-found"), "api-error-kv-key-not-found");
    // The converted "agent" spelling is used for searching only. After a miss the answer has to be
    // the id as the caller wrote it, or the caller would see an id that it never used.
    EXPECT_EQ(translator.t_args("api-error-radur-no-such-text"), "api-error-radur-no-such-text");
    // An empty id follows the same rule as other unknown ids and gives back empty text.
    EXPECT_EQ(translator.t_args(""), "");
  }
  const ErrorTranslator french{"fr-FR"};
  // An unsupported language is settled when the translator is built: it becomes an English one and
  // says so, unlike a Russian translator that borrows single texts.
  EXPECT_EQ(french.language(), "en");
  EXPECT_EQ(french.t_args("api-error-internal"), "Internal server error");
}

// Several threads take the English fallback at about the same time, each with a translator of its
// own, and all must get the full text.
TEST(ErrorTranslator, EnglishFallbackIsPerThread) {
  // Sized before any thread starts, so the vector is never reallocated while threads write to it.
  // Each thread writes only its own element, which needs no lock.
  std::vector<std::string> texts(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The index is captured by value because the loop goes on changing i while threads run. The
    // vector is captured by reference and must outlive them, which the joins below ensure.
    threads.emplace_back([&texts, i] {
      // This id is in kEnglishOnly; one that the Russian pack holds would never reach the fallback
      // being tested.
      texts[i] = ErrorTranslator{"ru"}.t_args("api-error-task-transition-not-allowed");
    });
  }
  // All threads must be joined before texts is read, as the join is what makes their writes
  // visible here. Destroying a thread that is still joinable would end the program.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : texts) EXPECT_EQ(text, "Task status transition is not allowed from its current state");
}

// Separates two outcomes for a pack that can't be used. If it can't be read, the translator keeps
// the requested language and answers in English; if it is read but defines an id twice, the
// translator becomes an English one altogether.
TEST(ErrorTranslator, BrokenPackIsReplacedByEnglish) {
  // A pack that does not parse: English texts under the requested language.
  const ErrorTranslator unparsable = ErrorTranslator::with_pack("ru", "api-error-internal = {broken}\n");
  // The language stays "ru" although the texts are English, so language() does not tell which pack
  // an answer came from.
  EXPECT_EQ(unparsable.language(), "ru");
  EXPECT_EQ(unparsable.t_args("api-error-internal"), "Internal server error");
  // A pack too large to read is refused the same way.
  const std::string huge = "api-error-internal = " + std::string(kMaxResourceBytes, 'x') + "\n";
  // The filler alone is kMaxResourceBytes long, so the id and the line end push the pack over the
  // limit. Its syntax is like that of the sound pack below, which leaves size as the reason for
  // the refusal.
  EXPECT_EQ(ErrorTranslator::with_pack("ru", huge).t_args("api-error-internal"), "Internal server error");
  // A pack defining an id twice: a plain English translator.
  const ErrorTranslator duplicate =
      ErrorTranslator::with_pack("ru", "api-error-internal = А\napi-error-internal = Б\n");
  // Here the reported language changes as well, which tells this case apart from the two above.
  EXPECT_EQ(duplicate.language(), "en");
  // Neither of the two definitions is used, not even the first.
  EXPECT_EQ(duplicate.t_args("api-error-internal"), "Internal server error");
  // A sound pack is used as given.
  EXPECT_EQ(ErrorTranslator::with_pack("ru", "api-error-internal = Сбой\n").t_args("api-error-internal"), "Сбой");
}

}  // namespace
}  // namespace corvexa::types::l10n
