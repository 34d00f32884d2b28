// Operator accounts on the users and groups pages: filters, bindings and the
// CSV import's reader, which reports what it could not read instead of
// guessing silently.

export const ROLES = ['owner', 'admin', 'user', 'viewer'] as const;
export const PLATFORMS = ['telegram', 'discord', 'slack', 'email', 'wechat'] as const;
/** The import text is read whole in the browser; a larger file is refused before parsing. */
export const CSV_MAX_CHARS = 1_048_576;
/** Rows sent in one import. */
export const CSV_MAX_ROWS = 5_000;

export interface UserRecord {
  name: string;
  role?: string;
  channel_bindings?: Record<string, string>;
  has_api_key?: boolean;
  has_policy?: boolean;
  has_memory_access?: boolean;
  has_budget?: boolean;
}

/** The emoji a user may show beside the name, in characters (code points), as the daemon counts them. */
export const EMOJI_MAX_CHARS = 32;

/** `text` cut to the emoji's length, never inside a character. */
export const clampEmoji = (text: string) => Array.from(text).slice(0, EMOJI_MAX_CHARS).join('');

/** The emoji text to send, or null when the trimmed text is the stored one already. */
export function emojiChange(typed: string, stored: string | null | undefined): string | null {
  const value = typed.trim();
  return value === (stored ?? '').trim() ? null : value;
}

/**
 * Why a picked avatar file is refused before anything is sent: its declared
 * type is not one of the images the daemon keeps, or it is over the size
 * limit (its size then told in megabytes with one decimal, counted in
 * 100 KiB steps rounded up, beside the limit in megabytes); null when it may
 * be sent.
 */
export function avatarRefusal(
  file: { type: string; size: number },
  types: readonly string[],
  maxBytes: number,
): { key: 'users.identity.avatar_type_rejected' } | { key: 'users.identity.avatar_too_large'; size: string; limit: string } | null {
  if (!types.includes(file.type)) return { key: 'users.identity.avatar_type_rejected' };
  if (file.size > maxBytes) return { key: 'users.identity.avatar_too_large', size: (Math.ceil(file.size / 102_400) / 10).toFixed(1), limit: String(maxBytes / 1_048_576) };
  return null;
}

export interface GroupRecord {
  name: string;
  description?: string;
  members?: string[];
  roles?: string[];
  member_count?: number;
  unknown_members?: string[];
}

export function roleVariant(role: string | undefined): 'error' | 'warning' | 'info' | 'success' {
  const lower = (role ?? '').toLowerCase();
  if (lower === 'owner') return 'error';
  if (lower === 'admin') return 'warning';
  if (lower === 'viewer') return 'info';
  return 'success';
}

/** Users whose role is the chosen one and whose name or any binding value holds the text. */
export function filterUsers(users: UserRecord[], search: string, role: string): UserRecord[] {
  const text = search.trim().toLowerCase();
  return users.filter((user) => {
    if (role !== 'all' && (user.role ?? '').toLowerCase() !== role) return false;
    if (text === '') return true;
    return user.name.toLowerCase().includes(text) || Object.values(user.channel_bindings ?? {}).some((id) => String(id).toLowerCase().includes(text));
  });
}

export interface BindingRow {
  platform: string;
  id: string;
}

/** The rows whose platform and id are both set, in order; a later row of one platform wins. */
export function bindingsOf(rows: BindingRow[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const row of rows) {
    const platform = row.platform.trim();
    const id = row.id.trim();
    if (platform !== '' && id !== '') out[platform] = id;
  }
  return out;
}

export const rowsOfBindings = (bindings: Record<string, string> | undefined): BindingRow[] =>
  Object.entries(bindings ?? {}).map(([platform, id]) => ({ platform, id }));

export function filterGroups(groups: GroupRecord[], search: string): GroupRecord[] {
  const text = search.trim().toLowerCase();
  if (text === '') return groups;
  const has = (value: string | undefined) => (value ?? '').toLowerCase().includes(text);
  return groups.filter((group) => has(group.name) || has(group.description) || (group.members ?? []).some(has) || (group.roles ?? []).some(has));
}

export const splitRoles = (text: string) =>
  text
    .split(',')
    .map((role) => role.trim())
    .filter((role) => role !== '');

