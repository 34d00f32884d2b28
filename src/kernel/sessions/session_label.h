#pragma once

// Generated titles for sessions nobody named: after a finished turn the
// kernel asks the auxiliary chain of the `title` side task for a short title
// of the conversation's first exchange and stores it as the session's label.
// A label already set (by a person or an earlier task) is never replaced.
// The pure helpers below build the prompt and clean the model's reply; they
// keep no state and may be called from any thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "types/identity/ids.h"
#include "types/message/message.h"

namespace corvexa::kernel {

class CorvexaKernel;

inline constexpr std::size_t kLabelExcerptMaxBytes = 800;
inline constexpr std::size_t kLabelTitleMaxBytes = 60;
inline constexpr std::uint32_t kLabelMaxTokens = 32;
inline constexpr float kLabelTemperature = 0.2F;
inline constexpr std::chrono::seconds kLabelCallTimeout{10};
inline constexpr std::string_view kLabelSystemPrompt =
    "You generate short, descriptive session titles. Reply with the title text only.";

// The first exchange a title is made from: the text of the first user
// message and of the first assistant message. None when either of those
// messages is missing or holds no text (later messages are never looked at).
struct LabelExchange {
  std::string user;
  std::string assistant;
};
std::optional<LabelExchange> first_exchange(std::span<const types::Message> messages);

// The title prompt over the exchange, each side cut to kLabelExcerptMaxBytes
// on a character boundary.
std::string build_label_prompt(const LabelExchange& exchange);

// The model's reply made a title: its first line, without a "Title:" prefix,
// surrounding quotes and backquotes, cut to kLabelTitleMaxBytes. Empty when
// nothing is left.
std::string clean_generated_title(std::string_view reply);

// Non-blocking: starts the labelling task for the session and returns. The
// task takes the auxiliary client and catalogue current now; its failures
// are logged at debug level only.
void spawn_session_label_generation(CorvexaKernel& kernel, const types::RadurId& radur,
                                    const types::SessionId& session);

}  // namespace corvexa::kernel
