// The audit page's filter, kept in the page address, and the pure rules that
// turn daemon entries into grouped, readable rows.

export const AUDIT_ACTIONS = [
  'ToolInvoke',
  'ShellExec',
  'UserLogin',
  'RoleChange',
  'PermissionDenied',
  'BudgetExceeded',
  'ConfigChange',
  'RadurSpawn',
  'RadurKill',
  'RadurMessage',
  'MemoryAccess',
  'FileAccess',
  'NetworkAccess',
  'AuthAttempt',
  'WireConnect',
  'CapabilityCheck',
  'DreamConsolidation',
  'RetentionTrim',
] as const;

export const DEFAULT_AUDIT_LIMIT = 200;
/** The largest page the daemon is asked for; the route caps it too. */
export const MAX_AUDIT_LIMIT = 10_000;
/** A detail longer than this, or holding a line break, starts folded. */
export const DETAIL_FOLD = 200;
export const BUILTIN_CHANNELS = ['api', 'dashboard', 'cli', 'system', 'cron'];

export interface AuditEntry {
  seq?: number;
  timestamp?: string;
  action?: string;
  outcome?: string;
  user_id?: string | null;
  radur_id?: string;
  channel?: string | null;
  detail?: string;
  hash?: string;
}

export interface AuditFilter {
  user?: string;
  action?: string;
  radur?: string;
  channel?: string;
  /** Local date and time as typed: "YYYY-MM-DDTHH:MM". */
  from?: string;
  to?: string;
  limit: number;
}

export type AuditSearch = Partial<Omit<AuditFilter, 'limit'>> & { limit?: number; seq?: number };

export const FILTER_TEXT_KEYS = ['user', 'action', 'radur', 'channel', 'from', 'to'] as const;
export type FilterTextKey = (typeof FILTER_TEXT_KEYS)[number];

const LOCAL_MINUTE = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/;

/** The address's search parameters, checked; anything else is dropped. */
export function validateAuditSearch(search: Record<string, unknown>): AuditSearch {
  const out: AuditSearch = {};
  for (const key of FILTER_TEXT_KEYS) {
    const value = search[key];
    if (typeof value === 'string' && value.trim() !== '') out[key] = value.trim();
  }
  const whole = (value: unknown): number | undefined => {
    const number = typeof value === 'string' ? Number(value) : value;
    return typeof number === 'number' && Number.isInteger(number) && number >= 0 ? number : undefined;
  };
  const limit = whole(search.limit);
  if (limit !== undefined && limit >= 1 && limit !== DEFAULT_AUDIT_LIMIT) out.limit = Math.min(limit, MAX_AUDIT_LIMIT);
  const seq = whole(search.seq);
  if (seq !== undefined) out.seq = seq;
  return out;
}

export function filterOf(search: AuditSearch): AuditFilter {
  const filter: AuditFilter = { limit: search.limit ?? DEFAULT_AUDIT_LIMIT };
  for (const key of FILTER_TEXT_KEYS) if (search[key]) filter[key] = search[key];
  return filter;
}

/** The address form of a filter: empty values and the default limit are left out. */
export function searchOf(filter: AuditFilter, seq?: number): AuditSearch {
  const out: AuditSearch = {};
  for (const key of FILTER_TEXT_KEYS) {
    const value = filter[key]?.trim();
    if (value) out[key] = value;
  }
  if (filter.limit !== DEFAULT_AUDIT_LIMIT) out.limit = filter.limit;
  if (seq !== undefined) out.seq = seq;
  return out;
}

