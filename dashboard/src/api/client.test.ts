import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ApiError,
  DEADLINE_MS,
  buildWebSocketTarget,
  checkDashboardAuth,
  dashboardLogin,
  deleteJson,
  downloadPath,
  errorDisplay,
  fetchAuthenticatedImage,
  getJson,
  getToken,
  postJson,
  setUnauthorizedHandler,
  startEarlyAuthChecks,
  storeToken,
  TOKEN_KEY,
  verifyStoredToken,
} from './client';

type FetchArgs = [string, RequestInit | undefined];

function answer(status: number, body: string, init: ResponseInit = {}) {
  return new Response(status === 204 ? null : body, { status, ...init });
}

/** A fetch that never answers but rejects when its signal aborts, as the browser's does. */
function hangingFetch() {
  return vi.fn((_url: string, init?: RequestInit) => {
    return new Promise<Response>((_resolve, reject) => {
      init?.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
    });
  });
}

beforeEach(() => {
  window.sessionStorage.clear();
  window.localStorage.clear();
  setUnauthorizedHandler(null);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('common headers', () => {
  it('carry language, bearer token and surface; no Authorization without a token', async () => {
    const fetchMock = vi.fn(async (..._args: FetchArgs) => answer(200, '{}'));
    vi.stubGlobal('fetch', fetchMock);
    window.localStorage.setItem('i18nextLng', 'ru');

    await getJson('/api/agents');
    let headers = new Headers(fetchMock.mock.calls[0][1]?.headers);
    expect(headers.get('Accept-Language')).toBe('ru');
    expect(headers.get('Authorization')).toBeNull();
    expect(headers.get('X-Corvexa-Surface')).toBe('dashboard');

    storeToken('secret-token');
    await postJson('/api/agents', { a: 1 });
    headers = new Headers(fetchMock.mock.calls[1][1]?.headers);
    expect(headers.get('Authorization')).toBe('Bearer secret-token');
    expect(headers.get('Content-Type')).toBe('application/json');
  });

  it('stores the token in session storage only and still reads a stale local copy', () => {
    window.localStorage.setItem(TOKEN_KEY, 'old');
    expect(getToken()).toBe('old');
    storeToken('new');
    expect(window.sessionStorage.getItem(TOKEN_KEY)).toBe('new');
    expect(window.localStorage.getItem(TOKEN_KEY)).toBeNull();
  });

  it('offer the bearer sub-protocol to sockets only when a token is stored', () => {
    expect(buildWebSocketTarget('/api/agents/a/ws')).toEqual({ url: `ws://${window.location.host}/api/agents/a/ws`, protocols: [] });
    storeToken('k');
    expect(buildWebSocketTarget('/x').protocols).toEqual(['bearer.k']);
  });
});

describe('ApiError.fromResponse', () => {
  const cases: { name: string; status: number; statusText?: string; body: string; code: string; message: string }[] = [
    {
      name: 'error object code wins over the top-level code',
      status: 400,
      body: JSON.stringify({ error: { code: 'bad_thing', message: 'Bad thing' }, code: 'top' }),
      code: 'bad_thing',
      message: 'Bad thing',
    },
    {
      name: 'an error object without code keeps the default even with a top-level code',
      status: 409,
      body: JSON.stringify({ error: { message: 'Conflict here' }, code: 'top' }),
      code: 'HTTP_409',
      message: 'Conflict here',
    },
    { name: 'a bare detail string', status: 422, body: JSON.stringify({ detail: 'Nope' }), code: 'HTTP_422', message: 'Nope' },
    { name: 'a string error with a top-level code', status: 404, body: JSON.stringify({ error: 'Missing', code: 'not_found' }), code: 'not_found', message: 'Missing' },
    { name: 'not JSON, with a status text', status: 502, statusText: 'Bad Gateway', body: '<html>', code: 'HTTP_502', message: 'Bad Gateway' },
    { name: 'not JSON, no status text', status: 500, body: 'oops', code: 'HTTP_500', message: 'HTTP 500' },
  ];
  it.each(cases)('$name', async ({ status, statusText, body, code, message }) => {
    const error = await ApiError.fromResponse(answer(status, body, { statusText }));
    expect(error).toBeInstanceOf(ApiError);
    expect(error.name).toBe('ApiError');
    expect([error.status, error.code, error.message]).toEqual([status, code, message]);
  });

  it('shows as the status in brackets followed by the message', () => {
    expect(errorDisplay(new ApiError(403, 'forbidden', 'No'), 'x')).toBe('[403] No');
    expect(errorDisplay(new Error('plain'), 'x')).toBe('plain');
    expect(errorDisplay({}, 'fallback')).toBe('fallback');
  });
});

describe('request functions', () => {
  it('call the unauthorized handler once per burst of 401 answers and clear the token', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => answer(401, JSON.stringify({ error: { code: 'unauthorized', message: 'no' } }))));
    const handler = vi.fn();
    storeToken('t');
    setUnauthorizedHandler(handler);
    const results = await Promise.allSettled([getJson('/api/a'), getJson('/api/b')]);
    expect(results.map((result) => result.status)).toEqual(['rejected', 'rejected']);
    for (const result of results) expect((result as PromiseRejectedResult).reason).toMatchObject({ status: 401 });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(getToken()).toBe('');

    storeToken('again');
    await getJson('/api/c').catch(() => {});
    expect(handler).toHaveBeenCalledTimes(2);
  });

  it('resolve a DELETE answered 204 to an empty object', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => answer(204, '')));
    await expect(deleteJson('/api/x')).resolves.toEqual({});
  });

  it('reject a slow GET with the timeout text naming its deadline', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', hangingFetch());
    const pending = getJson('/api/slow');
    const assertion = expect(pending).rejects.toThrow('Request timeout after 30s - operation may still be running');
    await vi.advanceTimersByTimeAsync(DEADLINE_MS.read);
    await assertion;
  });

  it('reject a long POST only after its own deadline', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', hangingFetch());
    let settled = false;
    const pending = postJson('/api/agents/a/message', {}, { deadlineMs: DEADLINE_MS.long }).finally(() => {
      settled = true;
    });
    const assertion = expect(pending).rejects.toThrow('Request timeout after 300s');
    await vi.advanceTimersByTimeAsync(DEADLINE_MS.post);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(DEADLINE_MS.long - DEADLINE_MS.post);
    await assertion;
  });

  it('reject a POST aborted by its caller with "Aborted", not the timeout text', async () => {
    vi.stubGlobal('fetch', hangingFetch());
    const controller = new AbortController();
    const pending = postJson('/api/x', {}, { signal: controller.signal });
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError', message: 'Aborted' });
  });
});

