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

describe('passkey sign-in', () => {
  const options = {
    ceremony_id: 'cer-1',
    options: { publicKey: { challenge: 'AAEC_w', allowCredentials: [{ type: 'public-key', id: '-_8' }] } },
  };

  function stubPasskeys(get: (options: CredentialRequestOptions) => Promise<unknown>, verify: unknown) {
    const bodies: { url: string; body: unknown }[] = [];
    vi.stubGlobal('PublicKeyCredential', function PublicKeyCredential() {});
    vi.stubGlobal('navigator', { ...navigator, credentials: { get } });
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init: RequestInit) => {
        bodies.push({ url, body: JSON.parse(String(init.body)) });
        return url.endsWith('authentication-options') ? json(200, options) : json(200, verify);
      }),
    );
    return bodies;
  }

  const assertion = {
    id: 'cred',
    rawId: new Uint8Array([251, 255]).buffer,
    type: 'public-key',
    response: {
      clientDataJSON: new Uint8Array([1]).buffer,
      authenticatorData: new Uint8Array([2]).buffer,
      signature: new Uint8Array([3]).buffer,
      userHandle: new Uint8Array([4]).buffer,
    },
    getClientExtensionResults: () => ({}),
    authenticatorAttachment: null,
  };

  it('hands the browser bytes, sends back base64url fields and signs in with the issued token', async () => {
    let request: PublicKeyCredentialRequestOptions | undefined;
    const bodies = stubPasskeys(async (given) => {
      request = given.publicKey;
      return assertion;
    }, { ok: true, token: 'pk-token' });
    const onSuccess = vi.fn();
    render(<SignInDialog mode="credentials" providers={[]} onSuccess={onSuccess} />);
    fireEvent.click(screen.getByTestId('sign-in-passkey'));
    await waitFor(() => expect(onSuccess).toHaveBeenCalledTimes(1));
    expect([...new Uint8Array(request!.challenge as ArrayBuffer)]).toEqual([0, 1, 2, 255]);
    expect([...new Uint8Array(request!.allowCredentials![0].id as ArrayBuffer)]).toEqual([251, 255]);
    expect(bodies[0]).toEqual({ url: '/api/auth/passkey/authentication-options', body: {} });
    expect(bodies[1]).toEqual({
      url: '/api/auth/passkey/authentication-verify',
      body: {
        ceremony_id: 'cer-1',
        credential: {
          id: 'cred',
          rawId: '-_8',
          type: 'public-key',
          response: { clientDataJSON: 'AQ', authenticatorData: 'Ag', signature: 'Aw', userHandle: 'BA' },
          clientExtensionResults: {},
        },
      },
    });
    expect(getToken()).toBe('pk-token');
  });

  it.each([
    ['a refused assertion', async () => assertion, { ok: false }, 'Passkey sign-in failed.'],
    [
      'a cancelled ceremony',
      async () => {
        throw new DOMException('user said no', 'NotAllowedError');
      },
      {},
      'Passkey sign-in was cancelled.',
    ],
    [
      'another browser failure',
      async () => {
        throw new Error('authenticator exploded');
      },
      {},
      'authenticator exploded',
    ],
  ])('reports %s and keeps no token', async (_name, get, verify, message) => {
    stubPasskeys(get, verify);
    const onSuccess = vi.fn();
    render(<SignInDialog mode="credentials" providers={[]} onSuccess={onSuccess} />);
    fireEvent.click(screen.getByTestId('sign-in-passkey'));
    expect(await screen.findByTestId('sign-in-error')).toHaveProperty('textContent', message);
    expect(onSuccess).not.toHaveBeenCalled();
    expect(getToken()).toBe('');
  });

  it('offers no passkey button where the browser has no passkeys or an API key is asked for', () => {
    render(<SignInDialog mode="credentials" providers={[]} onSuccess={vi.fn()} />);
    expect(screen.queryByTestId('sign-in-passkey')).toBeNull();
    cleanup();
    stubPasskeys(async () => assertion, {});
    render(<SignInDialog mode="api_key" providers={[]} onSuccess={vi.fn()} />);
    expect(screen.queryByTestId('sign-in-passkey')).toBeNull();
  });
});
