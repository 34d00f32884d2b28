// Headers added to a model request: the operator's extra headers (invalid
// ones skipped with a warning that never shows the value), the caller
// identity headers and their switch, and the sampling notes.

#include "llm/trace_headers.h"

#include <gtest/gtest.h>

#include "llm/sampling.h"
#include "support/log_capture.h"

namespace corvexa::llm {
namespace {

using testing::LogCapture;
using Headers = core::http::Headers;
using Extra = std::vector<std::pair<std::string, std::string>>;

// An id can be absent (nullopt) or present but empty; the cases below use both.
CompletionRequest with_ids(std::optional<std::string> agent, std::optional<std::string> session,
                           std::optional<std::string> step) {
  CompletionRequest r;
  r.radur_id = std::move(agent);
  r.session_id = std::move(session);
  r.step_id = std::move(step);
  return r;
}

TEST(TraceHeaders, ExtraAndIdentityHeaders) {
  struct Case {
    std::string name;
    Extra extra;
    CompletionRequest request;
    bool emit;
    Headers expected;
  };
  // Names are compared without regard to case and come out in lower case. An identity header
  // removes an extra of the same name and goes after the remaining extras, so x-k comes first
  // there. In the last case the session id holds a line break, which would begin a new header
  // line; the whole header is left out, while a tab inside a value is allowed.
  const Case cases[] = {
      {"all three ids after the extras", {{"X-Gateway", "g1"}}, with_ids("a", "s", "7"), true,
       {{"x-gateway", "g1"}, {"x-corvexa-agent-id", "a"}, {"x-corvexa-session-id", "s"}, {"x-corvexa-step-id", "7"}}},
      {"switch off", {{"x-corvexa-session-id", "mine"}}, with_ids("a", "s", "7"), false,
       {{"x-corvexa-session-id", "mine"}}},
      {"identity replaces an extra of the same name", {{"X-Corvexa-Session-Id", "mine"}, {"x-k", "1"}},
       with_ids(std::nullopt, "s", std::nullopt), true, {{"x-k", "1"}, {"x-corvexa-session-id", "s"}}},
      {"an empty id keeps the extra", {{"x-corvexa-session-id", "mine"}}, with_ids(std::nullopt, "", std::nullopt),
       true, {{"x-corvexa-session-id", "mine"}}},
      {"a name given twice keeps both", {{"x-dup", "1"}, {"x-dup", "2"}}, with_ids(std::nullopt, std::nullopt, std::nullopt),
       true, {{"x-dup", "1"}, {"x-dup", "2"}}},
      {"invalid pairs are skipped", {{"bad name", "v"}, {"x-ok", "a\nb"}, {"x-fine", "tab\tok"}},
       with_ids("a", "s\r\nInjected: 1", "3"), true,
       {{"x-fine", "tab\tok"}, {"x-corvexa-agent-id", "a"}, {"x-corvexa-step-id", "3"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_trace_header_map(c.extra, c.request, c.emit), c.expected) << c.name;
}

TEST(TraceHeaders, SkippedHeadersAreReportedWithoutTheirValues) {
  // The capture has to exist before the call, since the map is discarded here and only the
  // warnings matter.
  LogCapture log(core::log::Level::Warn);
  build_trace_header_map({{"bad name", "secret-1"}, {"x-ok", "secret\n2"}}, with_ids(std::nullopt, "zq-id\r", std::nullopt),
                         true);
  const std::string text = log.text();
  // Two, not three: the bad session id is reported with different wording, checked below.
  EXPECT_EQ(log.count("extra header has invalid name or value; skipping"), 2u);
  EXPECT_NE(text.find("name=\"bad name\" name_error=\"invalid HTTP header name\""), std::string::npos) << text;
  EXPECT_NE(text.find("name=x-ok value_error=\"failed to parse header value\""), std::string::npos) << text;
  EXPECT_NE(text.find("name=x-corvexa-session-id error=\"failed to parse header value\""), std::string::npos) << text;
  // Both extra values contain this word and neither name does, so one search covers the two.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("zq-id"), std::string::npos);
}

TEST(SamplingNotes, OnlySetParametersAreNoted) {
  // The level is lowered to Debug so that notes of that level are captured as well.
  LogCapture log(core::log::Level::Debug);
  // Parameters the request did not set have no value and so nothing to report; they must not add
  // lines to the log.
  const SamplingNote none[] = {{"top_p", std::nullopt}, {"min_p", std::nullopt}};
  log_dropped("openai", "m", none);
  EXPECT_EQ(log.count("sampling parameter not accepted"), 0u);
  const SamplingNote some[] = {{"top_p", 0.9}, {"top_k", std::nullopt}, {"min_p", 0.05}};
  log_dropped("openai", "m", some);
  const std::string text = log.text();
  const auto top_p = text.find("param=top_p value=0.9");
  const auto min_p = text.find("param=min_p value=0.05");
  ASSERT_NE(top_p, std::string::npos) << text;
  ASSERT_NE(min_p, std::string::npos) << text;
  // The notes follow the order of the array, with the unset top_k between them left out.
  EXPECT_LT(top_p, min_p);
}

}  // namespace
}  // namespace corvexa::llm
