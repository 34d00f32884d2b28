// How the frames of a chat turn change one transcript entry. Pure functions:
// the conversation decides which entry a frame belongs to.

import { type ChatEntry, resultText } from './transcript';

export type Frame = Record<string, unknown>;

export const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
export const numberOr = (value: unknown, fallback?: number) => (typeof value === 'number' ? value : fallback);
const stringList = (value: unknown): string[] | undefined =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : undefined;

/** A socket frame as an object, or null when it is not a JSON object. */
export function parseFrame(data: unknown): Frame | null {
  if (typeof data !== 'string') return null;
  try {
    const parsed: unknown = JSON.parse(data);
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Frame) : null;
  } catch {
    return null;
  }
}

/** A new running tool entry. */
export function withToolStart(entry: ChatEntry, frame: Frame, callId: string): ChatEntry {
  const tool = { name: text(frame.tool) ?? 'unknown', running: true, expanded: false, is_error: false, _call_id: callId };
  return { ...entry, tools: [...(entry.tools ?? []), tool] };
}

/** The input of the tool entry with the frame's call id (parsed when it is JSON text). */
export function withToolEnd(entry: ChatEntry, frame: Frame): ChatEntry {
  const callId = text(frame.id);
  let input: unknown = frame.input;
  if (typeof input === 'string') {
    try {
      input = JSON.parse(input);
    } catch {
      // Not JSON: the raw text is shown.
    }
  }
  return { ...entry, tools: (entry.tools ?? []).map((tool) => (tool._call_id === callId ? { ...tool, input } : tool)) };
}

/** Closes the latest entry of the tool's name that has no result yet. */
export function withToolResult(entry: ChatEntry, frame: Frame): ChatEntry {
  const name = text(frame.tool) ?? '';
  const tools = [...(entry.tools ?? [])];
  for (let i = tools.length - 1; i >= 0; i -= 1) {
    if (tools[i].name === name && tools[i].result === undefined) {
      tools[i] = { ...tools[i], result: resultText(frame.result), is_error: frame.is_error === true, running: false };
      break;
    }
  }
  return { ...entry, tools };
}

/** A failed turn: streaming ends, the text that had streamed stays. */
export function withError(entry: ChatEntry, frame: Frame): ChatEntry {
  return { ...entry, isStreaming: false, error: text(frame.content) ?? 'WebSocket error', errorCode: text(frame.code) };
}

/** The finished turn of the running bubble; `streamed` is text still buffered for it. */
export function withResponse(entry: ChatEntry, frame: Frame, streamed: string | null): ChatEntry {
  return {
    ...entry,
    content: text(frame.content) || streamed || entry.content,
    isStreaming: false,
    tokens: { output: numberOr(frame.output_tokens, 0)!, input: numberOr(frame.input_tokens, 0)! },
    cost: numberOr(frame.cost),
    currency: text(frame.currency),
    cost_usd: numberOr(frame.cost_usd),
    memories_saved: stringList(frame.memories_saved),
    memories_used: stringList(frame.memories_used),
    thinking: text(frame.thinking) ?? entry.thinking,
    thinkingCollapsed: entry.thinkingCollapsed ?? true,
    error: undefined,
    errorCode: undefined,
  };
}

/** A late answer for an earlier bubble: what the frame lacks keeps its old value. */
export function withLateResponse(entry: ChatEntry, frame: Frame): ChatEntry {
  const hasTokens = frame.input_tokens !== undefined || frame.output_tokens !== undefined;
  return {
    ...entry,
    content: text(frame.content) || entry.content,
    isStreaming: false,
    tokens: hasTokens
      ? {
          input: numberOr(frame.input_tokens, entry.tokens?.input ?? 0)!,
          output: numberOr(frame.output_tokens, entry.tokens?.output ?? 0)!,
        }
      : entry.tokens,
    cost_usd: numberOr(frame.cost_usd, entry.cost_usd),
    memories_saved: stringList(frame.memories_saved) ?? entry.memories_saved,
    memories_used: stringList(frame.memories_used) ?? entry.memories_used,
    thinking: text(frame.thinking) ?? entry.thinking,
    thinkingCollapsed: entry.thinkingCollapsed ?? true,
    error: undefined,
    errorCode: undefined,
  };
}
