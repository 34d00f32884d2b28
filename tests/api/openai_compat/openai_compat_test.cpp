// The OpenAI-compatible endpoints: the wire records on their own, then the
// chat and model routes over a kernel booted on a temporary home with a fake
// provider behind the agent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/openai_compat/openai_routes.h"
#include "api/openai_compat/wire.h"
#include "api/routes/route_fixture.h"
#include "core/base64.h"

namespace corvexa::api::openai_compat {
namespace {

using routes::FakeOpenAiServer;

const std::string kPng = core::base64_encode("\x89PNG\r\n\x1a\n0000");

TEST(OpenAiWire, RequestShapes) {
  struct Case {
    std::string body;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {R"({"model":"a","messages":[]})", ""},
      {R"({"model":"a","messages":[],"max_tokens":50,"temperature":0.2})", ""},
      {R"({"model":"a","messages":[],"max_tokens":null,"temperature":null})", ""},
      {R"({"messages":[]})", "missing field `model`"},
      {R"({"model":"a"})", "missing field `messages`"},
      {R"({"model":"a","messages":[],"stream":null})", "`stream`: invalid type"},
      {R"({"model":"a","messages":[],"max_tokens":-1})", "`max_tokens`: invalid type"},
      {R"({"model":"a","messages":[{"content":"x"}]})", "messages[0]: missing field `role`"},
      {R"({"model":"a","messages":[{"role":"user","content":5}]})", "untagged enum OaiContent"},
      {R"({"model":"a","messages":[{"role":"user","content":[{"type":"audio"}]}]})", "untagged enum OaiContent"},
      {R"({"model":"a","messages":[{"role":"user","content":[{"type":"image_url","image_url":{}}]}]})",
       "untagged enum OaiContent"},
  };
  for (const Case& c : cases) {
    const auto read = read_chat_request(Json::parse(c.body));
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.body << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.body;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
}

TEST(OpenAiWire, MessagesConvertOrAreDropped) {
  const auto read = read_chat_request(Json::parse(R"({"model":"a","stream":true,"messages":[
      {"role":"system","content":"s"},
      {"role":"Assistant","content":""},
      {"role":"assistant","content":null},
      {"role":"user","content":[]},
      {"role":"tool","content":[{"type":"image_url","image_url":{"url":"https://example.com/a.png"}}]},
      {"role":"user","content":[{"type":"text","text":"look"},
                                {"type":"image_url","image_url":{"url":"data:image/png;base64,)" + kPng + R"(","detail":"low"}}]}
  ]})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->stream);
  std::vector<types::Message> kept;
  for (const auto& message : read->messages) {
    if (auto converted = oai_message_to_message(message)) kept.push_back(std::move(*converted));
  }
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].role, types::Role::System);
  // "Assistant" is not "assistant": a user message, with its empty text kept.
  EXPECT_EQ(kept[1].role, types::Role::User);
  EXPECT_EQ(kept[1].content.text_content(), "");
  ASSERT_NE(kept[2].content.blocks(), nullptr);
  EXPECT_EQ(kept[2].content.blocks()->size(), 2u);
  EXPECT_TRUE(kept[2].content.has_images());
}

TEST(OpenAiWire, OnlyWellFormedInlineImagesBecomeBlocks) {
  const std::string too_long(types::kMaxImageBase64Bytes + 4, 'A');
  const std::pair<std::string, bool> cases[] = {
      {"data:image/png;base64," + kPng, true},
      {"data:image/webp;base64," + kPng, true},
      {"data:IMAGE/PNG;base64," + kPng, false},
      {"data:image/svg+xml;base64," + kPng, false},
      {"data:image/png;BASE64," + kPng, false},
      {"data:image/png;base64,", false},
      {"data:image/png;base64" + kPng, false},
      {"data:image/png;base64,abc", false},
      {"data:image/png;base64," + too_long, false},
      {"https://example.com/a.png", false},
  };
  for (const auto& [url, accepted] : cases) {
    const auto block = image_url_to_block(url);
    EXPECT_EQ(block.has_value(), accepted) << url.substr(0, 40);
    if (block) {
      const auto* image = block->get_if<types::ContentBlock::Image>();
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->data, kPng);
    }
  }
}

