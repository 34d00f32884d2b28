// One small function per daemon endpoint the dashboard uses: method, path,
// query and body exactly as the server expects, and the answer unwrapped.

import {
  ApiError,
  DEADLINE_MS,
  commonHeaders,
  deleteJson,
  fetchWithDeadline,
  getJson,
  getText,
  getToken,
  patchJson,
  postJson,
  postToml,
  putJson,
  putToml,
  readOk,
  seg,
} from './client';

export const LIST_PAGE_SIZE = 500;

/** Avatar uploads pages accept before sending anything. */
export const AVATAR_MAX_BYTES = 2 * 1024 * 1024;
export const AVATAR_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'] as const;

/** Why an agent's manifest changed, as the history view names it. */
export const MANIFEST_CHANGE_REASONS = [
  'model',
  'skills',
  'workspaces',
  'channels',
  'routing',
  'schedule',
  'tool-filters',
  'mcp-servers',
  'api',
  'provisioning',
  'restore',
  'suspend',
  'resume',
  'suspend-persist-failed',
  'resume-persist-failed',
  'unknown',
] as const;

/** Where a stored agent-type version came from. */
export const TEMPLATE_HISTORY_SOURCES = [
  'radur-tool',
  'create',
  'dashboard',
  'pre-registry-restore',
  'registry-restore',
  'restore',
  'toml',
  'unknown',
] as const;

export interface RadurSummary {
  id: string;
  name: string;
  state?: string;
  is_hand?: boolean;
  model_name?: string;
  model_provider?: string;
  last_active?: string;
  created_at?: string;
  schedule?: string;
  source_template?: string | null;
  sessions_24h?: number;
  cost_24h?: number | null;
  children?: string[];
  identity?: { emoji?: string | null; avatar_url?: string | null };
  [key: string]: unknown;
}

export interface RadurList {
  items: RadurSummary[];
  truncated: boolean;
}

export async function listAgents(includeHands = false): Promise<RadurList> {
  const query = `limit=${LIST_PAGE_SIZE}&sort=last_active&order=desc${includeHands ? '&include_hands=true' : ''}`;
  const body = await getJson<{ items?: RadurSummary[]; total?: number }>(`/api/agents?${query}`);
  const items = body.items ?? [];
  return { items, truncated: typeof body.total === 'number' && body.total > items.length };
}

export interface DashboardSnapshot {
  health: unknown;
  status: unknown;
  agents: RadurSummary[];
  providers: unknown[];
  channels: unknown[];
  skillCount: number;
  workflowCount: number;
  webSearchAvailable: boolean;
}

export async function getDashboardSnapshot(): Promise<DashboardSnapshot> {
  const body = await getJson<Record<string, unknown>>('/api/dashboard/snapshot');
  return {
    health: body.health,
    status: body.status,
    agents: Array.isArray(body.agents) ? (body.agents as RadurSummary[]) : [],
    providers: Array.isArray(body.providers) ? body.providers : [],
    channels: Array.isArray(body.channels) ? body.channels : [],
    skillCount: typeof body.skillCount === 'number' ? body.skillCount : 0,
    workflowCount: typeof body.workflowCount === 'number' ? body.workflowCount : 0,
    webSearchAvailable: body.webSearchAvailable === true,
  };
}

export const getAgent = (id: string) => getJson<RadurSummary & Record<string, unknown>>(`/api/agents/${seg(id)}`);

export interface SpawnAnswer {
  radur_id: string;
  name: string;
}

export const spawnAgent = (body: { manifest_toml?: string; template?: string; name?: string }) =>
  postJson<SpawnAnswer>('/api/agents', body);

export interface StoredMessage {
  role?: string;
  content?: unknown;
  thinking?: string | null;
  tools?: unknown[];
  images?: AttachmentRef[];
  timestamp?: string;
  index?: number;
  served_model?: string | null;
  routing_reason?: string | null;
}

export interface SessionAnswer {
  messages?: StoredMessage[];
  compacted_summary?: string | null;
  compaction_cursor?: number | null;
  session_id?: string;
}

export const getAgentSession = (id: string, sessionId?: string | null) =>
  getJson<SessionAnswer>(`/api/agents/${seg(id)}/session${sessionId ? `?session_id=${seg(sessionId)}` : ''}`);

export interface SessionInfo {
  session_id: string;
  parent_session_id?: string | null;
  created_at?: string;
  label?: string | null;
  [key: string]: unknown;
}

export async function listAgentSessions(id: string): Promise<SessionInfo[]> {
  const body = await getJson<{ sessions?: SessionInfo[] }>(`/api/agents/${seg(id)}/sessions`);
  return body.sessions ?? [];
}

export interface AttachmentRef {
  file_id: string;
  filename: string;
  content_type: string;
}

export interface MentionRef {
  radur_id: string;
  name: string;
}

export interface MessageRequest {
  message: string;
  thinking?: boolean;
  show_thinking?: boolean;
  session_id?: string | null;
  attachments?: AttachmentRef[];
  mentions?: MentionRef[];
}

export interface MessageAnswer {
  response?: string;
  input_tokens?: number;
  output_tokens?: number;
  cost?: number;
  currency?: string;
  cost_usd?: number;
  memories_saved?: string[];
  memories_used?: string[];
  thinking?: string | null;
  session_id?: string;
}

/** The blocking message send, with the long deadline. */
export function sendAgentMessage(id: string, request: MessageRequest): Promise<MessageAnswer> {
  const body: Record<string, unknown> = { message: request.message };
  if (request.thinking !== undefined) body.thinking = request.thinking;
  if (request.show_thinking !== undefined) body.show_thinking = request.show_thinking;
  if (request.session_id) body.session_id = request.session_id;
  if (request.attachments && request.attachments.length > 0) body.attachments = request.attachments;
  if (request.mentions && request.mentions.length > 0) body.mentions = request.mentions;
  return postJson<MessageAnswer>(`/api/agents/${seg(id)}/message`, body, { deadlineMs: DEADLINE_MS.long });
}

/** Hands text to the agent's running turn; `injected` false means it could not be taken now. */
export const injectMessage = (id: string, message: string, sessionId: string) =>
  postJson<{ injected?: boolean }>(`/api/agents/${seg(id)}/inject`, { message, session_id: sessionId });

export const rewriteSession = (id: string, sessionId: string, turnIndex: number) =>
  postJson(`/api/agents/${seg(id)}/sessions/${seg(sessionId)}/rewrite`, { turn_index: turnIndex });

export const branchSession = (id: string, sessionId: string, turnIndex: number) =>
  postJson<{ session_id?: string }>(`/api/agents/${seg(id)}/sessions/${seg(sessionId)}/branch`, { turn_index: turnIndex });

