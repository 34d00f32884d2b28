// Pure functions that several pages share to turn daemon records into
// badges, labels, choices and diffs. They keep no state and make no requests.

export type BadgeVariant = 'default' | 'success' | 'warning' | 'error' | 'info' | 'brand';

/** The badge colour of an agent state. */
export function radurStateVariant(state: string | null | undefined): BadgeVariant {
  switch ((state ?? '').toLowerCase()) {
    case 'running':
      return 'success';
    case 'suspended':
    case 'idle':
      return 'warning';
    case 'error':
    case 'crashed':
      return 'error';
    default:
      return 'default';
  }
}

export type Risk = 'high' | 'medium' | 'low';

/** The three risk classes of a tool approval. */
export function riskOf(level: string | null | undefined): Risk {
  const value = (level ?? '').toLowerCase();
  if (value === 'high' || value === 'critical') return 'high';
  if (value === 'medium' || value === 'moderate') return 'medium';
  return 'low';
}

const CONFIGURED_AUTH = new Set(['configured', 'validated_key', 'not_required', 'configured_cli', 'auto_detected']);
const KNOWN_AUTH = new Set([...CONFIGURED_AUTH, 'invalid_key', 'local_offline']);

export type ProviderAuthClass = 'configured' | 'invalid' | 'offline' | 'unknown' | 'missing';

export function providerAuthClass(status: string | null | undefined): ProviderAuthClass {
  const state = (status ?? '').toLowerCase();
  if (CONFIGURED_AUTH.has(state)) return 'configured';
  if (state === 'invalid_key') return 'invalid';
  if (state === 'local_offline') return 'offline';
  return KNOWN_AUTH.has(state) ? 'unknown' : 'missing';
}

export function isProviderConfigured(status: string | null | undefined): boolean {
  return providerAuthClass(status) === 'configured';
}

export function providerNeedsNoKey(provider: { auth_status?: string; base_url?: string | null; key_required?: boolean }): boolean {
  const status = (provider.auth_status ?? '').toLowerCase();
  if (status === 'configured_cli' || status === 'cli_not_installed') return true;
  return !provider.base_url && !provider.key_required;
}

// ---- channels --------------------------------------------------------------

export type ChannelLiveness =
  | 'unconfigured'
  | 'active'
  | 'connected'
  | 'degraded'
  | 'starting'
  | 'stopped'
  | 'failed'
  | 'not_supervised';

export const LIVENESS_VARIANT: Record<ChannelLiveness, BadgeVariant> = {
  unconfigured: 'default',
  active: 'success',
  connected: 'success',
  degraded: 'warning',
  starting: 'warning',
  stopped: 'error',
  failed: 'error',
  not_supervised: 'warning',
};

export interface ChannelRecord {
  configured?: boolean;
  supervised?: boolean;
  connected?: boolean;
  started_at?: string | null;
  last_error?: unknown;
  messages_received?: number;
  messages_sent?: number;
}

export function channelLiveness(channel: ChannelRecord): { state: ChannelLiveness; error: string | null } {
  if (channel.configured === false) return { state: 'unconfigured', error: null };
  let error: string | null = null;
  if (typeof channel.last_error === 'string') {
    error = channel.last_error.trim() || null;
  } else if (channel.last_error !== null && channel.last_error !== undefined) {
    console.warn('channel record carries a last_error that is not text', channel.last_error);
    error = 'Invalid last_error payload';
  }
  if (!channel.supervised) return { state: 'not_supervised', error };
  if (channel.connected) {
    if (error) return { state: 'degraded', error };
    const exchanged = (channel.messages_received ?? 0) + (channel.messages_sent ?? 0);
    return { state: exchanged > 0 ? 'active' : 'connected', error };
  }
  if (error) return { state: 'failed', error };
  return { state: channel.started_at ? 'stopped' : 'starting', error };
}

// ---- triggers, models, sessions --------------------------------------------

