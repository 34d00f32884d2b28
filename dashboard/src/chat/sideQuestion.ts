// The side question: one message sent off the record to the agent, its reply
// streamed back as Server-Sent Events and shown apart from the transcript.

import { commonHeaders } from '../api/client';
import { type ChatEntry, newEntryId } from './transcript';

/** Longest unfinished event block kept while waiting for its blank line; more is refused. */
export const MAX_SSE_BLOCK_CHARS = 1_048_576;

export interface SseEvent {
  event: string;
  data: Record<string, unknown>;
}

/**
 * Splits streamed text into complete events (blocks ended by a blank line).
 * Returns the events and the unfinished rest; blocks whose data is not JSON are skipped.
 */
export function takeSseEvents(buffer: string): { events: SseEvent[]; rest: string } {
  const events: SseEvent[] = [];
  let rest = buffer;
  for (let end = rest.indexOf('\n\n'); end !== -1; end = rest.indexOf('\n\n')) {
    const event = parseSseBlock(rest.slice(0, end));
    if (event) events.push(event);
    rest = rest.slice(end + 2);
  }
  return { events, rest };
}

/** One block: "event:" names it (default "message"); its "data:" lines joined by line breaks are JSON. */
export function parseSseBlock(block: string): SseEvent | null {
  let event = 'message';
  const data: string[] = [];
  for (const line of block.split('\n')) {
    if (line.startsWith('event:')) event = line.slice('event:'.length).trim();
    else if (line.startsWith('data:')) data.push(line.slice('data:'.length).replace(/^\s+/, ''));
  }
  if (data.length === 0) return null;
  try {
    const parsed: unknown = JSON.parse(data.join('\n'));
    return typeof parsed === 'object' && parsed !== null ? { event, data: parsed as Record<string, unknown> } : null;
  } catch {
    return null;
  }
}

/** Folds one event into the streaming assistant entry. */
export function applySideEvent(entry: ChatEntry, event: SseEvent): ChatEntry {
  const content = typeof event.data.content === 'string' ? event.data.content : '';
  const tool = typeof event.data.tool === 'string' && event.data.tool ? event.data.tool : 'unknown';
  switch (event.event) {
    case 'chunk':
      return { ...entry, content: entry.content + content };
    case 'thinking':
      return { ...entry, thinking: (entry.thinking ?? '') + content, thinkingCollapsed: false };
    case 'tool_use':
      return {
        ...entry,
        tools: [
          ...(entry.tools ?? []),
          { name: tool, running: true, expanded: false, is_error: false, _call_id: newEntryId('tool') },
        ],
      };
    case 'tool_result': {
      const tools = [...(entry.tools ?? [])];
      for (let i = tools.length - 1; i >= 0; i -= 1) {
        if (tools[i].name === tool && tools[i].input === undefined) {
          tools[i] = { ...tools[i], input: event.data.input, running: false };
          break;
        }
      }
      return { ...entry, tools };
    }
    case 'done':
      return { ...entry, isStreaming: false };
    default:
      return entry;
  }
}

/**
 * Sends the side question and calls `onEntry` with the assistant entry after every event.
 * Rejects with "HTTP <status>" for a failed answer; an abort rejects with the abort error.
 */
export async function askSideQuestion(
  agentId: string,
  message: string,
  sessionId: string | null,
  signal: AbortSignal,
  onEntry: (entry: ChatEntry) => void,
): Promise<void> {
  const response = await fetch(`/api/agents/${encodeURIComponent(agentId)}/message/stream`, {
    method: 'POST',
    headers: commonHeaders({ 'Content-Type': 'application/json' }),
    body: JSON.stringify({ message, session_id: sessionId, incognito: true }),
    signal,
  });
  if (!response.ok || response.body === null) throw new Error(`HTTP ${response.status}`);
  let entry: ChatEntry = {
    id: newEntryId('ephemeral-bot'),
    role: 'assistant',
    content: '',
    timestamp: new Date(),
    isStreaming: true,
    tools: [],
  };
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    buffer += done ? decoder.decode() : decoder.decode(value, { stream: true });
    const { events, rest } = takeSseEvents(buffer);
    buffer = rest;
    if (buffer.length > MAX_SSE_BLOCK_CHARS) {
      await reader.cancel();
      throw new Error('Event stream block too large');
    }
    if (done) {
      const last = parseSseBlock(buffer);
      if (last) events.push(last);
    }
    for (const event of events) {
      entry = applySideEvent(entry, event);
      onEntry(entry);
    }
    if (done) break;
  }
  if (entry.isStreaming) onEntry({ ...entry, isStreaming: false });
}
