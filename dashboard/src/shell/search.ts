// The search parameters each route keeps; any others are dropped.

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

export interface ChatSearch {
  radurId?: string;
  sessionId?: string;
  attach?: string;
  handName?: string;
}

export function validateChatSearch(search: Record<string, unknown>): ChatSearch {
  const out: ChatSearch = {};
  for (const key of ['radurId', 'sessionId', 'attach', 'handName'] as const) {
    const value = text(search[key]);
    if (value !== undefined) out[key] = value;
  }
  // The router reads "?attach=1" as the number 1: a typed or shared link
  // must enter attach mode as the app's own would.
  if (search.attach === 1) out.attach = '1';
  return out;
}

export interface AgentsSearch {
  template?: string;
}

export function validateAgentsSearch(search: Record<string, unknown>): AgentsSearch {
  const template = text(search.template);
  return template ? { template } : {};
}

export interface CanvasSearch {
  t?: number;
  wf?: string;
}

export function validateCanvasSearch(search: Record<string, unknown>): CanvasSearch {
  const out: CanvasSearch = {};
  const t = typeof search.t === 'string' ? Number(search.t) : search.t;
  if (typeof t === 'number' && Number.isFinite(t)) out.t = t;
  const wf = text(search.wf);
  if (wf !== undefined) out.wf = wf;
  return out;
}

const MEMORY_TABS = ['records', 'kv', 'dreams', 'health'];

export interface MemorySearch {
  radur?: string;
  tab?: string;
}

export function validateMemorySearch(search: Record<string, unknown>): MemorySearch {
  const out: MemorySearch = {};
  const radur = text(search.radur);
  if (radur !== undefined) out.radur = radur;
  const tab = text(search.tab);
  if (tab !== undefined && MEMORY_TABS.includes(tab)) out.tab = tab;
  return out;
}

/** Routes that keep no search parameters at all. */
export const noSearch = (): Record<string, never> => ({});