/** A one-line summary of a trigger pattern, or null when its shape has none. */
export function triggerPatternSummary(pattern: unknown): string | null {
  if (pattern === null || pattern === undefined) return null;
  if (typeof pattern === 'string') return pattern;
  if (typeof pattern !== 'object' || Array.isArray(pattern)) return null;
  const entries = Object.entries(pattern as Record<string, unknown>);
  if (entries.length !== 1) return null;
  const [key, value] = entries[0];
  if (typeof value !== 'object' || value === null) return key;
  const parts = Object.values(value as Record<string, unknown>)
    .filter((part) => ['string', 'number', 'boolean'].includes(typeof part))
    .map(String)
    .filter((part) => part !== '');
  return parts.length > 0 ? `${key}: ${parts.join(' ')}` : key;
}

const UNIT_SEPARATOR = '\u001f';

export const hiddenModelKey = (provider: string, modelId: string) => `${provider}${UNIT_SEPARATOR}${modelId}`;

export function withoutHiddenModels<T extends { provider: string; id: string }>(models: T[], hidden: Set<string>): T[] {
  return models.filter((model) => !hidden.has(hiddenModelKey(model.provider, model.id)));
}

export interface SessionLike {
  session_id: string;
  created_at?: string | null;
  pinned?: boolean;
}

/** The session created last; entries without a parsable time count as the earliest. */
export function latestSession(sessions: SessionLike[]): string | null {
  let best: SessionLike | null = null;
  let bestTime = -Infinity;
  for (const session of sessions) {
    const parsed = session.created_at ? Date.parse(session.created_at) : NaN;
    const time = Number.isNaN(parsed) ? -Infinity : parsed;
    if (best === null || time > bestTime) {
      best = session;
      bestTime = time;
    }
  }
  return best?.session_id ?? null;
}

export function pinnedFirst<T extends SessionLike>(sessions: T[], compare?: (a: T, b: T) => number): T[] {
  const newest = compare ?? ((a: T, b: T) => (b.created_at ?? '').localeCompare(a.created_at ?? ''));
  return [...sessions].sort((a, b) => Number(b.pinned === true) - Number(a.pinned === true) || newest(a, b));
}

// ---- line diff ---------------------------------------------------------------

export type DiffKind = 'context' | 'add' | 'remove';
export interface DiffLine {
  kind: DiffKind;
  text: string;
}

export const DIFF_MAX_LINES = 4_000;
export const DIFF_MAX_CELLS = 1_000_000;

function splitLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split('\n');
  if (lines.at(-1) === '') lines.pop();
  return lines;
}

/** A line diff by longest common subsequence; past the size limits every old line is removed and every new one added. */
export function lineDiff(oldText: string, newText: string): DiffLine[] {
  const a = splitLines(oldText);
  const b = splitLines(newText);
  const removeAll = a.map((text): DiffLine => ({ kind: 'remove', text }));
  const addAll = b.map((text): DiffLine => ({ kind: 'add', text }));
  if (a.length > DIFF_MAX_LINES || b.length > DIFF_MAX_LINES || (a.length + 1) * (b.length + 1) > DIFF_MAX_CELLS) {
    return [...removeAll, ...addAll];
  }
  const width = b.length + 1;
  const table = new Uint32Array((a.length + 1) * width);
  for (let i = a.length - 1; i >= 0; i -= 1) {
    for (let j = b.length - 1; j >= 0; j -= 1) {
      table[i * width + j] =
        a[i] === b[j] ? table[(i + 1) * width + j + 1] + 1 : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      out.push({ kind: 'context', text: a[i] });
      i += 1;
      j += 1;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      out.push({ kind: 'remove', text: a[i] });
      i += 1;
    } else {
      out.push({ kind: 'add', text: b[j] });
      j += 1;
    }
  }
  for (; i < a.length; i += 1) out.push({ kind: 'remove', text: a[i] });
  for (; j < b.length; j += 1) out.push({ kind: 'add', text: b[j] });
  return out;
}

export const diffHasChanges = (diff: DiffLine[]) => diff.some((line) => line.kind !== 'context');
