// Changing the dashboard's user name and password; the current password is
// always required. After a change the session ends and the page reloads.

import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { clearToken, errorDisplay, postJson } from '../api/client';

export const MIN_PASSWORD_LENGTH = 8;
export const MIN_USERNAME_LENGTH = 2;
const RELOAD_AFTER_CHANGE_MS = 1_500;

export interface CredentialChange {
  current_password: string;
  new_password?: string;
  new_username?: string;
}

/** The request for the form, or the text key of the first problem. */
export function credentialChange(
  currentName: string,
  form: { username: string; password: string; confirm: string; current: string },
): CredentialChange | { error: string } {
  const username = form.username.trim();
  const nameChanged = username !== currentName.trim();
  const passwordChanged = form.password !== '';
  if (!nameChanged && !passwordChanged) return { error: 'settings.pw_no_changes' };
  if (passwordChanged && form.password !== form.confirm) return { error: 'settings.pw_mismatch' };
  if (passwordChanged && form.password.length < MIN_PASSWORD_LENGTH) return { error: 'settings.pw_too_short' };
  if (nameChanged && username.length < MIN_USERNAME_LENGTH) return { error: 'settings.username_too_short' };
  const change: CredentialChange = { current_password: form.current };
  if (passwordChanged) change.new_password = form.password;
  if (nameChanged) change.new_username = username;
  return change;
}

export function ChangeCredentialsDialog({ currentName, onClose }: { currentName: string; onClose: () => void }) {
  const { t } = useTranslation();
  const [form, setForm] = useState({ username: currentName, password: '', confirm: '', current: '' });
  const [message, setMessage] = useState<{ text: string; ok: boolean } | null>(null);
  const [saving, setSaving] = useState(false);
  const field = (key: keyof typeof form) => ({
    value: form[key],
    onChange: (event: { target: { value: string } }) => setForm({ ...form, [key]: event.target.value }),
  });

  async function onSubmit(event: FormEvent) {
    event.preventDefault();
    const change = credentialChange(currentName, form);
    if ('error' in change) {
      setMessage({ text: t(change.error), ok: false });
      return;
    }
    setSaving(true);
    try {
      const answer = await postJson<{ ok?: boolean; error?: string }>('/api/auth/change-password', change);
      if (answer.ok) {
        setMessage({ text: t('settings.pw_success'), ok: true });
        setTimeout(() => {
          clearToken();
          window.location.reload();
        }, RELOAD_AFTER_CHANGE_MS);
      } else {
        setMessage({ text: answer.error || t('settings.pw_failed'), ok: false });
      }
    } catch (error) {
      setMessage({ text: errorDisplay(error, t('settings.pw_failed')), ok: false });
    } finally {
      setSaving(false);
    }
  }

  return (
    <div className="modal-backdrop">
      <form className="modal" role="dialog" aria-modal="true" aria-labelledby="credentials-title" onSubmit={onSubmit}>
        <h2 id="credentials-title">{t('settings.change_credentials')}</h2>
        <label>
          {t('settings.new_username')}
          <input autoComplete="username" {...field('username')} />
        </label>
        <label>
          {t('settings.new_password')}
          <input type="password" autoComplete="new-password" {...field('password')} />
        </label>
        <label>
          {t('settings.confirm_password')}
          <input type="password" autoComplete="new-password" {...field('confirm')} />
        </label>
        <label>
          {t('settings.current_password')}
          <input type="password" autoComplete="current-password" {...field('current')} />
        </label>
        {message && (
          <p className={message.ok ? 'muted' : 'form-error'} role={message.ok ? 'status' : 'alert'}>
            {message.text}
          </p>
        )}
        <div className="row end">
          <button type="button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="primary" disabled={saving || form.current === ''}>
            {t('settings.save')}
          </button>
        </div>
      </form>
    </div>
  );
}