export const stopAgent = (id: string) => postJson(`/api/agents/${seg(id)}/stop`, {});

export const clearAgentHistory = (id: string) => deleteJson(`/api/agents/${seg(id)}/history`);

export interface SlashCommand {
  cmd: string;
  args_hint?: string;
  desc?: string;
  desc_key?: string;
  exec?: string;
  no_args?: boolean;
}

export async function listCommands(): Promise<SlashCommand[]> {
  const body = await getJson<{ commands?: SlashCommand[] }>('/api/commands');
  return body.commands ?? [];
}

export interface RadurTemplate {
  name: string;
  display_name?: string;
  description?: string;
}

export async function listTemplates(): Promise<RadurTemplate[]> {
  const body = await getJson<{ templates?: RadurTemplate[] }>('/api/templates');
  return body.templates ?? [];
}

export interface Approval {
  id: string;
  radur_id?: string;
  radur_name?: string;
  tool_name?: string;
  status?: string;
  risk_level?: string;
  description?: string;
  action_summary?: string;
  action?: string;
  timeout_secs?: number;
  requested_at?: string;
  created_at?: string;
}

/** Pending approvals, for one agent (by id or name) when one is named. */
export async function listPendingApprovals(agent?: string): Promise<Approval[]> {
  const body = await getJson<{ approvals?: Approval[] }>('/api/approvals');
  return (body.approvals ?? []).filter(
    (approval) => approval.status === 'pending' && (!agent || approval.radur_id === agent || approval.radur_name === agent),
  );
}

export const decideApproval = (id: string, approve: boolean) =>
  postJson(`/api/approvals/${seg(id)}/${approve ? 'approve' : 'reject'}`, {});

export const getStatus = () => getJson<{ terminal_enabled?: boolean; hostname?: string }>('/api/status');
/** The signed-in identity as the daemon resolves it. */
export interface Whoami {
  name?: string;
  role?: string;
  emoji?: string | null;
  has_avatar?: boolean;
}
export const getWhoami = () => getJson<Whoami>('/api/authz/whoami');
export const getVersion = () => getJson<{ version?: string }>('/api/version');

// ---- query strings ---------------------------------------------------------

type QueryValue = string | number | boolean | null | undefined;

/** "?a=1&b=x" from the parameters that are set (not null, undefined or empty); "" when none is. */
export function queryString(params: Record<string, QueryValue>): string {
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value === null || value === undefined || value === '') continue;
    search.append(key, String(value));
  }
  const text = search.toString();
  return text ? `?${text}` : '';
}

/** A count floored and held within [min, max]; a missing or non-finite one is the fallback. */
export function clampCount(value: number | null | undefined, min: number, max: number, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.floor(value)));
}

/** A request with the common headers whose answer the caller reads itself; a failure throws `ApiError`. */
async function rawRequest(
  method: string,
  path: string,
  body?: BodyInit,
  contentType?: string,
  deadlineMs: number = DEADLINE_MS.read,
): Promise<Response> {
  const headers = commonHeaders(contentType ? { 'Content-Type': contentType } : {});
  const response = await fetchWithDeadline(path, { method, headers, body }, deadlineMs);
  if (!response.ok) await readOk(response);
  return response;
}

const listOf = <T>(body: unknown, field: string): T[] => {
  const value = (body as Record<string, unknown> | null)?.[field];
  return Array.isArray(value) ? (value as T[]) : [];
};

// ---- local sign-in, passkeys, pairing and vault ---------------------------

export const changePassword = (currentPassword: string, newPassword?: string, newUsername?: string) => {
  const body: Record<string, string> = { current_password: currentPassword };
  if (newPassword) body.new_password = newPassword;
  if (newUsername) body.new_username = newUsername;
  return postJson('/api/auth/change-password', body);
};
export const listPasskeys = async () => listOf<Record<string, unknown>>(await getJson('/api/auth/passkey/credentials'), 'credentials');
export const deletePasskey = async (id: string) =>
  readOk(await rawRequest('DELETE', `/api/auth/passkey/credentials/${seg(id)}`));
export const requestPairing = () => postJson('/api/pairing/request', {});
export const listPairedDevices = () => getJson('/api/pairing/devices');
export const removePairedDevice = (id: string) => deleteJson(`/api/pairing/devices/${seg(id)}`);
export const listVaultKeys = async () => listOf<string>(await getJson('/api/vault/keys'), 'keys');
export const setVaultKey = (key: string, value: string) => putJson(`/api/vault/keys/${seg(key)}`, { value });
export const deleteVaultKey = (key: string) => deleteJson(`/api/vault/keys/${seg(key)}`);

// ---- sessions and messaging -------------------------------------------------

const sessionQuery = (sessionId?: string | null) => queryString({ session_id: sessionId });

export const resetAgentSession = (id: string) => postJson(`/api/agents/${seg(id)}/session/reset`, {});
export const getSessionContext = (id: string, sessionId?: string | null) =>
  getJson(`/api/agents/${seg(id)}/session/context${sessionQuery(sessionId)}`);
export const getShadowedMessages = (id: string, sessionId: string) =>
  getJson<{ messages?: StoredMessage[] }>(`/api/agents/${seg(id)}/session/shadowed${sessionQuery(sessionId)}`);
export const createAgentSession = (id: string, label?: string, workspaceId?: string) => {
  const body: Record<string, string> = {};
  if (label) body.label = label;
  if (workspaceId) body.workspace_id = workspaceId;
  return postJson<{ session_id?: string }>(`/api/agents/${seg(id)}/sessions`, body);
};
const sessionPath = (id: string, sessionId: string) => `/api/agents/${seg(id)}/sessions/${seg(sessionId)}`;
export const listTodos = async (id: string, sessionId: string) =>
  listOf<Record<string, unknown>>(await getJson(`${sessionPath(id, sessionId)}/todos`), 'todos');
export const createTodo = (id: string, sessionId: string, text: string) => postJson(`${sessionPath(id, sessionId)}/todos`, { text });
export const updateTodo = (id: string, sessionId: string, todoId: string, status: string) =>
  patchJson(`${sessionPath(id, sessionId)}/todos/${seg(todoId)}`, { status });
export const deleteTodo = (id: string, sessionId: string, todoId: string) =>
  deleteJson(`${sessionPath(id, sessionId)}/todos/${seg(todoId)}`);
export const listTrajectorySteps = async (id: string, sessionId: string) =>
  listOf<Record<string, unknown>>(await getJson(`${sessionPath(id, sessionId)}/trajectory/steps`), 'steps');
