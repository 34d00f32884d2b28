#pragma once

// The taint check of a text a tool is about to hand to another agent, a
// channel or a request body: a text that looks like it carries a secret is
// refused where the sink blocks secrets. Pure; any thread may call it.

#include <optional>
#include <string>
#include <string_view>

#include "types/policy/taint.h"

namespace corvexa::runtime::tools::gate {

// The violation text when `text` carries a secret shape (an authorization
// literal, a key-value secret, a well-known token prefix or an opaque token)
// and `sink` blocks secrets, logged as a warning; none when it may pass.
// The text itself is never logged.
std::optional<std::string> check_taint_outbound_text(std::string_view text, const types::TaintSink& sink);

// The violation text when a URL about to be fetched carries a secret: an
// "authorization:" literal, a secret key name directly followed by "=", or
// a query key (form-decoded) holding a secret key name; none otherwise.
std::optional<std::string> check_taint_net_fetch(std::string_view url);

// The violation text for one outbound request header: a credential header
// (Authorization, Cookie, X-API-Key, ...) or one named after a secret key is
// refused whatever its value; any other is checked as an outbound text.
std::optional<std::string> check_taint_outbound_header(std::string_view name, std::string_view value,
                                                       const types::TaintSink& sink);

}  // namespace corvexa::runtime::tools::gate
