// The MCP catalogue: entry files, their validation, the header placeholder
// rules, and the catalogue directory read from a temporary home.

#include "types/mcp/mcp_catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace corvexa::types {
namespace {

constexpr std::string_view kMinimal = R"(id = "fs"
name = "Filesystem"
description = "Files"
category = "devtools"
[transport]
type = "stdio"
command = "npx"
)";

std::string entry_error(std::string_view text) {
  auto e = mcp_catalog_entry_from_toml(text);
  if (!e) return e.error();
  auto v = e->validate();
  return v ? "ok" : v.error();
}

// An http entry with the given header value and one required setting TOKEN.
std::string with_header(std::string_view name, std::string_view value, std::string_view env = "TOKEN") {
  return fmt::format(R"(id = "gh"
name = "GitHub"
description = "d"
category = "ai"
[transport]
type = "http"
url = "https://example.org/mcp"
[[required_env]]
name = "{}"
label = "Token"
help = "h"
[[headers]]
name = "{}"
value = "{}"
)",
                     env, name, value);
}

TEST(McpCatalogEntry, MinimalFileTakesDefaults) {
  auto e = mcp_catalog_entry_from_toml(std::string(kMinimal) + "unknown = 1\n").value();
  EXPECT_EQ(e.icon, "");
  EXPECT_EQ(std::get<McpCatalogTransport::Stdio>(e.transport.value).args.size(), 0u);
  EXPECT_TRUE(e.required_env.empty() && e.headers.empty() && e.tags.empty() && e.i18n.empty());
  EXPECT_FALSE(e.oauth);
  EXPECT_EQ(e.health_check, (McpHealthCheckConfig{60, 3}));
  EXPECT_EQ(mcp_category_display_name(McpCategory::Ai), "AI & Search");
}

TEST(McpCatalogEntry, ReadingRefusals) {
  struct Case {
    std::string text;
    std::string_view needle;
  };
  const Case cases[] = {
      {"", "missing field `id`"},
      {"id = \"a\"\nname = \"n\"\ndescription = \"d\"\ncategory = \"ai\"\n", "missing field `transport`"},
      {std::string(kMinimal).replace(std::string(kMinimal).find("devtools"), 8, "AI"), "unknown variant `AI`"},
      {std::string(kMinimal).replace(std::string(kMinimal).find("stdio"), 5, "ws"), "unknown variant `ws`"},
      {std::string(kMinimal) + "[[required_env]]\nname = \"A\"\nlabel = \"l\"\n", "missing field `help`"},
      {std::string(kMinimal) + "[health_check]\ninterval_secs = -1\n", "invalid value"},
      {std::string(kMinimal) + "[health_check]\nunhealthy_threshold = 4294967296\n", "invalid value"},
  };
  for (const auto& c : cases) EXPECT_NE(entry_error(c.text).find(c.needle), std::string::npos) << entry_error(c.text);
  auto e = mcp_catalog_entry_from_toml(std::string(kMinimal) + "[health_check]\nunhealthy_threshold = 5\n"
                                                                "[[required_env]]\nname = \"A\"\nlabel = \"l\"\nhelp = \"h\"\n")
               .value();
  EXPECT_EQ(e.health_check, (McpHealthCheckConfig{60, 5}));
  EXPECT_TRUE(e.required_env[0].is_secret);
  EXPECT_FALSE(e.required_env[0].get_url);
}

TEST(McpCatalogEntry, HeaderValidation) {
  struct Case {
    std::string text;
    std::string_view out;
  };
  const Case cases[] = {
      {with_header("Authorization", "Bearer ${TOKEN}"), "ok"},
      {with_header("X Api", "v"), "invalid header name 'X Api'"},
      {with_header("X-Tab", "a\\tb"), "ok"},
      {with_header("X-Line", "a\\nb"), "header 'X-Line' value contains a control character"},
      {with_header("X-Key", "${token}"),
       "header 'X-Key' references '${token}', which is not one of this entry's required_env names"},
      {with_header("X-Key", "${1A}"), "header 'X-Key': invalid placeholder '${1A}' in header value"},
      {with_header("X-Key", "abc ${TOKEN"), "header 'X-Key': unterminated '${' placeholder in header value"},
      {std::string(kMinimal) + "[[headers]]\nname = \"A\"\nvalue = \"b\"\n",
       "headers are only supported on the sse and http transports"},
      {with_header("X-A", "1") + "[[headers]]\nname = \"x-a\"\nvalue = \"2\"\n", "duplicate header 'x-a'"},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_error(c.text), c.out) << c.text;
}