export const listAllSessions = async () => {
  const body = await getJson<{ items?: SessionInfo[]; total?: number }>(`/api/sessions?limit=${LIST_PAGE_SIZE}`);
  const items = body.items ?? [];
  return { items, truncated: typeof body.total === 'number' && body.total > items.length };
};
export interface ListPage<T> {
  items: T[];
  total: number;
  offset: number;
}
/** One page of every agent's sessions, newest first as the server orders them. */
export const listSessionsPage = async (offset: number, limit: number): Promise<ListPage<SessionInfo>> => {
  const body = await getJson<{ items?: SessionInfo[]; total?: number }>(`/api/sessions${queryString({ offset, limit })}`);
  const items = body.items ?? [];
  return { items, total: typeof body.total === 'number' ? body.total : offset + items.length, offset };
};
export const getSession = (sessionId: string) => getJson(`/api/sessions/${seg(sessionId)}`);
export const deleteSession = (sessionId: string) => deleteJson(`/api/sessions/${seg(sessionId)}`);
export const setSessionLabel = (sessionId: string, label: string) => putJson(`/api/sessions/${seg(sessionId)}/label`, { label });
export const setSessionPinned = (sessionId: string, pinned: boolean) =>
  putJson(`/api/sessions/${seg(sessionId)}/pin`, { pinned });
export const setSessionWorkspace = (sessionId: string, workspaceId: string | null) =>
  putJson(`/api/sessions/${seg(sessionId)}/workspace`, { workspace_id: workspaceId });
export const cleanupSessions = () => postJson('/api/sessions/cleanup', {});
export const listTools = async () => {
  const body = await getJson<unknown>('/api/tools');
  return Array.isArray(body) ? body : listOf<Record<string, unknown>>(body, 'tools');
};

// ---- approvals, budget and usage -------------------------------------------

export const approvalCount = async () => {
  const body = await getJson<{ pending?: number }>('/api/approvals/count');
  return typeof body.pending === 'number' ? body.pending : 0;
};
export interface ApprovalAuditQuery {
  limit?: number | null;
  offset?: number | null;
  radur_id?: string;
  tool_name?: string;
}
export const approvalAudit = (query: ApprovalAuditQuery = {}) => getJson(`/api/approvals/audit${queryString({ ...query })}`);
export const approveWithCode = (id: string, totpCode?: string) =>
  postJson(`/api/approvals/${seg(id)}/approve`, totpCode ? { totp_code: totpCode } : {});
export const modifyApproval = (id: string, feedback: string) => postJson(`/api/approvals/${seg(id)}/modify`, { feedback });
export const setupApprovalTotp = (currentCode?: string) =>
  postJson('/api/approvals/totp/setup', currentCode ? { current_code: currentCode } : {});
export const confirmApprovalTotp = (code: string) => postJson('/api/approvals/totp/confirm', { code });
export const approvalTotpStatus = () => getJson('/api/approvals/totp/status');
export const revokeApprovalTotp = async (code: string) =>
  readOk(await rawRequest('POST', '/api/approvals/totp/revoke', JSON.stringify({ code }), 'application/json'));
export const getBudget = () => getJson('/api/budget');
export const setBudget = (budget: unknown) => putJson('/api/budget', budget);
export const getProviderBudgets = () => getJson('/api/budget/providers');
export const setProviderBudget = (providerId: string, budget: unknown) => putJson(`/api/budget/providers/${seg(providerId)}`, budget);
export const getUserBudget = (userId: string) => getJson(`/api/budget/users/${seg(userId)}`);
export const setUserBudget = (userId: string, budget: unknown) => putJson(`/api/budget/users/${seg(userId)}`, budget);
export const deleteUserBudget = (userId: string) => deleteJson(`/api/budget/users/${seg(userId)}`);

export interface UsageRange {
  start_date?: string;
  end_date?: string;
  [extra: string]: QueryValue;
}
const usageQuery = ({ start_date, end_date, ...extra }: UsageRange = {}) =>
  queryString({ start_date, end_date, ...extra });
export const listUsage = async (range?: UsageRange) => listOf<Record<string, unknown>>(await getJson(`/api/usage${usageQuery(range)}`), 'items');
export const usageSummary = (range?: UsageRange) => getJson(`/api/usage/summary${usageQuery(range)}`);
export const usageByModel = async (range?: UsageRange) =>
  listOf<Record<string, unknown>>(await getJson(`/api/usage/by-model${usageQuery(range)}`), 'models');
export const modelPerformance = async (range?: UsageRange) =>
  listOf<Record<string, unknown>>(await getJson(`/api/usage/by-model/performance${usageQuery(range)}`), 'models');
/** The daily series; `days` counts only when no date bounds the range. */
export const usageDaily = (range: UsageRange = {}, days?: number) =>
  getJson(`/api/usage/daily${usageQuery(range.start_date || range.end_date ? range : { ...range, days })}`);

// ---- memory -------------------------------------------------------------------

export interface MemoryListQuery {
  offset?: number;
  limit?: number;
  category?: string;
  level?: string;
}
export function listMemories(agentId: string | null, query: MemoryListQuery = {}) {
  const params = queryString({
    offset: clampCount(query.offset, 0, Number.MAX_SAFE_INTEGER, 0),
    limit: clampCount(query.limit, 1, Number.MAX_SAFE_INTEGER, 20),
    category: query.category,
    level: query.level,
  });
  return getJson(agentId ? `/api/memory/agents/${seg(agentId)}${params}` : `/api/memory${params}`);
}
export async function searchMemories(agentId: string | null, q: string, limit?: number, level?: string) {
  const params = queryString({ q, limit: clampCount(limit, 1, Number.MAX_SAFE_INTEGER, 20), level });
  const path = agentId ? `/api/memory/agents/${seg(agentId)}/search${params}` : `/api/memory/search${params}`;
  return listOf<Record<string, unknown>>(await getJson(path), 'memories');
}
export const memoryStats = (agentId?: string | null) =>
  getJson(agentId ? `/api/memory/agents/${seg(agentId)}/stats` : '/api/memory/stats');
export const memoryKv = (agentId: string) => getJson(`/api/memory/agents/${seg(agentId)}/kv`);
export const addMemory = (content: string, level?: string, radurId?: string) => {
  const body: Record<string, unknown> = { messages: [{ role: 'user', content }] };
  if (level) body.level = level;
  if (radurId) body.radur_id = radurId;
  return postJson('/api/memory', body);
};
export const editMemory = (memoryId: string, content: string) => putJson(`/api/memory/items/${seg(memoryId)}`, { content });
export const deleteMemory = (memoryId: string) => deleteJson(`/api/memory/items/${seg(memoryId)}`);
export const cleanupMemory = () => postJson('/api/memory/cleanup', {});
export const getMemoryConfig = () => getJson('/api/memory/config');
export const setMemoryConfig = (config: unknown) => patchJson('/api/memory/config', config);

// ---- configuration, system status and audit -----------------------------------

