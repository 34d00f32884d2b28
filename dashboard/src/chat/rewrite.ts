// Editing, regenerating and branching a conversation from an earlier message.
// Each needs the message's index in the stored session, which local entries
// only learn by matching them against a fresh read of that session.

import type { AttachmentRef, SessionAnswer } from '../api/endpoints';
import type { Conversation } from './conversation';
import { type ChatEntry, convertHistory } from './transcript';

export interface RewriteDeps {
  getSession(agentId: string, sessionId: string, fresh: boolean): Promise<SessionAnswer>;
  rewrite(agentId: string, sessionId: string, turnIndex: number): Promise<unknown>;
  branch(agentId: string, sessionId: string, turnIndex: number): Promise<{ session_id?: string }>;
}

/**
 * Stored indices for the transcript's entries: loaded entries by id; local
 * entries (not system) matched in order to loaded ones with an index, first by
 * role and content, then by role alone, each side used once.
 */
export function matchServerIndices(transcript: ChatEntry[], loaded: ChatEntry[]): Map<string, number> {
  const indices = new Map<string, number>();
  const loadedIds = new Set(loaded.map((entry) => entry.id));
  for (const entry of loaded) {
    if (entry.serverIndex !== undefined && transcript.some((local) => local.id === entry.id)) indices.set(entry.id, entry.serverIndex);
  }
  const local = transcript.filter((entry) => !loadedIds.has(entry.id) && entry.role !== 'system');
  const candidates = loaded.filter((entry) => entry.serverIndex !== undefined && !transcript.some((own) => own.id === entry.id));
  const used = new Set<ChatEntry>();
  const assign = (matches: (a: ChatEntry, b: ChatEntry) => boolean) => {
    for (const entry of local) {
      if (indices.has(entry.id)) continue;
      const found = candidates.find((candidate) => !used.has(candidate) && matches(entry, candidate));
      if (found) {
        used.add(found);
        indices.set(entry.id, found.serverIndex!);
      }
    }
  };
  assign((a, b) => a.role === b.role && a.content === b.content);
  assign((a, b) => a.role === b.role);
  return indices;
}

/** Re-reads the session past the cache and writes the indices found into the transcript; failures give none. */
export async function recoverServerIndices(
  conversation: Conversation,
  deps: RewriteDeps,
  agentId: string,
  sessionId: string,
): Promise<Map<string, number>> {
  try {
    const answer = await deps.getSession(agentId, sessionId, true);
    const indices = matchServerIndices(conversation.getState().transcript, convertHistory(answer.messages ?? []));
    conversation.setServerIndices(indices);
    return indices;
  } catch {
    return new Map();
  }
}

async function indexOf(conversation: Conversation, deps: RewriteDeps, entry: ChatEntry, agentId: string, sessionId: string) {
  if (entry.serverIndex !== undefined) return entry.serverIndex;
  return (await recoverServerIndices(conversation, deps, agentId, sessionId)).get(entry.id);
}

/** Rewrites the session from a user entry with new text; false when it could not. */
export async function editFrom(
  conversation: Conversation,
  deps: RewriteDeps,
  sessionId: string | null,
  entryId: string,
  text: string,
  attachments: AttachmentRef[],
): Promise<boolean> {
  const { agentId, transcript } = conversation.getState();
  const position = transcript.findIndex((entry) => entry.id === entryId);
  if (agentId === null || sessionId === null || position < 0 || conversation.isStreaming()) return false;
  try {
    const index = await indexOf(conversation, deps, transcript[position], agentId, sessionId);
    if (index === undefined) return false;
    await deps.rewrite(agentId, sessionId, index);
  } catch {
    return false;
  }
  conversation.truncate(position);
  conversation.send(text, attachments);
  return true;
}

/** The nearest user entry before an assistant entry that has text or attachments. */
export function promptBefore(transcript: ChatEntry[], entryId: string): ChatEntry | undefined {
  const position = transcript.findIndex((entry) => entry.id === entryId);
  for (let i = position - 1; i >= 0; i -= 1) {
    const entry = transcript[i];
    if (entry.role === 'user' && (entry.content.trim() !== '' || (entry.images?.length ?? 0) > 0)) return entry;
  }
  return undefined;
}

/** Runs the turn before an assistant entry again; false when it could not. */
export async function regenerateFrom(conversation: Conversation, deps: RewriteDeps, sessionId: string | null, entryId: string) {
  const prompt = promptBefore(conversation.getState().transcript, entryId);
  if (!prompt) return false;
  return editFrom(conversation, deps, sessionId, prompt.id, prompt.content, prompt.images ?? []);
}

/** Branches the session at an entry; the new session's id, or null when it could not. */
export async function branchFrom(
  conversation: Conversation,
  deps: RewriteDeps,
  sessionId: string | null,
  entryId: string,
): Promise<string | null> {
  const { agentId, transcript } = conversation.getState();
  const entry = transcript.find((candidate) => candidate.id === entryId);
  if (agentId === null || sessionId === null || !entry || conversation.isStreaming()) return null;
  try {
    const index = await indexOf(conversation, deps, entry, agentId, sessionId);
    if (index === undefined) return null;
    const answer = await deps.branch(agentId, sessionId, index);
    return typeof answer.session_id === 'string' && answer.session_id ? answer.session_id : null;
  } catch {
    return null;
  }
}
