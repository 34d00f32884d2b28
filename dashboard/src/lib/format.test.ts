import { afterEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_RUB_PER_USD,
  formatBytes,
  formatCompact,
  formatCost,
  formatDuration,
  formatMoney,
  formatRelative,
  humanizeToolName,
  setDisplayRate,
  sumCosts,
  truncate,
} from './format';

afterEach(() => setDisplayRate(DEFAULT_RUB_PER_USD));

describe('numbers and sizes', () => {
  it.each([
    [999, '999'],
    [999_949, '999.9K'],
    [999_950, '1.0M'],
    [-2_500, '-2.5K'],
    [999_950_000, '1.0B'],
    [Number.NaN, '—'],
  ])('compact %s reads %s', (value, expected) => expect(formatCompact(value)).toBe(expected));

  it.each([
    [1_023, '1023 B'],
    [1_024, '1.0 KB'],
    [5 * 1_024 * 1_024, '5.0 MB'],
    [-5, '0 B'],
    [Infinity, '—'],
  ])('bytes %s read %s', (value, expected) => expect(formatBytes(value)).toBe(expected));

  it.each([
    [45.9, '45s'],
    [600, '10m'],
    [3_725, '1h 2m'],
    [90_061, '1d 1h'],
    [-1, '-'],
    [Number.NaN, '-'],
  ])('duration %s reads %s', (value, expected) => expect(formatDuration(value)).toBe(expected));
});

describe('money', () => {
  it.each([
    [0.004, 'USD', '$0.0040'],
    [-1.5, 'USD', '-$1.50'],
    [12, 'usd', '$12.00'],
  ])('%s %s reads %s', (amount, currency, expected) => expect(formatMoney(amount, currency)).toBe(expected));

  it('shows a dollar cost without per-currency amounts in roubles at the display rate', () => {
    expect(formatCost(null, 0.5)).toContain('40');
    expect(formatCost(null, 0.5)).toMatch(/₽|RUB/);
    setDisplayRate(100);
    expect(formatCost({}, 0.5)).toContain('50');
    setDisplayRate(-3);
    expect(formatCost({}, 0.5)).toContain('50');
  });

  it('joins per-currency amounts and adds the dollar equivalent for foreign ones', () => {
    expect(formatCost({ USD: 1, EUR: 0 }, 1)).toBe('$1.00');
    const mixed = formatCost({ USD: 1, RUB: 80 }, 2);
    expect(mixed.startsWith('$1.00 + ')).toBe(true);
    expect(mixed.endsWith('(≈ $2.00)')).toBe(true);
  });

  it('sums amounts per upper-cased currency', () => {
    expect(sumCosts([{ usd: 1 }, { USD: 2, RUB: 3 }, null])).toEqual({ USD: 3, RUB: 3 });
  });
});

describe('texts and times', () => {
  it('truncates and humanises', () => {
    expect(truncate('0123456789')).toBe('01234567…');
    expect(truncate('')).toBe('-');
    expect(truncate('short')).toBe('short');
    expect(humanizeToolName('file_read')).toBe('File Read');
    expect(humanizeToolName('mcp.github-search')).toBe('Mcp Github Search');
    expect(humanizeToolName('')).toBe('tool');
  });

  it('writes relative times by unit and shows "-" for what does not parse', () => {
    const now = Date.parse('2026-01-02T00:00:00Z');
    expect(formatRelative('2026-01-01T23:59:30Z', 'en', now)).toBe('30 seconds ago');
    expect(formatRelative('2026-01-01T23:58:00Z', 'en', now)).toBe('2 minutes ago');
    expect(formatRelative('2026-01-01T00:00:00Z', 'en', now)).toBe('yesterday');
    expect(formatRelative('2026-01-02T03:00:00Z', 'en', now)).toBe('in 3 hours');
    expect(formatRelative('not a date', 'en', now)).toBe('-');
    expect(formatRelative(undefined)).toBe('-');
  });
});

describe('per-currency lists', () => {
  it('reads the daemon list form and the map form alike', async () => {
    const { costsOf } = await import('./format');
    expect(costsOf([{ currency: 'USD', amount: 1.5 }, { currency: 'RUB', amount: 80 }, { bad: 1 }])).toEqual({ USD: 1.5, RUB: 80 });
    expect(costsOf({ USD: 2 })).toEqual({ USD: 2 });
    expect(costsOf(null)).toEqual({});
  });
});
