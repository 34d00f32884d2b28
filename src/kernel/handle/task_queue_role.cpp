// The task-board role of the kernel handle: the task store of the memory
// substrate, with agent names and ids resolved through the registry and the
// queue limits taken from the live configuration.
//
// The store's own refusals (a full queue, an unknown task, a task that is
// not active or is held by another agent) reach the caller unchanged; any
// other store failure is Internal under the operation's prefix.

#include <utility>

#include "kernel/corvexa_kernel.h"
#include "kernel/events/publish_depth.h"
#include "kernel/handle/kernel_handle.h"

namespace corvexa::kernel {

using types::CorvexaError;

namespace {

// The refusals a caller can act on keep their kind. Any kind not listed here loses it in
// wrapped(), so a new store refusal that callers should recognise has to be added to this test.
bool passed_through(const CorvexaError& error) {
  using Kind = CorvexaError::Kind;
  const Kind kind = error.kind();
  return kind == Kind::QuotaExceeded || kind == Kind::ResourceNotFound || kind == Kind::Conflict;
}

// The error a store failure of the operation `what` becomes.
template <typename T>
std::expected<T, CorvexaError> wrapped(std::expected<T, CorvexaError> result, std::string_view what) {
  // Success and passed-through refusals come back untouched. Another failure of, say, "Task post"
  // becomes an Internal error reading "Task post failed: " followed by the store's text.
  if (result || passed_through(result.error())) return result;
  return std::unexpected(CorvexaError::internal(std::string(what) + " failed: " + result.error().display()));
}

// Whether an agent text (a UUID or an exact name) names a registered agent.
bool registered(CorvexaKernel& kernel, std::string_view text) {
  auto& registry = kernel.radur_registry();
  // Text that parses as a UUID is looked up as an id and nothing else; an agent whose name looks
  // like a UUID is not found by that name.
  if (auto id = types::RadurId::parse(text)) return static_cast<bool>(registry.get(*id));
  return static_cast<bool>(registry.find_by_name(text));
}

// The text member `key` of a stored task, if any.
std::optional<std::string> text_member(const Json& task, std::string_view key) {
  // Anything but a string under the key counts as absent: for {"id": 7} the member "id" gives
  // nullopt and does not throw.
  if (!task.is_object()) return std::nullopt;
  const auto it = task.find(key);
  if (it == task.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Announces a change of the board to the triggers and the bus, in the chain
// of triggered events the calling turn belongs to.
void publish_task_event(CorvexaKernel& kernel, const HandleBinding& binding, types::SystemPayload payload) {
  // Must be a named local: the depth has to be in force while publish_event runs, and an unnamed
  // temporary would end before that call.
  const PublishDepthScope depth(binding.publish_depth);
  // The first id is freshly random and not the caller's; who posted, claimed or completed the task
  // is told by the payload.
  kernel.publish_event(types::Event::make(types::RadurId::random(), types::EventTarget::system(), std::move(payload)));
}

}  // namespace

// Checks the assignee, stores the task under the configured limits and announces it once it is
// stored. A refused post publishes nothing.
std::expected<std::string, CorvexaError> KernelTurnHandle::task_post(std::string title, std::string description,
                                                                      std::optional<std::string> assigned_to,
                                                                      std::optional<std::string> created_by,
                                                                      const runtime::handle::TaskPostOptions& options) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  // The assignment is kept as given: a name stays a name.
  if (assigned_to && !assigned_to->empty() && !registered(**kernel, *assigned_to)) {
    return std::unexpected(CorvexaError::radur_not_found(*assigned_to));
  }
  const auto config = (*kernel)->config_snapshot();
  // The arguments are moved into `task`, so from here on the title, assignee and creator have to
  // be read from it, as the event below does.
  memory::NewTask task{std::move(title), std::move(description), std::move(assigned_to), std::move(created_by),
                       options.priority, options.timeout_secs};
  // Read from the configuration at each post, so changed limits apply from the next post on.
  const memory::TaskDepthLimits limits{config->queue.max_depth_per_radur, config->queue.max_depth_global};
  auto posted = wrapped((*kernel)->memory_substrate()->task_queue().task_post(task, limits), "Task post");
  if (posted) {
    types::SystemPayload payload;
    payload.kind = types::SystemPayload::Kind::TaskPosted;
    payload.task_id = *posted;
    payload.title = task.title;
    payload.assigned_to = task.assigned_to;
    payload.created_by = task.created_by;
    publish_task_event(**kernel, binding_, std::move(payload));
  }
  return posted;
}

// Resolves the text to an id and, where possible, a name, then lets the store pick a task. Both
// forms are passed because task_post keeps an assignment as it was written: a task assigned to
// "writer" can be matched through the name even when the agent claims with its UUID.
std::expected<std::optional<Json>, CorvexaError> KernelTurnHandle::task_claim(std::string_view radur) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto& registry = (*kernel)->radur_registry();
  std::string id;
  std::optional<std::string> name;
  if (auto parsed = types::RadurId::parse(radur)) {
    // An id that is not live may still claim what is addressed to it.
    id = std::string(radur);
    // For an id that is not registered the name stays unset, and the store is asked with the id
    // alone.
    if (auto entry = registry.get(*parsed)) name = entry->name;
  } else {
    // Unlike an unknown id, an unknown name is refused, since there is no id to claim under.
    auto entry = registry.find_by_name(radur);
    if (!entry) return std::unexpected(CorvexaError::radur_not_found(std::string(radur)));
    id = entry->id.to_string();
    name = std::string(radur);
  }
  const auto& store = (*kernel)->memory_substrate()->task_queue();
  auto claimed = wrapped(store.task_claim(id, name ? std::optional<std::string_view>(*name) : std::nullopt), "Task claim");
  // A successful call may still hold no task. That is not an error, and no event is published for
  // it.
  if (claimed && *claimed) {
    types::SystemPayload payload;
    payload.kind = types::SystemPayload::Kind::TaskClaimed;
    payload.task_id = text_member(**claimed, "id").value_or("");
    // The resolved id is announced even when the agent claimed by name, so listeners see one form.
    payload.claimed_by = id;
    payload.created_by = text_member(**claimed, "created_by");
    publish_task_event(**kernel, binding_, std::move(payload));
  }
  return claimed;
}

// Resolves the agent to an id, completes the task and announces it. The id goes to the store as
// well, which uses it to refuse a task held by another agent.
std::expected<void, CorvexaError> KernelTurnHandle::task_complete(std::string_view radur, std::string_view task_id,
                                                                  std::string_view result) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  std::string id(radur);
  // A UUID is taken as given without a registry lookup, so an agent no longer registered can still
  // finish its task; a name has to be registered to yield an id.
  if (!types::RadurId::parse(radur)) {
    auto entry = (*kernel)->radur_registry().find_by_name(radur);
    if (!entry) return std::unexpected(CorvexaError::radur_not_found(std::string(radur)));
    id = entry->id.to_string();
  }
  auto& store = (*kernel)->memory_substrate()->task_queue();
  auto done = wrapped(store.task_complete(task_id, result, id), "Task complete");
  if (done) {
    types::SystemPayload payload;
    payload.kind = types::SystemPayload::Kind::TaskCompleted;
    payload.task_id = std::string(task_id);
    payload.completed_by = id;
    payload.result = std::string(result);
    // The creator is known to the store alone, so the task is read back. If that read fails, the
    // event goes out without a creator and the completion still counts as done.
    if (auto task = store.task_get(task_id); task && *task) payload.created_by = text_member(**task, "created_by");
    publish_task_event(**kernel, binding_, std::move(payload));
  }
  return done;
}

