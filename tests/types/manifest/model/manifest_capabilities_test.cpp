// Capability grants: their forms with the flattened media routing, the lenient
// lists, the own-memory questions and the readers' refusals.

#include "types/manifest/model/manifest_capabilities.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/subsection_doc.h"

namespace corvexa::types {
namespace {

using testing::msgpack_hex;
using testing::read_toml;
using testing::toml_error;

// The capabilities of a document holding only `body` in its [capabilities] table.
ManifestCapabilities caps(std::string_view body) {
  // The body goes below the header and gets its own line end, so it may hold several lines and
  // even open a sub-table.
  auto doc = read_toml(fmt::format("[capabilities]\n{}\n", body));
  // This has to be the non-fatal check, since the fatal ones return without a value and cannot be
  // used in a function that returns one. The next line therefore falls back to a default record
  // instead of reading a failed result.
  EXPECT_TRUE(doc) << body << ": " << doc.error();
  return doc ? doc->capabilities : ManifestCapabilities{};
}

TEST(ManifestCapabilities, GoldenFormsWriteGrantsThenSetRoutes) {
  // The marker 87 counts seven grants. Plain lists are written even when empty, while the two
  // memory lists are optional and left out when unset, as are all routes.
  EXPECT_EQ(msgpack_hex(ManifestCapabilities{}),
            "87a76e6574776f726b90a5746f6f6c7390ab72616475725f737061776ec2ad72616475725f6d65737361676590"
            "a57368656c6c90ac6b74775f646973636f766572c2ab6b74775f636f6e6e65637490");
  EXPECT_EQ(serde::to_json(ManifestCapabilities{}),
            R"({"network":[],"tools":[],"radur_spawn":false,"radur_message":[],"shell":[],"ktw_discover":false,)"
            R"("ktw_connect":[]})");
  ManifestCapabilities c;
  c.network = {"*"};
  c.tools = {"file_read"};
  // Present but empty, which is a different state from absent: it is written as an empty array.
  c.memory_read.emplace();
  c.radur_spawn = true;
  c.routing.image_understanding = CapabilityTarget{"openai", "gpt-4o"};
  // A route with a provider only. Its map has one entry (81) where the other route has two (82),
  // so an unset model is left out and not written as nil.
  c.routing.text_to_speech = CapabilityTarget{"groq", std::nullopt};
  // The marker 8a counts ten entries: the seven grants, the memory list and two routes. Routes sit
  // directly beside the grants, with no key around them.
  EXPECT_EQ(msgpack_hex(c),
            "8aa76e6574776f726b91a12aa5746f6f6c7391a966696c655f72656164ab6d656d6f72795f7265616490"
            "ab72616475725f737061776ec3ad72616475725f6d65737361676590a57368656c6c90ac6b74775f646973636f766572c2"
            "ab6b74775f636f6e6e65637490b3696d6167655f756e6465727374616e64696e6782a870726f7669646572a66f70656e6169"
            "a56d6f64656ca66770742d346fae746578745f746f5f73706565636881a870726f7669646572a467726f71");
  // The grants must come before the routes in TOML, because a key written after a table header
  // would belong to that table.
  EXPECT_EQ(testing::toml_text(c),
            "network = [\"*\"]\ntools = [\"file_read\"]\nmemory_read = []\nradur_spawn = true\nradur_message = []\n"
            "shell = []\nktw_discover = false\nktw_connect = []\n"
            "\n[image_understanding]\nprovider = \"openai\"\nmodel = \"gpt-4o\"\n"
            "\n[text_to_speech]\nprovider = \"groq\"\n");
  EXPECT_EQ(serde::from_msgpack<ManifestCapabilities>(serde::to_msgpack(c)).value(), c);
  EXPECT_EQ(serde::from_json<ManifestCapabilities>(serde::to_json(c)).value(), c);
}

// A value that is not an array reads as an empty list, or as absent for the optional memory lists.
// Once there is an array, each element has to be a string.
TEST(ManifestCapabilities, ListsAreLenientButTheirElementsAreNot) {
  EXPECT_EQ(read_toml("")->capabilities, ManifestCapabilities{});
  EXPECT_EQ(caps(""), ManifestCapabilities{});
  // A bare star is not taken as a list of one, so this spelling grants nothing; the line after it
  // shows the form that does.
  EXPECT_TRUE(caps("network = \"*\"").network.empty());
  EXPECT_EQ(caps("network = [\"*\"]").network, std::vector<std::string>{"*"});
  for (const char* tools : {"tools = []", "tools = 3", "tools = { a = 1 }"}) EXPECT_TRUE(caps(tools).tools.empty());
  // An optional list of the wrong kind becomes absent, not empty. The next check shows that an
  // empty array stays present.
  EXPECT_FALSE(caps("memory_write = \"self.*\"").memory_write);
  EXPECT_EQ(caps("memory_read = []").memory_read, std::vector<std::string>{});
  // Misspelt or capitalised keys and sub-tables are ignored.
  EXPECT_EQ(caps("Network = [\"*\"]\nnetwrk = [\"*\"]\n[capabilities.sub]\nx = 1"), ManifestCapabilities{});
  // The routing keys and their other spellings.
  const auto vision = caps("vision = \"openai/gpt-4o\"");
  // A route may be given as one text, split at the slash into provider and model.
  EXPECT_EQ(vision.routing.image_understanding, (CapabilityTarget{"openai", "gpt-4o"}));
  // The alias is for reading only; writing uses the main name of the key.
  EXPECT_NE(testing::toml_text(vision).find("[image_understanding]"), std::string::npos);

  // An alias and the main name fill the same field, so giving both is a duplicate. Flags have no
  // lenient reading: neither the text true nor the number 1 passes as a boolean.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"[capabilities]\ntools = [\"a\", 1]", "invalid type: integer `1`, expected a string"},
      {"[capabilities]\nradur_spawn = \"true\"", "invalid type: string \"true\", expected a boolean"},
      {"[capabilities]\nradur_spawn = 1", "invalid type: integer `1`, expected a boolean"},
      {"[capabilities]\nvision = \"a\"\nimage_understanding = \"b\"", "duplicate field `image_understanding`"},
      {"capabilities = [[\"*\"]]", "invalid type: sequence, expected struct ManifestCapabilities"},
      {"capabilities = \"*\"", "invalid type: string \"*\", expected struct ManifestCapabilities"},
  };
  for (const auto& [text, message] : refusals) EXPECT_EQ(toml_error(text), message) << text;
}

TEST(ManifestCapabilities, OwnMemoryQuestions) {
  // An absent list allows an agent its own memory and an empty one refuses it. Otherwise one
  // matching pattern is enough, wherever it stands: pro* covers proactive, shared.* alone does not
  // help, and SELF.* fails because case counts.
  const std::pair<std::string_view, bool> reads[] = {
      {"", true},
      {"memory_read = []", false},
      {"memory_read = [\"*\"]", true},
      {"memory_read = [\"self.*\"]", true},
      {"memory_read = [\"proactive\"]", true},
      {"memory_read = [\"pro*\"]", true},
      {"memory_read = [\"shared.*\"]", false},
      {"memory_read = [\"SELF.*\"]", false},
      {"memory_read = [\"shared.*\", \"self.*\"]", true},
  };
  for (const auto& [body, want] : reads) EXPECT_EQ(caps(body).allows_own_memory_read(), want) << body;
  // The two questions are independent. An empty read list refuses reading, while the write list is
  // absent here and so still allows writing.
  const auto write_only = caps("memory_read = []");
  EXPECT_FALSE(write_only.allows_own_memory_read());
  EXPECT_TRUE(write_only.allows_own_memory_write());
  EXPECT_FALSE(caps("memory_write = [\"shared.*\"]").allows_own_memory_write());
}

}  // namespace
}  // namespace corvexa::types
