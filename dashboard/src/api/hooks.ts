// Cached reads and writes of the daemon's data. Freshness and polling come
// from the policy table; callers may override only enabled, staleTime and
// refetchInterval.

import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { type CallerReadOptions, mergeReadOptions } from './cachePolicy';
import {
  getAgent,
  getDashboardSnapshot,
  listAgentSessions,
  listAgents,
  decideApproval,
  listCommands,
  listPendingApprovals,
  spawnAgent,
} from './endpoints';
import { queryKeys } from './queryKeys';

export function useAgentList(includeHands = false, options?: CallerReadOptions) {
  return useQuery({
    queryKey: queryKeys.agents.list({ includeHands }),
    queryFn: () => listAgents(includeHands),
    ...mergeReadOptions('agentList', options),
  });
}

export function useDashboardSnapshot(options?: CallerReadOptions) {
  return useQuery({
    queryKey: queryKeys.dashboard.snapshot(),
    queryFn: getDashboardSnapshot,
    ...mergeReadOptions('snapshot', options),
  });
}

export function useAgentDetail(id: string, options?: CallerReadOptions) {
  return useQuery({
    queryKey: queryKeys.agents.detail(id),
    queryFn: () => getAgent(id),
    ...mergeReadOptions('agentDetail', { enabled: id !== '', ...options }),
  });
}

export function useAgentSessions(id: string, options?: CallerReadOptions) {
  return useQuery({
    queryKey: queryKeys.agents.sessions(id),
    queryFn: () => listAgentSessions(id),
    ...mergeReadOptions('agentSessions', { enabled: id !== '', ...options }),
  });
}

export function useChatCommands(options?: CallerReadOptions) {
  return useQuery({
    queryKey: queryKeys.chatCommands.list(),
    queryFn: listCommands,
    ...mergeReadOptions('commands', options),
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

export function usePendingApprovals(agentId: string, options?: CallerReadOptions) {
  return useQuery({
    queryKey: queryKeys.approvals.pending(agentId),
    queryFn: () => listPendingApprovals(agentId),
    ...mergeReadOptions('pendingApprovals', { enabled: agentId !== '', ...options }),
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
