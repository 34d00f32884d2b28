#pragma once

// The bodies of the communication requests: a message from one agent to
// another (with files named by URL) and a task posted to the shared task
// queue. The agent references are plain texts here; turning them into
// agents is the routes' work. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// One file that goes with a message.
struct Attachment {
  std::string url;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::optional<std::string> caption;
};

constexpr auto serde_describe(core::serde::Tag<Attachment>) {
  using A = Attachment;
  using core::serde::field;
  return core::serde::record<A>("Attachment", field("url", &A::url), field("filename", &A::filename),
                                field("content_type", &A::content_type), field("caption", &A::caption));
}

struct CommsSendRequest {
  std::string from_radur_id;
  std::string to_radur_id;
  std::string message;
  std::optional<std::string> thread_id;
  std::vector<Attachment> attachments;
};

constexpr auto serde_describe(core::serde::Tag<CommsSendRequest>) {
  using R = CommsSendRequest;
  using core::serde::field;
  return core::serde::record<R>("CommsSendRequest", field("from_radur_id", &R::from_radur_id),
                                field("to_radur_id", &R::to_radur_id), field("message", &R::message),
                                field("thread_id", &R::thread_id), field("attachments", &R::attachments).defaulted());
}

struct CommsTaskRequest {
  std::string title;
  std::string description;
  std::optional<std::string> assigned_to;
  std::optional<std::uint64_t> priority;
  std::optional<std::uint32_t> timeout_secs;
};

constexpr auto serde_describe(core::serde::Tag<CommsTaskRequest>) {
  using R = CommsTaskRequest;
  using core::serde::field;
  return core::serde::record<R>("CommsTaskRequest", field("title", &R::title), field("description", &R::description),
                                field("assigned_to", &R::assigned_to), field("priority", &R::priority),
                                field("timeout_secs", &R::timeout_secs));
}

}  // namespace corvexa::types
