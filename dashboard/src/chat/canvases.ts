// The canvases of a conversation: each "canvas_present" call whose result
// names a canvas, in transcript order, plus the live canvas of a turn that
// is still streaming when that turn has none of its own yet.

import type { CanvasFrame } from './conversation';
import type { ChatEntry } from './transcript';

export interface ChatCanvas extends CanvasFrame {
  /** The transcript entry the canvas belongs to. */
  entryId: string;
  /** Unique within the list: a canvas may be presented more than once. */
  key: string;
}

const record = (value: unknown): Record<string, unknown> | null =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

function parsedResult(result: string | undefined): Record<string, unknown> | null {
  if (!result || !result.trimStart().startsWith('{')) return null;
  try {
    return record(JSON.parse(result));
  } catch {
    return null;
  }
}

/** The canvases of one assistant entry's tool calls. */
export function entryCanvases(entry: ChatEntry): ChatCanvas[] {
  if (entry.role !== 'assistant') return [];
  const out: ChatCanvas[] = [];
  for (const tool of entry.tools ?? []) {
    if (tool.name !== 'canvas_present') continue;
    const result = parsedResult(tool.result);
    const canvasId = text(result?.canvas_id);
    if (!result || canvasId === '') continue;
    const input = record(tool.input) ?? {};
    out.push({
      canvas_id: canvasId,
      html: text(input.html),
      title: text(input.title) || text(result.title),
      entryId: entry.id,
      key: `${entry.id}:${tool._call_id}`,
    });
  }
  return out;
}

export function conversationCanvases(transcript: ChatEntry[], live: CanvasFrame | null): ChatCanvas[] {
  const out: ChatCanvas[] = [];
  for (const entry of transcript) {
    const own = entryCanvases(entry);
    out.push(...own);
    if (live && entry.isStreaming && own.length === 0) out.push({ ...live, entryId: entry.id, key: `${entry.id}:live` });
  }
  // A live frame whose turn is no longer streaming stays in view until the saved session names it.
  if (live && !out.some((canvas) => canvas.key.endsWith(':live') || canvas.canvas_id === live.canvas_id))
    out.push({ ...live, entryId: '', key: 'live' });
  return out;
}
