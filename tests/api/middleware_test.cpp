/*
 * Checks the helpers behind the server's middleware as plain functions, with no router or socket:
 * the CORS origin list, the members added to JSON error bodies, request labels, the choice of
 * version and language, the host check and the bounds on JSON bodies. Many of the tests walk a
 * table of inputs and expected answers and print the failing input, so a new case is often just a
 * new row. They share no state and can run in any order.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/middleware/cors.h"
#include "api/middleware/headers.h"
#include "api/middleware/host_guard.h"
#include "api/middleware/request_guards.h"
#include "api/middleware/request_logging.h"

namespace corvexa::api {
namespace {

TEST(Cors, DefaultListHoldsTheDaemonsOwnOriginsInOrder) {
  const CorsPolicy policy = build_cors_policy("127.0.0.1:4545", 4545, {});
  // The listen address and the port name the same origin here, and it stands twice because
  // duplicates are kept: five entries in all.
  EXPECT_EQ(policy.allowed_origins,
            (std::vector<std::string>{"http://127.0.0.1:4545", "http://localhost:4545", "http://127.0.0.1:4545",
                                      std::string(kWebViewOrigin), std::string(kWebViewHttpsOrigin)}));
  // The comparison above takes the two origins from the constants themselves, so a changed
  // constant would pass it; the fixed lengths would catch many such changes.
  EXPECT_EQ(kWebViewOrigin.size(), 17u);
  EXPECT_EQ(kWebViewHttpsOrigin.size(), 23u);
}

TEST(Cors, DevelopmentServersOnlyWhenConfiguredAndBadExtrasAreSkipped) {
  const CorsPolicy policy =
      build_cors_policy("127.0.0.1:8080", 8080, {"http://localhost:3000", "https://a.example/", "bad\norigin", "*"});
  // Five defaults and two of the four extras make 7; the entry with a line break and the bare star
  // are dropped. Extras come after the defaults, so index 5 is the first of them.
  EXPECT_EQ(policy.allowed_origins.size(), 7u);
  EXPECT_EQ(policy.allowed_origins[5], "http://localhost:3000");
  EXPECT_EQ(policy.allowed_origins.back(), "https://a.example/");
  for (const char* unlisted : {"http://127.0.0.1:3000", "http://localhost:8081"}) {
    EXPECT_EQ(std::count(policy.allowed_origins.begin(), policy.allowed_origins.end(), unlisted), 0) << unlisted;
  }
}

TEST(ErrorBody, NormalisationAddsWhatIsMissingAndNeverOverwrites) {
  struct Case {
    unsigned status;
    std::string content_type;
    std::string body;
    std::string expected;
  };
  // Missing members are appended in the order request_id, code, type. The type comes only along
  // with an added code, so a body that has its own code gets none. An error that is an object also
  // receives request_id and code inside, the latter from the status even if the outer code
  // differs. A null request_id counts as present. The media type must match in lower case, though
  // parameters may follow it.
  const Case cases[] = {
      {404, "application/json", R"({"error":"gone"})",
       R"({"error":"gone","request_id":"rid","code":"not_found","type":"not_found"})"},
      {400, "application/json", R"({"error":{"message":"m"},"code":"x"})",
       R"({"error":{"message":"m","request_id":"rid","code":"bad_request"},"code":"x","request_id":"rid"})"},
      {500, "text/plain", R"({"error":"x"})", R"({"error":"x"})"},
      {500, "Application/JSON", R"({"error":"x"})", R"({"error":"x"})"},
      {500, "application/json", R"([1,2])", R"([1,2])"},
      {500, "application/json", R"({"message":"no error member"})", R"({"message":"no error member"})"},
      {502, "application/json; charset=utf-8", R"({"error":"x","request_id":null})",
       R"({"error":"x","request_id":null,"code":"internal_error","type":"internal_error"})"},
      {418, "application/json", R"({"error":"x","code":"c","request_id":"r"})",
       R"({"error":"x","code":"c","request_id":"r"})"},
  };
  for (const Case& c : cases) {
    HttpResponse response = make_response(c.status, c.body, c.content_type);
    normalize_json_error_body(response, "rid");
    EXPECT_EQ(response.body, c.expected) << c.body;
  }
  // One byte over the limit, the body is emptied instead of being completed.
  HttpResponse huge = make_response(500, std::string(kMaxErrorBodyBytes + 1, ' '), "application/json");
  normalize_json_error_body(huge, "rid");
  EXPECT_TRUE(huge.body.empty());
}

TEST(ErrorBody, DefaultCodes) {
  // A status without a code of its own falls back by class: 502 becomes internal_error, 418 and
  // 405 become bad_request.
  const std::pair<unsigned, std::string_view> cases[] = {{400, "bad_request"}, {401, "unauthorized"},
                                                         {422, "invalid_input"}, {429, "rate_limited"},
                                                         {503, "service_unavailable"}, {502, "internal_error"},
                                                         {418, "bad_request"}, {405, "bad_request"}};
  for (const auto& [status, code] : cases) EXPECT_EQ(default_error_code_for_status(status), code) << status;
}

TEST(RequestLogging, PathLabelsLoseRawIdentifiers) {
  // In these rows eight hex digits are replaced, while seven digits, a run of 65 or one with a
  // letter beyond f stay. A full UUID is replaced when another segment follows it and stays when
  // it ends the path.
  const std::pair<std::string, std::string> cases[] = {
      {"/api/agents/123e4567-e89b-12d3-a456-426614174000/message", "/api/agents/{id}/message"},
      {"/api/x/0123abcd", "/api/x/{id}"},
      {"/api/x/0123abc", "/api/x/0123abc"},
      {"/api/x/" + std::string(65, 'a'), "/api/x/" + std::string(65, 'a')},
      {"/api/x/0123abcg", "/api/x/0123abcg"},
      {"/api/123e4567-e89b-12d3-a456-426614174000", "/api/123e4567-e89b-12d3-a456-426614174000"},
      {"/x/123e4567-e89b-12d3-a456-426614174000/123e4567-e89b-12d3-a456-426614174000",
       "/x/{id}/123e4567-e89b-12d3-a456-426614174000"},
      {"/api/agents/{id}", "/api/agents/{id}"},
      {"<unmatched>", "<unmatched>"},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(normalize_path_label(label), expected) << label;
}

TEST(RequestLogging, MethodLabelIsBounded) {
  EXPECT_EQ(method_label("PATCH"), "PATCH");
  EXPECT_EQ(method_label("QUERY"), "QUERY");
  // Names are matched exactly, case included, and the rest share one label, so clients cannot
  // create new label values by inventing methods.
  EXPECT_EQ(method_label("get"), "OTHER");
  EXPECT_EQ(method_label(std::string(1000, 'X')), "OTHER");
}

TEST(Versioning, AcceptHeaderVersions) {
  // The version is the text between the vendor prefix and the last +json, so v1+x+json gives v1+x,
  // and an empty version gives none. Case matters, a list is searched entry by entry, and
  // parameters after the type are ignored.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"application/vnd.corvexa.v1+json", "v1"},
      {"text/html, application/vnd.corvexa.v1+json;q=0.9", "v1"},
      {"application/vnd.corvexa.+json", std::nullopt},
      {"application/vnd.corvexa.v1+xml", std::nullopt},
      {"APPLICATION/VND.CORVEXA.V2+JSON", std::nullopt},
      {"application/vnd.corvexa.v1+x+json", "v1+x"},
      {"application/json", std::nullopt},
  };
  for (const auto& [accept, version] : cases) {
    EXPECT_EQ(requested_version_from_accept_header(accept), version) << accept;
  }
}

TEST(HostGuard, AcceptsOnlyNamesOfThisDaemon) {
  const HostPolicy loopback{"127.0.0.1", {"dash-host"}};
  const HostPolicy everywhere{"0.0.0.0", {}};
  const std::tuple<const HostPolicy*, std::string_view, bool> cases[] = {
      {&loopback, "localhost", true},       {&loopback, "localhost.:4545", true},
      {&loopback, "127.0.0.1:4545", true},  {&loopback, "[::1]:4545", true},
      {&loopback, "DASH-HOST:8443", true},  {&loopback, "rebind.attacker.example", false},
      {&loopback, "localhost.evil", false}, {&loopback, "192.168.1.2", false},
      {&everywhere, "192.168.1.2:4545", true}, {&everywhere, "my-laptop.lan", false},
  };
  for (const auto& [policy, host, allowed] : cases) EXPECT_EQ(host_is_allowed(*policy, host), allowed) << host;
}

TEST(RequestGuards, LanguageChoice) {
  // The highest weight wins, a missing weight counts as full, and the earlier entry wins a tie, as
  // in en, ru. Languages other than the two served are passed over, with English when nothing is
  // left. An unreadable weight does not drop its entry.
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {std::nullopt, "en"},
      {"ru", "ru"},
      {"RU-ru", "ru"},
      {"de", "en"},
      {"de, ru;q=0.5", "ru"},
      {"en, ru", "en"},
      {"en-GB, ru;q=0.8", "ru"},
      {"ru;q=0.1, en;q=0.9", "en"},
      {"ru;q=abc", "ru"},
  };
  for (const auto& [header, language] : cases) EXPECT_EQ(choose_language(header), language) << header.value_or("-");
}

TEST(RequestGuards, JsonShapeIsMeasuredWithoutRecursion) {
  const auto nested = [](std::size_t depth, std::string_view inner) {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  const auto depth = [](std::string_view text) -> std::optional<std::size_t> {
    const auto shape = json_shape(text);
    if (!shape) return std::nullopt;
    return shape->depth;
  };
  EXPECT_EQ(depth(nested(32, "1")), 32u);
  EXPECT_EQ(depth(nested(33, "1")), 33u);
  // An empty container adds no level: 33 brackets around nothing measure 32, and the empty object
  // in the next check leaves the depth at 1. Brackets inside strings do not count.
  EXPECT_EQ(depth(nested(33, "")), 32u);
  EXPECT_EQ(depth(R"({"a":"[[[[","b":{}})"), 1u);
  EXPECT_EQ(depth("7"), 0u);
  EXPECT_EQ(depth("[1,"), std::nullopt);
  // The length is given because a view made from the bare literal would end at the NUL and read as
  // a valid 1.
  EXPECT_EQ(depth(std::string_view("1\0]]]:", 6)), std::nullopt);  // a NUL ends no JSON text
  // A reader that called itself once per level could run out of stack at this depth.
  EXPECT_EQ(depth(nested(200000, "1")), 200000u);

  // Members are counted per object, colons inside strings and nested objects aside.
  EXPECT_EQ(json_shape(R"({"a:b":1,"c":{"d":2,"e":3,"f":4},"g":[{"h":5}]})")->widest_object, 3u);
  EXPECT_EQ(json_shape("[1,2,3]")->widest_object, 0u);
}

// The route readers hold a body to the guard's bounds themselves, whatever
// its content type's parameters, so no route reads past them however the
// request reached it; both readers answer alike.
TEST(RequestGuards, RouteReadersKeepTheBodyGuardsBounds) {
  // Gives every member its own name, as in k0 and k1 for two, so a reader that merges equal names
  // still sees the full count.
  const auto object_of = [](std::size_t members) {
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    return text + "}";
  };
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  struct Case {
    std::string_view type;
    std::string body;
    unsigned status;  // 0: the body reads
    std::string_view says;
  };
  // Both limits are inclusive: a body exactly at the bound reads, and one more member or level is
  // refused. The third row puts the wide object one level down, so checking the outer object alone
  // would miss it.
  const Case cases[] = {
      {"application/json", object_of(kMaxJsonObjectMembers), 0, ""},
      {"application/json", object_of(kMaxJsonObjectMembers + 1), 400, "members"},
      {"application/json", R"({"a":)" + object_of(kMaxJsonObjectMembers + 1) + "}", 400, "members"},
      {"application/json", nested(kMaxJsonDepth), 0, ""},
      {"application/json; charset=\xff", nested(kMaxJsonDepth + 1), 400, "nesting depth"},
      {"application/json", nested(100'000), 400, "nesting depth"},
      {"application/json", "{", 400, "invalid_json"},
      {"text/plain", "{}", 415, "unsupported_media_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.body.substr(0, 40));
    HttpRequest request;
    request.method = "POST";
    request.headers.set("content-type", std::string(c.type));
    request.body = c.body;
    const auto tree = read_json_tree(request);
    const auto record = read_json_body<Json>(request);
    // These must stop the test on a mismatch, because reading the value of an expected that holds
    // an error, or the error of one that holds a value, is undefined.
    ASSERT_EQ(tree.has_value(), c.status == 0);
    ASSERT_EQ(record.has_value(), c.status == 0);
    if (c.status == 0) {
      EXPECT_EQ(*tree, *record);
      continue;
    }
    for (const HttpResponse& refused : {tree.error(), record.error()}) {
      EXPECT_EQ(refused.status, c.status);
      EXPECT_NE(refused.body.find(c.says), std::string::npos) << refused.body;
    }
  }
}

}  // namespace
}  // namespace corvexa::api
