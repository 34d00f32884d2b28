// The providers page: every model provider the daemon knows, whether it is
// set up, and the actions to store or remove its key and to test it.

import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { deleteProviderKey, listProviders, setProviderKey, testProvider } from '../api/endpoints';
import { useRead, useWrite } from '../api/hooks';
import { queryKeys } from '../api/queryKeys';
import { Badge, EmptyState, PageHeader, SearchField, readState } from '../components/ui';
import { ConfirmDialog, Modal } from '../components/Modal';
import { formatRelative } from '../lib/format';
import { type BadgeVariant, type ProviderAuthClass, providerAuthClass, providerNeedsNoKey } from '../lib/views';
import { uiStore } from '../shell/preferences';

export interface ProviderRow {
  id: string;
  display_name?: string;
  auth_status?: string;
  base_url?: string | null;
  key_required?: boolean;
  model_count?: number;
  is_local?: boolean;
  last_tested?: string | null;
  latency_ms?: number | null;
  error_message?: string | null;
}

const AUTH_VARIANT: Record<ProviderAuthClass, BadgeVariant> = {
  configured: 'success',
  invalid: 'error',
  offline: 'warning',
  unknown: 'default',
  missing: 'default',
};

/** Configured providers first, then by name. */
export function providerOrder(rows: ProviderRow[]): ProviderRow[] {
  return [...rows].sort(
    (a, b) =>
      Number(providerAuthClass(b.auth_status) === 'configured') - Number(providerAuthClass(a.auth_status) === 'configured') ||
      (a.display_name ?? a.id).localeCompare(b.display_name ?? b.id),
  );
}

function KeyDialog({ provider, onClose }: { provider: ProviderRow; onClose: () => void }) {
  const { t } = useTranslation();
  const [key, setKey] = useState('');
  const save = useWrite((value: string) => setProviderKey(provider.id, value), [queryKeys.providers.lists(), queryKeys.models.list()]);
  return (
    <Modal isOpen onClose={onClose} title={t('providers.set_key_title', { name: provider.display_name ?? provider.id })} size="sm">
      <form
        onSubmit={(event) => {
          event.preventDefault();
          save
            .mutateAsync(key.trim())
            .then(() => {
              uiStore().addToast(t('providers.key_saved'), 'success');
              onClose();
            })
            .catch((error) => uiStore().addToast(errorDisplay(error, t('common.error')), 'error'));
        }}
      >
        <label>
          {t('providers.api_key')}
          <input type="password" autoComplete="off" value={key} onChange={(event) => setKey(event.target.value)} data-testid="provider-key-input" />
        </label>
        <div className="row end">
          <button type="button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="primary" disabled={key.trim() === '' || save.isPending}>
            {t('common.save')}
          </button>
        </div>
      </form>
    </Modal>
  );
}

function ProviderItem({ provider }: { provider: ProviderRow }) {
  const { t, i18n } = useTranslation();
  const [keying, setKeying] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [testing, setTesting] = useState(false);
  const remove = useWrite(() => deleteProviderKey(provider.id), [queryKeys.providers.lists()]);
  const auth = providerAuthClass(provider.auth_status);
  const test = async () => {
    setTesting(true);
    try {
      const answer = (await testProvider(provider.id)) as { latency_ms?: number; status?: string };
      uiStore().addToast(t('providers.test_ok', { ms: answer.latency_ms ?? '?' }), 'success');
    } catch (error) {
      uiStore().addToast(errorDisplay(error, t('providers.test_failed')), 'error');
    } finally {
      setTesting(false);
    }
  };
  return (
    <li className="list-row" data-testid="provider-row" data-provider-id={provider.id}>
      <div className="grow">
        <div className="row wrap">
          <strong>{provider.display_name ?? provider.id}</strong>
          <Badge variant={AUTH_VARIANT[auth]} dot>
            {t(`providers.auth.${auth}`)}
          </Badge>
          {provider.is_local && <Badge variant="info">{t('providers.local')}</Badge>}
        </div>
        <div className="row wrap small muted">
          <span>{t('providers.models', { n: provider.model_count ?? 0 })}</span>
          {provider.base_url && <code>{provider.base_url}</code>}
          {provider.last_tested && <span>{t('providers.tested', { when: formatRelative(provider.last_tested, i18n.language) })}</span>}
          {provider.error_message && <span className="form-error">{provider.error_message}</span>}
        </div>
      </div>
      <button type="button" disabled={testing} onClick={() => void test()}>
        {t('providers.test')}
      </button>
      {!providerNeedsNoKey(provider) && (
        <button type="button" onClick={() => setKeying(true)} data-testid="provider-set-key">
          {t('providers.set_key')}
        </button>
      )}
      {auth === 'configured' && !providerNeedsNoKey(provider) && (
        <button type="button" className="danger" onClick={() => setRemoving(true)}>
          {t('providers.remove_key')}
        </button>
      )}
      {keying && <KeyDialog provider={provider} onClose={() => setKeying(false)} />}
      <ConfirmDialog
        isOpen={removing}
        tone="destructive"
        title={t('providers.remove_key')}
        message={t('providers.remove_key_body', { name: provider.display_name ?? provider.id })}
        confirmLabel={t('providers.remove_key')}
        onClose={() => setRemoving(false)}
        onConfirm={() =>
          remove.mutateAsync(undefined).catch((error) => {
            uiStore().addToast(errorDisplay(error, t('common.error')), 'error');
            throw error;
          })
        }
      />
    </li>
  );
}

export function ProvidersPage() {
  const { t } = useTranslation();
  const [search, setSearch] = useState('');
  const providers = useRead(queryKeys.providers.lists(), listProviders, 'providers');
  const rows = useMemo(() => providerOrder((providers.data ?? []) as unknown as ProviderRow[]), [providers.data]);
  const needle = search.trim().toLowerCase();
  const shown = rows.filter((row) => needle === '' || `${row.id} ${row.display_name ?? ''}`.toLowerCase().includes(needle));
  const configured = rows.filter((row) => providerAuthClass(row.auth_status) === 'configured').length;
  const state = readState(providers, t('common.error'));
  return (
    <section className="page" data-testid="providers-page">
      <PageHeader
        title={t('nav.providers')}
        subtitle={t('providers.subtitle')}
        badge={providers.data && <Badge variant="success">{t('providers.configured_count', { n: configured, total: rows.length })}</Badge>}
        onRefresh={() => void providers.refetch()}
        refreshing={providers.isFetching}
      />
      {rows.length > 0 && (
        <SearchField placeholder={t('providers.search')} value={search} onChange={(value) => setSearch(value)} />
      )}
      {state ??
        (shown.length === 0 ? (
          <EmptyState title={t('providers.empty')} />
        ) : (
          <ul className="list">
            {shown.map((row) => (
              <ProviderItem key={row.id} provider={row} />
            ))}
          </ul>
        ))}
    </section>
  );
}
