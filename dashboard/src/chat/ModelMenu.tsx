// The chat header's model menu (providers first, then their models) and web
// search control. Both write through one call that sends a hand's agent to
// its runtime override and any other agent to its configuration.

import { useCallback, useRef, useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';
import { type RadurSummary, getConfig, listModels, updateAgentConfiguration } from '../api/endpoints';
import { useRead } from '../api/hooks';
import { withoutHiddenModels } from '../lib/views';
import { uiStore, useUi } from '../shell/preferences';
import { useDismiss } from '../shell/useDismiss';

const MODELS_FRESH_MS = 300_000;

export interface MenuModel {
  id: string;
  provider: string;
  display_name?: string;
}

/** Providers with their model counts, sorted by id, those containing the search text. */
export function providerEntries(models: MenuModel[], search: string): { provider: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const model of models) counts.set(model.provider, (counts.get(model.provider) ?? 0) + 1);
  const needle = search.trim().toLowerCase();
  return [...counts.entries()]
    .filter(([provider]) => provider.toLowerCase().includes(needle))
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([provider, count]) => ({ provider, count }));
}

/** A provider's models whose id or display name contains the search text. */
export function providerModels(models: MenuModel[], provider: string, search: string): MenuModel[] {
  const needle = search.trim().toLowerCase();
  return models.filter(
    (model) => model.provider === provider && (model.id.toLowerCase().includes(needle) || (model.display_name ?? '').toLowerCase().includes(needle)),
  );
}

const NEXT_MODE: Record<string, string> = { off: 'auto', auto: 'always', always: 'off' };
/** The mode a click on the web search control moves to. */
export const nextWebSearchMode = (mode: string) => NEXT_MODE[mode] ?? 'auto';

export function ModelMenu({ agent, onChanged }: { agent: RadurSummary; onChanged: () => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [provider, setProvider] = useState<string | null>(null);
  const [pending, setPending] = useState<string | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const hidden = useUi((state) => state.hiddenModelKeys);
  const close = useCallback(() => {
    setOpen(false);
    setSearch('');
    setProvider(null);
  }, []);
  useDismiss(open, box, close);
  const models = useRead(['models', 'list', { available: true }], async () => ((await listModels({ available: true })) as { models?: MenuModel[] }).models ?? [], 'models', {
    enabled: open,
    staleTime: MODELS_FRESH_MS,
  });
  const all = withoutHiddenModels(models.data ?? [], new Set(hidden));
  const current = agent.model_name;
  const currentProvider = agent.model_provider || all.find((model) => model.id === current)?.provider;
  const choose = async (model: MenuModel) => {
    if (model.id === current && model.provider === currentProvider) return;
    setPending(model.id);
    try {
      await updateAgentConfiguration(agent, { model: model.id, provider: model.provider });
      close();
      onChanged();
    } catch {
      uiStore().addToast(t('chat.model_update_failed'), 'error');
    } finally {
      setPending(null);
    }
  };
  return (
    <div className="menu-anchor" ref={box}>
      <button type="button" aria-expanded={open} aria-haspopup="menu" data-testid="chat-model" onClick={() => (open ? close() : setOpen(true))}>
        {pending ?? current ?? t('chat.no_model')}
      </button>
      {open && (
        <div className="menu" role="menu" data-testid="chat-model-menu">
          <input autoFocus value={search} placeholder={t('chat.model_search')} aria-label={t('chat.model_search')} onChange={(event) => setSearch(event.target.value)} />
          {models.isPending && <p className="muted small">{t('common.loading')}</p>}
          {provider === null ? (
            providerEntries(all, search).map((entry) => (
              <button key={entry.provider} type="button" role="menuitem" className="wide-button" aria-current={entry.provider === currentProvider} onClick={() => (setProvider(entry.provider), setSearch(''))}>
                {entry.provider} <span className="muted small">{t('chat.model_count', { count: entry.count })}</span>
              </button>
            ))
          ) : (
            <>
              <button type="button" className="link small" onClick={() => (setProvider(null), setSearch(''))}>
                ← {provider}
              </button>
              {providerModels(all, provider, search).map((model) => (
                <button key={model.id} type="button" role="menuitem" className="wide-button" aria-current={model.id === current} data-testid="chat-model-option" onClick={() => void choose(model)}>
                  {model.display_name || model.id}
                </button>
              ))}
            </>
          )}
        </div>
      )}
    </div>
  );
}

export function WebSearchControl({ agent, onChanged }: { agent: RadurSummary; onChanged: () => void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const config = useRead(['config', 'full'], getConfig, 'pageList', { staleTime: 60_000 });
  const mode = typeof agent.web_search_augmentation === 'string' ? agent.web_search_augmentation : 'auto';
  const available = (config.data as { web?: { search_available?: boolean } } | undefined)?.web?.search_available === true;
  if (!available && mode === 'off') {
    return (
      <button type="button" title={t('chat.web_search_no_key')} data-testid="chat-web-search" onClick={() => void navigate({ to: '/config/tools' } as never)}>
        ⚠ {t('chat.web_search_setup')}
      </button>
    );
  }
  const label = { off: t('common.off'), auto: t('common.auto'), always: t('common.always') }[mode] ?? mode;
  return (
    <button
      type="button"
      data-testid="chat-web-search"
      data-mode={mode}
      title={t('chat.web_search_title')}
      onClick={() =>
        void updateAgentConfiguration(agent, { web_search_augmentation: nextWebSearchMode(mode) })
          .then(onChanged)
          .catch(() => undefined)
      }
    >
      {t('chat.web_search_label')}: {label}
    </button>
  );
}
