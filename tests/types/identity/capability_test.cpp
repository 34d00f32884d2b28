// The pattern matcher and the capability rules built on it.

#include "types/identity/capability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace corvexa::types {
namespace {

using C = Capability;

// Equal texts and a lone "*" are settled first; after that a value with a "." or ".." segment is
// refused in every mode. The pattern then picks the mode: a separator in it means path segments,
// otherwise a dot in both pattern and value means dotted segments, and anything else is matched as
// whole text.
TEST(GlobMatches, TableOfCases) {
  const struct {
    std::string_view pattern;
    std::string_view value;
    bool matches;
  } cases[] = {
      // Shortcuts come before the traversal guard.
      {"*", "anything at all", true},
      {"*", "../etc/passwd", true},
      {"", "", true},
      {"", "x", false},
      {"../x", "../x", true},
      // Path mode.
      {"/data/*", "/data/a", true},
      {"/data/*", "/data/a/b", false},
      {"/data/*", "/data/", true},  // "*" takes the empty last segment
      {"/data/**", "/data/a/b", true},
      {"/data/**", "/data/a", true},
      {"/data/**", "/data", true},
      {"/data/**/x.txt", "/data/x.txt", true},
      {"/data/**/x.txt", "/data/a/b/x.txt", true},
      {"/data/**/x.txt", "/data/a/b/y.txt", false},
      {"/data/**", "/data/../etc", false},
      {"/data/**", "/data/./a", false},
      {"/data/**", "/data\\..\\etc", false},
      {"data/*", "/data/a", false},
      {"a/b/", "a/b", false},
      {"a//b", "a//b/", false},
      {"/data/*.txt", "/data/notes.txt", true},
      {"/data/*.txt", "/data/notes.md", false},
      {"/data/f*", "/data/file", true},
      {"C:\\data\\*", "C:\\data\\x", true},
      {"C:\\data\\*", "C:\\data\\x\\y", false},
      {"C:\\data\\*", "C:/data/x", true},  // both separators split
      // Dotted mode.
      {"*.example.com", "api.example.com", true},
      {"*.example.com", "example.com", false},
      {"*.example.com", "a.b.example.com", false},
      {"**.example.com", "api.example.com", true},
      {"**.example.com", "example.com", true},
      {"**.example.com", "a.b.example.com", true},
      {"*.txt", "notes.txt", true},
      {"*.txt", "my.notes.txt", false},
      {"*.txt", "dir/notes.txt", true},  // "*" takes the segment "dir/notes"
      {"a*.txt", "dir/abc.txt", false},  // a partial segment never spans "/"
      {"api.*", "api", false},           // no "." in the value: whole-text mode
      {"api.*", "api.v1", true},
      {"self.*", "self.notes", true},
      // Whole-text mode.
      {"mcp_*", "mcp_github.search", true},
      {"file_*", "FILE_read", false},
      {"file_*", "file_read", true},
      {"a*z", "az", true},
      {"a*z", "abcz", true},
      {"a*z", "a", false},
      {"a*z", "z", false},
      {"a**b", "ab", true},
      {"a**b", "axxb", true},
      {"aa*aa", "aaa", false},  // head and tail may not overlap
      {"a*b*c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "acb", false},
      {"*a*", "bab", true},
      {"*a*", "bbb", false},
      {"a*b*c*d", "abdc", false},
      {"shell", "Shell", false},
      {"mcp_*", "mcp_x/../y", false},
  };
  for (const auto& c : cases) {
    // The quotes keep an empty pattern or value visible in a failure message.
    EXPECT_EQ(glob_matches(c.pattern, c.value), c.matches) << '"' << c.pattern << "\" vs \"" << c.value << '"';
  }
}

// Works on lists that are already split, so these cases reach the segment rules without the
// shortcuts and the mode choice of glob_matches.
TEST(GlobMatchSegments, DoubleStarAndEmptyLists) {
  using V = std::vector<std::string_view>;
  EXPECT_TRUE(glob_match_segments(V{}, V{}));
  EXPECT_FALSE(glob_match_segments(V{}, V{"a"}));
  // Each "**" may take no segments at all, so a list made only of them matches an empty value. In
  // the next case the plain "x" still needs a segment of its own.
  EXPECT_TRUE(glob_match_segments(V{"**", "**"}, V{}));
  EXPECT_FALSE(glob_match_segments(V{"**", "x"}, V{}));
  // The first "**" takes "1", the second takes "2" and "3", and "c" is left for the last segment.
  EXPECT_TRUE(glob_match_segments(V{"a", "**", "b", "**", "c"}, V{"a", "1", "b", "2", "3", "c"}));
  EXPECT_FALSE(glob_match_segments(V{"a", "**", "c"}, V{"a", "b"}));
  // A non-identical value segment holding "/" never matches a partial pattern.
  EXPECT_FALSE(glob_match_segments(V{"x*"}, V{"x/y"}));
  // A bare "*" takes the segment whole, whatever it holds; the rule about "/" applies only to
  // patterns that mix a star with other text.
  EXPECT_TRUE(glob_match_segments(V{"*"}, V{"x/y"}));
}

// Without a star the answer is false even for identical texts, so a caller has to test equality
// itself before coming here.
TEST(GlobMatchesSimple, NeedsAStar) {
  EXPECT_FALSE(glob_matches_simple("abc", "abc"));
  EXPECT_TRUE(glob_matches_simple("**", ""));
  EXPECT_TRUE(glob_matches_simple("x*", "x"));
  EXPECT_TRUE(glob_matches_simple("*x", "ax"));
  EXPECT_FALSE(glob_matches_simple("*x", "xa"));
}

// The text names the kind and, where there is one, its payload. Quotes, backslashes and newlines
// in a payload are escaped, and a whole amount keeps its ".0". The inheritance errors below embed
// this text, so a change here changes those messages too.
TEST(Capability, TextForm) {
  const struct {
    Capability capability;
    std::string_view text;
  } cases[] = {
      {C::radur_spawn(), "RadurSpawn"},
      {C::tool_invoke("shell_exec"), R"(ToolInvoke("shell_exec"))"},
      {C::file_read("C:\\x \"y\"\n"), R"(FileRead("C:\\x \"y\"\n"))"},
      {C::net_listen(8080), "NetListen(8080)"},
      {C::llm_max_tokens(4096), "LlmMaxTokens(4096)"},
      {C::econ_spend(2.0), "EconSpend(2.0)"},
      {C::econ_spend(0.25), "EconSpend(0.25)"},
      {C::econ_transfer("bank"), R"(EconTransfer("bank"))"},
      {C::tool_all(), "ToolAll"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.capability.to_string(), c.text);
}

// Kinds must agree, and reading never follows from writing. The exception is ToolAll, which covers
// tool_invoke requests; ToolAll as a requirement is not met by tool_invoke("*"). Text payloads go
// through the glob rules, ports must be equal, and limits are inclusive: 4096 covers 4096 but not
// 4097.
TEST(CapabilityMatches, KindsAndPayloads) {
  // Every ordered comparison with NaN is false, so a check of the form granted >= required refuses
  // NaN on either side. Turning it round into "not less than" would let NaN through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Capability granted;
    Capability required;
    bool covers;
  } cases[] = {
      {C::tool_all(), C::tool_invoke("anything"), true},
      {C::tool_all(), C::tool_all(), false},
      {C::tool_invoke("*"), C::tool_all(), false},
      {C::tool_invoke("file_*"), C::tool_invoke("file_read"), true},
      {C::tool_invoke("file_*"), C::tool_invoke("shell_exec"), false},
      {C::file_write("*"), C::file_read("/etc/passwd"), false},
      {C::file_read("/data/**"), C::file_read("/data/a/b"), true},
      {C::file_read("/data/**"), C::file_read("/data/../etc"), false},
      {C::net_connect("*.example.com"), C::net_connect("api.example.com"), true},
      {C::net_listen(8080), C::net_listen(8080), true},
      {C::net_listen(8080), C::net_listen(8081), false},
      {C::llm_max_tokens(4096), C::llm_max_tokens(4096), true},
      {C::llm_max_tokens(4096), C::llm_max_tokens(4097), false},
      {C::econ_spend(10.0), C::econ_spend(9.5), true},
      {C::econ_spend(10.0), C::econ_spend(10.5), false},
      {C::econ_spend(nan), C::econ_spend(1.0), false},
      {C::econ_spend(10.0), C::econ_spend(nan), false},
      {C::radur_spawn(), C::radur_spawn(), true},
      {C::radur_spawn(), C::radur_kill("x"), false},
      {C::ktw_discover(), C::ktw_advertise(), false},
      {C::econ_earn(), C::econ_earn(), true},
      {C::memory_read("self.*"), C::memory_read("self.notes"), true},
      {C::memory_read("self.*"), C::memory_write("self.notes"), false},
      {C::env_read("HOME"), C::env_read("home"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capability_matches(c.granted, c.required), c.covers)
        << c.granted.to_string() << " covering " << c.required.to_string();
  }
}

TEST(ValidateCapabilityInheritance, NamesTheFirstUncoveredChildGrant) {
  const std::vector<Capability> none;
  const std::vector<Capability> parent{C::tool_invoke("file_*"), C::memory_read("*")};
  // A child that asks for nothing passes whatever the parent holds, even when the parent holds
  // nothing.
  EXPECT_TRUE(validate_capability_inheritance(none, none));
  EXPECT_TRUE(validate_capability_inheritance(parent, std::vector{C::tool_invoke("file_read"), C::memory_read("x")}));

  // The second and third requests both lack a matching grant, yet the error names only RadurSpawn:
  // the first uncovered request in the child's order decides the message.
  const auto escalation =
      validate_capability_inheritance(parent, std::vector{C::tool_invoke("file_read"), C::radur_spawn(),
                                                          C::tool_invoke("shell_exec")});
  ASSERT_FALSE(escalation);
  EXPECT_EQ(escalation.error(),
            "Privilege escalation denied: child requests RadurSpawn but parent does not have a matching grant");
  EXPECT_EQ(validate_capability_inheritance(none, std::vector{C::tool_invoke("shell_exec")}).error(),
            "Privilege escalation denied: child requests ToolInvoke(\"shell_exec\") but parent does not have a "
            "matching grant");
}

// A child asking for a pattern wider than the parent's is refused, even where
// the parent's pattern, read as a value, would match the child's text.
TEST(ValidateCapabilityInheritance, ComparesPatternWithPattern) {
  // In each pair the parent's "*" would accept the child's "**" if that were read as an ordinary
  // segment, so matching the child's text as a value would wrongly succeed. The check has to
  // compare the sets of values that the two patterns accept.
  const struct {
    Capability parent;
    Capability child;
  } widenings[] = {
      {C::file_read("/data/*"), C::file_read("/data/**")},
      {C::file_write("/data/*/x"), C::file_write("/data/**/x")},
      {C::net_connect("*.example.com"), C::net_connect("**.example.com")},
  };
  for (const auto& w : widenings) {
    const auto result = validate_capability_inheritance(std::vector{w.parent}, std::vector{w.child});
    ASSERT_FALSE(result) << w.parent.to_string() << " gave " << w.child.to_string();
    EXPECT_EQ(result.error(), "Privilege escalation denied: child requests " + w.child.to_string() +
                                  " but parent does not have a matching grant");
    // The other way round the child narrows, and is let through.
    EXPECT_TRUE(validate_capability_inheritance(std::vector{w.child}, std::vector{w.parent}))
        << w.child.to_string() << " refused " << w.parent.to_string();
  }
  // What the widened child could read and the parent could not.
  EXPECT_TRUE(glob_matches("/data/**", "/data/a/b/secret"));
  EXPECT_FALSE(glob_matches("/data/*", "/data/a/b/secret"));
}

// One pattern covers another when it accepts every value the other accepts. Each pair is checked
// both ways, so two true columns mean equal reach and two false ones mean that neither is known to
// contain the other.
TEST(GlobCovers, TableOfPatternPairsBothWays) {
  const struct {
    std::string_view a;
    std::string_view b;
    bool a_covers_b;
    bool b_covers_a;
  } cases[] = {
      // Path segments: "*" takes one segment, "**" any run.
      {"/data/*", "/data/**", false, true},
      {"/data/*/x", "/data/**/x", false, true},
      {"/data/*", "/data/a", true, false},
      {"/data/**", "/data/a/b", true, false},
      {"/data/**", "/data/*/x.txt", true, false},
      {"/data/*", "/data/*", true, true},
      {"/data/*", "/other/*", false, false},
      {"/data/*.txt", "/data/a*.txt", true, false},
      {"/data/*.txt", "/data/*", false, true},
      {"/data/**/x", "/data/**/y", false, false},
      {"/a/**/**/b", "/a/**/b", true, true},
      {"/a/*/**", "/a/**/*", true, true},
      {"/a/*/*", "/a/**", false, true},
      {"C:\\data\\*", "C:\\data\\x", true, false},
      // Dotted hosts.
      {"*.example.com", "**.example.com", false, true},
      {"*.example.com", "api.example.com", true, false},
      {"**.example.com", "*.api.example.com", true, false},
      {"*.example.com", "*.example.org", false, false},
      {"api*.example.com", "api-eu.example.com", true, false},
      // Whole texts: a star takes any run, separators and dots included.
      {"mcp_*", "mcp_github_*", true, false},
      {"mcp_*", "mcp_*", true, true},
      {"file_*", "shell_*", false, false},
      {"**", "/data/**", true, false},
      {"**", "*.example.com", true, false},
      {"a*z", "a*b*z", true, false},
      // A lone "*" matches everything, climbing values too: only "*" covers it.
      {"*", "**", true, false},
      {"*", "/data/**", true, false},
      // A child without stars matches only itself.
      {"/data/*", "/data/a/b", false, false},
      {"/data/**", "/data/../etc", false, false},
      // Across modes nothing is claimed.
      {"/data/**", "*.txt", false, false},
      {"*.txt", "dir/*.txt", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_covers(c.a, c.b), c.a_covers_b) << '"' << c.a << "\" covering \"" << c.b << '"';
    EXPECT_EQ(glob_covers(c.b, c.a), c.b_covers_a) << '"' << c.b << "\" covering \"" << c.a << '"';
  }
}

TEST(CapabilityCovers, PayloadsOtherThanTextAsTheTableSays) {
  // The child's "*" is a pattern here, not a tool's name, and ToolAll covers it as it covers any
  // tool request.
  EXPECT_TRUE(capability_covers(C::tool_all(), C::tool_invoke("*")));
  EXPECT_FALSE(capability_covers(C::tool_invoke("*"), C::tool_all()));
  // For limits, covering means asking for no more: 100 fits under 4096, but not the other way
  // round.
  EXPECT_TRUE(capability_covers(C::llm_max_tokens(4096), C::llm_max_tokens(100)));
  EXPECT_FALSE(capability_covers(C::llm_max_tokens(100), C::llm_max_tokens(4096)));
  // The kind is compared before the pattern matters, so even "**" for writing gives no reading.
  EXPECT_FALSE(capability_covers(C::file_write("**"), C::file_read("/a")));
  EXPECT_TRUE(capability_covers(C::radur_spawn(), C::radur_spawn()));
}

// Runs of "**" once cost time exponential in their number; this must simply
// finish (timing is measured in bench/glob_match.cpp).
TEST(GlobMatches, RepeatedDoubleStarsAgainstManySegments) {
  std::string pattern;
  for (int i = 0; i < 8; ++i) pattern += "/**";
  std::string path;
  std::string host;
  for (int i = 0; i < 40; ++i) {
    path += "/s";
    host += "h.";
  }
  // The costly case is the failing one: no segment is "x", so a plain backtracking matcher would
  // try every way of sharing 40 segments among eight "**" before giving up. The next line succeeds
  // because the path ends in "s".
  EXPECT_FALSE(glob_matches(pattern + "/x", path));
  EXPECT_TRUE(glob_matches(pattern + "/s", path));
  std::string dotted;
  for (int i = 0; i < 8; ++i) dotted += "**.";
  // The host built above ends in a dot, so the added "y" becomes a last label of its own. Asking
  // for "x" there fails, and asking for "y" succeeds.
  EXPECT_FALSE(glob_matches(dotted + "x", host + "y"));
  EXPECT_TRUE(glob_matches(dotted + "y", host + "y"));
  // The final "**" can take the extra "x", so the shorter pattern covers the longer one. In the
  // next line the last segments, "x" and "y", are both fixed and differ, so the search has to run
  // out.
  EXPECT_TRUE(glob_covers(pattern, pattern + "/x"));
  EXPECT_FALSE(glob_covers(pattern + "/x", pattern + "/y"));
}

// A scope passes if, read as a pattern, it matches "proactive". The form "self.*" passes too,
// although it does not match that word, so it has to be accepted as an exact text: "SELF.*" and
// "self.other" both fail. "proactive.*" fails because it asks for a dot that the word lacks.
TEST(ScopeCoversOwnMemory, Cases) {
  for (std::string_view yes : {"*", "self.*", "proactive", "pro*", "*active"}) {
    EXPECT_TRUE(scope_covers_own_memory(yes)) << yes;
  }
  for (std::string_view no : {"self.other", "SELF.*", "", "proactive.*", "other"}) {
    EXPECT_FALSE(scope_covers_own_memory(no)) << no;
  }
}

}  // namespace
}  // namespace corvexa::types
