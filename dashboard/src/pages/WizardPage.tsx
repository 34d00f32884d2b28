// The setup wizard: from a fresh installation to a working agent in three
// steps: pick a model provider, give it a key and test it, then make it the
// default and let the daemon create a starter agent.

import { useState } from 'react';
import { Link } from '@tanstack/react-router';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { initDaemon, listProviders, setDefaultProvider, setProviderKey, testProvider } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Badge, EmptyState, PageHeader, readState } from '../components/ui';
import { isProviderConfigured, providerNeedsNoKey } from '../lib/views';
import { uiStore } from '../shell/preferences';
import type { ProviderRow } from './ProvidersPage';

const PREFERRED = ['groq', 'openai', 'anthropic', 'google', 'deepseek', 'mistral', 'ollama'];

/** The preferred providers first in their fixed order, the rest in the server's order. */
export function wizardOrder<T extends { id: string }>(providers: T[]): T[] {
  const rank = (provider: T) => {
    const index = PREFERRED.indexOf(provider.id.toLowerCase());
    return index < 0 ? PREFERRED.length : index;
  };
  return providers.map((provider, index) => ({ provider, index })).sort((a, b) => rank(a.provider) - rank(b.provider) || a.index - b.index).map(({ provider }) => provider);
}

/** A test passes when the daemon answers "ok" or "success". */
export function testPassed(answer: unknown): { ok: boolean; status: string; message: string } {
  const record = (answer ?? {}) as { status?: string; message?: string };
  const status = record.status ?? 'unknown';
  return { ok: status === 'ok' || status === 'success', status, message: record.message ?? 'test_failed' };
}

