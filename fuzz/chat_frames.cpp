// Text frames of the chat socket from outside: whatever the frame, handling
// it ends with frames that are JSON objects naming their type; a frame that
// is JSON the bounded reader refuses (nested deeper than any record holds)
// is answered with one error frame and starts no turn.
//
// The frame's reference lists (attachments, mentions) are also read from the
// unbounded tree nlohmann's own parser builds of the same text: the readers
// of those lists walk a value of any depth within the record codec's bound,
// and a reference nested beyond it is dropped, never walked.

#include <cstdint>
#include <memory>
#include <string_view>

#include "api/chat/chat_fakes.h"
#include "api/chat/chat_turn.h"
#include "api/http/json_body.h"
#include "api/types/message_records.h"
#include "core/serde/json_value.h"
#include "fuzz_check.h"
#include "json_tree_depth.h"

namespace {

using corvexa::Json;

// Reads both reference lists from `list` (any value): never more references
// than elements, and the tree converts exactly when it nests within the
// codec's bound.
void read_reference_lists(const Json& list) {
  const auto attachments = corvexa::api::collect_valid_refs<corvexa::api::AttachmentRef>(list);
  const auto mentions = corvexa::api::collect_valid_refs<corvexa::api::MentionRef>(list);
  const std::size_t elements = list.is_array() ? list.size() : 0;
  FUZZ_CHECK(attachments.size() <= elements && mentions.size() <= elements);
  const auto tree = corvexa::core::serde::json_to_value(list);
  FUZZ_CHECK(tree.has_value() ==
             (corvexa::fuzzing::container_depth(list) < static_cast<std::size_t>(corvexa::core::serde::kJsonMaxDepth)));
}

void read_unbounded_tree(std::string_view text) {
  const Json tree = corvexa::fuzzing::unbounded_tree(text);
  if (tree.is_discarded()) return;
  read_reference_lists(tree);
  if (!tree.is_object()) return;
  for (const char* key : {"attachments", "mentions"}) {
    if (const auto it = tree.find(key); it != tree.end()) read_reference_lists(*it);
  }
}

}  // namespace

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
  read_unbounded_tree(text);
  return 0;
}
