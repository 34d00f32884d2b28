// The knowledge wiki of the built daemon, driven by an agent's own tool
// calls: pages land in the configured vault whole (written beside and
// renamed), with their index, backlinks and compile state; search ranks
// them; a hand edit is a conflict until forced; and no page name reaches
// outside the vault.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

namespace fs = std::filesystem;

// The content of the last tool answer a request carries, or "".
std::string last_tool_answer(const RecordedRequest& request) {
  // The search runs from the end because the history also carries the answers of earlier calls;
  // the first "tool" message met that way is the newest. Content that is not a string comes back
  // as its JSON text.
  const Json body = request.json();
  const Json& messages = body["messages"];
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if ((*it)["role"] != "tool") continue;
    return (*it)["content"].is_string() ? (*it)["content"].get<std::string>() : (*it)["content"].dump();
  }
  return {};
}

// A file that cannot be read shows up as "<missing>" in a failed comparison; parsed as JSON, that
// text throws.
std::string read(const fs::path& path) { return core::read_file(path).value_or("<missing>"); }

// Fixture for one daemon with one agent. A test calls start once, then drives the wiki through
// call or call_json, each of which is a full HTTP turn, and compares the answers with the files
// under vault_.
class DaemonWiki : public AgentDaemonTest {
 protected:
  void start(bool wiki_enabled) {
    // Set even when the wiki is off, so that a test can check that nothing was created there.
    vault_ = home_.path() / "vault";
    // Long sessions of scripted turns: no compaction takes a reply the
    // script meant for a turn.
    std::string config =
        "max_history_messages = 1000000\n[compaction]\nthreshold_messages = 1000000\n"
        "[approval]\nrequire_approval = []\n[tool_results]\nhistory_fold_after_turns = 0\n";
    // Appended as a table of its own at the end: in TOML a key belongs to the last header above
    // it, which is also why max_history_messages stands before the first table.
    if (wiki_enabled) config += "[memory_wiki]\nenabled = true\nvault_path = \"" + vault_.string() + "\"\n";
    write_file(home_.path() / "config.toml", config);
    auto manifest = agent_manifest("scribe");
    // The manifest holds back no tool, so whether wiki tools are offered depends on the
    // configuration alone.
    manifest.capabilities.tools = {"*"};
    manifest.model.context_window = 200'000;
    start_with(std::move(manifest));
  }

