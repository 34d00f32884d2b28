// How the frames of a chat turn change one transcript entry. Pure functions:
// the conversation decides which entry a frame belongs to.

import type { SkillOutput } from '../shell/preferences';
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

/**
 * The output-feed text of a tool result: text as it is, null as empty, other
 * values as indented JSON. A repeated object prints "[circular]" and a value
 * JSON cannot hold "[unserializable]", so no result can break the feed.
 */
export function toolPreviewText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  const seen = new WeakSet<object>();
  try {
    return (
      JSON.stringify(
        value,
        (_key, item: unknown) => {
          if (typeof item === 'bigint') throw new TypeError('bigint');
          if (typeof item === 'object' && item !== null) {
            if (seen.has(item)) return '[circular]';
            seen.add(item);
          }
          return item;
        },
        2,
      ) ?? '[unserializable]'
    );
  } catch {
    return '[unserializable]';
  }
}

/** The output-feed entry of a "tool_result" frame; null for a frame without a tool name. */
export function toolOutputOf(frame: Frame, agentId: string): SkillOutput | null {
  const tool = text(frame.tool)?.trim();
  if (!tool) return null;
  const preview = toolPreviewText(frame.result).trim();
  const content = preview || (frame.is_error === true ? 'Tool failed without a preview.' : 'Tool finished.');
  return { skillName: tool, agentId, content };
}
