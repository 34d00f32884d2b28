// The English texts of API errors, compiled into the program.
// Each message is one line, "id = text", whose only placeables are
// variable references "{ $name }"; "#" lines name the groups below them.
#include "types/l10n/packs.h"

namespace corvexa::types::l10n {

// Hands out one constant block of text, holding the English message for each API error id, as a
// view that a caller can pass to FluentResource::parse and then add to a FluentBundle. The
// function does no parsing and reports no errors, so a bad line here shows up only in the error
// list filled by the parser. From there an id leads to its message through get_message, and format
// puts the request's values in place of the variables. The ids and variable names are therefore a
// contract with the code that reports errors: renaming either one here breaks the lookup or the
// substitution there.
std::string_view english_pack() {
  static constexpr std::string_view kPack = R"pack(# Radur errors
api-error-agent-not-found = Radur not found
api-error-agent-missing-tools = The request names none of capabilities_tools, tool_allowlist, tool_blocklist and disabled
api-error-agent-missing-model = Missing model: the request must name a non-empty model
api-error-agent-spawn-failed = Failed to spawn agent
api-error-agent-invalid-id = Invalid agent ID
api-error-agent-already-exists = An agent with this name already exists
api-error-agent-no-workspace = Radur has no workspace
api-error-agent-not-found-or-terminated = Radur not found or already terminated
api-error-agent-vanished = Radur disappeared while the request was handled
api-error-agent-no-agents-available = No agents available
api-error-agent-no-target = No target agent given
api-error-agent-source-not-found = Source agent not found
api-error-agent-target-not-found = Target agent not found
api-error-agent-execution-failed = Radur execution failed: { $error }
api-error-agent-clone-spawn-failed = Failed to spawn clone: { $error }
api-error-agent-error = Radur error: { $error }
api-error-agent-not-found-with-id = Radur not found: { $id }
api-error-agent-invalid-sort = Invalid sort field '{ $field }'. Valid fields: { $valid }

# Message errors
api-error-message-too-large = Message too large (max 64KB)
api-error-message-delivery-failed = Message delivery failed: { $reason }
api-error-message-required = Message is required
api-error-message-missing-field = Missing 'message' field
api-error-message-streaming-failed = Streaming the reply failed

# Template errors
api-error-template-invalid-name = Invalid template name
api-error-template-not-found = Template '{ $name }' not found
api-error-template-parse-failed = Failed to parse template: { $error }
api-error-template-required = Either 'manifest_toml' or 'template' is required
api-error-template-invalid-manifest = Invalid template manifest
api-error-template-read-failed = Failed to read template
api-error-template-snapshot-failed = Could not save a snapshot of the current agent type, so the restore was cancelled and nothing was overwritten. Try again.
api-error-template-promote-no-token = No GitHub token configured. Connect GitHub in Settings or set GITHUB_TOKEN.
api-error-template-promote-review-required = This template still contains private details that must be removed before publishing. Review the findings and edit the manifest.
api-error-template-promote-render-failed = Cannot render the sanitized manifest as TOML: { $error }
api-error-agent-type-exists = An agent type named '{ $name }' already exists
api-error-agent-type-name-taken = '{ $name }' is the name of a live agent; pick another name for the agent type
api-error-agent-type-not-editable = Radur type '{ $name }' comes from a live agent workspace and is managed through /api/agents
api-error-registry-type-not-found = Radur type '{ $name }' not found in the registry

# Manifest errors
api-error-manifest-too-large = Manifest too large (max 1MB)
api-error-manifest-invalid-format = Invalid manifest format
api-error-manifest-signature-mismatch = Signed manifest does not match the manifest given
api-error-manifest-signature-failed = Manifest signature verification failed
api-error-manifest-signed-template-conflict = signed_manifest cannot be combined with template; sign the inline manifest_toml instead
api-error-manifest-invalid = Invalid manifest: { $error }

# Auth errors
api-error-auth-invalid-key = Invalid API key
api-error-auth-missing-header = Missing Authorization: Bearer <api_key> header
api-error-auth-missing = Authentication required

# Session errors
api-error-session-load-failed = Failed to load session
api-error-session-not-found = Session not found
api-error-session-invalid-id = Invalid session ID
api-error-context-report-failed = Failed to build the context report
api-error-session-no-label = Session has no label
api-error-session-cleanup-expired-failed = Failed to cleanup expired sessions: { $error }
api-error-session-cleanup-excess-failed = Failed to cleanup excess sessions: { $error }

# Workflow errors
api-error-workflow-missing-steps = Workflow has no steps
api-error-workflow-step-needs-radur = Step '{ $step }' needs 'radur_id' or 'radur_name'
api-error-workflow-invalid-id = Invalid workflow ID
api-error-workflow-execution-failed = Workflow execution failed
api-error-workflow-not-found = Workflow not found

# Trigger errors
api-error-trigger-missing-agent-id = Missing 'agent_id'
api-error-trigger-invalid-agent-id = Invalid agent ID in trigger
api-error-trigger-invalid-pattern = Invalid trigger pattern
api-error-trigger-missing-pattern = Missing 'pattern'
api-error-trigger-registration-failed = Failed to register trigger
api-error-trigger-invalid-id = Invalid trigger ID
api-error-trigger-not-found = Trigger not found

# Budget errors
api-error-budget-invalid-amount = Invalid budget amount
api-error-budget-update-failed = Failed to update budget
api-error-budget-provide-at-least-one = Provide at least one budget value

# Config errors
api-error-config-parse-failed = Failed to parse configuration: { $error }
api-error-config-write-failed = Failed to write configuration: { $error }
api-error-config-save-failed = Failed to save configuration: { $error }
api-error-config-remove-failed = Failed to remove configuration: { $error }
api-error-config-missing-toml = Missing 'toml' field

# Profile errors
api-error-profile-not-found = Profile '{ $name }' not found

# Cron errors
api-error-cron-invalid-id = Invalid cron job ID
api-error-cron-not-found = Cron job not found
api-error-cron-create-failed = Failed to create cron job: { $error }
api-error-cron-invalid-expression = Invalid cron expression
api-error-cron-invalid-expression-detail = Invalid cron expression: requires 5 fields (minute hour day month weekday)
api-error-cron-missing-field = Missing required cron job field

# Goal errors
api-error-goal-not-found = Goal not found
api-error-goal-not-found-with-id = Goal '{ $id }' not found
api-error-goal-missing-title = Missing 'title' field
api-error-goal-title-too-long = Goal title is too long
api-error-goal-description-too-long = Goal description is too long
api-error-goal-invalid-status = Invalid goal status
api-error-goal-progress-range = Progress must be between 0 and 100
api-error-goal-parent-not-found = Parent goal '{ $id }' not found
api-error-goal-self-parent = A goal cannot be its own parent
api-error-goal-circular-parent = Parent goal would create a cycle
api-error-goal-save-failed = Failed to save goal: { $error }
api-error-goal-update-failed = Failed to update goal: { $error }
api-error-goal-delete-failed = Failed to delete goal: { $error }
api-error-goal-load-failed = Failed to load goals: { $error }
api-error-goal-title-empty = Goal title cannot be empty
api-error-goal-status-invalid = Goal status is not valid

# Memory errors
api-error-memory-not-enabled = Memory is not enabled
api-error-memory-not-found = Memory not found
api-error-memory-operation-failed = Memory operation failed
api-error-memory-export-failed = Failed to export memory
api-error-memory-import-failed = Failed to import memory
api-error-memory-key-not-found = Memory key not found
api-error-memory-missing-kv = Missing 'kv' object
api-error-memory-serialization-error = Failed to serialize memory
api-error-memory-missing-ids = Missing 'ids' field

# Network and agent-to-agent errors
api-error-network-not-enabled = Peer network is not enabled
api-error-network-peer-not-found = Peer not found
api-error-network-a2a-not-found = A2A agent '{ $url }' not found
api-error-network-connection-failed = Connection failed: { $error }
api-error-network-auth-failed = Authentication failed (HTTP { $status })
api-error-network-task-post-failed = Failed to post task: { $error }
api-error-network-missing-url = Missing 'url' field

# Plugin errors
api-error-plugin-missing-name = Missing 'name' field
api-error-plugin-missing-name-registry = Missing 'name' field for a registry install
api-error-plugin-missing-path = Missing 'path' field
api-error-plugin-missing-url = Missing 'url' field
api-error-plugin-invalid-source = Invalid plugin source

# Channel errors
api-error-channel-unknown = Unknown channel
api-error-channel-missing-agent-id = Missing 'agent_id'
api-error-channel-invalid-from = Invalid 'from' channel
api-error-channel-invalid-to = Invalid 'to' channel

# Provider errors
api-error-provider-missing-alias = Missing 'alias' field
api-error-provider-missing-model-id = Missing 'model_id' field
api-error-provider-missing-id = Missing 'id' field
api-error-provider-missing-key = Missing 'key' field
api-error-provider-alias-exists = Alias '{ $alias }' already exists
api-error-provider-alias-not-found = Alias '{ $alias }' not found
api-error-provider-model-not-found = Model '{ $id }' not found
api-error-provider-not-found = Provider '{ $name }' not found
api-error-provider-model-exists = Model '{ $id }' already exists in provider '{ $provider }'
api-error-provider-custom-model-not-found = Custom model '{ $id }' not found
api-error-provider-no-key-required = This provider does not need a key
api-error-provider-key-not-configured = No key configured for this provider
api-error-provider-secrets-write-failed = Failed to write secrets.env: { $error }
api-error-provider-secrets-update-failed = Failed to update secrets.env: { $error }
api-error-provider-invalid-url = Invalid URL
api-error-provider-missing-url = Missing 'url' field
api-error-provider-missing-base-url = Missing 'base_url' field
api-error-provider-unknown = Unknown provider '{ $name }'
api-error-provider-base-url-invalid = Invalid base URL
api-error-provider-missing-model = Missing 'model' field
api-error-provider-token-save-failed = Failed to save token: { $error }
api-error-provider-unknown-poll = Unknown sign-in poll
api-error-provider-secret-write-failed = Failed to write secret: { $error }

# Skill errors
api-error-skill-missing-name = Missing 'name' field
api-error-skill-invalid-name = Invalid skill name
api-error-skill-not-found-source = Skill source not found
api-error-skill-only-prompt = Only prompt-only skills can be created here
api-error-skill-name-too-long = Skill name is too long
api-error-skill-description-too-long = Description exceeds maximum length ({ $max } characters)
api-error-skill-dir-create-failed = Failed to create skill directory: { $error }
api-error-skill-toml-write-failed = Failed to write skill.toml: { $error }
api-error-skill-install-failed = Install failed: { $error }

# Hand errors
api-error-hand-not-found = Hand not found: { $id }
api-error-hand-definition-not-found = Hand definition not found
api-error-hand-instance-not-found = Hand instance not found

# MCP errors
api-error-mcp-missing-name = Missing 'name' field
api-error-mcp-missing-transport = Missing 'transport' field
api-error-mcp-invalid-config = Invalid MCP server configuration: { $error }
api-error-mcp-not-found = MCP server '{ $name }' not found
api-error-mcp-write-failed = Failed to write configuration: { $error }

# Integration and extension errors
api-error-integration-not-found = Integration '{ $id }' not found
api-error-integration-missing-id = Missing 'id' field
api-error-extension-not-found = Extension '{ $id }' not found

# System errors
api-error-system-cli-not-found = Command-line program not found

# Key-value and structured memory errors
api-error-kv-missing-fields = Missing 'key' or 'value' field
api-error-kv-missing-value = Missing 'value' field
api-error-kv-array-empty = Array must not be empty
api-error-kv-missing-path = Missing 'path' field

# Approval errors
api-error-approval-invalid-id = Invalid approval ID
api-error-approval-not-found = Approval not found

# Webhook errors
api-error-webhook-not-enabled = Webhooks are not enabled
api-error-webhook-invalid-id = Invalid webhook ID
api-error-webhook-not-found = Webhook not found
api-error-webhook-missing-url = Missing 'url' field
api-error-webhook-missing-events = Missing 'events' field
api-error-webhook-invalid-events = Invalid 'events' field
api-error-webhook-event-types-required = At least one event type is required
api-error-webhook-url-unreachable = Webhook URL is unreachable: { $error }
api-error-webhook-event-publish-failed = Failed to publish event: { $error }
api-error-webhook-invalid-url = Invalid webhook URL
api-error-webhook-agent-exec-failed = Webhook agent execution failed: { $error }
api-error-webhook-reach-failed = Failed to reach webhook URL: { $error }
api-error-webhook-unknown-event = Unknown event type '{ $event }'. Valid types: { $valid }
api-error-webhook-triggers-not-enabled = Webhook triggers are not enabled
api-error-webhook-invalid-token = Invalid or missing webhook token
api-error-webhook-no-agents = There is no agent to receive the webhook
api-error-webhook-agent-not-found = Agent '{ $id }' not found
api-error-webhook-url-unsafe = Webhook URL refused: { $error }
api-error-webhook-events-empty = At least one event is required
api-error-webhook-event-not-string = Every event must be a string

# Backup errors
api-error-backup-not-found = Backup not found
api-error-backup-file-not-found = Backup file not found
api-error-backup-invalid-filename = Invalid backup file name
api-error-backup-invalid-filename-zip = Backup file name must end in .zip
api-error-backup-missing-manifest = Backup archive is missing manifest.json — not a valid Radur Ostrel backup
api-error-backup-dir-create-failed = Failed to create backup directory: { $error }
api-error-backup-file-create-failed = Failed to create backup file: { $error }
api-error-backup-finalize-failed = Failed to finalize backup: { $error }
api-error-backup-open-failed = Failed to open backup: { $error }
api-error-backup-invalid-archive = Invalid backup archive: { $error }
api-error-backup-delete-failed = Failed to delete backup: { $error }
api-error-backup-invalid-keep-config = Invalid number of backups to keep
api-error-backup-invalid-components = Invalid backup components
api-error-backup-empty-components = Choose at least one backup component
api-error-backup-unknown-component = Unknown backup component '{ $component }'. Valid components: { $valid }

# Schedule errors
api-error-schedule-not-found = Schedule not found
api-error-schedule-missing-cron = Missing 'cron' field
api-error-schedule-missing-enabled = Missing 'enabled' field
api-error-schedule-invalid-cron = Invalid cron expression
api-error-schedule-invalid-cron-detail = Invalid cron expression: requires 5 fields (minute hour day month weekday)
api-error-schedule-save-failed = Failed to save schedule: { $error }
api-error-schedule-update-failed = Failed to update schedule: { $error }
api-error-schedule-delete-failed = Failed to delete schedule: { $error }
api-error-schedule-load-failed = Failed to load schedule: { $error }

# Job errors
api-error-job-invalid-id = Invalid job ID
api-error-job-not-found = Job not found
api-error-job-not-retryable = Job is not in a retryable state
api-error-job-disappeared-cancel = Job disappeared while it was cancelled
api-error-job-disappeared-complete = Job disappeared while it was completed

# Task errors
api-error-task-not-found = Task not found
api-error-task-disappeared = Task disappeared
api-error-task-not-retryable = Task is not in a retryable state (must be completed or failed)
api-error-task-transition-not-allowed = Task status transition is not allowed from its current state

# Pairing errors
api-error-pairing-not-enabled = Device pairing is not enabled
api-error-pairing-invalid-token = Invalid or expired pairing token
api-error-pairing-message-required = A notification message is required

# Binding errors
api-error-binding-out-of-range = Binding index out of range

# Command errors
api-error-command-not-found = Command '{ $name }' not found

# File and upload errors
api-error-file-not-found = File not found
api-error-file-not-in-whitelist = File is not in the allowed list
api-error-file-too-large = File too large (max { $max })
api-error-file-content-too-large = File content too large
api-error-file-empty-body = Empty request body
api-error-file-save-failed = Failed to save file
api-error-file-missing-filename = Missing file name
api-error-file-missing-path = Missing 'path' field
api-error-file-path-too-deep = Path too deep (max 3 levels)
api-error-file-path-traversal = Path traversal is not allowed
api-error-file-unsupported-type = Unsupported file type
api-error-file-upload-dir-failed = Failed to create upload directory
api-error-file-dir-not-found = Directory not found
api-error-file-workspace-error = Workspace error

# Tool errors
api-error-tool-provide-allowlist = Provide a non-empty 'allowlist'
api-error-tool-not-found = Tool not found: { $name }
api-error-tool-invoke-disabled = Direct tool invocation is disabled. Enable '[tool_invoke] enabled = true' and add the tool to 'allowlist'.
api-error-tool-invoke-denied = Tool '{ $name }' is not in '[tool_invoke] allowlist'
api-error-tool-requires-radur = Tool '{ $name }' requires human approval and cannot be invoked without an agent context; call it through an agent instead

# Validation errors
api-error-validation-content-empty = Content cannot be empty
api-error-validation-name-empty = Name cannot be empty
api-error-validation-title-required = Title is required
api-error-validation-avatar-url-invalid = Invalid avatar URL
api-error-validation-color-invalid = Invalid color
api-error-agent-name-too-long = Agent name is longer than { $max } bytes
api-error-agent-desc-too-long = Agent description is longer than { $max } bytes
api-error-agent-prompt-too-long = System prompt is longer than { $max } bytes
api-error-agent-name-empty = Agent name cannot be empty
api-error-agent-invalid-manifest = Invalid manifest: { $error }

# General errors
api-error-not-found = Resource not found
api-error-internal = Internal server error
api-error-bad-request = Bad request: { $reason }
api-error-rate-limited = Rate limit exceeded. Try again later.
api-error-generic = An error occurred: { $error }
api-error-agent-manifest-conflict = Stale manifest: this agent was saved by someone else after you loaded it. Reload and apply your change again.
)pack";
  // Only a pointer and a length are copied here, never the text. The characters have static
  // storage, so the view stays valid until the program ends and the caller has nothing to free. To
  // see how an entry is used, take api-error-agent-invalid-sort with field = "age" and valid =
  // "name, id": with isolation off, format gives "Invalid sort field 'age'. Valid fields: name,
  // id". If valid is not passed, the text ends in "{$valid}" and an UnknownVariable error is
  // reported, so a caller must supply every variable that the entry names.
  return kPack;
}

}  // namespace corvexa::types::l10n
