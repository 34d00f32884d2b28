// web_fetch through the dispatch's handler, against pages served on
// loopback (exempted from the address guard where a case needs it): the
// guard, the taint checks before anything is sent, and the answer's shapes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/tools/web/web_tools.h"
#include "support/fake_openai_server.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools;
using namespace corvexa::runtime::tools::web;
namespace {

using testing::FakeOpenAiServer;

class WebFetch : public ::testing::Test {
 protected:
  // The pages are on loopback, which the guard refuses, so tests need the exemption unless the
  // guard is what they check.
  types::ToolResult fetch(const Json& input, bool exempt = true) {
    ToolDispatchContext context;
    context.artifact_dir = artifacts_.path();
    // Far above the 50,000 bytes a cut body can reach, so answers come back inline and can be
    // compared directly.
    context.spill_threshold_bytes = 1'000'000;
    if (exempt) context.ssrf_allowed_hosts = {"127.0.0.1"};
    return web_fetch_dispatch("call-1", input, context);
  }
  std::string page(std::string_view path = "/page") const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
  }

  testing::TempDir artifacts_;
  FakeOpenAiServer server_;
};

TEST_F(WebFetch, AnswersTheStatusLineAndTheBody) {
  server_.enqueue_status(404, "no such page");
  const auto result = fetch(Json{{"url", page()}});
  // An HTTP error status is still a successful fetch: the model gets the status and the body, and
  // judges them itself.
  EXPECT_FALSE(result.is_error) << result.content;
  EXPECT_EQ(result.content, "HTTP 404 Not Found\n\nno such page");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("user-agent"), std::string(kFetchUserAgent));
}

TEST_F(WebFetch, TheAddressGuardRefusesBeforeAnythingIsSent) {
  // Queued so that a guard that let the request through would have a page to return; the empty
  // request list at the end shows it was never asked for.
  server_.enqueue_status(200, "secret intranet page");
  const auto refused = fetch(Json{{"url", page()}}, /*exempt=*/false);
  EXPECT_TRUE(refused.is_error);
  EXPECT_NE(refused.content.find("Invalid parameter 'url': SSRF blocked"), std::string::npos) << refused.content;
  // These run with the exemption on, which shows that it covers only the named host. A file URL is
  // refused with the same message as a private address.
  for (const std::string url : {"http://169.254.169.254/latest/meta-data/", "http://10.0.0.1/", "file:///etc/passwd"}) {
    EXPECT_NE(fetch(Json{{"url", url}}).content.find("SSRF blocked"), std::string::npos) << url;
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_NE(fetch(Json::object()).content.find("Missing required parameter 'url'"), std::string::npos);
}

TEST_F(WebFetch, ARedirectIsAnsweredNotFollowed) {
  // Whatever a redirect names (the server itself, the metadata address, a
  // private network, a mapped form), nothing goes there.
  const std::string targets[] = {page("/again"), "http://127.0.0.1/", "http://169.254.169.254/", "http://10.0.0.1/",
                                 "http://[::ffff:10.0.0.1]/"};
  for (const std::string& target : targets) {
    // All replies are queued first, one per target, and the loop below uses them up in order.
    server_.enqueue_raw("HTTP/1.1 301 Moved Permanently\r\nLocation: " + target +
                        "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
  }
  for (std::size_t i = 0; i < std::size(targets); ++i) {
    const auto result = fetch(Json{{"url", page()}});
    EXPECT_EQ(result.content, "HTTP 301 Moved Permanently\n\nmoved") << targets[i];
    // One request per fetch: following the redirect back to this server would raise the count past
    // i + 1.
    EXPECT_EQ(server_.requests().size(), i + 1) << targets[i];
  }
}

TEST_F(WebFetch, BodiesAreBoundedAndCut) {
  // Cut at 50,000 bytes, on a character boundary: the two-byte "é" that
  // straddles the limit goes whole.
  std::string long_body(49'999, 'a');
  long_body += "\xc3\xa9";
  // The total is 49,999 + 2 + 9,999 = 60,000 bytes, the number the suffix reports, while the text
  // kept is 49,999 bytes.
  long_body += std::string(9'999, 'b');
  server_.enqueue_status(200, long_body);
  const auto cut = fetch(Json{{"url", page()}});
  EXPECT_EQ(cut.content, "HTTP 200 OK\n\n" + std::string(49'999, 'a') + "... [truncated, 60000 total bytes]");

  // The declared length is one byte over 10 * 1024 * 1024 = 10,485,760, so the header alone is
  // enough to refuse, although only three bytes follow.
  server_.enqueue_raw("HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\nConnection: close\r\n\r\nabc");
  EXPECT_NE(fetch(Json{{"url", page()}}).content.find("Response too large: 10485761 bytes (max 10MB)"),
            std::string::npos);
  // With no Content-Length there is nothing to check up front, so the limit has to be applied to
  // the bytes as they arrive.
  server_.enqueue_raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(kMaxFetchBodyBytes + 1, 'x'));
  EXPECT_NE(fetch(Json{{"url", page()}}).content.find("Response body exceeded 10485760 bytes during streaming"),
            std::string::npos);
  // A lone E9 byte is é in Latin-1 but invalid in UTF-8; the page is refused, not passed on with
  // damaged text.
  server_.enqueue_status(200, "caf\xe9");
  EXPECT_NE(fetch(Json{{"url", page()}}).content.find("not valid UTF-8"), std::string::npos);
}

TEST_F(WebFetch, SecretsNeverLeaveInTheUrlHeadersOrBody) {
  // Names are compared after decoding and without regard to case: "%61pi%5Fkey" reads as
  // "api_key". Blanks around a header name do not hide it, and a harmless header or the body is
  // still searched for secrets in its text.
  const Json cases[] = {
      Json{{"url", page("/x?api_key=abc123")}},
      Json{{"url", page("/x?%61pi%5Fkey=abc123")}},
      Json{{"url", page("/x?q=1&Access_Token=zzz")}},
      Json{{"url", page()}, {"headers", {{"Authorization", "Bearer abc"}}}},
      Json{{"url", page()}, {"headers", {{" Cookie ", "session=1"}}}},
      Json{{"url", page()}, {"headers", {{"X-Note", "password=hunter2"}}}},
      Json{{"url", page()}, {"body", "token: abcdef"}},
  };
  for (const Json& input : cases) {
    const auto result = fetch(input);
    // The status is Denied and not a plain error, so a policy refusal can be told from a failed
    // fetch.
    EXPECT_EQ(result.status, types::ToolExecutionStatus::Denied) << input.dump();
    EXPECT_TRUE(result.content.starts_with("Taint violation: ")) << result.content;
  }
  EXPECT_TRUE(server_.requests().empty());
  // A header whose value is not text is neither checked nor refused.
  server_.enqueue_status(200, "ok");
  // The number 3 passes through unchecked, and a body given as an object is accepted as well as
  // one given as text.
  EXPECT_EQ(fetch(Json{{"url", page()}, {"headers", {{"X-Count", 3}}}, {"body", Json{{"a", 1}}}}).content,
            "HTTP 200 OK\n\nok");
}

}  // namespace
}  // namespace corvexa::runtime