// The page query with no assignee, limit or offset; the total is dropped.
std::expected<std::vector<Json>, CorvexaError> KernelTurnHandle::task_list(std::optional<std::string> status) {
  auto page = task_list_page(std::move(status), std::nullopt, std::nullopt, std::nullopt);
  if (!page) return std::unexpected(std::move(page.error()));
  return std::move(page->first);
}

std::expected<std::pair<std::vector<Json>, std::int64_t>, CorvexaError> KernelTurnHandle::task_list_page(
    std::optional<std::string> status, std::optional<std::string> assigned_to, std::optional<std::uint32_t> limit,
    std::optional<std::uint32_t> offset) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  // The fields are filled by position: status, assignee, limit, offset. An unset value is passed
  // on as unset, so its meaning is the store's to decide.
  const memory::TaskListQuery query{std::move(status), std::move(assigned_to), limit, offset};
  auto page = wrapped((*kernel)->memory_substrate()->task_queue().task_list_page(query), "Task list");
  if (!page) return std::unexpected(std::move(page.error()));
  // The total is passed beside the items as the store gave it and is not derived from the size of
  // this page.
  return std::pair{std::move(page->items), page->total};
}

std::expected<std::vector<std::pair<std::string, std::int64_t>>, CorvexaError> KernelTurnHandle::task_status_counts() {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return wrapped((*kernel)->memory_substrate()->task_queue().task_status_counts(), "Task status counts");
}

// Delete, retry and status update return the store's answer and publish no event; on this role
// post, claim and complete are the operations that announce themselves.
std::expected<bool, CorvexaError> KernelTurnHandle::task_delete(std::string_view task_id) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return wrapped((*kernel)->memory_substrate()->task_queue().task_delete(task_id), "Task delete");
}

std::expected<bool, CorvexaError> KernelTurnHandle::task_retry(std::string_view task_id) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return wrapped((*kernel)->memory_substrate()->task_queue().task_retry(task_id), "Task retry");
}

// The result has two levels, an error or an optional that may be empty, and callers must test both
// as task_complete does.
std::expected<std::optional<Json>, CorvexaError> KernelTurnHandle::task_get(std::string_view task_id) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return wrapped((*kernel)->memory_substrate()->task_queue().task_get(task_id), "Task get");
}

// The status text is not checked here; the store judges it, and its refusal keeps its kind only if
// passed_through lists it.
std::expected<bool, CorvexaError> KernelTurnHandle::task_update_status(std::string_view task_id,
                                                                      std::string_view status) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return wrapped((*kernel)->memory_substrate()->task_queue().task_update_status(task_id, status),
                 "Task update status");
}

}  // namespace corvexa::kernel
