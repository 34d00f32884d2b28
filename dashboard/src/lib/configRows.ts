// The configuration page's row editors, apart from their rendering: a table
// of keys and values edited row by row, a list of records edited one JSON
// text each, and the auxiliary model chains checked before they are written.

import { reduceSchema } from './configSchema';

type Node = Record<string, unknown>;
const node = (value: unknown): Node | null => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Node) : null);

/** One row of a map editor. `committed` is the last value that may be written (for number maps, the last finite number typed). */
export interface MapRow {
  id: number;
  key: string;
  value: string;
  committed: string;
}

let nextRowId = 0;
const rowId = () => (nextRowId += 1);

export const emptyMapRow = (): MapRow => ({ id: rowId(), key: '', value: '', committed: '' });

/** The rows of a table value, in its order; anything but a table gives none. */
export function mapRowsOf(value: unknown): MapRow[] {
  return Object.entries(node(value) ?? {}).map(([key, item]) => {
    const text = item === null || item === undefined ? '' : typeof item === 'object' ? JSON.stringify(item) : String(item);
    return { id: rowId(), key, value: text, committed: text };
  });
}

const finiteNumber = (text: string) => text.trim() !== '' && Number.isFinite(Number(text));

/** A value typed into a row: a string map takes any text; a number map commits only a finite number. */
export function typeRowValue(row: MapRow, text: string, numbers: boolean): MapRow {
  if (!numbers || finiteNumber(text)) return { ...row, value: text, committed: text };
  return { ...row, value: text };
}

/** Leaving a number map's value: a text that is not a number gives way to the last number committed. */
export const leaveRowValue = (row: MapRow, numbers: boolean): MapRow => (numbers && !finiteNumber(row.value) ? { ...row, value: row.committed } : row);

/** The trimmed keys that more than one row uses. */
export function duplicateKeys(rows: readonly MapRow[]): Set<string> {
  const seen = new Set<string>();
  const twice = new Set<string>();
  for (const row of rows) {
    const key = row.key.trim();
    if (key === '') continue;
    if (seen.has(key)) twice.add(key);
    seen.add(key);
  }
  return twice;
}

/** The table the rows write: each trimmed non-empty key with its committed value (a number map leaves out a row with no number yet). */
export function mapOfRows(rows: readonly MapRow[], numbers: boolean): Record<string, string | number> {
  const out: Record<string, string | number> = {};
  for (const row of rows) {
    const key = row.key.trim();
    if (key === '') continue;
    if (!numbers) out[key] = row.committed;
    else if (finiteNumber(row.committed)) out[key] = Number(row.committed);
  }
  return out;
}

/** Record keys that name a list item, in the order they are tried. */
const TITLE_KEYS = ['name', 'id', 'provider', 'radur', 'channel_type', 'url'];

/** A list item's heading: its first non-blank naming key, else "#" and its position from 1. */
export function structItemTitle(item: unknown, index: number): string {
  const record = node(item);
  for (const key of TITLE_KEYS) {
    const value = record?.[key];
    if ((typeof value === 'string' && value.trim() !== '') || typeof value === 'number') return String(value);
  }
  return `#${index + 1}`;
}

const nullable = (value: Node) =>
  (Array.isArray(value.type) && value.type.includes('null')) ||
  [value.anyOf, value.oneOf].some((members) => Array.isArray(members) && members.some((member) => node(member)?.type === 'null'));

/** A new list item made from the item schema: each property's default, else an empty value of its type. */
export function structDefaults(schema: unknown, itemSchema: unknown): Record<string, unknown> {
  const root = node(schema) ?? {};
  const item = reduceSchema(root, itemSchema);
  const out: Record<string, unknown> = {};
  for (const [name, raw] of Object.entries(node(item?.properties) ?? {})) {
    const property = node(raw);
    if (!property) continue;
    if ('default' in property) {
      out[name] = property.default;
      continue;
    }
    if (nullable(property)) {
      out[name] = null;
      continue;
    }
    const reduced = reduceSchema(root, property);
    const type = Array.isArray(reduced?.type) ? reduced.type.find((entry) => entry !== 'null') : reduced?.type;
    out[name] = type === 'boolean' ? false : type === 'integer' || type === 'number' ? 0 : type === 'array' ? [] : type === 'object' ? {} : '';
  }
  return out;
}

/** The chain of one auxiliary task in the configuration's `llm.auxiliary` table; empty when unset. */
export function auxChainOf(config: unknown, task: string): string[] {
  const chain = node(node(node(config)?.llm)?.auxiliary)?.[task];
  return Array.isArray(chain) ? chain.filter((entry): entry is string => typeof entry === 'string') : [];
}

/** Provider ids known to the daemon: those of the provider list and those the model list names. */
export function knownProviders(providers: readonly unknown[], models: readonly unknown[]): Set<string> {
  const out = new Set<string>();
  for (const provider of providers) {
    const id = node(provider)?.id;
    if (typeof id === 'string' && id !== '') out.add(id);
  }
  for (const model of models) {
    const provider = node(model)?.provider;
    if (typeof provider === 'string' && provider !== '') out.add(provider);
  }
  return out;
}

/** Suggestions for a chain row: each model as its provider, ":" and its id. */
export function chainSuggestions(models: readonly unknown[]): string[] {
  const out = new Set<string>();
  for (const model of models) {
    const record = node(model);
    if (typeof record?.provider === 'string' && typeof record.id === 'string') out.add(`${record.provider}:${record.id}`);
  }
  return [...out];
}

/**
 * The chain a save writes: trimmed rows without the empty ones. When any
 * provider is known, an entry whose part before the first ":" names none of
 * them is refused, with the known providers sorted.
 */
export function checkChain(rows: readonly string[], known: ReadonlySet<string>): { chain: string[] } | { bad: string[]; known: string[] } {
  const chain = rows.map((row) => row.trim()).filter((row) => row !== '');
  if (known.size === 0) return { chain };
  const bad = chain.filter((entry) => !known.has(entry.split(':')[0]));
  return bad.length > 0 ? { bad, known: [...known].sort() } : { chain };
}
