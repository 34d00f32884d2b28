// The MCP marketplace: server templates from the catalogue, their details,
// and the install wizard (overview with a review box, credentials,
// installing, done).

import { useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { errorDisplay } from '../api/client';
import { addMcpServer, mcpCatalog } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { Modal } from '../components/Modal';
import { Badge, EmptyState, SearchField, readState } from '../components/ui';
import { type McpCatalogEntry, type McpConfigured, catalogInstalled, catalogMatches, installBody } from '../lib/mcp';
import { safeLinkHref } from '../shell/Markdown';
import { uiStore } from '../shell/preferences';

const CATALOG_FRESH_MS = 5 * 60_000;
const SHOWN_TAGS = 2;

type Step = 'overview' | 'configure' | 'installing' | 'done';

function InstallWizard({ entry, onClose, onViewServers }: { entry: McpCatalogEntry; onClose: () => void; onViewServers: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [step, setStep] = useState<Step>('overview');
  const [reviewed, setReviewed] = useState(false);
  const [values, setValues] = useState<Record<string, string>>({});
  const required = entry.required_env ?? [];
  const name = entry.name ?? entry.id;
  const install = async () => {
    setStep('installing');
    try {
      await addMcpServer(installBody(entry, values));
      uiStore().addToast(t('mcp.added'), 'success');
      void client.invalidateQueries({ queryKey: ['mcp'] });
      setStep('done');
    } catch (failure) {
      uiStore().addToast(errorDisplay(failure, t('mcp.add_failed')), 'error');
      setStep(required.length > 0 ? 'configure' : 'overview');
    }
  };
  return (
    <Modal isOpen onClose={onClose} title={t('mcp.install_title')} size="lg" testId="mcp-install">
      <p className="small muted">{(['overview', 'configure', 'installing', 'done'] as Step[]).map((s) => (s === step ? `[${t(`mcp.step_${s}`)}]` : t(`mcp.step_${s}`))).join(' · ')}</p>
      {step === 'overview' && (
        <div className="stack">
          <strong>{name}</strong>
          <p>{entry.description}</p>
          {entry.setup_instructions && (
            <>
              <h3>{t('mcp.setup')}</h3>
              <p className="small">{entry.setup_instructions}</p>
            </>
          )}
          {required.length > 0 && (
            <>
              <h3>{t('mcp.requires')}</h3>
              <ul>
                {required.map((env) => (
                  <li key={env.name}>
                    <code>{env.name}</code> {env.label}{' '}
                    {safeLinkHref(env.get_url) && (
                      <a href={safeLinkHref(env.get_url) ?? undefined} target="_blank" rel="noopener noreferrer">
                        {t('mcp.get_credential')}
                      </a>
                    )}
                  </li>
                ))}
              </ul>
            </>
          )}
          <p className="small">{t('mcp.gated_notice')}</p>
          <label className="row">
            <input type="checkbox" checked={reviewed} onChange={(event) => setReviewed(event.target.checked)} data-testid="mcp-install-reviewed" />
            {t('mcp.reviewed')}
          </label>
          <button type="button" className="primary" disabled={!reviewed} onClick={() => (required.length > 0 ? setStep('configure') : void install())} data-testid="mcp-install-next">
            {required.length > 0 ? t('mcp.continue') : t('mcp.install')}
          </button>
        </div>
      )}
      {step === 'configure' && (
        <div className="stack">
          <p>{t('mcp.configure_hint')}</p>
          {required.map((env) => (
            <label key={env.name}>
              {env.label || env.name}
              <input type={env.is_secret ? 'password' : 'text'} value={values[env.name] ?? ''} onChange={(event) => setValues({ ...values, [env.name]: event.target.value })} />
              {env.help && <small className="muted">{env.help}</small>}
            </label>
          ))}
          <p className="small muted">{t('mcp.vault_note')}</p>
          <div className="row end">
            <button type="button" onClick={() => setStep('overview')}>
              {t('mcp.back')}
            </button>
            <button type="button" className="primary" onClick={() => void install()}>
              {t('mcp.install')}
            </button>
          </div>
        </div>
      )}
      {step === 'installing' && (
        <p>
          {t('mcp.installing', { name })} <span className="muted">{t('mcp.installing_hint')}</span>
        </p>
      )}
      {step === 'done' && (
        <div className="stack" data-testid="mcp-install-done">
          <strong>{t('mcp.installed')}</strong>
          <p>{t('mcp.installed_body', { name })}</p>
          <div className="row end">
            <button type="button" onClick={onClose}>
              {t('common.close')}
            </button>
            <button type="button" className="primary" onClick={onViewServers}>
              {t('mcp.view_servers')}
            </button>
          </div>
        </div>
      )}
    </Modal>
  );
}

export function McpMarketplace({ configured, onViewServers }: { configured: McpConfigured[]; onViewServers: () => void }) {
  const { t } = useTranslation();
  const catalog = useRead(['mcp', 'catalog'], async () => ((await mcpCatalog()) as { entries?: McpCatalogEntry[] }).entries ?? [], 'pageList', { staleTime: CATALOG_FRESH_MS });
  const [search, setSearch] = useState('');
  const [installing, setInstalling] = useState<McpCatalogEntry | null>(null);
  const entries = catalog.data ?? [];
  const shown = entries.filter((entry) => catalogMatches(entry, search));
  return (
    <div className="stack" data-testid="mcp-marketplace">
      <h2>{t('mcp.marketplace')}</h2>
      <SearchField value={search} onChange={setSearch} placeholder={t('mcp.search_catalog')} testId="mcp-catalog-search" />
      {readState(catalog, t('common.error')) ??
        (entries.length === 0 ? (
          <EmptyState title={t('mcp.no_templates')} description={t('mcp.no_templates_hint')} />
        ) : shown.length === 0 ? (
          <EmptyState title={t('mcp.no_match')} />
        ) : (
          <ul className="cards">
            {shown.map((entry) => {
              const installed = catalogInstalled(entry, configured);
              const keys = (entry.required_env ?? []).length;
              return (
                <li key={entry.id} className="card" data-testid="mcp-template" data-template-id={entry.id}>
                  <div className="row wrap">
                    {entry.icon && !entry.icon.includes(':') && <span aria-hidden>{entry.icon}</span>}
                    <strong>{entry.name ?? entry.id}</strong>
                    {installed && <Badge variant="success">{t('mcp.installed')}</Badge>}
                    {entry.category && <Badge>{entry.category}</Badge>}
                  </div>
                  <p className="small clamp">{entry.description}</p>
                  <p className="small muted">
                    {keys > 0 ? t('mcp.keys_count', { count: keys }) : ''} {(entry.tags ?? []).slice(0, SHOWN_TAGS).map((tag) => `#${tag}`).join(' ')}
                  </p>
                  <button type="button" className="primary" disabled={installed} onClick={() => setInstalling(entry)} data-testid="mcp-template-install">
                    {installed ? t('mcp.installed') : t('mcp.install')}
                  </button>
                </li>
              );
            })}
          </ul>
        ))}
      {installing && (
        <InstallWizard
          entry={installing}
          onClose={() => setInstalling(null)}
          onViewServers={() => {
            setInstalling(null);
            onViewServers();
          }}
        />
      )}
    </div>
  );
}
