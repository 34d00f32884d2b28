// The whole dashboard rendered for a test, against a daemon made of canned
// answers by path.

import { QueryClientProvider } from '@tanstack/react-query';
import { RouterProvider, createMemoryHistory, createRouter } from '@tanstack/react-router';
import { cleanup, render } from '@testing-library/react';
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, vi } from 'vitest';
import en from './i18n/locales/en';
import { createQueryClient } from './api/cachePolicy';
import { routeTree } from './shell/routes';
import { Toasts } from './shell/Toasts';

export type Routes = Record<string, (init?: RequestInit) => Response>;

/** Answers each request by its path (without the query); any other path is a 404. */
export function daemon(routes: Routes) {
  const fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
    const path = String(url).split('?')[0];
    const handler = routes[path];
    return handler ? handler(init) : new Response(JSON.stringify({ error: { code: 'not_found', message: 'nope' } }), { status: 404 });
  });
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

export const json = (body: unknown, status = 200) => () => new Response(JSON.stringify(body), { status });

/** The app as main.tsx mounts it, on a router of its own at `path`. */
export function renderApp(path: string) {
  const router = createRouter({ routeTree, basepath: '/dashboard', history: createMemoryHistory({ initialEntries: [path] }) });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <RouterProvider router={router} />
      <Toasts />
    </QueryClientProvider>,
  );
  return router;
}

/** The hooks every whole-app test file needs: English texts, clean storage, no stubs left over. */
export function setUpAppTests(): void {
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
}