  // One turn in which the model calls `tool` with `arguments`; answers what
  // the tool answered.
  std::string call(const std::string& tool, const Json& arguments) {
    // Two replies are queued for one turn, and their order matters: the first makes the model ask
    // for the tool, the second answers the follow-up request by repeating the tool's result. The
    // arguments travel as a JSON string, as the chat-completion format has it.
    provider_.enqueue_chat("", {{"call-" + tool, tool, arguments.dump()}});
    provider_.enqueue_responder([](const RecordedRequest& request) {
      return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("Heard: " + last_tool_answer(request)));
    });
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json",
                            Json{{"message", "use " + tool}}.dump()));
    // EXPECT and ADD_FAILURE are used because the ASSERT macros return void and cannot stand in a
    // function that returns a string.
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty() || answers[0].status != 200u) {
      ADD_FAILURE() << (answers.empty() ? std::string("no answer") : answers[0].body);
      return {};
    }
    const std::string reply = Json::parse(answers[0].body)["response"].get<std::string>();
    EXPECT_TRUE(reply.starts_with("Heard: ")) << reply;
    // "Heard: " is 7 characters long. The min keeps substr from throwing when the reply is shorter
    // than that.
    return reply.substr(std::min<std::size_t>(reply.size(), 7));
  }
  // For calls that should succeed: an answer starting with "Error" fails the test and gives a null
  // Json. Tests that expect a refusal use call and compare the text.
  Json call_json(const std::string& tool, const Json& arguments) {
    const std::string answer = call(tool, arguments);
    EXPECT_FALSE(answer.starts_with("Error")) << answer;
    return answer.starts_with("Error") || answer.empty() ? Json() : Json::parse(answer);
  }

  // The files of the vault's root and its "_meta", by name.
  std::vector<std::string> vault_files() const {
    // The iterator does not descend, so "_meta" appears as a name of its own beside the files
    // found in it. It throws if either directory is absent.
    std::vector<std::string> names;
    for (const auto& dir : {vault_, vault_ / "_meta"}) {
      for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted for comparison; "_" sorts before the
    // lower-case letters, which puts "_meta" first.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path vault_;
};

TEST_F(DaemonWiki, AgentWritesSearchesAndReadsPagesInTheVault) {
  start(true);
  const Json written =
      call_json("wiki_write", {{"topic", " release-notes "}, {"body", "\n\nShipped. See [[roadmap]] next.\n\n"}});
  // The topic was sent with a blank on either side and comes back trimmed; the trimmed form also
  // names the file.
  EXPECT_EQ(written["topic"], "release-notes");
  EXPECT_EQ(written["path"], (vault_ / "release-notes.md").string());
  EXPECT_EQ(written["merged_with_external_edit"], false);

  // The page is on disk whole: header, the trimmed body with its link
  // rendered, and no temporary file left beside it.
  const std::string page = read(vault_ / "release-notes.md");
  EXPECT_TRUE(page.starts_with("---\ntopic: \"release-notes\"\n")) << page;
  EXPECT_TRUE(page.ends_with("---\n\nShipped. See [roadmap](roadmap.md) next.\n")) << page;
  EXPECT_NE(page.find("radur: \"" + radur_ + "\""), std::string::npos) << page;
  // The same hash must appear in the tool's answer, in the page's header and, further down, in the
  // compile state.
  EXPECT_NE(page.find("content_sha256: " + written["content_sha256"].get<std::string>()), std::string::npos);
  call_json("wiki_write", {{"topic", "roadmap"}, {"body", "Next: the release notes of May."}});
  // The whole list is compared, so one stray file in the root or in "_meta" fails the test.
  EXPECT_EQ(vault_files(), (std::vector<std::string>{"_meta", "backlinks.json", "compile-state.json", "index.md",
                                                      "release-notes.md", "roadmap.md"}));
  const std::string index = read(vault_ / "index.md");
  EXPECT_TRUE(index.starts_with("# Wiki Index\n\n- [release-notes](release-notes.md) \u2014 updated ")) << index;
  EXPECT_NE(index.find("\n- [roadmap](roadmap.md) \u2014 updated "), std::string::npos) << index;
  // Backlinks map a page to the pages that link to it. release-notes holds [[roadmap]], which
  // gives the one entry; roadmap names the release notes in plain words, which makes no link.
  EXPECT_EQ(Json::parse(read(vault_ / "_meta" / "backlinks.json")), Json::parse(R"({"roadmap":["release-notes"]})"));
  const Json state = Json::parse(read(vault_ / "_meta" / "compile-state.json"));
  EXPECT_EQ(state["pages"]["release-notes"]["sha256"], written["content_sha256"]);

  // Search: a topic match outranks body matches; case and blanks ignored.
  const Json hits = call_json("wiki_search", {{"query", "  ROADMAP "}});
  // Both pages match: roadmap by its topic, release-notes by the link text in its body.
  ASSERT_EQ(hits.size(), 2u) << hits.dump();
  EXPECT_EQ(hits[0]["topic"], "roadmap");
  EXPECT_GE(hits[0]["score"].get<double>(), 10.0);
  EXPECT_EQ(hits[1]["topic"], "release-notes");
  EXPECT_NE(hits[1]["snippet"].get<std::string>().find("[roadmap](roadmap.md)"), std::string::npos);
  // "release" occurs in both pages, so a single hit shows that a limit of 0 is raised to 1 and
  // means neither "none" nor "no limit".
  EXPECT_EQ(call_json("wiki_search", {{"query", "release"}, {"limit", 0}}).size(), 1u);

  const Json got = call_json("wiki_get", {{"topic", "release-notes"}});
  // The body comes back without its header and with the link in its rendered form, not as the
  // [[roadmap]] that was sent.
  EXPECT_EQ(got["body"], "Shipped. See [roadmap](roadmap.md) next.\n");
  ASSERT_EQ(got["frontmatter"]["provenance"].size(), 1u);
  EXPECT_EQ(got["frontmatter"]["provenance"][0]["radur"], radur_);
  EXPECT_EQ(call("wiki_get", {{"topic", "absent"}}), "Error: Upstream error: wiki topic 'absent' not found");
  EXPECT_EQ(call("wiki_write", {{"topic", "x"}, {"body", "  \n "}}),
            "Error: Invalid parameter 'body': must not be empty or whitespace");
}

TEST_F(DaemonWiki, HandEditedPageConflictsUntilForced) {
  start(true);
  call_json("wiki_write", {{"topic", "plan"}, {"body", "first draft"}});
  const fs::path page = vault_ / "plan.md";
  {
    // Appending behind the daemon's back makes the page differ from what the tool last wrote. The
    // block closes the stream, so the line is on disk before the next call.
    std::ofstream out(page, std::ios::app);
    out << "A line the user added.\n";
  }
  EXPECT_EQ(call("wiki_write", {{"topic", "plan"}, {"body", "second draft"}}),
            "Error: Upstream error: wiki page `plan` was edited externally; re-read the file or pass force=true");
  // "force" as a string is no force.
  EXPECT_TRUE(call("wiki_write", {{"topic", "plan"}, {"body", "second draft"}, {"force", "true"}}).starts_with("Error"));
  const Json forced = call_json("wiki_write", {{"topic", "plan"}, {"body", "second draft"}, {"force", true}});
  // A forced write over an edited page keeps the user's text and drops the new body: the checks
  // below find the added line and no "second draft".
  EXPECT_EQ(forced["merged_with_external_edit"], true);
  EXPECT_NE(read(page).find("A line the user added."), std::string::npos);
  EXPECT_EQ(read(page).find("second draft"), std::string::npos);
  // One entry from the first draft and one from the forced write; the two refused writes left
  // none.
  EXPECT_EQ(call_json("wiki_get", {{"topic", "plan"}})["frontmatter"]["provenance"].size(), 2u);
  // The forced write took the edited file as the new known state, so the next write needs no force
  // and reports no merge.
  EXPECT_EQ(call_json("wiki_write", {{"topic", "plan"}, {"body", "third draft"}})["merged_with_external_edit"], false);
}

TEST_F(DaemonWiki, PageNamesNeverLeaveTheVault) {
  start(true);
  const std::string kPattern = "topic must match [a-zA-Z0-9_-]+";
  // Dots and slashes fail the pattern. The last three topics satisfy it and are refused by rules
  // of their own; 101 letters is one more than the limit.
  const struct {
    std::string topic;
    std::string reason;
  } cases[] = {
      {"../escape", kPattern},
      {"../../config", kPattern},
      {"sub/page", kPattern},
      {"/tmp/abs", kPattern},
      {"a.md", kPattern},
      {"index", "`index` is reserved for the auto-generated index page"},
      {"_meta", "topics starting with `_` are reserved for vault metadata"},
      {std::string(101, 'a'), "topic exceeds 100 characters"},
  };
  // Writing and reading give the same reason for a topic but wrap it in different error texts, so
  // both are compared in full.
  for (const auto& c : cases) {
    EXPECT_EQ(call("wiki_write", {{"topic", c.topic}, {"body", "payload"}}),
              "Error: Upstream error: Invalid input: wiki_write topic `" + c.topic + "`: " + c.reason);
    EXPECT_EQ(call("wiki_get", {{"topic", c.topic}}),
              "Error: Upstream error: Internal error: Wiki get failed: invalid topic `" + c.topic + "`: " + c.reason);
  }
  // The vault lies directly under the home directory, so "../escape" would have landed here.
  EXPECT_FALSE(fs::exists(home_.path() / "escape.md"));
  EXPECT_FALSE(fs::exists(home_.path() / "escape"));
  EXPECT_FALSE(fs::exists("/tmp/abs.md"));
  // Refused writes leave no page and no index either; "_meta" is there, but empty.
  EXPECT_EQ(vault_files(), (std::vector<std::string>{"_meta"}));
  // The configuration file the escapes aimed at is untouched.
  EXPECT_EQ(read(home_.path() / "config.toml").find("payload"), std::string::npos);
}

TEST_F(DaemonWiki, WikiToolsAreOfferedOnlyWhileTheWikiIsOn) {
  start(false);
  provider_.enqueue_chat("Nothing to do.");
  const auto answers = http_exchange(
      port_, post_request("/api/agents/" + radur_ + "/message", "application/json", R"({"message":"hi"})"));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  const auto requests = provider_.turn_requests();
  ASSERT_FALSE(requests.empty());
  const Json tools = requests.front().json()["tools"];
  for (const auto& tool : tools) {
    EXPECT_FALSE(tool["function"]["name"].get<std::string>().starts_with("wiki_")) << tool.dump();
  }
  // With the wiki off, the vault directory is not even created.
  EXPECT_FALSE(fs::exists(vault_));
}

}  // namespace
}  // namespace corvexa::testing
