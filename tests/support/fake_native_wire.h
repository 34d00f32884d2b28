#pragma once
// Small pieces the scripted native-provider servers share: whether a request
// asked to stream, where a text may be cut in two, and a streamed reply.

#include <cstddef>
#include <string>
#include <string_view>

#include "support/fake_openai_server.h"

namespace corvexa::testing {

// True when the request asked for a streamed reply: its JSON body holds
// "stream": true, or its target is a streaming endpoint (":streamGenerateContent",
// "/converse-stream").
bool wants_stream(const RecordedRequest& request);

// `at`, moved back to the start of the character it falls in: the halves of
// a streamed text are each valid UTF-8.
std::size_t char_boundary(const std::string& text, std::size_t at);

// A 200 with `content_type` whose chunked body is `body` in one piece.
ScriptedReply streamed_reply(std::string_view content_type, std::string body);

}  // namespace corvexa::testing
