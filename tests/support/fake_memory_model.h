#pragma once

// A small extraction model on the fake provider: requests naming `model`
// are answered by what they ask (the extraction prompt with `memories`, the
// add-or-update decision with "ADD"); any other unscripted request gets a
// 500.

#include <string>
#include <utility>

#include "core/json.h"
#include "support/fake_openai_server.h"

namespace corvexa::testing {

inline FakeOpenAiServer::Responder memory_model_responder(std::string model, Json memories) {
  return [model = std::move(model), memories = std::move(memories)](const RecordedRequest& request) {
    const Json body = request.json();
    if (body.value("model", "") != model) {
      return FakeOpenAiServer::json_reply(500, FakeOpenAiServer::error_body("unscripted", "server_error"));
    }
    if (request.body.find("You are a memory extraction system") != std::string::npos) {
      const Json reply = {{"memories", memories}, {"relations", Json::array()}};
      return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion(reply.dump()));
    }
    return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion(R"({"action":"ADD"})"));
  };
}

}  // namespace corvexa::testing
