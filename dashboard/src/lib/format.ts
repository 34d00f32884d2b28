// The one set of formatting functions every page uses for times, numbers,
// sizes and money, so that the same figure reads the same everywhere.

const DASH = '-';
const LONG_DASH = '—';

function toDate(value: string | number | null | undefined): Date | null {
  if (value === null || value === undefined || value === '') return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function formatDateTime(value: string | number | null | undefined): string {
  return toDate(value)?.toLocaleString() ?? DASH;
}

export function formatDate(value: string | number | null | undefined): string {
  return toDate(value)?.toLocaleDateString() ?? DASH;
}

export function formatTime(value: string | number | null | undefined): string {
  return toDate(value)?.toLocaleTimeString() ?? DASH;
}

/** "3 minutes ago", "yesterday", "in 2 hours" in the given language (the browser's when none). */
export function formatRelative(value: string | number | null | undefined, language?: string, now = Date.now()): string {
  const date = toDate(value);
  if (date === null) return DASH;
  const seconds = Math.round((date.getTime() - now) / 1000);
  const magnitude = Math.abs(seconds);
  const format = new Intl.RelativeTimeFormat(language, { numeric: 'auto' });
  if (magnitude < 60) return format.format(seconds, 'second');
  if (magnitude < 3_600) return format.format(Math.trunc(seconds / 60), 'minute');
  if (magnitude < 86_400) return format.format(Math.trunc(seconds / 3_600), 'hour');
  return format.format(Math.trunc(seconds / 86_400), 'day');
}

/** Whole units, truncated: 45s, 12m, 1h 2m, 1d 1h. */
export function formatDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return DASH;
  const whole = Math.trunc(seconds);
  if (whole < 60) return `${whole}s`;
  if (whole < 3_600) return `${Math.trunc(whole / 60)}m`;
  if (whole < 86_400) return `${Math.trunc(whole / 3_600)}h ${Math.trunc((whole % 3_600) / 60)}m`;
  return `${Math.trunc(whole / 86_400)}d ${Math.trunc((whole % 86_400) / 3_600)}h`;
}

export function formatNumber(value: number | null | undefined): string {
  return (value ?? 0).toLocaleString('en-US');
}

/** 1.2K, 3.4M, 5.6B from the absolute value; below 1,000 the plain number. */
export function formatCompact(value: number | null | undefined): string {
  const number = value ?? 0;
  if (!Number.isFinite(number)) return LONG_DASH;
  const magnitude = Math.abs(number);
  const scaled = (divisor: number, suffix: string) =>
    `${(number / divisor).toLocaleString('en-US', { minimumFractionDigits: 1, maximumFractionDigits: 1 })}${suffix}`;
  if (magnitude >= 999_950_000) return scaled(1e9, 'B');
  if (magnitude >= 999_950) return scaled(1e6, 'M');
  if (magnitude >= 1_000) return scaled(1e3, 'K');
  return formatNumber(number);
}

export function formatBytes(value: number | null | undefined): string {
  const raw = value ?? 0;
  if (!Number.isFinite(raw)) return LONG_DASH;
  const bytes = Math.max(0, raw);
  if (bytes < 1_024) return `${bytes} B`;
  const units = [' KB', ' MB', ' GB'];
  let scaled = bytes / 1_024;
  let unit = 0;
  while (scaled >= 1_024 && unit < units.length - 1) {
    scaled /= 1_024;
    unit += 1;
  }
  return `${scaled.toFixed(1)}${units[unit]}`;
}

// ---- money -----------------------------------------------------------------

export const DEFAULT_RUB_PER_USD = 80;
let rubPerUsd = DEFAULT_RUB_PER_USD;

/** The roubles per US dollar used for display; only finite values above 0 are taken. */
export function setDisplayRate(rate: number): void {
  if (Number.isFinite(rate) && rate > 0) rubPerUsd = rate;
}

export function displayRate(): number {
  return rubPerUsd;
}

const decimalsFor = (amount: number) => (Math.abs(amount) < 0.01 ? 4 : 2);

