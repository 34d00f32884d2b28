// Query keys of the cache: a root word followed by the builder's parts.
// Invalidating a shorter key marks every longer key that starts with it.

export const queryKeys = {
  agents: {
    all: ['agents'] as const,
    lists: () => ['agents', 'list'] as const,
    list: (filters: Record<string, unknown> = {}) => ['agents', 'list', filters] as const,
    details: () => ['agents', 'detail'] as const,
    detail: (id: string) => ['agents', 'detail', id] as const,
    templates: () => ['agents', 'templates'] as const,
    manifest: (id: string) => ['agents', 'manifest', id] as const,
    sessions: (id: string) => ['agents', 'sessions', id] as const,
    sessionSnapshots: (id: string) => ['agents', 'session', id] as const,
    session: (id: string, sessionId: string | null) => ['agents', 'session', id, sessionId] as const,
    tools: (id: string) => ['agents', 'tools', id] as const,
  },
  tools: { list: () => ['tools', 'list'] as const },
  users: {
    all: ['users'] as const,
    avatar: (name: string) => ['users', 'avatar', name] as const,
  },
  approvals: {
    all: ['approvals'] as const,
    pending: (agent: string) => ['approvals', 'pending', agent] as const,
    count: () => ['approvals', 'count'] as const,
    lists: () => ['approvals', 'list'] as const,
    audit: (filters: Record<string, unknown> = {}) => ['approvals', 'audit', filters] as const,
  },
  sessions: {
    lists: () => ['sessions', 'list'] as const,
    page: (offset: number, limit: number) => ['sessions', 'list', { offset, limit }] as const,
  },
  providers: { lists: () => ['providers', 'list'] as const },
  models: { list: (filters: Record<string, unknown> = {}) => ['models', 'list', filters] as const },
  memory: {
    list: (filters: Record<string, unknown> = {}) => ['memory', 'list', filters] as const,
    stats: (agent: string | null) => ['memory', 'stats', agent] as const,
  },
  usage: {
    summary: (filters: Record<string, unknown> = {}) => ['usage', 'summary', filters] as const,
    daily: (filters: Record<string, unknown> = {}, days: number | null = null) => ['usage', 'daily', filters, days] as const,
    byModel: (filters: Record<string, unknown> = {}) => ['usage', 'byModel', filters] as const,
  },
  budget: {
    status: () => ['budget', 'status'] as const,
    providers: () => ['budget', 'providers'] as const,
  },
  audit: {
    recent: (count: number) => ['audit', 'recent', count] as const,
  },
  /** A page's main read by its path, for pages that show one daemon list. */
  pageRead: (path: string) => ['page', path] as const,
  dashboard: {
    snapshot: () => ['dashboard', 'snapshot'] as const,
    version: () => ['dashboard', 'version'] as const,
  },
  runtime: {
    status: () => ['runtime', 'status'] as const,
    security: () => ['runtime', 'security'] as const,
    healthDetail: () => ['runtime', 'health', 'detail'] as const,
    queueStatus: () => ['runtime', 'queue', 'status'] as const,
    taskStatus: () => ['runtime', 'tasks', 'status'] as const,
    taskList: (status: string | null) => ['runtime', 'tasks', 'list', status] as const,
    metrics: () => ['runtime', 'metrics'] as const,
  },
  authz: {
    whoami: () => ['authz', 'whoami'] as const,
  },
  chatCommands: {
    list: () => ['chat-commands', 'list'] as const,
  },
};
