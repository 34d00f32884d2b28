// The chat command catalogue: which built-ins the dashboard is offered, how
// installed skills join them, and the lookup of one entry.

#include <gtest/gtest.h>

#include "api/routes/session/command_routes.h"
#include "types/commands/command_table.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::session;
namespace {

// The "cmd" values in catalogue order. Each entry must have one, since indexing a const Json by a
// missing key is not allowed.
std::vector<std::string> commands_of(const Json& catalogue) {
  std::vector<std::string> out;
  for (const auto& entry : catalogue["commands"]) out.push_back(entry["cmd"]);
  return out;
}

// With no skills passed in, the catalogue is the 21 built-ins alone. The index checks below depend
// on this order, so a new web command shifts them.
TEST(CommandCatalogue, OffersTheWebBuiltinsInTableOrder) {
  const Json catalogue = command_catalogue({});
  EXPECT_EQ(commands_of(catalogue),
            (std::vector<std::string>{"/agents", "/new", "/reset", "/reboot", "/compact", "/model", "/stop", "/usage",
                                      "/think", "/verbose", "/info", "/status", "/goal", "/budget", "/context",
                                      "/queue", "/peers", "/a2a", "/help", "/clear", "/exit"}));
  EXPECT_EQ(catalogue["commands"][5], Json::parse(R"({"cmd":"/model","desc":"Show or switch agent model",)"
                                                  R"("desc_key":"cmd_model","no_args":false,"args_hint":"[name]",)"
                                                  R"("exec":"backend"})"));
  // These are /think, /status and /exit, which carry no "exec" field at all rather than an empty
  // one.
  for (const auto index : {8, 11, 20}) EXPECT_FALSE(catalogue["commands"][index].contains("exec"));
  EXPECT_EQ(catalogue["commands"][0]["no_args"], true);
  EXPECT_FALSE(catalogue["commands"][0].contains("args_hint"));
}

TEST(CommandCatalogue, SkillsJoinUnlessTheirCommandIsTaken) {
  // 79 letters and "é" make 80 characters but 81 bytes. The description is cut to 80 characters,
  // so a cut at 80 bytes would split the "é".
  const std::string long_description = std::string(79, 'x') + "é" + std::string(120, 'y');
  // Names clash without regard to case, and aliases count: "Help" loses to /help, "quit" to the
  // alias of /exit, and "deploy" to the earlier "Deploy". Three of the six remain, giving 21 + 3 =
  // 24.
  const std::vector<SkillCommand> skills = {
      {"Deploy", "ship it"}, {"Help", "shadowed"}, {"deploy", "later twin"}, {"quit", "alias taken"},
      {"radur", ""},         {"writer", long_description}};
  const Json catalogue = command_catalogue(skills);
  const auto commands = commands_of(catalogue);
  ASSERT_EQ(commands.size(), 24u);
  // Skills follow the built-ins in the order given and keep their own spelling.
  EXPECT_EQ(std::vector<std::string>(commands.begin() + 21, commands.end()),
            (std::vector<std::string>{"/Deploy", "/radur", "/writer"}));
  // An empty description is replaced by "Skill: " and the name.
  EXPECT_EQ(catalogue["commands"][22], Json::parse(R"({"cmd":"/radur","desc":"Skill: radur","source":"skill"})"));
  EXPECT_EQ(catalogue["commands"][23]["desc"], std::string(79, 'x') + "é");

  struct Case {
    std::string name;
    std::optional<std::string> cmd;
  };
  // Lookup ignores case, takes the name with or without its slash, and answers an alias with the
  // main command, so "quit" gives "/exit".
  const Case cases[] = {{"new", "/new"},       {"NEW", "/new"},     {"/new", "/new"},       {"quit", "/exit"},
                        {"help", "/help"},     {"deploy", "/Deploy"}, {"RADUR", "/radur"}, {"kill", std::nullopt},
                        {"foo", std::nullopt}};
  for (const auto& c : cases) {
    const auto found = find_command(c.name, skills);
    EXPECT_EQ(found ? std::optional<std::string>((*found)["cmd"]) : std::nullopt, c.cmd) << c.name;
  }
  // A built-in kept off the web surface is found only as a skill.
  EXPECT_FALSE(find_command("radur", {}));
}

TEST(CommandCatalogue, LookupRoute) {
  // No kernel is set, and both the built-in and the miss are answered without one.
  AppState state;
  HttpRequest request;
  // The handler decodes the parameter itself, so "%2Fnew" is looked up as "/new".
  request.params = {{"name", "%2Fnew"}};
  const HttpResponse found = get_command(state, request);
  EXPECT_EQ(found.status, 200u);
  EXPECT_EQ(Json::parse(found.body)["cmd"], "/new");
  request.params = {{"name", "Foo"}};
  const HttpResponse missing = get_command(state, request);
  EXPECT_EQ(missing.status, 404u);
  // The message adds the slash and keeps the caller's capital letter.
  EXPECT_EQ(Json::parse(missing.body)["message"], "Command '/Foo' not found");
  EXPECT_FALSE(Json::parse(missing.body).contains("code"));
}

// Stricter than find_command: case counts here, and "//help" fails because one slash is left after
// the first is dropped.
TEST(CommandTable, LookupDropsOneSlashAndMatchesExactly) {
  EXPECT_EQ(types::commands::lookup("/quit")->name, "exit");
  EXPECT_EQ(types::commands::lookup("reset")->name, "reset");
  EXPECT_EQ(types::commands::lookup("//help"), nullptr);
  EXPECT_EQ(types::commands::lookup("Help"), nullptr);
  EXPECT_EQ(types::commands::lookup(""), nullptr);
  // More than the 21 offered on the web, so this number also changes when a command that is kept
  // off the web is added.
  EXPECT_EQ(types::commands::command_table().size(), 38u);
}

}  // namespace
}  // namespace corvexa::api::routes
