#pragma once

// The boot stage "pairing": the pairing register from `[pairing]`, its
// devices from the database, and the hook that keeps the database in step.

namespace corvexa::kernel {

class CorvexaKernel;

// Never fails the boot: a failed read starts pairing with no devices.
void boot_pairing(CorvexaKernel& kernel);

}  // namespace corvexa::kernel
