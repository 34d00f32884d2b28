// The two layouts of a written config.toml: the pretty one with arrays of
// two or more elements one element per line, the compact one with every
// array on one line; otherwise the same document.

#include <gtest/gtest.h>

#include "types/config/config_toml.h"

namespace corvexa::types {
namespace {

TEST(ConfigToml, LayoutsDifferOnlyInArrays) {
  KernelConfig config;
  config.cors_origin = {"http://a.example", "http://b.example"};
  config.trusted_hosts = {"one.example"};
  const auto pretty = to_toml_pretty(config);
  const auto compact = to_toml_compact(config);
  ASSERT_TRUE(pretty) << pretty.error().display();
  ASSERT_TRUE(compact) << compact.error().display();
  EXPECT_NE(pretty->find("cors_origin = [\n    \"http://a.example\",\n    \"http://b.example\",\n]\n"),
            std::string::npos)
      << *pretty;
  EXPECT_NE(compact->find("cors_origin = [\"http://a.example\", \"http://b.example\"]\n"), std::string::npos)
      << *compact;
  for (const auto* text : {&*pretty, &*compact}) {
    EXPECT_TRUE(text->starts_with("config_version = ")) << *text;
    EXPECT_NE(text->find("trusted_hosts = [\"one.example\"]\n"), std::string::npos) << "one element stays on one line";
  }
  // Read back, both are the same configuration.
  const auto from_pretty = kernel_config_from_toml(*pretty);
  const auto from_compact = kernel_config_from_toml(*compact);
  ASSERT_TRUE(from_pretty && from_compact);
  EXPECT_EQ(to_toml_pretty(*from_compact).value(), *pretty);
}

TEST(ConfigToml, DefaultDocumentLeavesEmptyValuesOut) {
  const auto text = to_toml_compact(KernelConfig{});
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_TRUE(text->starts_with("config_version = "));
  for (const auto* key : {"[[users]]", "[default_routing]"}) {
    EXPECT_EQ(text->find(key), std::string::npos) << key;
  }
  EXPECT_NE(text->find("[provider_urls]\n\n"), std::string::npos) << "an empty map prints as a bare header";
}

}  // namespace
}  // namespace corvexa::types
