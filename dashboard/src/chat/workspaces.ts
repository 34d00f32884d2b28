// An agent's sessions grouped into its workspaces, as the chat sidebar
// shows them.

import type { SessionInfo } from '../api/endpoints';

export const WORKSPACE_COLLAPSED_KEY = 'corvexa.chat.workspace_collapsed';
const MAX_WORKSPACE_NAME = 128;

export interface Workspace {
  id: string;
  name: string;
  is_default?: boolean;
}

export function workspacesOf(rows: Record<string, unknown>[]): Workspace[] {
  return rows
    .filter((row) => typeof row.id === 'string')
    .map((row) => ({ id: String(row.id), name: typeof row.name === 'string' ? row.name : String(row.id), is_default: row.is_default === true }));
}

/** Pinned first, then newest first by `created_at` (text order). */
export function orderSessions(sessions: SessionInfo[]): SessionInfo[] {
  return [...sessions].sort((a, b) => Number(b.pinned === true) - Number(a.pinned === true) || String(b.created_at ?? '').localeCompare(String(a.created_at ?? '')));
}

/** Each workspace with its sessions: a session naming no listed workspace goes to the default one, else the first. */
export function groupSessions(sessions: SessionInfo[], workspaces: Workspace[]): { workspace: Workspace; sessions: SessionInfo[] }[] {
  const fallback = workspaces.find((workspace) => workspace.is_default) ?? workspaces[0];
  const ids = new Set(workspaces.map((workspace) => workspace.id));
  const groups = new Map(workspaces.map((workspace) => [workspace.id, [] as SessionInfo[]]));
  for (const session of sessions) {
    const named = typeof session.workspace_id === 'string' && ids.has(session.workspace_id) ? session.workspace_id : fallback?.id;
    if (named !== undefined) groups.get(named)!.push(session);
  }
  return workspaces.map((workspace) => ({ workspace, sessions: orderSessions(groups.get(workspace.id) ?? []) }));
}

/** 1 to 128 characters after trimming: letters, digits, blanks, "_" and "-"; unique among the others. */
export function validWorkspaceName(name: string, others: Workspace[]): boolean {
  const trimmed = name.trim();
  return (
    trimmed.length >= 1 &&
    [...trimmed].length <= MAX_WORKSPACE_NAME &&
    /^[\p{L}\p{N} _-]+$/u.test(trimmed) &&
    !others.some((workspace) => workspace.name.toLowerCase() === trimmed.toLowerCase())
  );
}

/** The stored set of collapsed workspace ids; anything but a JSON array of strings reads as none. */
export function readCollapsed(stored: string | null): string[] {
  try {
    const parsed: unknown = JSON.parse(stored ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}