/** A typed local minute as a Date, or null when it does not parse. */
export function parseLocalMinute(text: string): Date | null {
  const match = LOCAL_MINUTE.exec(text.trim());
  if (!match) return null;
  const [year, month, day, hour, minute] = match.slice(1).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return null;
  const date = new Date(year, month - 1, day, hour, minute);
  // A day past the month's end rolls over; such a text does not name a moment.
  if (date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date;
}

const two = (value: number) => String(value).padStart(2, '0');

export function localMinuteOf(date: Date): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}T${two(date.getHours())}:${two(date.getMinutes())}`;
}

/** The daemon's query: empty values left out, the bounds as UTC instants, unparsable bounds dropped. */
export function auditQuery(filter: AuditFilter): URLSearchParams {
  const params = new URLSearchParams();
  for (const key of ['user', 'action', 'radur', 'channel'] as const) {
    const value = filter[key]?.trim();
    if (value) params.set(key, value);
  }
  for (const key of ['from', 'to'] as const) {
    const date = filter[key] ? parseLocalMinute(filter[key]!) : null;
    if (date) params.set(key, date.toISOString());
  }
  params.set('limit', String(filter.limit));
  return params;
}

export type QuickRange = '1h' | '24h' | 'today' | '7d' | '30d';
export const QUICK_RANGES: QuickRange[] = ['1h', '24h', 'today', '7d', '30d'];
const RANGE_MS: Record<Exclude<QuickRange, 'today'>, number> = {
  '1h': 3_600_000,
  '24h': 86_400_000,
  '7d': 604_800_000,
  '30d': 2_592_000_000,
};

/** The `from` a quick range sets (it also clears `to`). */
export function quickRangeFrom(range: QuickRange, now: Date): string {
  if (range === 'today') return localMinuteOf(new Date(now.getFullYear(), now.getMonth(), now.getDate()));
  return localMinuteOf(new Date(now.getTime() - RANGE_MS[range]));
}

export type OutcomeKind = 'ok' | 'denied' | 'error' | 'other';

export function outcomeKind(outcome: string | undefined): OutcomeKind {
  const text = (outcome ?? '').trim().toLowerCase();
  if (text === 'ok' || text === 'denied' || text === 'error') return text;
  return 'other';
}

export const OUTCOME_VARIANT: Record<OutcomeKind, 'success' | 'error' | 'warning' | 'default'> = {
  ok: 'success',
  denied: 'error',
  error: 'warning',
  other: 'default',
};

export interface DayGroup {
  /** "today", "yesterday", "unknown", or the local date as YYYY-MM-DD. */
  key: string;
  date: Date | null;
  entries: AuditEntry[];
  tally: Record<OutcomeKind, number>;
}

const dayKey = (date: Date) => `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;

/** Rows grouped by the local day of their timestamp, in the order they came. */
export function groupByDay(entries: AuditEntry[], now: Date): DayGroup[] {
  const today = dayKey(now);
  const yesterday = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  const groups = new Map<string, DayGroup>();
  for (const entry of entries) {
    const stamp = entry.timestamp ? new Date(entry.timestamp) : null;
    const valid = stamp !== null && !Number.isNaN(stamp.getTime());
    const day = valid ? dayKey(stamp!) : 'unknown';
    const key = day === today ? 'today' : day === yesterday ? 'yesterday' : day;
    let group = groups.get(key);
    if (!group) {
      group = { key, date: valid ? stamp : null, entries: [], tally: { ok: 0, denied: 0, error: 0, other: 0 } };
      groups.set(key, group);
    }
    group.entries.push(entry);
    group.tally[outcomeKind(entry.outcome)] += 1;
  }
  return [...groups.values()];
}

/** Ids longer than 16 characters as their first 8, "…" and last 4. */
export function shortId(id: string | null | undefined): string {
  if (!id) return '';
  return id.length > 16 ? `${id.slice(0, 8)}…${id.slice(-4)}` : id;
}

export const detailFolds = (detail: string | undefined) => (detail ?? '').length > DETAIL_FOLD || (detail ?? '').includes('\n');

/** The channel choices: the built-in ones, the configured ones and those seen, sorted, without repeats. */
export function channelChoices(configured: string[], entries: AuditEntry[]): string[] {
  const all = new Set(BUILTIN_CHANNELS);
  for (const name of configured) if (name.trim()) all.add(name.trim());
  for (const entry of entries) if (entry.channel && entry.channel.trim()) all.add(entry.channel.trim());
  return [...all].sort();
}

/** The entries of a query answer: `entries`, else `items`. */
export function entriesOf(body: unknown): AuditEntry[] {
  if (typeof body !== 'object' || body === null) return [];
  const record = body as { entries?: unknown; items?: unknown };
  const list = Array.isArray(record.entries) ? record.entries : Array.isArray(record.items) ? record.items : [];
  return list.filter((item): item is AuditEntry => typeof item === 'object' && item !== null);
}

/** The permalink of one entry under the current filter. */
export function permalink(origin: string, filter: AuditFilter, seq: number): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(searchOf(filter, seq))) params.set(key, String(value));
  return `${origin}/dashboard/audit?${params.toString()}`;
}

/** The chips of the active filters, in a fixed order. */
export function activeFilters(filter: AuditFilter): [FilterTextKey, string][] {
  return FILTER_TEXT_KEYS.filter((key) => filter[key]?.trim()).map((key) => [key, filter[key]!.trim()]);
}
