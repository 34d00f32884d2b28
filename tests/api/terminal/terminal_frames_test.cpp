// The terminal socket's frames as the browser sends them and as the daemon
// writes them.

#include "api/terminal/terminal_frames.h"

#include <gtest/gtest.h>

#include "core/serde/serde.h"

namespace corvexa::api::terminal {
namespace {

TEST(ClientFrames, ReadAsTheBrowserSendsThem) {
  auto input = decode_client_message(R"({"data":"ls\n","type":"input"})");
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(std::get<ClientMessage::Input>(input->value).data, "ls\n");

  auto resize = decode_client_message(R"({"type":"resize","cols":120,"rows":40,"extra":true})");
  ASSERT_TRUE(resize) << resize.error();
  EXPECT_EQ(std::get<ClientMessage::Resize>(resize->value).cols, 120);
  EXPECT_EQ(std::get<ClientMessage::Resize>(resize->value).rows, 40);

  auto window = decode_client_message(R"(["switch_window","@3"])");
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(std::get<ClientMessage::SwitchWindow>(window->value).window, "@3");

  auto sized = decode_client_message(R"(["resize",80,24])");
  ASSERT_TRUE(sized) << sized.error();
  EXPECT_EQ(std::get<ClientMessage::Resize>(sized->value).rows, 24);

  auto close = decode_client_message(R"({"type":"close","reason":"bye"})");
  ASSERT_TRUE(close) << close.error();
  EXPECT_TRUE(std::holds_alternative<ClientMessage::Close>(close->value));

  for (std::string_view bad : {
           R"({"type":"resize","cols":120})",
           R"({"type":"resize","cols":70000,"rows":40})",
           R"({"type":"resize","cols":-1,"rows":40})",
           R"({"type":"Input","data":"x"})",
           R"({"type":"input","data":"a","data":"b"})",
           R"({"type":"input","data":5})",
           R"({"data":"x"})",
           R"(["resize",80])",
           R"(["resize",80,24,1])",
           R"(not json)",
       }) {
    // Read straight from the frame's text, refused with the tree reader's
    // own words and position.
    const auto refused = decode_client_message(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), core::serde::from_json<ClientMessage>(bad).error().display()) << bad;
  }
}

TEST(ServerFrames, KeysInTheirOrder) {
  EXPECT_EQ(started_frame("bash", 42, false).dump(), R"({"type":"started","shell":"bash","pid":42,"isRoot":false})");
  EXPECT_EQ(active_window_frame("@3").dump(), R"({"type":"active_window","window_id":"@3"})");
  EXPECT_EQ(output_frame("ls\r\n").dump(), R"({"type":"output","data":"ls\r\n"})");
  // Half of "é": the chunk is not text on its own, so it goes as Base64.
  EXPECT_EQ(output_frame("a\xc3").dump(), R"({"type":"output","data":"YcM=","binary":true})");
  EXPECT_EQ(error_frame("Invalid JSON").dump(), R"({"type":"error","content":"Invalid JSON"})");
  EXPECT_EQ(exit_frame(0, std::nullopt).dump(), R"({"type":"exit","code":0,"signal":null})");
  EXPECT_EQ(exit_frame(1, std::string("SIGHUP")).dump(), R"({"type":"exit","code":1,"signal":"SIGHUP"})");
}

}  // namespace
}  // namespace corvexa::api::terminal
