// How long each cached read counts as fresh, how often it is polled and how
// failures are retried. Hooks take their options from this table so that the
// policy lives in one place.

import { QueryClient } from '@tanstack/react-query';

export const SECOND = 1_000;

/** Freshness, polling and retry of one data family; undefined fields inherit the defaults. */
export interface ReadPolicy {
  staleTime?: number;
  refetchInterval?: number;
  retry?: number | ((failureCount: number, error: unknown) => boolean);
  refetchOnWindowFocus?: boolean;
}

export const CACHE_DEFAULTS = {
  retry: 1,
  refetchOnWindowFocus: false,
  staleTime: 30 * SECOND,
  refetchIntervalInBackground: false,
} as const;

export type ReadName =
  | 'agentList'
  | 'agentDetail'
  | 'agentSessions'
  | 'agentSession'
  | 'agentTemplates'
  | 'snapshot'
  | 'version'
  | 'status'
  | 'security'
  | 'whoami'
  | 'commands'
  | 'pendingApprovals';

export const READ_POLICY: Record<ReadName, ReadPolicy> = {
  agentList: { staleTime: 30 * SECOND, refetchInterval: 30 * SECOND },
  agentDetail: { staleTime: 30 * SECOND },
  agentSessions: { staleTime: 10 * SECOND },
  agentSession: { staleTime: 300 * SECOND, refetchOnWindowFocus: false },
  agentTemplates: { staleTime: 30 * SECOND },
  snapshot: { staleTime: 5 * SECOND, refetchInterval: 5 * SECOND },
  version: { staleTime: 300 * SECOND },
  status: { staleTime: 30 * SECOND },
  security: { staleTime: 120 * SECOND, refetchInterval: 120 * SECOND },
  whoami: { retry: 0 },
  commands: { staleTime: 300 * SECOND },
  pendingApprovals: { staleTime: 3 * SECOND, refetchInterval: 5 * SECOND },
};

/** The caller may override only these three options of a read. */
export interface CallerReadOptions {
  enabled?: boolean;
  staleTime?: number;
  refetchInterval?: number | false;
}

export function mergeReadOptions(name: ReadName, caller: CallerReadOptions = {}) {
  const merged: ReadPolicy & CallerReadOptions = { ...READ_POLICY[name] };
  if (caller.enabled !== undefined) merged.enabled = caller.enabled;
  if (caller.staleTime !== undefined) merged.staleTime = caller.staleTime;
  if (caller.refetchInterval !== undefined) merged.refetchInterval = caller.refetchInterval as number;
  return merged;
}

/** The application's one query cache with the dashboard's defaults. */
export function createQueryClient(onMutationError?: (error: unknown) => void): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { ...CACHE_DEFAULTS },
      mutations: onMutationError ? { onError: onMutationError } : {},
    },
  });
}
