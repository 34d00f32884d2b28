// The transcript record of a conversation and the pure functions over it:
// conversion of stored history, mention parsing, context-limit detection and
// the approval request that a tool result can announce.

import type { AttachmentRef, MentionRef, StoredMessage } from '../api/endpoints';

export interface ToolEntry {
  name: string;
  running: boolean;
  expanded: boolean;
  is_error: boolean;
  input?: unknown;
  result?: string;
  _call_id: string;
}

export interface ChatEntry {
  id: string;
  role: 'user' | 'assistant' | 'system';
  content: string;
  timestamp: Date;
  isStreaming?: boolean;
  error?: string;
  errorCode?: string;
  tokens?: { input: number; output: number };
  cost?: number;
  currency?: string;
  cost_usd?: number;
  memories_saved?: string[];
  memories_used?: string[];
  thinking?: string;
  thinkingCollapsed?: boolean;
  tools?: ToolEntry[];
  images?: AttachmentRef[];
  serverIndex?: number;
  servedModel?: string;
  routingReason?: string;
}

let entryCounter = 0;

/** A fresh local entry id: prefix, the time in ms and a page-wide counter that only grows. */
export function newEntryId(prefix: string, now: number = Date.now()): string {
  entryCounter += 1;
  return `${prefix}-${now}-${entryCounter}`;
}

const NO_REPLY_SUFFIXES = ['NO_REPLY', '[no reply needed]'];

function isNoReplySentinel(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed === 'no reply needed') return true;
  return NO_REPLY_SUFFIXES.some((marker) => trimmed === marker || trimmed.endsWith(marker));
}

function isBlank(text: string | null | undefined): boolean {
  return !text || text.trim() === '';
}

function toolsOf(raw: unknown[] | undefined): ToolEntry[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((tool): tool is Record<string, unknown> => typeof tool === 'object' && tool !== null)
    .map((tool, position) => ({
      name: typeof tool.name === 'string' ? tool.name : 'unknown',
      running: false,
      expanded: false,
      is_error: tool.is_error === true,
      input: tool.input,
      result: typeof tool.result === 'string' ? tool.result : tool.result == null ? '' : JSON.stringify(tool.result),
      _call_id: typeof tool.id === 'string' ? tool.id : `tool-hist-${position}`,
    }));
}

/** Converts stored session messages into transcript entries, dropping no-reply and empty ones. */
export function convertHistory(messages: StoredMessage[], now: () => Date = () => new Date()): ChatEntry[] {
  const entries: ChatEntry[] = [];
  messages.forEach((message, position) => {
    const content = typeof message.content === 'string' ? message.content : '';
    const role = message.role === 'User' ? 'user' : message.role === 'System' ? 'system' : 'assistant';
    if (role === 'assistant' && isNoReplySentinel(content)) return;
    const tools = toolsOf(message.tools);
    const images = Array.isArray(message.images) ? message.images : [];
    const thinking = typeof message.thinking === 'string' ? message.thinking : '';
    if (isBlank(content) && tools.length === 0 && images.length === 0 && isBlank(thinking)) return;
    const index = typeof message.index === 'number' ? message.index : position;
    const timestamp = message.timestamp ? new Date(message.timestamp) : now();
    const entry: ChatEntry = {
      id: `hist-${index}`,
      role,
      content,
      timestamp: Number.isNaN(timestamp.getTime()) ? now() : timestamp,
      tools,
      images,
      serverIndex: index,
    };
    if (!isBlank(thinking)) {
      entry.thinking = thinking;
      entry.thinkingCollapsed = true;
    }
    if (message.served_model) entry.servedModel = message.served_model;
    if (message.routing_reason) entry.routingReason = message.routing_reason;
    entries.push(entry);
  });
  return entries;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The agents named by "@name" in the text, each once, in order of first occurrence. */
export function parseMentions(text: string, agents: { id: string; name: string }[]): MentionRef[] {
  const byName = new Map<string, { id: string; name: string }>();
  for (const agent of [...agents].sort((a, b) => b.name.length - a.name.length)) {
    const key = agent.name.toLowerCase();
    if (agent.name && !byName.has(key)) byName.set(key, agent);
  }
  if (byName.size === 0) return [];
  const alternatives = [...byName.values()].map((agent) => escapeRegExp(agent.name)).join('|');
  const pattern = new RegExp(`@(${alternatives})(?![A-Za-z0-9_])`, 'gi');
  const seen = new Set<string>();
  const mentions: MentionRef[] = [];
  for (const match of text.matchAll(pattern)) {
    const agent = byName.get(match[1].toLowerCase());
    if (!agent || seen.has(agent.id)) continue;
    seen.add(agent.id);
    mentions.push({ radur_id: agent.id, name: agent.name });
  }
  return mentions;
}

const NOT_A_CONTEXT_LIMIT = [
  'usage budget',
  'spending/usage cap',
  '/compact will not help',
  'resource quota exceeded',
  'budget exceeded',
  'token limit would be exceeded',
  'token burst limit',
  'rate limit',
  'rate_limit',
  'rate limited',
  'too many requests',
  'http 429',
  'exceeded your quota',
];

const CONTEXT_LIMIT_MARKERS = [
  'context window',
  'context_window',
  'context length',
  'context_length',
  'context length exceeded',
  'context_length_exceeded',
  'maximum context',
  'max context',
  'context is full',
  'input_too_long',
  'prompt_too_long',
  'request_too_long',
  'string too long',
  'prompt is too long',
  'input is too long',
  'request is too long',
  'request too long',
  'exceeds the maximum allowed tokens',
  'exceeds maximum context',
  'reduce the length',
];

/** Whether a failed turn ran out of context window (the code decides first, then the text). */
export function isContextLimitError(text: string | undefined, code: string | undefined): boolean {
  const normalized = code?.trim().toLowerCase();
  if (normalized) {
    if (normalized === 'context_length_exceeded') return true;
    if (/^[a-z][a-z0-9_-]*$/.test(normalized) && !/^http_\d+$/.test(normalized)) return false;
  }
  if (!text) return false;
  const lower = text.toLowerCase();
  if (NOT_A_CONTEXT_LIMIT.some((marker) => lower.includes(marker))) return false;
  return CONTEXT_LIMIT_MARKERS.some((marker) => lower.includes(marker));
}

export interface AnnouncedApproval {
  id: string;
  toolName: string;
  description: string;
  action: string;
}

const APPROVAL_ID_IN_TEXT = /Request submitted \(ID: ([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})\)/;
const APPROVAL_TOOL_AT_START = /^Tool '([^']+)' requires human approval/;

/** The approval a "tool_result" frame announces, if any. */
export function approvalFromToolResult(frame: Record<string, unknown>, resultText: string): AnnouncedApproval | null {
  const requestId = frame.approval_request_id;
  let id: string | null = typeof requestId === 'string' && requestId.length === 36 ? requestId : null;
  if (id === null) id = APPROVAL_ID_IN_TEXT.exec(resultText)?.[1] ?? null;
  if (id === null) return null;
  const toolName =
    APPROVAL_TOOL_AT_START.exec(resultText)?.[1] ?? (typeof frame.tool === 'string' && frame.tool ? frame.tool : 'unknown');
  return {
    id,
    toolName,
    description: resultText || `Tool '${toolName}' requires human approval`,
    action: resultText,
  };
}

/** A tool result as text: strings as they are, null as empty, anything else as JSON. */
export function resultText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}