TEST(OpenAiWire, ChunksWriteOnlyWhatTheyCarry) {
  const CompletionIdentity id{"chatcmpl-x", 7, "helper"};
  EXPECT_EQ(make_chunk(id, ChunkDelta{.role = "assistant"}, std::nullopt),
            R"({"id":"chatcmpl-x","object":"chat.completion.chunk","created":7,"model":"helper",)"
            R"("choices":[{"index":0,"delta":{"role":"assistant"},"finish_reason":null}]})");
  EXPECT_EQ(Json::parse(make_chunk(id, ChunkDelta{}, "stop"))["choices"][0].dump(),
            R"({"index":0,"delta":{},"finish_reason":"stop"})");
  const Json args = Json::parse(make_chunk(id, ChunkDelta{.tool_call = OaiToolCall{.index = 1, .arguments = "{\"a\""}},
                                           std::nullopt));
  EXPECT_EQ(args["choices"][0]["delta"].dump(), R"({"tool_calls":[{"index":1,"function":{"arguments":"{\"a\""}}]})");
  EXPECT_EQ(error_body("upstream error", "server_error").dump(),
            R"({"error":{"message":"upstream error","type":"server_error"}})");
  const CompletionIdentity fresh = new_completion_identity("helper");
  EXPECT_EQ(fresh.id.size(), 45u);
  EXPECT_TRUE(fresh.id.starts_with("chatcmpl-"));
}

class OpenAiRoutesTest : public routes::RouteTest {
 protected:
  HttpResponse chat(const Json& body, std::optional<AuthenticatedApiUser> user = std::nullopt) {
    HttpRequest req = request(body.dump());
    req.params.clear();
    req.user = std::move(user);
    return chat_completions(state_, req);
  }
  static Json user_message(std::string text) { return Json{{"role", "user"}, {"content", std::move(text)}}; }

  // The data of every SSE event, comments left out.
  static std::vector<std::string> data_of(HttpResponse& response) {
    std::vector<std::string> out;
    while (auto piece = response.stream->next({})) {
      if (piece->starts_with(":")) continue;
      EXPECT_TRUE(piece->starts_with("data: ") && piece->ends_with("\n\n")) << *piece;
      out.push_back(piece->substr(6, piece->size() - 8));
    }
    return out;
  }
};

TEST_F(OpenAiRoutesTest, TheModelNamesTheAgentAndOnlyTheLastUserMessageIsSent) {
  for (const std::string& model : std::vector<std::string>{"corvexa:helper", "helper", radur_}) {
    server_.enqueue_chat("<think>plan</think>Hello", {}, FakeOpenAiServer::Usage{12, 3});
    const HttpResponse answer = chat(Json{{"model", model},
                                          {"messages", Json::array({user_message("first question"),
                                                                    Json{{"role", "assistant"}, {"content", "ok"}},
                                                                    user_message("second question")})}});
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const Json body = Json::parse(answer.body);
    EXPECT_EQ(body["object"], "chat.completion");
    EXPECT_EQ(body["model"], "helper") << model;
    EXPECT_EQ(body["choices"][0]["message"]["content"], "Hello");
    EXPECT_EQ(body["choices"][0]["finish_reason"], "stop");
    EXPECT_EQ(body["usage"]["total_tokens"],
              body["usage"]["prompt_tokens"].get<int>() + body["usage"]["completion_tokens"].get<int>());
    const std::string sent = server_.requests().back().body;
    EXPECT_NE(sent.find("second question"), std::string::npos);
    EXPECT_EQ(sent.find("first question"), std::string::npos) << "the agent's session holds the history";
  }
}

