import { QueryClientProvider } from '@tanstack/react-query';
import { RouterProvider, createMemoryHistory, createRouter } from '@tanstack/react-router';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { getJson, storeToken } from '../api/client';
import { createQueryClient } from '../api/cachePolicy';
import en from '../i18n/locales/en';
import { routeTree } from './routes';

beforeAll(async () => {
  await i18next.use(initReactI18next).init({ resources: { en: { translation: en } }, lng: 'en' });
});

beforeEach(() => {
  window.scrollTo = () => {};
  window.sessionStorage.clear();
  window.localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

type Routes = Record<string, (init?: RequestInit) => Response>;

function daemon(routes: Routes) {
  const fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
    const path = String(url).split('?')[0];
    const handler = routes[path];
    return handler ? handler(init) : new Response(JSON.stringify({ error: { code: 'not_found', message: 'nope' } }), { status: 404 });
  });
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

const json = (body: unknown, status = 200) => () => new Response(JSON.stringify(body), { status });

function renderApp(path: string) {
  const router = createRouter({ routeTree, basepath: '/dashboard', history: createMemoryHistory({ initialEntries: [path] }) });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return router;
}

describe('sign-in gate', () => {
  it('lets everyone in with mode none and offers no log-out', async () => {
    daemon({ '/api/auth/dashboard-check': json({ mode: 'none', sso_providers: [] }), '/api/version': json({ version: '1.2.3' }) });
    const router = renderApp('/dashboard/');
    expect(await screen.findByTestId('page-title')).toHaveProperty('textContent', 'Overview');
    expect(router.history.location.pathname).toBe('/dashboard/overview');
    expect(screen.queryByTestId('sign-in-dialog')).toBeNull();
    await waitFor(() => expect(screen.getByTestId('version').textContent).toBe('v1.2.3 · prod'));
    fireEvent.click(screen.getByTestId('user-menu-button'));
    expect(screen.queryByTestId('logout')).toBeNull();
  });

  it('drops a stored token the daemon rejects and asks to sign in', async () => {
    storeToken('stale');
    daemon({ '/api/auth/dashboard-check': json({ mode: 'api_key' }), '/api/security': json({}, 401) });
    renderApp('/dashboard/agents');
    expect(await screen.findByTestId('sign-in-api-key')).toBeTruthy();
    expect(window.sessionStorage.getItem('corvexa-api-key')).toBeNull();
  });

  it('signs in with a password, lands on the overview, and returns to sign-in on a later 401', async () => {
    daemon({
      '/api/auth/dashboard-check': json({ mode: 'credentials' }),
      '/api/auth/dashboard-login': json({ ok: true, token: 'fresh' }),
      '/api/agents': json({ error: { code: 'unauthorized', message: 'expired' } }, 401),
    });
    const router = renderApp('/dashboard/chat');
    fireEvent.change(await screen.findByTestId('sign-in-username'), { target: { value: 'admin' } });
    fireEvent.change(screen.getByTestId('sign-in-password'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByTestId('sign-in-submit'));
    expect(await screen.findByTestId('page-title')).toHaveProperty('textContent', 'Overview');
    expect(router.history.location.pathname).toBe('/dashboard/overview');
    await act(async () => {
      await getJson('/api/agents').catch(() => {});
    });
    expect(await screen.findByTestId('sign-in-dialog')).toBeTruthy();
    expect(window.sessionStorage.getItem('corvexa-api-key')).toBeNull();
  });
});