// ---- CSV import -----------------------------------------------------------------------

export interface CsvRecord {
  /** Counted from 1 in the file, blank records included. */
  number: number;
  cells: string[];
}

/** Records and the reader's warnings; a quoted field may hold separators and line breaks. */
export function readCsv(input: string): { records: CsvRecord[]; warnings: string[] } {
  const text = input.charCodeAt(0) === 65279 ? input.slice(1) : input;
  const records: CsvRecord[] = [];
  const warnings: string[] = [];
  let cells: string[] = [];
  let field = '';
  let quoted = false; // inside an open quoted field
  let wasQuoted = false; // the current field was quoted and its quote is closed
  let warnedAfterQuote = false;
  let number = 1;
  const endField = () => {
    cells.push(field);
    field = '';
    wasQuoted = false;
    warnedAfterQuote = false;
  };
  const endRecord = () => {
    endField();
    records.push({ number, cells });
    cells = [];
    number += 1;
  };
  let i = 0;
  while (i < text.length) {
    const char = text[i];
    if (quoted) {
      if (char === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i += 2;
          continue;
        }
        quoted = false;
        wasQuoted = true;
      } else field += char;
      i += 1;
      continue;
    }
    if (char === ',') endField();
    else if (char === '\r' || char === '\n') {
      endRecord();
      if (char === '\r' && text[i + 1] === '\n') i += 1;
    } else if (char === '"' && field === '' && !wasQuoted) quoted = true;
    else {
      if (wasQuoted && !warnedAfterQuote) {
        warnings.push(`Record ${number}: unexpected character after a closing quote; treating it literally.`);
        warnedAfterQuote = true;
      } else if (char === '"' && !wasQuoted) warnings.push(`Record ${number}: unexpected quote in an unquoted field; treating it literally.`);
      field += char;
    }
    i += 1;
  }
  if (quoted) warnings.push(`Record ${number}: unterminated quoted field.`);
  // A last record without a line end counts too; the empty tail after a final line end does not.
  if (field !== '' || cells.length > 0 || quoted || wasQuoted) endRecord();
  return { records, warnings };
}

export interface ImportRow {
  name: string;
  role: string;
  channel_bindings: Record<string, string>;
}

/** The rows to send and every warning, from the text of a CSV file. */
export function parseUserCsv(text: string): { rows: ImportRow[]; warnings: string[] } {
  if (text.length > CSV_MAX_CHARS) return { rows: [], warnings: [`The file is larger than ${CSV_MAX_CHARS} characters.`] };
  const { records, warnings } = readCsv(text);
  const kept = records.filter((record) => record.cells.some((cell) => cell.trim() !== ''));
  if (kept.length === 0) return { rows: [], warnings };
  const header = kept[0].cells.map((cell) => cell.trim().toLowerCase());
  const columns = new Map<string, number>();
  header.forEach((column, index) => {
    if (columns.has(column)) warnings.push(`Header: duplicate column '${column}'.`);
    else columns.set(column, index);
  });
  if (!columns.has('name')) return { rows: [], warnings: [...warnings, 'Header must include a `name` column.'] };
  if (!columns.has('role')) return { rows: [], warnings: [...warnings, 'Header must include a `role` column.'] };
  const rows: ImportRow[] = [];
  for (const record of kept.slice(1)) {
    if (rows.length >= CSV_MAX_ROWS) {
      warnings.push(`Only the first ${CSV_MAX_ROWS} rows are imported.`);
      break;
    }
    const cell = (index: number | undefined) => (index === undefined ? '' : (record.cells[index] ?? '').trim());
    const name = cell(columns.get('name'));
    if (name === '') {
      warnings.push(`Row ${record.number}: missing name`);
      continue;
    }
    const role = (cell(columns.get('role')) || 'user').toLowerCase();
    if (!(ROLES as readonly string[]).includes(role)) warnings.push(`Row ${record.number}: invalid role '${role}' (expected one of owner, admin, user, viewer)`);
    const bindings: Record<string, string> = {};
    for (const [column, index] of columns) {
      if (column === 'name' || column === 'role' || column === '') continue;
      const value = cell(index);
      if (value !== '') bindings[column] = value;
    }
    rows.push({ name, role, channel_bindings: bindings });
  }
  return { rows, warnings };
}
