// Cron expressions as the schedule dialog edits them (five fields: minute,
// hour, day of month, month, day of week), and the delivery targets a
// schedule fans its result out to. Everything here is pure so that the
// dialog, the scheduler page and the workflow pages agree on one reading.

export const DEFAULT_CRON = '0 9 * * *';

export type CronKind = 'interval_min' | 'interval_hour' | 'daily' | 'weekday' | 'weekly' | 'monthly' | 'custom';

export const CRON_KINDS: CronKind[] = ['interval_min', 'interval_hour', 'daily', 'weekday', 'weekly', 'monthly', 'custom'];

/** The dialog's state for one expression. `weekday` is 1 (Monday) to 7 (Sunday). */
export interface CronForm {
  kind: CronKind;
  minutes: number;
  hours: number;
  hour: number;
  minute: number;
  weekday: number;
  day: number;
  /** The expression for the custom tab (the original text otherwise). */
  expr: string;
}

const DIGITS = /^\d+$/;

export const cronFields = (expr: string) => expr.trim().split(/\s+/).filter((part) => part !== '');

function stepOf(field: string, fallback: number): number {
  const value = Number.parseInt(field.slice(2), 10);
  return Number.isFinite(value) && value > 0 ? value : fallback;
}

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, Math.round(Number.isFinite(value) ? value : min)));

/** Which tab an expression opens on, and the values that tab shows. */
export function recogniseCron(expr: string): CronForm {
  const form: CronForm = { kind: 'custom', minutes: 5, hours: 1, hour: 9, minute: 0, weekday: 1, day: 1, expr };
  const fields = cronFields(expr);
  if (fields.length !== 5) return form;
  const [m, h, d, , w] = fields;
  if (m.startsWith('*/') && h === '*') return { ...form, kind: 'interval_min', minutes: stepOf(m, 5) };
  if (m === '0' && h.startsWith('*/')) return { ...form, kind: 'interval_hour', hours: stepOf(h, 1) };
  if (!DIGITS.test(m) || !DIGITS.test(h)) return form;
  const at = { ...form, minute: Number(m), hour: Number(h) };
  if (DIGITS.test(d) && w === '*') return { ...at, kind: 'monthly', day: Number(d) };
  if (d === '*' && /^\d$/.test(w)) return { ...at, kind: 'weekly', weekday: Number(w) === 0 ? 7 : Number(w) };
  if (d === '*' && w === '1-5') return { ...at, kind: 'weekday' };
  if (d === '*' && w === '*') return { ...at, kind: 'daily' };
  return form;
}

/** The expression a tab's values give. */
export function buildCron(form: CronForm): string {
  const time = `${clamp(form.minute, 0, 59)} ${clamp(form.hour, 0, 23)}`;
  switch (form.kind) {
    case 'interval_min':
      return `*/${clamp(form.minutes, 1, 59)} * * * *`;
    case 'interval_hour':
      return `0 */${clamp(form.hours, 1, 23)} * * *`;
    case 'daily':
      return `${time} * * *`;
    case 'weekday':
      return `${time} * * 1-5`;
    case 'weekly': {
      const day = clamp(form.weekday, 1, 7);
      return `${time} * * ${day === 7 ? 0 : day}`;
    }
    case 'monthly':
      return `${time} ${clamp(form.day, 1, 28)} * *`;
    case 'custom':
      return form.expr;
  }
}

const FIELD_BOUNDS: [number, number][] = [
  [0, 59],
  [0, 23],
  [1, 31],
  [1, 12],
  [0, 7],
];

function validItem(item: string, [min, max]: [number, number]): boolean {
  if (item === '') return false;
  const parts = item.split('/');
  if (parts.length > 2) return false;
  const [base, step] = parts;
  if (step !== undefined && (!DIGITS.test(step) || Number(step) < 1)) return false;
  if (base === '*') return step !== undefined;
  const inRange = (text: string) => DIGITS.test(text) && Number(text) >= min && Number(text) <= max;
  if (base.includes('-')) {
    const bounds = base.split('-');
    return bounds.length === 2 && inRange(bounds[0]) && inRange(bounds[1]) && Number(bounds[0]) <= Number(bounds[1]);
  }
  return inRange(base);
}

