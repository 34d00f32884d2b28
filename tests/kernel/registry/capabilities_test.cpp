/*
 * Checks how a manifest's profile and capabilities section turn into a list of capabilities, and
 * how grants are kept per agent id. Lists are compared as text in sequence, so a reordered
 * derivation fails as surely as a missing entry.
 */
#include "kernel/registry/capabilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvexa::kernel {
namespace {

using types::Capability;

std::vector<std::string> texts(const std::vector<Capability>& caps) {
  std::vector<std::string> out;
  for (const auto& cap : caps) out.push_back(cap.to_string());
  return out;
}

// The explicit vector selects the overload above; passing the braced list on as it is would call
// this function again without end.
std::vector<std::string> texts(std::initializer_list<Capability> caps) { return texts(std::vector<Capability>(caps)); }

types::RadurManifest with_profile(std::optional<types::ToolProfile> profile) {
  types::RadurManifest m;
  m.name = "a";
  m.profile = profile;
  return m;
}

// With neither a profile nor a section, the manifest yields no capabilities at all.
TEST(ManifestToCapabilities, DerivesFromTheSectionOrTheProfileInAFixedOrder) {
  EXPECT_TRUE(manifest_to_capabilities(with_profile(std::nullopt)).empty());

  // Even the full profile writes memory only under self.*, while it reads everything.
  auto full = with_profile(types::ToolProfile::Full);
  EXPECT_EQ(texts(manifest_to_capabilities(full)),
            texts({Capability::net_connect("*"), Capability::tool_invoke("*"), Capability::memory_read("*"),
                   Capability::memory_write("self.*"), Capability::radur_spawn(), Capability::radur_message("*"),
                   Capability::shell_exec("*")}));

  auto coding = with_profile(types::ToolProfile::Coding);
  // The tool entries come from the profile's own list, so the test pins their place between
  // network and memory, not which tools the profile holds.
  std::vector<Capability> expected{Capability::net_connect("*")};
  for (const auto& tool : types::tool_profile_tools(types::ToolProfile::Coding)) {
    expected.push_back(Capability::tool_invoke(tool));
  }
  expected.push_back(Capability::memory_read("self.*"));
  expected.push_back(Capability::memory_write("self.*"));
  expected.push_back(Capability::shell_exec("*"));
  EXPECT_EQ(texts(manifest_to_capabilities(coding)), texts(expected));

  // A section that names tools replaces the profile entirely.
  auto minimal = with_profile(types::ToolProfile::Minimal);
  minimal.capabilities.tools = {"file_read"};
  EXPECT_EQ(texts(manifest_to_capabilities(minimal)), texts({Capability::tool_invoke("file_read")}));

  // A section without tools lays its own lists over the profile's.
  auto research = with_profile(types::ToolProfile::Research);
  research.capabilities.shell = {"git *"};
  // An empty list that is set differs from an unset one: it takes away the profile's self.* write
  // instead of falling back to it.
  research.capabilities.memory_write = std::vector<std::string>{};
  const auto caps = texts(manifest_to_capabilities(research));
  EXPECT_NE(std::ranges::find(caps, Capability::shell_exec("git *").to_string()), caps.end());
  EXPECT_EQ(std::ranges::find(caps, Capability::shell_exec("*").to_string()), caps.end());
  EXPECT_EQ(std::ranges::find(caps, Capability::memory_write("self.*").to_string()), caps.end());
}

// An id that was never granted anything and one whose grants were revoked both read as an empty
// list.
TEST(CapabilityManager, AGrantReplacesTheWholeList) {
  CapabilityManager grants;
  const auto id = types::RadurId::from_name("a");
  EXPECT_TRUE(grants.grants(id).empty());
  grants.grant(id, {Capability::shell_exec("*"), Capability::radur_spawn()});
  grants.grant(id, {Capability::tool_invoke("file_read")});
  EXPECT_EQ(texts(grants.grants(id)), texts({Capability::tool_invoke("file_read")}));
  grants.revoke_all(id);
  EXPECT_TRUE(grants.grants(id).empty());
}

}  // namespace
}  // namespace corvexa::kernel
