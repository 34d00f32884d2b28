#pragma once
// A scripted AWS Bedrock runtime on a loopback port: the recording server of
// FakeOpenAiServer with Converse replies. All member functions may be called
// from any thread.

#include <string>
#include <vector>

#include "core/json.h"
#include "support/fake_openai_server.h"

namespace corvexa::testing {

struct FakeBedrockToolUse {
  std::string id;
  std::string name;
  Json input;
};

class FakeBedrockServer : public FakeOpenAiServer {
 public:
  // "http://127.0.0.1:<port>": the driver appends "/model/<id>/converse".
  std::string root_url() const;

  // 200 with a Converse reply.
  void enqueue_converse(std::string text, std::vector<FakeBedrockToolUse> tool_uses = {},
                        std::string stop_reason = "end_turn");
  // `status` with {"message": …}, and a Retry-After when given.
  void enqueue_failure(int status, std::string message, std::optional<std::string> retry_after = std::nullopt);

  static Json converse_body(const std::string& text, const std::vector<FakeBedrockToolUse>& tool_uses,
                            const std::string& stop_reason);
};

}  // namespace corvexa::testing