/** Whether the expression has five fields, each within its bounds. */
export function isValidCron(expr: string): boolean {
  const fields = cronFields(expr);
  if (fields.length !== 5) return false;
  return fields.every((field, index) => field === '*' || field.split(',').every((item) => validItem(item, FIELD_BOUNDS[index])));
}

/** Interface-text key and values of an expression's readable description; `text` when it has no shape of its own. */
export interface CronDescription {
  key?: string;
  values?: Record<string, string | number>;
  text?: string;
}

const pad = (value: string | number) => String(value).padStart(2, '0');
const WEEKDAY_SHORT = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

export function describeCron(expr: string): CronDescription {
  const fields = cronFields(expr);
  if (fields.length !== 5) return { key: 'scheduler.cron_invalid' };
  const [m, h, d, , w] = fields;
  if (m.startsWith('*/') && h === '*') return { key: 'scheduler.cron_every_n_min', values: { n: m.slice(2) } };
  if (m === '0' && h.startsWith('*/')) return { key: 'scheduler.cron_every_n_hour', values: { n: h.slice(2) } };
  if (DIGITS.test(m) && DIGITS.test(h)) {
    const time = `${pad(h)}:${pad(m)}`;
    if (DIGITS.test(d) && w === '*') return { key: 'scheduler.cron_monthly', values: { dom: d, time } };
    if (d === '*' && /^\d$/.test(w)) return { key: 'scheduler.cron_weekly', values: { day: WEEKDAY_SHORT[Number(w) % 7], time } };
    if (d === '*' && w === '1-5') return { key: 'scheduler.cron_weekdays', values: { time } };
    if (d === '*' && w === '*') return { key: 'scheduler.cron_daily', values: { time } };
  }
  return { text: expr };
}

/** " (UTC)" or the zone's last path part in brackets, underscores as blanks. */
export function zoneSuffix(tz: string | null | undefined): string {
  if (!tz || tz === 'UTC') return ' (UTC)';
  return ` (${(tz.split('/').pop() ?? tz).replaceAll('_', ' ')})`;
}

/** The short description of a schedule row. */
export function shortCron(expr: string): CronDescription {
  const parts = expr.split(' ');
  if (parts.length !== 5) return { text: expr };
  const [m, h, , , w] = parts;
  if (m === '*' && h === '*') return { key: 'scheduler.short_every_minute' };
  if (m.startsWith('*/')) return { key: 'scheduler.cron_every_n_min', values: { n: m.slice(2) } };
  if (h.startsWith('*/')) return { key: 'scheduler.short_every_n_hours', values: { n: h.slice(2) } };
  if (DIGITS.test(m) && DIGITS.test(h)) {
    const time = `${h}:${pad(m)}`;
    if (w === '1-5') return { key: 'scheduler.short_weekdays', values: { time } };
    if (w === '0' || w === '7') return { key: 'scheduler.short_weekly', values: { time } };
    return { text: time };
  }
  return { text: expr };
}

export const TIME_ZONES = [
  'UTC',
  'America/New_York',
  'America/Chicago',
  'America/Denver',
  'America/Los_Angeles',
  'America/Sao_Paulo',
  'Europe/London',
  'Europe/Berlin',
  'Europe/Paris',
  'Europe/Rome',
  'Europe/Moscow',
  'Asia/Dubai',
  'Asia/Kolkata',
  'Asia/Shanghai',
  'Asia/Tokyo',
  'Australia/Sydney',
  'Pacific/Auckland',
];

/** The zones offered, an initial zone not in the list put first. */
export function zoneChoices(initial: string | null | undefined): string[] {
  return initial && !TIME_ZONES.includes(initial) ? [initial, ...TIME_ZONES] : TIME_ZONES;
}

export function browserZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

// ---- delivery targets --------------------------------------------------------

export type DeliveryTarget =
  | { type: 'channel'; channel_type: string; recipient: string; thread_id?: string; account_id?: string }
  | { type: 'webhook'; url: string; auth_header?: string }
  | { type: 'local_file'; path: string; append: boolean }
  | { type: 'email'; to: string; subject_template?: string };

