#pragma once

// The crypto library keeps some state per thread (its random generator among
// it) and frees it when the thread ends. A detached thread that reports
// itself finished to a waiter before it ends frees it first, so nothing of
// it is left when the waiter lets the process exit.
namespace corvexa::core {

void release_thread_crypto_state();

}  // namespace corvexa::core
