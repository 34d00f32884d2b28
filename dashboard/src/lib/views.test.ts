import { describe, expect, it, vi } from 'vitest';
import {
  channelLiveness,
  diffHasChanges,
  latestSession,
  lineDiff,
  pinnedFirst,
  providerAuthClass,
  providerNeedsNoKey,
  radurStateVariant,
  triggerPatternSummary,
} from './views';

describe('line diff', () => {
  it('aligns lines and ignores one trailing line feed', () => {
    expect(lineDiff('a\nb\n', 'a\nc')).toEqual([
      { kind: 'context', text: 'a' },
      { kind: 'remove', text: 'b' },
      { kind: 'add', text: 'c' },
    ]);
    expect(diffHasChanges(lineDiff('x\n', 'x'))).toBe(false);
    expect(lineDiff('', 'n')).toEqual([{ kind: 'add', text: 'n' }]);
  });

  it('gives up on alignment past the size limit', () => {
    const text = (tag: string) => Array.from({ length: 5_000 }, (_, i) => `${tag}${i % 3}`).join('\n');
    const diff = lineDiff(text('a'), text('a'));
    expect(diff).toHaveLength(10_000);
    expect(diff.slice(0, 5_000).every((line) => line.kind === 'remove')).toBe(true);
    expect(diff.slice(5_000).every((line) => line.kind === 'add')).toBe(true);
  });
});

describe('channel liveness', () => {
  it.each([
    [{ configured: false, supervised: true, connected: true }, 'unconfigured'],
    [{ supervised: false }, 'not_supervised'],
    [{ supervised: true, connected: true }, 'connected'],
    [{ supervised: true, connected: true, messages_sent: 1 }, 'active'],
    [{ supervised: true, connected: true, last_error: 'slow' }, 'degraded'],
    [{ supervised: true, connected: true, last_error: '   ' }, 'connected'],
    [{ supervised: true, connected: false, last_error: 'down' }, 'failed'],
    [{ supervised: true, connected: false, started_at: '2026-01-01' }, 'stopped'],
    [{ supervised: true, connected: false }, 'starting'],
  ])('%j is %s', (record, state) => expect(channelLiveness(record).state).toBe(state));

  it('reports an error that is not text and warns once', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(channelLiveness({ supervised: true, connected: false, last_error: { code: 1 } })).toEqual({
      state: 'failed',
      error: 'Invalid last_error payload',
    });
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });
});

describe('records to labels', () => {
  it.each([
    [null, null],
    ['cron', 'cron'],
    [{ lifecycle: true }, 'lifecycle'],
    [{ message: { contains: 'hi', count: 2, empty: '' } }, 'message: hi 2'],
    [{ message: {} }, 'message'],
    [{ a: 1, b: 2 }, null],
    [[1], null],
  ])('trigger pattern %j summarises as %s', (pattern, expected) => expect(triggerPatternSummary(pattern)).toBe(expected));

  it('classifies agent states and provider authentication', () => {
    expect(radurStateVariant('RUNNING')).toBe('success');
    expect(radurStateVariant('crashed')).toBe('error');
    expect(radurStateVariant('terminated')).toBe('default');
    expect(providerAuthClass('Validated_Key')).toBe('configured');
    expect(providerAuthClass('invalid_key')).toBe('invalid');
    expect(providerAuthClass('missing')).toBe('missing');
    expect(providerNeedsNoKey({ auth_status: 'configured_cli', base_url: 'x', key_required: true })).toBe(true);
    expect(providerNeedsNoKey({ base_url: 'http://x', key_required: false })).toBe(false);
  });

  it('finds the latest session, the first when no time parses, and lists pinned ones first', () => {
    expect(latestSession([])).toBeNull();
    expect(latestSession([{ session_id: 'x', created_at: 'bad' }, { session_id: 'y', created_at: 'worse' }])).toBe('x');
    expect(
      latestSession([
        { session_id: 'old', created_at: '2026-01-01T00:00:00Z' },
        { session_id: 'bad', created_at: 'bad' },
        { session_id: 'new', created_at: '2026-02-01T00:00:00Z' },
      ]),
    ).toBe('new');
    const ordered = pinnedFirst([
      { session_id: 'a', created_at: '2026-03' },
      { session_id: 'p', created_at: '2026-01', pinned: true },
      { session_id: 'b', created_at: '2026-04' },
    ]);
    expect(ordered.map((s) => s.session_id)).toEqual(['p', 'b', 'a']);
  });
});