export const CHANNEL_TYPES: [string, string][] = [
  ['bluesky', 'Bluesky'],
  ['dingtalk', 'DingTalk'],
  ['discord', 'Discord'],
  ['feishu', 'Feishu / Lark'],
  ['google_chat', 'Google Chat'],
  ['gotify', 'Gotify'],
  ['line', 'LINE'],
  ['mastodon', 'Mastodon'],
  ['matrix', 'Matrix'],
  ['mattermost', 'Mattermost'],
  ['teams', 'Microsoft Teams'],
  ['nextcloud', 'Nextcloud Talk'],
  ['ntfy', 'ntfy'],
  ['qq', 'QQ'],
  ['reddit', 'Reddit'],
  ['rocketchat', 'Rocket.Chat'],
  ['signal', 'Signal'],
  ['slack', 'Slack'],
  ['telegram', 'Telegram'],
  ['twitch', 'Twitch'],
  ['webex', 'Webex'],
  ['wechat', 'WeChat'],
  ['wecom', 'WeCom'],
  ['whatsapp', 'WhatsApp'],
  ['zulip', 'Zulip'],
];

/** The fields of the add-target form, as typed. */
export interface TargetDraft {
  type: DeliveryTarget['type'];
  channel_type: string;
  recipient: string;
  thread_id: string;
  account_id: string;
  url: string;
  auth_header: string;
  path: string;
  append: boolean;
  to: string;
  subject_template: string;
}

export const EMPTY_TARGET_DRAFT: TargetDraft = {
  type: 'channel',
  channel_type: 'telegram',
  recipient: '',
  thread_id: '',
  account_id: '',
  url: '',
  auth_header: '',
  path: '',
  append: true,
  to: '',
  subject_template: '',
};

function parseIpv4(host: string): number[] | null {
  const parts = host.split('.');
  if (parts.length !== 4 || !parts.every((part) => /^\d{1,3}$/.test(part))) return null;
  const octets = parts.map(Number);
  return octets.every((octet) => octet <= 255) ? octets : null;
}

function ipv4Refused([a, b]: number[]): boolean {
  return (
    a === 0 ||
    a === 10 ||
    a === 127 ||
    (a === 100 && b >= 64 && b <= 127) ||
    (a === 169 && b === 254) ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168)
  );
}

/** The eight 16-bit groups of an IPv6 address, or null when it is not one. */
function parseIpv6(host: string): number[] | null {
  if (!host.includes(':')) return null;
  let text = host;
  const lastColon = text.lastIndexOf(':');
  const last = text.slice(lastColon + 1);
  if (last.includes('.')) {
    // A dotted IPv4 tail stands for the last two groups.
    const v4 = parseIpv4(last);
    if (!v4) return null;
    text = `${text.slice(0, lastColon + 1)}${((v4[0] << 8) | v4[1]).toString(16)}:${((v4[2] << 8) | v4[3]).toString(16)}`;
  }
  const halves = text.split('::');
  if (halves.length > 2) return null;
  const groups = (part: string) => (part === '' ? [] : part.split(':'));
  const head = groups(halves[0]);
  const rest = halves.length === 2 ? groups(halves[1]) : [];
  if (![...head, ...rest].every((part) => /^[0-9a-f]{1,4}$/.test(part))) return null;
  const known = head.length + rest.length;
  if (halves.length === 1 ? known !== 8 : known > 7) return null;
  const zeros = halves.length === 2 ? new Array<string>(8 - known).fill('0') : [];
  return [...head, ...zeros, ...rest].map((part) => Number.parseInt(part, 16));
}

function ipv6Refused(groups: number[]): boolean {
  if (groups.slice(0, 7).every((g) => g === 0) && (groups[7] === 0 || groups[7] === 1)) return true;
  if ((groups[0] & 0xfe00) === 0xfc00 || (groups[0] & 0xffc0) === 0xfe80 || (groups[0] & 0xff00) === 0xff00) return true;
  if (groups.slice(0, 5).every((g) => g === 0) && (groups[5] === 0 || groups[5] === 0xffff)) {
    return ipv4Refused([groups[6] >> 8, groups[6] & 0xff, groups[7] >> 8, groups[7] & 0xff]);
  }
  return false;
}