/** "$0.0040", "-$1.50"; other currencies in the Russian currency style. */
export function formatMoney(amount: number | null | undefined, currency = 'USD'): string {
  const value = amount ?? 0;
  const code = (currency || 'USD').toUpperCase();
  const decimals = decimalsFor(value);
  if (code === 'USD') return `${value < 0 ? '-' : ''}$${Math.abs(value).toFixed(decimals)}`;
  try {
    return value.toLocaleString('ru-RU', {
      style: 'currency',
      currency: code,
      minimumFractionDigits: decimals,
      maximumFractionDigits: decimals,
    });
  } catch {
    const number = value.toLocaleString('ru-RU', { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
    return code === 'RUB' ? `₽${number}` : `${code}\u00a0${number}`;
  }
}

/** Per-currency amounts: currency code to amount. */
export type Costs = Record<string, number> | null | undefined;

/** The daemon's list of per-currency amounts, as an amount per currency. */
export function costsOf(value: unknown): Record<string, number> {
  if (Array.isArray(value)) {
    const out: Record<string, number> = {};
    for (const entry of value as { currency?: string; amount?: number }[]) {
      if (entry && typeof entry.currency === 'string' && typeof entry.amount === 'number') out[entry.currency] = entry.amount;
    }
    return out;
  }
  return value && typeof value === 'object' ? (value as Record<string, number>) : {};
}

/** A usage record's cost: the non-zero per-currency amounts, else the US-dollar cost in roubles. */
export function formatCost(costs: Costs, costUsd?: number | null): string {
  const entries = Object.entries(costs ?? {}).filter(([, amount]) => Number.isFinite(amount) && amount !== 0);
  if (entries.length === 0) return formatMoney((costUsd ?? 0) * rubPerUsd, 'RUB');
  const text = entries.map(([code, amount]) => formatMoney(amount, code)).join(' + ');
  const foreign = entries.some(([code]) => code.toUpperCase() !== 'USD');
  return foreign && typeof costUsd === 'number' && Number.isFinite(costUsd) ? `${text} (≈ ${formatMoney(costUsd, 'USD')})` : text;
}

/** Adds the amounts of many records per upper-cased currency code. */
export function sumCosts(records: Costs[]): Record<string, number> {
  const total: Record<string, number> = {};
  for (const record of records) {
    for (const [code, amount] of Object.entries(record ?? {})) {
      if (!Number.isFinite(amount)) continue;
      const key = code.toUpperCase();
      total[key] = (total[key] ?? 0) + amount;
    }
  }
  return total;
}

export function sumAmounts(costs: Costs): number {
  return Object.values(costs ?? {}).reduce((sum, amount) => (Number.isFinite(amount) ? sum + amount : sum), 0);
}

// ---- texts -----------------------------------------------------------------

/** Cuts a text to `limit` characters and appends "…"; an empty value shows "-". */
export function truncate(value: string | null | undefined, limit = 8): string {
  if (!value) return DASH;
  return value.length > limit ? `${value.slice(0, limit)}…` : value;
}

/** "file_read" → "File Read"; an empty name reads "tool". */
export function humanizeToolName(name: string | null | undefined): string {
  const parts = (name ?? '').split(/[_.-]/).filter((part) => part !== '');
  if (parts.length === 0) return 'tool';
  return parts.map((part) => part[0].toUpperCase() + part.slice(1)).join(' ');
}

// ---- browser helpers -------------------------------------------------------

/** Copies through the clipboard, else a hidden text area and the copy command. */
export async function copyToClipboard(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the text-area copy
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  document.body.appendChild(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  }
  area.remove();
  return copied;
}

/** Saves bytes under a file name through a temporary object URL. */
/** Offers `data` as a file; its object address is released a second later, or sooner by the function returned. */
export function downloadBytes(data: BlobPart, fileName: string, type = 'application/octet-stream'): () => void {
  const url = URL.createObjectURL(new Blob([data], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    URL.revokeObjectURL(url);
  };
  setTimeout(release, 1_000);
  return release;
}

export const safeStorage = {
  get(key: string): string | null {
    try {
      return window.localStorage.getItem(key);
    } catch (error) {
      console.warn('local storage is unavailable', error);
      return null;
    }
  },
  set(key: string, value: string): void {
    try {
      window.localStorage.setItem(key, value);
    } catch (error) {
      console.warn('local storage is unavailable', error);
    }
  },
};