TEST_F(OpenAiRoutesTest, RefusalsInTheOpenAiErrorForm) {
  struct Case {
    Json body;
    unsigned status;
    std::string code;
  };
  const std::string stranger = types::RadurId::random().to_string();
  const Case cases[] = {
      {Json{{"model", stranger}, {"messages", Json::array({user_message("hi")})}}, 404, "model_not_found"},
      {Json{{"model", "corvexa:nobody"}, {"messages", Json::array()}}, 404, "model_not_found"},
      {Json{{"model", "helper"}, {"messages", Json::array({Json{{"role", "system"}, {"content", "s"}}})}}, 400,
       "missing_message"},
      {Json{{"model", "helper"}, {"messages", Json::array({user_message("earlier"), user_message("")})}}, 400,
       "missing_message"},
  };
  for (const Case& c : cases) {
    const HttpResponse answer = chat(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body.dump();
    const Json error = Json::parse(answer.body)["error"];
    EXPECT_EQ(error["code"], c.code) << answer.body;
    EXPECT_EQ(error["type"], "invalid_request_error");
  }
  EXPECT_NE(Json::parse(chat(cases[0].body).body)["error"]["message"].get<std::string>().find(stranger),
            std::string::npos);
  // Another user's agent is as unknown as a missing one, and not listed.
  const AuthenticatedApiUser bob{"bob", types::UserId::random(), types::UserRole::User};
  EXPECT_EQ(chat(Json{{"model", "helper"}, {"messages", Json::array({user_message("hi")})}}, bob).status, 404u);
  HttpRequest list;
  list.user = bob;
  EXPECT_EQ(Json::parse(list_openai_models(state_, list).body)["data"].size(), 0u);
  // A failed turn says nothing of why.
  server_.enqueue_provider_error(400, "secret detail", "invalid_request_error");
  const HttpResponse failed = chat(Json{{"model", "helper"}, {"messages", Json::array({user_message("hi")})}});
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, R"({"error":{"message":"Radur processing failed","type":"server_error"}})");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(OpenAiRoutesTest, AnImageReachesTheModelOnlyWithoutStreaming) {
  const Json content = Json::array({Json{{"type", "text"}, {"text", "What is this?"}},
                                    Json{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + kPng}}}}});
  const Json messages = Json::array({Json{{"role", "user"}, {"content", content}}});
  const HttpResponse refused = chat(Json{{"model", "helper"}, {"stream", true}, {"messages", messages}});
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(Json::parse(refused.body)["error"]["code"], "streaming_vision_unsupported");

  server_.enqueue_chat("A tiny picture.");
  const HttpResponse answer = chat(Json{{"model", "helper"}, {"messages", messages}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const std::string sent = server_.requests().back().body;
  EXPECT_NE(sent.find("What is this?"), std::string::npos);
  EXPECT_NE(sent.find(kPng), std::string::npos) << sent.substr(0, 2000);
}

TEST_F(OpenAiRoutesTest, AStreamCarriesTextAndToolCallsThenStopAndDone) {
  server_.enqueue_stream({FakeOpenAiServer::tool_call_chunk(0, "call_1", "no_such_tool", ""),
                          FakeOpenAiServer::tool_call_chunk(0, "", "", "{\"a\":"),
                          FakeOpenAiServer::tool_call_chunk(0, "", "", "1}"),
                          FakeOpenAiServer::finish_chunk("tool_calls")});
  server_.enqueue_stream({FakeOpenAiServer::text_chunk("Hel"), FakeOpenAiServer::text_chunk(" lo"),
                          FakeOpenAiServer::finish_chunk("stop")});
  HttpResponse answer = chat(Json{{"model", "helper"}, {"stream", true}, {"messages", Json::array({user_message("go")})}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.headers.get("content-type"), "text/event-stream");
  const auto data = data_of(answer);
  ASSERT_GE(data.size(), 4u);
  EXPECT_EQ(data.back(), "[DONE]");
  std::vector<Json> chunks;
  for (std::size_t i = 0; i + 1 < data.size(); ++i) chunks.push_back(Json::parse(data[i]));
  const Json first = chunks.front();
  EXPECT_EQ(first["choices"][0]["delta"], Json({{"role", "assistant"}}));
  std::string text, arguments;
  for (const Json& chunk : chunks) {
    EXPECT_EQ(chunk["id"], first["id"]);
    EXPECT_EQ(chunk["created"], first["created"]);
    EXPECT_EQ(chunk["model"], "helper");
    const Json& delta = chunk["choices"][0]["delta"];
    if (delta.contains("content")) text += delta["content"].get<std::string>();
    if (!delta.contains("tool_calls")) continue;
    const Json& call = delta["tool_calls"][0];
    EXPECT_EQ(call["index"], 0);
    if (call.contains("id")) {
      EXPECT_EQ(call["id"], "call_1");
      EXPECT_EQ(call["type"], "function");
      EXPECT_EQ(call["function"], Json({{"name", "no_such_tool"}, {"arguments", ""}}));
    } else {
      arguments += call["function"]["arguments"].get<std::string>();
    }
  }
  EXPECT_EQ(text, "Hel lo");
  EXPECT_EQ(arguments, "{\"a\":1}");
  EXPECT_EQ(chunks.back()["choices"][0], Json::parse(R"({"index":0,"delta":{},"finish_reason":"stop"})"));
}

TEST_F(OpenAiRoutesTest, AFilteredReplyEndsWithTheErrorEvent) {
  server_.enqueue_stream({FakeOpenAiServer::text_chunk("par"), FakeOpenAiServer::finish_chunk("content_filter")});
  HttpResponse answer = chat(Json{{"model", "helper"}, {"stream", true}, {"messages", Json::array({user_message("go")})}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const auto data = data_of(answer);
  ASSERT_GE(data.size(), 3u);
  EXPECT_EQ(data.back(), "[DONE]");
  EXPECT_EQ(data[data.size() - 2], R"({"error":{"message":"upstream error","type":"server_error"}})");
}

TEST_F(OpenAiRoutesTest, EveryAgentIsListedAsAModel) {
  ASSERT_TRUE(state_.kernel->ports().lifecycle->spawn_radur(fake_manifest("two words: yes"), std::nullopt));
  HttpRequest req;
  const Json body = Json::parse(list_openai_models(state_, req).body);
  EXPECT_EQ(body["object"], "list");
  std::vector<std::string> ids;
  for (const Json& model : body["data"]) {
    ids.push_back(model["id"].get<std::string>());
    EXPECT_EQ(model["object"], "model");
    EXPECT_EQ(model["owned_by"], "corvexa");
    EXPECT_EQ(model["created"], body["data"][0]["created"]);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"corvexa:assistant", "corvexa:helper", "corvexa:two words: yes"}));
}

}  // namespace
}  // namespace corvexa::api::openai_compat
