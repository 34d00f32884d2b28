import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { getToken } from '../api/client';
import en from '../i18n/locales/en';
import { SignInDialog } from './SignInDialog';

beforeAll(async () => {
  await i18next.use(initReactI18next).init({ resources: { en: { translation: en } }, lng: 'en' });
});

beforeEach(() => {
  window.sessionStorage.clear();
  window.localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

describe('sign-in dialog', () => {
  it('rejects an API key the daemon refuses and keeps no token', async () => {
    const fetchMock = vi.fn(async () => json(401, {}));
    vi.stubGlobal('fetch', fetchMock);
    const onSuccess = vi.fn();
    render(<SignInDialog mode="api_key" providers={[]} onSuccess={onSuccess} />);
    expect(screen.getByTestId('sign-in-submit')).toHaveProperty('disabled', true);
    fireEvent.change(screen.getByTestId('sign-in-api-key'), { target: { value: '  wrong-key  ' } });
    fireEvent.click(screen.getByTestId('sign-in-submit'));
    expect(await screen.findByTestId('sign-in-error')).toHaveProperty('textContent', 'Invalid API key.');
    const headers = new Headers((fetchMock.mock.calls[0] as unknown as [string, RequestInit])[1].headers);
    expect(headers.get('Authorization')).toBe('Bearer wrong-key');
    expect(getToken()).toBe('');
    expect(onSuccess).not.toHaveBeenCalled();
  });

  it('asks for the second factor, keeps only digits of the code and signs in with it', async () => {
    const bodies: Record<string, string>[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (_url: string, init: RequestInit) => {
        bodies.push(JSON.parse(String(init.body)));
        return bodies.length === 1 ? json(200, { ok: false, requires_totp: true }) : json(200, { ok: true, token: 'tok' });
      }),
    );
    const onSuccess = vi.fn();
    render(<SignInDialog mode="credentials" providers={[]} onSuccess={onSuccess} />);
    fireEvent.change(screen.getByTestId('sign-in-username'), { target: { value: ' admin ' } });
    fireEvent.change(screen.getByTestId('sign-in-password'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByTestId('sign-in-submit'));
    const code = await screen.findByTestId('sign-in-totp');
    fireEvent.change(code, { target: { value: '12 34 56 78' } });
    expect(code).toHaveProperty('value', '123456');
    fireEvent.click(screen.getByTestId('sign-in-submit'));
    await waitFor(() => expect(onSuccess).toHaveBeenCalledTimes(1));
    expect(bodies).toEqual([
      { username: 'admin', password: 'pw' },
      { username: 'admin', password: 'pw', totp_code: '123456' },
    ]);
    expect(getToken()).toBe('tok');
  });

  it('offers single sign-on first when providers exist, with encoded links', () => {
    render(<SignInDialog mode="hybrid" providers={[{ id: 'corp/sso', display_name: 'Corp' }]} onSuccess={() => {}} />);
    const link = screen.getByText('Sign in with Corp');
    expect(link.getAttribute('href')).toBe('/api/auth/login/corp%2Fsso');
    expect(screen.queryByTestId('sign-in-username')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: 'Password' }));
    expect(screen.getByTestId('sign-in-username')).toBeTruthy();
  });
});
