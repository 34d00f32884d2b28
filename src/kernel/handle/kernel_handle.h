/*
 * Joins the roles a turn may ask of the kernel in one class, so that a single object serves
 * wherever one of those interfaces is wanted. The handle's own state is a weak pointer and a
 * binding, both given at construction; a call reaches the kernel through the first and takes its
 * caller from the second. Settings are read from the kernel's current config at each call and not
 * kept here, so two calls in one turn can see different values. The overrides are grouped by role,
 * and the note above a group names its source file where it has one of its own.
 */
#pragma once

// The kernel as the agent loop sees it (the KernelHandle seam and its role
// interfaces). Holds the kernel weakly, so a turn never keeps a kernel
// alive; every call is safe from any thread. Once the kernel is gone every
// operation that decides refuses: approval is required, tools are denied,
// no memory is readable, no network and no nested send is allowed.
//
// A handle is bound to the agent and session of the turn it is given to:
// the caller of every operation that acts for an agent (the sender of a
// send, the parent of a spawn, the owner of a delegation) is that binding,
// never an argument a tool passes. The kernel's own handle is unbound.

#include <memory>
#include <optional>
#include <cstdint>
#include <string>

#include "runtime/handle/goal_control.h"
#include "runtime/handle/kernel_handle.h"
#include "runtime/handle/media_access.h"
#include "runtime/handle/model_profile_query.h"
#include "runtime/handle/process_tasks.h"
#include "runtime/handle/memory_reasoning.h"
#include "runtime/handle/semantic_memory.h"
#include "runtime/handle/step_hook.h"
#include "runtime/handle/wiki_access.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

// A forward declaration is enough, since this header only names the class in smart pointers and
// references. A source file that calls through the pointer must include kernel/corvexa_kernel.h.
class CorvexaKernel;

// Who a handle acts for, and how deep its turn runs in a chain of agent
// calls (0 for a turn no other agent started).
struct HandleBinding {
  // When unset, auth_snapshot reports no agent and deduplicate_file_reads skips the manifest and
  // uses the global setting.
  std::optional<types::RadurId> radur;
  // Independent of `radur`: auth_snapshot copies each of the two by itself, so one may be set
  // without the other.
  std::optional<types::SessionId> session;
  // The default makes a handle built without a binding count as the start of a chain.
  std::uint32_t call_depth = 0;
  // The depth in a chain of triggered events at which the turn started (none
  // for a turn no trigger started); the handle's publishes carry it on.
  std::optional<std::uint32_t> publish_depth;
};

