// Text frames of the chat socket from outside: whatever the frame, handling
// it ends with frames that are JSON objects naming their type; a frame that
// is JSON the bounded reader refuses (nested deeper than any record holds)
// is answered with one error frame and starts no turn.

#include <cstdint>
#include <memory>
#include <string_view>

#include "api/chat/chat_fakes.h"
#include "api/chat/chat_turn.h"
#include "api/http/json_body.h"
#include "core/serde/json_value.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa;
  using namespace corvexa::api::chat;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto kernel = std::make_shared<testing::FakeChatKernel>();
  const auto radur = kernel->add_agent("helper", "alice").id;
  kernel->readable_uploads = {"upload-1"};
  auto port = std::make_shared<testing::FakeWsPort>();
  const SharedSender sender = std::make_shared<ChatSender>(port);
  const VerboseCell verbose = std::make_shared<std::atomic<std::uint8_t>>(2);
  const ConnectionContext context{std::nullopt, *api::IpAddress::parse("127.0.0.1"), std::nullopt};

  FUZZ_CHECK(!handle_text_message(kernel, radur, text, sender, verbose, context));
  const auto written = port->written();
  for (const std::string& frame : written) {
    const auto parsed = core::serde::parse_json_value(frame);
    FUZZ_CHECK(parsed.has_value() && parsed->is_object());
    const auto type = parsed->find("type");
    FUZZ_CHECK(type != parsed->end() && type->is_string());
  }
  if (api::is_json_text(text) && !core::serde::parse_json_value(text)) {
    FUZZ_CHECK(written.size() == 1);
    FUZZ_CHECK(kernel->turns_started() == 0);
  }
  return 0;
}