export const getConfig = () => getJson('/api/config');
export const getConfigStatus = () => getJson('/api/config/status');
export const getConfigSchema = () => getJson('/api/config/schema');
export const exportConfig = () => getText('/api/config/export');
export const setConfigValue = (path: string, value: unknown) => postJson('/api/config/set', { path, value });
export const reloadConfig = () => postJson('/api/config/reload', {});
export const getHealth = () => getJson('/api/health');
export const getHealthDetail = () => getJson('/api/health/detail');
export const getSecurity = () => getJson('/api/security');
export const getMetricsText = () => getText('/api/metrics');
export const getQueueStatus = () => getJson('/api/queue/status');
export const initDaemon = () => postJson('/api/init', {});
export const shutdownDaemon = () => postJson('/api/shutdown', {});
/** The newest audit entries: the count held within 1 to 1000, 200 when none is given. */
export const recentAudit = (n?: number | null) => getJson(`/api/audit/recent?n=${clampCount(n, 1, 1000, 200)}`);
export const verifyAudit = () => getJson('/api/audit/verify');
export const queryAudit = (filters: Record<string, QueryValue> = {}) => getJson(`/api/audit/query${queryString(filters)}`);
/** The audit rows of a query as a file; the request carries only the bearer header. */
export async function exportAudit(params: URLSearchParams, format: 'csv' | 'json'): Promise<Blob> {
  const query = new URLSearchParams(params);
  query.set('format', format);
  const token = getToken();
  const response = await fetchWithDeadline(`/api/audit/export?${query.toString()}`, { headers: token ? { Authorization: `Bearer ${token}` } : {} }, DEADLINE_MS.read);
  if (!response.ok) throw await ApiError.fromResponse(response);
  return response.blob();
}
export const commsEvents = async (limit?: number | null) =>
  listOf<Record<string, unknown>>(await getJson(`/api/comms/events?limit=${clampCount(limit, 1, 500, 200)}`), 'items');

// ---- agent lifecycle ------------------------------------------------------------

const agentPath = (id: string) => `/api/agents/${seg(id)}`;

export const spawnEphemeralAgent = (request: unknown) => postJson('/api/agents/spawn-ephemeral', request);
export const updateAgent = (id: string, patch: unknown) => patchJson(agentPath(id), patch);
export interface HandRuntimeConfig {
  max_tokens?: number | null;
  temperature?: number | null;
  api_key_env?: string;
  base_url?: string;
  [field: string]: unknown;
}
/** Sends the hand's runtime settings without null limits and with trimmed names. */
export function setHandRuntimeConfig(id: string, config: HandRuntimeConfig) {
  const body: HandRuntimeConfig = { ...config };
  if (body.max_tokens === null) delete body.max_tokens;
  if (body.temperature === null) delete body.temperature;
  if (typeof body.api_key_env === 'string') body.api_key_env = body.api_key_env.trim();
  if (typeof body.base_url === 'string') body.base_url = body.base_url.trim();
  return patchJson(`${agentPath(id)}/hand-runtime-config`, body);
}
export const killAgent = (id: string) => deleteJson(`${agentPath(id)}?confirm=true`);
export const suspendAgent = (id: string) => putJson(`${agentPath(id)}/suspend`, {});
export const resumeAgent = (id: string) => putJson(`${agentPath(id)}/resume`, {});
export const cloneAgent = (id: string, request: unknown) => postJson(`${agentPath(id)}/clone`, request);

export interface AgentManifest {
  manifest_toml: string;
  /** The stored version (the answer's ETag without its quotes), sent back by list writers. */
  version: string | null;
}
export async function getAgentManifest(id: string): Promise<AgentManifest> {
  const response = await rawRequest('GET', `${agentPath(id)}/manifest`);
  const etag = response.headers.get('ETag');
  return { manifest_toml: await response.text(), version: etag === null ? null : etag.replace(/^"(.*)"$/, '$1') };
}
export const getAgentFile = (id: string, filename: string) => getJson(`${agentPath(id)}/files/${seg(filename)}`);
export const putAgentFile = (id: string, filename: string, content: string) =>
  putJson(`${agentPath(id)}/files/${seg(filename)}`, { content });
export const updateAgentIdentity = (id: string, identity: unknown) => patchJson(`${agentPath(id)}/identity`, identity);
export const uploadAgentAvatar = async (id: string, image: Blob) =>
  readOk(await rawRequest('POST', `${agentPath(id)}/avatar`, image, 'application/octet-stream'));
export const deleteAgentAvatar = (id: string) => deleteJson(`${agentPath(id)}/avatar`);
export const listWorkspaces = async (id: string) =>
  listOf<Record<string, unknown>>(await getJson(`${agentPath(id)}/workspaces`), 'workspaces');
export const createWorkspace = (id: string, name: string) => postJson(`${agentPath(id)}/workspaces`, { name });
export const renameWorkspace = (id: string, workspaceId: string, name: string) =>
  patchJson(`${agentPath(id)}/workspaces/${seg(workspaceId)}`, { name });
export const deleteWorkspace = (id: string, workspaceId: string) => deleteJson(`${agentPath(id)}/workspaces/${seg(workspaceId)}`);

// ---- agent configuration and observability ------------------------------------

const withVersion = (body: Record<string, unknown>, version?: string | null) =>
  version ? { ...body, expected_version: version } : body;

export const patchAgentConfig = (id: string, patch: unknown) => patchJson(`${agentPath(id)}/config`, patch);
/** Changes an agent's model or web search: a hand's agent through its runtime override, any other through its configuration. */
export const updateAgentConfiguration = (agent: { id: string; is_hand?: boolean }, patch: HandRuntimeConfig) =>
  agent.is_hand === true ? setHandRuntimeConfig(agent.id, patch) : patchAgentConfig(agent.id, patch);
/** An agent's tool settings: the declared tools, the allow and block filters, and whether its tools are off. */
export interface AgentToolSettings {
  capabilities_tools: string[];
  tool_allowlist: string[];
  tool_blocklist: string[];
  disabled: boolean;
}

const textList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : []);

export const getAgentTools = async (id: string): Promise<AgentToolSettings> => {
  const body = (await getJson<Record<string, unknown> | null>(`${agentPath(id)}/tools`)) ?? {};
  return {
    capabilities_tools: textList(body.capabilities_tools),
    tool_allowlist: textList(body.tool_allowlist),
    tool_blocklist: textList(body.tool_blocklist),
    disabled: body.disabled === true,
  };
};
export const putAgentTools = (id: string, filters: Record<string, unknown>, version?: string | null) =>
  putJson(`${agentPath(id)}/tools`, withVersion(filters, version));
export const getAgentSkills = (id: string) => getJson(`${agentPath(id)}/skills`);
export const putAgentSkills = (id: string, skills: string[], version?: string | null) =>
  putJson(`${agentPath(id)}/skills`, withVersion({ skills }, version));
