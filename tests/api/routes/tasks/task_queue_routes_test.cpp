// The task board's routes over a booted kernel and its database: the page
// parameters, the validation order of a post and its plain texts, the
// guarded status moves with their 404 and 409 answers, and the summary.

#include "api/routes/tasks/task_queue_routes.h"

#include <gtest/gtest.h>

#include "api/routes/route_fixture.h"
#include "memory/db/store_support.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::tasks;
namespace {

using Handler = HttpResponse (*)(const AppState&, const HttpRequest&);

// The parser accepts digits with at most one leading plus sign and gives nullopt for other text,
// so a route can treat a malformed page parameter as if it had not been sent.
TEST(TaskPageParam, ReadsDigitsWithAnOptionalPlusAndIgnoresTheRest) {
  // The last good row and its neighbour fix the range: 4294967295 is the largest unsigned 32-bit
  // value and must come through, while 4294967296 must give nullopt and not wrap round to 0. "0"
  // is a real answer and differs from nullopt, which matters to the list route, where limit=0
  // returns no tasks.
  const std::pair<std::optional<std::string_view>, std::optional<std::uint32_t>> cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},           {"abc", std::nullopt},
      {"-1", std::nullopt},         {"4294967296", std::nullopt}, {"++5", std::nullopt},
      {"+", std::nullopt},          {"5 ", std::nullopt},         {"+5", 5u},
      {"0", 0u},                    {"4294967295", 4294967295u},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_page_param(text), expected) << text.value_or("(none)");
}

// Calls the route functions directly with a hand-built request, so no route matching takes part
// and a handler sees only what call() fills in. All helpers work on the same state_, which is why
// a row changed by force_status() is what the next route call reads.
class TaskQueueRoute : public RouteTest {
 protected:
  // Three is the number of tasks each test here may have pending at once. The tests that post
  // their own tasks use exactly three, so one more successful post would be answered 429 and fail
  // inside post().
  std::string config_toml() const override { return "[queue]\nmax_depth_global = 3\n"; }

  // The id parameter is set on every request, as an empty string when the caller gives none. The
  // query is passed on in its raw form, so a test must percent-encode it itself, as "limit=%2B1"
  // does.
  HttpResponse call(Handler route, std::string body = {}, std::string id = {}, std::string query = {}) {
    HttpRequest r = request(std::move(body));
    r.params = {{"id", std::move(id)}};
    r.query = std::move(query);
    return route(state_, r);
  }
  // Posts a task and answers its id.
  std::string post(Json body) {
    const HttpResponse answer = call(task_queue_post_root, body.dump());
    // EXPECT is used because an ASSERT macro needs a function returning void. After a failure the
    // helper still goes on to read an id, and returns "" when the answer is an object without one.
    EXPECT_EQ(answer.status, 201u) << answer.body;
    return Json::parse(answer.body).value("id", "");
  }
  // Reads the task through the get route, so the field checks see the served JSON and not the raw
  // row. The status is not checked here.
  Json task(const std::string& id) { return Json::parse(call(task_queue_get, {}, id).body); }
  // Sets a task's status behind the routes' back, as an agent's claim or
  // failure would.
  void force_status(const std::string& id, std::string_view status) {
    // A failed ASSERT in this helper leaves only the helper. The calling test goes on with the
    // status unchanged.
    auto connection = memory::borrow(*state_.kernel->connection_pool());
    ASSERT_TRUE(connection);
    // Writing the column directly skips the transition guard of the routes. That is how the tests
    // reach "failed" and "completed", and also a status that no route would accept. The other
    // columns keep their values.
    ASSERT_TRUE((*connection)->execute("UPDATE task_queue SET status = ?1 WHERE id = ?2", status, id));
  }
  // Copes with plain text and JSON answers alike. With exceptions turned off, parse() gives a
  // discarded value for plain text; that is not an object, so the raw body is returned. In an
  // object "message" wins over "error", and with neither the whole body comes back so that a
  // mismatch shows it.
  static std::string error_of(const HttpResponse& answer) {
    const Json body = Json::parse(answer.body, nullptr, false);
    if (!body.is_object()) return answer.body;
    if (body.contains("message")) return body["message"].get<std::string>();
    return body.value("error", answer.body);
  }
};

