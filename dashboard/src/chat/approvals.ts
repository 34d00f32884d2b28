// Pending tool approvals of the running turn: the record a tool result
// announces before the daemon lists it, and the countdown to its expiry.

import type { Approval } from '../api/endpoints';
import type { AnnouncedApproval } from './transcript';

export const ANNOUNCED_APPROVAL_TIMEOUT_SECS = 300;
/** Re-reads of the history after a decision, in ms after it; each is skipped while a turn runs. */
export const RELOADS_AFTER_DECISION_MS = [1_500, 4_000, 8_000, 15_000];

/** The pending-approval record for an approval a tool result announced. */
export function announcedApproval(agentId: string, announced: AnnouncedApproval, now: Date): Approval {
  return {
    id: announced.id,
    radur_id: agentId,
    tool_name: announced.toolName,
    status: 'pending',
    description: announced.description,
    action: announced.action,
    timeout_secs: ANNOUNCED_APPROVAL_TIMEOUT_SECS,
    requested_at: now.toISOString(),
    created_at: now.toISOString(),
  };
}

/** The list with the approval added, unless it already holds that id. */
export function withApproval(list: Approval[] | undefined, approval: Approval): Approval[] {
  const current = list ?? [];
  return current.some((entry) => entry.id === approval.id) ? current : [...current, approval];
}

/** Whole seconds left before the approval expires (never below 0), or null when it has no countdown. */
export function secondsLeft(approval: Approval, now: number): number | null {
  const start = Date.parse(approval.requested_at ?? approval.created_at ?? '');
  const timeout = approval.timeout_secs;
  if (Number.isNaN(start) || typeof timeout !== 'number' || timeout <= 0) return null;
  return Math.max(0, Math.floor((start + timeout * 1000 - now) / 1000));
}

export const RISK_LEVELS = ['critical', 'high', 'medium', 'low'];

/** The colour class of a risk level; anything unknown is coloured as low. */
export const riskClass = (level: string | undefined) => `risk-${RISK_LEVELS.includes(level ?? '') ? level : 'low'}`;