export const getAgentMcpServers = (id: string) => getJson(`${agentPath(id)}/mcp_servers`);
export const putAgentMcpServers = (id: string, servers: string[], version?: string | null) =>
  putJson(`${agentPath(id)}/mcp_servers`, withVersion({ mcp_servers: servers }, version));
export const getAgentChannels = (id: string) => getJson(`${agentPath(id)}/channels`);
export const putAgentChannels = (id: string, channels: unknown[], version?: string | null) =>
  putJson(`${agentPath(id)}/channels`, withVersion({ channels }, version));
export const getAgentStats = (id: string) => getJson(`${agentPath(id)}/stats`);
export const listAgentEvents = async (id: string, limit = 30) =>
  listOf<Record<string, unknown>>(await getJson(`${agentPath(id)}/events?limit=${limit}`), 'events');
export const listManifestHistory = async (id: string, limit = 30) =>
  listOf<Record<string, unknown>>(await getJson(`${agentPath(id)}/manifest-history?limit=${limit}`), 'versions');
/** The version id is the server's own token and goes into the path as it is. */
export const restoreManifestVersion = (id: string, versionId: string) =>
  postJson(`${agentPath(id)}/manifest-history/${versionId}/restore`, {});

// ---- workflows, schedules, triggers and cron jobs ------------------------------

export const listWorkflows = async () => listOf<Record<string, unknown>>(await getJson('/api/workflows'), 'items');
export const createWorkflow = async (workflow: unknown) => {
  const answer = await postJson<Record<string, unknown>>('/api/workflows', workflow);
  return answer.id === undefined && answer.workflow_id !== undefined ? { ...answer, id: answer.workflow_id } : answer;
};
export const getWorkflow = (id: string) => getJson(`/api/workflows/${seg(id)}`);
export const updateWorkflow = (id: string, workflow: unknown) => putJson(`/api/workflows/${seg(id)}`, workflow);
export const deleteWorkflow = (id: string) => deleteJson(`/api/workflows/${seg(id)}`);
export const runWorkflow = (id: string, input: unknown) =>
  postJson(`/api/workflows/${seg(id)}/run`, { input }, { deadlineMs: DEADLINE_MS.long });
export const dryRunWorkflow = (id: string, input: unknown) =>
  postJson(`/api/workflows/${seg(id)}/dry-run`, { input }, { deadlineMs: DEADLINE_MS.read });
export const listWorkflowRuns = (id: string) => getJson(`/api/workflows/${seg(id)}/runs`);
export const saveWorkflowAsTemplate = (id: string) => postJson(`/api/workflows/${seg(id)}/save-as-template`, {});
export const getWorkflowRun = (runId: string) => getJson(`/api/workflows/runs/${seg(runId)}`);
export const rerunWorkflow = (runId: string) =>
  postJson(`/api/workflows/runs/${seg(runId)}/rerun`, {}, { deadlineMs: DEADLINE_MS.long });
export const getOperatorStep = (runId: string) => getJson(`/api/workflows/runs/${seg(runId)}/operator`);
export const decideOperatorStep = (runId: string, action: string, payload: unknown, field?: string) =>
  postJson(`/api/workflows/runs/${seg(runId)}/operator`, { action, payload, field });
export const pendingOperatorSteps = () => getJson('/api/workflows/operator/pending');
export const listWorkflowTemplates = async (q?: string, category?: string) =>
  listOf<Record<string, unknown>>(await getJson(`/api/workflow-templates${queryString({ q, category })}`), 'templates');
export const instantiateWorkflowTemplate = (id: string, request: unknown = {}) =>
  postJson(`/api/workflow-templates/${seg(id)}/instantiate`, request);
export const listSchedules = async () => listOf<Record<string, unknown>>(await getJson('/api/schedules'), 'items');
export const createSchedule = (schedule: unknown) => postJson('/api/schedules', schedule);
export const updateSchedule = (id: string, schedule: unknown) => putJson(`/api/schedules/${seg(id)}`, schedule);
export const deleteSchedule = (id: string) => deleteJson(`/api/schedules/${seg(id)}`);
export const runSchedule = (id: string) => postJson(`/api/schedules/${seg(id)}/run`, {});
export const listTriggers = async (radurId?: string) =>
  listOf<Record<string, unknown>>(await getJson(`/api/triggers${queryString({ radur_id: radurId })}`), 'triggers');
export const createTrigger = (trigger: unknown) => postJson('/api/triggers', trigger);
export const updateTrigger = (id: string, patch: unknown) => patchJson(`/api/triggers/${seg(id)}`, patch);
export const deleteTrigger = (id: string) => deleteJson(`/api/triggers/${seg(id)}`);
export const listCronJobs = async (radurId?: string) =>
  listOf<Record<string, unknown>>(await getJson(`/api/cron/jobs${queryString({ radur_id: radurId })}`), 'jobs');
export const createCronJob = (job: unknown) => postJson('/api/cron/jobs', job);
export const updateCronJob = (id: string, job: unknown) => putJson(`/api/cron/jobs/${seg(id)}`, job);
export const deleteCronJob = (id: string) => deleteJson(`/api/cron/jobs/${seg(id)}`);
export const enableCronJob = (id: string, enabled: boolean) => putJson(`/api/cron/jobs/${seg(id)}/enable`, { enabled });

// ---- goals and tasks -------------------------------------------------------------

export const listGoals = async () => listOf<Record<string, unknown>>(await getJson('/api/goals'), 'items');
export const createGoal = (goal: unknown) => postJson('/api/goals', goal);
export const listGoalTemplates = async () => listOf<Record<string, unknown>>(await getJson('/api/goals/templates'), 'templates');
export const updateGoal = (id: string, goal: unknown) => putJson(`/api/goals/${seg(id)}`, goal);
export const deleteGoal = (id: string) => deleteJson(`/api/goals/${seg(id)}`);
export const startGoal = (id: string, options: unknown = {}) => postJson(`/api/goals/${seg(id)}/start`, options ?? {});
export const goalAction = (id: string, action: 'stop' | 'pause' | 'resume') => postJson(`/api/goals/${seg(id)}/${action}`, {});
export const getGoalRun = (id: string) => getJson(`/api/goals/${seg(id)}/run`);
export const taskQueueStatus = () => getJson('/api/tasks/status');
export const listTasks = (status?: string) => getJson(`/api/tasks/list${queryString({ status })}`);
export const createTask = (task: unknown) => postJson('/api/tasks', task);
export const updateTaskStatus = (id: string, status: string) => patchJson(`/api/tasks/${seg(id)}`, { status });
export const deleteTask = (id: string) => deleteJson(`/api/tasks/${seg(id)}`);
export const retryTask = (id: string) => postJson(`/api/tasks/${seg(id)}/retry`, {});

