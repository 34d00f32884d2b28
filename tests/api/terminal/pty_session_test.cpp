// The pseudo-terminal session: a real child on a real pseudo-terminal, its
// size, environment and working directory as the child sees them, output
// in bounded chunks that end with the child, and input that reaches it.

#include "api/terminal/pty_session.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::api::terminal {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Everything the channel delivers until it ends; the chunk sizes in
// `sizes` when asked for.
std::string drain(PtyOutput& output, std::vector<std::size_t>* sizes = nullptr) {
  std::string all;
  std::string chunk;
  while (true) {
    const auto next = output.receive(chunk, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (next != PtyOutput::Next::Chunk) {
      EXPECT_EQ(next, PtyOutput::Next::Ended) << "the channel never ended";
      return all;
    }
    if (sizes) sizes->push_back(chunk.size());
    all += chunk;
  }
}

std::optional<PtyExit> wait_exit(PtySession& session) {
  for (int i = 0; i < 400; ++i) {
    auto status = session.try_wait();
    if (!status) return std::nullopt;
    if (*status) return *status;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

class PtyScript : public ::testing::Test {
 protected:
  // A "shell" that runs `body` and exits.
  std::string script(std::string_view body) {
    const auto path = dir_ / "shell.sh";
    testing::write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(path.c_str(), 0700);
    return path.string();
  }
  TempDir dir_;
};

TEST_F(PtyScript, TheChildSeesItsSizeTermAndNoSecrets) {
  ScopedEnv env{{"OPENAI_API_KEY", "sk-must-not-leak"}, {"CORVEXA_VAULT_KEY", "vault"}};
  auto spawned = PtySession::spawn(
      script("stty size; echo \"T=$TERM\"; echo \"K=${OPENAI_API_KEY-none}${CORVEXA_VAULT_KEY-none}\"; pwd; exit 7"),
      dir_.path(), 0, 0);
  ASSERT_TRUE(spawned) << spawned.error();
  auto& [session, output] = *spawned;
  EXPECT_GT(session->pid(), 0u);
  const std::string printed = drain(*output);
  EXPECT_NE(printed.find("40 120"), std::string::npos) << printed;
  EXPECT_NE(printed.find("T=xterm-256color"), std::string::npos) << printed;
  EXPECT_NE(printed.find("K=nonenone"), std::string::npos) << printed;
  EXPECT_NE(printed.find(std::filesystem::canonical(dir_.path()).string()), std::string::npos) << printed;
  const auto exit = wait_exit(*session);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 7u);
  EXPECT_FALSE(exit->signal);
}

TEST_F(PtyScript, SizeAsAskedAndTmpWithoutHome) {
  ScopedEnv env{{"HOME", std::nullopt}};
  auto spawned = PtySession::spawn(script("stty size; pwd"), std::nullopt, 100, 30);
  ASSERT_TRUE(spawned) << spawned.error();
  const std::string printed = drain(*spawned->second);
  EXPECT_NE(printed.find("30 100"), std::string::npos) << printed;
  EXPECT_NE(printed.find("/tmp"), std::string::npos) << printed;
}

TEST_F(PtyScript, LargeOutputArrivesWholeInBoundedChunks) {
  auto spawned = PtySession::spawn(script("head -c 20000 /dev/zero | tr '\\0' x"), std::nullopt, 0, 0);
  ASSERT_TRUE(spawned) << spawned.error();
  std::vector<std::size_t> sizes;
  const std::string printed = drain(*spawned->second, &sizes);
  EXPECT_EQ(printed, std::string(20000, 'x'));
  for (const std::size_t size : sizes) {
    EXPECT_GE(size, 1u);
    EXPECT_LE(size, kPtyChunkBytes);
  }
}

TEST_F(PtyScript, InputReachesTheChildAndKillEndsIt) {
  auto spawned = PtySession::spawn("/bin/sh", std::nullopt, 0, 0);
  ASSERT_TRUE(spawned) << spawned.error();
  auto& [session, output] = *spawned;
  ASSERT_TRUE(session->write("echo $((6*7))x\n"));
  std::string seen;
  std::string chunk;
  while (seen.find("42x") == std::string::npos &&
         output->receive(chunk, std::chrono::steady_clock::now() + std::chrono::seconds(30)) ==
             PtyOutput::Next::Chunk)
    seen += chunk;
  EXPECT_NE(seen.find("42x"), std::string::npos) << seen;
  EXPECT_TRUE(session->resize(0, 10)) << "0 columns pass through";
  session->kill();
  const auto exit = wait_exit(*session);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->signal, "SIGHUP");
  EXPECT_EQ(exit->code, 1u);
  drain(*output);
}

TEST(PtySession, AShellThatCannotStartIsAnError) {
  const auto spawned = PtySession::spawn("/nonexistent/shell", std::nullopt, 0, 0);
  ASSERT_FALSE(spawned);
  EXPECT_NE(spawned.error().find("/nonexistent/shell"), std::string::npos) << spawned.error();
}

TEST(PtyOutput, AFullChannelHoldsTheProducerUntilTheReceiverGoes) {
  auto output = std::make_shared<PtyOutput>();
  for (std::size_t i = 0; i < kPtyChannelChunks; ++i) ASSERT_TRUE(output->send("x"));
  std::atomic<bool> refused{false};
  std::thread producer([&] { refused = !output->send("one too many"); });
  output->close_receiver();
  producer.join();
  EXPECT_TRUE(refused);
  std::string chunk;
  EXPECT_EQ(output->receive(chunk, std::chrono::steady_clock::now()), PtyOutput::Next::Ended);
}

}  // namespace
}  // namespace corvexa::api::terminal
