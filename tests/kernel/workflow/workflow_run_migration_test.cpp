// The run file of older versions at boot: its runs move into the store once
// (the file renamed to .json.bak), join the engine's table, and a run that a
// restart interrupted long ago fails as any stored one would; a file that
// does not read stays where it is and nothing is imported.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/fs.h"
#include "kernel/kernel_fixture.h"
#include "kernel/workflow/workflow_engine.h"
#include "memory/workflow_store.h"
#include "support/log_capture.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDone = "0b0f6a2e-7c1d-4f3a-9e21-5d6c7b8a9f01";
constexpr std::string_view kRunning = "1c1f6a2e-7c1d-4f3a-9e21-5d6c7b8a9f02";
constexpr std::string_view kPaused = "2d2f6a2e-7c1d-4f3a-9e21-5d6c7b8a9f03";
constexpr std::string_view kWorkflow = "9a9f6a2e-7c1d-4f3a-9e21-5d6c7b8a9f00";

std::string legacy_runs() {
  const std::string hash(64, 'a');
  return std::string("[\n") +
         R"({"id": ")" + std::string(kDone) + R"(", "workflow_id": ")" + std::string(kWorkflow) +
         R"(", "workflow_name": "digest", "input": "in", "state": "completed", "step_results": [{"step_name": "s",
         "radur_id": "r", "radur_name": "a", "prompt": "p", "output": "o", "input_tokens": 1, "output_tokens": 2,
         "duration_ms": 3}], "total_steps": 1, "output": "done", "error": null,
         "started_at": "2025-03-01T12:00:00Z", "completed_at": "2025-03-01 12:00:05+0000", "future_key": [1]},)" +
         R"({"id": "{)" + std::string(kRunning) + R"(}", "workflow_id": ")" + std::string(kWorkflow) +
         R"(", "workflow_name": "digest", "input": "in", "state": "running", "step_results": [],
         "started_at": "2025-03-01T12:00:00Z"},)" +
         R"({"id": ")" + std::string(kPaused) + R"(", "workflow_id": ")" + std::string(kWorkflow) +
         R"(", "workflow_name": "digest", "input": "in", "state": {"paused": {"resume_token_hash": ")" + hash +
         R"(", "reason": "wait", "paused_at": "2025-03-01T12:00:00Z"}}, "step_results": [],
         "started_at": "2025-03-01T12:00:00Z", "paused_variables": {"k": "v"}})" + "\n]\n";
}

using Kind = WorkflowRunState::Kind;

class WorkflowRunMigrationTest : public testing::KernelTest {
 protected:
  fs::path legacy() const { return home_ / "data" / "workflow_runs.json"; }
  std::int64_t stored() const {
    auto count = memory::WorkflowStore(kernel_->memory_substrate()->pool()).count_runs();
    EXPECT_TRUE(count) << count.error().display();
    return count.value_or(-1);
  }
};

TEST_F(WorkflowRunMigrationTest, LegacyRunsMoveIntoTheStoreOnceAndAreRecovered) {
  testing::write_file(legacy(), legacy_runs());
  testing::LogCapture log;
  boot_kernel();
  EXPECT_EQ(log.count("Migrated 3 workflow run(s) from JSON to SQLite"), 1u) << log.text();
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_TRUE(fs::exists(home_ / "data" / "workflow_runs.json.bak"));
  EXPECT_EQ(stored(), 3);

  auto& engine = kernel_->workflows();
  const auto done = engine.get_run(*core::Uuid::parse(kDone));
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->state.is(Kind::Completed));
  EXPECT_EQ(done->output, "done");
  ASSERT_EQ(done->step_results.size(), 1u);
  EXPECT_EQ(done->step_results[0].duration_ms, 3u);
  ASSERT_TRUE(done->completed_at);
  EXPECT_EQ(core::format_rfc3339(*done->completed_at), "2025-03-01T12:00:05Z");
  // Left running by a daemon long gone: failed like any stored run.
  const auto running = engine.get_run(*core::Uuid::parse(kRunning));
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->state.is(Kind::Failed));
  EXPECT_EQ(running->error, "Interrupted by daemon restart");
  const auto paused = engine.get_run(*core::Uuid::parse(kPaused));
  ASSERT_TRUE(paused);
  ASSERT_TRUE(paused->state.is(Kind::Paused));
  EXPECT_EQ(paused->state.reason, "wait");
  EXPECT_EQ(paused->state.resume_token_hash, std::string(64, 'a'));

  // A file put back beside a filled store is left unread.
  testing::write_file(legacy(), legacy_runs());
  testing::LogCapture again;
  boot_kernel();
  EXPECT_EQ(again.count("Migrated"), 0u);
  EXPECT_TRUE(fs::exists(legacy()));
  EXPECT_EQ(stored(), 3);
}

// A file that does not read is reported and kept, and no run of it is
// stored: one bad element spoils the whole file.
TEST_F(WorkflowRunMigrationTest, AnUnreadableFileIsKeptAndNothingIsImported) {
  const struct {
    std::string_view name;
    std::string text;
    std::string_view error;
  } cases[] = {
      {"not json", "{{", "Failed to parse "},
      {"bad state", "[" + legacy_runs().substr(2, legacy_runs().size() - 5) + R"(,{"id": ")" +
                        std::string(kWorkflow) + R"(", "workflow_id": ")" + std::string(kWorkflow) +
                        R"(", "workflow_name": "n", "input": "", "state": "sleeping", "step_results": [],
                        "started_at": "2025-03-01T12:00:00Z"}])",
       "unknown variant `sleeping`"},
      {"missing field", R"([{"id": ")" + std::string(kDone) + R"("}])", "missing field `workflow_id`"},
  };
  for (const auto& c : cases) {
    testing::write_file(legacy(), c.text);
    testing::LogCapture log;
    boot_kernel();
    const std::string logged = log.text();
    EXPECT_EQ(log.count("Failed to migrate workflow runs from JSON to SQLite: "), 1u) << c.name << "\n" << logged;
    EXPECT_NE(logged.find(c.error), std::string::npos) << c.name << "\n" << logged;
    EXPECT_TRUE(fs::exists(legacy())) << c.name;
    EXPECT_EQ(stored(), 0) << c.name;
  }
}

}  // namespace
}  // namespace corvexa::kernel