// ---- knowledge and auto-dream ------------------------------------------------------

export const listKnowledgeBases = async () => listOf<Record<string, unknown>>(await getJson('/api/knowledge'), 'bases');
export const createKnowledgeBase = async (name: string): Promise<void> => {
  await postJson('/api/knowledge', { name });
};
export const deleteKnowledgeBase = (name: string) => deleteJson(`/api/knowledge/${seg(name)}`);
export const listKnowledgeDocuments = async (name: string) =>
  listOf<Record<string, unknown>>(await getJson(`/api/knowledge/${seg(name)}/documents`), 'documents');
export const uploadKnowledgeDocument = async (name: string, filename: string, bytes: Blob): Promise<void> => {
  await rawRequest('PUT', `/api/knowledge/${seg(name)}/documents/${seg(filename)}`, bytes, 'application/octet-stream', DEADLINE_MS.long);
};
export const deleteKnowledgeDocument = (name: string, filename: string) =>
  deleteJson(`/api/knowledge/${seg(name)}/documents/${seg(filename)}`);
export interface KnowledgeShare {
  radur_id: string;
  mode: 'r' | 'rw';
}
/** Sets the complete list of agents that hold the base; answers the holders now stored. */
export const shareKnowledgeBase = async (name: string, agents: KnowledgeShare[]) =>
  listOf<Record<string, unknown>>(await putJson(`/api/knowledge/${seg(name)}/agents`, { agents }), 'agents');
export const autoDreamStatus = () => getJson('/api/auto-dream/status');
export const triggerAutoDream = (id: string) => postJson(`/api/auto-dream/agents/${seg(id)}/trigger`, {});
export const abortAutoDream = (id: string) => postJson(`/api/auto-dream/agents/${seg(id)}/abort`, {});
export const enableAutoDream = (id: string, enabled: boolean) => putJson(`/api/auto-dream/agents/${seg(id)}/enabled`, { enabled });

// ---- providers, models and media -------------------------------------------------

const providerPath = (name: string) => `/api/providers/${seg(name)}`;
export const listProviders = async () => listOf<Record<string, unknown>>(await getJson('/api/providers'), 'providers');
export const testProvider = (name: string) => postJson(`${providerPath(name)}/test`, {});
export const setProviderKey = (name: string, key: string) => postJson(`${providerPath(name)}/key`, { key });
export const deleteProviderKey = (name: string) => deleteJson(`${providerPath(name)}/key`);
export const enableProvider = (name: string) => postJson(`${providerPath(name)}/enable`, {});
export const setProviderUrl = (name: string, baseUrl?: string, proxyUrl?: string) => {
  const body: Record<string, string> = {};
  if (baseUrl !== undefined) body.base_url = baseUrl;
  if (proxyUrl !== undefined) body.proxy_url = proxyUrl;
  return putJson(`${providerPath(name)}/url`, body);
};
export const setProviderDiscovery = (name: string, discover: boolean) =>
  putJson(`${providerPath(name)}/discovery`, { discover_models: discover });
export const setDefaultProvider = (name: string, model?: string) => postJson(`${providerPath(name)}/default`, model ? { model } : {});
export const pendingOstrelKeys = () => getJson('/api/providers/ostrel/pending-keys');
export const clearPendingOstrelKeys = () => deleteJson('/api/providers/ostrel/pending-keys');
export const listCredentialPools = () => getJson('/api/credential-pools');
export const listRouterProfiles = () => getJson('/api/model-router/profiles');
export const listModels = (query: { provider?: string; tier?: string; available?: boolean } = {}) =>
  getJson(`/api/models${queryString(query)}`);
export const addCustomModel = (model: unknown) => postJson('/api/models/custom', model);
export const deleteCustomModel = (id: string) => deleteJson(`/api/models/custom/${seg(id)}`);
export const getModelOverrides = (id: string) => getJson(`/api/models/overrides/${seg(id)}`);
export const setModelOverrides = (id: string, overrides: unknown) => putJson(`/api/models/overrides/${seg(id)}`, overrides);
export const deleteModelOverrides = (id: string) => deleteJson(`/api/models/overrides/${seg(id)}`);
export const listMediaProviders = async () => listOf<Record<string, unknown>>(await getJson('/api/media/providers'), 'providers');
export const generateMedia = (kind: 'image' | 'speech' | 'video' | 'music', request: unknown) =>
  postJson(`/api/media/${kind}`, request);
export const transcribeAudio = async (audio: Blob) =>
  readOk(await rawRequest('POST', '/api/media/transcribe', audio, audio.type || 'audio/webm', DEADLINE_MS.long));
export const getVideoTask = (taskId: string, provider: string) =>
  getJson(`/api/media/video/${seg(taskId)}${queryString({ provider })}`);

// ---- channels, network and agent-to-agent ------------------------------------------

export const listChannels = async () => listOf<Record<string, unknown>>(await getJson('/api/channels'), 'items');
export const reloadChannels = () => postJson('/api/channels/reload', {});
export const configureChannelSidecar = (name: string, values: unknown, instanceName: string, radur: string) =>
  postJson(`/api/channels/sidecar/${seg(name)}/configure`, { values, instance_name: instanceName, radur });
export const removeChannelSidecar = (name: string) => deleteJson(`/api/channels/sidecar/${seg(name)}`);
/** The pairing code of a channel; null while the channel has none yet. */
export async function getChannelQr(name: string): Promise<unknown> {
  const response = await fetch(`/api/channels/${seg(name)}/qr`, { headers: commonHeaders() });
  if (response.status === 204) return null;
  return readOk(response);
}
export const commsTopology = () => getJson('/api/comms/topology');
export const networkStatus = () => getJson('/api/network/status');
export const listTrustedPeers = async () => listOf<Record<string, unknown>>(await getJson('/api/network/trusted-peers'), 'items');
export const listPeers = async () => listOf<Record<string, unknown>>(await getJson('/api/peers'), 'items');
export const listA2aAgents = async () => {
  const body = await getJson<Record<string, unknown>>('/api/a2a/agents');
  return Array.isArray(body.items) ? body.items : listOf<Record<string, unknown>>(body, 'agents');
};
export const discoverA2aAgent = (url: string) => postJson('/api/a2a/discover', { url });
export const sendA2a = (request: unknown) => postJson('/api/a2a/send', request);
export const approveA2aAgent = (id: string) => postJson(`/api/a2a/agents/${seg(id)}/approve`, {});
export const a2aTaskStatus = (id: string) => getJson(`/api/a2a/tasks/${seg(id)}/status`);

// ---- MCP servers -------------------------------------------------------------------

