// Boot's "proactive_memory" stage says which extractor feeds proactive memory
// and whether recall embeds, deciding in a fixed order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "kernel/boot/boot_stages.h"
#include "kernel/kernel_fixture.h"
#include "support/log_capture.h"

namespace corvexa::kernel {
namespace {

// The kernel fixture unchanged, under a name that makes these boots a suite of their own.
class ProactiveMemoryBootTest : public testing::KernelTest {};

// Boots each configuration in turn over the same home, then checks the decision twice: in the log
// lines and in the resolution the kernel keeps.
TEST_F(ProactiveMemoryBootTest, EachConfigurationLogsItsDecisions) {
  const auto names = boot_stage_names();
  const auto at = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  // Settled before any agent comes back.
  EXPECT_LT(at("proactive_memory"), at("agent_restoration"));

  // Sends the openai provider to the fixture's own server instead of the public service.
  const std::string openai = fmt::format("[provider_urls]\nopenai = \"{}\"\n", server_.base_url());
  // The environment below would otherwise give recall an embedding driver.
  const std::string text_only = "[memory]\nfts_only = true\n";
  // The texts from here on are searched for as parts of the log, so a fragment such as kBypass
  // will do. kTextSearch and kEmbeddings are the two outcomes for recall.
  const std::string kDisabled = "Proactive memory is disabled";
  const std::string kNoCommand =
      "Proactive memory: [extractor_sidecar] has no command; ignoring it and using the built-in extractor";
  const std::string kBypass = "extractor_sidecar is configured, so the built-in LLM extractor";
  const std::string kSidecar = "Proactive memory: out-of-process extractor";
  const std::string kModel = "Proactive memory: model-driven extractor";
  const std::string kTextSearch = "Proactive memory system initialized (text search fallback)";
  const std::string kEmbeddings = "Proactive memory system initialized (with embeddings)";
  struct Case {
    std::string label;
    std::string config;
    // Each entry must occur somewhere in the log; their order is not checked.
    std::vector<std::string> logged;
    std::vector<std::string> not_logged;
    // What the stage records: the form, and the target or program it names.
    MemoryExtractionResolution::Kind kind;
    // Empty unless the row expects a value. Degraded rows leave provider and model out because the
    // loop compares those with the default model instead.
    std::string provider = {}, model = {}, command = {};
  };
  using Kind = MemoryExtractionResolution::Kind;
  // Extraction and recall are decided apart: "recall alone" has the kind Disabled, as nothing is
  // memorized, yet must not log that proactive memory is disabled. "openai:extract-model" splits
  // at the colon into provider and model. The row where the program wins lacks text_only and
  // therefore lists neither recall line.
  const Case cases[] = {
      {"both switches off, even while enabled",
       text_only + "[proactive_memory]\nenabled = true\nauto_memorize = false\nauto_retrieve = false\n",
       {kDisabled},
       {kTextSearch, kEmbeddings},
       Kind::Disabled},
      {"recall alone runs it", text_only + "[proactive_memory]\nauto_memorize = false\n", {kTextSearch}, {kDisabled},
       Kind::Disabled},
      {"a blank program falls back to the model",
       openai + text_only + "[proactive_memory]\nextraction_model = \"openai:extract-model\"\n"
                "[proactive_memory.extractor_sidecar]\ncommand = \"   \"\n",
       {kNoCommand, kModel, kTextSearch},
       {kSidecar},
       Kind::Llm,
       "openai",
       "extract-model"},
      {"the program wins over the model",
       openai + "[proactive_memory]\nextraction_model = \"openai:extract-model\"\n"
                "[proactive_memory.extractor_sidecar]\ncommand = \"/bin/cat\"\n",
       {kBypass, kSidecar},
       {kModel, kNoCommand},
       Kind::Sidecar,
       {},
       {},
       "/bin/cat"},
      {"with an embedding driver",
       openai + "[memory]\nembedding_provider = \"openai\"\nembedding_api_key_env = \"BOOT_EMBED_KEY\"\n",
       {kEmbeddings},
       {kTextSearch},
       Kind::Degraded},
      {"Bedrock, signing with the AWS key of the environment",
       "[memory]\nembedding_provider = \"bedrock\"\nembedding_model = \"amazon.titan-embed-text-v2:0\"\n",
       {kEmbeddings, "Embedding driver ready provider=bedrock model=amazon.titan-embed-text-v2:0 dimensions=1024"},
       {kTextSearch},
       Kind::Degraded},
  };
  // Held across all the boots. BOOT_EMBED_KEY is the variable one row names in
  // embedding_api_key_env; the AWS pair serves the Bedrock row.
  testing::ScopedEnv env{{"BOOT_EMBED_KEY", "sk-embed"}, {"OPENAI_API_KEY", "sk-extract"},
                         {"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"}, {"AWS_SECRET_ACCESS_KEY", "secret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // New for each row and in place before the boot, so a line logged by an earlier row can
    // neither satisfy nor break this one.
    testing::LogCapture log(core::log::Level::Debug);
    boot_kernel(c.config);
    const std::string text = log.text();
    for (const auto& line : c.logged) EXPECT_NE(text.find(line), std::string::npos) << line;
    for (const auto& line : c.not_logged) EXPECT_EQ(text.find(line), std::string::npos) << line;
    const auto resolution = kernel_->extraction_resolution();
    // The resolution is dereferenced from here on, so a boot that recorded none must end the test.
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->kind, c.kind);
    // Without a configured model the target is the default model the
    // kernel runs with.
    const auto& defaults = kernel_->config_snapshot()->default_model;
    EXPECT_EQ(resolution->target.provider, c.kind == Kind::Degraded ? defaults.provider : c.provider);
    EXPECT_EQ(resolution->target.model, c.kind == Kind::Degraded ? defaults.model : c.model);
    // Empty for every row but the one whose program is used; the blank program must not be
    // recorded either.
    EXPECT_EQ(resolution->sidecar_command, c.command);
    // Only a configured model is marked as the operator's.
    EXPECT_EQ(resolution->target.configured.has_value(), c.kind == Kind::Llm);
    // A reason is given exactly when extraction is degraded; the disabled, model and program forms
    // carry none.
    EXPECT_EQ(resolution->reason.empty(), c.kind != Kind::Degraded);
  }
}

}  // namespace
}  // namespace corvexa::kernel