describe('sign-in calls', () => {
  it('read the sign-in mode, dropping providers without an id; any failure is mode none', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () =>
        answer(200, JSON.stringify({ mode: 'hybrid', sso_providers: [{ id: 'gh', display_name: 'GitHub' }, { id: 'x' }, { display_name: 'nameless' }] })),
      ),
    );
    expect(await checkDashboardAuth()).toEqual({
      mode: 'hybrid',
      ssoProviders: [
        { id: 'gh', display_name: 'GitHub' },
        { id: 'x', display_name: 'x' },
      ],
    });
    vi.stubGlobal('fetch', vi.fn(async () => answer(500, 'down')));
    expect(await checkDashboardAuth()).toEqual({ mode: 'none', ssoProviders: [] });
  });

  it('store the token of a successful password sign-in and send no bearer header', async () => {
    storeToken('stale');
    const fetchMock = vi.fn(async (..._args: FetchArgs) => answer(200, JSON.stringify({ ok: true, token: 'fresh' })));
    vi.stubGlobal('fetch', fetchMock);
    await dashboardLogin('admin', 'pw');
    const init = fetchMock.mock.calls[0][1]!;
    expect(new Headers(init.headers).get('Authorization')).toBeNull();
    expect(JSON.parse(String(init.body))).toEqual({ username: 'admin', password: 'pw' });
    expect(getToken()).toBe('fresh');
  });

  it('verify the stored token: 401 clears it; an unreachable daemon is tried three times', async () => {
    storeToken('t');
    vi.stubGlobal('fetch', vi.fn(async () => answer(401, '{}')));
    expect(await verifyStoredToken()).toBe(false);
    expect(getToken()).toBe('');

    vi.useFakeTimers();
    storeToken('t');
    const down = vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    });
    vi.stubGlobal('fetch', down);
    const pending = verifyStoredToken();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await pending).toBe(false);
    expect(down).toHaveBeenCalledTimes(3);
    expect(getToken()).toBe('t');
  });
});

describe('early sign-in checks', () => {
  it('are asked once at boot and taken by the first check of each; later checks ask again', async () => {
    storeToken('t');
    const fetchMock = vi.fn(async (url: string) =>
      url.endsWith('/api/auth/dashboard-check') ? answer(200, JSON.stringify({ mode: 'credentials' })) : answer(200, '{}'),
    );
    vi.stubGlobal('fetch', fetchMock);
    startEarlyAuthChecks();
    expect(fetchMock.mock.calls.map((call) => call[0])).toEqual(['/api/auth/dashboard-check', '/api/security']);
    expect(await checkDashboardAuth()).toEqual({ mode: 'credentials', ssoProviders: [] });
    expect(await verifyStoredToken()).toBe(true);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    await checkDashboardAuth();
    await verifyStoredToken();
    expect(fetchMock).toHaveBeenCalledTimes(4);
  });

  it('skip the token check without a token, and a token stored after boot is checked afresh', async () => {
    const fetchMock = vi.fn(async (..._args: FetchArgs) => answer(200, '{}'));
    vi.stubGlobal('fetch', fetchMock);
    startEarlyAuthChecks();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    storeToken('later');
    expect(await verifyStoredToken()).toBe(true);
    expect(fetchMock.mock.calls[1][0]).toBe('/api/security');
    await checkDashboardAuth();
  });
});

describe('protected files', () => {
  it.each([
    ['/api/uploads/abc-1', true],
    ['/api/media/artifacts/x_2', true],
    ['/api/agents/a1/avatar', true],
    ['/api/users/me/avatar', true],
    ['/api/users/bob/avatar', false],
    ['/api/uploads/../config', false],
    ['/api/uploads/a/b', false],
  ])('image path %s allowed: %s', async (path, allowed) => {
    const fetchMock = vi.fn(async () => new Response('img'));
    vi.stubGlobal('fetch', fetchMock);
    const result = fetchAuthenticatedImage(path);
    if (allowed) await expect(result).resolves.toHaveProperty('size', 3);
    else await expect(result).rejects.toThrow('Authenticated image path is not allowed');
    expect(fetchMock).toHaveBeenCalledTimes(allowed ? 1 : 0);
  });

  it.each([
    ['https://other.example/api/uploads/f1?sig=1', '/api/uploads/f1'],
    ['/api/media/artifacts/m1#x', '/api/media/artifacts/m1'],
    ['  /api/uploads/f2?x  ', '/api/uploads/f2'],
    ['//other.example/api/uploads/f1', null],
    ['/api/agents/a/avatar', null],
    ['http://[bad/api/uploads/f1', null],
    ['', null],
  ])('download %s', (input, expected) => {
    expect(downloadPath(input)).toBe(expected);
  });
});
