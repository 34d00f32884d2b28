#pragma once

// Replies of the ChatGPT back end and of the GitHub Copilot token exchange,
// for a FakeOpenAiServer that stands in for them: a Responses event stream
// ("data: {event}" lines, optionally cut inside a multi-byte character), an
// OAuth refresh answer and a Copilot token. Header-only.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/fake_openai_server.h"

namespace corvexa::testing {

// A 200 event stream of `events`, one "data:" line each with CRLF endings;
// `split` cuts every event in two writes inside its first multi-byte
// character (or its middle).
inline ScriptedReply responses_stream(const std::vector<Json>& events, bool split = false) {
  ScriptedReply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}};
  reply.chunked = true;
  for (const Json& event : events) {
    const std::string line = "event: " + event.value("type", std::string("message")) + "\r\ndata:" + event.dump(-1, ' ', false) + "\r\n\r\n";
    if (!split) {
      reply.body.push_back({line});
      continue;
    }
    std::size_t cut = line.size() / 2;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0xC0) {
        cut = i + 1;
        break;
      }
    }
    reply.body.push_back({line.substr(0, cut)});
    reply.body.push_back({line.substr(cut), std::chrono::milliseconds(5)});
  }
  return reply;
}

inline ScriptedReply json_reply(const Json& body, int status = 200) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body.push_back({body.dump()});
  return reply;
}

inline ScriptedReply text_reply(int status, std::string body, FakeHeaderList headers = {}) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = std::move(headers);
  reply.body.push_back({std::move(body)});
  return reply;
}

}  // namespace corvexa::testing
