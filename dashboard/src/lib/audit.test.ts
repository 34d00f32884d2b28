import { describe, expect, it } from 'vitest';
import {
  activeFilters,
  auditQuery,
  channelChoices,
  detailFolds,
  entriesOf,
  filterOf,
  groupByDay,
  localMinuteOf,
  parseLocalMinute,
  permalink,
  quickRangeFrom,
  searchOf,
  shortId,
  validateAuditSearch,
} from './audit';

describe('audit filter in the address', () => {
  it.each([
    [{ user: ' alice ', limit: '200', seq: '7' }, { user: 'alice', seq: 7 }],
    [{ limit: 50, action: 'ShellExec' }, { limit: 50, action: 'ShellExec' }],
    [{ limit: '0', seq: '-1', radur: '', to: 3 }, {}],
    [{ limit: '999999' }, { limit: 10_000 }],
    [{ limit: '2.5', channel: 'cron', other: 'x' }, { channel: 'cron' }],
  ])('reads %j as %j', (raw, kept) => expect(validateAuditSearch(raw)).toEqual(kept));

  it('leaves the default limit and empty values out of the address and gets them back', () => {
    const filter = filterOf({ action: 'RadurSpawn' });
    expect(filter.limit).toBe(200);
    expect(searchOf({ ...filter, user: '  ' })).toEqual({ action: 'RadurSpawn' });
    expect(searchOf({ limit: 20 }, 3)).toEqual({ limit: 20, seq: 3 });
    expect(activeFilters({ limit: 200, radur: 'r1', user: 'u', to: ' ' })).toEqual([
      ['user', 'u'],
      ['radur', 'r1'],
    ]);
  });

  it('builds a permalink that reopens the entry under the same filter', () => {
    const link = permalink('http://127.0.0.1:4545', { limit: 200, channel: 'api' }, 12);
    expect(link).toBe('http://127.0.0.1:4545/dashboard/audit?channel=api&seq=12');
    expect(validateAuditSearch(Object.fromEntries(new URL(link).searchParams))).toEqual({ channel: 'api', seq: 12 });
  });
});

describe('audit query', () => {
  it('sends a local morning bound as the UTC instant of that moment and drops bounds that do not parse', () => {
    const params = auditQuery({ limit: 200, from: '2026-03-04T08:15', to: '2026-02-30T10:00', user: ' ', action: 'ToolInvoke' });
    expect(params.get('from')).toBe(new Date(2026, 2, 4, 8, 15).toISOString());
    expect(params.has('to')).toBe(false);
    expect(params.has('user')).toBe(false);
    expect(params.get('action')).toBe('ToolInvoke');
    expect(params.get('limit')).toBe('200');
  });

  it.each(['2026-13-01T00:00', '2026-01-01T24:00', '2026-01-01 10:00', 'yesterday', '2026-04-31T12:00'])('refuses %j as a moment', (text) =>
    expect(parseLocalMinute(text)).toBeNull(),
  );

  it('sets quick ranges back from now, "today" from local midnight', () => {
    const now = new Date(2026, 5, 10, 14, 30);
    expect(quickRangeFrom('1h', now)).toBe('2026-06-10T13:30');
    expect(quickRangeFrom('24h', now)).toBe('2026-06-09T14:30');
    expect(quickRangeFrom('today', now)).toBe('2026-06-10T00:00');
    expect(quickRangeFrom('7d', now)).toBe(localMinuteOf(new Date(now.getTime() - 604_800_000)));
    expect(quickRangeFrom('30d', now)).toBe(localMinuteOf(new Date(now.getTime() - 2_592_000_000)));
  });
});

describe('audit rows', () => {
  it('groups by local day with a tally of outcomes, unparsable times under unknown', () => {
    const now = new Date(2026, 0, 2, 12, 0);
    const at = (day: number, hour: number) => new Date(2026, 0, day, hour).toISOString();
    const groups = groupByDay(
      [
        { seq: 5, timestamp: at(2, 11), outcome: 'ok' },
        { seq: 4, timestamp: at(2, 1), outcome: 'denied' },
        { seq: 3, timestamp: at(1, 23), outcome: 'error' },
        { seq: 2, timestamp: 'garbage', outcome: 'weird' },
        { seq: 1, timestamp: at(1, 1), outcome: ' OK ' },
        { seq: 0, timestamp: at(0, 9), outcome: 'ok' },
      ],
      now,
    );
    expect(groups.map((group) => [group.key, group.entries.map((entry) => entry.seq)])).toEqual([
      ['today', [5, 4]],
      ['yesterday', [3, 1]],
      ['unknown', [2]],
      ['2025-12-31', [0]],
    ]);
    expect(groups[0].tally).toEqual({ ok: 1, denied: 1, error: 0, other: 0 });
    expect(groups[1].tally).toEqual({ ok: 1, denied: 0, error: 1, other: 0 });
    expect(groups[2].tally.other).toBe(1);
  });

  it('shortens long ids, folds long or multi-line details and collects channel choices', () => {
    expect(shortId('0123456789abcdef')).toBe('0123456789abcdef');
    expect(shortId('0123456789abcdefXYZW')).toBe('01234567…XYZW');
    expect([detailFolds('x'.repeat(200)), detailFolds('x'.repeat(201)), detailFolds('a\nb'), detailFolds(undefined)]).toEqual([false, true, true, false]);
    expect(channelChoices(['telegram', ' api '], [{ channel: 'webhook' }, { channel: null }, { channel: 'cron' }])).toEqual([
      'api',
      'cli',
      'cron',
      'dashboard',
      'system',
      'telegram',
      'webhook',
    ]);
  });

  it('reads entries from either answer shape and skips what is not a record', () => {
    expect(entriesOf({ entries: [{ seq: 1 }, 'x'] })).toEqual([{ seq: 1 }]);
    expect(entriesOf({ items: [{ seq: 2 }], total: 1 })).toEqual([{ seq: 2 }]);
    expect(entriesOf(null)).toEqual([]);
  });
});