// The parts share one board and their counts add up: the refusals leave it at 0, three accepted
// posts fill it to the limit of 3, and the last post is refused. Another accepted post in between
// would turn a later 201 into 429.
TEST_F(TaskQueueRoute, APostIsCheckedFieldByFieldBeforeTheBoardSeesIt) {
  struct Case {
    std::string body;
    unsigned status;
    std::string error;
  };
  // The numbers sit on the edges. 1.0 is a JSON float although its value is whole,
  // 9223372036854775808 is one past the largest signed 64-bit integer, and 4294967296 is one past
  // the largest unsigned 32-bit one. A body that is an array is reported as a missing title, not
  // with an error of its own.
  const Case cases[] = {
      {R"({"description": "d"})", 400, "Missing or empty 'title' field"},
      {R"({"title": "", "description": "d"})", 400, "Missing or empty 'title' field"},
      {R"({"title": 5, "description": "d"})", 400, "Missing or empty 'title' field"},
      {R"(["title"])", 400, "Missing or empty 'title' field"},
      {R"({"title": "t"})", 400, "Missing 'description' field"},
      {R"({"title": "t", "description": "d", "priority": 1.0})", 400,
       "Field 'priority' must be an integer (higher is claimed first)"},
      {R"({"title": "t", "description": "d", "priority": 9223372036854775808})", 400,
       "Field 'priority' must be an integer (higher is claimed first)"},
      {R"({"title": "t", "description": "d", "priority": "1"})", 400,
       "Field 'priority' must be an integer (higher is claimed first)"},
      {R"({"title": "t", "description": "d", "timeout_secs": -1})", 400,
       "Field 'timeout_secs' must be a non-negative integer of seconds (0 = never reclaim)"},
      {R"({"title": "t", "description": "d", "timeout_secs": 4294967296})", 400,
       "Field 'timeout_secs' must be a non-negative integer of seconds (0 = never reclaim)"},
      {R"({"title": "t", "description": "d", "assigned_to": "nobody-here"})", 400,
       "Field 'assigned_to' names no known agent: 'nobody-here'"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = call(task_queue_post_root, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(error_of(answer), c.error) << c.body;
  }
  EXPECT_EQ(Json::parse(call(task_queue_list_root).body)["total"], 0) << "no refusal posted a task";

  // A title of one space and an empty description pass; the odd typed
  // assignee is ignored; the defaults are stored.
  const std::string loose = post({{"title", " "}, {"description", ""}, {"priority", nullptr}, {"assigned_to", 7}});
  const Json stored = task(loose);
  EXPECT_EQ(stored["priority"], 0);
  EXPECT_EQ(stored["assigned_to"], "");
  // No timeout is stored as null, which is kept apart from 0, the value the refusal text describes
  // as never reclaim. The next task sends 0 and expects 0 back.
  EXPECT_TRUE(stored["timeout_secs"].is_null());
  EXPECT_EQ(stored["retry_count"], 0);
  EXPECT_EQ(stored["status"], "pending");

  const std::string exact = post({{"title", "t"}, {"description", "d"}, {"priority", -3}, {"timeout_secs", 0},
                                  {"assigned_to", "helper"}, {"created_by", "script"}});
  EXPECT_EQ(task(exact)["priority"], -3);
  EXPECT_EQ(task(exact)["timeout_secs"], 0);
  EXPECT_EQ(task(exact)["assigned_to"], "helper") << "a name stays a name";
  EXPECT_EQ(task(exact)["created_by"], "script");

  // A caller the authentication layer names is the provenance.
  HttpRequest signed_in = request(R"({"title": "t", "description": "d", "created_by": "forged"})");
  // The user is set by hand here, where the authentication layer would do it, and must win over
  // the "forged" name in the body. The stored creator is the id derived from the name, not the
  // name itself, so the check derives it again.
  signed_in.user = AuthenticatedApiUser{"alice", types::UserId::from_name("alice"), types::UserRole::Admin};
  const HttpResponse named = task_queue_post_root(state_, signed_in);
  ASSERT_EQ(named.status, 201u);
  EXPECT_EQ(task(Json::parse(named.body)["id"])["created_by"], types::UserId::from_name("alice").to_string());

  // The fourth pending task passes `[queue] max_depth_global = 3`.
  const HttpResponse full = call(task_queue_post_root, R"({"title": "t", "description": "d"})");
  // The body is well formed, so the refusal comes from the count: the loose, exact and signed-in
  // tasks are all still pending, and 3 has reached the limit.
  EXPECT_EQ(full.status, 429u);
  EXPECT_EQ(error_of(full), "Resource quota exceeded: task queue is full: 3 pending tasks, [queue] max_depth_global = 3");
}

TEST_F(TaskQueueRoute, StatusMovesAreGuardedAndAMissDistinguishesAbsentFromWrongState) {
  // Two of the tasks get an assignee so that the two ways back to "pending" can be told apart: a
  // retry keeps it, a patch clears it.
  const std::string failed = post({{"title", "a"}, {"description", ""}, {"assigned_to", radur_}});
  const std::string completed = post({{"title", "b"}, {"description", ""}, {"assigned_to", radur_}});
  const std::string pending = post({{"title", "c"}, {"description", ""}});
  force_status(failed, "failed");
  force_status(completed, "completed");
  const std::string missing = types::SessionId::random().to_string();
  struct Case {
    Handler route;
    std::string id, body;
    unsigned status;
    std::string error;  // empty for a success
  };
  // The rows run in order against the same three tasks, so the refusals must come first and change
  // nothing. If the retry of the completed task ran earlier, that task would be pending and the
  // cancel expected to give 409 would succeed.
  const Case cases[] = {
      {task_queue_patch, pending, R"({})", 400, "Missing 'status' field"},
      {task_queue_patch, pending, R"({"status": 1})", 400, "Missing 'status' field"},
      {task_queue_patch, pending, R"({"status": "Cancelled"})", 400,
       "Invalid status 'Cancelled': only 'pending' and 'cancelled' are allowed"},
      {task_queue_patch, missing, R"({"status": "cancelled"})", 404, "Task not found"},
      {task_queue_patch, completed, R"({"status": "cancelled"})", 409,
       "Task status transition is not allowed from its current state"},
      {task_queue_patch, completed, R"({"status": "pending"})", 409,
       "Task status transition is not allowed from its current state"},
      {task_queue_patch, pending, R"({"status": "pending"})", 409,
       "Task status transition is not allowed from its current state"},
      {task_queue_retry, pending, "", 409, "Task is not in a retryable state (must be completed or failed)"},
      {task_queue_retry, missing, "", 404, "Task not found"},
      {task_queue_delete, missing, "", 404, "Task not found"},
      {task_queue_get, missing, "", 404, "Task not found"},
      // The applied moves.
      {task_queue_retry, completed, "", 200, ""},
      {task_queue_patch, failed, R"({"status": "pending"})", 200, ""},
      {task_queue_patch, pending, R"({"status": "cancelled"})", 200, ""},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = call(c.route, c.body, c.id);
    EXPECT_EQ(answer.status, c.status) << c.id << " " << c.body << " " << answer.body;
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(answer), c.error) << c.body;
    }
  }
  EXPECT_EQ(task(completed)["status"], "pending");
  EXPECT_EQ(task(completed)["assigned_to"], radur_) << "a retry keeps the assignee";
  EXPECT_TRUE(task(completed)["result"].is_null());
  EXPECT_EQ(task(failed)["status"], "pending");
  EXPECT_EQ(task(failed)["assigned_to"], "") << "a reopened failed task is anyone's";
  EXPECT_EQ(task(pending)["status"], "cancelled");
  // The table has already moved this task back to "pending", so cancelling it is allowed. It has
  // to follow the checks above, which read the task as pending. The answer holds the id and the
  // new status and nothing else.
  EXPECT_EQ(Json::parse(call(task_queue_patch, R"({"status": "cancelled"})", failed).body),
            (Json{{"id", failed}, {"status", "cancelled"}}));
  EXPECT_EQ(call(task_queue_retry, {}, pending).status, 409u) << "a cancelled task is not retried";

  // Any status may be deleted, once.
  EXPECT_EQ(call(task_queue_delete, {}, pending).status, 204u);
  EXPECT_EQ(call(task_queue_delete, {}, pending).status, 404u);
}

