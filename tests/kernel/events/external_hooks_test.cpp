// The operator's external hook commands: reading HOOK.yaml (fields, bounds
// and refusals), event patterns, how a command line becomes a program and
// its arguments, which folders load and in what order, and what a fired
// hook's program sees and what is logged when it fails.

#include "kernel/events/external_hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A hook's program writes its files when it ends; the test waits for one
// (a minute at most, so a broken run fails instead of hanging).
std::string wait_for_file(const std::filesystem::path& path) {
  // 600 rounds of 100 milliseconds make the minute. A file that exists but cannot be read yet
  // counts as not there and is tried again.
  for (int i = 0; i < 600; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      if (auto text = core::read_file(path)) return *text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The marker is returned instead of failing here, so the caller's comparison fails and prints
  // it.
  return "<never written>";
}

// Returns the whole captured log and not just the matching line, so callers can also check what is
// absent from it. The text given on timeout names the missing line and fails the caller's next
// search.
std::string wait_for_log(LogCapture& log, std::string_view needle) {
  for (int i = 0; i < 600; ++i) {
    std::string text = log.text();
    if (text.find(needle) != std::string::npos) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "<no line: " + std::string(needle) + ">";
}

std::string repeated(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// The error is compared as a part of the text, so the wording around it may change without
// breaking a case.
struct ParseCase {
  std::string label;
  std::string yaml;
  std::string error;  // a part of the error text; empty when the file is accepted
};

// Refusals come back as error texts and not as exceptions, even where the YAML library itself
// rejects the text. The nesting limit is tried in three shapes, because brackets, dashes on one
// line and growing indentation each build depth in a different way.
TEST(HookManifestReading, AcceptsTheDocumentedFieldsAndRefusesWhatIsMissingRepeatedMistypedOrUnbounded) {
  std::string many_events = "name: n\ncommand: c\nevents:\n";
  // The loop runs up to and including the limit, which gives 257 entries, one more than the 256
  // allowed.
  for (std::size_t i = 0; i <= kHookListMaxItems; ++i) many_events += "  - \"*\"\n";
  const std::vector<ParseCase> cases = {
      {"unknown keys ignored", "name: n\nevents: [\"*\"]\ncommand: c\nextra: {a: 1}\n", ""},
      {"missing name", "events: [\"*\"]\ncommand: c\n", "missing field `name`"},
      {"missing events", "name: n\ncommand: c\n", "missing field `events`"},
      {"missing command", "name: n\nevents: [\"*\"]\n", "missing field `command`"},
      {"key given twice", "name: n\nname: m\nevents: [\"*\"]\ncommand: c\n", "duplicate field `name`"},
      {"events not a list", "name: n\nevents: radur:end\ncommand: c\n", "events: invalid type: string, expected a sequence"},
      {"command not a string", "name: n\nevents: [\"*\"]\ncommand: [a, b]\n", "command: invalid type: sequence"},
      {"an event that is a map", "name: n\nevents: [{a: b}]\ncommand: c\n", "events: invalid type: map"},
      {"top level a list", "- name\n- events\n", "invalid type: sequence, expected a map"},
      {"empty file", "", "invalid type: null, expected a map"},
      {"two documents", "name: n\n---\nname: m\n", "more than one YAML document"},
      {"broken YAML", "name: [unclosed\nevents: x\n", "yaml-cpp"},
      {"deep flow nesting", "name: " + repeated("[", 200) + repeated("]", 200) + "\n", "nesting deeper than 16"},
      {"deep block nesting on one line", "name: n\nevents:\n" + repeated("- ", 200) + "x\ncommand: c\n",
       "nesting deeper than 16"},
      {"deep block nesting by indentation", [] {
         // Each line is a key one space deeper than the line before, so the forty lines nest forty
         // levels without a single bracket.
         std::string text;
         for (std::size_t i = 0; i < 40; ++i) text += std::string(i, ' ') + "k" + std::to_string(i) + ":\n";
         return text;
       }(),
       "nesting deeper than 16"},
      {"a usual block layout", "name: n\nevents:\n  - radur:end\n  - \"session:*\"\ncommand: c\nargs:\n  - -c\n  - x\n", ""},
      {"brackets in quotes do not nest", "name: \"" + repeated("[", 200) + "\"\nevents: [\"*\"]\ncommand: c\n", ""},
      {"too many events", many_events, "more than 256 items"},
      {"larger than the file bound", "name: n\nevents: [\"*\"]\ncommand: c\n#" + std::string(kHookFileMaxBytes, 'x'),
       "larger than 65536 bytes"},
  };
  // Two cases guard against refusing too much: a usual block layout, and 200 brackets inside a
  // quoted name, which are plain text and add no depth. The oversized case is a valid manifest
  // padded with a YAML comment, so only its size can be the reason for the refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto manifest = parse_hook_manifest(c.yaml);
    if (c.error.empty()) {
      EXPECT_TRUE(manifest.has_value()) << manifest.error();
    } else {
      ASSERT_FALSE(manifest.has_value());
      EXPECT_NE(manifest.error().find(c.error), std::string::npos) << manifest.error();
    }
  }
}

// An empty argument list and a missing one must stay apart, because the first means that the
// command is already a complete program name and the second that it still has to be split.
TEST(HookManifestReading, KeepsEveryFieldAndTellsAnEmptyArgumentListFromNone) {
  const auto full = parse_hook_manifest(
      "name: notifier\ndescription: tells me\nevents: [\"session:*\", radur:end]\ncommand: /usr/bin/notify\n"
      "args: [--loud, \"two words\"]\n");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->name, "notifier");
  EXPECT_EQ(full->description, "tells me");
  EXPECT_EQ(full->events, (std::vector<std::string>{"session:*", "radur:end"}));
  EXPECT_EQ(full->command, "/usr/bin/notify");
  EXPECT_EQ(full->args, (std::vector<std::string>{"--loud", "two words"}));

  const auto empty_args = parse_hook_manifest("name: n\nevents: [\"*\"]\ncommand: c\nargs: []\n");
  ASSERT_TRUE(empty_args) << empty_args.error();
  EXPECT_TRUE(empty_args->args.has_value());
  EXPECT_TRUE(empty_args->args->empty());
  const auto no_args = parse_hook_manifest("name: n\nevents: [\"*\"]\ncommand: c\n");
  ASSERT_TRUE(no_args) << no_args.error();
  EXPECT_FALSE(no_args->args.has_value());
  // A missing description is no error and reads as empty text.
  EXPECT_EQ(no_args->description, "");
}

// A star counts only as the whole pattern or directly after the colon. The part before the colon
// must then equal the event's own in full, so "rad:*" does not match "radur:start", and
// "radur:st*" is no prefix search. Case matters, and a bare "radur" or an empty pattern matches
// none of the events tried.
TEST(HookEventPatterns, MatchWholeTextsPrefixesBeforeTheColonAndTheStar) {
  struct Case {
    std::string_view pattern;
    ExternalHookEvent event;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"*", ExternalHookEvent::GatewayStartup, true},
      {"radur:end", ExternalHookEvent::RadurEnd, true},
      {"radur:end", ExternalHookEvent::RadurStart, false},
      {"radur:*", ExternalHookEvent::RadurStep, true},
      {"session:*", ExternalHookEvent::SessionReset, true},
      {"session:*", ExternalHookEvent::RadurStart, false},
      {"gateway:*", ExternalHookEvent::GatewayStartup, true},
      {"radur:st*", ExternalHookEvent::RadurStart, false},
      {"radur", ExternalHookEvent::RadurStart, false},
      {"Radur:end", ExternalHookEvent::RadurEnd, false},
      {"rad:*", ExternalHookEvent::RadurStart, false},
      {":*", ExternalHookEvent::RadurStart, false},
      {"", ExternalHookEvent::RadurStart, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + std::string(hook_event_text(c.event)));
    EXPECT_EQ(hook_pattern_matches(c.pattern, hook_event_text(c.event)), c.matches);
  }
}

