/*
 * Decides how a request wants its answer and builds the streamed form of it.
 */
#include "support/fake_native_wire.h"

namespace corvexa::testing {

bool wants_stream(const RecordedRequest& request) {
  if (request.target.find(":streamGenerateContent") != std::string::npos) return true;
  if (request.path.ends_with("/converse-stream")) return true;
  // Anything thrown while reading the body, such as a "stream" that is no boolean, counts as not
  // streaming.
  try {
    return request.json().value("stream", false);
  } catch (...) {
    return false;
  }
}

// In "éa", offset 1 is a continuation byte (0xA9), so the result is 0.
std::size_t char_boundary(const std::string& text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

ScriptedReply streamed_reply(std::string_view content_type, std::string body) {
  ScriptedReply out;
  out.headers = {{"Content-Type", std::string(content_type)}};
  out.chunked = true;
  out.body.push_back({std::move(body)});
  return out;
}

}  // namespace corvexa::testing
