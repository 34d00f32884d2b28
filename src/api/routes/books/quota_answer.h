#pragma once

// The answer that carries an agent's resource quota back to the caller of a
// budget update: the quota as one compact JSON object, its nine fields in
// declaration order (the token cap and the burst ratio only when set), counts
// as integers, amounts and ratios as numbers, anything not finite as null.

#include "api/http/message.h"
#include "types/identity/resource_quota.h"

namespace corvexa::api::routes::books {

HttpResponse quota_answer(const types::ResourceQuota& quota, unsigned status = 200);

}  // namespace corvexa::api::routes::books