// The two functions must be changed together: a new event needs its text in both, and its value in
// this list to be checked. A pattern is not an event text, so "radur:*" reads back as nothing.
TEST(HookEventPatterns, EveryEventTextReadsBackAsItsEvent) {
  for (const auto event : {ExternalHookEvent::RadurStart, ExternalHookEvent::RadurEnd, ExternalHookEvent::RadurStep,
                           ExternalHookEvent::SessionStart, ExternalHookEvent::SessionEnd,
                           ExternalHookEvent::SessionReset, ExternalHookEvent::GatewayStartup}) {
    EXPECT_EQ(hook_event_from_text(hook_event_text(event)), event) << hook_event_text(event);
  }
  EXPECT_EQ(hook_event_from_text("radur:*"), std::nullopt);
}

// No shell is involved, so quotes have no meaning: "echo 'two words'" gives the two arguments
// "'two" and "words'". Once an argument list is given, even an empty one, the command is used
// unsplit as the program and may contain spaces. A command of spaces only has no first word and is
// kept as it is.
TEST(HookCommandLines, SplitAtWhiteSpaceOnlyWithoutArgs) {
  struct Case {
    std::string command;
    std::optional<std::vector<std::string>> args;
    std::string program;
    std::vector<std::string> expected_args;
  };
  const std::vector<Case> cases = {
      {"notify --loud now", std::nullopt, "notify", {"--loud", "now"}},
      {"  notify\t--loud   now ", std::nullopt, "notify", {"--loud", "now"}},
      {"echo 'two words'", std::nullopt, "echo", {"'two", "words'"}},
      {"notify --loud now", std::vector<std::string>{}, "notify --loud now", {}},
      {"/bin/tool x", std::vector<std::string>{"a b", "c"}, "/bin/tool x", {"a b", "c"}},
      {"   ", std::nullopt, "   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    HookManifest manifest;
    manifest.command = c.command;
    manifest.args = c.args;
    const auto line = hook_command_line(manifest);
    EXPECT_EQ(line.program, c.program);
    EXPECT_EQ(line.args, c.expected_args);
  }
}

// Each folder stands for one outcome, and one bad hook must not stop the others from loading.
TEST(ExternalHookLoading, LoadsGoodHooksInFolderOrderAndSkipsTheRest) {
  TempDir home;
  const auto hooks = home / "hooks";
  // The second folder is written before the first, so the expected order cannot come from the
  // order of creation. The bare word `true` is a boolean in YAML, but as a command it is taken as
  // text.
  write_file(hooks / "b-hook" / "HOOK.yaml", "name: second\nevents: [\"*\"]\ncommand: true\n");
  write_file(hooks / "a-hook" / "HOOK.yaml", "name: first\nevents: [\"radur:*\"]\ncommand: true\n");
  write_file(hooks / "c-no-file" / "README", "nothing here");
  write_file(hooks / "d-bad-yaml" / "HOOK.yaml", "name: [oops\n");
  write_file(hooks / "e-no-command" / "HOOK.yaml", "name: x\nevents: [\"*\"]\n");
  write_file(hooks / "f-no-events" / "HOOK.yaml", "name: quiet\nevents: []\ncommand: true\n");
  write_file(hooks / "g-empty-command" / "HOOK.yaml", "name: blank\nevents: [\"*\"]\ncommand: \"\"\n");
  // Only a command with no characters at all counts as empty, so this one loads, in line with how
  // a command of spaces is kept whole when it is split.
  write_file(hooks / "h-spaces-command" / "HOOK.yaml", "name: spaces\nevents: [\"*\"]\ncommand: \"  \"\n");
  // These bytes are not valid UTF-8, so this file fails while being read, before any YAML is
  // parsed, and has a warning of its own.
  write_file(hooks / "i-not-utf8" / "HOOK.yaml", "name: \xff\xfe\nevents: [\"*\"]\ncommand: true\n");
  write_file(hooks / "z-plain-file", "name: file\n");

  LogCapture log(core::log::Level::Warn);
  const auto system = ExternalHookSystem::load(hooks);
  std::vector<std::string> names;
  for (const auto& hook : system.hooks()) names.push_back(hook.manifest.name);
  // Folder names decide the order, and the name inside the manifest plays no part in it.
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "spaces"}));
  ASSERT_FALSE(system.hooks().empty());
  // The hook remembers its folder, which later becomes the working folder of its program.
  EXPECT_EQ(system.hooks().front().dir, hooks / "a-hook");

  const std::string text = log.text();
  EXPECT_NE(text.find("Failed to parse HOOK.yaml — skipping"), std::string::npos) << text;
  EXPECT_NE(text.find("missing field `command`"), std::string::npos) << text;
  EXPECT_NE(text.find("HOOK.yaml declares no events — skipping"), std::string::npos) << text;
  EXPECT_NE(text.find("HOOK.yaml has empty command — skipping"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to read HOOK.yaml"), std::string::npos) << text;
  // A folder without a HOOK.yaml is passed over silently, as it may simply not be a hook.
  EXPECT_EQ(text.find("c-no-file"), std::string::npos) << text;
}

// Having no hooks folder is normal and gives an empty system. A file in its place is a mistake
// worth a warning, but still no reason to fail.
TEST(ExternalHookLoading, AMissingFolderOrAFileInItsPlaceLoadsNothing) {
  TempDir home;
  EXPECT_TRUE(ExternalHookSystem::load(home / "hooks").hooks().empty());
  write_file(home / "hooks", "not a folder");
  LogCapture log(core::log::Level::Warn);
  EXPECT_TRUE(ExternalHookSystem::load(home / "hooks").hooks().empty());
  const std::string text = log.text();
  EXPECT_NE(text.find("Failed to read hooks directory"), std::string::npos) << text;
}

TEST(ExternalHookRuns, AHookRunsInItsFolderWithTheEventAndItsDataAndNoSecrets) {
  TempDir home;
  const auto dir = home / "hooks" / "recorder";
  // The script writes to a temporary name and then renames it, so the waiting test never reads
  // half a file. Its paths are relative, so seen.txt appears in the hook's folder only if the
  // program was started there.
  write_file(dir / "HOOK.yaml",
             "name: recorder\nevents: [\"session:*\", \"*\"]\ncommand: /bin/sh\nargs:\n  - -c\n"
             "  - 'printf \"%s|%s|%s|%s\" \"$HOOK_EVENT\" \"$HOOK_EVENT_DATA\" \"$HOOK_PLAIN_MARK\" "
             "\"${HOOK_TEST_API_KEY:-none}\" > seen.tmp && mv seen.tmp seen.txt'\n");
  // Both variables are set for this process. The plain one must be passed on, while the one named
  // like a key must be missing from the hook's environment, where the script then prints "none".
  ScopedEnv env{{"HOOK_PLAIN_MARK", "visible"}, {"HOOK_TEST_API_KEY", "sk-do-not-pass"}};
  const auto system = ExternalHookSystem::load(home / "hooks");
  ASSERT_EQ(system.hooks().size(), 1u);
  // The program may still be running when this returns, which is why the result is polled for.
  system.fire(ExternalHookEvent::SessionReset, Json{{"radur_id", "r-1"}, {"session_id", "s-1"}});
  // The event data arrives as compact JSON in a single variable, next to the event's text.
  EXPECT_EQ(wait_for_file(dir / "seen.txt"), R"(session:reset|{"radur_id":"r-1","session_id":"s-1"}|visible|none)");
}

TEST(ExternalHookRuns, FailuresAreLoggedWithStatusAndErrorOutputOrTheStartError) {
  TempDir home;
  // The script writes a different word to each output, so the log shows which of them was kept.
  write_file(home / "hooks" / "failing" / "HOOK.yaml",
             "name: failing\nevents: [radur:end]\ncommand: /bin/sh\nargs: [-c, 'echo quiet; echo broke-badly >&2; exit 3']\n");
  // The empty argument list keeps the command in one piece, so the system looks for a program
  // whose name includes "--loud now" and cannot start it.
  write_file(home / "hooks" / "unstartable" / "HOOK.yaml",
             "name: unstartable\nevents: [gateway:*]\ncommand: no-such-hook-program --loud now\nargs: []\n");
  const auto system = ExternalHookSystem::load(home / "hooks");
  ASSERT_EQ(system.hooks().size(), 2u);

  // The capture begins after loading, so it holds only what the runs themselves log.
  LogCapture log(core::log::Level::Warn);
  system.fire(ExternalHookEvent::RadurEnd, Json{{"radur_id", "r"}});
  const std::string failed = wait_for_log(log, "External hook exited with non-zero status");
  EXPECT_NE(failed.find("exit status: 3"), std::string::npos) << failed;
  EXPECT_NE(failed.find("broke-badly"), std::string::npos) << failed;
  // Standard output is left out of the warning; only the error output and the status help to
  // explain a failure.
  EXPECT_EQ(failed.find("quiet"), std::string::npos) << failed;
  // The other hook listens to gateway events only, so it must not have been tried for this one.
  EXPECT_EQ(failed.find("unstartable"), std::string::npos) << failed;

  system.fire(ExternalHookEvent::GatewayStartup, Json{{"version", "1"}});
  const std::string unstarted = wait_for_log(log, "Failed to spawn external hook process");
  // The message names the whole command, which shows that it was not split.
  EXPECT_NE(unstarted.find("no-such-hook-program --loud now"), std::string::npos) << unstarted;
}

}  // namespace
}  // namespace corvexa::kernel
