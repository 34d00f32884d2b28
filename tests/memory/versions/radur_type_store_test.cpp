// The agent-type store in a temporary home: creating a type (twice, under a
// live agent's name, concurrently), names that would leave the store, the
// versioned overwrite, and a type that reads back as the manifest it describes.

#include "memory/versions/radur_type_store.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "support/temp_dir.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::memory {
namespace {

namespace fs = std::filesystem;
using types::RadurTypeSpec;
using Kind = CreateRadurTypeError::Kind;

// A version store double that records what it was asked and may fail.
struct RecordingVersions final : TemplateVersionRecorder {
  std::vector<std::string> recorded;
  bool fail = false;
  std::expected<void, std::string> record_template_version(std::string_view name, std::string_view,
                                                           std::string_view source) override {
    // Recorded before the failure is reported, so a failing call shows up in the list too.
    recorded.push_back(fmt::format("{}:{}", name, source));
    if (fail) return std::unexpected(std::string("version store down"));
    return {};
  }
};

// A spec that differs only in its description, so a test can tell from the file which attempt
// wrote it.
RadurTypeSpec described(std::string description) {
  RadurTypeSpec spec;
  spec.description = std::move(description);
  return spec;
}

// Lists files in the store whose names contain ".tmp". The directory iterator throws if the store
// directory is missing, so call this only after a successful create.
std::vector<std::string> leftover_temporaries(const fs::path& store) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(store)) {
    if (e.path().filename().string().find(".tmp") != std::string::npos) {
      out.push_back(e.path().filename().string());
    }
  }
  return out;
}

TEST(RadurTypeStore, CreateReadsBackAsTheManifestItDescribes) {
  testing::TempDir home;
  RadurTypeSpec spec;
  // The name passed to the create call wins over the one in the spec.
  spec.name = "ignored";
  spec.description = "Writes release notes";
  // An empty prompt is a value in its own right and must reach the manifest as empty.
  spec.system_prompt = "";
  spec.provider = "openai";
  spec.tools = std::vector<std::string>{"file_read"};
  auto created = create_radur_type_in(home.path(), "release-notes-writer", spec);
  ASSERT_TRUE(created.has_value()) << created.error().display();
  EXPECT_EQ(created->manifest.name, "release-notes-writer");
  EXPECT_EQ(created->manifest.model.system_prompt, "");
  // The spec sets a provider but no model, so the model keeps the manifest's default.
  EXPECT_EQ(created->manifest.model.model, "default");

  const fs::path file = home / "radur-types" / "release-notes-writer.toml";
  // The returned text is exactly what is on disk, and parsing it gives the returned manifest
  // again; callers can use either without reading the file.
  EXPECT_EQ(core::read_file(file).value(), created->toml_text);
  EXPECT_EQ(types::manifest_from_toml_text(created->toml_text).value(), created->manifest);
  EXPECT_EQ(RadurTypeSpec::from_manifest(created->manifest).description, "Writes release notes");
  EXPECT_TRUE(leftover_temporaries(home / "radur-types").empty());

  // An empty spec gives the default manifest but for the name.
  auto plain = create_radur_type_in(home.path(), "A_1", {});
  ASSERT_TRUE(plain.has_value());
  types::RadurManifest expected;
  expected.name = "A_1";
  EXPECT_EQ(plain->manifest, expected);
}

TEST(RadurTypeStore, CreatingTwiceAndNamesOfLiveAgents) {
  testing::TempDir home;
  ASSERT_TRUE(create_radur_type_in(home.path(), "coder", described("first")).has_value());
  // Kept to show that the refused second create, with another description, leaves the first file
  // untouched.
  const std::string before = core::read_file(home / "radur-types" / "coder.toml").value();
  auto again = create_radur_type_in(home.path(), "coder", described("second"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "an agent type with that name already exists");
  EXPECT_EQ(core::read_file(home / "radur-types" / "coder.toml").value(), before);

  // A live agent is recognised by its radur.toml under workspaces/agents. Its name is refused for
  // a type, and no file appears in the store.
  fs::create_directories(home / "workspaces" / "agents" / "helper");
  std::ofstream(home / "workspaces" / "agents" / "helper" / "radur.toml") << "name = \"helper\"\n";
  auto taken = create_radur_type_in(home.path(), "helper", {});
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().kind, Kind::NameTakenByRadur);
  EXPECT_FALSE(fs::exists(home / "radur-types" / "helper.toml"));
}