const mcpPath = (name: string) => `/api/mcp/servers/${seg(name)}`;
export const listMcpServers = () => getJson('/api/mcp/servers');
export const addMcpServer = (server: unknown) => postJson('/api/mcp/servers', server);
export const getMcpServer = (name: string) => getJson(mcpPath(name));
export const updateMcpServer = (name: string, server: unknown) => putJson(mcpPath(name), server);
export const deleteMcpServer = (name: string) => deleteJson(mcpPath(name));
export const setMcpTaint = (name: string, taint: unknown) => patchJson(`${mcpPath(name)}/taint`, taint);
export const reconnectMcpServer = (name: string) => postJson(`${mcpPath(name)}/reconnect`, {});
export const mcpAuthStatus = (name: string) => getJson(`${mcpPath(name)}/auth/status`);
export const startMcpAuth = (name: string) => postJson(`${mcpPath(name)}/auth/start`, {});
export const revokeMcpAuth = (name: string) => deleteJson(`${mcpPath(name)}/auth/revoke`);
export const mcpCatalog = () => getJson('/api/mcp/catalog');
export const mcpCatalogEntry = (id: string) => getJson(`/api/mcp/catalog/${seg(id)}`);
export const mcpHealth = () => getJson('/api/mcp/health');
export const reloadMcp = () => postJson('/api/mcp/reload', {});
export const mcpTaintRules = () => getJson('/api/mcp/taint-rules');

// ---- skills and skill marketplaces ------------------------------------------------

const skillPath = (name: string) => `/api/skills/${seg(name)}`;
export const listSkills = async () => listOf<Record<string, unknown>>(await getJson('/api/skills'), 'items');
export const getSkill = (name: string) => getJson(skillPath(name));
export const getSkillFile = (name: string, path: string) => getJson(`${skillPath(name)}/file${queryString({ path })}`);
export const installSkill = (name: string, hand?: string) =>
  postJson('/api/skills/install', { name, hand }, { deadlineMs: DEADLINE_MS.long });
export const uninstallSkill = (name: string) => postJson('/api/skills/uninstall', { name });
export const createSkill = (skill: unknown, signal?: AbortSignal) => postJson('/api/skills/create', skill, { signal });
export const reloadSkills = () => postJson('/api/skills/reload', {});
export const evolveSkill = (name: string, action: 'update' | 'patch' | 'rollback' | 'delete' | 'file', request: unknown = {}) =>
  postJson(`${skillPath(name)}/evolve/${action}`, request);
export const deleteSkillFile = (name: string, path: string) => deleteJson(`${skillPath(name)}/evolve/file${queryString({ path })}`);
export const proposeSkill = (name: string, request: unknown = {}) => postJson(`${skillPath(name)}/propose`, request);
export const listPendingSkills = async (agent?: string) =>
  listOf<Record<string, unknown>>(await getJson(`/api/skills/pending${queryString({ agent })}`), 'candidates');
export const getPendingSkill = async (id: string) =>
  (await getJson<{ candidate?: unknown }>(`/api/skills/pending/${seg(id)}`)).candidate;
export const decidePendingSkill = (id: string, decision: 'approve' | 'reject' | 'propose-to-registry', request: unknown = {}) =>
  postJson(`/api/skills/pending/${seg(id)}/${decision}`, request);
export const skillRegistry = () => getJson('/api/skills/registry');

export type Marketplace = 'clawhub' | 'clawhub-cn' | 'skillhub';
export interface BrowseQuery {
  sort?: string;
  limit?: number;
  cursor?: string;
}
export const browseMarketplace = (market: Marketplace, query: BrowseQuery = {}) =>
  getJson(
    `/api/${market}/browse${
      market === 'skillhub' ? queryString({ sort: query.sort, limit: 50 }) : queryString({ sort: query.sort, limit: query.limit, cursor: query.cursor })
    }`,
  );
export const searchMarketplace = (market: Marketplace, q: string) =>
  getJson(`/api/${market}/search${queryString(market === 'skillhub' ? { q, limit: 20 } : { q })}`);
export const marketplaceSkill = (market: Marketplace, slug: string) => getJson(`/api/${market}/skill/${seg(slug)}`);
export const installFromMarketplace = (market: Marketplace, slug: string, hand?: string, version?: string) =>
  postJson(
    `/api/${market}/install`,
    market === 'skillhub' ? { slug, hand } : { slug, version: version || 'latest', hand },
    { deadlineMs: DEADLINE_MS.long },
  );

// ---- hands -------------------------------------------------------------------------

const handPath = (handId: string) => `/api/hands/${seg(handId)}`;
const instancePath = (id: string) => `/api/hands/instances/${seg(id)}`;
export const listHands = async () => listOf<Record<string, unknown>>(await getJson('/api/hands'), 'items');
export const listActiveHands = async () => listOf<Record<string, unknown>>(await getJson('/api/hands/active'), 'items');
export const getHand = (handId: string) => getJson(handPath(handId));
export const deleteHand = (handId: string) => deleteJson(handPath(handId));
export const getHandManifest = (handId: string) => getText(`${handPath(handId)}/manifest`);
export const putHandManifest = (handId: string, toml: string) => putJson(`${handPath(handId)}/manifest`, { toml_content: toml });
export const activateHand = (handId: string, config?: unknown) => postJson(`${handPath(handId)}/activate`, { config: config ?? {} });
export const getHandSettings = (handId: string) => getJson(`${handPath(handId)}/settings`);
export const putHandSettings = (handId: string, settings: unknown) => putJson(`${handPath(handId)}/settings`, settings);
export const setHandSecret = (handId: string, key: string, value: string) => postJson(`${handPath(handId)}/secret`, { key, value });
export const handInstanceStats = (id: string) => getJson(`${instancePath(id)}/stats`);
export const handInstanceSession = (id: string) => getJson(`${instancePath(id)}/session`);
export const handInstanceStatus = (id: string) => getJson(`${instancePath(id)}/status`);
export const pauseHandInstance = (id: string) => postJson(`${instancePath(id)}/pause`, {});
export const resumeHandInstance = (id: string) => postJson(`${instancePath(id)}/resume`, {});
export const deleteHandInstance = (id: string) => deleteJson(instancePath(id));

// ---- plug-ins ----------------------------------------------------------------------

export const listPlugins = async () => listOf<Record<string, unknown>>(await getJson('/api/plugins'), 'items');
export const installPlugin = (request: unknown) => postJson('/api/plugins/install', request, { deadlineMs: DEADLINE_MS.long });
export const uninstallPlugin = (name: string) => postJson('/api/plugins/uninstall', { name });
export const scaffoldPlugin = (name: string, description: string, runtime: string) =>
  postJson('/api/plugins/scaffold', { name, description, runtime });
export const installPluginDeps = (name: string) =>
  postJson(`/api/plugins/${seg(name)}/install-deps`, {}, { deadlineMs: DEADLINE_MS.long });
