// The wiki tools: what they hand the kernel (trimmed fields, the limit,
// the force flag, the provenance stamp), the order of their checks, and how
// the kernel's answer is printed.

#include "runtime/tools/agents/wiki_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/handle/wiki_access.h"
#include "support/fake_kernel_handle.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::agents;
namespace {

// A kernel handle with a wiki that records each call and answers `reply`.
class RecordingWiki : public testing::FakeKernelHandle, public handle::WikiAccess {
 public:
  // The recorders fill this by position, so the order of the fields matters. Fields that an
  // operation leaves out keep their defaults, for example a limit of 0 after a get.
  struct Call {
    std::string op, text, body;
    std::size_t limit = 0;
    Json provenance;
    bool force = false;
  };
  std::vector<Call> calls;
  Json reply = Json{{"ok", true}};

  std::expected<Json, types::CorvexaError> wiki_get(std::string_view topic) override {
    calls.push_back({"get", std::string(topic)});
    return reply;
  }
  std::expected<Json, types::CorvexaError> wiki_search(std::string_view query, std::size_t limit) override {
    calls.push_back({"search", std::string(query), {}, limit});
    return reply;
  }
  std::expected<Json, types::CorvexaError> wiki_write(std::string_view topic, std::string_view body,
                                                      const Json& provenance, bool force) override {
    // The topic "conflict" scripts a kernel refusal. It returns before anything is recorded, so
    // such a write leaves the call list as it was.
    if (topic == "conflict") return std::unexpected(types::CorvexaError::conflict("wiki page `conflict` was edited"));
    calls.push_back({"write", std::string(topic), std::string(body), 0, provenance, force});
    return reply;
  }
};

// Folds success and failure into one string, so a table can compare either kind with the same
// check.
std::string text_of(const tools::ToolOutcome& outcome) {
  return outcome ? *outcome : tools::error_text(outcome.error());
}

TEST(WikiTools, FieldsAreTrimmedCheckedAndHandedOver) {
  RecordingWiki wiki;
  // The padded ID shows that the stamp is trimmed, and the missing channel shows how an absent
  // value is written.
  const MemoryCaller caller{" radur-1 ", "sender-7", std::nullopt};
  EXPECT_EQ(text_of(tool_wiki_get({{"topic", "  notes "}}, &wiki, caller)), "{\n  \"ok\": true\n}");
  ASSERT_EQ(wiki.calls.size(), 1u);
  EXPECT_EQ(wiki.calls[0].text, "notes");

  // A missing, negative, fractional or textual limit gives the default of 10. Zero is kept as 0,
  // and 1000 is cut to 100.
  const struct {
    Json limit;
    std::size_t asked;
  } limits[] = {{Json(), 10}, {0, 0}, {1000, 100}, {7, 7}, {-3, 10}, {2.5, 10}, {"5", 10}};
  for (const auto& c : limits) {
    Json input{{"query", " q "}};
    if (!c.limit.is_null()) input["limit"] = c.limit;
    // Clearing first makes calls[0] the call of this round, and the size check below then proves
    // that there was just one.
    wiki.calls.clear();
    ASSERT_TRUE(tool_wiki_search(input, &wiki, caller)) << input.dump();
    ASSERT_EQ(wiki.calls.size(), 1u);
    EXPECT_EQ(wiki.calls[0].text, "q");
    EXPECT_EQ(wiki.calls[0].limit, c.asked) << input.dump();
  }

  // Only the boolean true forces a write; the string "true" and the number 1 count as false.
  const struct {
    Json force;
    bool forced;
  } forces[] = {{true, true}, {false, false}, {"true", false}, {1, false}};
  for (const auto& c : forces) {
    wiki.calls.clear();
    ASSERT_TRUE(tool_wiki_write({{"topic", " t "}, {"body", "\n\nbody text\n\n"}, {"force", c.force}}, &wiki, caller));
    ASSERT_EQ(wiki.calls.size(), 1u);
    // Blank lines at both ends are removed, while the space inside the text stays.
    EXPECT_EQ(wiki.calls[0].body, "body text");
    EXPECT_EQ(wiki.calls[0].force, c.forced) << c.force.dump();
  }
  // This refers to the last write of the loop above and lives inside the recorder's list, so the
  // list must not be cleared or added to while the stamp is in use.
  const Json& stamp = wiki.calls[0].provenance;
  EXPECT_EQ(stamp["radur"], "radur-1");
  // An absent channel is written as null instead of being left out, so the stamp has the same keys
  // for every caller.
  EXPECT_TRUE(stamp["channel"].is_null());
  EXPECT_EQ(stamp["sender"], "sender-7");
  EXPECT_TRUE(stamp["at"].get<std::string>().ends_with("Z"));
  // Collecting the keys in iteration order pins their sequence as well as their presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : stamp.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"radur", "channel", "sender", "at"}));
}

TEST(WikiTools, ChecksRunInTheirOrder) {
  RecordingWiki wiki;
  const MemoryCaller caller{"radur-1", "sender-7", "telegram"};
  // Rows that combine a bad parameter with a denying policy expect the parameter error, so
  // parameters are checked before access. Reads and writes are refused with different words, and a
  // get or search needs no caller ID for its parameter checks. For a write, an ID of blanks counts
  // as missing, just like no ID.
  const struct {
    const char* tool;
    Json input;
    MemoryCaller caller;
    bool deny_wiki;
    std::string answer;
  } cases[] = {
      {"get", Json{{"topic", 3}}, caller, true, "Error: Missing required parameter 'topic'"},
      {"get", Json::array(), caller, false, "Error: Missing required parameter 'topic'"},
      {"get", Json{{"topic", "   "}}, caller, true, "Error: Invalid parameter 'topic': must not be empty or whitespace"},
      {"search", Json{{"query", ""}}, caller, true,
       "Error: Invalid parameter 'query': must not be empty or whitespace"},
      {"write", Json{{"topic", "t"}}, caller, true, "Error: Missing required parameter 'body'"},
      {"write", Json{{"topic", "t"}, {"body", "b"}}, caller, true,
       "Error: Permission denied: Access denied: your user policy does not permit this memory operation on "
       "namespace 'wiki' (memory namespace 'wiki' is not writable for the current user)."},
      {"get", Json{{"topic", "t"}}, caller, true,
       "Error: Permission denied: Access denied: your user policy does not permit this memory operation on "
       "namespace 'wiki' (memory namespace 'wiki' is not readable for the current user)."},
      {"write", Json{{"topic", "t"}, {"body", "b"}}, MemoryCaller{"  ", std::nullopt, std::nullopt}, false,
       "Error: Missing required parameter 'radur_id'"},
      {"write", Json{{"topic", "t"}, {"body", "b"}}, MemoryCaller{}, false,
       "Error: Missing required parameter 'radur_id'"},
      {"write", Json{{"topic", "conflict"}, {"body", "b"}}, caller, false,
       "Error: Upstream error: wiki page `conflict` was edited"},
  };
  for (const auto& c : cases) {
    // The rules list only "kv:*" in both places, so the "wiki" namespace is neither readable nor
    // writable. No rules at all means no restriction, which lets the "conflict" row get as far as
    // the kernel.
    wiki.memory_rules = c.deny_wiki ? std::optional(types::UserMemoryAccess{{"kv:*"}, {"kv:*"}}) : std::nullopt;
    // The name is wrapped in std::string because comparing two char pointers would compare
    // addresses, not text. Any name other than "get" or "search" runs the write tool.
    const auto outcome = std::string(c.tool) == "get"      ? tool_wiki_get(c.input, &wiki, c.caller)
                         : std::string(c.tool) == "search" ? tool_wiki_search(c.input, &wiki, c.caller)
                                                           : tool_wiki_write(c.input, &wiki, c.caller);
    EXPECT_EQ(text_of(outcome), c.answer) << c.tool << " " << c.input.dump();
  }
  // This also holds for the "conflict" row, since the fake refuses that topic before recording it.
  EXPECT_TRUE(wiki.calls.empty());

  EXPECT_EQ(text_of(tool_wiki_get({{"topic", "t"}}, nullptr, caller)), "Error: Kernel handle unavailable");
  // A handle without a wiki answers as a kernel whose wiki is off.
  testing::FakeKernelHandle bare;
  EXPECT_EQ(text_of(tool_wiki_search({{"query", "q"}}, &bare, caller)),
            "Error: Upstream error: wiki_search not available");
}

// The compact size decides the layout. With 1016 letters plus 8 bytes the answer has 1024 bytes
// and is still indented; with 1017 it has 1025 and is printed compactly.
TEST(WikiTools, LongAnswersStayCompact) {
  // {"s":"..."} is 8 bytes around the text.
  const Json at_limit{{"s", std::string(1024 - 8, 'x')}};
  ASSERT_EQ(dump_json(at_limit).size(), 1024u);
  EXPECT_EQ(format_output(at_limit), dump_json(at_limit, 2));
  const Json over{{"s", std::string(1025 - 8, 'x')}};
  EXPECT_EQ(format_output(over), dump_json(over));
}

}  // namespace
}  // namespace corvexa::runtime
