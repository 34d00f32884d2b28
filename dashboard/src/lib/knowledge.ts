// Knowledge bases on the page: the name rule the daemon applies (checked
// here first so a refused name never leaves the browser), sizes, search and
// the sharing choice.

export const BASE_NAME_MAX = 64;
export const DOCUMENT_NAME_MAX = 128;
export const DOCUMENT_MAX_BYTES = 4_194_304;

// Characters that render as nothing, so a name holding one could pass for another.
const INVISIBLE = new Set([0x00ad, 0x034f, 0x061c, 0x115f, 0x1160, 0x17b4, 0x17b5, 0x180e, 0x3164, 0xfeff, 0xffa0]);
const FORBIDDEN_RANGES: [number, number][] = [
  [0x0000, 0x001f],
  [0x007f, 0x009f],
  [0x200b, 0x200f],
  [0x202a, 0x202e],
  [0x2060, 0x2064],
  [0x2066, 0x2069],
  [0xfe00, 0xfe0f],
  [0xe0000, 0xe007f],
];
const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/;

function forbidden(point: number): boolean {
  if (point === 0x2f || point === 0x5c || INVISIBLE.has(point)) return true;
  return FORBIDDEN_RANGES.some(([first, last]) => point >= first && point <= last);
}

/** Whether `name` may name a base (limit 64) or a document (limit 128). */
export function validKnowledgeName(name: string, limit: number): boolean {
  const points = [...name].map((char) => char.codePointAt(0)!);
  if (points.length === 0 || points.length > limit) return false;
  if (name.startsWith('.') || name.endsWith('.')) return false;
  if (name.trim() !== name) return false;
  if (points.some(forbidden)) return false;
  const stem = name.split('.', 1)[0].replace(/[A-Z]/g, (letter) => letter.toLowerCase());
  return !RESERVED.test(stem);
}

/** B below 1 KiB, KB below 1 MiB, else MB, one decimal. */
export function knowledgeSize(bytes: number): string {
  if (bytes < 1_024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1_024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export interface Holder {
  radur_id: string;
  radur_name?: string;
  alias?: string;
  mode?: string;
}

export interface KnowledgeBase {
  name: string;
  document_count?: number;
  total_bytes?: number;
  agents?: Holder[];
}

/** Bases whose name, or any holder's agent name, holds the trimmed text, ignoring case. */
export function matchingBases(bases: KnowledgeBase[], query: string): KnowledgeBase[] {
  const text = query.trim().toLowerCase();
  if (text === '') return bases;
  return bases.filter(
    (base) => base.name.toLowerCase().includes(text) || (base.agents ?? []).some((holder) => (holder.radur_name ?? '').toLowerCase().includes(text)),
  );
}

export type Sharing = Map<string, 'r' | 'rw'>;

export function sharingOf(holders: Holder[] | undefined): Sharing {
  return new Map((holders ?? []).map((holder) => [holder.radur_id, holder.mode === 'rw' ? 'rw' : 'r']));
}

/** Checking an agent gives it read access; unchecking drops it and its read-write choice. */
export function toggleShared(sharing: Sharing, id: string, checked: boolean): Sharing {
  const next = new Map(sharing);
  if (checked) next.set(id, next.get(id) ?? 'r');
  else next.delete(id);
  return next;
}

export function toggleWritable(sharing: Sharing, id: string, writable: boolean): Sharing {
  if (!sharing.has(id)) return sharing;
  const next = new Map(sharing);
  next.set(id, writable ? 'rw' : 'r');
  return next;
}

export const sharingBody = (sharing: Sharing) => [...sharing].map(([radur_id, mode]) => ({ radur_id, mode }));

/** Why a chosen file cannot be uploaded, or null when it can. */
export function documentRefusal(file: { name: string; size: number }): 'name' | 'size' | null {
  if (!validKnowledgeName(file.name, DOCUMENT_NAME_MAX)) return 'name';
  if (file.size > DOCUMENT_MAX_BYTES) return 'size';
  return null;
}
