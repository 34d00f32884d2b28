// The boot's repair of each agent's current-session pointer, seen across a
// reboot of the same home.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kernel/kernel_fixture.h"
#include "memory/memory_substrate.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;

class SessionPointers : public KernelTest {
 protected:
  memory::MemorySubstrate& memory() { return *kernel_->memory_substrate(); }
  types::SessionId pointer(const types::RadurId& id) { return kernel_->radur_registry().get(id)->session_id; }

  // Stores `count` messages in the session `id` of `radur`, with `label`.
  void fill(const types::RadurId& radur, const types::SessionId& id, std::size_t count,
            std::optional<std::string> label = std::nullopt) {
    memory::Session session;
    session.id = id;
    session.radur_id = radur;
    session.label = std::move(label);
    for (std::size_t i = 0; i < count; ++i) session.messages.push_back(types::Message::user("m" + std::to_string(i)));
    ASSERT_TRUE(memory().save_session(session));
    // The newest session is chosen by its update time: keep the saves apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void point(const types::RadurId& radur, const types::SessionId& to) {
    ASSERT_TRUE(kernel_->radur_registry().update(radur, [&](types::RadurEntry& e) { e.session_id = to; }));
    ASSERT_TRUE(kernel_->radur_store().save_radur(*kernel_->radur_registry().get(radur)));
  }
};

TEST_F(SessionPointers, TheDashboardSessionIsAdoptedOnceWhenItHoldsMoreAndTheCurrentOneIsUnlabelled) {
  const auto plain = spawn("plain");
  const auto labelled = spawn("labelled");
  const auto plain_start = pointer(plain);
  const auto labelled_start = pointer(labelled);
  fill(plain, plain_start, 3);
  fill(labelled, labelled_start, 3, "mine");
  const auto plain_webui = types::SessionId::for_channel(plain, "webui");
  fill(plain, plain_webui, 12);
  fill(labelled, types::SessionId::for_channel(labelled, "webui"), 12);

  ASSERT_NO_FATAL_FAILURE(boot_kernel());
  EXPECT_EQ(pointer(plain), plain_webui);
  EXPECT_EQ(pointer(labelled), labelled_start);
  // Saved: the next boot finds the pointer already there and keeps it.
  ASSERT_NO_FATAL_FAILURE(boot_kernel());
  EXPECT_EQ(pointer(plain), plain_webui);
}

TEST_F(SessionPointers, APointerThatDanglesOrNamesAnotherAgentsSessionMovesToTheAgentsOwn) {
  const auto other = spawn("other");
  const auto borrower = spawn("borrower");
  const auto lost = spawn("lost");
  const auto borrower_own = pointer(borrower);
  fill(borrower, borrower_own, 1);
  fill(other, pointer(other), 9);
  point(borrower, pointer(other));  // the other agent's, though it has more messages
  // `lost` points at a session that was never stored, and has none.
  ASSERT_TRUE(memory().delete_radur_sessions(lost));
  const auto dangling = pointer(lost);

  ASSERT_NO_FATAL_FAILURE(boot_kernel());
  EXPECT_EQ(pointer(borrower), borrower_own);
  const auto fresh = pointer(lost);
  EXPECT_NE(fresh, dangling);
  auto created = memory().get_session(fresh);
  ASSERT_TRUE(created && *created);
  EXPECT_EQ((*created)->radur_id, lost);
  EXPECT_TRUE((*created)->messages.empty());
}

TEST_F(SessionPointers, AnOwnedPointerMovesOnlyToANewerSessionOfMoreMessages) {
  const auto same = spawn("same");
  const auto more = spawn("more");
  fill(same, pointer(same), 5);
  fill(more, pointer(more), 5);
  const auto same_newer = memory().create_session(same);
  const auto more_newer = memory().create_session(more);
  ASSERT_TRUE(same_newer && more_newer);
  const auto same_start = pointer(same);
  fill(same, same_newer->id, 5);
  fill(more, more_newer->id, 6);

  ASSERT_NO_FATAL_FAILURE(boot_kernel());
  EXPECT_EQ(pointer(same), same_start);
  EXPECT_EQ(pointer(more), more_newer->id);
}

}  // namespace
}  // namespace corvexa::kernel
