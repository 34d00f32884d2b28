// The line-delimited JSON transport against a real child (a small Python
// program that answers by method), and its supervisor.

#include "runtime/tools/process/subprocess_transport.h"

#include <gtest/gtest.h>

#include <future>

#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::process;
namespace {

// Echoes each request back as the reply to "echo"; the other methods are
// the edge cases a child can produce.
constexpr std::string_view kPeer = R"PY(
import json, sys
held = []
for line in sys.stdin:
    req = json.loads(line)
    m, i = req["method"], req["id"]
    out = sys.stdout
    if m == "echo":
        out.write(json.dumps({"id": i, "ok": req}) + "\n")
    elif m == "both":
        out.write(json.dumps({"id": i, "ok": None, "error": "ignored"}) + "\n")
    elif m == "error_object":
        out.write(json.dumps({"id": i, "error": {"code": 7}}) + "\n")
    elif m == "neither":
        out.write(json.dumps({"id": i}) + "\n")
    elif m == "noise":
        out.write("\n   \nnot json\n" + json.dumps({"id": -1, "ok": 1}) + "\n" + json.dumps({"id": "1", "ok": 1}) + "\n")
        out.write(json.dumps({"id": i, "ok": "after noise"}) + "\n")
    elif m == "hold":
        held.append(i)
        if len(held) == 2:
            for h in reversed(held):
                out.write(json.dumps({"id": h, "ok": h}) + "\n")
            held = []
    elif m == "silent":
        pass
    elif m == "huge":
        out.write(json.dumps({"id": i, "ok": "x" * 4096}) + "\n")
    elif m == "die":
        sys.exit(3)
    elif m == "shout":
        try:  # more than a pipe holds past the cap: the daemon closes its end first
            sys.stderr.write("e" * 200000 + "\n")
            sys.stderr.flush()
        except OSError:
            pass
        out.write(json.dumps({"id": i, "ok": "still here"}) + "\n")
    elif m == "exit":
        out.write(json.dumps({"id": i, "ok": "bye"}))
        out.flush()
        sys.exit(0)
    out.flush()
)PY";

class SubprocessTransportTest : public ::testing::Test {
 protected:
  SubprocessTransportTest() { testing::write_file(dir_ / "peer.py", std::string(kPeer)); }
  TransportConfig config(std::uint64_t timeout_secs = 10) const {
    return TransportConfig::make("python3", {(dir_ / "peer.py").string()}, timeout_secs, "test_peer");
  }
  static Json call(std::string_view method) { return Json{{"method", method}, {"params", Json::object()}}; }

  testing::TempDir dir_;
};

TEST_F(SubprocessTransportTest, RepliesMatchTheirRequests) {
  auto transport = SubprocessTransport::spawn(config());
  ASSERT_TRUE(transport) << transport.error();
  auto& peer = **transport;
  // The id goes after the caller's members, or in the place of the caller's own.
  EXPECT_EQ(peer.request(call("echo")).value().dump(), R"({"method":"echo","params":{},"id":1})");
  EXPECT_EQ(peer.request(Json{{"id", "mine"}, {"method", "echo"}}).value().dump(), R"({"id":2,"method":"echo"})");
  struct Case {
    std::string method;
    std::string result;  // the value's JSON, or the error's text
  };
  const Case cases[] = {
      {"both", "null"},
      {"error_object", R"(subprocess returned an error: {"code":7})"},
      {"neither", "subprocess returned an error: reply has neither ok nor error"},
      {"noise", R"("after noise")"},
  };
  for (const Case& c : cases) {
    auto reply = peer.request(call(c.method));
    EXPECT_EQ(reply ? reply->dump() : reply.error().display(), c.result) << c.method;
  }
  EXPECT_EQ(peer.request(Json::array()).error().display(), "request must be a JSON object");

  // Two requests in flight answered in reverse order each get their own.
  auto first = std::async(std::launch::async, [&] { return peer.request(call("hold")); });
  auto second = std::async(std::launch::async, [&] { return peer.request(call("hold")); });
  const Json a = first.get().value();
  const Json b = second.get().value();
  EXPECT_NE(a, b);
  EXPECT_TRUE(peer.alive());
}

