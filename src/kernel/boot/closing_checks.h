#pragma once

// The checks at the end of boot, once the agents are restored: every tiered
// routing table (each agent's own, then the configuration's default) is
// looked up in the live model catalogue, and each tier model it lacks is a
// warning. Nothing here refuses the boot: the tables stay as written and a
// turn routed to an unknown model fails where it is sent.

#include <expected>
#include <string>
#include <vector>

#include "kernel/corvexa_kernel.h"
#include "kernel/kernel_error.h"
#include "runtime/catalog/model_catalog.h"
#include "types/model/model_routing.h"

namespace corvexa::kernel {

// One "Model '<name>' not found in catalog" for each of the simple, medium
// and complex models, in that order, that `catalog` cannot find; empty when
// it knows all three. A model named by two tiers is reported for each.
std::vector<std::string> routing_model_warnings(const types::ModelRoutingConfig& routing,
                                                const runtime::catalog::ModelCatalog& catalog);

// Logs each routing warning of the registered agents (with `radur`, the
// agent's name) and of `default_routing`. Never fails.
std::expected<void, KernelError> check_routing_tables(CorvexaKernel& kernel);

}  // namespace corvexa::kernel
