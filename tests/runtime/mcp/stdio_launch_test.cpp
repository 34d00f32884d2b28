// How a stdio MCP server is started: refused commands, argument expansion
// from the daemon's own environment, the child's environment built from
// scratch, and header lines with their credential placeholders.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/env.h"
#include "runtime/mcp/mcp_http.h"
#include "runtime/mcp/stdio_launch.h"

namespace corvexa::runtime::mcp {
namespace {

// Sets overlay values for one test and forgets them after.
class Overlay {
 public:
  // The member takes the values before the body runs, so the loop reads values_ and not the
  // moved-from parameter.
  explicit Overlay(std::vector<std::pair<std::string, std::string>> values) : values_(std::move(values)) {
    for (const auto& [name, value] : values_) core::env_set(name, value);
  }
  // Runs however the test body ends, so a value set here does not reach the next test. Just the
  // names are passed: this class does not put back a value set earlier under the same name.
  ~Overlay() {
    for (const auto& [name, value] : values_) core::env_forget(name);
  }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

TEST(StdioLaunch, ShellsAndParentStepsAreRefused) {
  // The match ignores case, a leading directory and an .exe ending, and a ".." is refused inside
  // any text, even where no path separator surrounds it.
  for (const char* command : {"BASH", "/bin/sh", "PowerShell.exe", "a..b"}) {
    EXPECT_TRUE(refuse_stdio_command(command)) << command;
  }
  // The shell name must match as a whole: "bashful" and "sh2" merely begin with one.
  for (const char* command : {"bashful", "sh2", "node", "/usr/bin/npx"}) {
    EXPECT_FALSE(refuse_stdio_command(command)) << command;
  }
}

TEST(StdioLaunch, ArgumentsExpandOnlyAllowedDaemonVariables) {
  Overlay env({{"HOME", "/home/u/"}, {"API_KEY", "daemon-key"}, {"OTHER", "o"}});
  // The entry contributes its name to the allowed list, not its value: "$API_KEY" below becomes
  // the daemon's "daemon-key", not "entry-value".
  const std::vector<std::string> entries = {"API_KEY=entry-value"};
  const auto allowed = allowed_variable_names(entries);
  struct Case {
    std::string arg;
    std::string expanded;
  };
  // HOME expands though no entry names it. Its trailing slash is not doubled, so "~/data" gives
  // "/home/u/data", and a tilde counts just at the start. "$HOME_DIR" is read as one longer name,
  // not as HOME plus "_DIR", and a name that is not allowed stays as written.
  const std::vector<Case> cases = {
      {"~/data", "/home/u/data"},       {"a~/b", "a~/b"},         {"${HOME}x", "/home/u/x"},
      {"$HOME_DIR", "$HOME_DIR"},       {"$API_KEY", "daemon-key"}, {"$OTHER", "$OTHER"},
      {"$5", "$5"},                     {"$$", "$$"},             {"${}", "${"},
      {"${NOPE", "${NOPE}"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_child_arg(c.arg, allowed), c.expanded) << c.arg;
}

TEST(StdioLaunch, TheChildSeesThePassthroughListAndItsEntriesOnly) {
  Overlay env({{"MCP_NAMED", "named"}, {"MCP_UNNAMED", "secret"}, {"RADUR_OSTREL_API_KEY", "daemon-secret"},
               {"LANG", "C.UTF-8"}});
  // A bare name asks for the daemon's value, while "LITERAL=a=b" splits at the first '=' and keeps
  // the rest, giving "a=b".
  const std::vector<std::string> entries = {"MCP_NAMED", "LITERAL=a=b", "RADUR_OSTREL_API_KEY", "UNSET_NAME"};
  const auto child = stdio_child_environment(entries);
  EXPECT_EQ(child.at("MCP_NAMED"), "named");
  EXPECT_EQ(child.at("LITERAL"), "a=b");
  EXPECT_EQ(child.at("LANG"), "C.UTF-8");
  EXPECT_TRUE(child.contains("PATH"));
  // Three reasons to be absent: set but not listed, a daemon key that stays hidden although an
  // entry names it, and listed but unset, which makes no empty variable.
  for (const char* hidden : {"MCP_UNNAMED", "RADUR_OSTREL_API_KEY", "UNSET_NAME"}) {
    EXPECT_FALSE(child.contains(hidden)) << hidden;
  }
  // The first and last hit being the same place means that "/usr/bin" occurs once;
  // "/usr/local/bin" does not contain that text.
  const auto path = enriched_child_path("/usr/local/bin:/usr/bin::/usr/bin");
  EXPECT_EQ(path.find("/usr/bin"), path.rfind("/usr/bin")) << path;
}

TEST(StdioLaunch, HeaderPlaceholdersComeFromTheEntryList) {
  // The vector type is spelled out because a single braced pair could also be read as the two
  // arguments of another constructor.
  Overlay env(std::vector<std::pair<std::string, std::string>>{{"GH_TOKEN", "from-daemon"}});
  struct Case {
    std::vector<std::string> headers;
    std::vector<std::string> env;
    std::string result;  // the first line, or the error
  };
  // A blank literal such as "T=  " counts as not set. The last case shows that the line is checked
  // again after substitution, since the CR LF in the value would otherwise start a second header.
  const std::vector<Case> cases = {
      {{"X-Plain: 1"}, {}, "X-Plain: 1"},
      {{"Authorization: Bearer ${GH_TOKEN}"}, {"GH_TOKEN"}, "Authorization: Bearer from-daemon"},
      {{"Authorization: Bearer ${T}"}, {"T=lit"}, "Authorization: Bearer lit"},
      {{"Authorization: Bearer ${GH_TOKEN}"}, {}, "credential '${GH_TOKEN}' is not declared in this server's env list"},
      {{"Authorization: Bearer ${T}"}, {"T=  "}, "credential '${T}' is not set"},
      {{"Authorization: ${T"}, {"T=x"}, "unterminated '${' placeholder in header value"},
      {{"Authorization: ${1x}"}, {}, "invalid placeholder '${1x}' in header value"},
      {{"${T}"}, {"T=x"}, "an MCP header references a credential but has no 'Name: value' separator"},
      {{"X-A: ${T}"}, {"T=a\r\nX-Evil: 1"}, "MCP header 'X-A' is not a valid HTTP header once its credential is substituted"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_header_templates(c.headers, c.env);
    EXPECT_EQ(resolved ? resolved->front() : resolved.error(), c.result) << c.headers.front();
  }
}

TEST(StdioLaunch, OutboundUrlGuard) {
  // A false result means the URL is accepted, so loopback and private addresses pass; a refusal
  // carries its text.
  EXPECT_FALSE(check_ssrf("http://127.0.0.1:8080/mcp", "Streamable HTTP"));
  EXPECT_FALSE(check_ssrf("https://10.0.0.2/mcp", "Streamable HTTP"));
  EXPECT_EQ(check_ssrf("http://169.254.169.254/latest", "SSE"),
            "SSRF: SSE URL rejected \u2014 host '169.254.169.254' is a blocked address");
  // The IPv4 address mapped into IPv6 is judged like the plain link-local one, and the message
  // shows the host without its brackets.
  EXPECT_EQ(check_ssrf("http://[::ffff:169.254.1.1]/", "SSE"),
            "SSRF: SSE URL rejected \u2014 host '::ffff:169.254.1.1' is a blocked address");
  EXPECT_EQ(check_ssrf("ftp://x/", "SSE"), "SSRF: SSE URL rejected \u2014 scheme 'ftp' is not allowed");
  EXPECT_EQ(check_ssrf("http://u:p@x/", "SSE"), "SSRF: SSE URL rejected \u2014 URLs with userinfo are not permitted");
  EXPECT_TRUE(is_local_url("http://LOCALHOST:1/"));
  EXPECT_FALSE(is_local_url("http://example.com/"));
}

}  // namespace
}  // namespace corvexa::runtime::mcp