TEST_F(SubprocessTransportTest, ATimeoutKeepsTheChildAndItsEndFailsWaiters) {
  auto transport = SubprocessTransport::spawn(config(1));
  ASSERT_TRUE(transport) << transport.error();
  auto& peer = **transport;
  EXPECT_EQ(peer.request(call("silent")).error().display(), "request timed out after 1s");
  EXPECT_EQ(peer.request(call("echo")).value()["id"], 2);
  // A last reply without a line feed still arrives; then the child is gone.
  EXPECT_EQ(peer.request(call("exit")).value(), "bye");
  auto after = peer.request(call("echo"));
  EXPECT_EQ(after.error().kind(), TransportError::Kind::Dead);
  EXPECT_EQ(peer.request(call("echo")).error().display(), "subprocess transport is dead");
  EXPECT_FALSE(peer.alive());
}

TEST_F(SubprocessTransportTest, ALineOverTheCapEndsTheTransport) {
  TransportConfig small = config();
  small.max_line_bytes = 80;
  auto transport = SubprocessTransport::spawn(small);
  ASSERT_TRUE(transport) << transport.error();
  EXPECT_EQ((*transport)->request(Json{{"method", "echo"}, {"pad", std::string(8, 'x')}}).value()["pad"], "xxxxxxxx");
  EXPECT_EQ((*transport)->request(Json{{"method", "echo"}, {"pad", std::string(64, 'x')}}).error().kind(),
            TransportError::Kind::Dead);
}

// What each way a child can misbehave leaves behind: the request's outcome
// and whether the transport still serves.
TEST_F(SubprocessTransportTest, EachMisbehaviourOfTheChildHasItsOutcome) {
  struct Case {
    const char* name;
    const char* method;
    std::string outcome;  // the value's JSON, or the error's text
    bool alive_after;
    std::uint64_t timeout_secs = 10;
  };
  const Case cases[] = {
      // Blank, non-JSON and id-less lines are dropped; the reply still comes.
      {"bad lines", "noise", R"("after noise")", true},
      {"oversized line", "huge", "subprocess transport is dead", false},
      {"child exits", "die", "subprocess transport is dead", false},
      {"time-out", "silent", "request timed out after 1s", true, 1},
      // A standard-error line past its cap ends only the drain.
      {"stderr flood", "shout", R"("still here")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransportConfig limited = config(c.timeout_secs);
    limited.max_line_bytes = 1024;
    auto transport = SubprocessTransport::spawn(limited);
    ASSERT_TRUE(transport) << transport.error();
    auto reply = (*transport)->request(call(c.method));
    EXPECT_EQ(reply ? reply->dump() : reply.error().display(), c.outcome);
    EXPECT_EQ((*transport)->alive(), c.alive_after);
    // A live transport goes on answering; a dead one refuses at once.
    auto next = (*transport)->request(call("echo"));
    EXPECT_EQ(next.has_value(), c.alive_after) << (next ? next->dump() : next.error().display());
  }
}

TEST_F(SubprocessTransportTest, TheSupervisorStartsOnFirstUseAndRespectsTheCooldown) {
  SupervisedTransport supervised(config());
  EXPECT_EQ(supervised.request(call("echo")).value()["id"], 1);
  EXPECT_EQ(supervised.request(call("exit")).value(), "bye");
  // Within the cooldown of the start, no new child: the callers fall back.
  EXPECT_EQ(supervised.request(call("echo")).error().display(), "subprocess transport is dead");

  // A time limit past what the clock can count is capped, never wrapped.
  EXPECT_EQ(TransportConfig::make("p", {}, UINT64_MAX, "l").request_timeout, std::chrono::seconds(kLongestChildWaitSecs));

  SupervisedTransport missing(TransportConfig::make("corvexa-no-such-program", {}, 5, "test_missing"));
  EXPECT_EQ(missing.request(call("echo")).error().kind(), TransportError::Kind::Dead);
  EXPECT_EQ(missing.request(call("echo")).error().kind(), TransportError::Kind::Dead);
}

}  // namespace
}  // namespace corvexa::runtime
