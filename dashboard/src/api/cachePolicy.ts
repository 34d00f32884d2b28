// How long each cached read counts as fresh, how often it is polled and how
// failures are retried. Hooks take their options from this table so that the
// policy lives in one place.

import { type Query, QueryClient } from '@tanstack/react-query';
import { isNotBuilt } from './client';

export const SECOND = 1_000;

/** Freshness, polling and retry of one data family; undefined fields inherit the defaults. */
export interface ReadPolicy {
  staleTime?: number;
  refetchInterval?: number;
  retry?: number | ((failureCount: number, error: unknown) => boolean);
  refetchOnWindowFocus?: boolean;
  /** How long a read no view uses stays in the cache. */
  gcTime?: number;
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
  | 'pendingApprovals'
  | 'sessionsPage'
  | 'approvalCount'
  | 'approvalList'
  | 'approvalAudit'
  | 'providers'
  | 'models'
  | 'memoryList'
  | 'usage'
  | 'budget'
  | 'runtime'
  | 'metrics'
  | 'tasks'
  | 'auditQuery'
  | 'knowledge'
  | 'goals'
  | 'goalTemplates'
  | 'users'
  | 'logs'
  | 'pageList'
  | 'agentTools'
  | 'toolCatalogue'
  | 'userAvatar';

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
  // Who is signed in is read afresh each time and never kept once no view shows it.
  whoami: { staleTime: 0, gcTime: 0, retry: 0 },
  commands: { staleTime: 300 * SECOND },
  pendingApprovals: { staleTime: 3 * SECOND, refetchInterval: 5 * SECOND },
  sessionsPage: { staleTime: 30 * SECOND, refetchInterval: 30 * SECOND },
  approvalCount: { staleTime: 5 * SECOND, refetchInterval: 15 * SECOND },
  approvalList: { staleTime: 3 * SECOND, refetchInterval: 5 * SECOND },
  approvalAudit: { staleTime: 30 * SECOND },
  providers: { staleTime: 30 * SECOND },
  models: { staleTime: 60 * SECOND },
  memoryList: { staleTime: 30 * SECOND },
  usage: { staleTime: 30 * SECOND },
  budget: { staleTime: 30 * SECOND },
  runtime: { staleTime: 10 * SECOND, refetchInterval: 30 * SECOND },
  metrics: { staleTime: 5 * SECOND, refetchInterval: 10 * SECOND },
  tasks: { staleTime: 10 * SECOND, refetchInterval: 15 * SECOND },
  auditQuery: { staleTime: 15 * SECOND },
  knowledge: { staleTime: 30 * SECOND },
  goals: { staleTime: 30 * SECOND, refetchInterval: 30 * SECOND },
  goalTemplates: { staleTime: 300 * SECOND },
  users: { staleTime: 30 * SECOND },
  logs: { staleTime: 5 * SECOND, refetchInterval: 5 * SECOND },
  pageList: { staleTime: 30 * SECOND },
  agentTools: { staleTime: 30 * SECOND },
  toolCatalogue: { staleTime: 30 * SECOND },
  userAvatar: { staleTime: 300 * SECOND, retry: 0 },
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

/**
 * The options a hook passes to the cache: the policy merged with the caller's
 * choices, except that a read the daemon answered with 501 (its feature is
 * not in this build) is neither retried nor polled again.
 */
export function readOptions(name: ReadName, caller: CallerReadOptions = {}) {
  const merged = mergeReadOptions(name, caller);
  const interval = merged.refetchInterval;
  const retry = merged.retry ?? CACHE_DEFAULTS.retry;
  return {
    ...merged,
    retry: (failureCount: number, error: unknown) => {
      if (isNotBuilt(error)) return false;
      return typeof retry === 'function' ? retry(failureCount, error) : failureCount < retry;
    },
    refetchInterval: (query: Query<any, any, any, any>) =>
      isNotBuilt(query.state.error) || !interval ? false : interval,
  };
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
