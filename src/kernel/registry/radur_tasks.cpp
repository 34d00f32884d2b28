// Background tasks that belong to one agent: registered in the agent's
// watcher slot, so a kill stops them.

#include <utility>

#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

void CorvexaKernel::register_radur_watcher(const types::RadurId& radur, WatcherTask task) {
  (void)watchers_.register_watcher(radur, std::move(task), registry_);
}

void CorvexaKernel::spawn_radur_task(const types::RadurId& radur, std::string_view name,
                                     supervisor::Supervisor::Body body) {
  WatcherTask task;
  // Registered before the task runs, so a kill from here on reaches it.
  register_radur_watcher(radur, task);
  supervisor_.spawn_supervised(name, [task, body = std::move(body)](std::stop_token shutdown) mutable {
    std::stop_source stop;
    const auto forward = [&stop] { stop.request_stop(); };
    std::stop_callback on_shutdown(shutdown, forward);
    std::stop_callback on_abort(task.stop_token(), forward);
    struct Finished {
      WatcherTask& task;
      ~Finished() { task.mark_finished(); }
    } finished{task};
    body(stop.get_token());
  });
}

}  // namespace corvexa::kernel
