// Cached reads and writes of the daemon's data. Freshness and polling come
// from the policy table; callers may override only enabled, staleTime and
// refetchInterval.

import { type QueryKey, keepPreviousData, useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { type CallerReadOptions, type ReadName, readOptions } from './cachePolicy';
import {
  getAgent,
  getDashboardSnapshot,
  listAgentSessions,
  listAgents,
  decideApproval,
  listCommands,
  listPendingApprovals,
  spawnAgent,
  approvalCount,
  listSessionsPage,
  putAgentTools,
} from './endpoints';
import { queryKeys } from './queryKeys';

export function useAgentList(includeHands = false, options?: CallerReadOptions) {
  return useQuery({
    queryKey: queryKeys.agents.list({ includeHands }),
    queryFn: () => listAgents(includeHands),
    ...readOptions('agentList', options),
  });
}

export function useDashboardSnapshot(options?: CallerReadOptions) {
  return useQuery({
    queryKey: queryKeys.dashboard.snapshot(),
    queryFn: getDashboardSnapshot,
    ...readOptions('snapshot', options),
  });
}

export function useAgentDetail(id: string, options?: CallerReadOptions) {
  return useQuery({
    queryKey: queryKeys.agents.detail(id),
    queryFn: () => getAgent(id),
    ...readOptions('agentDetail', { enabled: id !== '', ...options }),
  });
}

export function useAgentSessions(id: string, options?: CallerReadOptions) {
  return useQuery({
    queryKey: queryKeys.agents.sessions(id),
    queryFn: () => listAgentSessions(id),
    ...readOptions('agentSessions', { enabled: id !== '', ...options }),
  });
}

export function useChatCommands(options?: CallerReadOptions) {
  return useQuery({
    queryKey: queryKeys.chatCommands.list(),
    queryFn: listCommands,
    ...readOptions('commands', options),
  });
}

/** Creates an agent; afterwards every agent list and the snapshot are re-read. */
export function useSpawnAgent() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: spawnAgent,
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: queryKeys.agents.lists() });
      void client.invalidateQueries({ queryKey: queryKeys.dashboard.snapshot() });
    },
  });
}

/** Writes an agent's tool lists; afterwards its detail, tool settings and manifest are re-read. */
export function useSetAgentTools(id: string) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ body, version }: { body: Record<string, unknown>; version: string | null }) => putAgentTools(id, body, version),
    onSuccess: () => {
      for (const key of [queryKeys.agents.detail(id), queryKeys.agents.tools(id), queryKeys.agents.manifest(id)])
        void client.invalidateQueries({ queryKey: key });
    },
    onError: () => {},
  });
}

export function usePendingApprovals(agentId: string, options?: CallerReadOptions) {
  return useQuery({
    queryKey: queryKeys.approvals.pending(agentId),
    queryFn: () => listPendingApprovals(agentId),
    ...readOptions('pendingApprovals', { enabled: agentId !== '', ...options }),
  });
}

/** Approves or rejects; afterwards everything under approvals is re-read. */
export function useDecideApproval() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ id, approve }: { id: string; approve: boolean }) => decideApproval(id, approve),
    onSuccess: () => void client.invalidateQueries({ queryKey: queryKeys.approvals.all }),
    onError: () => {},
  });
}

/**
 * A cached read under the named policy. Reads the daemon answers with 501
 * (not in this build) are neither retried nor polled; the page shows that.
 */
export function useRead<T>(key: QueryKey, read: () => Promise<T>, policy: ReadName, options?: CallerReadOptions) {
  return useQuery({ queryKey: key, queryFn: read, ...readOptions(policy, options) });
}

export const SESSION_PAGE_SIZE = 50;

/** One page of every agent's sessions; the table is never read whole. */
export function useSessionsPage(offset: number, options?: CallerReadOptions) {
  return useQuery({
    queryKey: queryKeys.sessions.page(offset, SESSION_PAGE_SIZE),
    queryFn: () => listSessionsPage(offset, SESSION_PAGE_SIZE),
    placeholderData: keepPreviousData,
    ...readOptions('sessionsPage', options),
  });
}

export function useApprovalCount(options?: CallerReadOptions) {
  return useRead(queryKeys.approvals.count(), approvalCount, 'approvalCount', options);
}

/** A write that re-reads the given key families afterwards. */
export function useWrite<A, R>(write: (args: A) => Promise<R>, invalidate: QueryKey[]) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: write,
    onSuccess: () => {
      for (const key of invalidate) void client.invalidateQueries({ queryKey: key });
    },
  });
}
