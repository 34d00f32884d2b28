#pragma once

// A kernel booted on a temporary home, an OpenAI-compatible fake provider,
// and an agent manifest that talks to it. A home boots with the default
// assistant when it has no agent, so every test's registry starts with it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"
#include "support/fake_agent_manifest.h"
#include "support/fake_openai_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::testing {

class KernelTest : public ::testing::Test {
 protected:
  // A variable no configuration of these tests declares as a provider key,
  // so a manifest may not name it.
  static constexpr std::string_view kAgentKeyEnv = "KERNEL_TEST_AGENT_KEY";

  void SetUp() override { boot_kernel(); }
  void TearDown() override {
    if (kernel_) kernel_->shutdown();
  }

  // Boots (or boots again) on the same home; `config_toml` is written first
  // when given.
  void boot_kernel(const std::string& config_toml = {}) {
    if (kernel_) {
      kernel_->shutdown();
      kernel_.reset();
    }
    if (!config_toml.empty()) write_file(home_ / "config.toml", config_toml);
    auto booted = kernel::boot(home_.path());
    ASSERT_TRUE(booted) << booted.error().display();
    kernel_ = *booted;
  }

  // The agent every empty home boots with.
  static constexpr std::string_view kDefaultAssistant = "assistant";
  types::RadurId assistant_id() const {
    auto entry = kernel_->radur_registry().find_by_name(kDefaultAssistant);
    EXPECT_TRUE(entry) << "the default assistant was not spawned";
    return entry ? entry->id : types::RadurId::random();
  }

  // The agent's row as the store holds it, if it has one.
  std::optional<types::RadurEntry> stored_agent(const types::RadurId& id) const {
    auto stored = kernel_->radur_store().load_all_agents();
    EXPECT_TRUE(stored) << stored.error().display();
    if (!stored) return std::nullopt;
    for (auto& entry : *stored) {
      if (entry.id == id) return std::move(entry);
    }
    return std::nullopt;
  }

  types::RadurManifest manifest(std::string name = "helper") const {
    return fake_agent_manifest(std::move(name), server_);
  }

  types::RadurId spawn(std::string name = "helper") {
    auto id = kernel_->spawn_radur(manifest(std::move(name)));
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::RadurId::random();
  }

  // The body of the request the provider got for one blocking turn of
  // `radur`, answered with `reply`; fails the test (and answers null) unless
  // the turn succeeded with exactly one provider call.
  Json blocking_turn_request(const types::RadurId& radur, const std::string& message,
                             const kernel::SendOptions& options = {}, std::string reply = "Noted.") {
    server_.enqueue_chat(std::move(reply), {}, FakeOpenAiServer::Usage{10, 2});
    const std::size_t before = server_.requests().size();
    auto sent = kernel_->send_message_full(radur, message, options);
    EXPECT_TRUE(sent) << sent.error().display();
    const auto requests = server_.requests();
    if (requests.size() != before + 1) {
      ADD_FAILURE() << "one provider call per turn";
      return Json();
    }
    return requests.back().json();
  }

  // The text of the last user message of a request (its JSON text when not
  // a plain text), passing over the clock-time note a blocking turn ends with.
  static std::string last_user_text(const RecordedRequest& request) {
    std::string out;
    const Json body = request.json();
    for (const auto& m : body["messages"]) {
      if (m["role"] != "user") continue;
      std::string text = m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
      if (!text.starts_with("[Current date/time: ")) out = std::move(text);
    }
    return out;
  }

  // The text of the first system message of a request body; empty without one.
  static std::string system_text_of(const Json& body) {
    if (!body.is_object() || !body.contains("messages")) return {};
    for (const auto& m : body["messages"]) {
      if (m["role"] == "system" && m["content"].is_string()) return m["content"].get<std::string>();
    }
    return {};
  }

  // Streams one turn of `radur` to its end, the provider answering `reply`;
  // answers whether the turn succeeded.
  bool stream_turn(const types::RadurId& radur, std::string message, std::string reply) {
    server_.enqueue_stream({FakeOpenAiServer::text_chunk(std::move(reply)), FakeOpenAiServer::finish_chunk("stop"),
                            FakeOpenAiServer::usage_chunk(8, 2)});
    auto turn = kernel_->send_message_streaming(radur, std::move(message));
    EXPECT_TRUE(turn) << turn.error().display();
    if (!turn) return false;
    while (turn->events.receive()) {
    }
    return turn->result.get().has_value();
  }

  TempDir home_;
  ScopedEnv env_{{kAgentKeyEnv, "sk-agent"}, {"CORVEXA_CONFIG_PATH", std::nullopt}};
  FakeOpenAiServer server_;
  std::shared_ptr<kernel::CorvexaKernel> kernel_;
};

}  // namespace corvexa::testing
