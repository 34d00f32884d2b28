/*
 * Serializes a resource quota to JSON and wraps it in a response with the caller's status code.
 */
#include "api/routes/books/quota_answer.h"

#include "core/serde/serde.h"

namespace corvexa::api::routes::books {

HttpResponse quota_answer(const types::ResourceQuota& quota, unsigned status) {
  return make_response(status, core::serde::to_json(quota), "application/json");
}

}  // namespace corvexa::api::routes::books
