// The execution backend kind: its names in every format and its refusals;
// the [tool_exec] section with its SSH and Daytona sub-tables.

#include "types/tool/tool_exec.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/hex.h"

namespace corvexa::types {
namespace {

using testing::hex;
using testing::unhex;
using K = BackendKind;

// A section holding one kind, as the configuration and the manifest hold it.
struct Holder {
  BackendKind kind = BackendKind::Local;
};
// A TOML document is a table at its root, so a bare kind cannot be written as one; this record
// gives it a key to stand under.
constexpr auto serde_describe(serde::Tag<Holder>) {
  return serde::record<Holder>("Holder", serde::field("kind", &Holder::kind));
}

TEST(BackendKind, WritesItsLowerCaseNameInEveryFormat) {
  struct Case {
    K kind;
    std::string_view name;
    std::string_view msgpack;
  };
  // The expected bytes are a MessagePack short string: a0 plus the length, then the name. "ssh"
  // has three letters and so starts with a3.
  const Case cases[] = {
      {K::Local, "local", "a56c6f63616c"},
      {K::Docker, "docker", "a6646f636b6572"},
      {K::Ssh, "ssh", "a3737368"},
      {K::Daytona, "daytona", "a7646179746f6e61"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serde::name_of(c.kind), c.name);
    EXPECT_EQ(serde::to_json(c.kind), fmt::format("\"{}\"", c.name));
    // Both sides go through hex so that a mismatch prints as readable digits.
    EXPECT_EQ(hex(serde::to_msgpack(c.kind)), hex(unhex(c.msgpack))) << c.name;
    EXPECT_EQ(serde::to_toml(Holder{c.kind}).value(), fmt::format("kind = \"{}\"\n", c.name));
    EXPECT_EQ(serde::from_msgpack<K>(unhex(c.msgpack)).value(), c.kind);
  }
}

TEST(BackendKind, ReadsTheNameOrItsOneKeyForm) {
  struct Case {
    std::string_view json;
    std::string_view out;
  };
  // The one-key form is an object whose only key is the name and whose value is null. Names are
  // case-sensitive, and an empty string is reported as an unknown variant, not as a missing value.
  const Case cases[] = {
      {R"("daytona")", "daytona"},
      {R"({"ssh": null})", "ssh"},
      {R"("Local")", "error: unknown variant `Local`, expected one of `local`, `docker`, `ssh`, `daytona`"},
      {R"("")", "error: unknown variant ``, expected one of `local`, `docker`, `ssh`, `daytona`"},
      {"1", "error: invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) {
    auto k = serde::from_json<K>(c.json);
    // Folds success and failure into one string, so that a single table can hold both kinds of
    // expectation.
    EXPECT_EQ(k ? std::string(serde::name_of(*k)) : "error: " + k.error().message, c.out) << c.json;
  }
  // MessagePack: a byte string like a string, and the position.
  EXPECT_EQ(serde::from_msgpack<K>(unhex("c4 03 737368")).value(), K::Ssh);
  // Positions count from zero in the order local, docker, ssh, daytona, so 1 is docker. JSON
  // refuses the same number above.
  EXPECT_EQ(serde::from_msgpack<K>(unhex("01")).value(), K::Docker);
}

TEST(BackendKind, TomlTakesAnEmptyTableOrArrayAsTheOneKeyForm) {
  // TOML has no null, so an empty table or array stands in for it as the value of the one key. The
  // last text builds the same nested table with a header.
  const std::string_view texts[] = {R"(kind = "docker")", "kind = { docker = {} }", "kind = { docker = [] }",
                                    "[kind.docker]\n"};
  for (std::string_view text : texts) {
    auto h = serde::from_toml<Holder>(text);
    ASSERT_TRUE(h) << text << "\n" << h.error().display();
    EXPECT_EQ(h->kind, K::Docker) << text;
  }
  // The array must be empty: one element inside it is already content that the kind cannot hold.
  EXPECT_FALSE(serde::from_toml<Holder>("kind = { docker = [1] }"));
  EXPECT_FALSE(serde::from_toml<Holder>(R"(kind = "DOCKER")"));
}

// Reads a section and then validates it. The "read: " prefix keeps a failure to parse apart from a
// failed validation, whose text is returned as it is.
std::string validation(std::string_view toml) {
  auto section = serde::from_toml<ToolExecConfig>(toml);
  if (!section) return "read: " + section.error().display();
  auto valid = section->validate();
  return valid ? "ok" : valid.error();
}

TEST(ToolExecConfig, ValidationTexts) {
  struct Case {
    std::string_view toml;
    std::string_view out;
  };
  // Only the first problem is reported, so the order of checks matters. A zero timeout comes
  // before the sub-table: kind ssh with timeout 0 and no [ssh] gives the timeout text. Then host
  // precedes user, and api_url precedes api_key_env. Blank means only whitespace, including the
  // wide space U+3000. A bare [daytona] passes because its defaults are filled in, while [ssh]
  // needs a host and a user.
  const Case cases[] = {
      {"", "ok"},
      {"default_timeout_secs = 0", "tool_exec.default_timeout_secs is 0, which would fail every local command "
                                   "immediately; omit the key to inherit tool_timeout_secs"},
      {"kind = \"ssh\"\ndefault_timeout_secs = 0",
       "tool_exec.default_timeout_secs is 0, which would fail every local command immediately; omit the key to "
       "inherit tool_timeout_secs"},
      {"kind = \"ssh\"", "tool_exec.kind = \"ssh\" but [tool_exec.ssh] subtable is missing"},
      {"kind = \"ssh\"\n[ssh]\nhost = \"   \"\nuser = \"\"", "tool_exec.ssh.host is empty"},
      {"kind = \"ssh\"\n[ssh]\nhost = \"h\"\nuser = \"\\u3000\"", "tool_exec.ssh.user is empty"},
      {"kind = \"ssh\"\n[ssh]\nhost = \"h\"\nuser = \"u\"", "ok"},
      {"kind = \"daytona\"", "tool_exec.kind = \"daytona\" but [tool_exec.daytona] subtable is missing"},
      {"kind = \"daytona\"\n[daytona]\napi_url = \" \"\napi_key_env = \"\"", "tool_exec.daytona.api_url is empty"},
      {"kind = \"daytona\"\n[daytona]\napi_key_env = \"\"", "tool_exec.daytona.api_key_env is empty"},
      {"kind = \"daytona\"\n[daytona]", "ok"},
      {"kind = \"local\"\n[ssh]\nhost = \"\"", "ok"},  // an inactive sub-table is not examined
      {"kind = \"docker\"\ndefault_timeout_secs = 1", "ok"},
      {"backend = \"ssh\"", "ok"},                          // an unknown key is skipped; kind stays local
  };
  for (const auto& c : cases) EXPECT_EQ(validation(c.toml), c.out) << c.toml;
  EXPECT_NE(validation("kind = \"SSH\"").find("unknown variant `SSH`"), std::string::npos);
  EXPECT_NE(std::string(kNonLocalToolExecWarning).find("tool calls still execute on the daemon host \u2014"),
            std::string::npos);
}

TEST(ToolExecConfig, DefaultsAndWrittenForms) {
  auto empty = serde::from_toml<ToolExecConfig>("").value();
  EXPECT_EQ(empty, ToolExecConfig{});
  // Sub-tables that are not set are left out, not written as null.
  EXPECT_EQ(serde::to_json(empty), R"({"kind":"local"})");
  EXPECT_EQ(serde::to_toml(empty).value(), "kind = \"local\"\n");

  // A bare header is enough to make the optional sub-table present, with each key at its default.
  // Nothing is validated here; the empty host would be refused by validate.
  auto section = serde::from_toml<ToolExecConfig>("kind = \"ssh\"\n[ssh]\n[daytona]\n").value();
  ASSERT_TRUE(section.ssh && section.daytona);
  EXPECT_EQ(*section.ssh, SshBackendConfig{});
  EXPECT_EQ(section.ssh->port, 22);
  EXPECT_EQ(section.ssh->timeout_secs, 60u);
  EXPECT_EQ(section.daytona->api_key_env, "DAYTONA_API_KEY");
  EXPECT_EQ(section.daytona->image, "ubuntu:22.04");
  EXPECT_EQ(section.daytona->timeout_secs, 120u);
  EXPECT_EQ(section.daytona->workspace_prefix, "corvexa");
  EXPECT_EQ(serde::to_json(*section.ssh), R"({"host":"","port":22,"user":"","timeout_secs":60})");
  EXPECT_EQ(serde::from_json<ToolExecConfig>(serde::to_json(section)).value(), section);
  // Position 1 is right after the opening brace, so api_url must be the first key and its default
  // an https address.
  EXPECT_EQ(serde::to_json(DaytonaBackendConfig{}).find("\"api_url\":\"https://"), 1u);

  // Ranges of the sub-tables; a null optional in JSON is absent.
  EXPECT_TRUE(serde::from_toml<SshBackendConfig>("port = 65535"));
  // One past the largest 16-bit port is an error and does not wrap round to 0.
  auto big = serde::from_toml<SshBackendConfig>("port = 65536");
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().display().find("invalid value: integer `65536`, expected u16"), std::string::npos);
  // Null is refused for a plain string, though leaving the key out yields the default.
  EXPECT_FALSE(serde::from_json<SshBackendConfig>(R"({"host": null})"));
  EXPECT_FALSE(serde::from_json<SshBackendConfig>(R"({"key_path": null})").value().key_path);
  // A misspelt key is skipped without an error, so host stays empty. With kind ssh, validate then
  // reports the empty host.
  EXPECT_EQ(serde::from_toml<SshBackendConfig>("hostname = \"x\"").value().host, "");
}

}  // namespace
}  // namespace corvexa::types
