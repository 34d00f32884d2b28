// The sign-in dialog: API key, user name and password (with a second-factor
// step), and single-sign-on links, as the daemon's sign-in mode allows.

import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import {
  type AuthMode,
  type SsoProvider,
  clearToken,
  dashboardLogin,
  storeToken,
  verifyStoredToken,
} from '../api/client';
import { passkeySignIn, passkeysSupported } from '../api/passkey';

const TOTP_LENGTH = 6;

type Pane = 'sso' | 'password';
type PasswordForm = 'credentials' | 'api_key';

export function SignInDialog({
  mode,
  providers,
  onSuccess,
}: {
  mode: AuthMode;
  providers: SsoProvider[];
  onSuccess: () => void;
}) {
  const { t } = useTranslation();
  const allowsCredentials = mode === 'credentials' || mode === 'hybrid';
  const [pane, setPane] = useState<Pane>(providers.length > 0 && allowsCredentials ? 'sso' : 'password');
  const [form, setForm] = useState<PasswordForm>(mode === 'api_key' ? 'api_key' : 'credentials');
  const [apiKey, setApiKey] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [totpStep, setTotpStep] = useState(false);
  const [totp, setTotp] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const showTabs = providers.length > 0 && allowsCredentials && !totpStep;
  const showSsoOnly = providers.length > 0 && !allowsCredentials && mode !== 'api_key';

  const switchForm = (next: PasswordForm) => {
    setForm(next);
    setApiKey('');
    setUsername('');
    setPassword('');
    setError('');
  };

  const typed = (setter: (value: string) => void) => (value: string) => {
    setter(value);
    setError('');
  };

  async function submitApiKey() {
    const key = apiKey.trim();
    if (key === '') {
      setError(t('auth.invalid_api_key'));
      return;
    }
    storeToken(key);
    try {
      if (await verifyStoredToken()) onSuccess();
      else {
        clearToken();
        setError(t('auth.invalid_api_key'));
      }
    } catch {
      clearToken();
      setError(t('auth.invalid'));
    }
  }

  async function submitCredentials() {
    if (username.trim() === '' || password === '') {
      setError(t('auth.invalid_credentials'));
      return;
    }
    const answer = await dashboardLogin(username.trim(), password);
    if (answer.requires_totp === true) {
      setTotpStep(true);
      return;
    }
    if (answer.ok !== true) setError(t('auth.invalid_credentials'));
    else onSuccess();
  }

  async function submitTotp() {
    if (totp.length !== TOTP_LENGTH) {
      setError(t('auth.invalid_totp'));
      return;
    }
    const answer = await dashboardLogin(username.trim(), password, totp);
    if (answer.ok !== true) setError(t('auth.invalid_totp'));
    else onSuccess();
  }

  async function signInWithPasskey() {
    setError('');
    setBusy(true);
    try {
      const answer = await passkeySignIn();
      if (answer.ok === true && typeof answer.token === 'string' && answer.token) onSuccess();
      else setError(t('auth.passkey_failed'));
    } catch (failure) {
      // Browser ceremonies fail with DOMException, which is not an Error everywhere.
      const { name, message } = (failure ?? {}) as { name?: unknown; message?: unknown };
      if (name === 'NotAllowedError') setError(t('auth.passkey_cancelled'));
      else setError((typeof message === 'string' && message) || t('auth.passkey_failed'));
    } finally {
      setBusy(false);
    }
  }

  async function onSubmit(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    try {
      if (totpStep) await submitTotp();
      else if (form === 'api_key') await submitApiKey();
      else await submitCredentials();
    } finally {
      setBusy(false);
    }
  }

  const incomplete = totpStep
    ? totp.length !== TOTP_LENGTH
    : form === 'api_key'
      ? apiKey.trim() === ''
      : username.trim() === '' || password === '';

  const ssoLinks = (
    <div className="sso-list">
      {providers.map((provider) => (
        <a key={provider.id} className="button" href={`/api/auth/login/${encodeURIComponent(provider.id)}`}>
          {t('auth.sso_signin', { name: provider.display_name || provider.id })}
        </a>
      ))}
    </div>
  );

  return (
    <div className="modal-backdrop">
      <div className="modal sign-in" role="dialog" aria-modal="true" aria-labelledby="sign-in-title" data-testid="sign-in-dialog">
        <img className="brand-mark" src="/dashboard/ostrel-mark.svg" alt="" width={48} height={48} />
        <h1 id="sign-in-title">{t('auth.product_name', 'Radur Ostrel')}</h1>
        {showTabs && (
          <div className="tabs" role="tablist">
            <button type="button" role="tab" aria-selected={pane === 'sso'} onClick={() => setPane('sso')}>
              {t('auth.sso_tab')}
            </button>
            <button type="button" role="tab" aria-selected={pane === 'password'} onClick={() => setPane('password')}>
              {t('auth.credentials_tab')}
            </button>
          </div>
        )}
        {(showSsoOnly || (showTabs && pane === 'sso')) && ssoLinks}
        {!showSsoOnly && (pane === 'password' || !showTabs) && (
          <form onSubmit={onSubmit} noValidate>
            {mode === 'hybrid' && !totpStep && (
              <div className="tabs" role="tablist">
                <button type="button" role="tab" aria-selected={form === 'credentials'} onClick={() => switchForm('credentials')}>
                  {t('auth.credentials_tab')}
                </button>
                <button type="button" role="tab" aria-selected={form === 'api_key'} onClick={() => switchForm('api_key')}>
                  {t('auth.api_key_tab')}
                </button>
              </div>
            )}
            {totpStep ? (
              <label>
                {t('auth.totp_label')}
                <input
                  data-testid="sign-in-totp"
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  placeholder="000000"
                  value={totp}
                  onChange={(event) => typed(setTotp)(event.target.value.replace(/\D/g, '').slice(0, TOTP_LENGTH))}
                />
              </label>
            ) : form === 'api_key' ? (
              <label>
                {t('auth.api_key')}
                <input
                  data-testid="sign-in-api-key"
                  type="password"
                  autoComplete="current-password"
                  value={apiKey}
                  onChange={(event) => typed(setApiKey)(event.target.value)}
                />
              </label>
            ) : (
              <>
                <label>
                  {t('auth.username')}
                  <input
                    data-testid="sign-in-username"
                    autoComplete="username"
                    value={username}
                    onChange={(event) => typed(setUsername)(event.target.value)}
                  />
                </label>
                <label>
                  {t('auth.password')}
                  <input
                    data-testid="sign-in-password"
                    type="password"
                    autoComplete="current-password"
                    value={password}
                    onChange={(event) => typed(setPassword)(event.target.value)}
                  />
                </label>
              </>
            )}
            {error && (
              <p className="form-error" role="alert" data-testid="sign-in-error">
                {error}
              </p>
            )}
            <button type="submit" className="primary" data-testid="sign-in-submit" disabled={busy || incomplete}>
              {totpStep ? t('auth.verify_totp') : t('auth.submit')}
            </button>
            {form === 'credentials' && !totpStep && passkeysSupported() && (
              <>
                <p className="divider muted">{t('auth.or')}</p>
                <button type="button" data-testid="sign-in-passkey" disabled={busy} onClick={() => void signInWithPasskey()}>
                  {t('auth.passkey_signin')}
                </button>
              </>
            )}
          </form>
        )}
      </div>
    </div>
  );
}
