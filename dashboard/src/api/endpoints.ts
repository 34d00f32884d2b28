// One small function per daemon endpoint the dashboard uses: method, path,
// query and body exactly as the server expects, and the answer unwrapped.

import { DEADLINE_MS, deleteJson, getJson, postJson, seg } from './client';

export const LIST_PAGE_SIZE = 500;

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
export const getWhoami = () => getJson<{ name?: string; role?: string }>('/api/authz/whoami');
export const getVersion = () => getJson<{ version?: string }>('/api/version');
