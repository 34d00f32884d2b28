// One configuration value written from the configuration pages: the dotted
// path of a field, the editor its current value calls for, the value an
// edit writes, and the message the daemon's answer gives.

export type ConfigFieldKind =
  | 'boolean'
  | 'number'
  | 'select'
  | 'number_select'
  | 'string'
  | 'string[]'
  | 'array'
  | 'object'
  | 'string_map'
  | 'number_map'
  | 'struct_list';

/** Kinds that stand for a whole top-level table or list, edited in rows and written at once. */
export const isWholeValueKind = (kind: ConfigFieldKind) => kind === 'string_map' || kind === 'number_map' || kind === 'struct_list';

/**
 * The dotted path of a field: the field alone for top-level values and for a
 * map or list that is its section's whole value, else section, "." and field.
 */
export const configPath = (section: string, field: string, rootLevel: boolean, kind?: ConfigFieldKind) =>
  rootLevel || (kind !== undefined && isWholeValueKind(kind)) ? field : `${section}.${field}`;

export function configFieldKind(value: unknown): ConfigFieldKind {
  if (typeof value === 'boolean') return 'boolean';
  if (typeof value === 'number') return 'number';
  if (Array.isArray(value) && value.every((item) => typeof item === 'string')) return 'string[]';
  if (typeof value === 'object' && value !== null) return 'object';
  return 'string';
}

/** Field names whose values are shown as passwords. */
export const SECRET_FIELD = /api_key|secret|password|token_env|client_secret|credentials/i;

/** The text an editor starts with. */
export function editText(kind: ConfigFieldKind, value: unknown): string {
  if (value === null || value === undefined) return '';
  if ((kind === 'string[]' || kind === 'array') && Array.isArray(value)) return value.map(String).join(', ');
  if (kind === 'object' || isWholeValueKind(kind)) return JSON.stringify(value, null, 2);
  return String(value);
}

/** The value an edit writes, or `{ invalid: true }` when the text cannot be one. */
export function editValue(kind: ConfigFieldKind, text: string): { value: unknown } | { invalid: true } {
  switch (kind) {
    case 'boolean':
      return { value: text === 'true' };
    case 'number': {
      if (text.trim() === '') return { value: null };
      const number = Number(text);
      return Number.isFinite(number) ? { value: number } : { invalid: true };
    }
    case 'number_select': {
      const number = Number(text);
      return text.trim() !== '' && Number.isFinite(number) ? { value: number } : { invalid: true };
    }
    case 'string[]':
    case 'array':
      return {
        value: text
          .split(',')
          .map((item) => item.trim())
          .filter((item) => item !== ''),
      };
    case 'string_map':
    case 'number_map':
    case 'struct_list':
    case 'object':
      if (text.trim() === '') return { value: null };
      try {
        return { value: JSON.parse(text) as unknown };
      } catch {
        return { invalid: true };
      }
    case 'select':
    case 'string':
      return { value: text === '' ? null : text };
  }
}

export interface ConfigSetAnswer {
  status?: string;
  restart_required?: boolean;
  reload_error?: string;
}

/** The interface-text key of a write's outcome, with the reload error when the reload failed. */
export function writeOutcome(answer: ConfigSetAnswer | null | undefined): { key: string; failed: boolean; detail?: string } {
  if (answer?.status === 'saved_reload_failed') return { key: 'config.saved_reload_failed', failed: true, detail: answer.reload_error };
  if (answer?.status === 'applied_partial' || answer?.restart_required === true) return { key: 'config.saved_restart', failed: false };
  return { key: 'config.saved', failed: false };
}

export interface ReloadAnswer {
  status?: string;
  restart_required?: boolean;
  restart_reasons?: string[];
  warnings?: string[];
}

/** "Config reloaded", or with the status and the warnings and restart reasons when the reload was partial. */
export function reloadOutcome(answer: ReloadAnswer | null | undefined): { key: string; values: Record<string, string> } {
  const notes = [...(answer?.warnings ?? []), ...(answer?.restart_reasons ?? [])];
  if (answer?.status === 'partial' || answer?.restart_required === true || notes.length > 0) {
    return { key: 'config.reloaded_with', values: { status: answer?.status ?? '', notes: notes.length > 0 ? ` — ${notes.join('; ')}` : '' } };
  }
  return { key: 'config.reloaded', values: {} };
}

/** The dotted paths the dashboard may not change, from the schema. */
export const nonWritablePaths = (schema: unknown) =>
  new Set(((schema as { 'x-non-writable'?: unknown } | null)?.['x-non-writable'] as unknown[] | undefined)?.filter((path): path is string => typeof path === 'string') ?? []);

/** Auto-approval on while tools are still listed as needing approval: the file says one thing and does another. */
export const approvalConflict = (autoApprove: unknown, requireApproval: unknown) =>
  autoApprove === true && Array.isArray(requireApproval) && requireApproval.length > 0;