// The ids are kept in posting order, so the newest-first lists below read them backwards.
TEST_F(TaskQueueRoute, ListsPageNewestFirstAndTheSummaryCountsEveryStatus) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(post({{"title", std::to_string(i)}, {"description", ""}}));
  // From here only ids[2] is still pending. The made-up status gives the summary a row that
  // belongs to none of its named counts.
  force_status(ids[0], "done-by-hand");
  force_status(ids[1], "failed");
  struct Case {
    Handler route;
    std::string query;
    std::vector<std::string> ids;
    std::int64_t total;
  };
  // The total counts the rows that match the filter, before limit and offset apply: limit=0 lists
  // nothing but still reports 3. An empty status matches no row, while an empty assigned_to
  // matches all three because they were posted without an assignee. The last row uses the other
  // list route, which ignores assigned_to.
  const Case cases[] = {
      {task_queue_list_root, "", {ids[2], ids[1], ids[0]}, 3},
      {task_queue_list_root, "limit=abc", {ids[2], ids[1], ids[0]}, 3},
      {task_queue_list_root, "limit=%2B1", {ids[2]}, 3},
      {task_queue_list_root, "limit=0", {}, 3},
      {task_queue_list_root, "offset=1", {ids[1], ids[0]}, 3},
      {task_queue_list_root, "status=failed", {ids[1]}, 1},
      {task_queue_list_root, "status=", {}, 0},
      {task_queue_list_root, "assigned_to=", {ids[2], ids[1], ids[0]}, 3},
      {task_queue_list_root, "assigned_to=helper", {}, 0},
      {task_queue_list, "assigned_to=helper", {ids[2], ids[1], ids[0]}, 3},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = call(c.route, {}, {}, c.query);
    ASSERT_EQ(answer.status, 200u) << c.query;
    const Json body = Json::parse(answer.body);
    std::vector<std::string> listed;
    for (const auto& item : body["tasks"]) {
      listed.push_back(item["id"].get<std::string>());
      EXPECT_FALSE(item.contains("retry_count")) << "list items leave out the retry counter";
    }
    // Comparing the vectors checks the order as well as the set of ids.
    EXPECT_EQ(listed, c.ids) << c.query;
    EXPECT_EQ(body["total"], c.total) << c.query;
  }

  const HttpResponse summary = call(task_queue_status);
  ASSERT_EQ(summary.status, 200u);
  // The body is compared as text, so the order of the keys is fixed along with the numbers. One
  // pending and one failed make two of the three; the third is the task with the made-up status.
  EXPECT_EQ(summary.body, R"({"total":3,"pending":1,"in_progress":0,"completed":0,"failed":1,"cancelled":0})")
      << "a status outside the five counts in the total only";
}

}  // namespace
}  // namespace corvexa::api::routes
