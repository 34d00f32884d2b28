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
    sessions: (id: string) => ['agents', 'sessions', id] as const,
    sessionSnapshots: (id: string) => ['agents', 'session', id] as const,
    session: (id: string, sessionId: string | null) => ['agents', 'session', id, sessionId] as const,
  },
  approvals: {
    all: ['approvals'] as const,
    pending: (agent: string) => ['approvals', 'pending', agent] as const,
  },
  sessions: {
    lists: () => ['sessions', 'list'] as const,
  },
  dashboard: {
    snapshot: () => ['dashboard', 'snapshot'] as const,
    version: () => ['dashboard', 'version'] as const,
  },
  runtime: {
    status: () => ['runtime', 'status'] as const,
    security: () => ['runtime', 'security'] as const,
  },
  authz: {
    whoami: () => ['authz', 'whoami'] as const,
  },
  chatCommands: {
    list: () => ['chat-commands', 'list'] as const,
  },
};
