#include "api/terminal/terminal_frames.h"

#include "core/base64.h"
#include "core/serde/json_direct.h"
#include "core/serde/serde.h"
#include "core/utf8.h"

namespace corvexa::api::terminal {

namespace {

Json typed(std::string_view type) {
  Json frame = Json::object();
  frame["type"] = type;
  return frame;
}

}  // namespace

std::expected<ClientMessage, std::string> decode_client_message(std::string_view text) {
  auto message = core::serde::from_json_direct<ClientMessage>(text);
  if (!message) return std::unexpected(message.error().display());
  return std::move(*message);
}

Json started_frame(std::string_view shell, std::uint32_t pid, bool is_root) {
  Json frame = typed("started");
  frame["shell"] = shell;
  frame["pid"] = pid;
  frame["isRoot"] = is_root;
  return frame;
}

Json active_window_frame(std::string_view window_id) {
  Json frame = typed("active_window");
  frame["window_id"] = window_id;
  return frame;
}

Json output_frame(std::string_view chunk) {
  Json frame = typed("output");
  if (core::utf8_valid(chunk)) {
    frame["data"] = chunk;
  } else {
    frame["data"] = core::base64_encode(chunk);
    frame["binary"] = true;
  }
  return frame;
}

Json error_frame(std::string_view content) {
  Json frame = typed("error");
  frame["content"] = content;
  return frame;
}

Json exit_frame(std::uint32_t code, const std::optional<std::string>& signal) {
  Json frame = typed("exit");
  frame["code"] = code;
  frame["signal"] = signal ? Json(*signal) : Json();
  return frame;
}

}  // namespace corvexa::api::terminal
