// MCP server records as the MCP servers page reads and writes them: the
// configured and connected lists joined, transport summaries, tool names
// without the server's prefix, the add/edit form and its request body.

export type McpTransportType = 'stdio' | 'sse' | 'http';

export interface McpTransport {
  type?: McpTransportType | string;
  command?: string;
  args?: string[];
  url?: string;
}

export interface McpConfigured {
  id?: string;
  name: string;
  transport?: McpTransport | null;
  timeout_secs?: number;
  env?: string[];
  headers?: string[];
  auth_state?: { state?: string; message?: string } | null;
  template_id?: string | null;
  taint_scanning?: boolean;
  taint_policy?: unknown;
}

export interface McpConnection {
  name: string;
  id?: string;
  connected?: boolean;
  tools_count?: number;
  tools?: { name: string; description?: string }[];
}

export interface McpServerList {
  configured?: McpConfigured[];
  connected?: McpConnection[];
  total_configured?: number;
  total_connected?: number;
}

export interface McpServerView {
  key: string;
  config: McpConfigured;
  connection: McpConnection | null;
  connected: boolean;
}

export const DEFAULT_MCP_TIMEOUT_SECS = 30;
export const MAX_MCP_TIMEOUT_SECS = 600;

const keyOf = (entry: { id?: string; name: string }) => entry.id || entry.name;

/** Configured servers joined with their live connections on id, else name. */
export function joinServers(list: McpServerList | undefined): McpServerView[] {
  const connections = new Map((list?.connected ?? []).map((connection) => [keyOf(connection), connection]));
  return (list?.configured ?? []).map((config) => {
    const connection = connections.get(keyOf(config)) ?? null;
    return { key: keyOf(config), config, connection, connected: connection?.connected === true };
  });
}

/** stdio: the command and its arguments; otherwise the address; "—" without a transport. */
export function transportSummary(transport: McpTransport | null | undefined): string {
  if (!transport) return '—';
  if ((transport.type ?? 'stdio') === 'stdio') return [transport.command ?? '', ...(transport.args ?? [])].join(' ').trim() || '—';
  return transport.url || '—';
}

export type ConnectionFilter = 'all' | 'connected' | 'disconnected';

export function filterServers(servers: McpServerView[], search: string, filter: ConnectionFilter): McpServerView[] {
  const needle = search.trim().toLowerCase();
  return servers.filter(
    (server) =>
      (filter === 'all' || (filter === 'connected') === server.connected) &&
      (!needle || server.config.name.toLowerCase().includes(needle) || transportSummary(server.config.transport).toLowerCase().includes(needle)),
  );
}

export const authStateOf = (config: McpConfigured) => config.auth_state?.state || 'not_required';

/** The authentication kind a card shows. */
export function authKind(config: McpConfigured): string {
  const state = authStateOf(config);
  if (state === 'authorized') return 'oauth';
  if (state === 'not_required') return (config.env ?? []).length > 0 ? 'token' : 'none';
  return state;
}

/** A tool's name without the "mcp_<server>_" prefix the daemon gives it. */
export function toolDisplayName(tool: string, server: string): string {
  const prefix = `mcp_${server.toLowerCase().replaceAll('-', '_')}_`;
  return tool.startsWith(prefix) ? tool.slice(prefix.length) : tool;
}

/** A tool description without the "[MCP:<server>] " tag. */
export function toolDisplayDescription(description: string | undefined, server: string): string {
  const prefix = `[MCP:${server}] `;
  const text = description ?? '';
  return text.startsWith(prefix) ? text.slice(prefix.length) : text;
}

/** "healthy" when every report is ready or ok, "degraded" otherwise, null without reports. */
export function healthOf(body: unknown): 'healthy' | 'degraded' | null {
  const reports = (body as { health?: { status?: string }[] } | null)?.health;
  if (!Array.isArray(reports) || reports.length === 0) return null;
  return reports.every((report) => ['ready', 'ok'].includes(String(report.status ?? '').toLowerCase())) ? 'healthy' : 'degraded';
}

export interface McpForm {
  name: string;
  type: McpTransportType;
  command: string;
  args: string[];
  url: string;
  headers: string;
  timeout: string;
  env: string[];
}

export const EMPTY_MCP_FORM: McpForm = { name: '', type: 'stdio', command: '', args: [], url: '', headers: '', timeout: String(DEFAULT_MCP_TIMEOUT_SECS), env: [] };

/** The form filled from a configured record (a missing transport counts as stdio). */
export function formFromServer(config: McpConfigured): McpForm {
  const type = (['stdio', 'sse', 'http'].includes(config.transport?.type ?? '') ? config.transport?.type : 'stdio') as McpTransportType;
  return {
    name: config.name,
    type,
    command: config.transport?.command ?? '',
    args: config.transport?.args ?? [],
    url: config.transport?.url ?? '',
    headers: (config.headers ?? []).join('\n'),
    timeout: String(config.timeout_secs ?? DEFAULT_MCP_TIMEOUT_SECS),
    env: config.env ?? [],
  };
}

export const formCanSave = (form: McpForm) => form.name.trim() !== '' && (form.type === 'stdio' ? form.command.trim() !== '' : form.url.trim() !== '');

export const urlLooksWrong = (url: string) => url.trim() !== '' && !/^https?:\/\//i.test(url.trim());

/** The timeout sent: 1 to 600 seconds, 30 when it does not parse or is 0. */
export function timeoutOf(text: string): number {
  const value = Math.round(Number(text.trim() === '' ? NaN : text));
  if (!Number.isFinite(value) || value <= 0) return DEFAULT_MCP_TIMEOUT_SECS;
  return Math.min(MAX_MCP_TIMEOUT_SECS, value);
}

export function serverBody(form: McpForm): Record<string, unknown> {
  const kept = (rows: string[]) => rows.map((row) => row.trim()).filter((row) => row !== '');
  const transport =
    form.type === 'stdio' ? { type: 'stdio', command: form.command.trim(), args: kept(form.args) } : { type: form.type, url: form.url.trim() };
  const body: Record<string, unknown> = { name: form.name.trim(), transport, timeout_secs: timeoutOf(form.timeout), env: kept(form.env) };
  const headers = kept(form.headers.split('\n'));
  if (headers.length > 0) body.headers = headers;
  return body;
}

// ---- marketplace --------------------------------------------------------------

export interface McpRequiredEnv {
  name: string;
  label?: string;
  help?: string;
  get_url?: string;
  is_secret?: boolean;
}

export interface McpCatalogEntry {
  id: string;
  name?: string;
  description?: string;
  category?: string;
  tags?: string[];
  icon?: string;
  required_env?: McpRequiredEnv[];
  setup_instructions?: string;
  installed?: boolean;
}

/** Installed when the catalogue says so or a configured server came from this template. */
export const catalogInstalled = (entry: McpCatalogEntry, configured: McpConfigured[]) =>
  entry.installed === true || configured.some((server) => server.template_id === entry.id);

export function catalogMatches(entry: McpCatalogEntry, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  return [entry.name, entry.id, entry.description, entry.category, ...(entry.tags ?? [])].some((field) => (field ?? '').toLowerCase().includes(needle));
}

/** The install request: the template, and the non-blank credentials when the template needs any. */
export function installBody(entry: McpCatalogEntry, values: Record<string, string>): Record<string, unknown> {
  const body: Record<string, unknown> = { template_id: entry.id };
  if ((entry.required_env ?? []).length > 0) {
    body.credentials = Object.fromEntries(Object.entries(values).filter(([, value]) => value.trim() !== ''));
  }
  return body;
}
