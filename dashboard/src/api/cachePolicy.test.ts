import { describe, expect, it } from 'vitest';
import { CACHE_DEFAULTS, READ_POLICY, SECOND, createQueryClient, mergeReadOptions } from './cachePolicy';
import { MESSAGE_CACHE_TTL_MS, MessageCache } from '../chat/messageCache';

describe('cache policy', () => {
  it('sets the dashboard defaults on the query cache', () => {
    const defaults = createQueryClient().getDefaultOptions().queries!;
    expect(defaults).toMatchObject({ retry: 1, refetchOnWindowFocus: false, staleTime: 30 * SECOND, refetchIntervalInBackground: false });
    expect(CACHE_DEFAULTS.staleTime).toBe(30_000);
  });

  it.each([
    ['agentList', 30, 30],
    ['agentSessions', 10, undefined],
    ['agentSession', 300, undefined],
    ['snapshot', 5, 5],
    ['commands', 300, undefined],
    ['pendingApprovals', 3, 5],
  ] as const)('%s is fresh for %ss and polled every %ss', (name, fresh, polled) => {
    expect(READ_POLICY[name].staleTime).toBe(fresh * SECOND);
    expect(READ_POLICY[name].refetchInterval).toBe(polled === undefined ? undefined : polled * SECOND);
  });

  it('never retries who-am-I and takes only enabled, staleTime and refetchInterval from callers', () => {
    expect(mergeReadOptions('whoami').retry).toBe(0);
    expect(mergeReadOptions('whoami')).toMatchObject({ staleTime: 0, gcTime: 0 });
    expect(mergeReadOptions('userAvatar')).toMatchObject({ staleTime: 300_000, retry: 0 });
    const merged = mergeReadOptions('agentList', { enabled: false, staleTime: 1, refetchInterval: 2, retry: 9 } as never);
    expect(merged).toEqual({ staleTime: 1, refetchInterval: 2, enabled: false });
  });
});

describe('session message cache', () => {
  it('keeps 41 entries after a 51st write with none expired', () => {
    const cache = new MessageCache<number>(() => 0);
    for (let i = 0; i < 50; i += 1) cache.set(`a:${i}`, i);
    cache.set('a:new', 99);
    expect(cache.size).toBe(41);
    expect(cache.get('a:9')).toBeUndefined();
    expect(cache.get('a:10')).toBe(10);
    expect(cache.get('a:new')).toBe(99);
  });

  it('drops expired entries first, counts a rewritten key as newest, and deletes one agent at a time', () => {
    let now = 0;
    const cache = new MessageCache<number>(() => now);
    cache.set('a:old', 1);
    now = 10;
    for (let i = 0; i < 49; i += 1) cache.set(`b:${i}`, i);
    cache.set('b:0', 100);
    now = MESSAGE_CACHE_TTL_MS;
    cache.set('c:', 5);
    expect(cache.size).toBe(50);
    expect(cache.get('a:old')).toBeUndefined();
    cache.deleteAgent('b');
    expect(cache.size).toBe(1);
    now += MESSAGE_CACHE_TTL_MS;
    expect(cache.get('c:')).toBeUndefined();
  });
});

describe('reads of routes this build lacks', () => {
  it('are neither retried nor polled after a 501, while other failures keep the policy', async () => {
    const { ApiError } = await import('./client');
    const { readOptions } = await import('./cachePolicy');
    const options = readOptions('snapshot');
    const notBuilt = new ApiError(501, 'not_implemented', 'not implemented yet');
    const broken = new ApiError(500, 'internal', 'boom');
    expect(options.retry(0, notBuilt)).toBe(false);
    expect(options.retry(0, broken)).toBe(true);
    expect(options.retry(1, broken)).toBe(false);
    const query = (error: unknown) => ({ state: { error } }) as never;
    expect(options.refetchInterval(query(notBuilt))).toBe(false);
    expect(options.refetchInterval(query(broken))).toBe(5 * SECOND);
    expect(options.refetchInterval(query(null))).toBe(5 * SECOND);
    expect(readOptions('agentDetail').refetchInterval(query(null))).toBe(false);
  });
});
