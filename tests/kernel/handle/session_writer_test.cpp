// The session writer of the kernel handle: appends to an agent's stored
// conversation outside a turn, never into another agent's session, and
// waits out a turn that holds the session (unless it is that turn's own
// tool asking); and the registry of editors attached to sessions.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "kernel/api/kernel_api.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/handle/session_writer.h"
#include "kernel/kernel_fixture.h"

namespace corvexa::kernel {
namespace {

using types::ContentBlock;

std::vector<ContentBlock> image_and_text() {
  std::vector<ContentBlock> blocks;
  blocks.emplace_back(ContentBlock::Image{"image/png", "aGVsbG8="});
  blocks.emplace_back(ContentBlock::Text{"a caption", std::nullopt});
  return blocks;
}

class SessionWriterTest : public testing::KernelTest {
 protected:
  std::optional<memory::Session> stored(const types::SessionId& session) {
    auto loaded = kernel_->memory_substrate()->get_session(session);
    EXPECT_TRUE(loaded) << loaded.error().display();
    return loaded ? std::move(*loaded) : std::nullopt;
  }
};

TEST_F(SessionWriterTest, InjectingCreatesTheSessionAndRefusesStrangersAndOtherAgents) {
  const auto owner = spawn("owner");
  const auto other = spawn("other");
  const auto handle = kernel_->kernel_handle();
  const auto fresh = types::SessionId::random();

  handle->inject_attachment_blocks(owner, fresh, image_and_text());
  auto created = stored(fresh);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->radur_id, owner);
  ASSERT_EQ(created->messages.size(), 1u);
  EXPECT_EQ(created->messages[0].role, types::Role::User);
  ASSERT_NE(created->messages[0].content.blocks(), nullptr);
  EXPECT_EQ(*created->messages[0].content.blocks(), image_and_text());

  // Another agent's session and an unknown agent write nothing.
  handle->inject_attachment_blocks(other, fresh, image_and_text());
  EXPECT_EQ(stored(fresh)->messages.size(), 1u);
  const auto nowhere = types::SessionId::random();
  handle->inject_attachment_blocks(types::RadurId::random(), nowhere, image_and_text());
  EXPECT_FALSE(stored(nowhere));

  // A ready-made message is appended as it is.
  handle->append_to_session(fresh, owner, types::Message::assistant("sent to the channel"));
  const auto after = stored(fresh);
  ASSERT_EQ(after->messages.size(), 2u);
  EXPECT_EQ(after->messages[1].role, types::Role::Assistant);

  // The API's attachment injection is the same writer.
  auto ports = make_kernel_ports(kernel_);
  ports.messaging->inject_attachment_blocks(owner, fresh, image_and_text());
  EXPECT_EQ(stored(fresh)->messages.size(), 3u);
}

TEST_F(SessionWriterTest, AWriteWaitsForTheTurnHoldingTheSessionUnlessItIsThatTurnsOwn) {
  const auto id = spawn("busy");
  const auto session = kernel_->radur_registry().get(id)->session_id;
  // A turn of the session holds its lock.
  const auto lock = kernel_->turn_locks().session_lock(session);
  ASSERT_TRUE(lock->lock());

  // That turn's own tool writes at once ...
  kernel_->bound_handle(id, session)->append_to_session(session, id, types::Message::user("from the turn"));
  ASSERT_EQ(stored(session)->messages.size(), 1u);

  // ... while anyone else queues behind the turn and writes after it.
  std::thread outsider([&] {
    kernel_->kernel_handle()->inject_attachment_blocks(id, session, image_and_text());
  });
  while (lock->queued() < 2) std::this_thread::yield();
  EXPECT_EQ(stored(session)->messages.size(), 1u);
  auto turn_saved = *stored(session);
  turn_saved.push_message(types::Message::assistant("the turn's reply"));
  ASSERT_TRUE(kernel_->memory_substrate()->save_session(turn_saved));
  lock->unlock();
  outsider.join();

  const auto after = stored(session);
  ASSERT_EQ(after->messages.size(), 3u);
  EXPECT_EQ(after->messages[1].role, types::Role::Assistant);
  EXPECT_NE(after->messages[2].content.blocks(), nullptr);
}

// A terminal that is never asked to run anything.
class IdleTerminal : public runtime::handle::AcpTerminalClient {
 public:
  bool supports_terminal() override { return true; }
  std::expected<runtime::handle::AcpTerminalRunResult, types::CorvexaError> run(
      const std::string&, const std::vector<std::string>&, const std::vector<std::pair<std::string, std::string>>&,
      const std::optional<std::filesystem::path>&, std::optional<std::uint64_t>) override {
    return runtime::handle::AcpTerminalRunResult{};
  }
};

// An editor file system that is never asked either.
class IdleFs : public runtime::handle::AcpFsClient {
 public:
  std::expected<std::string, types::CorvexaError> read_text_file(const std::string&, std::optional<std::uint32_t>,
                                                                 std::optional<std::uint32_t>) override {
    return std::string();
  }
  std::expected<void, types::CorvexaError> write_text_file(const std::string&, const std::string&) override {
    return {};
  }
};

TEST_F(SessionWriterTest, EditorsAttachPerSessionAndKindAndTheLatestWins) {
  const auto handle = kernel_->kernel_handle();
  const auto session = types::SessionId::random();
  EXPECT_EQ(handle->acp_fs_client(session), nullptr);
  EXPECT_EQ(handle->acp_terminal_client(session), nullptr);

  auto first_fs = std::make_shared<IdleFs>();
  auto second_fs = std::make_shared<IdleFs>();
  auto terminal = std::make_shared<IdleTerminal>();
  handle->register_acp_fs_client(session, first_fs);
  handle->register_acp_fs_client(session, second_fs);
  handle->register_acp_terminal_client(session, terminal);
  EXPECT_EQ(handle->acp_fs_client(session), second_fs);
  EXPECT_EQ(first_fs.use_count(), 1);  // the replaced client was released

  // Another handle of the same kernel sees the same registry.
  const auto turn_handle = kernel_->bound_handle(types::RadurId::random(), session);
  EXPECT_EQ(turn_handle->acp_terminal_client(session), terminal);
  EXPECT_EQ(turn_handle->acp_fs_client(types::SessionId::random()), nullptr);

  auto held = handle->acp_fs_client(session);
  handle->unregister_acp_fs_client(session);
  EXPECT_EQ(handle->acp_fs_client(session), nullptr);
  EXPECT_EQ(handle->acp_terminal_client(session), terminal);  // the other kind stays
  EXPECT_EQ(held, second_fs);                                  // a looked-up client stays valid
  handle->unregister_acp_terminal_client(session);
  handle->unregister_acp_terminal_client(session);  // twice is harmless
  EXPECT_EQ(handle->acp_terminal_client(session), nullptr);
}

}  // namespace
}  // namespace corvexa::kernel