TEST(RadurTypeStore, EveryEntryPointRefusesNamesThatLeaveTheStore) {
  testing::TempDir home;
  RecordingVersions versions;
  const std::string invalid = "an agent type name must be 1-64 characters of letters, digits, '_' or '-'";
  // Covers a step up, an empty name, a space, a dot, non-ASCII letters and an absolute path. The
  // last matters because joining an absolute path with std::filesystem discards the directory in
  // front of it.
  for (std::string_view name : {"../x", "", "my agent", "a.b", "\u00fcn\u00efcode", "/etc/passwd"}) {
    EXPECT_EQ(radur_type_path_in(home.path(), name).error().display(), invalid) << name;
    EXPECT_EQ(workspace_radur_manifest_path_in(home.path(), name).error().display(), invalid) << name;
    EXPECT_EQ(create_radur_type_in(home.path(), name, {}).error().display(), invalid) << name;
    EXPECT_EQ(claim_and_write(home.path(), name, "x").error().display(), invalid) << name;
    // This entry point returns its error as plain text, so there is no display() call here.
    EXPECT_EQ(persist_radur_type_versioned(versions, home.path(), name, {}, TemplateVersionSource::Toml).error(),
              invalid)
        << name;
  }
  // The length limit is inclusive: 64 characters pass and 65 do not.
  EXPECT_TRUE(radur_type_path_in(home.path(), std::string(64, 'a')).has_value());
  EXPECT_FALSE(radur_type_path_in(home.path(), std::string(65, 'a')).has_value());
  // The name is checked before anything else happens: no version is recorded and not even the
  // store directory is created.
  EXPECT_TRUE(versions.recorded.empty());
  // Where "../x" would have landed if it had been joined to the store path.
  EXPECT_FALSE(fs::exists(home / "x.toml"));
  EXPECT_FALSE(fs::exists(home / "radur-types"));
}

TEST(RadurTypeStore, ConcurrentCreatesOfOneNameHaveExactlyOneWinner) {
  testing::TempDir home;
  constexpr int kThreads = 8;
  std::atomic<int> wins{0};
  std::atomic<int> exists{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while threads run. The rest can
    // be references, as all threads are joined before those variables go away.
    threads.emplace_back([&, i] {
      auto r = create_radur_type_in(home.path(), "racer", described(std::to_string(i)));
      if (r) {
        ++wins;
      } else if (r.error().kind == Kind::AlreadyExists) {
        ++exists;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_EQ(exists.load(), kThreads - 1);
  // The file must parse as a whole manifest, which a mix of several writers' output would hardly
  // do.
  EXPECT_TRUE(types::manifest_from_toml_text(core::read_file(home / "radur-types" / "racer.toml").value()).has_value());
}

TEST(RadurTypeStore, VersionedOverwriteRecordsAndSurvivesAFailingVersionStore) {
  testing::TempDir home;
  RecordingVersions versions;
  types::RadurManifest m;
  m.name = "editor";
  m.description = "v1";
  ASSERT_TRUE(persist_radur_type_versioned(versions, home.path(), "editor", m, TemplateVersionSource::Dashboard));
  // From here on the recorder fails. The second call must still succeed and replace the file,
  // because the version history is secondary to the type itself.
  versions.fail = true;
  m.description = "v2";
  ASSERT_TRUE(persist_radur_type_versioned(versions, home.path(), "editor", m, TemplateVersionSource::RegistryRestore));
  // Both attempts were made, the failing one included, each with the label of its source.
  EXPECT_EQ(versions.recorded, (std::vector<std::string>{"editor:dashboard", "editor:registry-restore"}));
  EXPECT_EQ(types::manifest_from_toml_text(core::read_file(home / "radur-types" / "editor.toml").value())->description,
            "v2");
}

TEST(RadurTypeSpec, ReadsOnlyItsSevenKeys) {
  // A null reads as an absent list, whereas a list that is present is kept.
  auto spec = types::radur_type_spec_from_json(R"({"name":"a","tools":null,"skills":["s"]})");
  ASSERT_TRUE(spec.has_value());
  EXPECT_FALSE(spec->tools.has_value());
  EXPECT_EQ(spec->skills, std::vector<std::string>{"s"});
  // An unknown key is refused rather than skipped, and the message names the keys that are
  // accepted.
  auto extra = types::radur_type_spec_from_json(R"({"name":"a","spec":{}})");
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(extra.error().message,
            "unknown field `spec`, expected one of `name`, `description`, `system_prompt`, `provider`, `model`, "
            "`tools`, `skills`");
  // A repeated key is an error; neither the first nor the last value wins.
  EXPECT_EQ(types::radur_type_spec_from_json(R"({"name":"a","name":"b"})").error().message, "duplicate field `name`");

  types::RadurManifest m;
  RadurTypeSpec spec_lists;
  spec_lists.tools = std::vector<std::string>{};
  spec_lists.skills = std::vector<std::string>{"x"};
  // The two lists go to different places: tools under the manifest's capabilities, skills directly
  // on the manifest.
  spec_lists.apply_to(m);
  EXPECT_TRUE(m.capabilities.tools.empty());
  EXPECT_EQ(m.skills, std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace corvexa::memory
