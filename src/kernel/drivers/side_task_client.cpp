#include "kernel/drivers/side_task_client.h"

#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

runtime::catalog::AuxClient side_task_client(const CorvexaKernel& kernel) {
  return runtime::catalog::AuxClient(kernel.config_snapshot(), kernel.default_driver())
      .with_exhaustion_store(kernel.driver_wiring().exhaustion)
      .with_model_catalog(kernel.model_catalog());
}

}  // namespace corvexa::kernel