export function WizardPage() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const providers = useRead(queryKeys.providers.lists(), listProviders, 'providers', { staleTime: 60_000 });
  const [step, setStep] = useState(1);
  const [chosen, setChosen] = useState<string | null>(null);
  const [connected, setConnected] = useState<string | null>(null);
  const [key, setKey] = useState('');
  const [overwrite, setOverwrite] = useState(false);
  const [defaultSet, setDefaultSet] = useState(false);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);
  const rows = wizardOrder((providers.data ?? []) as unknown as ProviderRow[]);
  const provider = rows.find((row) => row.id === chosen) ?? null;
  const ready = provider ? isProviderConfigured(provider.auth_status) : false;
  const takesKey = provider ? !providerNeedsNoKey(provider) : false;
  const keyRequired = provider?.key_required !== false;
  const refresh = () => {
    void client.invalidateQueries({ queryKey: queryKeys.providers.lists() });
    void client.invalidateQueries({ queryKey: ['models'] });
  };

  const choose = (id: string) => {
    if (id !== chosen) {
      setChosen(id);
      setConnected(null);
      setDefaultSet(false);
      setKey('');
      setOverwrite(false);
    }
    setStep(2);
  };
  const connect = async () => {
    if (!provider) return;
    setBusy(true);
    try {
      if (key.trim() !== '') await setProviderKey(provider.id, key.trim());
      const result = testPassed(await testProvider(provider.id));
      if (!result.ok) throw new Error(`${result.status}: ${result.message}`);
      setConnected(provider.id);
      uiStore().addToast(t('wizard.provider_connected'), 'success');
      setStep(3);
    } catch (error) {
      uiStore().addToast(`${t('wizard.provider_failed')}: ${errorDisplay(error, t('common.error'))}`, 'error');
    } finally {
      setBusy(false);
      refresh();
    }
  };
  const finish = async () => {
    if (!provider || busy) return;
    setBusy(true);
    try {
      if (!defaultSet) {
        await setDefaultProvider(provider.id);
        setDefaultSet(true);
        refresh();
      }
      try {
        await initDaemon();
      } catch (error) {
        uiStore().addToast(errorDisplay(error, t('wizard.quick_init_failed')), 'error');
        return;
      }
      void client.invalidateQueries({ queryKey: queryKeys.dashboard.snapshot() });
      setDone(true);
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('wizard.finalize_failed')), 'error');
    } finally {
      setBusy(false);
    }
  };

  if (done) {
    return (
      <section className="page" data-testid="wizard-page">
        <EmptyState
          title={t('wizard.done_title')}
          description={t('wizard.done_desc')}
          action={
            <div className="row">
              <Link to="/overview" className="button">
                {t('wizard.go_overview')}
              </Link>
              <Link to="/chat" className="button primary">
                {t('wizard.start_chat')}
              </Link>
            </div>
          }
        />
      </section>
    );
  }
  return (
    <section className="page" data-testid="wizard-page">
      <PageHeader title={t('nav.wizard')} actions={<Link to="/overview">{t('wizard.skip')}</Link>} />
      <ol className="row wizard-steps">
        {[1, 2, 3].map((number) => (
          <li key={number} className={number === step ? 'active' : ''}>
            {number < step ? '✓' : number} {t(`wizard.step_${number}`)}
          </li>
        ))}
      </ol>
      {step === 1 &&
        (readState(providers, t('common.error')) ??
          (rows.length === 0 ? (
            <EmptyState title={t('wizard.no_providers')} />
          ) : (
            <ul className="list" data-testid="wizard-providers">
              {rows.map((row) => (
                <li key={row.id}>
                  <button type="button" className="list-row wide-button" aria-pressed={row.id === chosen} onClick={() => choose(row.id)}>
                    <strong className="grow">
                      {row.display_name ?? row.id} <span className="muted small">{row.id}</span>
                    </strong>
                    {isProviderConfigured(row.auth_status) ? (
                      <Badge variant="success">{t('wizard.provider_ready')}</Badge>
                    ) : row.key_required === false ? (
                      <Badge variant="info">{t('wizard.no_key')}</Badge>
                    ) : (
                      <Badge variant="warning">{t('wizard.needs_key')}</Badge>
                    )}
                  </button>
                </li>
              ))}
            </ul>
          )))}
      {step === 2 && provider && (
        <div className="card">
          <h2>{t('wizard.add_api_key')}</h2>
          <p className="muted">{t('wizard.step_2_desc', { name: provider.display_name ?? provider.id })}</p>
          {ready && <p className="banner">{t('wizard.already_configured')}</p>}
          {takesKey ? (
            <label>
              {keyRequired ? t('wizard.api_key_label') : t('wizard.api_key_label_optional')}
              <input
                type="password"
                autoComplete="off"
                value={key}
                placeholder={t('wizard.api_key_placeholder')}
                onChange={(event) => {
                  setKey(event.target.value);
                  setConnected(null);
                  setOverwrite(false);
                }}
              />
            </label>
          ) : (
            <p className="muted">{t('wizard.no_key_needed_cli')}</p>
          )}
          {ready && key.trim() !== '' && (
            <label className="row">
              <input type="checkbox" checked={overwrite} onChange={(event) => setOverwrite(event.target.checked)} /> {t('wizard.replace_key_warning')}
            </label>
          )}
        </div>
      )}
      {step === 3 && provider && (
        <div className="card">
          <h2>{t('wizard.finish_title')}</h2>
          <p className="muted">{t('wizard.step_3_desc')}</p>
          <p>
            <strong>{provider.display_name ?? provider.id}</strong> <Badge variant="success">{t('wizard.provider_ready')}</Badge>
          </p>
        </div>
      )}
      <div className="row end">
        <button type="button" disabled={step === 1 || busy} onClick={() => setStep(step - 1)}>
          {t('wizard.back')}
        </button>
        {step === 1 && (
          <button type="button" className="primary" disabled={chosen === null} onClick={() => setStep(2)}>
            {t('wizard.continue')}
          </button>
        )}
        {step === 2 && (
          <button
            type="button"
            className="primary"
            disabled={busy || (keyRequired && takesKey && key.trim() === '' && !ready) || (ready && key.trim() !== '' && !overwrite)}
            onClick={() => void connect()}
          >
            {t('wizard.connect_test')}
          </button>
        )}
        {step === 3 && (
          <button type="button" className="primary" disabled={busy || connected !== chosen} onClick={() => void finish()}>
            {defaultSet ? t('offline_banner.retry') : t('wizard.finish_action')}
          </button>
        )}
      </div>
    </section>
  );
}