TEST(HeaderPlaceholders, NamesAndSubstitution) {
  const std::string long_name(300, 'a');
  for (std::string_view ok : {std::string_view("API_KEY"), std::string_view("_x"), std::string_view("a1"),
                              std::string_view(long_name)}) {
    EXPECT_TRUE(is_valid_placeholder_name(ok)) << ok;
  }
  for (std::string_view bad : {"", "1ABC", "A-B", "A B", "A.B", "\xC3\x89"}) EXPECT_FALSE(is_valid_placeholder_name(bad));
  for (std::string_view ok : {"Authorization", "X-Api-Key", "x_custom.1"}) EXPECT_TRUE(is_valid_header_name(ok));
  for (std::string_view bad : {"", "X Api", "X:Y", "X\xC3\xA9"}) EXPECT_FALSE(is_valid_header_name(bad));

  std::vector<std::string> calls;
  auto resolver = [&](std::string_view name) -> std::expected<std::string, std::string> {
    calls.emplace_back(name);
    if (name == "BAD") return std::unexpected("no BAD");
    if (name == "CRLF") return std::string("x\r\nInjected: 1");
    if (name == "NUL") return std::string("x\0y", 3);
    return name == "TOKEN" ? std::string("abc") : "<" + std::string(name) + ">";
  };
  auto sub = [&](std::string_view value) {
    auto r = substitute_header_placeholders(value, resolver);
    return r ? *r : "error: " + r.error();
  };
  EXPECT_EQ(sub("Bearer ${TOKEN}"), "Bearer abc");
  EXPECT_EQ(sub("${A}-${A}"), "<A>-<A>");
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(sub("${A}}"), "<A>}");
  EXPECT_EQ(sub("$${A}"), "$<A>");
  EXPECT_EQ(sub("cost $5 {A} $A"), "cost $5 {A} $A");
  EXPECT_EQ(sub("${}"), "error: invalid placeholder '${}' in header value");
  EXPECT_EQ(sub("${ A }"), "error: invalid placeholder '${ A }' in header value");
  EXPECT_EQ(sub("${A${B}"), "error: invalid placeholder '${A${B}' in header value");
  EXPECT_EQ(sub("x ${"), "error: unterminated '${' placeholder in header value");
  EXPECT_EQ(sub("${1A} ${B"), "error: invalid placeholder '${1A}' in header value");
  EXPECT_EQ(sub("${BAD} ${"), "error: no BAD");
  // A resolved credential may not bring line breaks or NUL into the header.
  EXPECT_EQ(sub("Bearer ${CRLF}"), "error: placeholder '${CRLF}' resolves to a value with a control character");
  EXPECT_EQ(sub("${NUL}"), "error: placeholder '${NUL}' resolves to a value with a control character");
  EXPECT_EQ(header_placeholder_names("x ${A} y ${B} ${A}").value(), (std::vector<std::string>{"A", "B", "A"}));
}

TEST(McpCatalogEntry, TranslationUsesTheExactTag) {
  auto e = mcp_catalog_entry_from_toml(std::string(kMinimal) + "[i18n.ru]\nname = \"Files RU\"\n[i18n.RU]\nname = \"no\"\n")
               .value();
  EXPECT_EQ(translate(e, "ru").name, "Files RU");
  EXPECT_EQ(translate(e, "ru").description, "Files");
  EXPECT_EQ(translate(e, "en").name, "Filesystem");
}

class McpCatalogDir : public ::testing::Test {
 protected:
  void write(const std::filesystem::path& rel, std::string_view text) {
    const auto path = dir_.path() / "mcp" / "catalog" / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  testing::TempDir dir_;
};

TEST_F(McpCatalogDir, LoadsValidFilesAndSkipsTheRest) {
  McpCatalog missing(dir_.path());
  EXPECT_EQ(missing.load(dir_.path()), 0u);

  write("fs.toml", kMinimal);
  write("other.toml.toml", std::string(kMinimal).replace(6, 2, "zz"));  // key "other", id "zz"
  write("broken.toml", "id = ");
  write("stdio-headers.toml", std::string(kMinimal) + "[[headers]]\nname = \"A\"\nvalue = \"b\"\n");
  write("notes.txt", kMinimal);
  write("empty-dir/README", "x");
  write("gh/MCP.toml", with_header("Authorization", "Bearer ${TOKEN}"));
  McpCatalog catalog(dir_.path());
  EXPECT_EQ(catalog.load(dir_.path()), 3u);
  ASSERT_NE(catalog.get("fs"), nullptr);
  ASSERT_NE(catalog.get("gh"), nullptr);
  ASSERT_NE(catalog.get("other"), nullptr);
  EXPECT_EQ(catalog.get("zz"), nullptr);  // found by key, not by id
  EXPECT_EQ(catalog.get("broken"), nullptr);
  const auto list = catalog.list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "fs");
  EXPECT_EQ(list[1].id, "gh");
  EXPECT_EQ(list[2].id, "zz");
}

TEST_F(McpCatalogDir, FileAndDirectoryOfOneKeyReplaceEachOther) {
  write("a.toml", kMinimal);
  write("a/MCP.toml", with_header("X-A", "v"));
  McpCatalog catalog(dir_.path());
  EXPECT_EQ(catalog.load(dir_.path()), 2u);
  EXPECT_EQ(catalog.list().size(), 1u);
}

}  // namespace
}  // namespace corvexa::types
