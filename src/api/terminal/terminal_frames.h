#pragma once

// The web terminal socket's frames: what the browser sends (keystrokes, a
// new size, a tmux window to switch to, a request to close), read from one
// text frame, and the JSON objects the daemon sends back, each with "type"
// first.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "core/serde/describe.h"

namespace corvexa::api::terminal {

// A browser frame. The tag is "type", anywhere among the keys; every field
// is required, keys a variant does not list are ignored, and the array form
// (the tag first, then the fields in order) reads too.
struct ClientMessage {
  struct Input {
    std::string data;
  };
  struct Resize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
  };
  struct SwitchWindow {
    std::string window;
  };
  struct Close {};
  std::variant<Input, Resize, SwitchWindow, Close> value;
};

constexpr auto serde_describe(serde::Tag<ClientMessage::Input>) {
  return serde::record<ClientMessage::Input>("Input", serde::field("data", &ClientMessage::Input::data));
}
constexpr auto serde_describe(serde::Tag<ClientMessage::Resize>) {
  using R = ClientMessage::Resize;
  return serde::record<R>("Resize", serde::field("cols", &R::cols), serde::field("rows", &R::rows));
}
constexpr auto serde_describe(serde::Tag<ClientMessage::SwitchWindow>) {
  using W = ClientMessage::SwitchWindow;
  return serde::record<W>("SwitchWindow", serde::field("window", &W::window));
}
constexpr auto serde_describe(serde::Tag<ClientMessage::Close>) {
  return serde::record<ClientMessage::Close>("Close");
}
constexpr auto serde_describe(serde::Tag<ClientMessage>) {
  using M = ClientMessage;
  return serde::internally_tagged("ClientMessage", "type", &M::value, serde::alternative<M::Input>("Input", "input"),
                                  serde::alternative<M::Resize>("Resize", "resize"),
                                  serde::alternative<M::SwitchWindow>("SwitchWindow", "switch_window"),
                                  serde::alternative<M::Close>("Close", "close"));
}

// One frame's text as a ClientMessage, through the bounded JSON reader; the
// error is the reader's text.
std::expected<ClientMessage, std::string> decode_client_message(std::string_view text);

// {"type":"started","shell","pid","isRoot"}.
Json started_frame(std::string_view shell, std::uint32_t pid, bool is_root);
// {"type":"active_window","window_id"}.
Json active_window_frame(std::string_view window_id);
// {"type":"output","data"} for a chunk that is valid UTF-8 as a whole, else
// {"type":"output","data":<Base64>,"binary":true}.
Json output_frame(std::string_view chunk);
// {"type":"error","content"}.
Json error_frame(std::string_view content);
// {"type":"exit","code","signal"}, "signal" null when none.
Json exit_frame(std::uint32_t code, const std::optional<std::string>& signal);

}  // namespace corvexa::api::terminal