export const listPluginRegistries = () => getJson('/api/plugins/registries');

// ---- users, groups and authorization -----------------------------------------------

const userPath = (name: string) => `/api/users/${seg(name)}`;
const groupPath = (name: string) => `/api/groups/${seg(name)}`;
export const listUsers = () => getJson('/api/users');
export const createUser = (user: unknown) => postJson('/api/users', user);
export const getUser = (name: string) => getJson(userPath(name));
export const updateUser = (name: string, user: unknown) => putJson(userPath(name), user);
export const deleteUser = (name: string) => deleteJson(userPath(name));
export const importUsers = (rows: unknown[], dryRun = false) => postJson('/api/users/import', { rows, dry_run: dryRun });
export const pendingIdentities = () => getJson('/api/users/pending-identities');
export const decidePendingIdentity = (approve: boolean, request: unknown) =>
  postJson(`/api/users/pending-identities/${approve ? 'approve' : 'deny'}`, request);
export const userGroups = (name: string) => getJson(`${userPath(name)}/groups`);
export const getUserPolicy = (name: string) => getJson(`${userPath(name)}/policy`);
export const putUserPolicy = (name: string, policy: unknown) => putJson(`${userPath(name)}/policy`, policy);
export const rotateUserKey = (name: string) => postJson(`${userPath(name)}/rotate-key`, {});
export const uploadUserAvatar = async (name: string, image: Blob) =>
  readOk(await rawRequest('POST', `${userPath(name)}/avatar`, image, 'application/octet-stream'));
export const deleteUserAvatar = (name: string) => deleteJson(`${userPath(name)}/avatar`);
export const updateUserIdentity = (name: string, identity: unknown) => patchJson(`${userPath(name)}/identity`, identity);
export const listGroups = () => getJson('/api/groups');
export const createGroup = (group: unknown) => postJson('/api/groups', group);
export const getGroup = (name: string) => getJson(groupPath(name));
export const updateGroup = (name: string, group: unknown) => putJson(groupPath(name), group);
export const deleteGroup = (name: string) => deleteJson(groupPath(name));
export const addGroupMember = (name: string, user: string) => putJson(`${groupPath(name)}/members/${seg(user)}`, {});
export const removeGroupMember = (name: string, user: string) => deleteJson(`${groupPath(name)}/members/${seg(user)}`);
export const effectivePermissions = (userId: string) => getJson(`/api/authz/effective/${seg(userId)}`);

// ---- agent types, prompts and registry content -------------------------------------

const templatePath = (name: string) => `/api/templates/${seg(name)}`;
export const getTemplate = (name: string) => getJson(templatePath(name));
export const deleteTemplate = (name: string) => deleteJson(templatePath(name));
export const getTemplateToml = (name: string) => getText(`${templatePath(name)}/toml`);
/** Writes an agent type from TOML: `replace` overwrites an existing one, otherwise a new one is created. */
export const saveTemplateToml = (name: string, toml: string, replace: boolean) =>
  replace ? putToml(`${templatePath(name)}/toml`, toml) : postToml(`${templatePath(name)}/toml`, toml);
export const promoteTemplate = (name: string) => postJson(`${templatePath(name)}/promote`, {});
export const templateRegistryDiff = (name: string) => getJson(`${templatePath(name)}/registry-diff`);
export const restoreTemplate = (name: string) => postJson(`${templatePath(name)}/restore`, {});
export const templateHistory = async (name: string, limit = 30) =>
  listOf<Record<string, unknown>>(await getJson(`${templatePath(name)}/history?limit=${limit}`), 'versions');
/** The version id is the server's own token and goes into the path as it is. */
export const restoreTemplateVersion = (name: string, versionId: string) =>
  postJson(`${templatePath(name)}/history/${versionId}/restore`, {});
export const promptOverview = async () => listOf<Record<string, unknown>>(await getJson('/api/prompts/overview'), 'items');
export const listPromptVersions = async (radurId: string) =>
  listOf<Record<string, unknown>>(await getJson(`/api/agents/${seg(radurId)}/prompts/versions`), 'items');
export const createPromptVersion = (radurId: string, version: unknown) =>
  postJson(`/api/agents/${seg(radurId)}/prompts/versions`, version);
export const deletePromptVersion = (id: string) => deleteJson(`/api/prompts/versions/${seg(id)}`);
export const activatePromptVersion = (id: string, radurId: string) =>
  postJson(`/api/prompts/versions/${seg(id)}/activate`, { radur_id: radurId });
export const listPromptExperiments = async (radurId: string) =>
  listOf<Record<string, unknown>>(await getJson(`/api/agents/${seg(radurId)}/prompts/experiments`), 'items');
export const createPromptExperiment = (radurId: string, experiment: unknown) =>
  postJson(`/api/agents/${seg(radurId)}/prompts/experiments`, experiment);
export const promptExperimentAction = (id: string, action: 'start' | 'pause' | 'complete') =>
  postJson(`/api/prompts/experiments/${seg(id)}/${action}`, {});
export const promptExperimentMetrics = (id: string) => getJson(`/api/prompts/experiments/${seg(id)}/metrics`);
export const registrySchema = (contentType: string) => getJson(`/api/registry/schema/${seg(contentType)}`);
export const createRegistryContent = (contentType: string, content: unknown) =>
  postJson(`/api/registry/content/${seg(contentType)}`, content);

// ---- terminal windows and backups --------------------------------------------------

export const terminalHealth = () => getJson('/api/terminal/health');
export const listTerminalWindows = async () => {
  const body = await readOk<unknown>(await rawRequest('GET', '/api/terminal/windows'));
  return Array.isArray(body) ? body : listOf<Record<string, unknown>>(body, 'windows');
};
export const createTerminalWindow = async (request: unknown = {}): Promise<void> => {
  await rawRequest('POST', '/api/terminal/windows', JSON.stringify(request), 'application/json');
};
export const renameTerminalWindow = async (windowId: string, name: string): Promise<void> => {
  await rawRequest('PATCH', `/api/terminal/windows/${seg(windowId)}`, JSON.stringify({ name }), 'application/json');
};
export const closeTerminalWindow = async (windowId: string): Promise<void> => {
  await rawRequest('DELETE', `/api/terminal/windows/${seg(windowId)}`);
};
export const listBackups = () => getJson('/api/backups');
export const createBackup = () => postJson('/api/backup', {});
export const deleteBackup = (filename: string) => deleteJson(`/api/backups/${seg(filename)}`);
export const restoreBackup = (filename: string, keepConfig: boolean, components: string[] = []) =>
  postJson('/api/restore', components.length > 0 ? { filename, keep_config: keepConfig, components } : { filename, keep_config: keepConfig });
