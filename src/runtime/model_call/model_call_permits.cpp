/*
 * Keeps the process-wide permit pool as a function-local static, initialised thread-safely once.
 */
#include "runtime/model_call/model_call_permits.h"

namespace corvexa::runtime::model_call {

ModelCallPermits& llm_concurrency() {
  static ModelCallPermits permits(kLlmConcurrency);
  return permits;
}

}  // namespace corvexa::runtime::model_call