// A new role needs both a base here and its overrides below: one pure virtual function left open
// would make the class abstract, and no handle could be built. The class is final, so behaviour is
// varied through the binding and not through a subclass.
class KernelTurnHandle final : public runtime::handle::KernelHandle,
                               public runtime::handle::WikiAccess,
                               public runtime::handle::MemoryReasoning,
                               public runtime::handle::MediaAccess,
                               public runtime::handle::SemanticMemory,
                               public runtime::handle::GoalControl,
                               public runtime::handle::StepHook,
                               public runtime::handle::ModelProfileQuery,
                               public runtime::handle::ProcessTasks {
 public:
  // Omitting the binding gives an unbound handle. An empty or expired kernel pointer is accepted
  // too: nothing is checked here, and the calls then behave as they do once the kernel is gone.
  // Being explicit, the constructor keeps a bare weak pointer from turning into a handle
  // unnoticed.
  explicit KernelTurnHandle(std::weak_ptr<CorvexaKernel> kernel, HandleBinding binding = {})
      : kernel_(std::move(kernel)), binding_(std::move(binding)) {}

  // The reference points into the handle and must not outlive it; copy the binding to keep it
  // longer.
  const HandleBinding& binding() const { return binding_; }

  // CatalogQuery and ToolPolicy
  types::ReasoningEchoPolicy reasoning_echo_policy_for(std::string_view model) override;
  // Answers Unknown when the kernel is gone, which a caller should keep apart from a definite
  // answer about the model.
  runtime::catalog::VisionSupport vision_support_for(std::string_view model) override;
  // ModelProfileQuery (kernel/handle/catalog_query_role.cpp)
  std::optional<types::ModelProfile> resolve_model_profile(std::string_view name) override;
  std::vector<std::string> model_profile_names() override;
  // There are two layers to test: the expected says whether the lookup worked, and the optional
  // inside it whether an override exists. The error is plain text, so a caller cannot branch on an
  // error kind here.
  std::expected<std::optional<types::RadurRouterOverride>, std::string> model_router_override_for(
      std::string_view radur_id) override;
  std::optional<std::string> check_provider_credentials(std::string_view provider) override;
  // Looks for the exact name, then the longest matching pattern, then the config's general
  // timeout. Without a kernel the answer is the fixed default of the runtime layer. The value is
  // in seconds.
  std::uint64_t tool_timeout_secs_for(std::string_view tool_name) override;
  // An empty list has several causes: the kernel is gone, the id does not parse, the agent is not
  // registered, or no prefix is read-only. It is therefore no proof that the agent exists.
  std::vector<std::filesystem::path> readonly_workspace_prefixes(std::string_view radur_id) override;
  // None when the kernel is gone, so a caller needs a path of its own or must give up the upload.
  std::optional<std::filesystem::path> effective_upload_dir() override;
  // Gives the same folder as effective_upload_dir; code that relies on two separate places would
  // be wrong.
  std::optional<std::filesystem::path> channel_file_download_dir() override;
  // The bound agent's own context-engine block decides first, then the global setting. With the
  // global flag true, a block holding false gives false, and a manifest without a block gives
  // true. Once the kernel is gone the interface's default applies.
  bool deduplicate_file_reads() override;

  // RadurControl (kernel/handle/radur_control.cpp)
  std::expected<types::RadurId, types::CorvexaError> spawn_radur(types::RadurManifest manifest) override;
  std::expected<types::RadurId, types::CorvexaError> spawn_radur_checked(types::RadurManifest manifest) override;
  std::expected<std::string, types::CorvexaError> send_to_radur(std::string_view target,
                                                                std::string message) override;
  std::expected<std::string, types::CorvexaError> send_to_radur_as(std::string_view target,
                                                                   std::string message) override;
  std::expected<std::string, types::CorvexaError> send_to_radur_with_key(std::string_view target,
                                                                         std::string message,
                                                                         std::string_view key) override;
  std::expected<std::string, types::CorvexaError> send_to_radur_as_with_key(std::string_view target,
                                                                            std::string message,
                                                                            std::string_view key) override;
  std::expected<runtime::handle::DelegationStarted, types::CorvexaError> send_to_radur_async_tracked(
      std::string_view target, std::string message, std::optional<std::string> conversation_key,
      std::optional<std::string> chat_id) override;
  // Mind the two truth values: testing the expected only says that the call worked, and the bool
  // inside must be read with `*`. The same holds for memory_semantic_forget, task_delete,
  // task_retry and task_update_status.
  std::expected<bool, types::CorvexaError> complete_async_task(std::string_view task_id,
                                                               runtime::handle::AsyncTaskStatus status) override;
  // A plain vector has no room for an error, so a caller cannot tell from an empty list why it is
  // empty. The same goes for find_agents.
  std::vector<runtime::handle::RadurInfo> list_agents() override;
  std::vector<runtime::handle::RadurInfo> find_agents(std::string_view query) override;
  std::expected<void, types::CorvexaError> kill_radur(std::string_view reference) override;
  std::expected<types::SessionId, types::CorvexaError> record_subagent_lineage(std::string_view child_name) override;
  std::expected<runtime::handle::RadurTypeSummary, types::CorvexaError> create_radur_type(
      std::string_view name, const types::RadurTypeSpec& spec) override;
  // A notification with no answer: when the kernel is gone it does nothing, and the caller is not
  // told.
  void touch_heartbeat(std::string_view radur_id) override;
  // Sends the RadurStep external hook with the agent's id and the step number; like
  // touch_heartbeat it does nothing without a kernel.
  void fire_radur_step(std::string_view radur_id, std::uint32_t step) override;
  std::uint32_t max_radur_call_depth() override;
  std::expected<types::EphemeralSpawnResult, types::CorvexaError> spawn_ephemeral(
      types::EphemeralSpawnRequest request) override;
  // `allowed_tools` can be none or an empty list, which are different values; code passing it on
  // must not fold one into the other. The error is plain text without a kind.
  std::expected<std::string, std::string> run_forked_radur_oneshot(
      std::string_view radur_id, std::string prompt, std::optional<std::vector<std::string>> allowed_tools) override;
  std::expected<void, types::CorvexaError> check_network_quota(std::string_view radur_id) override;
  // Has no result, so a caller learns nothing here about the limit; check_network_quota is the
  // call that can refuse.
  void record_network_bytes(std::string_view radur_id, std::uint64_t bytes) override;
  // The depth in a trigger chain is not a parameter: it comes from the binding's publish_depth, so
  // a tool cannot choose it.
  std::expected<void, types::CorvexaError> publish_event(std::string_view event_type, const Json& payload) override;

  // MemoryAccess (kernel/handle/memory_access_role.cpp)
  std::optional<memory::MemoryNamespaceGuard> memory_acl_for_sender(
      const std::optional<std::string>& sender_user_id, const std::optional<std::string>& sender_channel) override;
  std::expected<void, types::CorvexaError> memory_store(std::string key, Json value,
                                                        const std::optional<std::string>& radur_id,
                                                        const std::optional<std::string>& peer_id) override;
  // An error means the call failed, while none inside a success means there is no value to give.
  // Test the expected first, then the optional.
  std::expected<std::optional<Json>, types::CorvexaError> memory_recall(
      std::string_view key, const std::optional<std::string>& radur_id,
      const std::optional<std::string>& peer_id) override;
  std::expected<std::vector<std::string>, types::CorvexaError> memory_list(
      const std::optional<std::string>& radur_id, const std::optional<std::string>& peer_id) override;
  std::expected<std::vector<std::string>, types::CorvexaError> memory_keys_with_prefix(
      std::string_view prefix, const std::optional<std::string>& radur_id, const std::optional<std::string>& peer_id,
      std::size_t limit) override;

  // MediaAccess (kernel/handle/media_access_role.cpp): the kernel's media
  // engine.
  std::shared_ptr<const runtime::media::MediaEngine> media_engine() override;
  // Fails with plain text, unlike most of this class, so the message has to be wrapped before it
  // can be returned as a CorvexaError.
  std::expected<runtime::media::Transcript, std::string> media_transcribe(
      const runtime::media::AudioAttachment& audio) override;
  runtime::handle::MediaGeneration media_generation() override;

  // ProcessTasks (kernel/handle/process_tasks_role.cpp): a task of the
  // handle's agent and session.
  std::expected<std::string, types::CorvexaError> register_process_task(std::uint32_t pid,
                                                                      std::string_view process_id,
                                                                      std::optional<std::string> chat_id) override;
  std::shared_ptr<runtime::handle::KernelHandle> lasting_handle() override;

  // SemanticMemory (kernel/handle/semantic_memory_role.cpp): the bound
  // agent's memories in the proactive store, under the sender's rules.
  std::expected<std::vector<types::MemoryItem>, types::CorvexaError> memory_semantic_search(
      std::string_view query, std::string_view radur_id, std::size_t limit, std::optional<float> min_confidence,
      std::optional<float> min_similarity, const std::optional<std::string>& sender_id,
      const std::optional<std::string>& channel) override;
  std::expected<std::vector<types::MemoryItem>, types::CorvexaError> memory_semantic_add(
      std::string_view content, std::string_view radur_id, const std::optional<std::string>& sender_id,
      const std::optional<std::string>& channel) override;
  // Success of the call and the bool it carries are separate answers; see complete_async_task.
  std::expected<bool, types::CorvexaError> memory_semantic_forget(std::string_view memory_id,
                                                                  std::string_view radur_id,
                                                                  const std::optional<std::string>& sender_id,
                                                                  const std::optional<std::string>& channel) override;
  std::expected<Json, types::CorvexaError> memory_semantic_stats(std::string_view radur_id,
                                                                 const std::optional<std::string>& sender_id,
                                                                 const std::optional<std::string>& channel) override;
  std::expected<std::vector<std::vector<types::MemoryItem>>, types::CorvexaError> memory_semantic_duplicates(
      std::string_view radur_id, const std::optional<std::string>& sender_id,
      const std::optional<std::string>& channel) override;
  std::expected<std::uint64_t, types::CorvexaError> memory_semantic_consolidate(
      std::string_view radur_id, const std::optional<std::string>& sender_id,
      const std::optional<std::string>& channel) override;

  // GoalControl (kernel/handle/goal_control_role.cpp): the goals document
  // of the shared namespace.
  std::expected<std::vector<Json>, types::CorvexaError> goal_list_active(
      const std::optional<std::string>& radur_id) override;
  // Patches the first goal with this id and returns that goal as it stands afterwards, not the
  // whole document. Arguments left out keep their fields, but the time of update is renewed either
  // way. A missing goals document is reported as the goal not being found.
  std::expected<Json, types::CorvexaError> goal_update(std::string_view goal_id, std::optional<std::string> status,
                                                       std::optional<std::uint8_t> progress) override;

  // WikiAccess (kernel/handle/wiki_access_role.cpp): the kernel's vault.
  std::expected<Json, types::CorvexaError> wiki_get(std::string_view topic) override;
  std::expected<Json, types::CorvexaError> wiki_search(std::string_view query, std::size_t limit) override;
  std::expected<Json, types::CorvexaError> wiki_write(std::string_view topic, std::string_view body,
                                                      const Json& provenance, bool force) override;

  // CronControl (kernel/handle/cron_control_role.cpp)
  std::expected<std::string, types::CorvexaError> cron_create(std::string_view radur_id, Json job,
                                                              std::optional<std::string> owner) override;
  // The id must parse, or the call fails as invalid input. Delivery targets come back masked, so
  // the listed JSON cannot be used to restore a job's real targets.
  std::expected<std::vector<Json>, types::CorvexaError> cron_list(std::string_view radur_id) override;
  // Success means the job has left the store in memory, not that the removal has been saved.
  std::expected<void, types::CorvexaError> cron_cancel(std::string_view job_id) override;
  // Works like cron_cancel: malformed ids are refused before the store is touched, and the save
  // comes after the change.
  std::expected<void, types::CorvexaError> cron_set_enabled(std::string_view job_id, bool enabled) override;

  // TaskQueue (kernel/handle/task_queue_role.cpp)
  std::expected<std::string, types::CorvexaError> task_post(std::string title, std::string description,
                                                            std::optional<std::string> assigned_to,
                                                            std::optional<std::string> created_by,
                                                            const runtime::handle::TaskPostOptions& options) override;
  // No task is a success holding none, not an error, so a caller that polls must test both layers.
  // task_get has the same shape.
  std::expected<std::optional<Json>, types::CorvexaError> task_claim(std::string_view radur) override;
  std::expected<void, types::CorvexaError> task_complete(std::string_view radur, std::string_view task_id,
                                                         std::string_view result) override;
  std::expected<std::vector<Json>, types::CorvexaError> task_list(std::optional<std::string> status) override;
  std::expected<std::optional<Json>, types::CorvexaError> task_get(std::string_view task_id) override;
  std::expected<std::pair<std::vector<Json>, std::int64_t>, types::CorvexaError> task_list_page(
      std::optional<std::string> status, std::optional<std::string> assigned_to, std::optional<std::uint32_t> limit,
      std::optional<std::uint32_t> offset) override;
  // A list of pairs and not a map: finding one status means scanning it, and nothing in the type
  // promises that a given status is present.
  std::expected<std::vector<std::pair<std::string, std::int64_t>>, types::CorvexaError> task_status_counts()
      override;
  std::expected<bool, types::CorvexaError> task_delete(std::string_view task_id) override;
  std::expected<bool, types::CorvexaError> task_retry(std::string_view task_id) override;
  // The status is free text in this signature, so the compiler catches no misspelling, unlike
  // update_experiment_status with its enum.
  std::expected<bool, types::CorvexaError> task_update_status(std::string_view task_id,
                                                              std::string_view status) override;

  // WorkflowRunner (kernel/handle/workflow_runner_role.cpp): runs are owned
  // by the handle's agent, whatever the tool passes.
  std::vector<runtime::handle::WorkflowSummary> list_workflows() override;
  // An optional carries no reason, so a caller cannot learn from none why there is no description.
  // get_workflow_run is alike in this.
  std::optional<runtime::handle::WorkflowDescription> describe_workflow(std::string_view id_or_name) override;
  std::expected<runtime::handle::WorkflowSummary, types::CorvexaError> create_workflow(
      const Json& definition, std::optional<std::string> caller, std::optional<std::string> owner) override;
  // Both halves of the pair are strings, so mixing them up compiles without a warning; unpack them
  // with names.
  std::expected<std::pair<std::string, std::string>, types::CorvexaError> run_workflow_owned(
      std::string_view id_or_name, std::string input, std::optional<std::string> caller) override;
  std::expected<std::string, types::CorvexaError> start_workflow_async_tracked(
      std::string_view id_or_name, std::string input, std::optional<std::string> caller,
      std::optional<std::string> session) override;
  std::optional<runtime::handle::WorkflowRunSummary> get_workflow_run(std::string_view run_id) override;
  std::expected<void, types::CorvexaError> cancel_workflow_run(std::string_view run_id) override;

  // KnowledgeGraph (kernel/handle/knowledge_graph_role.cpp)
  std::expected<std::string, types::CorvexaError> knowledge_add_entity(
      const types::Entity& entity, const std::optional<std::string>& peer_id) override;
  std::expected<std::string, types::CorvexaError> knowledge_add_relation(
      const types::Relation& relation, const std::optional<std::string>& peer_id) override;
  std::expected<std::vector<types::GraphMatch>, types::CorvexaError> knowledge_query(
      const types::GraphPattern& pattern) override;

  // MemoryReasoning (kernel/handle/knowledge_graph_role.cpp): the calling
  // agent is the handle's own, whatever `radur_id` says.
  std::expected<Json, types::CorvexaError> memory_reason(std::string_view question, std::string_view level,
                                                         const std::optional<std::string>& radur_id,
                                                         std::optional<std::size_t> max_facts) override;

  // ApprovalGate (kernel/handle/approval_gate_role.cpp)
  bool requires_approval_with_context(std::string_view tool_name, const std::optional<std::string>& sender_id,
                                      const std::optional<std::string>& channel) override;
  // True is the refusing answer here and in requires_approval_with_context. A fallback for a
  // missing kernel must therefore return true; a default false would let the tool through.
  bool is_tool_denied_with_context(std::string_view tool_name, const std::optional<std::string>& sender_id,
                                   const std::optional<std::string>& channel) override;
  // The last two parameters are neighbouring bools, and swapping them compiles; name the values at
  // the call site.
  runtime::handle::UserToolDecision resolve_user_tool_decision(std::string_view tool_name,
                                                       const std::optional<std::string>& sender_id,
                                                       const std::optional<std::string>& channel, bool is_system_call,
                                                       bool skip_guest_gate) override;
  // Hands over the deferred call by value and returns a submission, not a decision. Code that
  // needs the decision itself uses request_approval.
  std::expected<runtime::handle::ToolApprovalSubmission, types::CorvexaError> submit_tool_approval(
      std::string_view radur_id, std::string_view tool_name, std::string_view description,
      types::DeferredToolExecution deferred, const std::optional<std::string>& session_id) override;
  // There is no error channel, so the returned decision has to cover every outcome, and without a
  // kernel it must not be an approval. The stop token shares its state with its source, so another
  // thread can ask for the call to end.
  types::ApprovalDecision request_approval(std::string_view radur_id, std::string_view tool_name,
                                           std::string_view action_summary,
                                           const std::optional<std::string>& session_id,
                                           std::stop_token stop) override;

  // PromptStore (kernel/handle/prompt_store_role.cpp)
  std::expected<std::optional<types::PromptExperiment>, types::CorvexaError> get_running_experiment(
      std::string_view radur_id) override;
  // The input is const, so whatever the call fills in shows only in the returned version; go on
  // with that one.
  std::expected<types::PromptVersion, types::CorvexaError> create_next_prompt_version(
      const types::PromptVersion& version) override;
  // Takes a typed id where get_running_experiment takes text. A caller holding text must parse it
  // with RadurId::parse first and handle the failure.
  std::expected<void, types::CorvexaError> auto_track_prompt_version(types::RadurId radur_id,
                                                                     std::string_view system_prompt) override;
  std::expected<void, types::CorvexaError> create_experiment(const types::PromptExperiment& experiment) override;
  // As in get_experiment, a success may hold none; dereferencing after testing only the expected
  // would read an empty optional.
  std::expected<std::optional<types::PromptVersion>, types::CorvexaError> get_prompt_version(
      std::string_view version_id) override;
  // Both ids are plain text, the version first and the agent second, so swapped arguments compile.
  std::expected<void, types::CorvexaError> set_active_prompt_version(std::string_view version_id,
                                                                     std::string_view radur_id) override;
  std::expected<std::optional<types::PromptExperiment>, types::CorvexaError> get_experiment(
      std::string_view experiment_id) override;
  std::expected<void, types::CorvexaError> update_experiment_status(std::string_view experiment_id,
                                                                    types::ExperimentStatus status) override;
  std::expected<std::vector<types::ExperimentVariantMetrics>, types::CorvexaError> get_experiment_metrics(
      std::string_view experiment_id) override;
  std::expected<std::vector<types::PromptVersion>, types::CorvexaError> list_prompt_versions(
      types::RadurId radur_id) override;
  std::expected<void, types::CorvexaError> delete_prompt_version(std::string_view version_id) override;
  std::expected<std::vector<types::PromptExperiment>, types::CorvexaError> list_experiments(
      types::RadurId radur_id) override;

  // ApiAuth: the in-process identity of this handle's caller.
  runtime::handle::ScopedIdentity auth_snapshot() const override;

  // SessionWriter (kernel/handle/session_writer.cpp): this handle's binding
  // is the caller, so a tool of a session's own turn writes without waiting
  // for that turn's lock.
  void inject_attachment_blocks(const types::RadurId& radur, const types::SessionId& session,
                                std::vector<types::ContentBlock> blocks) override;
  // Takes the session before the agent, the reverse of inject_attachment_blocks. The message is
  // dropped without notice once the kernel is shutting down or gone.
  void append_to_session(const types::SessionId& session, const types::RadurId& radur,
                         types::Message message) override;

  // AcpTerminalBridge: the kernel's registry of attached editors
  // (kernel/handle/acp_clients.h).
  void register_acp_terminal_client(const types::SessionId& session,
                                    std::shared_ptr<runtime::handle::AcpTerminalClient> client) override;
  // Does not go through lock_kernel, so an editor can still be detached while the kernel shuts
  // down.
  void unregister_acp_terminal_client(const types::SessionId& session) override;
  // Files and terminals are registered by separate calls, and nothing in this class links them: an
  // editor that offers both needs both registrations, and both removals when it leaves.
  void register_acp_fs_client(const types::SessionId& session,
                              std::shared_ptr<runtime::handle::AcpFsClient> client) override;
  void unregister_acp_fs_client(const types::SessionId& session) override;
  // May be null, at the least when the kernel is gone, so test it before use. The returned pointer
  // shares ownership and outlasts a removal from the registry.
  std::shared_ptr<runtime::handle::AcpTerminalClient> acp_terminal_client(const types::SessionId& session) override;
  // Same rules as acp_terminal_client, for the session's file client.
  std::shared_ptr<runtime::handle::AcpFsClient> acp_fs_client(const types::SessionId& session) override;

 private:
  // Meant for operations that can refuse, since it also fails during shutdown; those with a
  // harmless fallback lock kernel_ themselves. Keep the returned pointer only for the call:
  // storing it would make the handle hold the kernel alive.
  std::expected<std::shared_ptr<CorvexaKernel>, types::CorvexaError> lock_kernel() const;

  // lock() tests for life and takes ownership in one atomic step, so the kernel cannot vanish
  // between the check and the use. Testing expired() first and locking later would open that gap.
  std::weak_ptr<CorvexaKernel> kernel_;
  // The session writes pass this member's address on as the caller, so it has to stay in place
  // until such a call returns.
  HandleBinding binding_;
};

// Resolves an agent reference (its id or its name) to a registered agent.
// The error is the not-found text that lists the registered agents.
std::expected<types::RadurId, types::CorvexaError> resolve_radur_identifier(CorvexaKernel& kernel,
                                                                            std::string_view reference);

}  // namespace corvexa::kernel
