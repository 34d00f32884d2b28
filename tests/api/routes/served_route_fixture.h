#pragma once

// RouteTest whose routes are reached the way the server finds them: by path
// and method in the handler table the server is given.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/routes/handler_table.h"
#include "api/routes/route_fixture.h"

namespace corvexa::api::routes {

class ServedRouteTest : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    shared_ = std::shared_ptr<AppState>(std::shared_ptr<AppState>(), &state_);
    table_ = served_handlers(shared_);
  }

  // The answer of the handler served for `route` and `method`; fails the
  // test when none is.
  HttpResponse call(std::string_view route, Method method, std::vector<std::pair<std::string, std::string>> params,
                    std::string body = {}) {
    HttpRequest r = request(std::move(body));
    r.params = std::move(params);
    const RouteHandler handler = table_.find(route, method);
    EXPECT_TRUE(handler) << route;
    return handler ? handler(r) : HttpResponse{};
  }
  static Json json(const HttpResponse& answer) { return Json::parse(answer.body, nullptr, false); }

  std::shared_ptr<AppState> shared_;
  HandlerTable table_;
};

}  // namespace corvexa::api::routes
