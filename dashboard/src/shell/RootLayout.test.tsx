import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { getJson, storeToken } from '../api/client';
import { daemon, json, renderApp, setUpAppTests } from '../test-app';

setUpAppTests();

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
