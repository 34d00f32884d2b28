// The gateway key picker's list: empty until a writer stores keys, cleared
// by DELETE (twice is fine), and never carrying a whole key.

#include "api/routes/providers/pending_ostrel_keys.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace corvexa::api::routes::providers {
namespace {

TEST(PendingOstrelKeys, ListsMaskedKeysOnlyAndClears) {
  HandlerTable table;
  auto store = std::make_shared<PendingOstrelKeys>();
  // The routes and the test share one store, so keys stored after registration show up in the next
  // GET.
  register_pending_ostrel_key_routes(table, store);
  const auto call = [&](Method method) {
    HttpRequest request;
    // Looked up afresh for each method; a missing route fails the check and yields a default
    // response instead of calling an empty handler.
    const RouteHandler handler = table.find("/providers/ostrel/pending-keys", method);
    EXPECT_TRUE(handler);
    return handler ? handler(request) : HttpResponse{};
  };
  EXPECT_EQ(Json::parse(call(Method::Get).body), Json::parse(R"({"keys":[]})"));

  // The last field is the whole key. The first one contains "secret" while its masked form does
  // not, which the search below relies on.
  store->store({{"k1", "Laptop", "sk-o…7f3a", "sk-ostrel-secret-7f3a"}, {"k2", "CI", "sk-o…0001", "sk-ostrel-0001"}});
  const HttpResponse listed = call(Method::Get);
  EXPECT_EQ(Json::parse(listed.body),
            Json::parse(R"({"keys":[{"id":"k1","name":"Laptop","masked":"sk-o…7f3a"},)"
                        R"({"id":"k2","name":"CI","masked":"sk-o…0001"}]})"));
  EXPECT_EQ(listed.body.find("secret"), std::string::npos) << listed.body;

  // The second pass deletes from an already empty list and must give the same 204 with no body.
  for (int i = 0; i < 2; ++i) {
    const HttpResponse cleared = call(Method::Delete);
    EXPECT_EQ(cleared.status, 204u);
    EXPECT_TRUE(cleared.body.empty());
  }
  EXPECT_EQ(Json::parse(call(Method::Get).body), Json::parse(R"({"keys":[]})"));
}

}  // namespace
}  // namespace corvexa::api::routes::providers