const METADATA_NAMES = ['metadata', 'metadata.google.internal', 'metadata.goog', 'instance-data', 'instance-data.ec2.internal', 'metadata.azure.com'];

/** Whether a webhook may not point at this host (loopback, private, link-local, metadata service). */
export function webhookHostRefused(rawHost: string): boolean {
  const host = rawHost.toLowerCase().replace(/^\[|\]$/g, '');
  const v4 = parseIpv4(host);
  if (v4) return ipv4Refused(v4);
  const v6 = parseIpv6(host);
  if (v6) return ipv6Refused(v6);
  if (host.includes(':')) return true;
  return host === 'localhost' || METADATA_NAMES.includes(host) || host.endsWith('.localhost') || host.endsWith('.internal');
}

/** The target the draft describes, or the interface-text key of the first check it fails. */
export function targetFromDraft(draft: TargetDraft): { target: DeliveryTarget } | { error: string } {
  const trim = (value: string) => value.trim();
  const optional = <K extends string>(key: K, value: string) => (trim(value) ? { [key]: trim(value) } : {});
  switch (draft.type) {
    case 'channel':
      if (!trim(draft.channel_type)) return { error: 'scheduler.target_channel_required' };
      if (!trim(draft.recipient)) return { error: 'scheduler.target_recipient_required' };
      return {
        target: {
          type: 'channel',
          channel_type: trim(draft.channel_type),
          recipient: trim(draft.recipient),
          ...optional('thread_id', draft.thread_id),
          ...optional('account_id', draft.account_id),
        },
      };
    case 'webhook': {
      const url = trim(draft.url);
      if (!url) return { error: 'scheduler.target_url_required' };
      let parsed: URL;
      try {
        parsed = new URL(url);
      } catch {
        return { error: 'scheduler.target_url_scheme' };
      }
      if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return { error: 'scheduler.target_url_scheme' };
      if (webhookHostRefused(parsed.hostname)) return { error: 'scheduler.target_url_host' };
      return { target: { type: 'webhook', url, ...optional('auth_header', draft.auth_header) } };
    }
    case 'local_file': {
      const path = trim(draft.path);
      if (!path) return { error: 'scheduler.target_path_required' };
      if (path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path)) return { error: 'scheduler.target_path_absolute' };
      if (path.split(/[\\/]/).includes('..')) return { error: 'scheduler.target_path_parent' };
      return { target: { type: 'local_file', path, append: draft.append } };
    }
    case 'email':
      if (!trim(draft.to)) return { error: 'scheduler.target_email_required' };
      return { target: { type: 'email', to: trim(draft.to), ...optional('subject_template', draft.subject_template) } };
  }
}

/** The chip text of a target in a schedule row. */
export function targetChip(target: DeliveryTarget): string {
  switch (target.type) {
    case 'channel':
      return `${target.channel_type}: ${target.recipient}`;
    case 'webhook':
      return 'webhook';
    case 'local_file':
      return `file:${target.path}`;
    case 'email':
      return `email:${target.to}`;
  }
}

/** The summary of a target in the target editor. */
export function targetSummary(target: DeliveryTarget): string {
  switch (target.type) {
    case 'channel':
      return `${target.channel_type} → ${target.recipient}${target.thread_id ? ` · thread:${target.thread_id}` : ''}${target.account_id ? ` · acct:${target.account_id}` : ''}`;
    case 'webhook':
      return target.url;
    case 'local_file':
      return `${target.append ? 'append' : 'overwrite'} ${target.path}`;
    case 'email':
      return `${target.to}${target.subject_template ? ` · ${target.subject_template}` : ''}`;
  }
}

/** The targets of a schedule record that carry a known type. */
export function targetsOf(value: unknown): DeliveryTarget[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (item): item is DeliveryTarget =>
      typeof item === 'object' && item !== null && ['channel', 'webhook', 'local_file', 'email'].includes((item as { type?: string }).type ?? ''),
  );
}
