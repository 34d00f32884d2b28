/*
 * Titles a session by asking a model about its first user and assistant texts, then stores the
 * cleaned reply as the label. The spawning call only gathers what the work needs and hands it to a
 * task; there the session is loaded, the prompt built, the model asked once and the title stored.
 * The session is read again after the model answers, because the call can take seconds and someone
 * may have named the session meanwhile. No result reaches the caller, so a session without a label
 * is the only sign of a failed attempt.
 */
#include "kernel/sessions/session_label.h"

#include <memory>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/drivers/side_task_client.h"
#include "runtime/catalog/model_catalog.h"
#include "runtime/turn/deadline_stop.h"

namespace corvexa::kernel {

namespace {

using Level = core::log::Level;

// The text a title may be made from: a plain text trimmed; of block
// content, the text blocks, each trimmed, joined by single blanks.
std::string message_text(const types::Message& message) {
  const auto* blocks = message.content.blocks();
  if (!blocks) return std::string(core::trim_white_space(message.content.text_content()));
  std::string out;
  // Blocks without text are skipped: the texts "Hi " and " there" with an image between them give
  // "Hi there".
  for (const auto& block : *blocks) {
    const auto* text = block.get_if<types::ContentBlock::Text>();
    if (!text) continue;
    if (!out.empty()) out += ' ';
    out += core::trim_white_space(text->text);
  }
  return out;
}

// The text of the first message of `role`, or none when there is none or
// it has no text.
std::optional<std::string> first_text_of(std::span<const types::Message> messages, types::Role role) {
  for (const auto& message : messages) {
    if (message.role != role) continue;
    std::string text = message_text(message);
    if (text.empty()) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

// Removes the whole run of `quote` at each end, however long and even when the ends differ in
// length. The emptiness checks keep front() and back() valid, so a text made only of quotes ends
// up empty.
std::string_view strip_runs(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

// The labelling task's one attempt; every way out but the stored label is
// a debug line.
void generate_label(memory::MemorySubstrate& memory, const runtime::catalog::AuxClient& aux,
                    const runtime::catalog::ModelCatalog& catalog, const std::string& default_model,
                    const types::RadurId& radur,
                    const types::SessionId& id, const std::stop_token& stop) {
  auto loaded = memory.get_session(id);
  if (!loaded) {
    core::log::event(Level::Debug, "session-label: failed to load session",
                     {{"session_id", id.to_string()}, {"error", loaded.error().display()}});
    return;
  }
  // Missing, already labelled and textless sessions all end here or just below, before a model
  // call is spent on them.
  if (!*loaded || (*loaded)->label) return;
  const auto exchange = first_exchange((*loaded)->messages);
  if (!exchange) return;

  const runtime::catalog::AuxResolution chain = aux.resolve(types::AuxTask::Title);
  llm::CompletionRequest request;
  // Without a chain the default driver answers, under the default model:
  // drivers refuse a request that names no model.
  request.model = chain.resolved.empty() ? default_model : chain.resolved.front().second;
  request.messages = std::vector<types::Message>{types::Message::user(build_label_prompt(*exchange))};
  request.system = std::string(kLabelSystemPrompt);
  request.sampling.max_tokens = kLabelMaxTokens;
  request.sampling.temperature = kLabelTemperature;
  // The policy belongs to the model chosen above, so the lookup must follow that choice; a model
  // the catalogue does not know gets the policy of a default-constructed entry.
  const auto* known = catalog.find_model(request.model);
  request.reasoning_echo_policy = known ? known->reasoning_echo_policy : types::ModelCatalogEntry{}.reasoning_echo_policy;
  request.radur_id = radur.to_string();
  request.session_id = id.to_string();
  // Combines the task's own stop with the time limit. It must stay alive during the call, since
  // expired() is asked afterwards.
  runtime::turn::DeadlineStop deadline(stop, kLabelCallTimeout);
  request.stop = deadline.token();
  auto answered = chain.driver->complete(std::move(request));
  // Tested before the answer, so a call cut off by the limit is logged as a timeout and not as a
  // driver failure; a reply that arrives after expiry is dropped too.
  if (deadline.expired()) {
    core::log::event(Level::Debug, "session-label: aux LLM call timed out (10s)",
                     {{"radur_id", radur.to_string()}, {"session_id", id.to_string()}});
    return;
  }
  if (!answered) {
    core::log::event(Level::Debug, "session-label: aux LLM call failed",
                     {{"radur_id", radur.to_string()},
                      {"session_id", id.to_string()},
                      {"error", answered.error().display()}});
    return;
  }
  const std::string title = clean_generated_title(answered->text());
  // Storing nothing leaves the session unlabelled, so a later run can still title it.
  if (title.empty()) return;
  // A label stored while the model was asked wins.
  if (auto again = memory.get_session(id); again && *again && (*again)->label) return;
  // Reached also when the second read fails: only a label actually seen there holds the write
  // back.
  if (auto stored = memory.set_session_label(id, title); !stored) {
    core::log::event(Level::Debug, "session-label: failed to persist label",
                     {{"radur_id", radur.to_string()},
                      {"session_id", id.to_string()},
                      {"error", stored.error().display()}});
    return;
  }
  core::log::event(Level::Info, "Auto-generated session label",
                   {{"radur_id", radur.to_string()}, {"session_id", id.to_string()}, {"title", title}});
}

}  // namespace

// Both sides are required; a conversation still waiting for its first assistant text gives none.
std::optional<LabelExchange> first_exchange(std::span<const types::Message> messages) {
  auto user = first_text_of(messages, types::Role::User);
  if (!user) return std::nullopt;
  auto assistant = first_text_of(messages, types::Role::Assistant);
  if (!assistant) return std::nullopt;
  return LabelExchange{std::move(*user), std::move(*assistant)};
}

std::string build_label_prompt(const LabelExchange& exchange) {
  std::string prompt = "Conversation so far:\nUser: ";
  prompt += core::prefix_bytes(exchange.user, kLabelExcerptMaxBytes);
  prompt += "\nAssistant: ";
  prompt += core::prefix_bytes(exchange.assistant, kLabelExcerptMaxBytes);
  prompt +=
      "\n\nWrite a 3 to 6 word title for this conversation. Reply with the title text only \xE2\x80\x94 no quotes, no "
      "punctuation, no prefix.";
  return prompt;
}

// For example, the first line `Title: "Fix login bug"` loses its six-byte prefix, then the blank,
// then the quotes, and becomes `Fix login bug`. A reply without a line break is used whole,
// because find() then answers npos.
std::string clean_generated_title(std::string_view reply) {
  std::string_view line = reply.substr(0, reply.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = core::trim_white_space(line);
  if (line.starts_with("Title:") || line.starts_with("title:")) line = core::trim_white_space(line.substr(6));
  for (const char quote : {'"', '\'', '`'}) line = strip_runs(line, quote);
  line = core::trim_white_space(line);
  // The cut can fall just after a blank between words, hence the second trim.
  return std::string(core::trim_white_space(core::prefix_bytes(line, kLabelTitleMaxBytes)));
}

void spawn_session_label_generation(CorvexaKernel& kernel, const types::RadurId& radur,
                                    const types::SessionId& session) {
  std::shared_ptr<memory::MemorySubstrate> memory = kernel.memory_substrate();
  if (!memory) return;
  auto catalog = kernel.model_catalog();
  auto aux = std::make_shared<const runtime::catalog::AuxClient>(side_task_client(kernel));
  // Copied out of the snapshot, so the task keeps this model name even if the configuration
  // changes before it runs.
  std::string default_model = kernel.config_snapshot()->default_model.model;
  kernel.spawn_radur_task(
      radur, "session_label", [memory, aux, catalog, default_model = std::move(default_model), radur,
                        session](std::stop_token stop) {
        generate_label(*memory, *aux, *catalog, default_model, radur, session, stop);
      });
}

}  // namespace corvexa::kernel
