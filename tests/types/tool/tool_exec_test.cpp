// The execution backend kind: its names in every format and its refusals.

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
constexpr auto serde_describe(serde::Tag<Holder>) {
  return serde::record<Holder>("Holder", serde::field("kind", &Holder::kind));
}

TEST(BackendKind, WritesItsLowerCaseNameInEveryFormat) {
  struct Case {
    K kind;
    std::string_view name;
    std::string_view msgpack;
  };
  const Case cases[] = {
      {K::Local, "local", "a56c6f63616c"},
      {K::Docker, "docker", "a6646f636b6572"},
      {K::Ssh, "ssh", "a3737368"},
      {K::Daytona, "daytona", "a7646179746f6e61"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serde::name_of(c.kind), c.name);
    EXPECT_EQ(serde::to_json(c.kind), fmt::format("\"{}\"", c.name));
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
  const Case cases[] = {
      {R"("daytona")", "daytona"},
      {R"({"ssh": null})", "ssh"},
      {R"("Local")", "error: unknown variant `Local`, expected one of `local`, `docker`, `ssh`, `daytona`"},
      {R"("")", "error: unknown variant ``, expected one of `local`, `docker`, `ssh`, `daytona`"},
      {"1", "error: invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) {
    auto k = serde::from_json<K>(c.json);
    EXPECT_EQ(k ? std::string(serde::name_of(*k)) : "error: " + k.error().message, c.out) << c.json;
  }
  // MessagePack: a byte string like a string, and the position.
  EXPECT_EQ(serde::from_msgpack<K>(unhex("c4 03 737368")).value(), K::Ssh);
  EXPECT_EQ(serde::from_msgpack<K>(unhex("01")).value(), K::Docker);
}

TEST(BackendKind, TomlTakesAnEmptyTableOrArrayAsTheOneKeyForm) {
  const std::string_view texts[] = {R"(kind = "docker")", "kind = { docker = {} }", "kind = { docker = [] }",
                                    "[kind.docker]\n"};
  for (std::string_view text : texts) {
    auto h = serde::from_toml<Holder>(text);
    ASSERT_TRUE(h) << text << "\n" << h.error().display();
    EXPECT_EQ(h->kind, K::Docker) << text;
  }
  EXPECT_FALSE(serde::from_toml<Holder>("kind = { docker = [1] }"));
  EXPECT_FALSE(serde::from_toml<Holder>(R"(kind = "DOCKER")"));
}

}  // namespace
}  // namespace corvexa::types
