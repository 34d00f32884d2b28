// Pointing the dashboard at a daemon: by its address and an API key, or,
// inside the mobile shell, by scanning the pairing QR code another screen
// shows. Requests go straight to the typed or scanned daemon with the
// browser's plain fetch, since the API client speaks only to this page's own.

import { useEffect, useRef, useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';
import { ConnectError, apiUrl, defaultDeviceName, devicePlatform, normaliseServerUrl, readPairingQr } from '../lib/connect';
import { Tabs } from '../components/ui';

const HEALTH_MS = 10_000;
const PAIRING_MS = 15_000;
const STARTUP_MS = 5_000;
const DONE_DELAY_MS = 1_200;
const LEGACY_STORE = 'cv_creds';

interface ShellBridge {
  run_command(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

interface Credentials {
  base_url: string;
  api_key: string;
}

type Phase = 'idle' | 'scanning' | 'connecting' | 'done' | 'error';

const bridge = (): ShellBridge | null => {
  const candidate = (window as unknown as { shell_bridge?: ShellBridge }).shell_bridge;
  return candidate && typeof candidate.run_command === 'function' ? candidate : null;
};
const inMobileShell = () => bridge() !== null && /Android|iPhone|iPad|iPod/.test(navigator.userAgent);

// Outside the mobile shell the credentials live only in this page's memory.
let pageCredentials: Credentials | null = null;
const dropLegacy = () => {
  try {
    window.sessionStorage.removeItem(LEGACY_STORE);
  } catch {
    /* storage may be unavailable */
  }
};

async function storeCredentials(credentials: Credentials): Promise<void> {
  if (inMobileShell()) await bridge()!.run_command('store_credentials', { baseUrl: credentials.base_url, apiKey: credentials.api_key });
  else {
    pageCredentials = credentials;
    dropLegacy();
  }
}

async function readCredentials(): Promise<Credentials | null> {
  if (inMobileShell()) {
    const stored = (await bridge()!.run_command('get_credentials')) as Credentials | null;
    return stored && typeof stored.base_url === 'string' && typeof stored.api_key === 'string' ? stored : null;
  }
  dropLegacy();
  return pageCredentials;
}

async function clearCredentials(): Promise<void> {
  if (inMobileShell()) await bridge()!.run_command('clear_credentials');
  else {
    pageCredentials = null;
    dropLegacy();
  }
}

/** A fetch under a time limit; the limit and an unreachable host become the step's own texts. */
async function timedFetch(url: string, init: RequestInit, limitMs: number, timeoutText: string): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limitMs);
  try {
    return await fetch(url, { ...init, signal: controller.signal });
  } catch {
    throw new ConnectError(controller.signal.aborted ? timeoutText : 'Could not reach the server. Please verify the address.');
  } finally {
    clearTimeout(timer);
  }
}

export function ConnectWizardPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [tab, setTab] = useState<'manual' | 'qr'>('manual');
  const [phase, setPhase] = useState<Phase>('idle');
  const [url, setUrl] = useState('');
  const [key, setKey] = useState('');
  const [device, setDevice] = useState(() => defaultDeviceName(navigator.userAgent) ?? t('connect_wizard.device_name_default'));
  const [error, setError] = useState('');
  const interacted = useRef(false);

  const finish = (base: string) => {
    setPhase('done');
    setTimeout(() => {
      if (inMobileShell()) window.location.assign(`${base}/dashboard`);
      else void navigate({ to: '/overview' });
    }, DONE_DELAY_MS);
  };
  const failed = (failure: unknown, fallback: string) => {
    setError(failure instanceof Error && failure.message ? failure.message : fallback);
    setPhase('error');
  };

  useEffect(() => {
    let live = true;
    readCredentials()
      .then(async (stored) => {
        if (!stored) return;
        try {
          const answer = await timedFetch(apiUrl(stored.base_url, 'api/health'), { headers: { Authorization: `Bearer ${stored.api_key}` } }, STARTUP_MS, '');
          if (answer.ok && !interacted.current && live) {
            finish(stored.base_url);
            return;
          }
        } catch {
          /* cleared below */
        }
        await clearCredentials();
      })
      .catch((failure) => live && failed(failure, t('connect_wizard.error_default_connect')));
    return () => {
      live = false;
    };
    // Runs once when the page opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const touch = () => {
    interacted.current = true;
    if (phase === 'error') setError('');
    if (phase !== 'connecting' && phase !== 'scanning') setPhase('idle');
  };
  const busy = phase === 'connecting' || phase === 'scanning';

  const connectManually = async () => {
    const typed = url.trim().replace(/\/$/, '');
    if (!typed.startsWith('http://') && !typed.startsWith('https://')) return failed(new Error(t('connect_wizard.error_url_scheme')), '');
    setPhase('connecting');
    try {
      const base = normaliseServerUrl(typed);
      const answer = await timedFetch(apiUrl(base, 'api/health'), { headers: { Authorization: `Bearer ${key.trim()}` } }, HEALTH_MS, 'Connection timed out. Please check the server address and try again.');
      if (!answer.ok) throw new ConnectError(`Server returned ${answer.status}`);
      await storeCredentials({ base_url: base, api_key: key.trim() });
      finish(base);
    } catch (failure) {
      failed(failure, t('connect_wizard.error_default_connect'));
    }
  };

  const scan = async () => {
    if (!inMobileShell()) return;
    setPhase('scanning');
    let content: string | undefined;
    try {
      const scanned = (await bridge()!.run_command('scan_qr_code', { formats: ['QR_CODE'] })) as { content?: string } | null;
      content = scanned?.content;
    } catch (failure) {
      return failed(failure, t('connect_wizard.error_default_pairing'));
    }
    if (!content) return setPhase('idle');
    try {
      const payload = readPairingQr(content, Date.now());
      setPhase('connecting');
      const platform = devicePlatform(navigator.userAgent);
      const answer = await timedFetch(
        apiUrl(payload.base_url, 'api/pairing/complete'),
        {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ token: payload.token, display_name: device.trim() || (defaultDeviceName(navigator.userAgent) ?? t('connect_wizard.device_name_default')), platform }),
        },
        PAIRING_MS,
        'Pairing timed out. Refresh the QR code and try again.',
      );
      const body = (await answer.json().catch(() => ({}))) as { api_key?: unknown; error?: unknown };
      if (answer.status === 410) throw new ConnectError('Pairing token expired or already used');
      if (!answer.ok) throw new ConnectError(typeof body.error === 'string' ? body.error : `Server returned ${answer.status}`);
      if (typeof body.api_key !== 'string' || body.api_key === '') throw new ConnectError('Server returned an invalid pairing response');
      await storeCredentials({ base_url: payload.base_url, api_key: body.api_key });
      finish(payload.base_url);
    } catch (failure) {
      failed(failure, t('connect_wizard.error_default_pairing'));
    }
  };

  return (
    <section className="page centered" data-testid="connect-page">
      <div className="card stack" style={{ maxWidth: 480, width: '100%' }}>
        <h1>{t('connect_wizard.title')}</h1>
        <p className="muted">{t('connect_wizard.subtitle')}</p>
        {phase === 'done' ? (
          <div className="stack" data-testid="connect-done">
            <strong>{t('connect_wizard.done_title')}</strong>
            <p className="muted">{t('connect_wizard.done_subtitle')}</p>
          </div>
        ) : (
          <>
            <Tabs
              label={t('connect_wizard.title')}
              active={tab}
              onSelect={(id) => {
                if (busy) return;
                interacted.current = true;
                setTab(id as 'manual' | 'qr');
                setError('');
                setPhase('idle');
              }}
              tabs={[
                { id: 'manual', label: t('connect_wizard.tab_manual') },
                { id: 'qr', label: t('connect_wizard.tab_qr') },
              ]}
            />
            {tab === 'manual' ? (
              <form
                className="stack"
                onSubmit={(event) => {
                  event.preventDefault();
                  void connectManually();
                }}
              >
                <label className="field">
                  <span>{t('connect_wizard.server_url')}</span>
                  <input
                    data-testid="connect-url"
                    value={url}
                    placeholder="http://192.168.1.10:4545"
                    onChange={(event) => {
                      touch();
                      setUrl(event.target.value);
                    }}
                  />
                </label>
                <label className="field">
                  <span>{t('connect_wizard.api_key')}</span>
                  <input
                    data-testid="connect-key"
                    type="password"
                    value={key}
                    onChange={(event) => {
                      touch();
                      setKey(event.target.value);
                    }}
                  />
                </label>
                <button type="submit" className="primary" data-testid="connect-submit" disabled={busy || url.trim() === '' || key.trim() === ''}>
                  {phase === 'connecting' ? t('connect_wizard.connecting') : t('connect_wizard.connect')}
                </button>
              </form>
            ) : (
              <div className="stack">
                <label className="field">
                  <span>{t('connect_wizard.device_name')}</span>
                  <input value={device} onChange={(event) => setDevice(event.target.value)} />
                </label>
                {inMobileShell() ? (
                  <button type="button" className="primary" disabled={busy} onClick={() => void scan()}>
                    {phase === 'scanning' ? t('connect_wizard.scanning') : t('connect_wizard.scan')}
                  </button>
                ) : (
                  <p className="small muted" data-testid="connect-scan-unsupported">
                    {t('connect_wizard.scan_unsupported')}
                  </p>
                )}
              </div>
            )}
            {phase === 'error' && (
              <div className="alert alert-error stack" role="alert" data-testid="connect-error">
                <strong>{t('connect_wizard.error_title')}</strong>
                <span>{error || t('connect_wizard.error_default_connect')}</span>
                <button type="button" onClick={() => setPhase('idle')}>
                  {t('connect_wizard.btn_try_again')}
                </button>
              </div>
            )}
          </>
        )}
      </div>
    </section>
  );
}
